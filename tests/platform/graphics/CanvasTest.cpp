/*
 * Paints into small in-memory bitmaps through a Canvas and compares single pixels with values
 * worked out by hand. A BitmapContext supplies the canvas and reads the result back, through
 * pixelColor as premultiplied fractions or through image and takeImage as 32-bit pixels. Geometry
 * is given in points but pixels are read in device pixels, so at scale 2 an edge at 10 points is
 * at pixel 20. Canvas state lasts until it is changed or restored, so independent cases get a
 * context of their own. The last test paints a sheet to be looked at and saves it as a PNG.
 */
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <numbers>

#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/ImageCodec.h"

using namespace graphics;

namespace {

// One step of an 8-bit channel, plus a little slack for floating-point error. A half cannot be
// stored exactly: 127/255 is 0.498 and 128/255 is 0.502, and both are within this of 0.5.
constexpr double kByte = 1.0 / 255 + 1e-9;

// The expected components are premultiplied, so half-transparent red is (0.5, 0, 0, 0.5) and not
// (1, 0, 0, 0.5). A failure is reported at a line in this helper, hence the coordinates in the
// message; loops add a SCOPED_TRACE to tell their cases apart.
void expectPixel(const BitmapContext& context, int x, int y, double r, double g, double b, double a,
                 double tolerance = kByte) {
    Color::Premultiplied p = context.pixelColor(x, y);
    EXPECT_NEAR(p.red, r, tolerance) << "at " << x << "," << y;
    EXPECT_NEAR(p.green, g, tolerance) << "at " << x << "," << y;
    EXPECT_NEAR(p.blue, b, tolerance) << "at " << x << "," << y;
    EXPECT_NEAR(p.alpha, a, tolerance) << "at " << x << "," << y;
}

}  // namespace

TEST(Canvas, ColourOfAPointReadsPremultiplied) {
    // As the colour-of-a-point helper does: a 1 x 1 bitmap moved so that the point lands on its pixel.
    auto colorOfPoint = [](Point p, const std::function<void(Canvas&)>& draw) {
        BitmapContext context({1, 1}, 1);
        // Moves p to the origin, so the only pixel covers the unit square from p to p + (1, 1).
        // For p = (10, 30) the 40 x 40 rectangle spans -10..30 by -30..10 on the device and covers
        // that pixel.
        context.canvas().translate(-p.x, -p.y);
        draw(context.canvas());
        return context.pixelColor(0, 0);
    };
    auto halfRed = [](Canvas& c) {
        c.setFillColor(Color(1, 0, 0, 0.5));
        c.fillRect(Rect(0, 0, 40, 40));
    };
    Color::Premultiplied inside = colorOfPoint({10, 30}, halfRed);
    EXPECT_NEAR(inside.red, 0.5, kByte);
    EXPECT_NEAR(inside.alpha, 0.5, kByte);
    EXPECT_EQ(inside.green, 0);
    // x = 50 is beyond the rectangle's right edge at 40, so the pixel keeps the clear value a new
    // bitmap starts with, and the comparison can be exact.
    Color::Premultiplied outside = colorOfPoint({50, 30}, halfRed);
    EXPECT_EQ(outside.alpha, 0);
    EXPECT_EQ(outside.red, 0);
    Color::Premultiplied blue = colorOfPoint({3, 3}, [](Canvas& c) {
        c.setFillColor(Color(0, 0, 1));
        c.fillRect(Rect(0, 0, 10, 10));
    });
    EXPECT_EQ(blue.blue, 1);
    EXPECT_EQ(blue.alpha, 1);
}

TEST(Canvas, NotFiniteGeometryIsRefusedAndDrawingGoesOn) {
    BitmapContext context({10, 10}, 1);
    Canvas& c = context.canvas();
    c.setFillColor(Color(0, 1, 0));
    // From here to the setLineDash call every canvas call is one to be refused, which makes
    // twelve. Building the bad path does not count, since moveTo and addArc are calls on the Path;
    // only stroking it does.
    c.fillRect(Rect(NAN, 0, 5, 5));
    c.fillRect(Rect(0, 0, INFINITY, 5));
    c.translate(NAN, 0);
    c.rotate(INFINITY);
    c.setLineWidth(NAN);
    c.setShadow({NAN, 0}, 1, Color::black());
    Path bad;
    bad.moveTo({0, 0});
    bad.addArc({5, 5}, 3, 0, NAN);
    c.strokePath(bad);
    c.clipToRect(Rect(0, NAN, 1, 1));
    c.drawImage(Image::filled(2, 2, Color::white()), Rect(0, 0, NAN, 2));
    c.drawLinearGradient(Gradient(std::vector<Color>{Color::black(), Color::white()}), {0, 0}, {NAN, 1});
    c.restore();  // without save
    c.setLineDash({0, 0});
    EXPECT_EQ(c.refusedCount(), 12u);
    // The refused translate, rotate and line width must leave the earlier state in force. A NaN
    // that got into the matrix would spoil all the drawing that follows.
    EXPECT_EQ(c.ctm(), AffineTransform::scale(1, 1));
    EXPECT_EQ(c.state().lineWidth, 1);

    c.fillRect(Rect(0, 0, 5, 5));
    c.setStrokeColor(Color(0, 0, 1));
    // A line of width 1 centred on x = 7.5 covers 7 to 8 exactly, so pixel column 7 is fully blue
    // with no antialiased edge. This also relies on the line width still being 1.
    c.strokeLine({7.5, 0}, {7.5, 10});
    // An error in a cairo context is sticky: once set, later drawing calls do nothing. A clean
    // status together with the two pixels shows that no refused value reached cairo.
    EXPECT_EQ(cairo_status(c.cairo()), CAIRO_STATUS_SUCCESS);
    expectPixel(context, 2, 2, 0, 1, 0, 1);
    expectPixel(context, 7, 5, 0, 0, 1, 1);
}

TEST(Canvas, SingularTransformDrawsNothingUntilRestored) {
    BitmapContext context({10, 10}, 1);
    Canvas& c = context.canvas();
    c.save();
    // Collapses x to nothing, so the matrix has no inverse. Cairo answers such a matrix with a
    // lasting error on the context, which restoring would not clear; the fill after the restore
    // and the status check at the end show that this did not happen.
    c.scale(0, 1);
    c.fillRect(Rect(0, 0, 10, 10));
    c.restore();
    expectPixel(context, 5, 5, 0, 0, 0, 0);
    c.fillRect(Rect(0, 0, 10, 10));
    expectPixel(context, 5, 5, 0, 0, 0, 1);
    EXPECT_EQ(cairo_status(c.cairo()), CAIRO_STATUS_SUCCESS);
}

TEST(Canvas, RestoreUndoesStateAndClip) {
    BitmapContext context({20, 10}, 1);
    Canvas& c = context.canvas();
    c.save();
    c.setFillColor(Color(1, 0, 0));
    c.setStrokeColor(Color(0, 1, 0));
    // The clip is set before the translation, so it stays at 0..10 on the device. The fill after
    // it lands on 5..25 and only 5..10 of it shows: pixel 7 is red and pixel 15 stays clear.
    c.clipToRect(Rect(0, 0, 10, 10));
    c.translate(5, 0);
    c.fillRect(Rect(0, 0, 20, 10));  // clipped to the left half
    EXPECT_EQ(c.fillColor(), Color(1, 0, 0));
    EXPECT_EQ(c.strokeColor(), Color(0, 1, 0));  // fill and stroke colours are kept apart
    c.restore();
    expectPixel(context, 7, 5, 1, 0, 0, 1);
    expectPixel(context, 15, 5, 0, 0, 0, 0);
    // Black is the fill colour a new canvas starts with, and so the one saved here. Other tests
    // rely on it when they fill without setting a colour.
    EXPECT_EQ(c.fillColor(), Color::black());
    EXPECT_TRUE(c.ctm().isIdentity());
    c.fillRect(Rect(10, 0, 10, 10));  // the clip is gone
    expectPixel(context, 15, 5, 0, 0, 0, 1);
}

TEST(Canvas, FillRules) {
    Path rings;
    rings.addRect(Rect(0, 0, 10, 10));
    rings.addRect(Rect(3, 3, 4, 4));  // same direction: the inner square winds twice
    for (FillRule rule : {FillRule::Winding, FillRule::EvenOdd}) {
        BitmapContext context({10, 10}, 1);
        context.canvas().fillPath(rings, rule);
        expectPixel(context, 1, 1, 0, 0, 0, 1);
        // The inner square has winding number 2. That is not zero, so the winding rule fills it,
        // but it is even, so the even-odd rule leaves a hole.
        expectPixel(context, 5, 5, 0, 0, 0, rule == FillRule::Winding ? 1 : 0);
    }
}

TEST(Canvas, BlendModes) {
    struct Case {
        BlendMode mode;
        Color under, over;
        // The expected result, premultiplied. For source-atop, opaque white over half-transparent
        // blue gives white times the alpha below, 0.5 in each channel, and nothing of the blue,
        // while the alpha stays 0.5.
        double r, g, b, a;
    };
    const Case cases[] = {
        {BlendMode::Normal, Color(1, 1, 1), Color(1, 0, 0, 0.5), 1, 0.5, 0.5, 1},
        {BlendMode::Multiply, Color(1, 1, 0), Color(1, 0, 1), 1, 0, 0, 1},
        {BlendMode::SourceAtop, Color(0, 0, 1, 0.5), Color(1, 1, 1), 0.5, 0.5, 0.5, 0.5},
        {BlendMode::Copy, Color(0, 0, 1), Color(1, 0, 0, 0.5), 0.5, 0, 0, 0.5},
        {BlendMode::DestinationOut, Color(0, 0, 1), Color(1, 0, 0, 0.5), 0, 0, 0.5, 0.5},
    };
    for (const Case& k : cases) {
        BitmapContext context({4, 4}, 1);
        Canvas& c = context.canvas();
        // The first fill is made in the normal mode on a clear bitmap, so it stores the colour as
        // it is. Only the second fill uses the mode under test.
        c.setFillColor(k.under);
        c.fillRect(Rect(0, 0, 4, 4));
        c.setBlendMode(k.mode);
        c.setFillColor(k.over);
        c.fillRect(Rect(0, 0, 4, 4));
        SCOPED_TRACE(int(k.mode));
        // Two steps of tolerance, because both the stored colour and the blended result may be
        // rounded to 8 bits.
        expectPixel(context, 1, 1, k.r, k.g, k.b, k.a, 2 * kByte);
    }
    // Source-atop on nothing leaves nothing.
    BitmapContext empty({4, 4}, 1);
    empty.canvas().setBlendMode(BlendMode::SourceAtop);
    empty.canvas().fillRect(Rect(0, 0, 4, 4));
    expectPixel(empty, 1, 1, 0, 0, 0, 0);
}

TEST(Canvas, ShadowFollowsEachPrimitiveUntilRestore) {
    BitmapContext context({40, 20}, 2);  // offsets are in points: 4 pixels at scale 2
    Canvas& c = context.canvas();
    c.save();
    c.setShadow({2, 2}, 0, Color(0, 0, 1));
    c.setFillColor(Color(1, 0, 0));
    c.fillRect(Rect(0, 0, 10, 10));
    c.restore();
    c.setFillColor(Color(0, 1, 0));
    c.fillRect(Rect(20, 0, 10, 10));
    expectPixel(context, 10, 10, 1, 0, 0, 1);  // the rectangle over its own shadow
    expectPixel(context, 22, 22, 0, 0, 1, 1);  // its shadow 4 pixels lower right, beyond the rectangle
    expectPixel(context, 2, 21, 0, 0, 0, 0);   // left of the shifted shadow
    // The second rectangle covers pixels 40 to 60, so a shadow left over from before the restore
    // would span 44 to 64 and reach this pixel.
    expectPixel(context, 62, 22, 0, 0, 0, 0);  // the rectangle drawn after restore has no shadow

    BitmapContext blurred({40, 20}, 1);
    blurred.canvas().setShadow({0, 0}, 6, Color::black());
    blurred.canvas().setFillColor(Color::white());
    blurred.canvas().fillRect(Rect(10, 5, 20, 10));
    // The rectangle starts at x = 10, so pixel 8 lies outside it and its alpha comes from the
    // shadow alone. The bounds are loose because the exact falloff is not what is tested, only
    // that it fades with distance, as pixel 3 confirms.
    const double edge = blurred.pixelColor(8, 10).alpha;
    EXPECT_GT(edge, 0.05);  // the blur reaches beyond the rectangle
    EXPECT_LT(edge, 0.6);
    EXPECT_LT(blurred.pixelColor(3, 10).alpha, edge);
}

TEST(Canvas, AntialiasingOnAndOff) {
    for (bool on : {true, false}) {
        BitmapContext context({4, 4}, 1);
        context.canvas().setShouldAntialias(on);
        // The right edge at 2.5 cuts pixel column 2 in half. Without antialiasing the pixel has to
        // be wholly on or wholly off, and either is accepted because its centre lies exactly on
        // the edge.
        context.canvas().fillRect(Rect(0, 0, 2.5, 4));
        const double a = context.pixelColor(2, 1).alpha;
        if (on)
            EXPECT_NEAR(a, 0.5, 2 * kByte);
        else
            EXPECT_TRUE(a == 0 || a == 1) << a;
    }
}

TEST(Canvas, LinearGradientWithStopsAndExtension) {
    Gradient g({{0, Color(1, 0, 0)}, {0.5, Color(0, 1, 0)}, {1, Color(0, 0, 1)}});
    // The last value sets one flag alone, which shows that the two ends are extended independently
    // of each other.
    for (unsigned options : {0u, unsigned(GradientDrawsBeforeStart | GradientDrawsAfterEnd),
                             unsigned(GradientDrawsBeforeStart)}) {
        BitmapContext context({120, 2}, 1);
        context.canvas().drawLinearGradient(g, {10, 0}, {110, 0}, options);
        SCOPED_TRACE(options);
        // Colours are sampled at pixel centres, so pixel 10 is at (10.5 - 10) / 100 = 0.005 of the
        // way and already about 1% green. The wider tolerance of 0.02 allows for that.
        expectPixel(context, 10, 0, 1, 0, 0, 1, 0.02);
        expectPixel(context, 60, 0, 0, 1, 0, 1, 0.02);
        expectPixel(context, 109, 0, 0, 0, 1, 1, 0.02);
        EXPECT_EQ(context.pixelColor(3, 0).alpha, (options & GradientDrawsBeforeStart) ? 1 : 0);
        EXPECT_EQ(context.pixelColor(116, 0).alpha, (options & GradientDrawsAfterEnd) ? 1 : 0);
    }
}

TEST(Canvas, TiledImageDashesAndLayers) {
    // A 4 x 4 pixel checker of 2 x 2 squares (white top left and bottom right), tiled from (1, 1).
    std::vector<std::uint8_t> px(64, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            if ((x < 2) == (y < 2)) std::memset(&px[(y * 4 + x) * 4], 0xff, 4);
    // The row stride is 16 bytes, 4 pixels of 4 bytes. Each pixel is either all 0xff or all zero,
    // so the order of the channels within it does not matter here.
    Image checker = Image::fromPixels(4, 4, 16, px);
    BitmapContext tiled({20, 20}, 1);
    tiled.canvas().drawTiledImage(checker, Rect(1, 1, 4, 4), Rect(0, 0, 20, 20));
    EXPECT_EQ(tiled.pixelColor(2, 2).alpha, 1);    // white square of the first tile
    EXPECT_EQ(tiled.pixelColor(4, 2).alpha, 0);    // its clear neighbour
    EXPECT_EQ(tiled.pixelColor(10, 10).alpha, 1);  // the same place two tiles on
    // Counting back from the tile origin, pixel 0 is at -1, which wraps to row and column 3 of the
    // tile, in the white bottom right square.
    EXPECT_EQ(tiled.pixelColor(0, 0).alpha, 1);    // tiles extend before the first one too

    BitmapContext dashed({20, 4}, 1);
    dashed.canvas().setLineWidth(2);
    dashed.canvas().setLineDash({4, 4});
    // The stroke is 2 wide around y = 2, so it fills rows 1 and 2 completely. Dashes cover 0..4,
    // 8..12 and 16..20, which leaves pixel 6 in a gap.
    dashed.canvas().strokeLine({0, 2}, {20, 2});
    EXPECT_EQ(dashed.pixelColor(2, 2).alpha, 1);
    EXPECT_EQ(dashed.pixelColor(6, 2).alpha, 0);
    EXPECT_EQ(dashed.pixelColor(10, 2).alpha, 1);

    // A layer takes the alpha as a whole: the overlap of two opaque shapes is not darker.
    BitmapContext layered({10, 4}, 1);
    Canvas& c = layered.canvas();
    c.setAlpha(0.5);
    c.beginTransparencyLayer();
    c.fillRect(Rect(0, 0, 6, 4));
    c.fillRect(Rect(4, 0, 6, 4));
    c.endTransparencyLayer();
    // Pixel 5 is in the overlap at 4..6. Two separate fills at alpha 0.5 would add up to 0.75
    // there. Inside the layer the shapes are drawn at full strength and 0.5 is applied once, when
    // the layer ends.
    EXPECT_NEAR(layered.pixelColor(5, 2).alpha, 0.5, 2 * kByte);
    EXPECT_NEAR(layered.pixelColor(1, 2).alpha, 0.5, 2 * kByte);
    c.endTransparencyLayer();  // unbalanced: refused
    EXPECT_EQ(c.refusedCount(), 1u);
}

// A layer begun inside a clip and a transform lines up with what is drawn around it, at every scale.
TEST(Canvas, ALayerInsideAClipKeepsItsSizeAndPlaceAtEveryScale) {
    for (double scale : {1.0, 2.0, 3.0}) {
        SCOPED_TRACE(scale);
        BitmapContext bitmap({24, 24}, scale);
        Canvas& c = bitmap.canvas();
        c.translate(2, 2);
        c.clip(Path::rect(Rect(2, 2, 16, 16)));
        c.setAlpha(0.5);
        c.beginTransparencyLayer();
        c.setFillColor(Color(1, 0, 0));
        c.fillRect(Rect(0, 0, 24, 24));  // covers the clip
        c.setFillColor(Color(0, 0, 1));
        c.fillRect(Rect(12, 12, 4, 4));  // one square inside it
        c.endTransparencyLayer();
        // Turns a position in device points into a pixel index by cutting off the fraction. The
        // half-point offsets keep each probe off the edges: 4.5 becomes pixel 4, 9 or 13 at scales
        // 1, 2 and 3, while the clip starts at 4, 8 or 12.
        const auto at = [&](double x, double y) { return std::pair{int(x * scale), int(y * scale)}; };
        // In device points the clip spans 4..20 and the square 14..18.
        for (auto [x, y] : {at(4.5, 4.5), at(12, 5), at(19.5, 19.5), at(19.5, 4.5)}) expectPixel(bitmap, x, y, 0.5, 0, 0, 0.5, 2 * kByte);
        // Inside the layer the opaque blue hides the red completely. Had each fill taken the alpha
        // by itself, 0.25 of red would remain here.
        for (auto [x, y] : {at(14.5, 14.5), at(17.5, 17.5)}) expectPixel(bitmap, x, y, 0, 0, 0.5, 0.5, 2 * kByte);
        // These probes lie just outside the clip. The large fill starts at 2 device points and
        // would cover them if the layer had lost the clip.
        for (auto [x, y] : {at(3.5, 3.5), at(20.5, 20.5), at(12, 21)}) expectPixel(bitmap, x, y, 0, 0, 0, 0);
    }
}

// A small tile under a quarter turn, drawn across a bitmap much larger than the tile: every pixel is the
// tile's pixel that the turn brings there, however far from the tile's origin, also when drawn again.
TEST(Canvas, ATurnedTileRepeatsExactlyFarFromItsOrigin) {
    constexpr int kW = 3, kH = 2, kSide = 300;
    std::vector<std::uint8_t> px(kW * kH * 4);
    for (int i = 0; i < kW * kH; ++i) {
        // The six pixels all get different colours, from red 20, green 200, blue 0 to red 220,
        // green 50, blue 35, so taking the wrong tile pixel always shows. No channel exceeds 255,
        // so none spills into its neighbour.
        const std::uint32_t argb = 0xff000000u | std::uint32_t(40 * i + 20) << 16 | std::uint32_t(200 - 30 * i) << 8 | 7u * i;
        std::memcpy(&px[std::size_t(i) * 4], &argb, 4);
    }
    const Image tile = Image::fromPixels(kW, kH, kW * 4, px);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        BitmapContext bitmap({kSide, kSide}, 1);
        Canvas& c = bitmap.canvas();
        // User (x, y) lands on device (y, kSide - x).
        c.translate(0, kSide);
        // In doubles the cosine of this angle is about 6e-17 and not zero, so the turn is not a
        // perfect quarter turn by arithmetic alone. The comparison below allows no deviation at
        // all.
        c.rotate(-std::numbers::pi / 2);
        c.drawTiledImage(tile, Rect(0, 0, kW, kH), Rect(0, 0, kSide, kSide));
        const Image shown = bitmap.image();
        int wrong = 0;
        // Undoes the turn: device pixel (x, y) comes from user column kSide - 1 - y and row x.
        // Pixel (4, 0), for example, comes from column 299 and row 4, which is tile pixel (2, 0).
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                if (shown.pixel(x, y) != tile.pixel((kSide - 1 - y) % kW, x % kH)) ++wrong;
        EXPECT_EQ(wrong, 0);
    }
}

// A tile filtered under a scale or a turn, as a layer's pattern is drawn frame after frame: each frame is
// the same as the first, also from a new tile of the same pixels (a screen made again), and another tile
// drawn the same way is not shown the first one's pixels.
TEST(Canvas, APatternDrawnAgainTheSameWayShowsTheSamePixels) {
    auto makeTile = [](int seed, bool opaque) {
        constexpr int kW = 5, kH = 3;
        std::vector<std::uint8_t> px(kW * kH * 4);
        for (int i = 0; i < kW * kH; ++i) {
            // In a tile that is not opaque, pixels 0, 4, 8 and 12 come out as all zero, so the
            // background must show through the pattern there.
            const std::uint32_t alpha = opaque ? 255 : i % 4 == 0 ? 0 : 255 - 20 * std::uint32_t(i);
            // The seed shifts the colours, so that two tiles of one shape differ: pixel 1 of an
            // opaque tile has red 38 with seed 1 and red 127 with seed 90.
            const std::uint32_t v = (alpha * std::uint32_t(i * 37 + seed) / 255) & 0xff;
            const std::uint32_t argb = alpha << 24 | v << 16 | (alpha - v / 2) << 8 | v / 3;
            std::memcpy(&px[std::size_t(i) * 4], &argb, 4);
        }
        // At scale 2 the 5 x 3 pixels measure 2.5 x 1.5 points. On the screen of scale 3 that is
        // 7.5 x 4.5 device pixels, so the tile cannot be copied pixel for pixel and has to be
        // filtered.
        return Image::fromPixels(kW, kH, kW * 4, px).withScale(2);
    };
    struct Case {
        const char* name;
        bool turned;
        Point origin;  // of the patterned area, in points
        bool opaque;   // a paper of no transparent pixel
    };
    for (const Case& k : {Case{"upright", false, {0, 0}, false}, Case{"upright, moved down", false, {0, 44}, false},
                          Case{"turned", true, {0, 0}, false}, Case{"turned, moved", true, {3, 44}, false},
                          Case{"opaque, upright", false, {0, 0}, true}, Case{"opaque, turned", true, {3, 44}, true}}) {
        SCOPED_TRACE(k.name);
        auto draw = [&](const Image& tile) {
            BitmapContext screen({60, 90}, 3, true);
            Canvas& c = screen.canvas();
            c.setFillColor(Color(0.2, 0.6, 0.4));
            c.fillRect(Rect(0, 0, 60, 90));  // what the pattern is drawn over
            c.translate(k.origin.x, k.origin.y);
            if (k.turned) {
                // A quarter turn about the origin would send the 40 x 40 area to negative y.
                // Moving down by 40 first brings it back onto the same square the upright case
                // fills.
                c.translate(0, 40);
                c.rotate(-std::numbers::pi / 2);
            }
            c.drawTiledImage(tile, Rect(0, 0, tile.size().width, tile.size().height), Rect(0, 0, 40, 40));
            return screen.takeImage();
        };
        // Both images come from draw and are 180 x 270 pixels, so going by the size of the first
        // one is enough.
        auto differing = [](const Image& a, const Image& b) {
            int count = 0;
            for (int y = 0; y < a.pixelHeight(); ++y)
                for (int x = 0; x < a.pixelWidth(); ++x) count += a.pixel(x, y) != b.pixel(x, y);
            return count;
        };
        const Image tile = makeTile(1, k.opaque), other = makeTile(90, k.opaque);
        const Image first = draw(tile);
        for (int frame = 1; frame < 3; ++frame) EXPECT_EQ(differing(draw(tile), first), 0) << "frame " << frame;
        EXPECT_EQ(differing(draw(makeTile(1, k.opaque)), first), 0);
        const Image otherFirst = draw(other);
        // Only the pixels differ between the two tiles, while size, scale and transform are equal.
        // A result reused on the strength of the geometry alone would make this count 0.
        EXPECT_GT(differing(otherFirst, first), 0);
        EXPECT_EQ(differing(draw(other), otherFirst), 0);
    }
}

// The bitmap handed over is the one drawn; the context draws nowhere afterwards.
TEST(BitmapContext, TakingTheImageHandsOverThePixels) {
    for (bool opaque : {false, true}) {
        SCOPED_TRACE(opaque);
        BitmapContext context({4, 3}, 2, opaque);
        context.canvas().setFillColor(Color(1, 0, 0, 0.5));
        // Fills pixel columns 0 to 3 of 8, so pixel (7, 5) in the far corner keeps the starting
        // value: black in an opaque bitmap, clear otherwise.
        context.canvas().fillRect(Rect(0, 0, 2, 3));
        // Must come before takeImage, after which the context has no bitmap left to copy.
        const Image copy = context.image();
        const Image taken = context.takeImage();
        ASSERT_FALSE(taken.isNull());
        EXPECT_EQ(taken.pixelWidth(), 8);
        EXPECT_EQ(taken.scale(), 2);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) EXPECT_EQ(taken.pixel(x, y), copy.pixel(x, y)) << x << "," << y;
        EXPECT_EQ(taken.pixel(7, 5), opaque ? 0xff000000u : 0u);
        EXPECT_FALSE(context.isValid());
        EXPECT_TRUE(context.takeImage().isNull());
        // The rectangle covers the whole bitmap, so pixel (7, 5) would change if the context still
        // drew into the image it gave away.
        context.canvas().fillRect(Rect(0, 0, 4, 3));  // lands nowhere
        EXPECT_EQ(taken.pixel(7, 5), opaque ? 0xff000000u : 0u);
    }
}

TEST(BitmapContext, SizesScalesAndOpacity) {
    // 10.2 points at scale 3 are 30.6 pixels, which become 31 whole ones. The image then reports
    // its size from its pixels, 31 / 3 points, and not the 10.2 asked for.
    BitmapContext three({10.2, 5}, 3);
    EXPECT_EQ(three.pixelWidth(), 31);
    EXPECT_EQ(three.pixelHeight(), 15);
    EXPECT_EQ(three.image().scale(), 3);
    EXPECT_NEAR(three.image().size().width, 31.0 / 3, 1e-12);

    BitmapContext opaque({2, 2}, 1, true);
    expectPixel(opaque, 0, 0, 0, 0, 0, 1);
    EXPECT_EQ(opaque.image().pixel(1, 1), 0xff000000u);

    // Zero, NaN and negative sizes, and one that is too large: 40000 points at scale 2 are 80000
    // pixels, beyond the 32767 a cairo image surface can have on a side.
    for (Size bad : {Size{0, 4}, Size{NAN, 4}, Size{-3, 4}, Size{40000, 1}}) {
        BitmapContext invalid(bad, 2);
        EXPECT_FALSE(invalid.isValid());
        invalid.canvas().fillRect(Rect(0, 0, 1, 1));  // draws nowhere, no crash
        EXPECT_TRUE(invalid.image().isNull());
    }
}

TEST(Canvas, SampleSheetScreenshot) {
    BitmapContext context({360, 240}, 2, true);
    Canvas& c = context.canvas();
    c.setFillColor(Color::fromHex(0xF4F1E8));
    c.fillRect(Rect(0, 0, 360, 240));

    c.save();
    c.clipToRect(Rect(10, 10, 100, 100));
    // The gradient runs only from y = 30 to 90 while the clip spans 10 to 110. The two flags fill
    // the bands above and below with the end colours.
    c.drawLinearGradient(Gradient(std::vector<Color>{Color::fromRGB255(213, 81, 23), Color::fromHex(0xF2C14E),
                                                     Color::fromHex(0x2E86AB)}),
                         {10, 30}, {10, 90}, GradientDrawsBeforeStart | GradientDrawsAfterEnd);
    c.restore();
    c.save();
    c.clip(Path::roundedRect(Rect(120, 10, 100, 100), 16));
    c.drawLinearGradient(Gradient(std::vector<Color>{Color::white(), Color::fromHex(0x7A9E7E)}), {120, 10},
                         {220, 110});
    c.restore();

    c.save();
    c.setShadow({0, 2}, 2, Color::darkGray());
    c.setStrokeColor(Color::fromHex(0xAA3000));
    c.setLineWidth(2);
    c.setLineJoin(LineJoin::Round);
    Path line;
    line.moveTo({240, 90});
    line.lineTo({270, 40});
    line.curveTo({290, 10}, {310, 100}, {350, 30});
    c.strokePath(line);
    for (Point p : {Point{240, 90}, Point{270, 40}, Point{350, 30}}) {
        c.setFillColor(Color::fromHex(0xAA3000));
        c.fillEllipse(Rect(p.x - 3, p.y - 3, 6, 6));
        c.setFillColor(Color(1, 1, 1, 0.6));
        c.fillEllipse(Rect(p.x - 2, p.y - 2, 4, 4));
    }
    c.restore();

    Path rings;
    rings.addEllipse(Rect(10, 130, 90, 90));
    rings.addEllipse(Rect(35, 155, 40, 40));
    c.setFillColor(Color::fromHex(0x2E86AB));
    // The two circles share the centre (55, 175), with radii 45 and 20, so the even-odd rule
    // leaves a ring.
    c.fillPath(rings, FillRule::EvenOdd);

    c.save();
    // Moves the origin to the middle of the shape first. The rectangle is centred on the origin,
    // so it turns about its own centre.
    c.translate(165, 175);
    c.rotate(std::numbers::pi / 8);
    c.setStrokeColor(Color::black());
    c.setLineDash({6, 3});
    c.setLineCap(LineCap::Round);
    c.strokeRect(Rect(-45, -35, 90, 70));
    c.restore();

    BitmapContext glyph({20, 20}, 2);
    glyph.canvas().fillEllipse(Rect(2, 2, 16, 16));
    c.drawImage(tinted(glyph.image(), Color::fromRGB255(213, 81, 23)), Rect(230, 130, 40, 40));
    c.drawTiledImage(Image::filled(1, 1, Color(0, 0, 0, 0.2)).withScale(1), Rect(280, 130, 4, 4),
                     Rect(280, 130, 70, 20));
    c.setBlendMode(BlendMode::Multiply);
    c.setFillColor(Color::fromHex(0xF2C14E));
    c.fillRect(Rect(280, 160, 70, 60));
    // No save surrounds the change of blend mode, so it has to be set back by hand before the text
    // is drawn.
    c.setBlendMode(BlendMode::Normal);
    // The callback draws with plain cairo calls in the canvas's coordinates. cairo_move_to sets
    // the baseline, here y = 212, within the text's rectangle of 200 to 214.
    c.drawText({"Sample", Rect(290, 200, 60, 14), {290, 200}, Color::black(), "DejaVu Sans 10"}, [](cairo_t* cr) {
        cairo_move_to(cr, 290, 212);
        cairo_set_font_size(cr, 12);
        cairo_show_text(cr, "Sample");
    });

    const char* folder = std::getenv("TEST_ARTIFACTS");
    std::string dir = folder ? folder : std::filesystem::temp_directory_path().string();
    std::string path = dir + "/graphics-canvas-sample.png";
    foundation::Error error;
    // Stops the test on failure, so the path is printed only for a file that was written. The name
    // is fixed, so a later run with the same folder writes to the same path.
    ASSERT_TRUE(writePNGFile(context.image(), path, &error)) << error.description;
    std::cout << "canvas sample written to " << path << "\n";
    EXPECT_EQ(cairo_status(c.cairo()), CAIRO_STATUS_SUCCESS);
    // The pixels of the sheet are not compared; the test asks only that every call was accepted
    // and that cairo is free of errors.
    EXPECT_EQ(c.refusedCount(), 0u);
}
