#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/String.h"
#include "platform/graphics/AttributedString.h"
#include "platform/graphics/Typesetter.h"
#include "platform/ui/KeyInput.h"
#include "platform/ui/ScrollView.h"

namespace ui {

class TextView;

// Asked and told about editing. Ranges count UTF-16 units of the text before the change.
class TextViewDelegate : public ScrollViewDelegate {
public:
    virtual bool textViewShouldBeginEditing(TextView& textView) {
        (void)textView;
        return true;
    }
    virtual void textViewDidBeginEditing(TextView& textView) { (void)textView; }
    virtual bool textViewShouldEndEditing(TextView& textView) {
        (void)textView;
        return true;
    }
    virtual void textViewDidEndEditing(TextView& textView) { (void)textView; }
    // False keeps the text as it is.
    virtual bool shouldChangeTextInRange(TextView& textView, foundation::Range range, const std::string& replacement) {
        (void)textView;
        (void)range;
        (void)replacement;
        return true;
    }
    // After a change made by typing (not after setText from code).
    virtual void textViewDidChange(TextView& textView) { (void)textView; }
    virtual void textViewDidChangeSelection(TextView& textView) { (void)textView; }
};

// Editable multi-line text: a scroll view whose content is the text laid out line by line in its width,
// less the insets, around exclusion rectangles. Typing (KeyInput) replaces the selection; the delegate
// may refuse each change. Text taken from the view is UTF-8; every range is in UTF-16 units.
class TextView : public ScrollView, public KeyInput {
public:
    TextView();
    explicit TextView(const graphics::Rect& frame);
    ~TextView() override;

    const std::string& text() const { return text_.string(); }
    // Replaces the text from code: typing attributes apply, the cursor goes to the end, no delegate call.
    void setText(const std::string& text);
    const graphics::AttributedString& attributedText() const { return text_; }
    void setAttributedText(graphics::AttributedString text);
    graphics::Font font() const;
    void setFont(const graphics::Font& font);
    graphics::Color textColor() const;
    void setTextColor(const graphics::Color& color);
    // What newly typed text carries; setFont and setTextColor change them too.
    const graphics::TextAttributes& typingAttributes() const { return typingAttributes_; }
    void setTypingAttributes(graphics::TextAttributes attributes) { typingAttributes_ = std::move(attributes); }

    // Shown in grey while the text is empty.
    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(std::string placeholder);
    graphics::Color placeholderColor() const { return placeholderColor_; }
    void setPlaceholderColor(const graphics::Color& color);

    foundation::Range selectedRange() const { return selection_; }
    // Clamped to the text, never inside a surrogate pair.
    void setSelectedRange(foundation::Range range);
    bool isEditable() const { return editable_; }
    void setEditable(bool editable) { editable_ = editable; }

    graphics::EdgeInsets textContainerInset() const { return inset_; }
    void setTextContainerInset(graphics::EdgeInsets inset);
    // Areas of the content that text flows around (content coordinates).
    const std::vector<graphics::Rect>& exclusionRects() const { return exclusions_; }
    void setExclusionRects(std::vector<graphics::Rect> rects);

    // Inserts at the cursor (replacing the selection) as typing does, through the delegate.
    void insertText(const std::string& text) override;
    void deleteBackward() override;
    bool hasText() const override { return !text_.empty(); }

    // Where the cursor stands for an index: a thin rectangle in content coordinates.
    graphics::Rect caretRectForIndex(std::size_t index) const;
    // The laid-out lines: their source ranges and boxes in content coordinates.
    struct Line {
        foundation::Range range;
        graphics::Rect frame;
        double baseline = 0;
    };
    const std::vector<Line>& lines() const;

    void setDelegate(std::weak_ptr<TextViewDelegate> delegate);
    std::shared_ptr<TextViewDelegate> textDelegate() const { return textDelegate_.lock(); }

    bool canBecomeFirstResponder() const override { return editable_; }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    // A tap puts the cursor there and starts editing; the text view keeps its touches.
    void touchesBegan(const TouchSet&, const Event&) override {}
    void touchesMoved(const TouchSet&, const Event&) override {}
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void touchesCancelled(const TouchSet&, const Event&) override {}

    void draw(graphics::Canvas& canvas, const graphics::Rect& rect) override;

protected:
    void boundsSizeDidChange(graphics::Size oldSize) override;

private:
    // Replaces a range as typing does: asks the delegate, then applies and reports it.
    bool replace(foundation::Range range, const std::string& replacement);
    void invalidateLayout();
    void layoutText();
    std::size_t indexForPoint(graphics::Point point) const;

    graphics::AttributedString text_;
    graphics::TextAttributes typingAttributes_;
    std::string placeholder_;
    graphics::Color placeholderColor_{0.7, 0.7, 0.72, 1};
    foundation::Range selection_;
    graphics::EdgeInsets inset_{8, 5, 8, 5};
    std::vector<graphics::Rect> exclusions_;
    std::weak_ptr<TextViewDelegate> textDelegate_;
    bool editable_ = true;
    std::vector<Line> lines_;
    std::vector<graphics::TypesetLine> typeset_;
    double lineHeight_ = 0;
    double lineAscent_ = 0;
};

}  // namespace ui
