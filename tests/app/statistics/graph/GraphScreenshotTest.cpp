/*
 * Renders the whole graph on three phone sizes from a generated diary and checks single pixels of
 * the screenshot. Two tags are written into the notes of the entries, the graph is shown in a dark
 * container, zoomed, given its tags and scrolled to the newest days, and only then is the picture
 * taken. Positions are carried from unit space through the surface to the screen, and from there
 * to pixels by the screen scale.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/core/support/MoodDateHelpers.h"
#include "app/statistics/graph/GraphDeviceTables.h"
#include "app/statistics/graph/GraphView.h"
#include "tests/app/statistics/graph/GraphFixture.h"
#include "tests/support/DiaryBuilder.h"
#include "tests/support/ScreenTestReset.h"

namespace {

using graphics::Point;

class GraphScreenshotTest : public graphtest::GraphTest, public testing::WithParamInterface<const char*> {};

// The engine alone in landscape: a year of entries at 30 days, sleep and run drawn, gradient background.
TEST_P(GraphScreenshotTest, TwoTagLinesOverTheMoodLine) {
    start(GetParam());
    testsupport::DiaryOptions options;
    // A fixed last day, time zone and seed keep the diary the same from run to run.
    options.lastDay = testsupport::utcDate(2024, 6, 30, 12);
    options.timeZone = "UTC";
    options.seed = 7;
    // Sleep on every third entry and runs on every fourth, with values that vary.
    GraphDataObjects objects;
    int index = 0;
    for (const auto& entry : testsupport::diaryEntries(options)) {
        std::string note = entry.note;
        // Entry 9 meets both conditions and gets " #sleep:9,5h" with "#run:4km" on a line of its
        // own, so notes with two tags and decimal commas are covered too.
        if (index % 3 == 0) note += " #sleep:" + std::to_string(5 + index % 5) + ",5h";
        if (index % 4 == 1) note += "\n#run:" + std::to_string(2 + index % 7) + "km";
        ++index;
        objects.push_back(std::make_shared<GraphDataObject>(GraphDataObject{entry.date, entry.level, note}));
    }
    appDelegate->setGradientColorEnabled(true);
    auto container = std::make_shared<ui::View>(ui::Screen::main().bounds());
    container->setBackgroundColor(graphics::Color(0.15, 0.15, 0.17));
    driver->show(container);
    graphics::Rect frame = MoodGraphFrameForDevice();
    frame.origin.y = 63;
    auto log = std::make_shared<graphtest::Log>();
    // The range runs from the start of the first entry's day to the last second of the last
    // entry's day. It reads front() and back(), so the diary must not be empty.
    auto graph = GraphView::initWithFrame(frame, objects, {}, onlyDate(objects.front()->time),
                                          lastSecondOfDay(objects.back()->time), log);
    container->addSubview(graph);
    auto& area = *graph->graphScrollableView();
    area.setZoomRate(30);
    graph->updateTags({graphtest::tag("sleep", "h"), graphtest::tag("run", "km")});
    graph->scrollToRecentObjects();
    driver->runUntilIdle();
    ASSERT_EQ(area.tagsLines().size(), 2u);
    const std::string path = testsupport::artifactPath(std::string("graph_engine_") + GetParam() + ".png");
    // The picture is written before the checks, so a failing run leaves it at the path its message
    // names.
    driver->writeScreenshot(path);
    const graphics::Image shot = driver->screenshot();
    const double scale = ui::Screen::main().scale();
    auto pixel = [&](Point p) { return shot.premultipliedColorAt(int(p.x * scale), int(p.y * scale)); };

    // The sleep line is red: a dot's rim, left of its centre, on a point that shows.
    const auto& sleep = *area.tagsLines()[0];
    const graphics::Rect visible = graph->graphScrollView()->convertRectTo(graph->graphScrollView()->bounds(), nullptr);
    int shown = 0, red = 0;
    for (const Point& unit : sleep.unitPoints()) {
        // Unit y counts upward and view y downward, hence 1 - y: a unit point (5, 0.95) lands
        // mid-width, 5 % below the top.
        const Point onSurface{area.bounds().size.width / 10 * unit.x, area.bounds().size.height * (1 - unit.y)};
        const Point screen = area.convertPointTo(onSurface, nullptr);
        // Points within 10 of the visible edge are left out, which keeps the whole dot and its
        // probe on the screen.
        if (!visible.insetBy(10, 10).contains(screen)) continue;
        ++shown;
        // An offset of 2.5 falls between the white inner dot, of radius 2, and the rim's outer
        // radius of 3.
        const auto rim = pixel({screen.x, screen.y - 2.5});
        red += rim.red > 0.85 && rim.green < 0.2 && rim.blue < 0.2 ? 1 : 0;
    }
    EXPECT_GT(shown, 5);
    // A majority is enough, since whatever is painted later may cover a rim.
    EXPECT_GT(red, shown / 2) << path;
    // The end date (the newest days show) in its colour somewhere inside its letters.
    const auto& corner = area.gridLayout().corners[1];
    const graphics::Rect box = area.convertRectTo(corner.rect, nullptr);
    bool cornerColour = false;
    // The step is one pixel of the shot, and both loops stop at the first match.
    for (double y = box.minY(); y < box.maxY() && !cornerColour; y += 1 / scale)
        for (double x = box.minX(); x < box.maxX() && !cornerColour; x += 1 / scale) {
            const auto c = pixel({x, y});
            // Outside the trend's band the mood line's shade darkens everything below it by 5 %.
            for (double shade : {1.0, 0.95})
                cornerColour = cornerColour || (std::fabs(c.red * 255 - 209 * shade) < 2 &&
                                                std::fabs(c.green * 255 - 212 * shade) < 2 &&
                                                std::fabs(c.blue * 255 - 173 * shade) < 2);
        }
    EXPECT_TRUE(cornerColour) << path;
}

// The suite runs once for each name. The name selects the device and also goes into the
// screenshot's file name, so the pictures do not overwrite one another.
INSTANTIATE_TEST_SUITE_P(Phones, GraphScreenshotTest, testing::Values("iphone12pro", "iphone8", "iphonese"));

}  // namespace
