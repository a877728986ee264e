/*
 * Computes frames, window lookups, text sizes and drawing attributes for screens that lay
 * themselves out by hand. The centring calls go through layoutFrame, which picks a new origin by a
 * numeric alignment and leaves the size alone. The text measurements share one helper and differ
 * in which side is bounded and whether a paragraph style applies. Nothing here keeps state;
 * windows and orientation are asked of the shared application.
 */
#include <typeinfo>

#include "app/core/support/MobileUsableLayout.h"
#include "platform/graphics/TextLayout.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

using graphics::Rect;
using graphics::Size;

Rect MobileUsableLayout::centerFrameHorizontally(const Rect& frame, const Rect& inFrame) {
    // Alignment 9 moves x alone, so the frame keeps its y.
    return layoutFrame(frame, inFrame, 9);
}

Rect MobileUsableLayout::centerFrameVertically(const Rect& frame, const Rect& inFrame) {
    // Alignment 10 moves y alone, so the frame keeps its x.
    return layoutFrame(frame, inFrame, 10);
}

// Uses the container's size but not its origin, so the result is in the container's own
// coordinates: a width of 100 in 320 gives x = 220.
Rect MobileUsableLayout::layoutFrameToRightSide(const Rect& frame, const Rect& ofFrame) {
    return {{ofFrame.size.width - frame.size.width, frame.origin.y}, frame.size};
}

// Works like the right-side form on the other axis: a height of 40 in 480 gives y = 440, and x is
// kept.
Rect MobileUsableLayout::layoutFrameToBottom(const Rect& frame, const Rect& ofFrame) {
    return {{frame.origin.x, ofFrame.size.height - frame.size.height}, frame.size};
}

// The alignment numbers are part of the interface: 0 centres, 1 to 4 are the middles of the top,
// bottom, left and right edges, 5 to 8 are the top left, top right, bottom left and bottom right
// corners, and 9 and 10 centre on one axis. A 100 x 40 frame in 320 x 480 lands at (110, 220) for
// 0 and at (220, 440) for 8.
Rect MobileUsableLayout::layoutFrame(const Rect& frame, const Rect& inFrame, int withFrameAlignment) {
    const double w = frame.size.width, h = frame.size.height;
    const double W = inFrame.size.width, H = inFrame.size.height;
    // Negative when the frame is larger than the container, so it overhangs evenly: 400 in 320
    // gives x = -40.
    const double across = (W - w) * 0.5, down = (H - h) * 0.5;
    double x = frame.origin.x, y = frame.origin.y;
    switch (withFrameAlignment) {
        case 0: x = across, y = down; break;
        case 1: x = across, y = 0; break;
        case 2: x = across, y = H - h; break;
        case 3: x = 0, y = down; break;
        case 4: x = W - w, y = down; break;
        case 5: x = 0, y = 0; break;
        case 6: x = W - w, y = 0; break;
        case 7: x = 0, y = H - h; break;
        case 8: x = W - w, y = H - h; break;
        case 9: x = across; break;
        case 10: y = down; break;
        // An unknown alignment returns the frame unchanged.
        default: break;
    }
    return {{x, y}, frame.size};
}

Rect MobileUsableLayout::viewFrameAtScreenCoordinates(const ui::View& view) {
    auto superview = view.superview();
    // A view's frame is expressed in its superview's coordinates, so without a superview there is
    // nothing to convert from and the answer is an empty rectangle.
    if (!superview) return Rect();
    auto window = view.window();
    return superview->convertRectTo(view.frame(), window.get());
}

ui::InterfaceOrientation MobileUsableLayout::currentInterfaceOrientation() {
    return ui::Application::shared().statusBarOrientation();
}

// Picks the first window, in the application's order, whose exact type is ui::Window. Instances of
// subclasses are passed over, which a dynamic_cast would not do. Callers must handle null, the
// answer when no window qualifies.
std::shared_ptr<ui::Window> MobileUsableLayout::keyWindow() {
    for (const auto& window : ui::Application::shared().windows())
        if (window && typeid(*window) == typeid(ui::Window)) return window;
    return nullptr;
}

graphics::Font MobileUsableLayout::font(const graphics::Font& font, int withPointsizeIncrement) {
    // A negative increment shrinks the font: 17 points with -2 gives 15.
    return font.withSize(font.pointSize + double(withPointsizeIncrement));
}

namespace {

// Without a font there is nothing to measure.
Size measure(const std::string& text, const std::optional<graphics::Font>& font, Size constraint,
             std::optional<graphics::ParagraphStyle> style = std::nullopt) {
    // The zero size returned here reaches the callers of all the measuring methods, so an absent
    // font needs no check of their own.
    if (!font) return {};
    graphics::TextAttributes attributes;
    attributes.font = *font;
    attributes.paragraphStyle = style;
    return graphics::measureText(graphics::AttributedString(text, attributes), constraint);
}

}  // namespace

Size MobileUsableLayout::requiredTextSizeWithFixedWidth(const std::string& text,
                                                         const std::optional<graphics::Font>& withFont,
                                                         double withFixedWidth) {
    // The open height lets the text take as many lines as the width requires.
    return measure(text, withFont, {withFixedWidth, graphics::kUnboundedTextExtent});
}

Size MobileUsableLayout::requiredTextSizeWithFixedHeight(const std::string& text,
                                                          const std::optional<graphics::Font>& withFont,
                                                          double withFixedHeight) {
    // Here the width is open, so the text need not wrap to fit.
    return measure(text, withFont, {graphics::kUnboundedTextExtent, withFixedHeight});
}

Size MobileUsableLayout::requiredTextSizeWithFixedWidth(const std::string& text,
                                                         const std::optional<graphics::Font>& withFont,
                                                         double withFixedWidth,
                                                         graphics::LineBreakMode withLineBreakMode,
                                                         graphics::TextAlignment withAlignment) {
    // The style travels with the text into the measurement, so pass the line break mode and
    // alignment that the drawing will use.
    graphics::ParagraphStyle style;
    style.lineBreakMode = withLineBreakMode;
    style.alignment = withAlignment;
    return measure(text, withFont, {withFixedWidth, graphics::kUnboundedTextExtent}, style);
}

// Leaves the paragraph style unset; use a form with a line break mode when wrapping or alignment
// matters.
graphics::TextAttributes MobileUsableLayout::drawingAttributesWithFont(const graphics::Font& font,
                                                                       const graphics::Color& withForegroundColor) {
    graphics::TextAttributes attributes;
    attributes.font = font;
    attributes.foregroundColor = withForegroundColor;
    return attributes;
}

graphics::TextAttributes MobileUsableLayout::drawingAttributesWithFont(const graphics::Font& font,
                                                                       graphics::LineBreakMode withLineBreakMode,
                                                                       graphics::TextAlignment withAlignment) {
    graphics::TextAttributes attributes;
    attributes.font = font;
    graphics::ParagraphStyle style;
    style.lineBreakMode = withLineBreakMode;
    style.alignment = withAlignment;
    attributes.paragraphStyle = style;
    return attributes;
}

graphics::TextAttributes MobileUsableLayout::drawingAttributesWithFont(const graphics::Font& font,
                                                                       const graphics::Color& withForegroundColor,
                                                                       graphics::LineBreakMode withLineBreakMode,
                                                                       graphics::TextAlignment withAlignment) {
    // Builds on the form without a colour, so both give the same font and paragraph style.
    graphics::TextAttributes attributes = drawingAttributesWithFont(font, withLineBreakMode, withAlignment);
    attributes.foregroundColor = withForegroundColor;
    return attributes;
}
