#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/graphics/AttributedString.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/Screen.h"

namespace ui {
class View;
class Window;
}  // namespace ui

// The geometry and text half of MobileUsable: placing frames, converting a view's frame to its window,
// fonts, text measurement and drawing attributes. Stateless.
struct MobileUsableLayout {
    // Placement in a container: the size never changes and the container's origin is ignored, so the
    // result is in the container's own coordinates. Nothing is rounded.
    static graphics::Rect centerFrameHorizontally(const graphics::Rect& frame, const graphics::Rect& inFrame);
    static graphics::Rect centerFrameVertically(const graphics::Rect& frame, const graphics::Rect& inFrame);
    static graphics::Rect layoutFrameToRightSide(const graphics::Rect& frame, const graphics::Rect& ofFrame);
    static graphics::Rect layoutFrameToBottom(const graphics::Rect& frame, const graphics::Rect& ofFrame);
    // Alignment codes: 0 centre, 1 top centred, 2 bottom centred, 3 left centred, 4 right centred, 5 top
    // left, 6 top right, 7 bottom left, 8 bottom right, 9 centred across (y kept), 10 centred down (x kept);
    // any other code leaves the frame unchanged.
    static graphics::Rect layoutFrame(const graphics::Rect& frame, const graphics::Rect& inFrame,
                                      int withFrameAlignment);

    // The view's frame in its window's coordinates; the zero rectangle without a superview.
    static graphics::Rect viewFrameAtScreenCoordinates(const ui::View& view);
    static ui::InterfaceOrientation currentInterfaceOrientation();
    // The first of the application's windows whose class is exactly ui::Window (not a subclass).
    static std::shared_ptr<ui::Window> keyWindow();

    // Ends editing in the controller's view with force, which dismisses the keyboard.
    template <class ViewController>
    static void hideKeyboardOnVC(ViewController& controller) {
        if (auto view = controller.view()) view->endEditing(true);
    }

    // The same font at its size plus the increment.
    static graphics::Font font(const graphics::Font& font, int withPointsizeIncrement);

    // The size of the text's bounding rectangle laid out in lines at the fixed width (height unbounded) or
    // the fixed height (width unbounded), not rounded; 0 x 0 without a font.
    static graphics::Size requiredTextSizeWithFixedWidth(const std::string& text,
                                                         const std::optional<graphics::Font>& withFont,
                                                         double withFixedWidth);
    static graphics::Size requiredTextSizeWithFixedHeight(const std::string& text,
                                                          const std::optional<graphics::Font>& withFont,
                                                          double withFixedHeight);
    static graphics::Size requiredTextSizeWithFixedWidth(const std::string& text,
                                                         const std::optional<graphics::Font>& withFont,
                                                         double withFixedWidth,
                                                         graphics::LineBreakMode withLineBreakMode,
                                                         graphics::TextAlignment withAlignment);

    // Attribute sets for drawing text into images and pages; a paragraph style has only its line-break
    // mode and alignment set.
    static graphics::TextAttributes drawingAttributesWithFont(const graphics::Font& font,
                                                              const graphics::Color& withForegroundColor);
    static graphics::TextAttributes drawingAttributesWithFont(const graphics::Font& font,
                                                              graphics::LineBreakMode withLineBreakMode,
                                                              graphics::TextAlignment withAlignment);
    static graphics::TextAttributes drawingAttributesWithFont(const graphics::Font& font,
                                                              const graphics::Color& withForegroundColor,
                                                              graphics::LineBreakMode withLineBreakMode,
                                                              graphics::TextAlignment withAlignment);
};
