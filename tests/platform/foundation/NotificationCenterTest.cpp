/*
 * Checks how notifications are matched to observers, carried into handlers and cut off by removal,
 * on one thread and across several. The fixture gives each test its own center and a plain list,
 * `seen`, which handlers made by note() fill with entries such as "any:Changed" for the test to
 * compare after posting. Tests keep the observer handles in locals, because a handle that goes out
 * of scope ends its registration. The last test works on the process-wide center instead and
 * resets process state first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/ManualTime.h"

using namespace foundation;

namespace {
class NotificationCenterTest : public ::testing::Test {
protected:
    testsupport::ManualTime time;
    NotificationCenter center;
    std::vector<std::string> seen;
    // The handler captures the fixture and appends to `seen` without a lock, so use it only where
    // delivery happens on the test's own thread and the fixture is still alive.
    NotificationCenter::Handler note(std::string who) {
        return [this, who](const Notification& n) { seen.push_back(who + ":" + n.name); };
    }
};
}  // namespace

TEST_F(NotificationCenterTest, NameAndObjectFiltersMatchByIdentity) {
    int first = 0, second = 0;
    auto any = center.addObserver("Changed", note("any"));
    auto onlyFirst = center.addObserver("Changed", &first, note("first"));
    // An empty name matches whatever name is posted, but the object filter still applies: "Other"
    // with &second reaches this observer, "Other" with &first reaches nobody.
    auto everything = center.addObserver("", &second, note("all names of second"));

    struct Case {
        const char* name;
        const void* object;
        std::vector<std::string> expected;
    };
    int equalButOther = 0;  // same value as `first`, another identity
    for (const Case& c : {Case{"Changed", nullptr, {"any:Changed"}},
                          Case{"Changed", &first, {"any:Changed", "first:Changed"}},
                          Case{"Changed", &equalButOther, {"any:Changed"}},
                          Case{"Other", &second, {"all names of second:Other"}},
                          Case{"Other", &first, {}}}) {
        seen.clear();
        center.post(c.name, c.object);
        EXPECT_EQ(seen, c.expected) << c.name;
    }
}

TEST_F(NotificationCenterTest, CarriesObjectValueAndUserInfo) {
    std::string file;
    const int* count = nullptr;
    bool wrongTypeIsNull = false;
    int copy = 0;
    auto observer = center.addObserver("MVNImageSaved", [&](const Notification& n) {
        if (auto* name = n.objectAs<std::string>()) file = *name;
        count = n.userInfoValue<int>("count");
        // The number is copied while the handler runs, so the check after post() does not depend
        // on how long the pointer from userInfoValue stays good.
        if (count) copy = *count;
        // A value of another type and a missing key both come back as null, so a handler cannot
        // tell the two apart from this result.
        wrongTypeIsNull = n.userInfoValue<std::string>("count") == nullptr && !n.userInfoValue<int>("missing");
    });
    Notification notification;
    notification.name = "MVNImageSaved";
    notification.objectValue = std::string("0000000a0000000b0000000c.jpg");
    notification.userInfo["count"] = 3;
    center.post(notification);
    EXPECT_EQ(file, "0000000a0000000b0000000c.jpg");
    EXPECT_EQ(copy, 3);
    EXPECT_TRUE(wrongTypeIsNull);
}

TEST_F(NotificationCenterTest, RemovalTakesEffectAtOnceAlsoDuringDelivery) {
    // These are declared ahead of the handlers so that the first handler can reach them by
    // reference during the post. Assigning to `added` also keeps the new registration alive after
    // that handler returns.
    NotificationObserver first, second, added;
    first = center.addObserver("N", [&](const Notification&) {
        seen.push_back("first");
        second.remove();                                 // another observer, mid-post
        first.remove();                                  // itself, from its own handler
        added = center.addObserver("N", note("added"));  // joins from the next post on
    });
    second = center.addObserver("N", note("second"));
    auto third = center.addObserver("N", note("third"));
    center.post("N");
    // "second" is removed before its turn comes, so it gets nothing from the post already under
    // way, while "third" behind it is still reached.
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "third:N"}));
    EXPECT_FALSE(first.isActive());
    EXPECT_FALSE(second.isActive());

    seen.clear();
    {
        auto scoped = center.addObserver("N", note("scoped"));
    }  // removed by going out of scope
    center.removeObserver(third);
    center.post("N");
    EXPECT_EQ(seen, (std::vector<std::string>{"added:N"}));
}

TEST_F(NotificationCenterTest, QueuedObserversRunOnTheirQueueSynchronousOnesOnThePoster) {
    std::atomic<bool> syncOnPoster{false};
    bool queuedOnMain = false;
    int queuedCalls = 0;
    std::thread::id poster;
    // `poster` is written on the posting thread just before post(), so a handler that runs
    // synchronously reads it on that same thread.
    auto sync = center.addObserver("N", [&](const Notification&) { syncOnPoster = std::this_thread::get_id() == poster; });
    auto queued = center.addObserver("N", [&](const Notification&) {
        ++queuedCalls;
        queuedOnMain = isMainThread();
    }, Queue::main());

    std::thread thread([&] {
        poster = std::this_thread::get_id();
        center.post("N");
    });
    thread.join();
    EXPECT_TRUE(syncOnPoster);
    // The posting thread has been joined and post() has returned, yet the queued handler has not
    // run: it waits until the run loop drains the main queue.
    EXPECT_EQ(queuedCalls, 0);
    RunLoop::runUntilIdle();
    EXPECT_EQ(queuedCalls, 1);
    EXPECT_TRUE(queuedOnMain);

    // Removed after posting, before its queue ran: not delivered.
    center.post("N");
    queued.remove();
    RunLoop::runUntilIdle();
    EXPECT_EQ(queuedCalls, 1);
}

TEST_F(NotificationCenterTest, PostingFromManyThreadsDeliversEveryNotification) {
    // The handler runs on eight posting threads at once, so the counter has to be atomic; a plain
    // int could lose some of the 4000 increments.
    std::atomic<int> count{0};
    auto observer = center.addObserver("N", [&](const Notification&) { ++count; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) center.post("N");
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(count, 8 * 500);
}

TEST_F(NotificationCenterTest, RemovalWaitsForADeliveryOnAnotherThread) {
    // `entered` reports that the handler is inside its body and `release` lets it go on. The
    // handler may run once only, since a second set_value() on the same promise throws.
    std::promise<void> entered, release;
    auto releaseFuture = release.get_future().share();
    std::atomic<bool> handlerDone{false};
    auto observer = center.addObserver("N", [&](const Notification&) {
        entered.set_value();
        // The limit keeps the test from hanging for good if the release does not come.
        releaseFuture.wait_for(std::chrono::seconds(20));
        handlerDone = true;
    });
    std::thread poster([&] { center.post("N"); });
    entered.get_future().wait();
    std::promise<bool> doneWhenRemoved;
    // The flag is read right after remove() returns. True means that the handler had run to its
    // end by then, which is what an owner relies on when it frees captured state after removal.
    std::thread remover([&] {
        observer.remove();
        doneWhenRemoved.set_value(handlerDone.load());
    });
    release.set_value();
    EXPECT_TRUE(doneWhenRemoved.get_future().get());
    poster.join();
    remover.join();
}

TEST(DefaultNotificationCenter, IsOneInstanceUntilReset) {
    testsupport::resetProcessState();
    auto center = NotificationCenter::defaultCenter();
    EXPECT_EQ(center, NotificationCenter::defaultCenter());
    int calls = 0;
    auto observer = center->addObserver("N", [&](const Notification&) { ++calls; });
    NotificationCenter::defaultCenter()->post("N");
    NotificationCenter::resetDefaultCenter();
    EXPECT_NE(center, NotificationCenter::defaultCenter());
    // The observer is registered with the old center, so this post does not reach it and the count
    // stays at 1.
    NotificationCenter::defaultCenter()->post("N");
    EXPECT_EQ(calls, 1);
}
