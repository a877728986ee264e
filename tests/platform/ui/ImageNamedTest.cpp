/*
 * Checks that a picture name with a .png ending gives the same size and scale as the bare name,
 * and that a bare ending or an unknown name gives a null image.
 */
#include <gtest/gtest.h>

#include "platform/ui/ImageView.h"

namespace {

TEST(ImageNamedTest, APngEndingNamesTheSamePicture) {
    const graphics::Image plain = ui::imageNamed("cvSwitchTrack");
    ASSERT_FALSE(plain.isNull());
    const graphics::Image withEnding = ui::imageNamed("cvSwitchTrack.png");
    ASSERT_FALSE(withEnding.isNull());
    EXPECT_EQ(withEnding.size(), plain.size());
    EXPECT_EQ(withEnding.scale(), plain.scale());
    EXPECT_TRUE(ui::imageNamed(".png").isNull());
    EXPECT_TRUE(ui::imageNamed("nowhere.png").isNull());
}

}  // namespace
