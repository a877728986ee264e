#include <gtest/gtest.h>

#include "app/core/controls/CustomPageControl.h"
#include "platform/ui/Animation.h"
#include "tests/support/ManualTime.h"

namespace {

TEST(CustomPageControlTest, LaysOutTheDotsAroundItsCentreAndCrossFadesThePage) {
    testsupport::ManualTime time;
    CustomPageControl dots({160, 500}, 4);
    // The dot picture is 8 x 8 points: 4 x 8 + 3 x 10 = 62 wide, origin at the centre less half, rounded.
    EXPECT_EQ(dots.frame(), graphics::Rect(129, 496, 62, 8));
    ASSERT_EQ(dots.selectedDotLayers().size(), 4u);
    EXPECT_EQ(dots.dotLayers()[2]->frame(), graphics::Rect(36, 0, 8, 8));
    EXPECT_DOUBLE_EQ(dots.selectedDotLayers()[0]->opacity(), 1);
    EXPECT_DOUBLE_EQ(dots.selectedDotLayers()[1]->opacity(), 0);
    EXPECT_FALSE(dots.selectedDotLayers()[0]->contents().isNull());

    dots.setCurrentPage(2);
    EXPECT_EQ(ui::runningAnimationCount(), 2u);
    time.advance(CustomPageControl::kFadeDuration);
    EXPECT_DOUBLE_EQ(dots.selectedDotLayers()[0]->opacity(), 0);
    EXPECT_DOUBLE_EQ(dots.selectedDotLayers()[2]->opacity(), 1);

    dots.setCurrentPage(2);
    EXPECT_EQ(ui::runningAnimationCount(), 0u);
    dots.setCurrentPage(9);  // beyond the dots: only the old overlay goes
    EXPECT_EQ(dots.currentPage(), 9u);
    EXPECT_DOUBLE_EQ(dots.selectedDotLayers()[2]->opacity(), 0);
    ui::resetAnimations();
}

}  // namespace
