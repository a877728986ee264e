#include "app/backup/MoodExportViewController.h"

#include "platform/ui/NavigationController.h"

void MoodExportViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodViewController::bindInterface(bindings);
    bindings.action("back", [this](ui::Control&) { back(); });
}

void MoodExportViewController::back() {
    if (auto navigation = navigationController()) navigation->popViewController(true);
}
