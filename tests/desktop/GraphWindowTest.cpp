#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/MoodAppDelegate.h"
#include "app/statistics/MoodSummaryGraphViewController.h"
#include "platform/foundation/Calendar.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/shell/HeadlessDriver.h"
#include "platform/ui/NavigationController.h"
#include "tests/desktop/DesktopSession.h"
#include "tests/desktop/HeadlessLayout.h"
#include "tests/support/DiaryBuilder.h"
#include "tests/support/ScreenTestReset.h"
#include "tests/support/TempDataRoot.h"

namespace {

using desktoptest::DesktopSession;
using desktoptest::keep;
using graphics::Point;

// A diary whose tour has been seen: two months of entries ending yesterday, sleep and run among the notes.
void seed(const std::string& home) {
    desktoptest::seeTutorial();
    desktoptest::launchHeadless(home, [](shell::HeadlessDriver&, MoodAppDelegate& delegate) {
        testsupport::DiaryOptions options;
        options.years = 0;
        options.extraDays = 60;
        options.lastDay = foundation::Date::now().addingTimeInterval(-86400);
        options.valuedTags = true;
        options.seed = 5;
        testsupport::insertDiary(*delegate.managedObjectContext(), testsupport::diaryEntries(options), 0);
        delegate.saveContext();
    });
}

// Where a person finds what the walk touches, from the same program on the same profile over a copy of the
// seeded diary, walked headless.
struct Places {
    Point summaryTab, graphButton, graphMiddle, handle, sleepRow, done;
    double drawerTravel = 0;
};

std::shared_ptr<MoodSummaryGraphViewController> graphScreen(shell::HeadlessDriver& driver) {
    auto stack = std::dynamic_pointer_cast<ui::NavigationController>(
        driver.window()->rootViewController()->topPresentedViewController());
    return stack ? std::dynamic_pointer_cast<MoodSummaryGraphViewController>(stack->topViewController()) : nullptr;
}

Places locate() {
    testsupport::TempDataRoot scratch;
    seed(scratch.path());
    Places at;
    desktoptest::launchHeadless(scratch.path(), [&](shell::HeadlessDriver& driver, MoodAppDelegate&) {
        at.summaryTab = driver.pointOf(*driver.find("summaryTab"));
        driver.tap("summaryTab");
        driver.advance(1);
        at.graphButton = driver.pointOf(*driver.find("summaryTrendGraph"));
        driver.tap("summaryTrendGraph");
        driver.advance(1);
        auto screen = graphScreen(driver);
        if (!screen) return;
        at.graphMiddle = driver.pointOf(*screen->graphView());
        at.handle = driver.pointOf(*screen->pinchImageView());
        at.drawerTravel = screen->tagContainerViewYMax() - screen->tagContrainerViewYMin();
        at.done = driver.pointOf(*driver.find("graphDone"));
        driver.drag(at.handle, Point{at.handle.x, at.handle.y + at.drawerTravel}, 0.4, 12);
        driver.advance(1);
        if (auto row = driver.findIfAny("graphTag_sleep:h")) at.sleepRow = driver.pointOf(*row);
    });
    return at;
}

// Pure red pixels in the picture's part below the top bar: a drawn first tag line.
int redPixels(const graphics::Image& image) {
    int count = 0;
    for (int y = image.pixelHeight() / 4; y < image.pixelHeight(); ++y)
        for (int x = 0; x < image.pixelWidth(); ++x) {
            const auto c = image.premultipliedColorAt(x, y);
            count += c.red > 0.9 && c.green < 0.1 && c.blue < 0.1;
        }
    return count;
}

// The graph walked in the window: the card's tag button turns the window to landscape, Ctrl+wheel zooms,
// a drag past the left end moves the date window, the drawer's sleep row draws a red line, Done turns back.
TEST(GraphWindowTest, TheGraphOpensInLandscapeZoomsMovesDrawsATagAndTurnsBack) {
    const Places at = locate();
    ASSERT_GT(at.sleepRow.x, 0) << "the headless walk found no sleep row";
    testsupport::TempDataRoot home;
    seed(home.path());

    DesktopSession session(home.path(), "1300x1300x24");
    session.start();
    session.tap(at.summaryTab.x, at.summaryTab.y);
    desktoptest::pause(1);
    const graphics::Image summary = session.shot();
    keep(summary, "graph-window-summary.png");
    EXPECT_LT(summary.pixelWidth(), summary.pixelHeight());

    session.tap(at.graphButton.x, at.graphButton.y);
    desktoptest::pause(2);
    const graphics::Image opened = session.shot();
    keep(opened, "graph-window-opened.png");
    EXPECT_GT(opened.pixelWidth(), opened.pixelHeight()) << "the window did not turn";

    // Ctrl+wheel up over the graph spreads a pinch: fewer days across.
    session.ctrlWheel(at.graphMiddle.x, at.graphMiddle.y + 40, 4);
    desktoptest::pause(1.5);
    const graphics::Image zoomed = session.shot();
    keep(zoomed, "graph-window-zoomed.png");
    EXPECT_GT(desktoptest::differingPixels(opened, zoomed), 2000) << "Ctrl+wheel changed nothing";

    // Drags towards the older days until the surface's left end is passed: the window moves.
    for (int i = 0; i < 4; ++i) {
        session.drag(at.graphMiddle.x - 150, at.graphMiddle.y + 40, at.graphMiddle.x + 150, at.graphMiddle.y + 40, 0.3);
        desktoptest::pause(0.8);
    }
    desktoptest::pause(1);
    const graphics::Image moved = session.shot();
    keep(moved, "graph-window-moved.png");
    EXPECT_GT(desktoptest::differingPixels(zoomed, moved), 2000) << "the drags did not move the graph";

    // The drawer pulled down by its handle; the sleep row draws the first line, red.
    session.drag(at.handle.x, at.handle.y, at.handle.x, at.handle.y + at.drawerTravel, 0.5);
    desktoptest::pause(1);
    const graphics::Image drawer = session.shot();
    keep(drawer, "graph-window-drawer.png");
    const int redBefore = redPixels(drawer);
    session.tap(at.sleepRow.x, at.sleepRow.y);
    desktoptest::pause(2);
    const graphics::Image line = session.shot();
    keep(line, "graph-window-sleep-line.png");
    EXPECT_GT(redPixels(line), redBefore + 50) << "no red line";

    session.tap(at.done.x, at.done.y);
    desktoptest::pause(2);
    const graphics::Image back = session.shot();
    keep(back, "graph-window-back.png");
    EXPECT_LT(back.pixelWidth(), back.pixelHeight()) << "Done did not turn the window back";
    EXPECT_EQ(session.stop(SIGTERM), 0);
}

}  // namespace
