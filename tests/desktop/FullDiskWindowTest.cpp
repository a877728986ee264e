#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/core/MoodAppDelegate.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "platform/data/Context.h"
#include "platform/data/FetchRequest.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/StringsTable.h"
#include "platform/shell/HeadlessDriver.h"
#include "platform/ui/AlertController.h"
#include "tests/desktop/DesktopSession.h"
#include "tests/desktop/HeadlessLayout.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TempDataRoot.h"

namespace {

using desktoptest::DesktopSession;
using desktoptest::keep;

// The diary's Library on a small disk of its own (the window's shots go beside it, where there is room).
std::unique_ptr<testsupport::SmallDisk> smallLibrary(const std::string& root) {
    std::filesystem::create_directories(root + "/Library");
    return std::make_unique<testsupport::SmallDisk>(root + "/Library", 8u << 20);
}

struct Places {
    graphics::Point seven, done, ok, alertPanel;
};

// Where a person finds the level-7 row, the alert's button and Done: the same program laid out headless on
// the same profile, over a scratch folder whose disk is full too.
Places locate() {
    Places places;
    testsupport::TempDataRoot scratch;
    auto disk = smallLibrary(scratch.path());
    if (!disk->mounted()) return places;
    desktoptest::seeTutorial();
    desktoptest::launchHeadless(scratch.path(), [&](shell::HeadlessDriver& driver, MoodAppDelegate& delegate) {
        places.seven = driver.pointOf(*driver.find("moodLevel7"));
        EXPECT_TRUE(disk->fill(0));
        driver.tap("moodLevel7");
        driver.advance(1);
        auto alert = std::dynamic_pointer_cast<ui::AlertController>(
            delegate.navigationController()->topPresentedViewController());
        if (!alert) {
            ADD_FAILURE() << "no alert headless";
            return;
        }
        places.ok = driver.pointOf(*alert->buttonFor(*alert->actions().front()));
        // Just above the button: the alert's own panel.
        places.alertPanel = {places.ok.x, places.ok.y - 40};
        driver.tap(places.ok);
        driver.advance(1);
        places.done = driver.pointOf(*driver.find("editorDone"));
    });
    return places;
}

std::uint32_t rgb(const graphics::Image& image, graphics::Point point) {
    return image.pixel(int(point.x * DesktopSession::kZoom), int(point.y * DesktopSession::kZoom)) & 0xFFFFFFu;
}

// A person records an entry on a full disk: the tap and Done each bring the alert, the editor stays open
// with what was typed, and the store the program leaves holds nothing.
TEST(FullDiskWindowTest, TheFullDiskIsToldAndTheEditorStaysOpen) {
    testsupport::TempDataRoot home;
    auto disk = smallLibrary(home.path());
    if (!disk->mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (" << disk->error() << "), so no disk can be filled";
    const Places places = locate();
    ASSERT_FALSE(testing::Test::HasFailure());
    desktoptest::seeTutorial();

    DesktopSession session(home.path());
    session.start();
    const graphics::Image capture = session.shot();
    const std::uint32_t seven = rgb(capture, {12, places.seven.y});
    ASSERT_TRUE(disk->fill(0));

    session.tap(places.seven.x, places.seven.y);
    desktoptest::pause(1.5);
    const graphics::Image told = session.shot();
    keep(told, "full-disk-window-alert.png");
    session.tap(places.ok.x, places.ok.y);
    desktoptest::pause(1);
    const graphics::Image editor = session.shot();
    keep(editor, "full-disk-window-editor.png");
    EXPECT_NE(rgb(told, places.alertPanel), rgb(editor, places.alertPanel)) << "no alert came";
    EXPECT_EQ(rgb(editor, {places.done.x - 50, 63}), seven) << "the editor is not up";

    session.type("written on a full disk");
    desktoptest::pause(0.8);
    session.tap(places.done.x, places.done.y);
    desktoptest::pause(1.5);
    const graphics::Image again = session.shot();
    keep(again, "full-disk-window-done.png");
    EXPECT_EQ(rgb(again, places.alertPanel), rgb(told, places.alertPanel)) << "Done's failure was not told";
    session.tap(places.ok.x, places.ok.y);
    desktoptest::pause(1);
    EXPECT_EQ(rgb(session.shot(), {places.done.x - 50, 63}), seven) << "the editor closed";
    EXPECT_EQ(session.stop(SIGTERM), 0);

    disk->empty();
    foundation::Error error;
    MoodModel::registerEntityClasses();
    auto coordinator = data::PersistentStoreCoordinator::make(MoodModel::load(&error));
    ASSERT_TRUE(coordinator->addPersistentStore(
        data::kSQLiteStoreType, foundation::joinPath(foundation::libraryDirectoryPath(), kMoodStoreFileName), {}, &error))
        << error.localizedDescription();
    auto context = data::Context::make();
    context->setPersistentStoreCoordinator(coordinator);
    EXPECT_TRUE(context->executeFetchRequest(data::FetchRequest(kMoodRecordEntityName), &error).empty());
}

}  // namespace
