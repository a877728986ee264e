#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/core/MoodAppDelegate.h"
#include "app/core/MoodTutorialViewController.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/core/model/MoodTag.h"
#include "app/recording/MoodCaptureViewController.h"
#include "platform/data/Context.h"
#include "platform/data/FetchRequest.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/shell/HeadlessDriver.h"
#include "tests/desktop/DesktopSession.h"
#include "tests/desktop/HeadlessLayout.h"
#include "tests/support/AppServicesReset.h"
#include "tests/support/ScreenTestReset.h"
#include "tests/support/TempDataRoot.h"

namespace {

using desktoptest::DesktopSession;
using desktoptest::keep;

using desktoptest::seeTutorial;

// Where a person finds the level-7 row, Done and the History tab, in screen points: from the same program
// laid out headless on the same profile over a scratch data root.
struct Places {
    graphics::Point seven, done, historyTab;
};

Places locate() {
    Places places;
    desktoptest::walkHeadless([&](shell::HeadlessDriver& driver) {
        places.seven = driver.pointOf(*driver.find("moodLevel7"));
        places.historyTab = driver.pointOf(*driver.find("historyTab"));
        driver.tap("moodLevel7");
        driver.advance(1);
        places.done = driver.pointOf(*driver.find("editorDone"));
    });
    return places;
}

std::uint32_t rgb(const graphics::Image& image, graphics::Point point) {
    return image.pixel(int(point.x * DesktopSession::kZoom), int(point.y * DesktopSession::kZoom)) & 0xFFFFFFu;
}

// Whether the selected tabs' orange shows within 20 points of a point.
bool orangeNear(const graphics::Image& image, graphics::Point point) {
    for (double y = point.y - 20; y <= point.y + 20; y += 0.5)
        for (double x = point.x - 20; x <= point.x + 20; x += 0.5) {
            const std::uint32_t p = rgb(image, {x, y});
            const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            if (r > 0xC0 && g > 0x40 && g < 0x70 && b < 0x40) return true;
        }
    return false;
}

// The main road as a person walks it in the window: a tap on level 7, the note typed on the keyboard, Done;
// the History tab comes to the front and the store holds the entry with its tag.
TEST(RecordingWindowTest, ALevelTappedANoteTypedAndDoneStoreTheEntry) {
    testsupport::TempDataRoot home;
    const Places places = locate();
    seeTutorial();

    DesktopSession session(home.path());
    session.start();
    const graphics::Image capture = session.shot();
    keep(capture, "recording-window-capture.png");
    const std::uint32_t seven = rgb(capture, {12, places.seven.y});

    session.tap(places.seven.x, places.seven.y);
    desktoptest::pause(1);
    const graphics::Image editor = session.shot();
    keep(editor, "recording-window-editor.png");
    // The editor's top bar wears the colour of the row tapped.
    EXPECT_EQ(rgb(editor, {places.done.x - 50, 63}), seven) << std::hex << rgb(editor, {places.done.x - 50, 63});

    session.type("#sleep:7h good day");
    desktoptest::pause(0.8);
    keep(session.shot(), "recording-window-typed.png");
    session.tap(places.done.x, places.done.y);
    desktoptest::pause(1.5);
    const graphics::Image history = session.shot();
    keep(history, "recording-window-history.png");
    EXPECT_NE(rgb(history, {12, places.seven.y}), seven) << "the capture rows still show";
    // The History tab is the selected one now.
    EXPECT_TRUE(orangeNear(history, places.historyTab));
    EXPECT_FALSE(orangeNear(capture, places.historyTab));
    EXPECT_EQ(session.stop(SIGTERM), 0);

    // The store as the program left it.
    foundation::Error error;
    MoodModel::registerEntityClasses();
    auto coordinator = data::PersistentStoreCoordinator::make(MoodModel::load(&error));
    ASSERT_TRUE(coordinator->addPersistentStore(
        data::kSQLiteStoreType, foundation::joinPath(foundation::libraryDirectoryPath(), kMoodStoreFileName), {}, &error))
        << error.localizedDescription();
    auto context = data::Context::make();
    context->setPersistentStoreCoordinator(coordinator);
    auto records = moodObjectsOfClass<MoodRecord>(context->executeFetchRequest(data::FetchRequest(kMoodRecordEntityName), &error));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.front()->moodLevel(), 7);
    EXPECT_EQ(records.front()->moodDescription()->comment(), "#sleep:7h good day");
    auto tags = records.front()->moodTags();
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags.front()->tagName(), "sleep");
    EXPECT_EQ(tags.front()->tagUnit(), "h");
    EXPECT_EQ(tags.front()->frequency(), 1);
    foundation::UserDefaults::resetStandard();
    EXPECT_FALSE(foundation::UserDefaults::standard()->hasObjectForKey(kMoodRecordInCreationKey));
    EXPECT_FALSE(foundation::UserDefaults::standard()->hasObjectForKey(kMoodRecordInCreationUniqueIdentifierKey));
    foundation::UserDefaults::resetStandard();
}

}  // namespace
