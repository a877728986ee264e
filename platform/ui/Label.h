#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/AttributedString.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/TextLayout.h"
#include "platform/ui/View.h"

namespace ui {

// A read-only text: plain (font, colour, alignment, line break mode) or attributed, drawn vertically
// centred in the bounds on a clear background. `numberOfLines` 0 means as many as fit; with one line a
// label may shrink its font down to `minimumScaleFactor` to fit its width.
class Label : public View {
public:
    Label();
    explicit Label(const graphics::Rect& frame);

    const std::string& text() const { return text_; }
    void setText(std::string text);
    // Set: replaces the plain text (whose string it becomes) and is drawn as it stands.
    const std::optional<graphics::AttributedString>& attributedText() const { return attributedText_; }
    void setAttributedText(std::optional<graphics::AttributedString> text);

    const graphics::Font& font() const { return font_; }
    void setFont(graphics::Font font);
    graphics::Color textColor() const { return textColor_; }
    void setTextColor(graphics::Color color);
    std::optional<graphics::Color> highlightedTextColor() const { return highlightedTextColor_; }
    void setHighlightedTextColor(std::optional<graphics::Color> color);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    graphics::TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(graphics::TextAlignment alignment);
    graphics::LineBreakMode lineBreakMode() const { return lineBreakMode_; }
    void setLineBreakMode(graphics::LineBreakMode mode);
    int numberOfLines() const { return numberOfLines_; }
    void setNumberOfLines(int lines);
    bool adjustsFontSizeToFitWidth() const { return adjustsFontSize_; }
    void setAdjustsFontSizeToFitWidth(bool adjusts);
    double minimumScaleFactor() const { return minimumScaleFactor_; }
    void setMinimumScaleFactor(double factor);
    // Drawn without blur under the text; none by default.
    std::optional<graphics::Color> shadowColor() const { return shadowColor_; }
    void setShadowColor(std::optional<graphics::Color> color);
    graphics::Size shadowOffset() const { return shadowOffset_; }
    void setShadowOffset(graphics::Size offset);

    // The text as drawn in the current state and size: colours, paragraph style and any shrunk font applied.
    graphics::AttributedString displayedText() const;
    // The font scale that shrinking to fit chose for the current width (1 when it does not shrink).
    double fontScaleToFit() const;
    // The lines shown in a box of the given size, limited to numberOfLines.
    std::vector<graphics::TextLine> lines(graphics::Size size) const;
    // The text that those lines hold: more than one line in a truncating mode wraps, and when it does not all
    // fit, the last line shown ends in an ellipsis.
    graphics::AttributedString shownText(graphics::Size size) const;
    // Where the text goes in the bounds: full width, its lines' height, centred vertically.
    graphics::Rect textRect(const graphics::Rect& bounds) const;

    std::string accessibilityLabel() const override;
    graphics::Size sizeThatFits(graphics::Size size) const override;
    void draw(graphics::Canvas& canvas, const graphics::Rect& rect) override;

    // Told of every change of what the label shows, for an owner that sizes the label to its text.
    void setChangeHandler(std::function<void()> handler) { changeHandler_ = std::move(handler); }

private:
    graphics::AttributedString composedText(double fontScale) const;
    bool truncatesLines() const;
    // The layout box for the text: the width given, the height cut to numberOfLines.
    graphics::Size layoutSize(const graphics::AttributedString& text, graphics::Size size) const;
    void changed();

    std::function<void()> changeHandler_;
    std::string text_;
    std::optional<graphics::AttributedString> attributedText_;
    graphics::Font font_ = graphics::Font::systemFont(17);
    graphics::Color textColor_ = graphics::Color::black();
    std::optional<graphics::Color> highlightedTextColor_;
    std::optional<graphics::Color> shadowColor_;
    graphics::Size shadowOffset_{0, -1};
    graphics::TextAlignment alignment_ = graphics::TextAlignment::Natural;
    graphics::LineBreakMode lineBreakMode_ = graphics::LineBreakMode::TruncatingTail;
    int numberOfLines_ = 1;
    double minimumScaleFactor_ = 0;
    bool adjustsFontSize_ = false;
    bool highlighted_ = false;
    bool enabled_ = true;
};

}  // namespace ui
