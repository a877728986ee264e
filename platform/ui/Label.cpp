/*
 * Measures, shortens and draws a text that is either plain or attributed. Everything starts from
 * composedText(), which merges the label's own settings into one attributed string;
 * fontScaleToFit() may shrink it, layoutSize() bounds it and shownText() cuts it with an ellipsis.
 * Nothing is cached, so measuring and drawing use the settings of the moment. Each setter stores
 * its value and then calls changed(), which asks for a redraw and tells the owner.
 */
#include "platform/ui/Label.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/ViewClassRegistry.h"

namespace ui {

using graphics::AttributedString;
using graphics::kUnboundedTextExtent;
using graphics::Rect;
using graphics::Size;

Label::Label() : Label(Rect()) {}

// A label lets what lies behind it show through and takes no touches. Redraw makes a new size draw
// the text again instead of stretching the old picture.
Label::Label(const Rect& frame) : View(frame) {
    setOpaque(false);
    setUserInteractionEnabled(false);
    setContentMode(ContentMode::Redraw);
}

// Must run after the new value is stored, because the handler may measure the label at once. It
// runs even when a setter receives the value already set.
void Label::changed() {
    setNeedsDisplay();
    if (changeHandler_) changeHandler_();
}

void Label::setText(std::string text) {
    // Dropped because composedText() prefers the attributed text and would go on showing it.
    attributedText_.reset();
    text_ = std::move(text);
    changed();
}

void Label::setAttributedText(std::optional<AttributedString> text) {
    // The string is copied out before the move. Passing no value leaves the label empty, not with
    // its earlier plain text.
    text_ = text ? text->string() : std::string();
    attributedText_ = std::move(text);
    changed();
}

void Label::setFont(graphics::Font font) { font_ = std::move(font); changed(); }
void Label::setTextColor(graphics::Color color) { textColor_ = color; changed(); }
void Label::setHighlightedTextColor(std::optional<graphics::Color> color) { highlightedTextColor_ = color; changed(); }
void Label::setHighlighted(bool highlighted) { highlighted_ = highlighted; changed(); }
void Label::setEnabled(bool enabled) { enabled_ = enabled; changed(); }
void Label::setTextAlignment(graphics::TextAlignment alignment) { alignment_ = alignment; changed(); }
void Label::setLineBreakMode(graphics::LineBreakMode mode) { lineBreakMode_ = mode; changed(); }
// A negative count becomes 0, which sets no limit.
void Label::setNumberOfLines(int lines) { numberOfLines_ = std::max(0, lines); changed(); }
void Label::setAdjustsFontSizeToFitWidth(bool adjusts) { adjustsFontSize_ = adjusts; changed(); }
void Label::setMinimumScaleFactor(double factor) { minimumScaleFactor_ = std::clamp(factor, 0.0, 1.0); changed(); }
void Label::setShadowColor(std::optional<graphics::Color> color) { shadowColor_ = color; changed(); }
void Label::setShadowOffset(Size offset) { shadowOffset_ = offset; changed(); }

// False for a single line, whose truncating mode stays in the paragraph style for the text layout
// to apply. Only wrapped text is cut by shownText().
bool Label::truncatesLines() const {
    using graphics::LineBreakMode;
    return numberOfLines_ != 1 && (lineBreakMode_ == LineBreakMode::TruncatingTail ||
                                   lineBreakMode_ == LineBreakMode::TruncatingHead ||
                                   lineBreakMode_ == LineBreakMode::TruncatingMiddle);
}

AttributedString Label::composedText(double fontScale) const {
    graphics::Color color = highlighted_ && highlightedTextColor_ ? *highlightedTextColor_ : textColor_;
    // Disabled halves the opacity of the label's colour. In attributed text this reaches only the
    // characters that take that colour; those with a colour of their own keep it.
    if (!enabled_) color = color.withAlpha(color.alpha() * 0.5);
    AttributedString text;
    if (attributedText_) {
        text = *attributedText_;
        // Characters without their own font or colour take the label's, as on the phone.
        text.modifyAttributes(text.wholeRange(), [&](graphics::TextAttributes& a) {
            if (!a.font) a.font = font_;
            // A highlight colour, while highlighted, also replaces the characters' own colours.
            if (!a.foregroundColor || (highlighted_ && highlightedTextColor_)) a.foregroundColor = color;
            if (!a.paragraphStyle) a.paragraphStyle = graphics::ParagraphStyle{alignment_, lineBreakMode_, 0};
        });
    } else {
        graphics::TextAttributes a;
        a.font = font_;
        a.foregroundColor = color;
        a.paragraphStyle = graphics::ParagraphStyle{alignment_, lineBreakMode_, 0};
        text = AttributedString(text_, a);
    }
    // Several lines wrap by words; the truncation happens on the last line shown (shownText).
    if (truncatesLines()) {
        // Applies to paragraph styles that came with the attributed text as well, so that their
        // modes do not stop the wrapping.
        text.modifyAttributes(text.wholeRange(), [](graphics::TextAttributes& a) {
            if (a.paragraphStyle) a.paragraphStyle->lineBreakMode = graphics::LineBreakMode::WordWrapping;
        });
    }
    if (fontScale != 1) {
        text.modifyAttributes(text.wholeRange(), [&](graphics::TextAttributes& a) {
            // Both branches above have given every character a font, so it can be dereferenced.
            // Scaling each one's own size keeps the proportions of mixed sizes.
            a.font = a.font->withSize(a.font->pointSize * fontScale);
        });
    }
    return text;
}

double Label::fontScaleToFit() const {
    double width = bounds().size.width;
    // Shrinking applies to a single line with a known width. In the other cases the scale stays 1.
    if (!adjustsFontSize_ || numberOfLines_ != 1 || width <= 0 || text_.empty()) return 1;
    // Measures composedText() directly: displayedText() calls this method and would recurse
    // without end.
    double natural = graphics::measureText(composedText(1)).width;
    if (natural <= width) return 1;
    // First guess by proportion: 125 wide in 100 gives 0.8, or 0.9 if that is the minimum, and
    // then the text stays too wide.
    double scale = std::max(minimumScaleFactor_, width / natural);
    // Glyph widths do not scale exactly with the size; step down until it fits or the floor is reached.
    for (int i = 0; i < 20 && scale > minimumScaleFactor_; ++i) {
        if (graphics::measureText(composedText(scale)).width <= width) break;
        // Each step takes off 3 percent: 0.8, then 0.776, then about 0.753. The step limit bounds
        // the work when the minimum is 0.
        scale = std::max(minimumScaleFactor_, scale * 0.97);
    }
    return scale;
}

AttributedString Label::displayedText() const { return composedText(fontScaleToFit()); }

Size Label::layoutSize(const AttributedString& text, Size size) const {
    // A width or height of 0 or less means unbounded, which sizeThatFits() relies on.
    double width = size.width > 0 && numberOfLines_ != 1 ? size.width : kUnboundedTextExtent;
    if (numberOfLines_ == 1 && size.width > 0) width = size.width;
    double height = size.height > 0 ? size.height : kUnboundedTextExtent;
    if (numberOfLines_ > 0) {
        graphics::TextLayout all(text, {width, kUnboundedTextExtent});
        const auto& lines = all.lines();
        if (lines.size() > std::size_t(numberOfLines_)) {
            const auto& last = lines[std::size_t(numberOfLines_) - 1];
            // A little room so that rounding never drops the last line that should show.
            height = std::min(height, last.top + last.height + 0.25);
        }
    }
    return {width, height};
}

std::vector<graphics::TextLine> Label::lines(Size size) const {
    AttributedString text = shownText(size);
    // The box is worked out again for the shortened text, since its lines are not those of the
    // full one.
    return graphics::TextLayout(text, layoutSize(text, size)).lines();
}

// The layout decides which lines show; only the last of them is rebuilt, and the text before it is
// kept as it was. The ellipsis goes at the end for all three truncating modes.
AttributedString Label::shownText(Size size) const {
    AttributedString text = displayedText();
    if (!truncatesLines() || text.empty()) return text;
    const Size box = layoutSize(text, size);
    const graphics::TextLayout layout(text, box);
    const auto& shown = layout.lines();
    if (shown.empty()) return text;
    const graphics::TextLine& last = shown.back();
    // The last line shown reaches the end of the text, so nothing was left out.
    if (last.range.location + last.range.length >= text.length()) return text;
    // The most of the last line that fits with an ellipsis after it, cut before a character, not inside one.
    const std::size_t start = last.range.location;
    const std::string& source = text.string();
    auto candidate = [&](std::size_t units) {
        // Ranges count in the text's units, while the source string is indexed by byte, hence the
        // conversion below. Trailing blanks are dropped so that the ellipsis follows the last word
        // directly.
        std::size_t end = text.characterStart(start + units);
        while (end > start) {
            const char c = source[text.byteOffset(end - 1)];
            if (c != ' ' && c != '\n' && c != '\t') break;
            --end;
        }
        AttributedString line = text.substring({start, end - start});
        // The ellipsis looks like the last character kept, or like the line's first one if none is
        // left.
        line.append("\u2026", text.attributesAt(end > start ? end - 1 : start));
        return line;
    };
    auto fits = [&](std::size_t units) {
        return graphics::measureText(candidate(units)).width <= box.width;
    };
    // Binary search for the largest count that fits. It takes a longer piece to be no narrower
    // than a shorter one. A result of 0 leaves the ellipsis alone on the line.
    std::size_t low = 0, high = last.range.length;
    while (low < high) {
        // Rounded up so that each pass makes progress: with low 4 and high 5 it tries 5 and ends
        // either way, while rounding down would try 4 for ever.
        const std::size_t middle = (low + high + 1) / 2;
        if (fits(middle)) low = middle;
        else high = middle - 1;
    }
    AttributedString result = text.substring({0, start});
    result.append(candidate(low));
    return result;
}

// A label set explicitly wins; otherwise the text itself is read out.
std::string Label::accessibilityLabel() const {
    std::string set = View::accessibilityLabel();
    return set.empty() ? text_ : set;
}

Size Label::sizeThatFits(Size size) const {
    if (text_.empty()) return {0, 0};
    // Any shrinking comes from the present bounds, not from the size offered.
    AttributedString text = displayedText();
    // One line measures its natural width; wrapped text wraps to the width offered.
    Size box = layoutSize(text, {numberOfLines_ == 1 ? 0 : size.width, 0});
    Size measured = graphics::TextLayout(text, box).size();
    // Rounded up to whole points, so that a label given this size has room for its text: 83.2
    // becomes 84.
    return {std::ceil(measured.width), std::ceil(measured.height)};
}

Rect Label::textRect(const Rect& bounds) const {
    // An empty text has a rectangle of no height halfway down the bounds.
    if (text_.empty()) return {bounds.origin.x, bounds.origin.y + bounds.size.height / 2, bounds.size.width, 0};
    AttributedString text = displayedText();
    Size box = layoutSize(text, bounds.size);
    // Capped at the bounds' height, so the offset below is never negative for text that is too
    // tall; it starts at the top. Text 20 high in 50 starts 15 down.
    double height = std::min(graphics::TextLayout(text, box).size().height, bounds.size.height);
    return {bounds.origin.x, bounds.origin.y + (bounds.size.height - height) / 2, bounds.size.width, height};
}

void Label::draw(graphics::Canvas& canvas, const Rect&) {
    if (text_.empty()) return;
    Rect r = textRect(bounds());
    // The save and restore keep the shadow from affecting what is drawn on the canvas afterwards.
    canvas.save();
    if (shadowColor_) canvas.setShadow(shadowOffset_, 0, *shadowColor_);
    graphics::drawText(canvas, shownText(bounds().size), Rect(r.origin.x, r.origin.y, r.size.width, r.size.height + 0.5));
    canvas.restore();
}

namespace {

// Names must match exactly, lower case included; another string, or a value that is not a string,
// gives no alignment.
std::optional<graphics::TextAlignment> alignmentFromValue(const foundation::Value& value) {
    auto name = stringFromValue(value);
    if (!name) return std::nullopt;
    if (*name == "left") return graphics::TextAlignment::Left;
    if (*name == "center") return graphics::TextAlignment::Center;
    if (*name == "right") return graphics::TextAlignment::Right;
    if (*name == "justified") return graphics::TextAlignment::Justified;
    if (*name == "natural") return graphics::TextAlignment::Natural;
    return std::nullopt;
}

// Constructed during static initialisation, as a namespace-scope object; the properties go through
// the public setters, so they follow the same limits and change notices as code does.
const ViewClassRegistration registration([](ViewClassRegistry& r) {
    r.registerClass<Label>("Label");
    r.registerProperty("Label", "text",
                       makeSetter<Label, std::string>(stringFromValue, [](Label& l, std::string t) { l.setText(t); }),
                       true);
    r.registerProperty("Label", "textColor", makeSetter<Label, graphics::Color>(colorFromValue, [](Label& l, auto c) {
                           l.setTextColor(c);
                       }));
    // Size and name each keep the other's present value, so a description can give them in either
    // order.
    r.registerProperty("Label", "fontSize", makeSetter<Label, double>(numberFromValue, [](Label& l, double size) {
                           l.setFont(l.font().withSize(size));
                       }));
    r.registerProperty("Label", "fontName", makeSetter<Label, std::string>(stringFromValue, [](Label& l, std::string n) {
                           l.setFont(graphics::Font::named(n, l.font().pointSize));
                       }));
    r.registerProperty("Label", "textAlignment",
                       makeSetter<Label, graphics::TextAlignment>(alignmentFromValue, [](Label& l, auto a) {
                           l.setTextAlignment(a);
                       }));
    // The fraction is cut off, so 2.9 means two lines.
    r.registerProperty("Label", "numberOfLines", makeSetter<Label, double>(numberFromValue, [](Label& l, double n) {
                           l.setNumberOfLines(int(n));
                       }));
    r.registerProperty("Label", "adjustsFontSizeToFitWidth",
                       makeSetter<Label, bool>(boolFromValue, [](Label& l, bool b) { l.setAdjustsFontSizeToFitWidth(b); }));
    r.registerProperty("Label", "minimumScaleFactor", makeSetter<Label, double>(numberFromValue, [](Label& l, double f) {
                           l.setMinimumScaleFactor(f);
                       }));
});

}  // namespace

}  // namespace ui
