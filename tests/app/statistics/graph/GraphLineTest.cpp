/*
 * Checks the mood line and the tag lines by building them from short sample lists, drawing them
 * into a recording canvas and reading back the recorded paths, colours and widths. The expected
 * trend and band are computed apart from the line, through the same spline functions, and compared
 * position by position. Samples lie in unit space, x from 0 to 10 across the date window and y
 * from 0 to 1 upward, so the checks scale by W / 10 and H. Strokes and fills are picked by index,
 * so the order of painting is part of what is tested.
 */
#include "app/statistics/graph/GraphLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/statistics/graph/GraphTagLine.h"
#include "app/statistics/numerics/MoodSpline.h"
#include "platform/graphics/RecordingCanvas.h"
#include "tests/app/statistics/graph/GraphFixture.h"

namespace {

using foundation::Date;
using graphics::Path;
using graphics::Point;
using graphics::RecordedOperation;
using graphtest::kDay;
using Kind = graphics::RecordedOperation::Kind;

constexpr double W = 617, H = 299;

// The points of a path in its own (raw) coordinates.
std::vector<Point> points(const Path& path) {
    std::vector<Point> out;
    // Curve elements are skipped, so the round dots would yield no outline here; they are measured
    // by bounding box instead.
    for (const auto& e : path.elements())
        if (e.type == Path::ElementType::MoveTo || e.type == Path::ElementType::LineTo) out.push_back(e.points[0]);
    return out;
}

// x holds the true positions, fitX the ones given to the fits; they differ only where a neighbour
// is pulled in to -1 or 11. The three arrays run in parallel, one slot for each of the 100
// evaluation positions.
struct Expected {
    std::vector<double> x, fitX, y;
    double trend[100], envelope[100], positions[100];
};

// The trend and band worked out here from the sample list alone, with the numerics' functions.
Expected expectedFits(std::vector<double> x, std::vector<double> fitX, std::vector<double> y) {
    Expected e;
    e.x = std::move(x);
    e.fitX = std::move(fitX);
    e.y = std::move(y);
    const int m = static_cast<int>(e.y.size());
    double c[14], env[14], mean = 0;
    // The fit hands back its mean apart from the 14 coefficients, so the same mean must go into
    // each evaluation of c.
    MoodSplineFitCentered(m, e.fitX.data(), e.y.data(), 14, c, &mean);
    std::vector<double> r;
    for (int i = 0; i < m; ++i) r.push_back(std::fabs(e.y[i] - MoodSplineEvaluate(14, c, e.fitX[i], mean)));
    // The band is a second fit, over the absolute distances of the samples from the trend. This
    // fit is not centred, which is why env is evaluated with a mean of 0.
    MoodSplineFit(m, e.fitX.data(), r.data(), 14, env);
    double t = 0;
    for (int j = 0; j < 100; ++j) {
        e.positions[j] = t;
        e.trend[j] = MoodSplineEvaluate(14, c, t, mean);
        const double v = MoodSplineEvaluate(14, env, t, 0);
        // Below 0.02 the fitted width is bent so that it stays positive. The two branches meet at
        // 0.02, as 0.0004 / (0.04 - 0.02) = 0.02; a fitted 0 gives 0.01, and a negative fit gives
        // a smaller but still positive width.
        e.envelope[j] = v < 0.02 ? 0.0004 / (0.04 - v) : v;
        // A hundred positions have 99 gaps, so the last one lands on 10. The steps are summed, so
        // it gets there only to within rounding.
        t += 10.0 / 99;
    }
    return e;
}

class GraphLineTest : public graphtest::GraphTest {
protected:
    void SetUp() override { start("iphone8"); }
    const Date S = testsupport::utcDate(2023, 3, 1);
    const Date E = S.addingTimeInterval(20 * kDay);
    // The extra 0.02 s in the span keeps an entry exactly at E just below 10. Day 10 of the 20
    // comes out a hair under 5.
    double unitX(Date t) const { return t.timeIntervalSince(S) / (E.timeIntervalSince(S) + 0.02) * 10; }
};

TEST_F(GraphLineTest, TrendBandAndDotsFollowTheNumericsOnTheSamples) {
    // A far left neighbour (it enters the fits at -1), ten entries inside, a right neighbour past the end.
    std::vector<graphtest::Entry> entries = {{S.addingTimeInterval(-15 * kDay), 2}};
    const int levels[] = {3, 5, 6, 4, 8, 9, 7, 5, 6, 10};
    // The inside entries run from day 1.5 to day 18.6, so none touches an end of the window.
    for (int i = 0; i < 10; ++i) entries.push_back({S.addingTimeInterval((1.5 + 1.9 * i) * kDay), levels[i]});
    entries.push_back({E.addingTimeInterval(3 * kDay), 1});
    GraphLine line({0, 0, W, H}, graphtest::objects(entries), 0, 0, S, E);

    std::vector<double> x, fitX, y;
    for (const auto& e : entries) {
        x.push_back(unitX(e.date));
        // A level sits in the middle of its tenth of the height: level 1 at 0.05, level 10 at
        // 0.95.
        y.push_back((static_cast<double>(e.level) - 0.5) / 10);
    }
    fitX = x;
    // The true positions are -7.5 and 11.5. Only the fits see the pulled-in values; x keeps the
    // real ones.
    fitX.front() = -1;
    fitX.back() = 11;
    const Expected want = expectedFits(x, fitX, y);
    ASSERT_EQ(line.samples().size(), 12u);
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_DOUBLE_EQ(line.samples()[i].x, x[i]);
        EXPECT_EQ(line.samples()[i].fitX, fitX[i]);
    }

    graphics::RecordingCanvas canvas({W, H});
    line.draw(canvas, line.bounds());
    EXPECT_EQ(canvas.refusedCount(), 0u);
    const auto fills = canvas.operations(Kind::FillPath), strokes = canvas.operations(Kind::StrokePath);
    ASSERT_EQ(fills.size(), 2u + 10u);  // the neighbours' dots lie outside the view
    // Strokes 0 and 1 carry the thin width and stroke 2 is the trend, which is why later checks
    // take index 2.
    ASSERT_EQ(strokes.size(), 3u);
    const auto upper = points(fills[0].path), lower = points(fills[1].path), trend = points(strokes[2].path);
    // Each shade has the 100 positions between two points 100 outside the view, hence the j + 1
    // below.
    ASSERT_EQ(upper.size(), 102u);
    ASSERT_EQ(trend.size(), 100u);
    EXPECT_EQ(upper.front(), Point(-100, H + 100));
    EXPECT_EQ(lower.back(), Point(W + 100, -100));
    for (int j = 0; j < 100; ++j) {
        SCOPED_TRACE(j);
        EXPECT_NEAR(upper[j + 1].x, W / 10 * want.positions[j], 1e-9);
        EXPECT_NEAR(upper[j + 1].y, H * (want.trend[j] + want.envelope[j]), 1e-9);
        EXPECT_NEAR(lower[j + 1].y, H * (want.trend[j] - want.envelope[j]), 1e-9);
        EXPECT_NEAR(trend[j].y, H * want.trend[j], 1e-9);
        EXPECT_GE(want.envelope[j], 0.01 - 1e-12);  // the floor keeps a band
    }
    EXPECT_NEAR(want.positions[99], 10, 1e-12);
    // Painted upward from the bottom edge: white strokes, shades at 5 % black, widths by the setting (off).
    EXPECT_EQ(fills[0].state.ctm.apply(Point{0, 0}), Point(0, H));
    EXPECT_EQ(fills[0].color(), graphics::Color(0, 0, 0, static_cast<float>(0.05)));
    EXPECT_EQ(strokes[0].state.lineWidth, static_cast<float>(0.2));
    EXPECT_EQ(strokes[2].state.lineWidth, 1);
    EXPECT_EQ(strokes[2].color(), graphics::Color::white());
    EXPECT_EQ(strokes[2].state.lineJoin, graphics::LineJoin::Round);
    // Dots at the true places of the samples inside.
    for (std::size_t i = 0; i + 2 < fills.size(); ++i) {
        const graphics::Rect dot = fills[i + 2].path.boundingBox();
        EXPECT_NEAR(dot.midX(), W / 10 * x[i + 1], 1e-9);
        EXPECT_NEAR(dot.midY(), H * y[i + 1], 1e-9);
        EXPECT_NEAR(dot.width(), 2, 1e-9);
    }

    // Wider strokes when asked; the settings are read at drawing.
    appDelegate->setGraphIncreaseWidth(true);
    graphics::RecordingCanvas wide({W, H});
    line.draw(wide, line.bounds());
    EXPECT_EQ(wide.operations(Kind::StrokePath)[0].state.lineWidth, static_cast<float>(0.4));
    EXPECT_EQ(wide.operations(Kind::StrokePath)[2].state.lineWidth, 2);
}

TEST_F(GraphLineTest, NeighboursSingleSamplesAndTheUnsmoothedLine) {
    // An entry exactly at the start is the left neighbour and a sample inside: it enters twice.
    GraphLine twice({0, 0, W, H}, graphtest::objects({{S, 4}, {S.addingTimeInterval(5 * kDay), 6}}), 0, 0, S, E);
    ASSERT_EQ(twice.samples().size(), 3u);
    EXPECT_EQ(twice.samples()[0].x, 0);
    EXPECT_EQ(twice.samples()[1].x, 0);
    // Nothing inside, a neighbour on each side: the line runs between them across the view.
    GraphLine across({0, 0, W, H},
                     graphtest::objects({{S.addingTimeInterval(-kDay), 2}, {E.addingTimeInterval(kDay), 9}}), 0, 0, S, E);
    ASSERT_EQ(across.samples().size(), 2u);
    // The neighbours have levels 2 and 9, so the trend must rise from left to right.
    EXPECT_LT(across.trend()[0], across.trend()[99]);
    // One sample: a flat trend at its height, band 0.01 each side.
    GraphLine one({0, 0, W, H}, graphtest::objects({{S.addingTimeInterval(3 * kDay), 10}}), 0, 0, S, E);
    for (int j = 0; j < 100; ++j) {
        EXPECT_NEAR(one.trend()[j], 0.95, 1e-12);
        // The sample lies on its own trend, so the fitted distance is 0 and the floor gives 0.0004
        // / 0.04 = 0.01.
        EXPECT_NEAR(one.envelope()[j], 0.01, 1e-12);
    }
    // Smoothing off: straight segments through the samples by x, two at one moment lower level first.
    appDelegate->setGraphSmoothed(false);
    const Date moment = S.addingTimeInterval(8 * kDay);
    GraphLine joined({0, 0, W, H},
                     graphtest::objects({{S.addingTimeInterval(2 * kDay), 5}, {moment, 8}, {moment, 3},
                                         {S.addingTimeInterval(12 * kDay), 1}}),
                     0, 0, S, E);
    graphics::RecordingCanvas canvas({W, H});
    joined.draw(canvas, joined.bounds());
    const auto path = points(canvas.operations(Kind::StrokePath)[2].path);
    ASSERT_EQ(path.size(), 4u);
    // Level 3 gives 0.25 and level 8 gives 0.75. The entries were passed with 8 first, so this
    // order shows that ties are sorted by level.
    EXPECT_NEAR(path[1].y, H * 0.25, 1e-9);
    EXPECT_NEAR(path[2].y, H * 0.75, 1e-9);
    EXPECT_EQ(path[1].x, path[2].x);
    EXPECT_EQ(canvas.refusedCount(), 0u);
    // No points, nothing drawn.
    GraphLine none({0, 0, W, H}, {}, 0, 0, S, E);
    graphics::RecordingCanvas empty({W, H});
    none.draw(empty, none.bounds());
    EXPECT_TRUE(empty.operations().empty());
}

TEST_F(GraphLineTest, TagLinesScaleOnTheirOwnAndDrawOnlyWhatShows) {
    // Places the values one day apart, the first on day 1, so that they all fall inside the 20-day
    // window.
    auto points_ = [&](std::vector<double> values) {
        std::vector<GraphDataPoint> out;
        for (std::size_t i = 0; i < values.size(); ++i)
            out.push_back({S.addingTimeInterval((1 + static_cast<double>(i)) * kDay), values[i]});
        return out;
    };
    // The expected heights fit value / largest - 0.05, never below 0.05. With a largest of 10, a 1
    // gives 0.1 - 0.05 = 0.05 and a 10 gives 0.95; 0 would fall to -0.05 and is lifted. With a
    // largest of 0.2, a 0.1 gives 0.5 - 0.05 = 0.45.
    struct Case {
        const char* name;
        std::vector<double> values;
        std::vector<double> ys;
    } cases[] = {
        {"zero, a tenth, the largest", {0, 1, 10}, {0.05, 0.05, 0.95}},
        {"a small largest", {0.2, 0.1}, {0.95, 0.45}},
        {"all zero lie on the floor", {0, 0}, {0.05, 0.05}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GraphTagLine line({0, 0, W, H}, points_(c.values), S, E, graphics::Color(1, 0, 0, 1));
        graphics::RecordingCanvas canvas({W, H});
        line.draw(canvas, line.bounds());
        EXPECT_EQ(canvas.refusedCount(), 0u);
        const auto strokes = canvas.operations(Kind::StrokePath);
        ASSERT_EQ(strokes.size(), 1u);
        const auto drawn = points(strokes[0].path);
        ASSERT_EQ(drawn.size(), c.ys.size());
        for (std::size_t i = 0; i < drawn.size(); ++i) {
            EXPECT_NEAR(drawn[i].y, H * c.ys[i], 1e-9);
            EXPECT_NEAR(drawn[i].x, W / 10 * unitX(S.addingTimeInterval((1 + static_cast<double>(i)) * kDay)), 1e-9);
        }
        EXPECT_EQ(strokes[0].state.lineWidth, 2);
        EXPECT_EQ(strokes[0].color(), graphics::Color(1, 0, 0, 1));
        EXPECT_EQ(strokes[0].state.shadow.offset, graphics::Size(0, 2));
        EXPECT_EQ(strokes[0].state.shadow.blur, 2);
        const auto dots = canvas.operations(Kind::FillPath);
        // Each point is filled twice, a dot 6 wide and then a translucent white one 4 wide on top,
        // so the fills come in pairs.
        ASSERT_EQ(dots.size(), 2 * c.ys.size());
        EXPECT_NEAR(dots[0].path.boundingBox().width(), 6, 1e-9);
        EXPECT_NEAR(dots[1].path.boundingBox().width(), 4, 1e-9);
        EXPECT_EQ(dots[1].color(), graphics::Color(1, 1, 1, 0.6));
    }
    // A drawn part of 100 points strokes its points and one beyond it on each side.
    std::vector<GraphDataPoint> many;
    // Points 0.1 day apart are about 3.1 apart on the view, close enough for many to fall within
    // the 8-point margin on either side of the drawn part.
    for (int i = 0; i < 200; ++i) many.push_back({S.addingTimeInterval(i * 0.1 * kDay), static_cast<double>(i % 7)});
    GraphTagLine dense({0, 0, W, H}, many, S, E, graphics::Color(0, 1, 0, 1));
    graphics::RecordingCanvas canvas({W, H});
    dense.draw(canvas, {300, 0, 100, H});
    const auto drawn = points(canvas.operations(Kind::StrokePath)[0].path);
    ASSERT_GE(drawn.size(), 3u);
    // The first and last drawn points lie beyond the margin and their inner neighbours within it.
    // The outer ones let the line run on past the edge of the drawn part.
    EXPECT_LT(drawn.front().x, 300 - 8);
    EXPECT_GE(drawn[1].x, 300 - 8);
    EXPECT_GT(drawn.back().x, 400 + 8);
    EXPECT_LE(drawn[drawn.size() - 2].x, 400 + 8);
    std::size_t within = 0;
    for (const Point& unit : dense.unitPoints()) within += W / 10 * unit.x >= 292 && W / 10 * unit.x <= 408 ? 1 : 0;
    EXPECT_EQ(drawn.size(), within + 2);
    // The two outer points get their pair of dots as well.
    EXPECT_EQ(canvas.operations(Kind::FillPath).size(), 2 * (within + 2));
}

}  // namespace
