#include "app/backup/MoodBackupViewController.h"

#include "platform/ui/NavigationController.h"

void MoodBackupViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodViewController::bindInterface(bindings);
    bindings.action("back", [this](ui::Control&) { back(); });
}

void MoodBackupViewController::back() {
    if (auto navigation = navigationController()) navigation->popViewController(true);
}
