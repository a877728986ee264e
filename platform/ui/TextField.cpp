/*
 * Draws one line of editable text and turns key input, taps and calls from code into changes of
 * text_ and selection_. Typing and Backspace go through replace, which asks the delegate, splices
 * the text and sends the changed event; clear and setText write text_ themselves. text_ is UTF-8
 * while selection_ counts UTF-16 units, so whatever changes the text must set the selection too.
 * Gaining or losing first responder status starts or ends editing: the keyboard is told first,
 * then the delegate, then the control's targets.
 */
#include "platform/ui/TextField.h"

#include <algorithm>

#include "platform/graphics/Path.h"
#include "platform/graphics/Typesetter.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/TextEditing.h"
#include "platform/ui/ViewClassRegistry.h"

namespace ui {

using foundation::Range;
using graphics::Rect;

TextField::TextField() : TextField(Rect{}) {}

TextField::TextField(const Rect& frame) : Control(frame), font_(graphics::defaultTextFont()) {
    setContentMode(ContentMode::Redraw);
}

TextField::~TextField() = default;

void TextField::setText(const std::string& text) {
    text_ = graphics::AttributedString(text).string();  // bad UTF-8 made valid once, here
    selection_ = {foundation::utf16Length(text_), 0};
    setNeedsDisplay();
}

void TextField::setPlaceholder(std::string placeholder) {
    placeholder_ = std::move(placeholder);
    setNeedsDisplay();
}

void TextField::setFont(const graphics::Font& font) {
    font_ = font;
    setNeedsDisplay();
}

void TextField::setTextColor(const graphics::Color& color) {
    textColor_ = color;
    setNeedsDisplay();
}

void TextField::setTextAlignment(graphics::TextAlignment alignment) {
    alignment_ = alignment;
    setNeedsDisplay();
}

void TextField::setSecureTextEntry(bool secure) {
    secure_ = secure;
    setNeedsDisplay();
}

void TextField::setClearButtonMode(TextFieldViewMode mode) {
    clearButtonMode_ = mode;
    setNeedsDisplay();
}

void TextField::setSelectedRange(Range range) { selection_ = snappedRange(text_, range); }

// The range is snapped before the delegate sees it, so the delegate judges exactly what will be
// removed. If it refuses, nothing is changed and no event is sent. Replacing {1, 3} of "hello"
// with "a" gives "hao" with the cursor at 2.
void TextField::replace(Range range, const std::string& replacement) {
    range = snappedRange(text_, range);
    if (auto d = delegate(); d && !d->shouldChangeCharactersInRange(*this, range, replacement)) return;
    text_ = replacingCharacters(graphics::AttributedString(text_), range, replacement, {}).string();
    selection_ = {range.location + foundation::utf16Length(replacement), 0};
    setNeedsDisplay();
    sendActions(ControlEventEditingChanged);
}

void TextField::insertText(const std::string& text) {
    // A field holds one line: each Return ends a stretch of typing, and what follows a Return that ended the
    // editing belongs to no one here.
    const bool wasEditing = isEditing();
    std::size_t start = 0;
    // After a final line break start equals text.size(). substr then yields an empty piece,
    // nothing is replaced and the loop ends.
    while (start <= text.size()) {
        const std::size_t stop = text.find('\n', start);
        const std::string piece = text.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
        // selection_ is read afresh for each piece, because replace moves it and the handlers run
        // by pressReturn may do so too.
        if (!piece.empty()) replace(selection_, piece);
        if (stop == std::string::npos) break;
        pressReturn();
        // Only a field that was editing at the start can stop here. Called on a field that is not
        // editing, the loop goes on to the pieces after each Return.
        if (wasEditing && !isEditing()) break;
        start = stop + 1;
    }
}

// The event goes out before the delegate is asked, and the delegate's answer is not used. Ending
// the editing is therefore up to the handlers.
void TextField::pressReturn() {
    sendActions(ControlEventEditingDidEndOnExit);
    if (auto d = delegate()) d->textFieldShouldReturn(*this);
}

void TextField::deleteBackward() {
    const Range range = backwardDeletionRange(text_, selection_);
    // An empty range means the cursor is at the start of the text, so neither the delegate nor the
    // targets hear of the key press.
    if (range.length > 0) replace(range, "");
}

// The delegate is asked through textFieldShouldClear alone, not shouldChangeCharactersInRange, and
// it is asked even when the text is empty. The changed event follows only if there was text to
// remove.
void TextField::clear() {
    if (auto d = delegate(); d && !d->textFieldShouldClear(*this)) return;
    if (text_.empty()) return;
    text_.clear();
    selection_ = {};
    setNeedsDisplay();
    sendActions(ControlEventEditingChanged);
}

void TextField::setClearButtonImage(graphics::Image image) {
    clearButtonImage_ = std::move(image);
    setNeedsDisplay();
}

bool TextField::isClearButtonShown() const {
    // An empty text hides the button in every mode, Always included.
    if (text_.empty()) return false;
    switch (clearButtonMode_) {
        case TextFieldViewMode::Never: return false;
        case TextFieldViewMode::WhileEditing: return isEditing();
        case TextFieldViewMode::UnlessEditing: return !isEditing();
        case TextFieldViewMode::Always: return true;
    }
    return false;
}

Rect TextField::clearButtonRect() const {
    const Rect b = bounds();
    return {b.maxX() - kClearButtonWidth, b.minY(), kClearButtonWidth, b.height()};
}

// The early return keeps a repeated call from announcing the input to the keyboard twice. The
// delegate and then the base class can still refuse, so the keyboard and the observers are told
// only after both have agreed.
bool TextField::becomeFirstResponder() {
    if (isFirstResponder()) return true;
    if (auto d = delegate(); d && !d->textFieldShouldBeginEditing(*this)) return false;
    if (!Control::becomeFirstResponder()) return false;
    Keyboard::shared().inputDidBegin();
    setNeedsDisplay();
    if (auto d = delegate()) d->textFieldDidBeginEditing(*this);
    sendActions(ControlEventEditingDidBegin);
    return true;
}

bool TextField::resignFirstResponder() {
    if (!isFirstResponder()) return true;
    // A forced resignation skips the question, so the delegate cannot hold on to the focus then;
    // it is still told afterwards that editing ended.
    if (auto d = delegate(); d && !isResignForced() && !d->textFieldShouldEndEditing(*this)) return false;
    if (!Control::resignFirstResponder()) return false;
    Keyboard::shared().inputDidEnd();
    setNeedsDisplay();
    if (auto d = delegate()) d->textFieldDidEndEditing(*this);
    sendActions(ControlEventEditingDidEnd);
    return true;
}

void TextField::endTracking(const Touch* touch, const Event* event) {
    Control::endTracking(touch, event);
    if (!touch || !isTouchInside()) return;
    // The clear button is tested before focus is taken, so a tap on it in a field that is not
    // editing clears the text without starting to edit.
    if (isClearButtonShown() && clearButtonRect().contains(touch->locationInView(this))) {
        clear();
        return;
    }
    becomeFirstResponder();
}

std::string TextField::shownText() const {
    if (!secure_) return text_;
    std::string bullets;
    // Skipping low surrogates makes a pair count once: "a" followed by a pair is three units but
    // two bullets.
    for (char16_t unit : foundation::toUTF16(text_))
        if (unit < 0xDC00 || unit >= 0xE000) bullets += "\u2022";  // one per character
    return bullets;
}

graphics::Size TextField::sizeThatFits(graphics::Size size) const {
    const graphics::TypesetLine line(graphics::AttributedString(text_.empty() ? placeholder_ : shownText(),
                                                                graphics::TextAttributes{.font = font_}));
    (void)size;
    return {line.width() + 2 * kHorizontalPadding, std::max(font_.lineHeight(), line.ascent() + line.descent()) + 8};
}

void TextField::draw(graphics::Canvas& canvas, const Rect& rect) {
    Control::draw(canvas, rect);
    const Rect b = bounds();
    const bool placeholder = text_.empty();
    graphics::TextAttributes attributes{.font = font_};
    attributes.foregroundColor = placeholder ? graphics::Color(0.7, 0.7, 0.72, 1) : textColor_;
    const graphics::TypesetLine line(graphics::AttributedString(placeholder ? placeholder_ : shownText(), attributes));
    const double right = b.maxX() - kHorizontalPadding - (isClearButtonShown() ? kClearButtonWidth : 0);
    const double room = right - b.minX() - kHorizontalPadding;
    double x = b.minX() + kHorizontalPadding;
    if (alignment_ == graphics::TextAlignment::Center) x += std::max(0.0, (room - line.width()) / 2);
    if (alignment_ == graphics::TextAlignment::Right) x += std::max(0.0, room - line.width());
    // Centres the box from ascent to descent on the middle of the bounds: with ascent 12, descent
    // 4 and middle 20, the baseline is 24 and the box runs from 12 to 28.
    const double baseline = b.midY() + (line.ascent() - line.descent()) / 2;
    canvas.save();
    canvas.clipToRect(Rect(b.minX() + kHorizontalPadding, b.minY(), std::max(0.0, room), b.height()));
    line.draw(canvas, {x, baseline});
    if (isEditing() && selection_.length == 0) {
        // selection_ indexes text_, not the bullets, whose count differs once a surrogate pair is
        // present. A secure field therefore puts the caret after the last bullet, and an empty one
        // at the start of the placeholder.
        const double caret = placeholder ? x : x + line.offsetForStringIndex(secure_ ? line.stringRange().end() : selection_.location);
        canvas.setFillColor(tintColor());
        canvas.fillRect(Rect(caret, baseline - line.ascent(), 2, line.ascent() + line.descent()));
    }
    // The clip ends left of the clear button, so it has to be lifted before the button is drawn.
    canvas.restore();
    if (isClearButtonShown() && !clearButtonImage_.isNull()) {
        const graphics::Point c = clearButtonRect().center();
        const graphics::Size size = clearButtonImage_.size();
        canvas.drawImage(clearButtonImage_, Rect(c.x - size.width / 2, c.y - size.height / 2, size.width, size.height));
    } else if (isClearButtonShown()) {
        const Rect button = clearButtonRect();
        const graphics::Point c = button.center();
        canvas.setFillColor(graphics::Color(0.75, 0.75, 0.78, 1));
        canvas.fillEllipse(Rect(c.x - 8, c.y - 8, 16, 16));
        canvas.setStrokeColor(graphics::Color(1, 1, 1, 1));
        canvas.setLineWidth(1.5);
        canvas.strokeLine({c.x - 3.5, c.y - 3.5}, {c.x + 3.5, c.y + 3.5});
        canvas.strokeLine({c.x - 3.5, c.y + 3.5}, {c.x + 3.5, c.y - 3.5});
    }
}

namespace {
const ViewClassRegistration registration([](ViewClassRegistry& r) {
    r.registerClass<TextField>("TextField", "Control");
    r.registerProperty("TextField", "text", makeSetter<TextField, std::string>(stringFromValue, [](TextField& f, std::string t) {
                           f.setText(t);
                       }), true);
    r.registerProperty("TextField", "placeholder",
                       makeSetter<TextField, std::string>(stringFromValue, [](TextField& f, std::string t) {
                           f.setPlaceholder(std::move(t));
                       }), true);
    // The new size is applied to the font the field has at that moment.
    r.registerProperty("TextField", "fontSize", makeSetter<TextField, double>(numberFromValue, [](TextField& f, double size) {
                           f.setFont(f.font().withSize(size));
                       }));
    r.registerProperty("TextField", "textColor",
                       makeSetter<TextField, graphics::Color>(colorFromValue, [](TextField& f, auto c) { f.setTextColor(c); }));
    r.registerProperty("TextField", "secureTextEntry",
                       makeSetter<TextField, bool>(boolFromValue, [](TextField& f, bool b) { f.setSecureTextEntry(b); }));
});
}  // namespace

}  // namespace ui
