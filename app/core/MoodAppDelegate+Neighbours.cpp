#include <memory>

#include "app/core/support/MobileUsable.h"
#include "app/core/MoodAppDelegate.h"
#include "app/core/support/MoodUserDefaultsOperator.h"
#include "app/core/MoodViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Calendar.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Crypto.h"
#include "platform/foundation/Queue.h"
#include "platform/foundation/TimeZone.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/UserNotificationCenter.h"

namespace {

constexpr const char* kMoodDropboxCounterKey = "MoodDropboxCounter";
constexpr const char* kDefaultReminderSound = "Default.mp3";

// A daily reminder at the hour and minute of `fireDate`, as the scheduling run makes them.
void addDailyReminder(const std::string& text, foundation::Date fireDate, const std::string& sound,
                      const std::string& reminderTemplate) {
    const auto calendar = foundation::Calendar::current();
    auto components = calendar.components(foundation::CalendarUnit::Hour | foundation::CalendarUnit::Minute, fireDate);
    services::NotificationRequest request;
    request.identifier = foundation::uuidString();
    request.content.body = text;
    request.content.badge = 1;
    request.content.sound = sound;
    request.content.userInfo["template"] = foundation::Value(reminderTemplate);
    request.trigger = services::NotificationTrigger::calendar(components, true, foundation::TimeZone::current());
    foundation::Queue::main()->async(
        [request] { services::UserNotificationCenter::current()->addNotificationRequest(request); });
}

}  // namespace

// One serial queue for the delegate's work off the main queue: scheduling runs then neither overlap nor leave
// an older run's requests behind.
std::shared_ptr<foundation::Queue> MoodAppDelegate::backgroundQueue() {
    static const auto queue = foundation::Queue::makeSerial("MoodAppDelegate");
    return queue;
}

void MoodAppDelegate::rescheduleReminders(bool showProgress) {
    if (showProgress) startActivityIndicator();
    auto weakSelf = weakDelegate();
    backgroundQueue()->async([weakSelf, showProgress] {
        foundation::Queue::main()->async([] { services::UserNotificationCenter::current()->removeAllPendingNotificationRequests(); });
        auto reminderTexts = MoodUserDefaultsOperator::sharedOperator();
        const auto alarms = reminderTexts->remindersAlarms().value_or(foundation::Array{});
        for (const auto& alarm : alarms) {
            const auto* reminder = alarm.asDictionary();
            if (!reminder) continue;
            const auto* on = reminder->find("on");
            if (!on || !on->boolOr(false)) continue;
            // The reminders of the launch: one time of day each. Periodic and random reminders come with the
            // reminder editor.
            const auto* date = reminder->find("date");
            const auto fireDate = date ? date->dateValue() : std::nullopt;
            if (!fireDate) continue;
            addDailyReminder(reminderTexts->remindersText().value_or(""), *fireDate, kDefaultReminderSound, "");
        }
        if (showProgress) {
            foundation::Queue::main()->async([weakSelf] {
                if (auto self = weakSelf.lock()) self->stopActivityIndicator();
            });
        }
    });
}

// ---- the backup reminder ----

void MoodAppDelegate::setDropboxCounter(int64_t increment) {
    if (!isDropboxReminderEnabled()) return;
    auto defaults = foundation::UserDefaults::standard();
    const auto counter = defaults->integerForKey(kMoodDropboxCounterKey) + increment;
    defaults->setInteger(kMoodDropboxCounterKey, counter);
    defaults->synchronize();
    if (counter >= 1 && counter % 10 == 0) {
        auto weakSelf = weakDelegate();
        foundation::Queue::main()->after(1, [weakSelf] {
            if (auto self = weakSelf.lock()) self->alertForBackup(kBackupAlertEveryTenth);
        });
    }
}

int64_t MoodAppDelegate::dropboxCounter() const {
    return foundation::UserDefaults::standard()->integerForKey(kMoodDropboxCounterKey);
}

void MoodAppDelegate::displayRecentBackupMissedAlertIfNeeded() {
    if (!isDropboxReminderEnabled()) return;
    auto reminderTexts = MoodUserDefaultsOperator::sharedOperator();
    const auto lastBackup = reminderTexts->lastBackupDate();
    if (!lastBackup) return;
    const auto calendar = foundation::Calendar::current();
    const auto now = foundation::processClock().now();
    const auto units = foundation::CalendarUnit::Era | foundation::CalendarUnit::Year |
                       foundation::CalendarUnit::Month | foundation::CalendarUnit::Day |
                       foundation::CalendarUnit::Hour | foundation::CalendarUnit::Minute |
                       foundation::CalendarUnit::Second;
    if (calendar.components(units, *lastBackup, now).day.value_or(0) < 5) return;
    if (const auto lastNotice = reminderTexts->recentBackupMissedLastNotificationDate()) {
        if (calendar.components(units, *lastNotice, now).day.value_or(0) < 2) return;
    }
    reminderTexts->setRecentBackupMissedLastNotificationDate(now);
    alertForBackup(kBackupAlertOverdue);
}

void MoodAppDelegate::alertForBackup(int kind) {
    if (!navigationController_) return;
    auto visible = std::dynamic_pointer_cast<MoodViewController>(navigationController_->visibleViewController());
    if (!visible) return;
    const std::string message = kind == kBackupAlertOverdue      ? foundation::localizedString("RECENT_BACKUP_MISSED_ALERT")
                                : kind == kBackupAlertEveryTenth ? foundation::localizedString("Alert backup")
                                                                 : std::string();
    auto weakSelf = weakDelegate();
    std::weak_ptr<MoodViewController> weakVisible = visible;
    visible->showAlert(foundation::localizedString("Attention!"), message, foundation::localizedString("Go"),
                       foundation::localizedString("Cancel"), [weakSelf, weakVisible, kind](int64_t result) {
                           auto self = weakSelf.lock();
                           if (!self || result != kMoodAlertResultDone || !self->navigationController_) return;
                           auto root = self->navigationController_;
                           if (kind == kBackupAlertOverdue) {
                               if (auto screen = weakVisible.lock()) MobileUsable::hideKeyboardOnVC(*screen);
                               MobileUsable::displayRootViewControllerOfNavigationController(*root, false);
                           }
                           if (self->hooks_.openBackupScreen) self->hooks_.openBackupScreen(root);
                       });
}
