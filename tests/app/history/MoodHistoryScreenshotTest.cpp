/*
 * Drives the History screen through its bar list, period panel and tag panel once for each phone
 * name, saving a picture at each stop. The parameter picks the phone for the launch and also goes
 * into the picture's file name, so runs don't overwrite each other. Geometry is checked on live
 * views and colours on rendered points. The steps build on each other: the entries must exist
 * before the History shows, and the period panel is left before the tag panel opens.
 */
#include "tests/app/history/HistoryFixture.h"

#include "platform/graphics/ImageCodec.h"
#include "tests/support/ScreenTestReset.h"

namespace historytest {
namespace {

using foundation::Date;

// The History on three phones: with entries, with the period panel and with the tag panel. The PNGs are for
// people to look at; the test asserts the panel's colour and the raised bar's frame.
class HistoryScreenshotTest : public HistoryFixture, public testing::WithParamInterface<const char*> {
protected:
    void shoot(const std::string& what) {
        // Animations are ended first, so the picture shows the final layout and not a frame in
        // between.
        ui::finishAllAnimations();
        driver->runUntilIdle();
        const auto path = testsupport::artifactPath(std::string("History-") + GetParam() + "-" + what + ".png");
        driver->writeScreenshot(path);
    }
};

TEST_P(HistoryScreenshotTest, EntriesAndBothPanels) {
    launch(helsinki(2021, 6, 10, 18, 0, 3), GetParam());
    const char* notes[] = {"#run morning along the river", "#read a chapter", "#friends dinner #cooking",
                           "long day at #work", "#sleep:8h rested", "#run #friends evening walk by the sea"};
    // Two entries a day at 9:15 and 13:15 on 7, 8 and 9 June, levels 3 to 8: i = 5 gives level 8
    // on 9 June at 13:15.
    for (int i = 0; i < 6; ++i) addEntry(3 + i, helsinki(2021, 6, 7 + i / 2, 9 + 4 * (i % 2), 15, 3), notes[i]);
    showHistory();
    auto screen = history();
    shoot("entries");

    // The raised bar: 2 points longer, 4 thicker, its point 7.2 points past the base.
    auto list = bars();
    auto path = list->indexPathForIndex(list->selectedRecordIndex());
    ASSERT_TRUE(path);
    auto cell = std::dynamic_pointer_cast<MoodHistoryTableCell>(list->tableView()->cellForRowAtIndexPath(*path));
    ASSERT_TRUE(cell);
    const double w = MoodHistoryViewController::fillerWidthPerLevelForDevice();
    // The left edge is 26 - 7.2 = 18.8. The height from -1 to 23 is 24 points, which is 20 for a
    // plain bar plus the 4.
    const auto raised = cell->barShapeLayer()->path().boundingBox();
    EXPECT_NEAR(raised.minX(), 26 - 7.2, 1e-9);
    EXPECT_NEAR(raised.maxX(), 26 + w * cell->moodLevel() + 2, 1e-9);
    EXPECT_NEAR(raised.minY(), -1, 1e-9);
    EXPECT_NEAR(raised.maxY(), 23, 1e-9);

    screen->filterButtonClicked();
    shoot("period");
    auto panel = screen->filterContainer();
    ASSERT_FALSE(panel->isHidden());
    EXPECT_EQ(panel->y() + panel->height(), screen->view()->bounds().height());
    // The whole panel shows above the tab bar.
    auto tabRow = driver->find("captureTab")->superview();
    ASSERT_TRUE(tabRow);
    // Panel, date picker and tab bar have different parents, so their edges are compared only
    // after conversion to one shared coordinate space.
    const double barTop = tabRow->convertRectTo(tabRow->bounds(), nullptr).minY();
    EXPECT_LE(panel->convertRectTo(panel->bounds(), nullptr).maxY(), barTop);
    EXPECT_LE(screen->datePicker()->convertRectTo(screen->datePicker()->bounds(), nullptr).maxY(), barTop);
    // The tolerance of 0.01 is about 2.5 steps of 255, enough for rounding in the rendering.
    const auto colour = panel->colorOfPoint({4, 60});
    EXPECT_NEAR(colour.red(), 213 / 255.0, 0.01);
    EXPECT_NEAR(colour.green(), 81 / 255.0, 0.01);
    EXPECT_NEAR(colour.blue(), 23 / 255.0, 0.01);
    screen->backgroundClick();

    // The same filter button opens the tag panel once the calendar button has been clicked.
    screen->calendarButtonClicked();
    screen->filterButtonClicked();
    shoot("tags");
    auto tags = screen->filterTagsContainer();
    ASSERT_FALSE(tags->isHidden());
    EXPECT_EQ(tags->height(), MoodHistoryViewController::containerHeight() + 44);
    const auto tagColour = tags->colorOfPoint({4, 4});
    EXPECT_NEAR(tagColour.red(), 213 / 255.0, 0.01);
    screen->filterTagsDoneClicked();
    screen->tableButtonClicked();
}

INSTANTIATE_TEST_SUITE_P(Phones, HistoryScreenshotTest, testing::Values("iphone12pro", "iphone8", "iphonese"));

}  // namespace
}  // namespace historytest
