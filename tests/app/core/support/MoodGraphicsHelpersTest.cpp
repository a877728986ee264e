/*
 * Checks colour conversion and the helpers that draw, tint and scale images by reading the
 * resulting pixels back. Source images are painted in a BitmapContext with sizes in points, while
 * the checks count pixels, so the scale links the two throughout. The colours and sizes are chosen
 * so that edges fall on whole pixels, which allows exact comparison without blended values.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "app/core/support/MobileUsable.h"
#include "app/core/support/MoodColorHelpers.h"
#include "app/core/support/MoodColors.h"
#include "app/core/support/MoodImageScaling.h"
#include "app/core/support/MoodSettingsUtils.h"
#include "platform/graphics/BitmapContext.h"

using graphics::BitmapContext;
using graphics::Color;
using graphics::Image;
using graphics::Rect;

namespace {

// The components are doubles derived from n / 255, so they are compared with a tiny tolerance and
// not bit by bit.
void expectColor(const Color& actual, double r, double g, double b, double a) {
    EXPECT_NEAR(actual.red(), r, 1e-9);
    EXPECT_NEAR(actual.green(), g, 1e-9);
    EXPECT_NEAR(actual.blue(), b, 1e-9);
    EXPECT_NEAR(actual.alpha(), a, 1e-9);
}

// The distinct stored pixels of an image.
std::set<std::uint32_t> pixelsOf(const Image& image) {
    std::set<std::uint32_t> seen;
    for (int y = 0; y < image.pixelHeight(); ++y)
        for (int x = 0; x < image.pixelWidth(); ++x) seen.insert(image.pixel(x, y));
    return seen;
}

// Pixels are read as alpha, red, green and blue from the highest byte down, so opaque green is ff
// 00 ff 00.
constexpr std::uint32_t kWhite = 0xffffffffu, kBlack = 0xff000000u, kGreen = 0xff00ff00u, kBlue = 0xff0000ffu;

}  // namespace

TEST(MoodColors, ColoursFromHexComponentsAndTheTheme) {
    expectColor(colorFromHex(0xCE5123), 206 / 255.0, 81 / 255.0, 35 / 255.0, 1);
    // Only the low 24 bits are used. Higher bits do not reach the alpha, which is 1 unless given
    // as its own argument, and 0x1000000 is plain black.
    EXPECT_EQ(colorFromHex(0xFFFF'FFFF'FFCE'5123ULL), colorFromHex(0xCE5123));
    EXPECT_EQ(colorFromHex(0x1000000), colorFromHex(0));
    expectColor(colorFromHex(0x00FF80, 0.25), 0, 1, 128 / 255.0, 0.25);

    expectColor(MoodColors::background7(), 213 / 255.0, 81 / 255.0, 23 / 255.0, 1);
    // The first three numbers are out of 255 and the fourth is already a fraction: 51 / 255 = 0.2,
    // while 0.5 stays 0.5.
    expectColor(MoodColors::color({255, 0, 51, 0.5}), 1, 0, 0.2, 0.5);
    expectColor(MobileUsable::colorFromRGBWithRed(233, 55, 0, 1), 233 / 255.0, 55 / 255.0, 0, 1);
    // Components need not be whole: 178.5 / 255 = 0.7 exactly, where rounding to 178 or 179 would
    // miss the tolerance.
    expectColor(MobileUsable::colorFromRGBWithRed(189, 178.5, 0.5, 0.75), 189 / 255.0, 0.7, 0.5 / 255, 0.75);
}

TEST(MobileUsable, StripedImageDrawsLinesFromTheShiftAtEachInterval) {
    struct Case {
        const char* name;
        double interval, shift;
        std::vector<int> lines;  // the points (left edges) where a line of width 1 lies
    };
    // Lines start at the shift and repeat up to the width of 10. From -2 the first line is
    // outside, then 2 and 6 follow, and 10 is outside again. An interval of zero or less cannot
    // advance, so it draws a single line at the shift.
    const Case cases[] = {
        {"every 4 from 0", 4, 0, {0, 4, 8}},
        {"every 4 from 3", 4, 3, {3, 7}},
        {"shift at the width", 4, 10, {}},
        {"shift before the image", 4, -2, {2, 6}},
        {"no interval: one line, no endless loop", 0, 5, {5}},
        {"backwards interval: one line", -3, 6, {6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image striped = MobileUsable::coloredRectImageWithFrame(Rect(0, 0, 10, 3), Color::white(), 1, Color::black(),
                                                                c.interval, c.shift);
        // The image is made at scale 2, so 10 x 3 points become 20 x 6 pixels.
        ASSERT_EQ(striped.pixelWidth(), 20);
        ASSERT_EQ(striped.pixelHeight(), 6);
        EXPECT_EQ(striped.scale(), 2);
        std::set<int> lineColumns;
        // A line one point wide covers two pixel columns: the line at point 4 fills columns 8 and
        // 9.
        for (int point : c.lines) lineColumns.insert({2 * point, 2 * point + 1});
        for (int x = 0; x < 20; ++x)
            for (int y = 0; y < 6; ++y)
                ASSERT_EQ(striped.pixel(x, y), lineColumns.count(x) ? kBlack : kWhite) << x << "," << y;
    }
    EXPECT_TRUE(MobileUsable::coloredRectImageWithFrame(Rect(0, 0, 0, 3), Color::white(), 1, Color::black(), 4, 0)
                    .isNull());
}

TEST(MoodSettingsUtils, TintKeepsCoverageAndScale) {
    // A black square glyph on a transparent 8 x 8 point image at scale 3.
    BitmapContext glyph({8, 8}, 3);
    glyph.canvas().setFillColor(Color::black());
    glyph.canvas().fillRect(Rect(2, 2, 4, 4));
    const Image source = glyph.image();

    // Both functions must turn the black glyph white and leave the clear pixels clear, so the
    // shape comes from the alpha of the source and not from its colour.
    for (const Image& white : {MoodSettingsUtils::invertColor(source, Color::white()),
                               MoodSettingsUtils::invertColorBackground(source, Color::white())}) {
        ASSERT_FALSE(white.isNull());
        EXPECT_EQ(white.scale(), 3);
        EXPECT_EQ(white.size(), source.size());
        for (int y = 0; y < source.pixelHeight(); ++y)
            for (int x = 0; x < source.pixelWidth(); ++x) {
                // The square from point 2 to point 6 covers pixels 6 to 17 at scale 3.
                const bool inside = x >= 6 && x < 18 && y >= 6 && y < 18;
                // Outside the glyph the whole pixel is 0, alpha included. White with alpha 0 would
                // fail here.
                ASSERT_EQ(white.pixel(x, y), inside ? kWhite : 0u) << x << "," << y;
            }
    }
    EXPECT_TRUE(MoodSettingsUtils::invertColor(Image(), Color::white()).isNull());
}

TEST(MoodSettingsUtils, PlainImageOfARectangleIsItsSizeAtScaleTwo) {
    // The origin (50, 50) must not move the drawing: applied inside an image of 20 x 10 points, it
    // would leave nothing visible.
    const Image plain = MoodSettingsUtils::imageColor7(Rect(50, 50, 20, 10), MoodColors::background7());
    ASSERT_EQ(plain.pixelWidth(), 40);
    ASSERT_EQ(plain.pixelHeight(), 20);
    EXPECT_EQ(plain.scale(), 2);
    EXPECT_EQ(plain.size(), (graphics::Size{20, 10}));
    // d5, 51 and 17 are 213, 81 and 23 in hex. A single distinct value means that the fill reaches
    // every edge without a blended border.
    EXPECT_EQ(pixelsOf(plain), (std::set<std::uint32_t>{0xffd55117u}));
    EXPECT_TRUE(MoodSettingsUtils::imageColor7(Rect(5, 5, 0, 10), Color::white()).isNull());
}

TEST(MoodImageScaling, FillsTheTargetAndCropsTheOverflowEvenly) {
    // 100 x 50 pixels at scale 2: red and black overflow on the left and right, a green and a blue marker
    // column at 25 and 74 bound the middle 50 columns.
    BitmapContext context({50, 25}, 2);
    graphics::Canvas& c = context.canvas();
    // Takes pixel columns and halves them, because the canvas draws in points at scale 2. A marker
    // one pixel wide is thus half a point.
    auto band = [&](const Color& color, double fromPixel, double toPixel) {
        c.setFillColor(color);
        c.fillRect(Rect(fromPixel / 2, 0, (toPixel - fromPixel) / 2, 25));
    };
    band(Color(1, 0, 0), 0, 25);
    band(Color(0, 1, 0), 25, 26);
    band(Color::white(), 26, 74);
    band(Color(0, 0, 1), 74, 75);
    band(Color::black(), 75, 100);
    const Image photo = context.image();

    // Scaled by pixels, not points: 50 x 50 keeps the full height and cuts 25 pixels from each side.
    const Image square = MoodImageScaling::image(photo, {50, 50});
    // The factor is the larger of 50 / 100 and 50 / 50, so it is 1 and columns 25 to 74 are copied
    // one to one.
    ASSERT_EQ(square.pixelWidth(), 50);
    ASSERT_EQ(square.pixelHeight(), 50);
    EXPECT_EQ(square.scale(), 1);
    EXPECT_EQ(square.pixel(0, 0), kGreen);
    EXPECT_EQ(square.pixel(49, 49), kBlue);
    // No red or black means that none of the overflow was kept, and no further colour means that
    // resampling did not mix neighbouring columns.
    EXPECT_EQ(pixelsOf(square), (std::set<std::uint32_t>{kGreen, kWhite, kBlue}));

    // A mirrored photo comes out mirrored back: the markers change sides.
    const Image mirrored = MoodImageScaling::image(photo.withOrientation(graphics::ImageOrientation::UpMirrored), {50, 50});
    // Mirroring sends column 25 to 99 - 25 = 74. The crop is symmetric, so both markers stay in
    // the picture and swap sides.
    EXPECT_EQ(mirrored.pixel(0, 25), kBlue);
    EXPECT_EQ(mirrored.pixel(49, 25), kGreen);

    EXPECT_TRUE(MoodImageScaling::image(Image(), {10, 10}).isNull());
}
