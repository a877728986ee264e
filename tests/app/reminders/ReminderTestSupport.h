#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/core/MoodAppDelegate.h"
#include "app/core/support/MoodUserDefaultsOperator.h"
#include "platform/foundation/Calendar.h"
#include "platform/foundation/Queue.h"
#include "platform/foundation/Random.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TimeZone.h"
#include "platform/services/UserNotificationCenter.h"
#include "platform/ui/Application.h"
#include "tests/support/AppServicesReset.h"
#include "tests/support/ManualTime.h"
#include "tests/support/ScopedCalendarSettings.h"
#include "tests/support/TempDataRoot.h"

namespace remindertest {

// A moment of Helsinki's wall clock (the zone the reminder tests run in).
inline foundation::Date helsinki(int year, int month, int day, int hour, int minute = 0, int second = 0) {
    foundation::DateComponents parts;
    parts.year = year;
    parts.month = month;
    parts.day = day;
    parts.hour = hour;
    parts.minute = minute;
    parts.second = second;
    foundation::Calendar calendar(foundation::TimeZone::named("Europe/Helsinki").value(), foundation::Locale("en_GB"));
    return calendar.date(parts).value();
}

inline std::string clockTime(foundation::Date date) {
    const auto parts = foundation::Calendar::current().components(
        foundation::CalendarUnit::Hour | foundation::CalendarUnit::Minute, date);
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", parts.hour.value_or(-1), parts.minute.value_or(-1));
    return text;
}

inline std::string clockTime(int hour, int minute) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", hour, minute);
    return text;
}

// A random source that answers a script, then keeps counting up from its last number.
struct ScriptedRandom {
    explicit ScriptedRandom(std::vector<uint32_t> values = {}) : script(std::move(values)) {
        foundation::setRandomSource([this] {
            ++calls;
            if (next < script.size()) return script[next++];
            return static_cast<uint32_t>(1000 + calls * 7919);
        });
    }
    ~ScriptedRandom() { foundation::setRandomSource(nullptr); }
    std::vector<uint32_t> script;
    size_t next = 0;
    uint32_t calls = 0;
};

// A delegate that was never launched over a fresh data root and fresh settings, on Helsinki's calendar and a
// manual clock started at `start`.
class ReminderFixture : public testing::Test {
protected:
    void SetUp() override { testsupport::resetAppServices(); }
    void TearDown() override {
        drain();
        delegate.reset();
        ui::Application::resetShared();
        testsupport::resetAppServices();
        time.reset();
    }

    void start(foundation::Date now) {
        if (delegate) drain();
        delegate.reset();
        services::UserNotificationCenter::resetCurrent();
        time.reset();  // its end restores the system clock: before the next one starts
        time = std::make_unique<testsupport::ManualTime>(now);
        ui::Application::resetShared();
        delegate = std::make_shared<MoodAppDelegate>();
        ui::Application::shared().setDelegate(delegate);
    }

    auto settings() { return MoodUserDefaultsOperator::sharedOperator(); }
    auto center() { return services::UserNotificationCenter::current(); }

    void store(const foundation::Array& alarms) { settings()->setRemindersAlarms(alarms); }
    foundation::Array stored() { return settings()->remindersAlarms().value_or(foundation::Array{}); }

    // Until every run asked for, and what it queued on the main queue, is done.
    void drain() {
        for (int i = 0; i < 20; ++i) {
            MoodAppDelegate::backgroundQueue()->sync([] {});
            if (foundation::RunLoop::runUntilIdle() == 0) return;
        }
    }

    void runAndWait() {
        delegate->rescheduleReminders(false);
        drain();
    }

    std::vector<std::string> pendingTimes() {
        std::vector<std::string> times;
        for (const auto& request : center()->pendingNotificationRequests()) {
            const auto& parts = request.trigger.dateComponents();
            times.push_back(clockTime(parts.hour.value_or(-1), parts.minute.value_or(-1)));
        }
        return times;
    }

    // The wall-clock times at which notifications arrive on the day that begins at local midnight `dayStart`,
    // moving the clock to that day's end.
    std::vector<std::string> deliveredOver(foundation::Date dayStart) {
        if (time->now() < dayStart) time->clock().advanceTo(dayStart);
        center()->removeAllDeliveredNotifications();
        std::vector<std::string> times;
        const auto calendar = foundation::Calendar::current();
        const auto dayEnd = calendar.dateByAdding(foundation::CalendarUnit::Day, 1, dayStart).value();
        // A step at a time: a repeating request fires again later the same day only on a day-long window.
        while (time->now() < dayEnd) {
            const auto next = std::min(dayEnd, time->now().addingTimeInterval(3600));
            time->clock().advanceTo(next);
            for (const auto& delivered : center()->deliveredNotifications()) times.push_back(clockTime(delivered.date));
            center()->removeAllDeliveredNotifications();
        }
        std::sort(times.begin(), times.end());
        return times;
    }

    testsupport::TempDataRoot root;
    testsupport::ScopedCalendarSettings zone{"Europe/Helsinki", "en_GB"};
    std::unique_ptr<testsupport::ManualTime> time;
    std::shared_ptr<MoodAppDelegate> delegate;
};

}  // namespace remindertest
