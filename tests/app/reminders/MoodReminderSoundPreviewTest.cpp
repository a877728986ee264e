/*
 * Drives the sound picker through the real settings screens and judges its previews by the
 * captured audio as well as by the player's own state. Each test starts a DiskAudio capture,
 * reaches the picker through openPicker and taps sound rows. The preview test lets untilHeard run
 * the loop until enough 50 ms windows carry the picked sound's recipe frequency. It then walks the
 * whole capture again to prove that the two previews never overlapped.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/core/MoodAppDelegate.h"
#include "app/core/support/MoodUserDefaultsOperator.h"
#include "app/reminders/MoodReminderSoundViewController.h"
#include "app/reminders/MoodReminderViewController.h"
#include "app/settings/MoodSettingsViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/NavigationController.h"
#include "tests/app/reminders/ReminderTestSupport.h"
#include "tests/support/DiskAudio.h"
#include "tests/support/HeadlessDiaryTest.h"
#include "tests/support/ScopedCalendarSettings.h"
#include "tools/soundgen/SoundRecipes.h"

namespace {

using testsupport::DiskAudio;

// Looks a sound up by its recipe name, which has no ".mp3", unlike the filenames the picker
// stores. A name without a recipe gives 0.
double frequencyOf(std::string_view name) {
    for (const auto& r : soundgen::kRecipes)
        if (r.name == name) return r.frequency;
    return 0;
}

// Windows of 50 ms in which the tone is plainly heard.
size_t windowsWith(const std::vector<double>& heard, double frequency) {
    const size_t window = DiskAudio::kRate / 20;
    size_t count = 0;
    // Windows do not overlap, and a tail shorter than one window is left out, so no read goes past
    // the last sample.
    for (size_t at = 0; at + window <= heard.size(); at += window)
        if (DiskAudio::tone(heard, at, at + window, frequency) > 0.02) ++count;
    return count;
}

class MoodReminderSoundPreviewTest : public HeadlessDiaryTest {
protected:
    // Until the mixer has written `count` windows of the tone (it plays in real time).
    bool untilHeard(const DiskAudio& audio, std::string_view sound, size_t count) {
        // The samples are fetched anew at each poll and counted from the start of the capture, so
        // windows heard earlier still count.
        return foundation::RunLoop::runUntil([&] { return windowsWith(audio.samples(), frequencyOf(sound)) >= count; },
                                             20);
    }
    template <class T>
    std::shared_ptr<T> top() {
        // The settings screens sit in a navigation controller presented over the app's own. Null
        // means that nothing is presented or that another kind of screen is on top.
        auto stack = std::dynamic_pointer_cast<ui::NavigationController>(
            delegate->navigationController()->presentedViewController());
        return stack ? std::dynamic_pointer_cast<T>(stack->topViewController()) : nullptr;
    }
    // The picker for the last launch default.
    std::shared_ptr<MoodReminderSoundViewController> openPicker() {
        launch(remindertest::helsinki(2025, 6, 10, 12));
        driver->tap("settingsButton");
        driver->advance(1);
        driver->tap(kRemindersRow);
        driver->advance(1);
        driver->tap("remindersEdit");
        driver->advance(1);
        driver->tap("reminderRow2");
        driver->advance(1);
        driver->tap("reminderSoundButton");
        driver->advance(1);
        return top<MoodReminderSoundViewController>();
    }
    testsupport::ScopedCalendarSettings zone{"Europe/Helsinki", "en_GB"};
};

// A pick cuts the preview before it: what was heard is the doorbell, then the rooster alone.
TEST_F(MoodReminderSoundPreviewTest, APickCutsThePlayingPreviewAndRowZeroSilencesIt) {
    DiskAudio audio;
    auto picker = openPicker();
    ASSERT_TRUE(picker);
    driver->tap("soundButton4");
    // Kept so that this same player can be asked again after the next pick has put another in its
    // place.
    auto doorbell = picker->player();
    ASSERT_TRUE(doorbell);
    EXPECT_TRUE(doorbell->isPlaying());
    // Three windows are 150 ms of sound. Without this wait the cut could come before anything was
    // audible, and the count at the end would fail.
    ASSERT_TRUE(untilHeard(audio, "Doorbell", 3));
    driver->tap("soundButton8");
    EXPECT_FALSE(doorbell->isPlaying()) << "cut, never mixed";
    auto rooster = picker->player();
    ASSERT_TRUE(rooster);
    EXPECT_TRUE(rooster->isPlaying());
    EXPECT_EQ(picker->currentReminder()->soundFilename(), std::string("Rooster.mp3"));
    ASSERT_TRUE(untilHeard(audio, "Rooster", 3));
    driver->tap("soundButton0");
    EXPECT_FALSE(rooster->isPlaying()) << "the default row plays nothing and stops the preview";
    EXPECT_EQ(picker->currentReminder()->soundFilename(), std::string("Default.mp3"));
    audio.stop();

    const auto heard = audio.samples();
    const size_t window = DiskAudio::kRate / 20;
    bool roosterBegun = false;
    size_t doorbellWindows = 0, roosterWindows = 0;
    for (size_t at = 0; at + window <= heard.size(); at += window) {
        const double ding = DiskAudio::tone(heard, at, at + window, frequencyOf("Doorbell"));
        const double cock = DiskAudio::tone(heard, at, at + window, frequencyOf("Rooster"));
        // The rooster is looked at first, so even a single window holding both tones counts as an
        // overlap.
        if (cock > 0.02) {
            roosterBegun = true;
            ++roosterWindows;
        }
        if (ding > 0.02) {
            ++doorbellWindows;
            EXPECT_FALSE(roosterBegun) << "the doorbell goes on under the rooster at " << at;
        }
    }
    // These match the three windows waited for above. A silent capture would otherwise pass the
    // loop without a single check.
    EXPECT_GT(doorbellWindows, 2u);
    EXPECT_GT(roosterWindows, 2u);
}

TEST_F(MoodReminderSoundPreviewTest, AMissingFileGivesNoPreviewButTheNameIsStored) {
    DiskAudio audio;
    auto picker = openPicker();
    ASSERT_TRUE(picker);
    const auto path = MoodReminderSoundViewController::soundPath("Gong small.mp3");
    ASSERT_TRUE(path);
    const std::string aside = *path + ".aside";
    std::filesystem::rename(*path, aside);
    driver->tap("soundButton6");
    // Put back before the expectations run, so a failure below cannot leave the sound missing for
    // other tests.
    std::filesystem::rename(aside, *path);
    EXPECT_FALSE(picker->player());
    EXPECT_EQ(picker->currentReminder()->soundFilename(), std::string("Gong small.mp3"));
    EXPECT_EQ(picker->selectedIndex(), 6);
    EXPECT_FALSE(MoodReminderSoundViewController::soundPath("../Rooster.mp3")) << "only the list's names";
}

}  // namespace
