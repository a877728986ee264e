#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/RecordingCanvas.h"
#include "platform/graphics/Transform3D.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"
#include "tests/support/ScreenTestReset.h"

namespace {

using graphics::Color;
using graphics::Point;
using graphics::ProjectiveTransform;
using graphics::Rect;
using graphics::Transform3D;

void expectPoint(Point actual, Point expected, const char* what, double tolerance = 1e-9) {
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
}

// A local point (x, y) of a layer turned by `angle` about its vertical axis and seen from `distance`, its
// anchor at `position`: the closed form the carousel relies on.
Point turned(Point local, double angle, double distance, Point position) {
    const double z = -local.x * std::sin(angle);
    const double w = 1 - z / distance;
    return {position.x + local.x * std::cos(angle) / w, position.y + local.y / w};
}

TEST(PerspectiveTest, RectToQuadTakesEachCornerToItsPointAndBack) {
    const Rect rect(10, 20, 200, 100);
    struct Case {
        const char* name;
        std::array<Point, 4> quad;
    } cases[] = {
        {"moved and scaled", {{{0, 0}, {100, 0}, {100, 50}, {0, 50}}}},
        {"trapezoid", {{{0, 10}, {80, 0}, {80, 100}, {0, 90}}}},
        {"skewed", {{{5, 5}, {120, 30}, {140, 140}, {-10, 100}}}},
    };
    for (const auto& c : cases) {
        const auto map = ProjectiveTransform::rectToQuad(rect, c.quad);
        ASSERT_TRUE(map) << c.name;
        expectPoint(map->apply({10, 20}), c.quad[0], c.name, 1e-9);
        expectPoint(map->apply({210, 20}), c.quad[1], c.name, 1e-9);
        expectPoint(map->apply({210, 120}), c.quad[2], c.name, 1e-9);
        expectPoint(map->apply({10, 120}), c.quad[3], c.name, 1e-9);
        expectPoint(map->inverted().apply(c.quad[2]), {210, 120}, c.name, 1e-9);
    }
    EXPECT_FALSE(ProjectiveTransform::rectToQuad(rect, {{{0, 0}, {1, 1}, {2, 2}, {3, 3}}})) << "on one line";
    EXPECT_FALSE(ProjectiveTransform::rectToQuad(Rect(0, 0, 0, 10), {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}));
}

TEST(PerspectiveTest, PerspectiveScalesByDepthAndPointsBehindTheEyeHaveNoImage) {
    const Transform3D t = Transform3D::translation(0, 0, 100).concatenating(Transform3D::perspective(500));
    // At depth 100 of 500 everything is 1 / (1 - 0.2) = 1.25 times larger.
    expectPoint(t.flattened().apply({40, -8}), {50, -10}, "in front");
    const Transform3D behind = Transform3D::translation(0, 0, 600).concatenating(Transform3D::perspective(500));
    EXPECT_FALSE(behind.flattened().apply(Point{1, 1}).isFinite());
    EXPECT_TRUE(behind.flattened().apply(Rect(0, 0, 1, 1)).isNull());
}

class PerspectiveLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_shared<ui::Window>(Rect(0, 0, 400, 300));
        window->setBackgroundColor(Color::white());
        card = std::make_shared<ui::View>(Rect(150, 50, 100, 100));
        card->setBackgroundColor(Color(1, 0, 0, 1));
        auto right = std::make_shared<ui::View>(Rect(50, 0, 50, 100));
        right->setBackgroundColor(Color(0, 0, 1, 1));
        card->addSubview(right);
        window->addSubview(card);
        card->layer()->setTransform3D(
            Transform3D::rotation(angle, 0, 1, 0).concatenating(Transform3D::perspective(500)));
    }

    const double angle = std::numbers::pi / 4;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<ui::View> card;
};

TEST_F(PerspectiveLayerTest, RecordingCanvasLogsTheLayerAsOneImageThroughItsProjectedCorners) {
    graphics::RecordingCanvas canvas({800, 600}, graphics::AffineTransform::scale(2, 2));
    ui::renderLayer(*window->layer(), canvas);
    const auto quads = canvas.operations(graphics::RecordedOperation::Kind::DrawImageInQuad);
    ASSERT_EQ(quads.size(), 1u) << canvas.describe();
    const Point position{200, 100};
    const Point corners[4] = {{-50, -50}, {50, -50}, {50, 50}, {-50, 50}};
    for (int i = 0; i < 4; ++i) {
        const Point expected = turned(corners[i], angle, 500, position);
        expectPoint(quads[0].quad[std::size_t(i)], expected, "raw corner", 1e-6);
        expectPoint(quads[0].deviceQuad[std::size_t(i)], {expected.x * 2, expected.y * 2}, "device corner", 1e-6);
    }
    // The +x side turned away: the right edge is shorter than the left.
    EXPECT_LT(quads[0].quad[2].y - quads[0].quad[1].y, quads[0].quad[3].y - quads[0].quad[0].y);
    // Drawn flat at the canvas's scale, sublayers inside: 100 points at scale 2.
    EXPECT_EQ(quads[0].image.pixelWidth(), 200);
    EXPECT_EQ(quads[0].image.pixelHeight(), 200);
    EXPECT_EQ(quads[0].image.premultipliedColorAt(150, 100).blue, 1) << "the sublayer is in the image";
    // Nothing of the card is drawn directly on the canvas.
    EXPECT_TRUE(canvas.operations(graphics::RecordedOperation::Kind::FillPath).size() == 1) << canvas.describe();
}

TEST_F(PerspectiveLayerTest, PixelsFollowTheQuadAndTouchesAndConversionsFollowTheSameMap) {
    const graphics::Image image = window->renderImage(2);
    ASSERT_TRUE(graphics::writePNGFile(image, testsupport::artifactPath("perspective_card.png")));
    auto colorAt = [&](Point p) { return image.premultipliedColorAt(int(p.x * 2), int(p.y * 2)); };
    const Point position{200, 100};
    // Well inside each half of the turned card.
    const auto left = colorAt(turned({-25, 0}, angle, 500, position));
    EXPECT_NEAR(left.red, 1, 0.02);
    EXPECT_NEAR(left.blue, 0, 0.02);
    const auto right = colorAt(turned({25, 0}, angle, 500, position));
    EXPECT_NEAR(right.blue, 1, 0.02);
    EXPECT_NEAR(right.red, 0, 0.02);
    // Beyond the turned right edge, within the flat frame: background.
    const Point edge = turned({50, 0}, angle, 500, position);
    const auto outside = colorAt({edge.x + 4, 100});
    EXPECT_NEAR(outside.red, 1, 0.02);
    EXPECT_NEAR(outside.green, 1, 0.02);
    // Near the left top corner, which comes closer: above the flat top edge yet inside the card.
    const Point top = turned({-48, -50}, angle, 500, position);
    EXPECT_LT(top.y, 50);
    EXPECT_NEAR(colorAt({top.x, top.y + 1}).red, 1, 0.05);

    // Within the quad's box but above its slanted top edge: nothing of the card.
    const Point farTop = turned({45, -50}, angle, 500, position);
    const auto above = colorAt({farTop.x, turned({-50, -50}, angle, 500, position).y + 1});
    EXPECT_NEAR(above.red, 1, 0.02);
    EXPECT_NEAR(above.blue, 1, 0.02);

    // Hit testing and conversions use the projective map.
    const Point inRight = turned({30, 10}, angle, 500, position);
    auto hit = window->hitTest(inRight, nullptr);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit.get(), card->subviews()[0].get());
    expectPoint(card->convertPointFrom(inRight, nullptr), {80, 60}, "back into the card", 1e-6);
    expectPoint(card->convertPointTo({80, 60}, nullptr), inRight, "out of the card", 1e-6);
    EXPECT_EQ(window->hitTest({edge.x + 4, 100}, nullptr), window);
    const Rect frame = card->frame();
    EXPECT_NEAR(frame.minY(), turned({-50, -50}, angle, 500, position).y, 1e-6);
    EXPECT_NEAR(frame.maxX(), turned({50, 50}, angle, 500, position).x, 1e-6);
}

}  // namespace
