/*
 * Tests delayed blocks under a clock that moves only when told to, and then under the system
 * clock. ManualTime supplies the time that Date::now() reads, so blocks scheduled with after on
 * the main queue fire inside advance or runUntilIdle and their order and times can be compared
 * exactly. The last test covers the return to real time, where a timer thread does the firing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <string>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Queue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Scheduler.h"
#include "tests/support/ManualTime.h"

using namespace foundation;

namespace {
struct Event {
    std::string what;
    double at;  // seconds after the start of the test
    bool operator==(const Event&) const = default;
};
// Lets a failed comparison print an event as, for example, "one@1".
std::ostream& operator<<(std::ostream& out, const Event& event) { return out << event.what << "@" << event.at; }
}  // namespace

TEST(ManualClock, FiresDelayedBlocksInTimeOrderEachAtItsOwnTime) {
    testsupport::ManualTime time;
    Date start = time.now();
    std::vector<Event> events;
    // Stamps the event with the clock as the block sees it, which shows that time stands at the
    // due moment and not yet at the end of the advance.
    auto record = [&](std::string what) { events.push_back({std::move(what), Date::now().timeIntervalSince(start)}); };
    auto main = Queue::main();

    main->after(3, [&] { record("three"); });
    main->after(1, [&] {
        record("one");
        // Work a handler queues runs before the next later item; a new item falls into its place in time.
        main->async([&] { record("one, queued"); });
        // Scheduled at second 1, so due at 1.5 and still fired within the same advance.
        main->after(0.5, [&] { record("one and a half"); });
    });
    main->after(2, [&] { record("two"); });
    auto cancelled = main->after(1.2, [&] { record("cancelled"); });
    main->after(2, [&] { record("two, second"); });  // same time: order of scheduling
    cancelled.cancel();

    // The earliest block is due at second 1, so nothing fires yet.
    EXPECT_EQ(time.advance(0.5), 0u);
    EXPECT_TRUE(events.empty());
    time.advance(10);
    EXPECT_EQ(events, (std::vector<Event>{{"one", 1},
                                          {"one, queued", 1},
                                          {"one and a half", 1.5},
                                          {"two", 2},
                                          {"two, second", 2},
                                          {"three", 3}}));
    EXPECT_TRUE(cancelled.isCancelled());
    // The clock goes on to the full 0.5 + 10 seconds, though the last block fired at 3.
    EXPECT_EQ(time.now().timeIntervalSince(start), 10.5);
    EXPECT_EQ(Scheduler::shared().count(), 0u);
}

TEST(ManualClock, RunUntilIdleFiresWhatIsDueNowButNothingLater) {
    testsupport::ManualTime time;
    std::vector<std::string> order;
    Queue::main()->after(0, [&] { order.push_back("now"); });
    Queue::main()->after(0.001, [&] { order.push_back("later"); });
    Queue::main()->async([&] { order.push_back("queued"); });
    RunLoop::runUntilIdle();
    // Work already queued runs ahead of a block with zero delay, even one scheduled earlier.
    EXPECT_EQ(order, (std::vector<std::string>{"queued", "now"}));
}

TEST(ManualClock, OnlyTheInstalledClockFires) {
    testsupport::ManualTime time;
    bool fired = false;
    Queue::main()->after(1, [&] { fired = true; });
    // Moving a clock that is not installed changes its own time only.
    ManualClock other;
    other.advance(5);
    RunLoop::runUntilIdle();
    EXPECT_FALSE(fired);
    EXPECT_EQ(other.now(), ManualClock::kDefaultStart.addingTimeInterval(5));
    EXPECT_EQ(Date::now(), ManualClock::kDefaultStart);
    time.advance(-3);  // time does not run backwards
    EXPECT_EQ(Date::now(), ManualClock::kDefaultStart);
}

TEST(SystemClock, IsRestoredAndFiresByItself) {
    testsupport::resetProcessState();
    {
        testsupport::ManualTime time;
        EXPECT_EQ(Date::now(), ManualClock::kDefaultStart);
    }
    double real = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Compares with a few seconds of tolerance, since the two readings are taken at different
    // moments.
    EXPECT_LT(std::fabs(Date::now().timeIntervalSince1970() - real), 5.0);

    // With the system clock the timer thread fires a delayed block onto its queue without help.
    auto queue = Queue::makeSerial("delayed");
    std::promise<Date> fired;
    Date asked = Date::now();
    queue->after(0.02, [&] { fired.set_value(Date::now()); });
    auto result = fired.get_future();
    // The long limit only keeps a failure from hanging the run; a normal run goes on as soon as
    // the block fires.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // Only the lower bound is checked, because a loaded machine may fire late but the block must
    // not come early.
    EXPECT_GE(result.get().timeIntervalSince(asked), 0.02);
}
