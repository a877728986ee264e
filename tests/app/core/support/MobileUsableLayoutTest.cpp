/*
 * Checks the pure geometry and text measuring helpers, along with two that look at live views and
 * windows. The frame functions take a frame and its container and return a new frame of the same
 * size. The text functions measure a string in an optional font within a fixed width or height.
 * The window test resets the application itself, as these tests have no fixture to do it.
 */
#include <gtest/gtest.h>

#include <memory>

#include "app/core/support/MobileUsableLayout.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace {

using graphics::Rect;
using M = MobileUsableLayout;

TEST(MobileUsableLayout, AlignmentCodesPlaceTheFrameInTheContainersOwnCoordinates) {
    const Rect frame(7, 9, 100, 40);
    const Rect container(0, 0, 320, 568);
    struct Case {
        int code;
        double x, y;
    };
    // Code 0 centers both ways: (320 - 100) / 2 = 110 and (568 - 40) / 2 = 264. Far edges are the
    // container's size less the frame's, so 220 and 528. Codes 9 and 10 center along one axis and
    // keep the frame's own value on the other. The unknown codes 11 and -1 return the frame
    // unchanged.
    const Case cases[] = {
        {0, 110, 264}, {1, 110, 0}, {2, 110, 528}, {3, 0, 264}, {4, 220, 264}, {5, 0, 0},
        {6, 220, 0},   {7, 0, 528}, {8, 220, 528}, {9, 110, 9}, {10, 7, 264}, {11, 7, 9}, {-1, 7, 9},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(M::layoutFrame(frame, container, c.code), Rect(c.x, c.y, 100, 40)) << c.code;
        // The container's origin plays no part.
        EXPECT_EQ(M::layoutFrame(frame, container.offsetBy(50, 50), c.code), Rect(c.x, c.y, 100, 40)) << c.code;
    }
    // A frame wider than its container is still centered and sticks out on both sides: (320 - 400)
    // / 2 = -40.
    EXPECT_EQ(M::layoutFrame(Rect(0, 0, 400, 10), container, 1), Rect(-40, 0, 400, 10));
    // Halves are kept rather than rounded to whole points: (20 - 11) / 2 = 4.5.
    EXPECT_EQ(M::layoutFrame(Rect(0, 0, 11, 10), Rect(0, 0, 20, 20), 0), Rect(4.5, 5, 11, 10));
    // The single-direction helpers leave the other coordinate as it was, here 7 or 9.
    EXPECT_EQ(M::centerFrameHorizontally(frame, container), Rect(110, 9, 100, 40));
    EXPECT_EQ(M::centerFrameVertically(frame, container), Rect(7, 264, 100, 40));
    EXPECT_EQ(M::layoutFrameToRightSide(frame, container), Rect(220, 9, 100, 40));
    EXPECT_EQ(M::layoutFrameToBottom(frame, container), Rect(7, 528, 100, 40));
}

TEST(MobileUsableLayout, ViewFramesInWindowCoordinatesAndTheKeyWindow) {
    ui::Application::resetShared();
    auto window = std::make_shared<ui::Window>(Rect(0, 0, 320, 480));
    auto scroller = std::make_shared<ui::View>(Rect(0, 100, 320, 300));
    // A bounds origin of 40 acts like scrolled content, so the field ends up at 100 + 60 - 40 =
    // 120 in the window.
    scroller->setBounds({0, 40, 320, 300});
    auto field = std::make_shared<ui::View>(Rect(10, 60, 100, 30));
    window->addSubview(scroller);
    scroller->addSubview(field);
    EXPECT_EQ(M::viewFrameAtScreenCoordinates(*field), Rect(10, 120, 100, 30));
    // A window itself and a view that is in no window both give an empty rectangle, so callers
    // cannot tell these cases from the result.
    EXPECT_EQ(M::viewFrameAtScreenCoordinates(*window), Rect());
    EXPECT_EQ(M::viewFrameAtScreenCoordinates(ui::View(Rect(5, 5, 5, 5))), Rect());

    // Adds nothing but its type, so the type alone is what keeps it from being found.
    struct OverlayWindow : ui::Window {
        using ui::Window::Window;
    };
    EXPECT_EQ(M::keyWindow(), nullptr);
    auto overlay = std::make_shared<OverlayWindow>(Rect(0, 0, 320, 480));
    overlay->makeKeyAndVisible();
    EXPECT_EQ(M::keyWindow(), nullptr);  // a subclass does not count, even first
    window->makeKeyAndVisible();
    EXPECT_EQ(M::keyWindow(), window);
    // Without this the key window would stay behind for whichever test runs next.
    ui::Application::resetShared();
}

TEST(MobileUsableLayout, FontsAndTextMeasurement) {
    const graphics::Font base = graphics::Font::named("HelveticaNeue-Bold", 12);
    // The second argument is added to the point size, 12 + 2 = 14, and may be negative; weight and
    // family are carried over.
    const graphics::Font larger = M::font(base, 2);
    EXPECT_EQ(larger.pointSize, 14);
    EXPECT_EQ(larger.weight, graphics::FontWeight::Bold);
    EXPECT_EQ(larger.family, base.family);
    EXPECT_EQ(M::font(base, -2).pointSize, 10);

    // Without a font there is nothing to measure with, and the size is zero even for text that is
    // not empty.
    EXPECT_EQ(M::requiredTextSizeWithFixedWidth("anything", std::nullopt, 100), graphics::Size());
    EXPECT_EQ(M::requiredTextSizeWithFixedHeight("anything", std::nullopt, 100), graphics::Size());
    const std::string text = "How was your day today, all things considered?";
    // At 1000 points the text fits on one line, which makes this the reference for the wrapped,
    // fixed-height and truncated measurements below.
    graphics::Size wide = M::requiredTextSizeWithFixedWidth(text, base, 1000);
    graphics::Size narrow = M::requiredTextSizeWithFixedWidth(text, base, 80);
    EXPECT_LE(narrow.width, 80);
    EXPECT_GT(narrow.height, 2 * wide.height);  // wrapped into several lines
    // A height of one font size leaves the width open, so the text is not wrapped and is as wide
    // as in the reference.
    graphics::Size oneLine = M::requiredTextSizeWithFixedHeight(text, base, base.pointSize);
    EXPECT_NEAR(oneLine.width, wide.width, 0.01);
    graphics::Size clipped = M::requiredTextSizeWithFixedWidth(text, base, 80, graphics::LineBreakMode::TruncatingTail,
                                                               graphics::TextAlignment::Center);
    EXPECT_NEAR(clipped.height, wide.height, 0.01);  // truncation keeps one line

    auto attributes = M::drawingAttributesWithFont(base, graphics::Color(1, 0, 0), graphics::LineBreakMode::Clipping,
                                                   graphics::TextAlignment::Right);
    EXPECT_EQ(attributes.font, base);
    EXPECT_EQ(attributes.foregroundColor, graphics::Color(1, 0, 0));
    ASSERT_TRUE(attributes.paragraphStyle);
    EXPECT_EQ(attributes.paragraphStyle->lineBreakMode, graphics::LineBreakMode::Clipping);
    EXPECT_EQ(attributes.paragraphStyle->alignment, graphics::TextAlignment::Right);
    // What an overload is not given stays unset instead of getting a default: no paragraph style
    // here, and no color in the next check.
    EXPECT_FALSE(M::drawingAttributesWithFont(base, graphics::Color::black()).paragraphStyle);
    EXPECT_FALSE(M::drawingAttributesWithFont(base, graphics::LineBreakMode::Clipping,
                                              graphics::TextAlignment::Left).foregroundColor);
}

}  // namespace
