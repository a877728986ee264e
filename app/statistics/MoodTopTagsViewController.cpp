#include "app/statistics/MoodTopTagsViewController.h"

#include "platform/foundation/Bundle.h"

void MoodTopTagsViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodViewController::bindInterface(bindings);
    bindings.outlet("titleLabel", titleLabel_);
}

void MoodTopTagsViewController::viewDidLoad() {
    MoodViewController::viewDidLoad();
    view()->setAccessibilityIdentifier(negativeFilter_ ? "MoodTopTagsNegative" : "MoodTopTagsPositive");
    if (titleLabel_) titleLabel_->setText(foundation::localizedString(negativeFilter_ ? "Top negative" : "Top positive"));
}
