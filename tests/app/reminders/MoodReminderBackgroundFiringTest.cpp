/*
 * Checks what a reminder does when it comes due while the diary is in the background, with a
 * notification server on the session bus and with no bus to reach. Both tests choose the bus
 * address first, then share one scenario that launches at noon, stores a reminder, lets the
 * scheduling run finish and moves the clock past its time. One test follows the bubble, the sound
 * and the click through to a new entry; the other answers the delivered notification through the
 * centre itself.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/core/MoodAppDelegate.h"
#include "app/core/support/MoodUserDefaultsOperator.h"
#include "app/main/MoodTabBarController.h"
#include "app/recording/MoodCaptureViewController.h"
#include "app/recording/MoodRecordEditViewController.h"
#include "platform/foundation/RunLoop.h"
#include "platform/services/DesktopNotifications.h"
#include "platform/services/UserNotificationCenter.h"
#include "tests/app/reminders/ReminderTestSupport.h"
#include "tests/support/DiskAudio.h"
#include "tests/support/FakeNotificationServer.h"
#include "tests/support/HeadlessDiaryTest.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/ScopedCalendarSettings.h"

namespace {

using foundation::Array;
using foundation::Dictionary;
using foundation::Value;
using remindertest::helsinki;

class MoodReminderBackgroundFiringTest : public HeadlessDiaryTest {
protected:
    // The presenter is detached before the base teardown runs. An address kept by useBus goes back
    // into the environment; with none kept, the variable is removed.
    void TearDown() override {
        if (auto center = services::UserNotificationCenter::current()) center->setPresenter(nullptr);
        HeadlessDiaryTest::TearDown();
        if (saved) setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
        else unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    // Call it before scheduleAndLeave, so that the address is in place when the presenter is made.
    // The old value is copied into a string before setenv, which may invalidate the pointer getenv
    // returned.
    void useBus(const std::string& address) {
        if (const char* given = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved = given;
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    // A reminder due at 12:01 with a template and the big gong, the diary in the background at noon.
    void scheduleAndLeave() {
        launch(helsinki(2025, 6, 10, 12));
        services::UserNotificationCenter::current()->setPresenter(std::make_shared<services::DesktopNotifications>("Tarvessa"));
        Dictionary alarm;
        alarm["on"] = Value(true);
        alarm["timeFrom"] = Value(helsinki(2025, 6, 10, 12, 1));
        alarm["templateText"] = Value("#walk ");
        alarm["reminderText"] = Value("Out you go");
        alarm["kSoundFilenameKey"] = Value("Gong big.mp3");
        MoodUserDefaultsOperator::sharedOperator()->setRemindersAlarms(Array{Value(alarm)});
        delegate->rescheduleReminders(false);
        // Planning runs on the background queue and posts work back to the main one, so both are
        // drained in turn until the main loop has nothing to do, 20 rounds at most. Leaving
        // earlier could put the diary in the background with nothing pending yet.
        for (int i = 0; i < 20; ++i) {
            MoodAppDelegate::backgroundQueue()->sync([] {});
            if (driver->runUntilIdle() == 0) break;
        }
        driver->enterBackground();
        // Noon plus 61 s is 12:01:01, one second past the reminder.
        driver->advance(61);
    }
    std::shared_ptr<MoodTabBarController> tabBar() const { return delegate->tabBarController(); }

    testsupport::ScopedCalendarSettings zone{"Europe/Helsinki", "en_GB"};
    std::optional<std::string> saved;
};

// Due in the background: a bubble on the desktop and the gong heard; its click brings the diary to Capture
// with the template, which the next entry starts with.
TEST_F(MoodReminderBackgroundFiringTest, ABubbleAndItsSoundAndItsClickOpenCaptureWithTheTemplate) {
    // Declared before the server so that the bus outlives it: locals are destroyed in reverse
    // order.
    testsupport::PrivateBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon";
    useBus(bus.address());
    testsupport::FakeNotificationServer server(bus.address());
    testsupport::DiskAudio audio;
    scheduleAndLeave();
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return !server.notified().empty(); }, 10));
    const auto shown = server.notified().front();
    EXPECT_EQ(shown.body, "Out you go");
    // The bubble asks the server to stay silent, because the diary plays the gong itself; the next
    // wait listens for it.
    EXPECT_TRUE(shown.suppressSound);
    ASSERT_TRUE(foundation::RunLoop::runUntil(
        [&] {
            const auto heard = audio.samples();
            return testsupport::DiskAudio::tone(heard, 0, heard.size(), 150) > 0.02;
        },
        20))
        << "the big gong is heard";

    server.invoke(shown.id, services::kDesktopNotificationsDefaultAction);
    ASSERT_TRUE(foundation::RunLoop::runUntil(
        [] { return ui::Application::shared().applicationState() != ui::ApplicationState::Background; }, 10));
    driver->advance(1);
    EXPECT_EQ(tabBar()->currentController(), tabBar()->captureController());
    // The template waits in the settings until the next entry takes it, trailing space included.
    EXPECT_EQ(MoodUserDefaultsOperator::sharedOperator()->reminderTemplateText(), std::string("#walk "));
    driver->tap("moodLevel6");
    driver->advance(1);
    auto editor = std::dynamic_pointer_cast<MoodRecordEditViewController>(
        delegate->navigationController()->presentedViewController());
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->moodTextView()->text(), "#walk ");
}

TEST_F(MoodReminderBackgroundFiringTest, WithoutABusTheReminderIsOnlyDelivered) {
    useBus("unix:path=/nonexistent/bus");
    scheduleAndLeave();
    auto center = services::UserNotificationCenter::current();
    ASSERT_EQ(center->deliveredNotifications().size(), 1u);
    EXPECT_EQ(ui::Application::shared().applicationState(), ui::ApplicationState::Background);
    // With no bus to carry a click, the test answers for the user, and the response leads to
    // Capture as the click does.
    EXPECT_TRUE(center->respond(center->deliveredNotifications().front().request.identifier));
    driver->advance(1);
    EXPECT_EQ(tabBar()->currentController(), tabBar()->captureController());
}

}  // namespace
