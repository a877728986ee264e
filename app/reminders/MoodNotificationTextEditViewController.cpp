/*
 * Edits the reminder text and keeps the stored copy in step with the text view. Loading fills the
 * view from the user defaults, and each reported change writes the whole text back, so Return has
 * nothing left to save before it reschedules. The table cell at the end is independent of the
 * editor and only sizes a text view of its own.
 */
#include "app/reminders/MoodNotificationTextEditViewController.h"

#include "app/core/MoodAppDelegate.h"
#include "app/core/support/MobileUsable.h"
#include "app/core/support/MoodUserDefaultsOperator.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/NavigationController.h"

void MoodNotificationTextEditViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodViewController::bindInterface(bindings);
    bindings.outlet("textView", textView_);
    bindings.outlet("backBBI", backBBI_);
    bindings.action("backBBIClicked", [this](ui::Control&) { backBBIClicked(); });
}

void MoodNotificationTextEditViewController::viewDidLoad() {
    MoodViewController::viewDidLoad();
    if (textView_) {
        textView_->setDelegate(sharedAs<MoodNotificationTextEditViewController>());
        textView_->setText(MoodUserDefaultsOperator::sharedOperator()->remindersText().value_or(""));
    }
    view()->setBackgroundPatternImage(ui::imageNamed("moodTexturePaper"));
}

void MoodNotificationTextEditViewController::viewDidAppear(bool animated) {
    MoodViewController::viewDidAppear(animated);
    if (textView_) textView_->becomeFirstResponder();
}

void MoodNotificationTextEditViewController::backBBIClicked() {
    if (auto navigation = navigationController()) navigation->popViewController(true);
}

bool MoodNotificationTextEditViewController::shouldChangeTextInRange(ui::TextView& textView, foundation::Range,
                                                                     const std::string& replacement) {
    // Only a replacement that is exactly one line break counts as Return; longer pasted text with
    // line breaks in it is accepted.
    if (replacement != "\n") return true;
    textView.resignFirstResponder();
    if (auto delegate = MoodAppDelegate::sharedDelegate()) delegate->rescheduleReminders();
    if (auto navigation = navigationController()) navigation->popViewController(true);
    // Refusing the change keeps the line break itself out of the text, and so out of the stored
    // message.
    return false;
}

void MoodNotificationTextEditViewController::textViewDidChange(ui::TextView& textView) {
    MoodUserDefaultsOperator::sharedOperator()->setRemindersText(textView.text());
}

void MoodNotificationTextCell::bindInterface(ui::InterfaceBindings& bindings) {
    bindings.outlet("textView", textView_);
}

void MoodNotificationTextCell::layoutSubviews() {
    ui::TableViewCell::layoutSubviews();
    if (!textView_) return;
    const double margin = MobileUsable::isPhone6Plus() ? 30 : 20;
    // The width is set first because layoutFrame works from the frame that already has it. A
    // portrait width of 320 with the margin of 20 gives 300.
    textView_->setWidth(MobileUsable::mainScreenBoundsPortrait().size.width - margin);
    textView_->setFrame(MobileUsable::layoutFrame(textView_->frame(), bounds(), 9));
}
