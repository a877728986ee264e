#include "app/settings/MoodSettingsViewController.h"

void MoodSettingsViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodModalStackRoot::bindInterface(bindings);
    bindings.action("close", [this](ui::Control&) { close(); });
}

void MoodSettingsViewController::close() {
    reportDone();
}
