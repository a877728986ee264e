#include "app/reminders/MoodReminderScheduler.h"

#include <utility>

#include "app/core/support/MoodUserDefaultsOperator.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Crypto.h"
#include "platform/foundation/Queue.h"
#include "platform/foundation/Random.h"

services::NotificationRequest moodReminderNotificationRequest(const MoodReminderRequest& planned,
                                                              const foundation::TimeZone& timeZone) {
    services::NotificationRequest request;
    request.identifier = foundation::uuidString();
    request.content.body = planned.body;
    request.content.badge = 1;
    request.content.sound = planned.sound;
    request.content.userInfo["template"] = foundation::Value(planned.templateText);
    foundation::DateComponents components;
    components.hour = planned.hour;
    components.minute = planned.minute;
    request.trigger = services::NotificationTrigger::calendar(components, true, timeZone);
    return request;
}

void MoodReminderScheduler::run(const RunAgain& runAgain, const std::function<void()>& finished) {
    auto main = foundation::Queue::main();
    main->async([] { services::UserNotificationCenter::current()->removeAllPendingNotificationRequests(); });
    auto settings = MoodUserDefaultsOperator::sharedOperator();
    const auto alarms = settings->remindersAlarms().value_or(foundation::Array{});
    const auto calendar = foundation::Calendar::current();
    const auto plan = moodReminderPlan(alarms, foundation::processClock().now(), calendar,
                                       settings->remindersText().value_or(""), foundation::random32);
    for (const auto& planned : plan.requests) {
        auto request = moodReminderNotificationRequest(planned, calendar.timeZone());
        main->async([request = std::move(request)] {
            services::UserNotificationCenter::current()->addNotificationRequest(request);
        });
    }
    if (!plan.draws.empty()) {
        // The array may have changed since it was read (a switch, a Save, a deletion): only the draws go in,
        // on the main queue where every other writer works.
        main->async([draws = plan.draws, runAgain] {
            auto operatorNow = MoodUserDefaultsOperator::sharedOperator();
            size_t dropped = 0;
            const auto merged = moodReminderMerge(operatorNow->remindersAlarms().value_or(foundation::Array{}),
                                                  draws, &dropped);
            if (merged) operatorNow->setRemindersAlarms(*merged);
            // This run's requests carry times that were not kept: a run on the array as it is now asks again.
            if (dropped > 0 && runAgain) runAgain();
        });
    }
    if (finished) main->async(finished);
}
