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
#include "platform/ui/AlertController.h"
#include "platform/ui/Keyboard.h"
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

// A context on the store the program left in the data home, or null (logged as a failure).
std::shared_ptr<data::Context> storeLeft() {
    foundation::Error error;
    MoodModel::registerEntityClasses();
    auto coordinator = data::PersistentStoreCoordinator::make(MoodModel::load(&error));
    if (!coordinator->addPersistentStore(data::kSQLiteStoreType,
                                         foundation::joinPath(foundation::libraryDirectoryPath(), kMoodStoreFileName), {},
                                         &error)) {
        ADD_FAILURE() << error.localizedDescription();
        return nullptr;
    }
    auto context = data::Context::make();
    context->setPersistentStoreCoordinator(coordinator);
    return context;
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
    auto context = storeLeft();
    ASSERT_TRUE(context);
    foundation::Error error;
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

// The alert's button of that title (the editor's own Cancel bears the same word).
std::shared_ptr<ui::View> alertButton(const std::shared_ptr<ui::View>& view, const std::string& title) {
    if (std::dynamic_pointer_cast<ui::AlertButton>(view) && view->accessibilityLabel() == title) return view;
    for (const auto& subview : view->subviews())
        if (auto found = alertButton(subview, title)) return found;
    return nullptr;
}

// The editor's Cancel asks "Attention!" while the keyboard is up; on this 568-point phone the alert's buttons lie
// where the keys are, and mouse clicks on them reach the alert: its Cancel keeps the entry and its note, its Yes
// drops the entry.
TEST(RecordingWindowTest, TheCancelAlertOverTheKeysTakesTheClicks) {
    testsupport::TempDataRoot home;
    graphics::Point seven, cancel, alertCancel, alertYes, alertTitle;
    graphics::Rect keyboard;
    desktoptest::walkHeadless([&](shell::HeadlessDriver& driver) {
        seven = driver.pointOf(*driver.find("moodLevel7"));
        driver.tap("moodLevel7");
        driver.advance(1);
        cancel = driver.pointOf(*driver.find("editorCancel"));
        driver.tap("editorCancel");
        driver.advance(1);
        alertCancel = driver.pointOf(*alertButton(driver.window(), "Cancel"));
        alertYes = driver.pointOf(*alertButton(driver.window(), "Yes"));
        alertTitle = {30, alertCancel.y - 30};  // the panel's margin beside the message
        keyboard = ui::Keyboard::shared().frame();
    });
    ASSERT_TRUE(keyboard.contains(alertCancel) && keyboard.contains(alertYes)) << "the buttons lie where the keys are";
    seeTutorial();

    DesktopSession session(home.path());
    session.start();
    const graphics::Image capture = session.shot();
    session.tap(seven.x, seven.y);
    desktoptest::pause(1);
    session.type("lost");
    session.tap(cancel.x, cancel.y);
    desktoptest::pause(1);
    const graphics::Image asked = session.shot();
    keep(asked, "recording-window-cancel-alert.png");
    const std::uint32_t panel = rgb(asked, alertTitle);
    EXPECT_EQ(rgb(asked, {alertCancel.x - 40, alertCancel.y + 15}), panel) << "the panel shows over the keys";

    session.tap(alertCancel.x, alertCancel.y);
    desktoptest::pause(1);
    const graphics::Image kept = session.shot();
    keep(kept, "recording-window-cancel-kept.png");
    EXPECT_NE(rgb(kept, alertTitle), panel) << "the alert is gone";
    session.tap(cancel.x, cancel.y);
    desktoptest::pause(1);
    session.tap(alertYes.x, alertYes.y);
    desktoptest::pause(1.5);
    EXPECT_EQ(rgb(session.shot(), {12, seven.y}), rgb(capture, {12, seven.y})) << "the capture screen is back";
    EXPECT_EQ(session.stop(SIGTERM), 0);

    auto context = storeLeft();
    ASSERT_TRUE(context);
    foundation::Error error;
    EXPECT_TRUE(moodObjectsOfClass<MoodRecord>(context->executeFetchRequest(data::FetchRequest(kMoodRecordEntityName), &error))
                    .empty())
        << "Yes dropped the entry";
    foundation::UserDefaults::resetStandard();
}

}  // namespace
