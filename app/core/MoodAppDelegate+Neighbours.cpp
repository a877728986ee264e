/*
 * Reminds the user to back up, by two paths that both stop when the reminder setting is off. One
 * keeps a running counter in the user defaults and asks at multiples of ten; the other measures
 * the days since the last backup and since the last notice. Both end in `alertForBackup`, where
 * the kind picks the message and what happens before the backup screen opens. The delegate's
 * shared serial queue is made here as well.
 */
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

}  // namespace

// One serial queue for the delegate's work off the main queue: scheduling runs then neither overlap nor leave
// an older run's requests behind.
std::shared_ptr<foundation::Queue> MoodAppDelegate::backgroundQueue() {
    // Made on the first call and kept for the life of the process; the language makes this
    // initialisation happen once even when threads race.
    static const auto queue = foundation::Queue::makeSerial("MoodAppDelegate");
    return queue;
}

// rescheduleReminders is the reminders' own (app/reminders/MoodAppDelegate+Reminders.cpp).

// ---- the backup reminder ----

void MoodAppDelegate::setDropboxCounter(int64_t increment) {
    if (!isDropboxReminderEnabled()) return;
    auto defaults = foundation::UserDefaults::standard();
    const auto counter = defaults->integerForKey(kMoodDropboxCounterKey) + increment;
    defaults->setInteger(kMoodDropboxCounterKey, counter);
    defaults->synchronize();
    // Tests the new total: 9 plus 1 gives 10 and asks, 10 plus 1 gives 11 and does not. The lower
    // bound is needed because 0 and -10 also leave no remainder.
    if (counter >= 1 && counter % 10 == 0) {
        auto weakSelf = weakDelegate();
        // The delayed block holds the delegate weakly, so waiting does not keep it alive, and
        // nothing is shown if it is gone by then.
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
    // Without a recorded backup there is no date to measure from, so this path stays silent.
    if (!lastBackup) return;
    const auto calendar = foundation::Calendar::current();
    const auto now = foundation::processClock().now();
    // Whole days, however many months they make: 33 days late is late.
    const auto wholeDays = [&](foundation::Date from) {
        // A difference without a day part counts as 0, which is neither late nor long enough since
        // the last notice.
        return calendar.components(foundation::CalendarUnit::Day, from, now).day.value_or(0);
    };
    // Only full days count: a backup from the 1st at noon is 4 days old on the 6th at 11:00 and 5
    // days old an hour later, when the alert becomes due.
    if (wholeDays(*lastBackup) < 5) return;
    if (const auto lastNotice = reminderTexts->recentBackupMissedLastNotificationDate()) {
        if (wholeDays(*lastNotice) < 2) return;
    }
    reminderTexts->setRecentBackupMissedLastNotificationDate(now);
    alertForBackup(kBackupAlertOverdue);
}

// Shows only over a MoodViewController; with another screen in front the request is dropped, not
// queued.
void MoodAppDelegate::alertForBackup(int kind) {
    if (!navigationController_) return;
    auto visible = std::dynamic_pointer_cast<MoodViewController>(navigationController_->visibleViewController());
    if (!visible) return;
    const std::string message = kind == kBackupAlertOverdue      ? foundation::localizedString("RECENT_BACKUP_MISSED_ALERT")
                                : kind == kBackupAlertEveryTenth ? foundation::localizedString("Alert backup")
                                                                 : std::string();
    // The answer comes later, when the delegate, the screen or the navigation controller may be
    // gone, so the first two are held weakly and the third is checked again.
    auto weakSelf = weakDelegate();
    std::weak_ptr<MoodViewController> weakVisible = visible;
    visible->showAlert(foundation::localizedString("Attention!"), message, foundation::localizedString("Go"),
                       foundation::localizedString("Cancel"), [weakSelf, weakVisible, kind](int64_t result) {
                           auto self = weakSelf.lock();
                           if (!self || result != kMoodAlertResultDone || !self->navigationController_) return;
                           auto root = self->navigationController_;
                           // Only the overdue alert first hides the keyboard and returns to the
                           // root screen; the every-tenth one opens the backup screen from where
                           // the user is.
                           if (kind == kBackupAlertOverdue) {
                               if (auto screen = weakVisible.lock()) MobileUsable::hideKeyboardOnVC(*screen);
                               MobileUsable::displayRootViewControllerOfNavigationController(*root, false);
                           }
                           if (self->hooks_.openBackupScreen) self->hooks_.openBackupScreen(root);
                       });
}
