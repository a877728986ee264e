#include "app/settings/MoodSettingsViewController.h"

void MoodSettingsViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodViewController::bindInterface(bindings);
    bindings.action("close", [this](ui::Control&) { close(); });
}

void MoodSettingsViewController::close() {
    if (auto receiver = delegate()) receiver->viewControllerDone(sharedAs<ui::ViewController>());
}
