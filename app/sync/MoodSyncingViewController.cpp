#include "app/sync/MoodSyncingViewController.h"

#include "platform/ui/NavigationController.h"

void MoodSyncingViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodViewController::bindInterface(bindings);
    bindings.action("back", [this](ui::Control&) { back(); });
}

void MoodSyncingViewController::back() {
    if (auto navigation = navigationController()) navigation->popViewController(true);
}
