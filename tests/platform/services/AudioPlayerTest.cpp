/*
 * Plays the built reminder sounds through AudioPlayer while DiskAudio captures what the mixer puts
 * out, then measures the captured samples. Expected lengths and tones come from the soundgen
 * recipes, looked up by the same names as the sound files, so files and recipes are checked
 * against each other. End reports reach a counting delegate while the test runs the main run loop.
 * Each test that measures samples stops DiskAudio before it reads them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/services/AudioPlayer.h"
#include "tests/support/DiskAudio.h"
#include "tests/support/TempDataRoot.h"
#include "tools/soundgen/SoundRecipes.h"

namespace {

using services::AudioPlayer;
using testsupport::DiskAudio;

// Counts end reports instead of setting a flag, so a second report would show. The player is kept
// only to compare its address.
struct Ends : services::AudioPlayerDelegate {
    void audioPlayerDidFinishPlaying(AudioPlayer& player, bool successfully) override {
        ++count;
        last = &player;
        ok = successfully;
    }
    int count = 0;
    AudioPlayer* last = nullptr;
    bool ok = false;
};

std::string sound(const std::string& name) {
    return foundation::Bundle::main()->pathForResource(name, "mp3", "sounds").value_or("");
}

// Returns a reference into the recipe table, not a copy. An unknown name throws, so a misspelt one
// fails the test instead of comparing with a wrong recipe.
const soundgen::SoundRecipe& recipe(std::string_view name) {
    for (const auto& r : soundgen::kRecipes)
        if (r.name == name) return r;
    throw std::runtime_error("no recipe");
}

// MP3's frames add some silence around the sound (the encoder's delay, the last frame's padding); what is
// heard keeps the recipe's length, as the play below shows.
TEST(AudioPlayerTest, EveryReminderSoundIsBuiltAndDecodesToItsRecipesLength) {
    DiskAudio audio;
    for (const auto& r : soundgen::kRecipes) {
        SCOPED_TRACE(std::string(r.name));
        auto player = AudioPlayer::make(sound(std::string(r.name)));
        ASSERT_TRUE(player);
        // The file may run longer than its recipe but never shorter: a recipe of 0.5 s passes from
        // 0.5 to 0.6 s.
        EXPECT_GE(player->duration(), r.seconds);
        EXPECT_LE(player->duration(), r.seconds + 0.1);
    }
}

TEST(AudioPlayerTest, APlayHeardToItsEndIsReportedOnceOnTheMainQueue) {
    DiskAudio audio;
    const auto& beep = recipe("Beep 1");
    auto ends = std::make_shared<Ends>();
    auto player = AudioPlayer::make(sound("Beep 1"));
    ASSERT_TRUE(player);
    player->setDelegate(ends);
    ASSERT_TRUE(player->play());
    EXPECT_TRUE(player->isPlaying());
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return ends->count > 0; }, 20));
    EXPECT_EQ(ends->last, player.get());
    EXPECT_TRUE(ends->ok);
    EXPECT_FALSE(player->isPlaying());
    audio.stop();
    const auto heard = audio.samples();
    EXPECT_NEAR(DiskAudio::soundingSeconds(heard), beep.seconds, 0.05);
    const double main = DiskAudio::tone(heard, 0, heard.size(), beep.frequency);
    // Compares two strengths from the same samples, so no absolute loudness has to be known. A
    // file holding the wrong beep would fail here.
    EXPECT_GT(main, 10 * DiskAudio::tone(heard, 0, heard.size(), recipe("Beep 2").frequency));
    EXPECT_EQ(ends->count, 1);
}

TEST(AudioPlayerTest, AStoppedPlayIsNeverReportedAndGoesSilent) {
    DiskAudio audio;
    auto gongEnds = std::make_shared<Ends>();
    auto gong = AudioPlayer::make(sound("Gong big"));
    ASSERT_TRUE(gong);
    gong->setDelegate(gongEnds);
    ASSERT_TRUE(gong->play());
    gong->stop();
    EXPECT_FALSE(gong->isPlaying());
    // A later short play, heard to its end, shows the mixer went on without the gong.
    auto beepEnds = std::make_shared<Ends>();
    auto beep = AudioPlayer::make(sound("Beep 2"));
    ASSERT_TRUE(beep);
    beep->setDelegate(beepEnds);
    ASSERT_TRUE(beep->play());
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return beepEnds->count > 0; }, 20));
    // Runs what is still queued, so a late report about the gong would be counted before the check
    // for zero.
    foundation::RunLoop::runUntilIdle();
    EXPECT_EQ(gongEnds->count, 0);
    audio.stop();
    const auto heard = audio.samples();
    const double gongTone = DiskAudio::tone(heard, 0, heard.size(), recipe("Gong big").frequency);
    const double beepTone = DiskAudio::tone(heard, 0, heard.size(), recipe("Beep 2").frequency);
    EXPECT_GT(beepTone, 5 * gongTone);
}

TEST(AudioPlayerTest, AMissingOrUndecodableFileOrNoDeviceGivesNoPlayer) {
    testsupport::TempDataRoot folder;
    const std::string garbage = folder.path() + "/noise.mp3";
    std::ofstream(garbage) << "not a sound at all";
    {
        // Lives in its own block so that it is gone before the mixer is shut down below.
        DiskAudio audio;
        EXPECT_FALSE(AudioPlayer::make(folder.path() + "/absent.mp3"));
        EXPECT_FALSE(AudioPlayer::make(garbage));
        EXPECT_TRUE(AudioPlayer::make(sound("Click 1"))) << "the mixer itself is fine";
    }
    // SDL chooses its audio driver when its audio part is initialised, so a mixer still open from
    // the block above would not notice the new name.
    AudioPlayer::shutdownMixer();
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    EXPECT_FALSE(AudioPlayer::make(sound("Click 1")));
    unsetenv("SDL_AUDIODRIVER");
    // Done after the variable is cleared, so the next player starts without the bogus driver.
    AudioPlayer::shutdownMixer();
}

}  // namespace
