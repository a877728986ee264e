// The delegate's scheduling runs: declared with the delegate, carried out by the reminders.
#include "app/core/MoodAppDelegate.h"
#include "app/reminders/MoodReminderScheduler.h"
#include "platform/foundation/Queue.h"

void MoodAppDelegate::rescheduleReminders(bool showProgress) {
    if (showProgress) startActivityIndicator();
    // The queued work holds only a weak reference, so it does not keep the delegate alive. A
    // repeat requested by the run passes false and therefore starts no second indicator.
    auto weakSelf = weakDelegate();
    backgroundQueue()->async([weakSelf, showProgress] {
        MoodReminderScheduler::run(
            [weakSelf] {
                if (auto self = weakSelf.lock()) self->rescheduleReminders(false);
            },
            [weakSelf, showProgress] {
                if (!showProgress) return;
                if (auto self = weakSelf.lock()) self->stopActivityIndicator();
            });
    });
}
