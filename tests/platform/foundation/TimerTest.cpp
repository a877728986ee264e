/*
 * Checks when timers call back, first on a clock moved by hand and then on the real one. The
 * fixture's tests schedule work, move the clock with advance() and compare what the callbacks
 * recorded, so many seconds of timer time pass without waiting. The last test uses neither the
 * fixture nor the manual clock: its callback runs on a serial queue and hands its result to the
 * test thread through a promise.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "platform/foundation/Queue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "tests/support/ManualTime.h"

using namespace foundation;

namespace {
class TimerTest : public ::testing::Test {
protected:
    double elapsed() const { return Date::now().timeIntervalSince(start); }
    testsupport::ManualTime time;
    // Must stay below time: members are initialised in declaration order, and this one reads the
    // manual clock.
    Date start = time.now();
};
}  // namespace

TEST_F(TimerTest, RepeatingTimerFiresAtEachIntervalUntilInvalidated) {
    std::vector<double> firings;
    auto timer = Timer::scheduledTimer(2, true, [&](Timer& fired) {
        EXPECT_TRUE(isMainThread());
        firings.push_back(elapsed());
        if (firings.size() == 4) fired.invalidate();
    });
    time.advance(1.9);
    EXPECT_TRUE(firings.empty());
    time.advance(4.1);
    EXPECT_EQ(firings, (std::vector<double>{2, 4, 6}));
    // By second 6 the firings at 2, 4 and 6 are done, so the date has moved on to 8.
    EXPECT_EQ(timer->fireDate(), start.addingTimeInterval(8));
    time.advance(100);
    EXPECT_EQ(firings, (std::vector<double>{2, 4, 6, 8}));
    EXPECT_FALSE(timer->isValid());

    // Invalidated from outside between two firings
    std::vector<double> second;
    auto other = Timer::scheduledTimer(1, true, [&](Timer&) { second.push_back(elapsed()); });
    time.advance(2.5);
    other->invalidate();
    time.advance(10);
    // The clock stood at 106 (1.9 + 4.1 + 100) when this timer was made, so it fires at 107 and
    // 108 and is invalidated at 108.5.
    EXPECT_EQ(second, (std::vector<double>{107, 108}));
}

TEST_F(TimerTest, OneShotTimerFiresOnceAndKeepsItselfAliveUntilThen) {
    int fired = 0;
    Timer::scheduledTimer(1, false, [&](Timer& timer) {
        ++fired;
        EXPECT_FALSE(timer.isValid());
    });  // nobody keeps the pointer
    // Adds 100 so that a wrong firing would show as 101 and not pass for the expected one.
    auto invalidated = Timer::scheduledTimer(0.5, false, [&](Timer&) { fired += 100; });
    invalidated->invalidate();
    time.advance(5);
    EXPECT_EQ(fired, 1);
}

TEST_F(TimerTest, TimersAndDelayedBlocksShareOneTimeOrder) {
    std::vector<std::string> order;
    auto timer = Timer::scheduledTimer(1, true, [&](Timer&) { order.push_back("timer " + std::to_string(elapsed())); });
    Queue::main()->after(1.5, [&] { order.push_back("block 1.5"); });
    Queue::main()->after(2.5, [&] {
        order.push_back("block 2.5");
        timer->invalidate();
    });
    time.advance(4);
    EXPECT_EQ(order, (std::vector<std::string>{"timer 1.000000", "block 1.5", "timer 2.000000", "block 2.5"}));
}

TEST(TimerOnSystemClock, FiresOnItsQueueByItself) {
    testsupport::resetProcessState();
    auto queue = Queue::makeSerial("timers");
    std::promise<bool> fired;
    int count = 0;
    auto timer = Timer::scheduledTimer(0.01, true, [&](Timer& self) {
        if (++count == 3) {
            self.invalidate();
            fired.set_value(queue->isCurrent());
        }
    }, queue);
    auto result = fired.get_future();
    // An ASSERT, because get() would block if the third firing never came.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(result.get());
    EXPECT_FALSE(timer->isValid());
}
