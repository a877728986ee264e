/*
 * Follows a reminder from the notification centre out to a desktop bubble and back. It falls due
 * on a manual clock while the application is in the background, passes through the presenter to a
 * fake server on a private D-Bus, and a click there comes back to the application's delegate. The
 * bus address travels in the environment, so each test sets it before making its presenter, and
 * the fixture restores it. Without a bus or server the reminder must still be listed as delivered.
 */
#include "platform/services/DesktopNotifications.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/services/UserNotificationCenter.h"
#include "tests/support/FakeNotificationServer.h"
#include "tests/support/ManualTime.h"
#include "tests/support/PrivateBus.h"

namespace {

using services::DesktopNotifications;
using services::UserNotificationCenter;
using testsupport::FakeNotificationServer;

// Collects the reminders that were opened. It stays empty while one is only shown, which lets a
// test tell the two apart.
struct Opened : ui::ApplicationDelegate {
    void didReceiveLocalNotification(ui::Application&, const ui::LocalNotification& notification) override {
        received.push_back(notification);
    }
    std::vector<ui::LocalNotification> received;
};

class DesktopNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::Application::resetShared();
        UserNotificationCenter::resetCurrent();
        app = std::make_shared<Opened>();
        ui::Application::shared().setDelegate(app);
        ui::Application::shared().launch();
        center = UserNotificationCenter::current();
        center->requestAuthorization(1 | 4);  // no sound: the fake bus is the point here
        foundation::RunLoop::runUntilIdle();
        const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        // Copied at once, because a later setenv may invalidate the pointer from getenv. Left
        // empty when the variable was unset, so that TearDown can unset it again.
        if (saved) savedAddress = saved;
    }
    void TearDown() override {
        // Also runs after a skip or a failed assertion, when the presenter may still be in place.
        center->setPresenter(nullptr);
        UserNotificationCenter::resetCurrent();
        ui::Application::resetShared();
        if (savedAddress) setenv("DBUS_SESSION_BUS_ADDRESS", savedAddress->c_str(), 1);
        else unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    void deliverInTheBackground(const std::string& body) {
        ui::Application::shared().enterBackground();
        services::NotificationRequest request;
        request.identifier = "reminder-1";
        request.content.body = body;
        request.content.userInfo["template"] = foundation::Value("#walk");
        request.trigger = services::NotificationTrigger::atDate(time.now().addingTimeInterval(60));
        center->addNotificationRequest(request);
        // Finishes what the request queued before the clock moves the full 60 to the reminder's
        // due time.
        foundation::RunLoop::runUntilIdle();
        time.advance(60);
    }

    // In place before SetUp makes the centre, so the request's date and its trigger go by the same
    // clock.
    testsupport::ManualTime time{foundation::Date::fromReferenceInterval(800000000)};
    std::shared_ptr<Opened> app;
    std::shared_ptr<UserNotificationCenter> center;
    std::optional<std::string> savedAddress;
};

TEST_F(DesktopNotificationsTest, ABackgroundReminderShowsAsABubbleAndItsClickOpensIt) {
    testsupport::PrivateBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon";
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    FakeNotificationServer server(bus.address());
    center->setPresenter(std::make_shared<DesktopNotifications>("Tarvessa"));
    deliverInTheBackground("Walk <now> & then");
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return !server.notified().empty(); }, 10));
    const auto shown = server.notified()[0];
    EXPECT_EQ(shown.application, "Tarvessa");
    // Notification servers may read the body as markup, so the three special characters have to
    // arrive escaped.
    EXPECT_EQ(shown.body, "Walk &lt;now&gt; &amp; then");
    ASSERT_FALSE(shown.actions.empty());
    // The key that desktop notifications use for a click on the bubble itself.
    EXPECT_EQ(shown.actions[0], "default");
    EXPECT_TRUE(shown.suppressSound) << "the centre plays the sound itself";
    EXPECT_TRUE(app->received.empty());

    // Sent first, and D-Bus keeps one sender's signals in order, so a wrongly accepted click would
    // already be counted when the real one arrives.
    server.invoke(shown.id + 1, "default");  // someone else's bubble
    server.invoke(shown.id, "default");
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return !app->received.empty(); }, 10));
    EXPECT_EQ(app->received.size(), 1u);
    EXPECT_EQ(app->received[0].identifier, "reminder-1");
    EXPECT_EQ(app->received[0].userInfo["template"].stringOr(""), "#walk");
    // Opening the reminder takes it off the delivered list as well.
    EXPECT_TRUE(center->deliveredNotifications().empty());
}

TEST_F(DesktopNotificationsTest, WithoutABusOrServerTheReminderIsOnlyDelivered) {
    for (const bool withBus : {false, true}) {
        SCOPED_TRACE(withBus);
        testsupport::PrivateBus bus;
        if (withBus && bus.address().empty()) GTEST_SKIP() << "no dbus-daemon";
        // The first pass names a socket that does not exist; the second has a working bus on which
        // no notification server was started.
        setenv("DBUS_SESSION_BUS_ADDRESS", withBus ? bus.address().c_str() : "unix:path=/nonexistent/bus", 1);
        {
            auto presenter = std::make_shared<DesktopNotifications>("Tarvessa");
            center->setPresenter(presenter);
            deliverInTheBackground("Hello");
            // Gives up the centre's reference, so the end of the block destroys the presenter.
            center->setPresenter(nullptr);
        }  // the worker has finished its calls when it is gone
        ASSERT_EQ(center->deliveredNotifications().size(), 1u);
        EXPECT_TRUE(app->received.empty());
        // Clears the list and leaves the background, so the second pass starts like the first and
        // its count of one is its own.
        center->removeAllDeliveredNotifications();
        ui::Application::shared().enterForeground();
    }
}

}  // namespace
