#include <gtest/gtest.h>

#include <numbers>

#include "platform/graphics/Gradient.h"
#include "platform/graphics/Path.h"

using namespace graphics;

namespace {
constexpr double kPi = std::numbers::pi;

void expectRectNear(const Rect& actual, const Rect& expected, double tolerance = 1e-9) {
    EXPECT_NEAR(actual.minX(), expected.minX(), tolerance);
    EXPECT_NEAR(actual.minY(), expected.minY(), tolerance);
    EXPECT_NEAR(actual.maxX(), expected.maxX(), tolerance);
    EXPECT_NEAR(actual.maxY(), expected.maxY(), tolerance);
}
}  // namespace

TEST(Path, BoundingBoxFollowsCurvesNotControlPoints) {
    expectRectNear(Path::ellipse(Rect(10, 20, 40, 10)).boundingBox(), Rect(10, 20, 40, 10));
    expectRectNear(Path::roundedRect(Rect(0, 0, 30, 20), 5).boundingBox(), Rect(0, 0, 30, 20));

    Path quad;
    quad.moveTo({0, 0});
    quad.quadCurveTo({5, 10}, {10, 0});  // apex at half the control height
    expectRectNear(quad.boundingBox(), Rect(0, 0, 10, 5));
    EXPECT_TRUE(Path().boundingBox().isNull());
}

TEST(Path, ArcsRunInTheAskedDirection) {
    // A quarter from 0 to pi/2 with increasing angles passes through +x+y.
    Path forward;
    forward.addArc({0, 0}, 10, 0, kPi / 2);
    expectRectNear(forward.boundingBox(), Rect(0, 0, 10, 10), 1e-6);
    // The same ends with decreasing angles go the long way round.
    Path backward;
    backward.addArc({0, 0}, 10, 0, kPi / 2, true);
    expectRectNear(backward.boundingBox(), Rect(-10, -10, 20, 20), 1e-6);
    EXPECT_NEAR(backward.currentPoint().x, 0, 1e-9);
    EXPECT_NEAR(backward.currentPoint().y, 10, 1e-9);

    // A line joins the current point to the arc.
    Path joined;
    joined.moveTo({-20, 0});
    joined.addArc({0, 0}, 10, kPi, 3 * kPi / 2);
    EXPECT_EQ(joined.elements()[1].type, Path::ElementType::LineTo);
}

TEST(Path, RoundedRectRadiusIsClampedAndTransformsApply) {
    // Radius 100 on a 20 x 10 rectangle becomes 5: a stadium, still inside its rectangle.
    expectRectNear(Path::roundedRect(Rect(0, 0, 20, 10), 100).boundingBox(), Rect(0, 0, 20, 10));
    Path p = Path::rect(Rect(1, 1, 2, 2)).transformed(AffineTransform::scale(10, 10));
    expectRectNear(p.boundingBox(), Rect(10, 10, 20, 20));
    Path bad;
    bad.moveTo({0, 0});
    bad.lineTo({NAN, 1});
    EXPECT_FALSE(bad.isFinite());
}

TEST(Gradient, StopsAreOrderedAndBlended) {
    Gradient g({{1, Color::white()}, {0, Color::black()}, {0.5, Color(1, 0, 0)}});
    EXPECT_EQ(g.stops().front().color, Color::black());
    EXPECT_EQ(g.colorAt(0.25), Color(0.5, 0, 0));
    EXPECT_EQ(g.colorAt(-1), Color::black());
    EXPECT_EQ(g.colorAt(2), Color::white());
    Gradient even(std::vector<Color>{Color::black(), Color::white(), Color::black()});
    EXPECT_EQ(even.stops()[1].location, 0.5);
}
