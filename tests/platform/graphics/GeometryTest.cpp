/*
 * Pins the arithmetic of rectangles, affine transforms and colours with small hand-checkable
 * values. Expectations use exact equality where the inputs give exact results, and a tolerance
 * where sines, cosines or an inverse bring in rounding. The rectangle cases keep two states apart:
 * an empty rectangle still has a position, while a null one stands for no rectangle. The tests
 * share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <numbers>

#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"

using namespace graphics;

namespace {
void expectRectNear(const Rect& actual, const Rect& expected) {
    EXPECT_NEAR(actual.minX(), expected.minX(), 1e-9);
    EXPECT_NEAR(actual.minY(), expected.minY(), 1e-9);
    EXPECT_NEAR(actual.width(), expected.width(), 1e-9);
    EXPECT_NEAR(actual.height(), expected.height(), 1e-9);
}
}  // namespace

TEST(Rect, EdgesAndStandardizing) {
    Rect r(10, 20, -4, 6);  // negative width: spans 6..10
    EXPECT_EQ(r.minX(), 6);
    EXPECT_EQ(r.maxX(), 10);
    EXPECT_EQ(r.midY(), 23);
    EXPECT_EQ(r.standardized(), Rect(6, 20, 4, 6));
    EXPECT_TRUE(Rect(1, 1, 0, 5).isEmpty());
    EXPECT_FALSE(Rect(1, 1, 0, 5).isNull());
    EXPECT_TRUE(Rect::null().isNull());
    EXPECT_TRUE(Rect::null().isEmpty());
}

TEST(Rect, SetOperations) {
    struct Case {
        Rect a, b, intersection, unionRect;
    };
    const Case cases[] = {
        {{0, 0, 10, 10}, {5, 5, 10, 10}, {5, 5, 5, 5}, {0, 0, 15, 15}},
        {{0, 0, 10, 10}, {10, 0, 5, 5}, {10, 0, 0, 5}, {0, 0, 15, 10}},  // touching edges: empty, not null
        {{0, 0, 4, 4}, {1, 1, 2, 2}, {1, 1, 2, 2}, {0, 0, 4, 4}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a.intersection(c.b), c.intersection);
        EXPECT_EQ(c.a.unionWith(c.b), c.unionRect);
    }
    // A gap gives null, unlike touching edges. Null adds nothing to a union and wipes out an
    // intersection.
    EXPECT_TRUE(Rect(0, 0, 1, 1).intersection(Rect(5, 5, 1, 1)).isNull());
    EXPECT_EQ(Rect::null().unionWith(Rect(1, 2, 3, 4)), Rect(1, 2, 3, 4));
    EXPECT_TRUE(Rect::null().intersection(Rect(1, 2, 3, 4)).isNull());
}

TEST(Rect, ContainsInsetOffsetIntegral) {
    Rect r(0, 0, 10, 10);
    EXPECT_TRUE(r.contains(Point{0, 0}));
    EXPECT_FALSE(r.contains(Point{10, 5}));  // right edge is outside
    EXPECT_TRUE(r.contains(Rect(2, 2, 8, 8)));
    EXPECT_FALSE(r.contains(Rect(2, 2, 9, 8)));
    EXPECT_EQ(r.insetBy(2, 3), Rect(2, 3, 6, 4));
    EXPECT_EQ(r.insetBy(-1, -1), Rect(-1, -1, 12, 12));
    // Taking 6 from both sides of a width of 10 leaves -2, which must give null and not a flipped
    // rectangle.
    EXPECT_TRUE(r.insetBy(6, 0).isNull());
    EXPECT_EQ(r.offsetBy(3, -2), Rect(3, -2, 10, 10));
    // Edges move outward to whole numbers: x 0.5..2.7 becomes 0..3 and y 1.2..4.3 becomes 1..5.
    EXPECT_EQ(Rect(0.5, 1.2, 2.2, 3.1).integral(), Rect(0, 1, 3, 4));
    // The insets run top, left, bottom, right: width 10 - 2 - 4 = 4, height 10 - 1 - 3 = 6.
    EXPECT_EQ(insetRect(r, EdgeInsets{1, 2, 3, 4}), Rect(2, 1, 4, 6));
}

TEST(AffineTransform, ConcatenationOrderAndInverse) {
    const AffineTransform t = AffineTransform::translation(10, 0);
    const AffineTransform s = AffineTransform::scale(2, 3);
    // Scale first, then translate.
    EXPECT_EQ(s.concatenating(t).apply(Point{1, 1}), (Point{12, 3}));
    // A canvas's translate after a scale moves in scaled units.
    EXPECT_EQ(s.translatedBy(10, 0).apply(Point{1, 1}), (Point{22, 3}));

    const AffineTransform r = AffineTransform::rotation(std::numbers::pi / 2);
    Point p = r.apply(Point{1, 0});  // x axis turns onto y
    EXPECT_NEAR(p.x, 0, 1e-12);
    EXPECT_NEAR(p.y, 1, 1e-12);

    const AffineTransform m = s.rotatedBy(0.7).translatedBy(-3, 5);
    Point q = m.inverted().apply(m.apply(Point{4, -9}));
    EXPECT_NEAR(q.x, 4, 1e-9);
    EXPECT_NEAR(q.y, -9, 1e-9);
    EXPECT_FALSE(AffineTransform::scale(0, 1).isInvertible());
    // A transform without an inverse comes back unchanged, so only isInvertible() tells a caller
    // that the inversion failed.
    EXPECT_EQ(AffineTransform::scale(0, 1).inverted(), AffineTransform::scale(0, 1));

    EXPECT_EQ(t.apply(Size{3, 4}), (Size{3, 4}));  // sizes ignore translation
    // The turn maps (x, y) to (-y, x), so x 0..2 becomes y 0..2 and y 0..1 becomes x -1..0.
    expectRectNear(r.apply(Rect(0, 0, 2, 1)), Rect(-1, 0, 1, 2));
}

TEST(Color, ClampsAndConverts) {
    // NaN counts as 0; the other components clamp to 0..1.
    EXPECT_EQ(Color(1.5, -1, NAN, 2), Color(1, 0, 0, 1));
    const Color hex = Color::fromHex(0xCE5123);
    EXPECT_DOUBLE_EQ(hex.red(), 206.0 / 255);
    EXPECT_DOUBLE_EQ(hex.green(), 81.0 / 255);
    EXPECT_DOUBLE_EQ(hex.blue(), 35.0 / 255);
    EXPECT_EQ(hex.alpha(), 1);
    EXPECT_EQ(Color::fromHex(0xFF00CE5123ull), hex);  // bits above 23 are ignored
    EXPECT_EQ(Color::fromRGB255(213, 81, 23), Color(213.0 / 255, 81.0 / 255, 23.0 / 255));

    // Components blend without alpha weighting: red is halfway from 0 to 1 even though the first
    // colour is fully transparent.
    const Color mid = Color(0, 0, 0, 0).blended(Color(1, 0.5, 0, 1), 0.5);
    EXPECT_DOUBLE_EQ(mid.red(), 0.5);
    EXPECT_DOUBLE_EQ(mid.green(), 0.25);
    EXPECT_DOUBLE_EQ(mid.alpha(), 0.5);
    // The fraction is clamped too, so 7 acts as 1.
    EXPECT_EQ(Color::black().blended(Color::white(), 7), Color::white());

    const auto pm = Color(1, 0.5, 0, 0.5).premultiplied();
    EXPECT_DOUBLE_EQ(pm.red, 0.5);
    EXPECT_DOUBLE_EQ(pm.green, 0.25);
    EXPECT_DOUBLE_EQ(pm.alpha, 0.5);
    EXPECT_EQ(Color::fromPremultiplied(0.5, 0.25, 0, 0.5), Color(1, 0.5, 0, 0.5));
    // With zero alpha there is nothing to divide by, so the leftover red is dropped.
    EXPECT_EQ(Color::fromPremultiplied(0.5, 0, 0, 0), Color::clear());
}
