#include "app/lock/MoodPassSettingsViewController.h"

#include "platform/ui/NavigationController.h"

void MoodPassSettingsViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodViewController::bindInterface(bindings);
    bindings.action("back", [this](ui::Control&) { back(); });
}

void MoodPassSettingsViewController::back() {
    if (auto navigation = navigationController()) navigation->popViewController(true);
}
