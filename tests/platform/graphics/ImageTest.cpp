#include <gtest/gtest.h>

#include "platform/graphics/BitmapContext.h"

using namespace graphics;

namespace {

// Columns of red, green and blue in the proportions 1 : 2 : 1 over `width` x `height` pixels.
Image bands(int width, int height) {
    BitmapContext context({double(width), double(height)}, 1);
    Canvas& c = context.canvas();
    c.setFillColor(Color(1, 0, 0));
    c.fillRect(Rect(0, 0, width / 4.0, height));
    c.setFillColor(Color(0, 1, 0));
    c.fillRect(Rect(width / 4.0, 0, width / 2.0, height));
    c.setFillColor(Color(0, 0, 1));
    c.fillRect(Rect(width * 3 / 4.0, 0, width / 4.0, height));
    return context.image();
}

}  // namespace

TEST(Image, TintingKeepsCoverageAndScale) {
    BitmapContext glyph({10, 10}, 2);
    glyph.canvas().setFillColor(Color::black());
    glyph.canvas().fillEllipse(Rect(1, 1, 8, 8));  // soft edges: many alpha levels
    Image source = glyph.image();
    Image white = tinted(source, Color::white());
    ASSERT_FALSE(white.isNull());
    EXPECT_EQ(white.scale(), 2);
    EXPECT_EQ(white.size(), source.size());
    int partial = 0;
    for (int y = 0; y < source.pixelHeight(); ++y)
        for (int x = 0; x < source.pixelWidth(); ++x) {
            auto before = source.premultipliedColorAt(x, y), after = white.premultipliedColorAt(x, y);
            ASSERT_NEAR(after.alpha, before.alpha, 1.0 / 255) << x << "," << y;
            // White where covered, weighted by the coverage (premultiplied: red == alpha).
            ASSERT_NEAR(after.red, after.alpha, 1.0 / 255) << x << "," << y;
            partial += before.alpha > 0 && before.alpha < 1;
        }
    EXPECT_GT(partial, 0);
    EXPECT_TRUE(tinted(Image(), Color::white()).isNull());
}

TEST(Image, ScaledToFillCropsTheOverflowEvenly) {
    // 100 x 50 to 50 x 50: the full height stays, 25 pixels' worth go on each side: only green is left.
    Image filled = scaledToFill(bands(100, 50), {50, 50});
    ASSERT_EQ(filled.pixelWidth(), 50);
    ASSERT_EQ(filled.pixelHeight(), 50);
    EXPECT_EQ(filled.scale(), 1);
    for (int x : {0, 25, 49})
        EXPECT_EQ(filled.pixel(x, 25), 0xff00ff00u) << x;

    // 100 x 50 to 100 x 100: scaled by 2, the middle half of the width stays.
    Image tall = scaledToFill(bands(100, 50), {100, 100});
    EXPECT_EQ(tall.pixel(1, 50), 0xff00ff00u);
    EXPECT_EQ(tall.pixel(98, 50), 0xff00ff00u);

    // An upside-down photo is filled upright: the bands come out reversed.
    Image sideways = bands(100, 50).withOrientation(ImageOrientation::Down);
    Image turned = scaledToFill(sideways, {200, 50});
    EXPECT_EQ(turned.pixel(10, 25), 0xff0000ffu);  // blue now on the left
    EXPECT_EQ(turned.pixel(190, 25), 0xffff0000u);
    EXPECT_TRUE(scaledToFill(Image(), {10, 10}).isNull());
    EXPECT_TRUE(scaledToFill(bands(8, 8), {0, 10}).isNull());
}

TEST(Image, OrientationSizeCropAndFill) {
    Image img = Image::filled(30, 20, Color(1, 0, 0, 0.5), 2);
    EXPECT_EQ(img.size(), (Size{15, 10}));
    EXPECT_EQ(img.withOrientation(ImageOrientation::Right).size(), (Size{10, 15}));
    EXPECT_EQ(img.pixel(0, 0), 0x80800000u);  // premultiplied half red
    EXPECT_EQ(img.pixel(30, 0), 0u);         // outside
    Image part = img.cropped(25, 15, 10, 10);
    EXPECT_EQ(part.pixelWidth(), 5);
    EXPECT_EQ(part.pixelHeight(), 5);
    EXPECT_TRUE(img.cropped(40, 0, 5, 5).isNull());
    EXPECT_TRUE(img.upright().sharesPixelsWith(img));

    Image plain = filledImage({20, 10}, Color(0, 0, 1), 2);
    EXPECT_EQ(plain.pixelWidth(), 40);
    EXPECT_EQ(plain.pixelHeight(), 20);
    EXPECT_EQ(plain.pixel(39, 19), 0xff0000ffu);
    EXPECT_TRUE(filledImage({0, 10}, Color(0, 0, 1), 2).isNull());
    EXPECT_TRUE(Image::fromPixels(4, 4, 8, std::vector<std::uint8_t>(64)).isNull());  // stride too short
}
