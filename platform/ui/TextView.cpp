/*
 * Lays out, draws and edits attributed text of many lines inside a scroll view. Changes of text,
 * font, insets, exclusions or width run through invalidateLayout, which at once rebuilds two
 * parallel arrays: lines_ with ranges and frames, typeset_ with the lines ready to draw. Drawing,
 * caret placement and hit testing read those arrays, so they are valid only after a layout of the
 * current text_. Typing and Backspace go through replace, which asks the delegate before the
 * change and tells it afterwards.
 */
#include "platform/ui/TextView.h"

#include <algorithm>

#include "platform/ui/Keyboard.h"
#include "platform/ui/TextEditing.h"
#include "platform/ui/ViewClassRegistry.h"

namespace ui {

using foundation::Range;
using graphics::Point;
using graphics::Rect;

namespace {

constexpr double kCaretWidth = 2;
// A free stretch of a line narrower than this takes no text.
constexpr double kMinimumSegment = 12;

// The free stretches of [left, right] that no rectangle covers between top and bottom, left to right.
std::vector<std::pair<double, double>> freeSegments(double left, double right, double top, double bottom,
                                                   const std::vector<Rect>& exclusions) {
    // Starts with the whole stretch and lets each rectangle cut what is left. From [0, 100], a
    // rectangle over 30 to 50 leaves [0, 30] and [50, 100]; a second over 40 to 70 then leaves [0,
    // 30] and [70, 100].
    std::vector<std::pair<double, double>> segments{{left, right}};
    for (const Rect& raw : exclusions) {
        const Rect r = raw.standardized();
        // A rectangle that merely touches the row's top or bottom edge does not block it.
        if (r.isEmpty() || r.minY() >= bottom || r.maxY() <= top) continue;
        std::vector<std::pair<double, double>> next;
        for (auto [a, b] : segments) {
            if (r.maxX() <= a || r.minX() >= b) {
                next.push_back({a, b});
                continue;
            }
            if (r.minX() > a) next.push_back({a, r.minX()});
            if (r.maxX() < b) next.push_back({r.maxX(), b});
        }
        segments = std::move(next);
    }
    return segments;
}

}  // namespace

TextView::TextView() : TextView(Rect{}) {}

TextView::TextView(const Rect& frame) : ScrollView(frame) {
    setAlwaysBounceVertical(false);
    setBackgroundColor(graphics::Color(1, 1, 1, 1));
    setContentMode(ContentMode::Redraw);
    // The font must be set before the first layout, which measures typingAttributes_ to get the
    // least line height.
    typingAttributes_.font = graphics::defaultTextFont();
    invalidateLayout();
}

TextView::~TextView() = default;

void TextView::setText(const std::string& text) { setAttributedText(graphics::AttributedString(text, typingAttributes_)); }

// Replaces the text from code: the cursor goes to the end, and the delegate is neither asked nor
// told. An uneditable view accepts it as well, since only replace looks at editable_.
void TextView::setAttributedText(graphics::AttributedString text) {
    text_ = std::move(text);
    selection_ = {text_.length(), 0};
    invalidateLayout();
}

graphics::Font TextView::font() const { return typingAttributes_.font.value_or(graphics::defaultTextFont()); }

void TextView::setFont(const graphics::Font& font) {
    typingAttributes_.font = font;
    // Existing text takes the new font as well as what is typed next, and since glyph widths
    // change, the lines have to be broken again.
    text_.setFont(font, text_.wholeRange());
    invalidateLayout();
}

graphics::Color TextView::textColor() const {
    return typingAttributes_.foregroundColor.value_or(graphics::Color(0, 0, 0, 1));
}

void TextView::setTextColor(const graphics::Color& color) {
    typingAttributes_.foregroundColor = color;
    text_.setForegroundColor(color, text_.wholeRange());
    setNeedsDisplay();
}

void TextView::setPlaceholder(std::string placeholder) {
    placeholder_ = std::move(placeholder);
    setNeedsDisplay();
}

void TextView::setPlaceholderColor(const graphics::Color& color) {
    placeholderColor_ = color;
    setNeedsDisplay();
}

void TextView::setSelectedRange(Range range) {
    const Range next = snappedRange(text_.string(), range);
    // An unchanged selection causes no redraw and no notice, so a delegate that sets the same
    // range again from its callback does not loop. The comparison uses the snapped range, because
    // that is what gets stored.
    if (next == selection_) return;
    selection_ = next;
    setNeedsDisplay();
    if (auto d = textDelegate()) d->textViewDidChangeSelection(*this);
}

void TextView::setTextContainerInset(graphics::EdgeInsets inset) {
    inset_ = inset;
    invalidateLayout();
}

void TextView::setExclusionRects(std::vector<Rect> rects) {
    exclusions_ = std::move(rects);
    invalidateLayout();
}

void TextView::setDelegate(std::weak_ptr<TextViewDelegate> delegate) {
    textDelegate_ = delegate;
    // One object serves as both text and scroll delegate. Both are held weakly, so the caller must
    // keep it alive; if it has already gone, lock() gives null and the scroll view gets an empty
    // delegate.
    ScrollView::setDelegate(std::weak_ptr<ScrollViewDelegate>(delegate.lock()));
}

// ---- editing ----

bool TextView::replace(Range range, const std::string& replacement) {
    if (!editable_) return false;
    range = text_.clamped(range);
    if (auto d = textDelegate(); d && !d->shouldChangeTextInRange(*this, range, replacement)) return false;
    text_ = replacingCharacters(text_, range, replacement, typingAttributes_);
    selection_ = {range.location + foundation::utf16Length(replacement), 0};
    // The layout has to come before the scroll below, because caretRectForIndex reads the line
    // arrays and would otherwise place the cursor by the old text.
    invalidateLayout();
    scrollRectToVisible(caretRectForIndex(selection_.location), false);
    if (auto d = textDelegate()) d->textViewDidChange(*this);
    // The delegate is locked again because the callback just above may have released or replaced
    // it.
    if (auto d = textDelegate()) d->textViewDidChangeSelection(*this);
    return true;
}

// A line break is ordinary text here, so the whole string goes in as one change with one question
// to the delegate.
void TextView::insertText(const std::string& text) { replace(selection_, text); }

void TextView::deleteBackward() {
    const Range range = backwardDeletionRange(text_.string(), selection_);
    if (range.length > 0) replace(range, "");
}

bool TextView::becomeFirstResponder() {
    if (isFirstResponder()) return true;
    if (auto d = textDelegate(); d && !d->textViewShouldBeginEditing(*this)) return false;
    if (!ScrollView::becomeFirstResponder()) return false;
    // Reached only once, when focus is really gained: the early return handles a view that already
    // has it, and a refusal by the delegate or the base class has returned by now.
    // resignFirstResponder makes the matching inputDidEnd call.
    Keyboard::shared().inputDidBegin();
    if (auto d = textDelegate()) d->textViewDidBeginEditing(*this);
    return true;
}

bool TextView::resignFirstResponder() {
    if (!isFirstResponder()) return true;
    if (auto d = textDelegate(); d && !isResignForced() && !d->textViewShouldEndEditing(*this)) return false;
    if (!ScrollView::resignFirstResponder()) return false;
    Keyboard::shared().inputDidEnd();
    if (auto d = textDelegate()) d->textViewDidEndEditing(*this);
    return true;
}

void TextView::touchesEnded(const TouchSet& touches, const Event&) {
    if (touches.empty() || !editable_) return;
    // The index is found before focus is taken, so it comes from the layout that was touched even
    // if the focus callbacks change the text or insets. setSelectedRange then clamps it to the
    // text as it is by that time.
    const std::size_t index = indexForPoint(touches.front()->locationInView(this));
    if (becomeFirstResponder()) setSelectedRange({index, 0});
}

// ---- layout ----

void TextView::boundsSizeDidChange(graphics::Size oldSize) {
    ScrollView::boundsSizeDidChange(oldSize);
    // Line breaks depend on the width alone, so a change of height keeps the present layout.
    if (oldSize.width != bounds().width()) invalidateLayout();
}

void TextView::invalidateLayout() {
    layoutText();
    setNeedsDisplay();
}

// Walks the text from index 0, giving each row one line, and adds to lines_ and typeset_ together.
// Their entries must stay paired, because the readers use one index for both.
void TextView::layoutText() {
    lines_.clear();
    typeset_.clear();
    // Measures the typing font, which gives the least height of a row and the height of the cursor
    // in an empty text.
    const graphics::TypesetLine probe(graphics::AttributedString("Ag", typingAttributes_));
    lineAscent_ = probe.ascent();
    lineHeight_ = probe.ascent() + probe.descent();
    const double left = inset_.left, right = std::max(left, bounds().width() - inset_.right);
    double y = inset_.top;
    const std::size_t length = text_.length();
    if (length > 0) {
        const graphics::Typesetter setter(text_);
        std::size_t index = 0;
        // Rows that exclusions fill completely are skipped; the bound keeps a view covered whole from spinning.
        int emptyRows = 0;
        while (index < length && emptyRows < 10000) {
            std::optional<std::pair<double, double>> segment;
            // Only the first stretch that is wide enough is used, so a row never continues on the
            // far side of an exclusion. If a rectangle leaves [0, 8] and [40, 100], the line goes
            // into the second, as 8 is below the minimum of 12.
            for (auto s : freeSegments(left, right, y, y + lineHeight_, exclusions_))
                if (s.second - s.first >= kMinimumSegment) {
                    segment = s;
                    break;
                }
            if (!segment) {
                y += lineHeight_;
                ++emptyRows;
                continue;
            }
            // At least one unit is taken even if nothing fits; with a count of zero, index would
            // stand still and the loop would not end.
            const std::size_t count = std::max<std::size_t>(1, setter.suggestLineBreak(index, segment->second - segment->first));
            graphics::TypesetLine line = setter.line({index, count});
            // A line of smaller text is given the typing font's ascent and height: if its own
            // ascent is 10 and lineAscent_ is 14, its baseline lies at y + 14. Larger text makes
            // its row taller.
            const double ascent = std::max(line.ascent(), lineAscent_);
            const double height = std::max(line.ascent() + line.descent(), lineHeight_);
            lines_.push_back({{index, count}, Rect(segment->first, y, line.width(), height), y + ascent});
            typeset_.push_back(std::move(line));
            y += height;
            index += count;
        }
    }
    // Room for the cursor's line after a final line break (or in an empty text).
    const bool openLine = length == 0 || text_.string().back() == '\n';
    const double end = y + (openLine ? lineHeight_ : 0) + inset_.bottom;
    setContentSize({bounds().width(), end});
}

const std::vector<TextView::Line>& TextView::lines() const { return lines_; }

Rect TextView::caretRectForIndex(std::size_t index) const {
    index = std::min(index, text_.length());
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const Line& line = lines_[i];
        const bool last = i + 1 == lines_.size();
        // In "ab\n" the only line has range {0, 3}. Index 2 is found on that line, but index 3
        // lies after the break, so the search stops and the caret goes to the open row beneath.
        const bool endsWithBreak = last && index == line.range.end() && text_.string().back() == '\n';
        if (endsWithBreak) break;
        // An index where one line ends and the next begins belongs to the next: with a first line
        // of {0, 5}, index 5 is drawn at the start of the second. Only the last line also owns its
        // end.
        if (index < line.range.end() || (last && index == line.range.end())) {
            const double x = line.frame.minX() + typeset_[i].offsetForStringIndex(index);
            return {x, line.frame.minY(), kCaretWidth, line.frame.height()};
        }
    }
    const double top = lines_.empty() ? inset_.top : lines_.back().frame.maxY();
    return {inset_.left, top, kCaretWidth, lineHeight_};
}

std::size_t TextView::indexForPoint(Point point) const {
    if (lines_.empty()) return 0;
    std::size_t i = 0;
    while (i + 1 < lines_.size() && point.y >= lines_[i].frame.maxY()) ++i;
    const Line& line = lines_[i];
    // A point below the last line means the end of the text, while one above the first line is
    // matched against that line.
    if (point.y >= line.frame.maxY() && i + 1 == lines_.size()) return text_.length();
    // The index whose offset lies nearest the point, the line break itself excluded.
    std::size_t best = line.range.location;
    double bestDistance = -1;
    std::size_t end = line.range.end();
    const std::string lineText = foundation::substringUTF16(text_.string(), line.range);
    // For the line "ab\n" with range {0, 3}, end drops to 2, so a touch far to the right puts the
    // cursor before the break and not on the next row.
    if (!lineText.empty() && lineText.back() == '\n') --end;
    for (std::size_t index = line.range.location; index <= end; ++index) {
        const double distance = std::abs(line.frame.minX() + typeset_[i].offsetForStringIndex(index) - point.x);
        // A negative bestDistance means nothing has been measured yet. The strict comparison keeps
        // the lower index when two lie equally near.
        if (bestDistance < 0 || distance < bestDistance) {
            bestDistance = distance;
            best = index;
        }
    }
    return best;
}

void TextView::draw(graphics::Canvas& canvas, const Rect& rect) {
    View::draw(canvas, rect);
    if (text_.empty()) {
        if (placeholder_.empty()) return;
        graphics::TextAttributes attributes = typingAttributes_;
        attributes.foregroundColor = placeholderColor_;
        const graphics::TypesetLine line(graphics::AttributedString(placeholder_, attributes));
        line.draw(canvas, {inset_.left, inset_.top + line.ascent()});
        return;
    }
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        // The negative inset grows the dirty rectangle by one line height above and below, so
        // lines just outside it are drawn too and glyphs reaching past their frame are not cut
        // off.
        if (!lines_[i].frame.intersects(rect.insetBy(0, -lineHeight_))) continue;
        typeset_[i].draw(canvas, {lines_[i].frame.minX(), lines_[i].baseline});
    }
    if (isFirstResponder() && selection_.length == 0) {
        canvas.setFillColor(tintColor());
        canvas.fillRect(caretRectForIndex(selection_.location));
    }
}

}  // namespace ui

namespace ui {
namespace {
const ViewClassRegistration registration([](ViewClassRegistry& r) {
    r.registerClass<TextView>("TextView", "ScrollView");
    r.registerProperty("TextView", "text", makeSetter<TextView, std::string>(stringFromValue, [](TextView& v, std::string t) {
                           v.setText(t);
                       }), true);
    r.registerProperty("TextView", "placeholder",
                       makeSetter<TextView, std::string>(stringFromValue, [](TextView& v, std::string t) {
                           v.setPlaceholder(std::move(t));
                       }), true);
    // Goes through setFont, so it resizes the text already in the view and lays it out again.
    r.registerProperty("TextView", "fontSize", makeSetter<TextView, double>(numberFromValue, [](TextView& v, double size) {
                           v.setFont(v.font().withSize(size));
                       }));
    r.registerProperty("TextView", "textColor",
                       makeSetter<TextView, graphics::Color>(colorFromValue, [](TextView& v, auto c) { v.setTextColor(c); }));
    r.registerProperty("TextView", "editable",
                       makeSetter<TextView, bool>(boolFromValue, [](TextView& v, bool b) { v.setEditable(b); }));
});
}  // namespace
}  // namespace ui
