/*
 * Drives the statistics graph with simulated touches and checks what it ends up showing: zoom
 * rate, date window, content width, scroll offset and logged update messages. A test starts a
 * device, places a graph over a known date range, lets the driver perform a gesture and move the
 * clock on, then reads the state. Taking the log also empties it, so tests take it once before a
 * gesture to drop the messages of setting up. Days are counted from the start of the range, which
 * lets a window read as plain numbers such as 317 to 365.
 */
#include "app/statistics/graph/GraphView.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/statistics/graph/GraphDeviceTables.h"
#include "tests/app/statistics/graph/GraphFixture.h"

namespace {

using foundation::Date;
using graphics::Point;
using graphtest::kDay;
using testsupport::utcDate;

// A test calls start before open, because open shows its container through driver and takes its
// size from the main screen.
class GraphViewTest : public graphtest::GraphTest {
protected:
    // A graph of `days` days with an entry at noon of each, placed as the screen places it.
    void open(int days, double extraSeconds = 0) {
        min = utcDate(2023, 1, 1);
        max = min.addingTimeInterval(days * kDay + extraSeconds);
        std::vector<graphtest::Entry> entries;
        // Levels cycle through 1 to 10: day 0 gets 1, day 9 gets 10 and day 10 gets 1 again.
        for (int d = 0; d < days; ++d) entries.push_back({min.addingTimeInterval(d * kDay + 43200), 1 + d % 10});
        container = std::make_shared<ui::View>(ui::Screen::main().bounds());
        container->setBackgroundColor(graphics::Color(0.2, 0.2, 0.2));
        driver->show(container);
        graphics::Rect frame = MoodGraphFrameForDevice();
        frame.origin.y = 63;
        graph = GraphView::initWithFrame(frame, graphtest::objects(entries), {}, min, max, log);
        container->addSubview(graph);
        // Works off what is pending, so the creation messages are already in the log when open
        // returns.
        driver->runUntilIdle();
    }
    GraphScrollableArea& area() { return *graph->graphScrollableView(); }
    ui::ScrollView& scroll() { return *graph->graphScrollView(); }
    // The middle of the scroll view on the screen.
    Point middle() {
        const graphics::Rect r = scroll().convertRectTo(scroll().bounds(), nullptr);
        return {r.midX(), r.midY()};
    }
    double dayOf(Date d) const { return d.timeIntervalSince(min) / kDay; }
    // Asks the layer for its presented value, so a fade can be sampled while it runs. std::get
    // throws if the property does not hold a double.
    double opacity(const ui::View& view) {
        return std::get<double>(view.layer()->presentedValue(ui::LayerProperty::Opacity));
    }

    Date min, max;
    std::shared_ptr<ui::View> container;
    std::shared_ptr<GraphView> graph;
};

TEST_F(GraphViewTest, CreationDrawsOnceAndShowsTheNewestDays) {
    start("iphone8");
    open(365);
    EXPECT_EQ(log->take(), (std::vector<std::string>{"will update", "did update"}));
    EXPECT_TRUE(graph->isGraphViewInialized());
    EXPECT_EQ(graph->numberOfDays(), 365);
    EXPECT_EQ(area().zoomRate(), 365);
    EXPECT_EQ(scroll().frame(), graphics::Rect(4, 1, 643, 299));
    EXPECT_EQ(scroll().contentSize(), graphics::Size(645, 299));
    // The content is 2 points wider than the scroll view, 645 against 643, so an offset of 2
    // brings its right edge into view.
    EXPECT_EQ(scroll().contentOffset(), Point(2, 0));
    EXPECT_EQ(scroll().layer()->cornerRadius(), 4);
    EXPECT_FALSE(scroll().showsHorizontalScrollIndicator());
    EXPECT_EQ(graph->zoomRateLabel()->frame(), graphics::Rect(233.5, 100, 200, 20));
    EXPECT_EQ(graph->zoomRateLabel()->alpha(), 0);
    EXPECT_EQ(graph->layer()->sublayers().front(), graph->shadowLayer());
    EXPECT_EQ(graph->shadowLayer()->shadowOpacity(), static_cast<float>(0.4));
    // On the wider phones the newest days are wider than the scroll view: their right edge shows.
    driver.reset();
    start("iphone12pro");
    open(365);
    const graphics::Rect recent = area().recentObjectsVisibleRect();
    EXPECT_GT(recent.size.width, scroll().bounds().size.width);
    EXPECT_EQ(scroll().contentOffset().x + scroll().bounds().size.width, recent.maxX());
}

// One table: a gesture, then the zoom, the window, the surface's width, its answers and the messages.
TEST_F(GraphViewTest, PinchesAndDragsStepByStep) {
    start("iphone8");
    open(365);
    log->take();
    const std::vector<std::string> reload = {"will update", "did update"};
    // The rows run in order on one graph, and each starts from the zoom, window and offset the row
    // before it left: spread x4 divides 182 by 4 to reach 45. Moving or removing a row changes
    // what the later ones must expect.
    struct Step {
        const char* name;
        std::function<void()> gesture;
        // The rate stays between 10 and the 365 days of the graph: spreading 45 by 16 would give
        // 2, and pinching 365 in by 5 would give 1825.
        int64_t rate;
        double startDay, endDay, width;
        bool canLeft, canRight;
        std::vector<std::string> messages;
        std::optional<double> offset;  // content offset x afterwards, when it matters
    };
    // The returned lambda copies from and to, since it runs after pinch has returned. The new rate
    // is the old one divided by to / from and truncated.
    auto pinch = [&](double from, double to) { return [=, this] { driver->pinch(middle(), from, to); }; };
    auto setOffset = [&](double x) { scroll().setContentOffset({x, 0}); };
    // Starting at offset 0 makes the whole drag pull beyond the left end, and moving the clock on
    // lets the motion settle before the state is read.
    auto pastLeft = [&] {
        setOffset(0);
        driver->drag(middle(), {middle().x + 100, middle().y});
        driver->advance(2);
    };
    auto pastRight = [&] {
        setOffset(scroll().maximumContentOffset().x);
        driver->drag(middle(), {middle().x - 100, middle().y});
        driver->advance(2);
    };
    // At rate 10 a window spans 48 days. One window back from 317 to 365 is therefore 269 to 317,
    // and the two share day 317. Going back lands at offset 3000 - 643 = 2357, the right end of
    // the earlier window, while going forward lands at offset 0, so the shared day stays in view
    // both ways.
    const Step steps[] = {
        {"spread x2", pinch(100, 200), 182, 0, 365, static_cast<float>(617.0f / 182 * 365 + 28), false, false, reload},
        {"spread x4", pinch(50, 200), 45, 148, 365, 3000, true, false, reload},
        {"spread to 5 days: stops at 10", pinch(25, 400), 10, 317, 365, 3000, true, false, reload},
        {"right end, no window further: NO, only did-update", pastRight, 10, 317, 365, 3000, true, false,
         {"did update"}, 2357},
        {"past the left end: one window back, at the join", pastLeft, 10, 269, 317, 3000, true, true,
         {"will update", "will update", "did update"}, 2357},
        {"past the right end: one window on, at the left end", pastRight, 10, 317, 365, 3000, true, false,
         {"will update", "will update", "did update"}, 0},
        {"a slow drag inside never moves", [&] {
             // An offset of 1000 leaves far more room than the 30 points dragged, so neither end
             // is reached and nothing is logged.
             setOffset(1000);
             driver->drag(middle(), {middle().x - 30, middle().y}, 6, 10);
             driver->advance(2);
         },
         10, 317, 365, 3000, true, false, {}, std::nullopt},
        {"a fling that comes to rest at the left end", [&] {
             // The drag uses up 120 of the 150 points before the left end, and the fling's own
             // motion covers the last 30. The window then moves with one will-update, where
             // pulling past the end logs two.
             setOffset(150);
             driver->drag(middle(), {middle().x + 120, middle().y}, 0.1, 5);
             driver->advance(5);
         },
         10, 269, 317, 3000, true, true, reload, 2357},
        {"fingers meeting: the largest rate", pinch(100, 0), 365, 0, 365, 645, false, false, reload},
        {"pinched in past the range: unchanged", pinch(50, 10), 365, 0, 365, 645, false, false, {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.gesture();
        EXPECT_EQ(area().zoomRate(), s.rate);
        EXPECT_EQ(dayOf(area().startDate()), s.startDay);
        EXPECT_EQ(dayOf(area().endDate()), s.endDay);
        EXPECT_EQ(area().frame().size.width, s.width);
        EXPECT_EQ(scroll().contentSize().width, s.width);
        EXPECT_EQ(area().canMoveLeft(), s.canLeft);
        EXPECT_EQ(area().canMoveRight(), s.canRight);
        EXPECT_EQ(log->take(), s.messages);
        if (s.offset) {
            EXPECT_EQ(scroll().contentOffset().x, *s.offset);
        }
    }
}

TEST_F(GraphViewTest, TheZoomLabelShowsWhileThePinchLasts) {
    start("iphone8");
    open(365);
    const Point c = middle();
    driver->touch(ui::TouchPhase::Began, {c.x - 50, c.y}, 0);
    driver->touch(ui::TouchPhase::Began, {c.x + 50, c.y}, 1);
    // The fingers start 100 points apart and each moves 10 points outwards five times, ending 200
    // apart: a scale of 2.
    for (int n = 1; n <= 5; ++n) {
        driver->advance(0.05);
        driver->touch(ui::TouchPhase::Moved, {c.x - 50 - 10 * n, c.y}, 0);
        driver->touch(ui::TouchPhase::Moved, {c.x + 50 + 10 * n, c.y}, 1);
    }
    driver->advance(0.5);
    EXPECT_EQ(graph->zoomRateLabel()->text(), "182 days");  // 365 / 2, truncated
    EXPECT_EQ(opacity(*graph->zoomRateLabel()), 1);
    EXPECT_EQ(area().zoomRate(), 365);  // the graph changes only when the fingers lift
    driver->touch(ui::TouchPhase::Ended, {c.x - 100, c.y}, 0);
    driver->touch(ui::TouchPhase::Ended, {c.x + 100, c.y}, 1);
    EXPECT_EQ(area().zoomRate(), 182);
    // The fade is sampled twice after the lift: still visible after 0.25 and gone after 0.5.
    driver->advance(0.25);
    EXPECT_GT(opacity(*graph->zoomRateLabel()), 0);
    driver->advance(0.25);
    EXPECT_EQ(opacity(*graph->zoomRateLabel()), 0);
    // A cancelled pinch shows its rates but leaves the zoom as it was.
    log->take();
    driver->touch(ui::TouchPhase::Began, {c.x - 50, c.y}, 0);
    driver->touch(ui::TouchPhase::Began, {c.x + 50, c.y}, 1);
    for (int n = 1; n <= 5; ++n) {
        driver->advance(0.05);
        driver->touch(ui::TouchPhase::Moved, {c.x - 50 - 10 * n, c.y}, 0);
        driver->touch(ui::TouchPhase::Moved, {c.x + 50 + 10 * n, c.y}, 1);
    }
    // This pinch starts from 182, so the same doubling reads 182 / 2 = 91.
    EXPECT_EQ(graph->zoomRateLabel()->text(), "91 days");
    driver->touch(ui::TouchPhase::Cancelled, {c.x - 100, c.y}, 0);
    driver->touch(ui::TouchPhase::Cancelled, {c.x + 100, c.y}, 1);
    EXPECT_EQ(area().zoomRate(), 182);
    EXPECT_TRUE(log->take().empty());
}

// Tests the limit for moving back at rate 10, where a window spans 48 days. With 48 days and 30
// seconds the window starts 30 s after the minimum and has no full window before it, so it stays,
// though the graph reloads. With 96 days it starts at day 48, a full window fits exactly, and it
// moves to day 0.
TEST_F(GraphViewTest, MovesNextToTheMinimumThroughDrags) {
    start("iphone8");
    struct Case {
        const char* name;
        int days;
        double extra;
        double startBefore, startAfter;
        std::vector<std::string> messages;
        double offset;
    } cases[] = {
        {"30 s after the minimum: NO, yet a reload", 48, 30, 30.0 / kDay, 30.0 / kDay, {"will update", "did update"}, 0},
        {"start - span at the minimum: the window moves, at the join", 96, 0, 48, 0,
         {"will update", "will update", "did update"}, 3000 - 643},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.days, c.extra);
        area().setZoomRate(10);
        area().reload();
        log->take();
        // Days come from a division, hence the tolerance; 1e-9 of a day is less than a tenth of a
        // millisecond.
        EXPECT_NEAR(dayOf(area().startDate()), c.startBefore, 1e-9);
        scroll().setContentOffset({0, 0});
        driver->drag(middle(), {middle().x + 100, middle().y});
        driver->advance(2);
        EXPECT_NEAR(dayOf(area().startDate()), c.startAfter, 1e-9);
        EXPECT_EQ(log->take(), c.messages);
        EXPECT_EQ(scroll().contentOffset().x, c.offset);
        graph->removeFromSuperview();
    }
}

// Without entries there is no objects line, and the tag passed in gets no line either. The grid is
// still laid out for the ten days, and both update messages arrive as for a filled graph.
TEST_F(GraphViewTest, AnEmptyDiaryShowsTenDaysOfGridWithoutLines) {
    start("iphone8");
    const Date end = utcDate(2023, 5, 10, 23, 59, 59);
    graph = GraphView::initWithFrame({8, 63, 651, 301}, {}, {graphtest::tag("sleep", "h")}, end.addingTimeInterval(-10 * kDay),
                                     end, log);
    driver->show(graph);
    EXPECT_EQ(log->take(), (std::vector<std::string>{"will update", "did update"}));
    EXPECT_EQ(area().zoomRate(), 10);
    EXPECT_FALSE(area().objectsLine());
    EXPECT_TRUE(area().tagsLines().empty());
    EXPECT_EQ(area().gridLayout().corners.size(), 2u);
    EXPECT_FALSE(area().gridLayout().lineXs.empty());
}

}  // namespace
