/*
 * Checks the pie drawing of mood levels and the map annotation that holds one. The drawing goes
 * into a recording canvas, so its fills come back as paths and colours. The start and end of a
 * wedge are recovered as angles from path points and compared with fractions of a turn. The
 * annotation is laid out twice, and its subviews then show whether the old drawing was replaced.
 */
#include "app/history/MoodCircleView.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/core/support/MoodLevelsPresentation.h"
#include "app/history/MapClusterAnnotationView.h"
#include "platform/graphics/RecordingCanvas.h"
#include "platform/shell/HeadlessDriver.h"

namespace {

// Angle around (30, 30), the middle of the 60 by 60 view, in radians from 0 to 2π. atan2 gives
// negative values for half the circle, so (30, 0) comes as -π/2 and becomes 3π/2. The small
// tolerance keeps a start that rounding put just below zero at 0 instead of almost 2π.
double angleOf(graphics::Point p) {
    const double a = std::atan2(p.y - 30, p.x - 30);
    return a < -1e-6 ? a + 2 * M_PI : a;
}

// One fill per run of equal levels from its first slice's start to its last slice's end; the average
// circle in the truncated mean's colour; nothing for no levels.
TEST(MoodCircleView, DrawsAWedgePerRunOfEqualLevelsOrTheAverageCircle) {
    shell::HeadlessDriver driver;
    const auto levels = MoodLevelsPresentation::defaultMoodLevels();
    struct Wedge {
        int64_t level;
        double from, to;  // in turns
    };
    struct Case {
        std::vector<int64_t> levels;
        bool average;
        std::vector<Wedge> wedges;  // average: one wedge whose level is the colour's
    };
    // The average cases pin truncation: {2, 9, 9} has mean 20/3 and takes level 6, {7, 8} has 7.5
    // and takes 7.
    const std::vector<Case> cases = {
        {{}, false, {}},
        {{6}, false, {{6, 0, 1}}},
        {{6}, true, {{6, 0, 1}}},
        {{2, 9, 9}, false, {{2, 0, 1.0 / 3}, {9, 1.0 / 3, 1}}},
        {{2, 9, 9}, true, {{6, 0, 1}}},
        {{7, 8}, true, {{7, 0, 1}}},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10}, false,
         {{1, 0, 1.0 / 11}, {2, 1.0 / 11, 2.0 / 11}, {3, 2.0 / 11, 3.0 / 11}, {4, 3.0 / 11, 4.0 / 11}, {5, 4.0 / 11, 5.0 / 11},
          {6, 5.0 / 11, 6.0 / 11}, {7, 6.0 / 11, 7.0 / 11}, {8, 7.0 / 11, 8.0 / 11}, {9, 8.0 / 11, 9.0 / 11}, {10, 9.0 / 11, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.levels) + (c.average ? " average" : " pie"));
        MoodCircleView view({0, 0, 60, 60});
        view.setMoodArray(c.levels);
        view.setAverageCircle(c.average);
        graphics::RecordingCanvas canvas;
        view.draw(canvas, view.bounds());
        const auto fills = canvas.operations(graphics::RecordedOperation::Kind::FillPath);
        // Must stop here on a mismatch, since the loop indexes the wedges by the fill's number.
        ASSERT_EQ(fills.size(), c.wedges.size());
        for (std::size_t i = 0; i < fills.size(); ++i) {
            const auto& elements = fills[i].path.elements();
            const auto& w = c.wedges[i];
            EXPECT_FALSE(fills[i].state.antialias);
            EXPECT_EQ(fills[i].color(), c.average ? levels->interpolatedColorForMoodLevel(static_cast<double>(w.level))
                                                  : levels->presentationForMoodLevel(w.level)->baseColor());
            EXPECT_NEAR(angleOf(elements[1].points[0]), 2 * M_PI * w.from, 1e-5);
            const double end = angleOf(elements.back().points[2]);
            // A wedge that closes the circle ends where angle 0 lies, so an end near 0 is read as
            // 2π.
            EXPECT_NEAR(w.to == 1 ? (end < 1e-4 ? 2 * M_PI : end) : end, 2 * M_PI * w.to, 1e-5);
        }
    }
    EXPECT_FLOAT_EQ(MoodCircleView::radians(180), static_cast<float>(M_PI));
}

// The count reads 1 at creation; each layout replaces the drawing rather than adding one.
TEST(MapClusterAnnotationView, CountAndOneDrawing) {
    shell::HeadlessDriver driver;
    auto view = std::make_shared<MapClusterAnnotationView>(std::make_shared<MoodMapPointAnnotation>(), "clusterAnnotation");
    EXPECT_EQ(view->countLabel()->text(), "1");
    EXPECT_EQ(view->bounds().size, (graphics::Size{64, 64}));
    view->setCount(7);
    view->setMoodArray({1, 5});
    view->layoutIfNeeded();
    auto first = view->moodView();
    // Without this mark the second call would have no layout to do.
    view->setNeedsLayout();
    view->layoutIfNeeded();
    int drawings = 0;
    for (const auto& sub : view->subviews()) drawings += std::dynamic_pointer_cast<MoodCircleView>(sub) ? 1 : 0;
    EXPECT_EQ(drawings, 1);
    EXPECT_NE(view->moodView(), first);
    EXPECT_EQ(view->countLabel()->text(), "7");
    EXPECT_EQ(view->subviews().back(), view->countLabel()) << "the count over the drawing";
    // The 60-point drawing is centred in the 64-point view: (64 - 60) / 2 = 2.
    EXPECT_EQ(view->moodView()->frame(), (graphics::Rect{2, 2, 60, 60}));
    EXPECT_TRUE(view->canShowCallout());
}

}  // namespace
