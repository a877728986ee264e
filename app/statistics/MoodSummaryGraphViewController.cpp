#include "app/statistics/MoodSummaryGraphViewController.h"

#include "platform/foundation/Bundle.h"

void MoodSummaryGraphViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodViewController::bindInterface(bindings);
    bindings.outlet("titleLabel", titleLabel_);
    bindings.outlet("doneButton", doneButton_);
    bindings.action("doneClick", [this](ui::Control&) { doneClick(); });
}

void MoodSummaryGraphViewController::viewDidLoad() {
    MoodViewController::viewDidLoad();
    setTitle(foundation::localizedString("Graph"));
    if (titleLabel_) titleLabel_->setText(title());
    if (doneButton_) doneButton_->setTitle(foundation::localizedString("Done"));
}

void MoodSummaryGraphViewController::doneClick() {
    // The stack that holds this screen goes as a whole.
    dismissViewController(true);
}
