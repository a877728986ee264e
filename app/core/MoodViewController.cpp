/*
 * Gives the app's screens their shared behaviour: which interface file they load, how they ask the
 * user something, and which status bar style and rotation their containers report. The constructor
 * sends the requested name through interfaceFileName before the platform base class is built. The
 * alert and sheet methods create a controller, add its buttons, present it and return it straight
 * away. The user's choice arrives later, as a number passed to the completion handler.
 */
#include "app/core/MoodViewController.h"

#include <algorithm>

#include "app/core/support/MobileUsableDevice.h"
#include "platform/ui/Application.h"

namespace {

// Decides whether the "X" interface files are used. A further notched model has to be added here,
// or its screens load the plain layouts.
bool isNotchedPhone() {
    return MobileUsableDevice::isPhoneX() || MobileUsableDevice::isPhoneX_Zoomed() || MobileUsableDevice::isPhone11() ||
           MobileUsableDevice::isPhone12Pro() || MobileUsableDevice::isPhone12ProMax();
}

// Any result other than these two is free for the caller's own meaning. The alert results are a
// separate set: an item with result 0 is a default button here, not a cancel button.
ui::AlertActionStyle styleForResult(int64_t result) {
    if (result == kMoodActionResultDestructive) return ui::AlertActionStyle::Destructive;
    if (result == kMoodActionResultCancel) return ui::AlertActionStyle::Cancel;
    return ui::AlertActionStyle::Default;
}

// The style of what the controller presents, or the default style when it presents nothing.
ui::StatusBarStyle presentedStyle(const ui::ViewController& controller, ui::StatusBarStyle fallback) {
    // When the presented controller is itself one of the containers below, it asks what it
    // presents in turn, so the style comes from the end of the chain.
    auto presented = controller.presentedViewController();
    return presented ? presented->preferredStatusBarStyle() : fallback;
}

}  // namespace

std::shared_ptr<MoodActionItem> MoodActionItem::actionItem(std::string title, int64_t result) {
    return std::make_shared<MoodActionItem>(std::move(title), result);
}

// The base stores a handler for plain actions, so the typed one is wrapped. The cast relies on the
// base passing the very action this closure was made for, which is a MoodAlertAction.
MoodAlertAction::MoodAlertAction(std::string title, ui::AlertActionStyle style, int64_t result, Handler handler)
    : ui::AlertAction(std::move(title), style,
                      [handler = std::move(handler)](ui::AlertAction& action) {
                          if (handler) handler(static_cast<MoodAlertAction&>(action));
                      }),
      result_(result) {}

// The style is worked out once, from the result given here. A later setResult changes the number
// reported but not the look of the button.
std::shared_ptr<MoodAlertAction> MoodAlertAction::actionWithTitle(std::string title, int64_t result, Handler handler) {
    return std::make_shared<MoodAlertAction>(std::move(title), styleForResult(result), result, std::move(handler));
}

// interfaceFileName is static, so it can run here before any part of the object exists.
MoodViewController::MoodViewController(const std::string& nibName, std::shared_ptr<foundation::Bundle> bundle)
    : ui::ViewController(interfaceFileName(nibName), std::move(bundle)) {}

const std::array<const char*, 22>& MoodViewController::notchedVariantNames() {
    // The count is part of the type and also stands in the header, so change both when adding a
    // name. A count above the number of names would leave null entries for interfaceFileName to
    // compare.
    static const std::array<const char*, 22> names = {
        "MoodSettingsViewController",      "MoodCaptureEditViewController",
        "MoodAboutViewController",         "MoodTutorialViewController",
        "MoodTemplateViewController",      "MoodSyncingViewController",
        "MoodGraphSettingsViewController", "MoodMapSettingsViewController",
        "MoodRemindersViewController",     "MoodReminderViewController",
        "MoodReminderSoundViewController", "MoodNotificationTextEditViewController",
        "MoodBackupViewController",        "MoodPassSettingsViewController",
        "MoodExportViewController",        "MoodHelpViewController",
        "MoodFAQViewController",           "MoodGalleryViewController",
        "MoodSummaryViewController",       "MoodTagHistoryViewController",
        "MoodLocationViewController",      "MoodDateHistoryViewController",
    };
    return names;
}

std::string MoodViewController::interfaceFileName(std::string_view requested) {
    // The empty test comes first because back() needs at least one character. On a notched phone
    // "MoodHelpViewController" becomes "MoodHelpViewControllerX", and passing that result in again
    // leaves it unchanged.
    if (requested.empty() || requested.back() == 'X' || !isNotchedPhone()) return std::string(requested);
    const auto& names = notchedVariantNames();
    bool listed = std::any_of(names.begin(), names.end(), [&](const char* name) { return requested == name; });
    return listed ? std::string(requested) + "X" : std::string(requested);
}

// The button has no handler, so the caller is not told when the alert is closed.
std::shared_ptr<ui::AlertController> MoodViewController::showAlert(const std::string& title, const std::string& message,
                                                                   const std::string& done) {
    auto alert = ui::AlertController::make(title, message, ui::AlertControllerStyle::Alert);
    alert->addAction(ui::AlertAction::make(done, ui::AlertActionStyle::Default));
    presentViewController(alert, true);
    return alert;
}

std::shared_ptr<ui::AlertController> MoodViewController::showAlert(const std::string& title, const std::string& message,
                                                                   const std::optional<std::string>& done,
                                                                   const std::optional<std::string>& cancel,
                                                                   CompletionHandler completionHandler) {
    // No colours are passed, so both buttons keep their standard title colour.
    return showAlert(title, message, done, std::nullopt, ui::AlertActionStyle::Default, cancel, std::nullopt,
                     std::move(completionHandler));
}

std::shared_ptr<ui::AlertController> MoodViewController::showAlert(
    const std::string& title, const std::string& message, const std::optional<std::string>& done,
    std::optional<graphics::Color> doneColor, ui::AlertActionStyle doneStyle, const std::optional<std::string>& cancel,
    std::optional<graphics::Color> cancelColor, CompletionHandler completionHandler) {
    auto alert = ui::AlertController::make(title, message, ui::AlertControllerStyle::Alert);
    // Makes one handler per button. Handler and result are captured by value because the user
    // answers after this method has returned. A null completion handler leaves a button that
    // reports nothing.
    auto reporting = [completionHandler](int64_t result) {
        return [completionHandler, result](ui::AlertAction&) {
            if (completionHandler) completionHandler(result);
        };
    };
    // Done is added before cancel, and nothing else adds a button, so callers should give at least
    // one of the two titles.
    if (done) {
        auto action = ui::AlertAction::make(*done, doneStyle, reporting(kMoodAlertResultDone));
        // The colour is set through a named property, so the key must be spelled exactly like
        // this; without a colour the property is left alone.
        if (doneColor) action->setValue("titleTextColor", doneColor);
        alert->addAction(action);
    }
    if (cancel) {
        auto action = ui::AlertAction::make(*cancel, ui::AlertActionStyle::Cancel, reporting(kMoodAlertResultCancel));
        if (cancelColor) action->setValue("titleTextColor", cancelColor);
        alert->addAction(action);
    }
    presentViewController(alert, true);
    return alert;
}

std::shared_ptr<ui::AlertController> MoodViewController::showActionSheet(
    const std::optional<std::string>& title, const std::optional<std::string>& message,
    const std::vector<std::shared_ptr<MoodActionItem>>& items, CompletionHandler completionHandler) {
    auto sheet = ui::AlertController::make(title.value_or(""), message.value_or(""),
                                           ui::AlertControllerStyle::ActionSheet);
    for (const auto& item : items) {
        // Null entries are skipped, and the remaining items keep their order.
        if (!item) continue;
        sheet->addAction(MoodAlertAction::actionWithTitle(item->title(), item->result(),
                                                          [completionHandler](MoodAlertAction& action) {
                                                              // The result is read when the button is chosen, not
                                                              // when the sheet is built. It is the action's own
                                                              // copy, so changing the MoodActionItem afterwards
                                                              // has no effect.
                                                              if (completionHandler) completionHandler(action.result());
                                                          }));
    }
    presentViewController(sheet, true);
    return sheet;
}

std::shared_ptr<ui::AlertController> MoodViewController::showActionSheet(
    const std::optional<std::string>& title, const std::optional<std::string>& message,
    const std::vector<std::shared_ptr<MoodActionItem>>& items, const std::shared_ptr<ui::View>& view,
    CompletionHandler completionHandler) {
    (void)view;
    return showActionSheet(title, message, items, std::move(completionHandler));
}

ui::StatusBarStyle MoodPortraitOnlyViewController::preferredStatusBarStyle() const {
    return presentedStyle(*this, ui::StatusBarStyle::Default);
}

// Falls back to light content, unlike the other two containers, which use the default style.
ui::StatusBarStyle MoodPortraitOnlyNavigationController::preferredStatusBarStyle() const {
    return presentedStyle(*this, ui::StatusBarStyle::LightContent);
}

// In landscape this allows rotation, and the portrait mask leaves portrait as the only target.
// Once the status bar is portrait it returns false and the screen stays there.
bool MoodPortraitOnlyNavigationController::shouldAutorotate() const {
    return ui::Application::shared().statusBarOrientation() != ui::InterfaceOrientation::Portrait;
}

ui::StatusBarStyle MoodLandscpeOnlyNavigationController::preferredStatusBarStyle() const {
    return presentedStyle(*this, ui::StatusBarStyle::Default);
}
