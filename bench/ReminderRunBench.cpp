// A scheduling run at launch over 64 reminders (one-time, 100 evenly spaced a day, 100 random a day: some
// 4,300 requests) until the last request is pending, against bare addNotificationRequest calls of the same
// requests; and the run's longest main-queue block, which is a frame the window cannot draw.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/core/support/MoodUserDefaultsOperator.h"
#include "app/reminders/MoodReminderScheduler.h"
#include "bench/BenchResources.h"
#include "bench/RatioReporter.h"
#include "platform/foundation/Calendar.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Random.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TimeZone.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/UserNotificationCenter.h"
#include "platform/ui/Application.h"

namespace {

using foundation::Array;
using foundation::Dictionary;
using foundation::Value;

constexpr int kReminders = 64;

foundation::Date at(int hour, int minute = 0) {
    foundation::DateComponents parts;
    parts.year = 2025;
    parts.month = 6;
    parts.day = 10;
    parts.hour = hour;
    parts.minute = minute;
    return foundation::Calendar::current().date(parts).value();
}

struct Fixture {
    Fixture() {
        benchsupport::useBundledResources();
        char pattern[] = "/tmp/reminder-run-bench-XXXXXX";
        root = mkdtemp(pattern);
        setenv("MOODDIARY_HOME", root.c_str(), 1);
        foundation::setProcessClock(std::make_shared<foundation::ManualClock>(at(7)));
        ui::Application::shared().launch();
        services::UserNotificationCenter::current()->requestAuthorization(7);
        foundation::RunLoop::runUntilIdle();
        Array alarms;
        for (int i = 0; i < kReminders; ++i) {
            Dictionary d;
            d["on"] = Value(true);
            d["timeFrom"] = Value(at(8 + i % 12, i % 60));
            switch (i % 3) {
            case 0:
                d["isPeriodic"] = Value(0);
                break;
            case 1:
            case 2:
                d["isPeriodic"] = Value(1);
                d["isRandom"] = Value(i % 3 == 2 ? 1 : 0);
                d["timeFrom"] = Value(at(0, 10));
                d["timeTo"] = Value(at(23, 50));
                d["reminderCount"] = Value(100);
                break;
            }
            alarms.push_back(Value(d));
        }
        MoodUserDefaultsOperator::sharedOperator()->setRemindersAlarms(alarms);
        // The draws are made once and kept, as after the first launch.
        run();
        requests = moodReminderPlan(MoodUserDefaultsOperator::sharedOperator()->remindersAlarms().value_or(Array{}),
                                    foundation::processClock().now(), foundation::Calendar::current(), "Hello",
                                    foundation::random32)
                       .requests;
    }
    ~Fixture() { std::filesystem::remove_all(root); }

    // One run as the launch asks for it, to its last main-queue block; answers the longest block, in ms.
    double run() {
        MoodReminderScheduler::run([] {}, [] {});
        double longest = 0;
        for (;;) {
            const auto start = std::chrono::steady_clock::now();
            if (!foundation::RunLoop::runOnce()) break;
            longest = std::max(
                longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        return longest;
    }

    std::string root;
    std::vector<MoodReminderRequest> requests;
    double longestBlock = 0;
};

Fixture& fixture() {
    static Fixture shared;
    return shared;
}

void reminderRun(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) f.longestBlock = std::max(f.longestBlock, f.run());
    state.counters["requests"] =
        static_cast<double>(services::UserNotificationCenter::current()->pendingNotificationRequests().size());
}

void bareRequests(benchmark::State& state) {
    auto& f = fixture();
    auto center = services::UserNotificationCenter::current();
    const auto zone = foundation::TimeZone::current();
    for (auto _ : state) {
        center->removeAllPendingNotificationRequests();
        for (const auto& request : f.requests) center->addNotificationRequest(moodReminderNotificationRequest(request, zone));
        foundation::RunLoop::runUntilIdle();
    }
}

}  // namespace

BENCHMARK(reminderRun)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(bareRequests)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Both sides run wholly on this thread, so their processor time is their cost whatever else the machine runs.
    reporter.ratioRow("reminder run at launch, 64 reminders / bare requests", "reminderRun", "bareRequests", 1.5);
    const double longest = fixture().longestBlock;
    benchsupport::RatioReporter::valueRow("reminder run, longest main-queue block (ms)", longest, "under 16 ms",
                                          longest < 16);
    return 0;
}
