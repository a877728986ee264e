#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/reminders/MoodReminderPlan.h"
#include "platform/foundation/Calendar.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"
#include "platform/services/UserNotificationCenter.h"

// A planned request as the notification centre takes it: daily, in the run's time zone, a new identifier.
services::NotificationRequest moodReminderNotificationRequest(const MoodReminderRequest& request,
                                                              const foundation::TimeZone& timeZone);

// The scheduling run. `run` works on the calling thread (the delegate calls it on its background queue): it
// reads the store and the global text, plans, and queues on the main queue, in order, the removal of every
// pending request, each addition, the merge of its draws into the array as it is by then (stored only when
// something merged; a draw dropped there asks for one more run), and `finished`.
class MoodReminderScheduler {
public:
    // Asks for another run (the delegate's rescheduleReminders without the overlay).
    using RunAgain = std::function<void()>;
    static void run(const RunAgain& runAgain, const std::function<void()>& finished);
};
