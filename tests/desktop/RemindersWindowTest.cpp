/*
 * Follows a reminder from the settings screens to the desktop's notification bubble and back into
 * the diary. The same walk is first made headless to learn where each control lies, then repeated
 * by mouse in the real window from identically seeded defaults and the same starting clock. A
 * private message bus links the program to its own notification server, and sound goes to a file
 * that can be measured. Timing ties it together: the walk has to end in the background before the
 * reminder falls due, and the bubble is clicked just after.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>
#include <fstream>
#include <string>

#include "app/core/MoodAppDelegate.h"
#include "app/core/support/MoodUserDefaultsOperator.h"
#include "app/settings/MoodSettingsViewController.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/shell/HeadlessDriver.h"
#include "tests/desktop/DesktopSession.h"
#include "tests/desktop/HeadlessLayout.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TempDataRoot.h"

namespace {

using desktoptest::DesktopSession;
using graphics::Point;

// The program's clock starts this long before the reminder's whole minute: time for the walk to end in the
// background first.
constexpr double kLead = 90;
constexpr double kReminderMinute = 1780306200;  // a whole minute, seconds since 1970

// One reminder at that minute with a template, the tutorial seen.
void seed() {
    // Writes to the data root in force, so a TempDataRoot has to exist before the call. The shared
    // defaults are dropped before and after, so that values cached earlier are not carried over.
    // No sound is seeded, so the file name checked at the end has to come from the walk.
    desktoptest::seeTutorial();
    foundation::UserDefaults::resetStandard();
    foundation::Dictionary alarm;
    alarm["date"] = foundation::Value(foundation::Date::from1970Interval(kReminderMinute));
    alarm["on"] = foundation::Value(true);
    alarm["templateText"] = foundation::Value("#walk ");
    foundation::UserDefaults::standard()->setObject("alarm", foundation::Value(foundation::Array{foundation::Value(alarm)}));
    foundation::UserDefaults::standard()->synchronize();
    foundation::UserDefaults::resetStandard();
}

struct Places {
    Point gear, remindersRow, edit, row, sound, doorbell, soundBack, save, doneEditing, done;
};

// Each point is read only once the tap before it has opened its screen, and is stored in the same
// expression that taps it. The scratch root is gone on return, so the caller makes its own root
// afterwards and seeds it again.
Places locate() {
    Places at;
    testsupport::TempDataRoot scratch;
    seed();
    desktoptest::launchHeadless(
        scratch.path(),
        [&](shell::HeadlessDriver& driver, MoodAppDelegate&) {
            const auto point = [&](const std::string& name) { return driver.pointOf(*driver.find(name)); };
            const auto tap = [&](Point p) {
                driver.tap(p);
                driver.advance(1);
            };
            tap(at.gear = point("settingsButton"));
            tap(at.remindersRow = point(kRemindersRow));
            tap(at.edit = point("remindersEdit"));
            tap(at.row = point("reminderRow0"));
            tap(at.sound = point("reminderSoundButton"));
            tap(at.doorbell = point("soundButton4"));
            tap(at.soundBack = point("soundBack"));
            tap(at.save = point("reminderSave"));
            // Saving gets two more seconds of the driver's time before the list's button is looked
            // up.
            driver.advance(2);
            tap(at.doneEditing = point("remindersDoneEditing"));
            // Only located, not tapped: nothing beyond this button needs a position.
            at.done = point("remindersDone");
        },
        foundation::Date::from1970Interval(kReminderMinute - kLead));
    return at;
}

// The configuration is a temporary stream, closed before dunst is spawned, so the server reads a
// complete file. A timeout of 0 keeps the bubble up until it is clicked, and the left click runs
// the notification's action before closing it. The caller has to stop the returned process.
pid_t startDunst(const DesktopSession& session, const std::string& bus, const std::string& folder) {
    const std::string config = folder + "/dunstrc";
    std::ofstream(config) << "[global]\n    origin = top-left\n    offset = 10x10\n    width = 280\n"
                             "    mouse_left_click = do_action, close_current\n    follow = none\n"
                             "[urgency_normal]\n    timeout = 0\n[urgency_low]\n    timeout = 0\n";
    return desktoptest::spawn({"dunst", "-config", config},
                              {"DISPLAY=" + session.display(), "DBUS_SESSION_BUS_ADDRESS=" + bus});
}

// The reminder's road in the window: the hub, the list, the editor and a sound heard, Save, Done, into the
// background; at the reminder's minute the desktop's server (dunst) shows it, and a click on its bubble brings
// the diary back to Capture with the template.
TEST(RemindersWindowTest, AReminderSavedInTheWindowComesBackThroughTheDesktopsBubble) {
    testsupport::PrivateBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon";
    const Places at = locate();
    testsupport::TempDataRoot home;
    seed();
    const std::string audio = home.path() + "/audio.raw";
    // The program's clock begins at 1780306110, 90 seconds before the reminder. The variable is
    // set for the start and removed right after, so that processes spawned later do not inherit
    // it.
    setenv("MOODDIARY_START_TIME", std::to_string(static_cast<long long>(kReminderMinute - kLead)).c_str(), 1);
    DesktopSession session(home.path());
    const pid_t dunst = startDunst(session, bus.address(), home.path());
    ASSERT_GT(dunst, 0);
    // This has to come before start: it puts the program on the same bus as dunst and makes SDL
    // write its audio to a file instead of a sound device.
    session.setExtraEnvironment({"DBUS_SESSION_BUS_ADDRESS=" + bus.address(), "SDL_AUDIODRIVER=disk",
                                 "SDL_DISKAUDIOFILE=" + audio});
    // Taken before the start, so the program's own startup time counts against the walk and the
    // deadlines below err on the early side of its clock.
    const auto launched = std::chrono::steady_clock::now();
    session.start();
    unsetenv("MOODDIARY_START_TIME");
    auto tapKeep = [&](Point p, double seconds, const std::string& name) {
        return desktoptest::tapAndKeep(session, p, seconds, "reminders-window-" + name + ".png");
    };
    tapKeep(at.gear, 1.5, "hub");
    tapKeep(at.remindersRow, 1.5, "list");
    tapKeep(at.edit, 1, "editing");
    tapKeep(at.row, 1.5, "editor");
    tapKeep(at.sound, 1.5, "sounds");
    tapKeep(at.doorbell, 1.5, "doorbell");
    // Reads what has been written so far, while the program still runs, as 16-bit samples. The
    // loop bound leaves out an odd last byte, and silence would give a peak of 0.
    std::ifstream heard(audio, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(heard)), std::istreambuf_iterator<char>());
    int16_t loudest = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        int16_t sample;
        std::memcpy(&sample, &bytes[i], 2);
        loudest = std::max<int16_t>(loudest, static_cast<int16_t>(std::abs(sample)));
    }
    EXPECT_GT(loudest, 1000) << "the doorbell was heard";
    tapKeep(at.soundBack, 1.5, "editor-doorbell");
    tapKeep(at.save, 2.5, "saved");
    tapKeep(at.doneEditing, 1, "list-again");
    tapKeep(at.done, 1.5, "hub-again");
    session.key("ctrl+b");
    const std::string away = session.waitForTitle([](const std::string& t) { return t.find("background") != std::string::npos; });
    ASSERT_NE(away.find("background"), std::string::npos) << away;
    // The walk has 85 seconds. A slower one could still be in the foreground when the reminder
    // falls due, and the bubble would no longer be what is tested.
    ASSERT_LT(std::chrono::steady_clock::now(), launched + std::chrono::seconds(static_cast<int>(kLead) - 5))
        << "the walk outlasted the lead";

    // Waits for a fixed instant, 95 seconds after launch, however long the walk took: 5 seconds
    // past the lead cover startup and delivery.
    std::this_thread::sleep_until(launched + std::chrono::seconds(static_cast<int>(kLead) + 5));
    // The whole screen, dunst's bubble over the window's corner.
    session.run("import -display " + session.display() + " -window root '" +
                testsupport::artifactPath("reminders-window-bubble.png") + "'");
    // A left click on dunst's bubble, in the screen's top left corner (dunstrc above).
    session.run("xdotool mousemove 100 30 sleep 0.1 mousedown 1 sleep 0.12 mouseup 1");
    const std::string back = session.waitForTitle([](const std::string& t) { return t.find("background") == std::string::npos; });
    EXPECT_EQ(back.find("background"), std::string::npos) << back;
    desktoptest::pause(1.5);
    desktoptest::keep(session.shot(), "reminders-window-capture.png");
    EXPECT_EQ(session.stop(SIGTERM), 0);
    kill(dunst, SIGTERM);
    desktoptest::waitFor(dunst, 5);

    // The program wrote these defaults from its own process, so the shared copy here is dropped
    // and read afresh after the session has stopped.
    foundation::UserDefaults::resetStandard();
    EXPECT_EQ(foundation::UserDefaults::standard()->objectForKey("kReminderTemplateKey").stringOr(""), "#walk ");
    const foundation::Value alarms = foundation::UserDefaults::standard()->objectForKey("alarm");
    ASSERT_TRUE(alarms.asArray() && alarms.asArray()->size() == 1u);
    EXPECT_EQ(alarms[0]["kSoundFilenameKey"].stringOr(""), "Doorbell.mp3");
    foundation::UserDefaults::resetStandard();
}

}  // namespace
