#include "app/reminders/MoodRemindersViewController.h"

#include "platform/ui/NavigationController.h"

void MoodRemindersViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodViewController::bindInterface(bindings);
    bindings.action("back", [this](ui::Control&) { back(); });
}

void MoodRemindersViewController::back() {
    if (auto navigation = navigationController()) navigation->popViewController(true);
}
