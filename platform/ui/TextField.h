#pragma once
#include <memory>
#include <string>

#include "platform/foundation/String.h"
#include "platform/graphics/AttributedString.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Control.h"
#include "platform/ui/KeyInput.h"

namespace ui {

class TextField;

// Asked and told about editing; ranges count UTF-16 units of the text before the change.
class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    virtual bool textFieldShouldBeginEditing(TextField& field) {
        (void)field;
        return true;
    }
    virtual void textFieldDidBeginEditing(TextField& field) { (void)field; }
    virtual bool textFieldShouldEndEditing(TextField& field) {
        (void)field;
        return true;
    }
    virtual void textFieldDidEndEditing(TextField& field) { (void)field; }
    virtual bool shouldChangeCharactersInRange(TextField& field, foundation::Range range, const std::string& replacement) {
        (void)field;
        (void)range;
        (void)replacement;
        return true;
    }
    virtual bool textFieldShouldClear(TextField& field) {
        (void)field;
        return true;
    }
    // Return was pressed; the field itself does nothing more.
    virtual bool textFieldShouldReturn(TextField& field) {
        (void)field;
        return true;
    }
};

enum class TextFieldViewMode { Never, WhileEditing, UnlessEditing, Always };

// One line of editable text. Typing (KeyInput) replaces the selection, through the delegate; a change sends
// ControlEventEditingChanged, Return sends ControlEventEditingDidEndOnExit and asks textFieldShouldReturn,
// and becoming and ceasing to be first responder send editing-did-begin and -end.
class TextField : public Control, public KeyInput {
public:
    static constexpr double kClearButtonWidth = 28;
    static constexpr double kHorizontalPadding = 4;

    TextField();
    explicit TextField(const graphics::Rect& frame);
    ~TextField() override;

    const std::string& text() const { return text_; }
    // From code: no delegate call, no event; the cursor goes to the end.
    void setText(const std::string& text);
    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(std::string placeholder);
    graphics::Font font() const { return font_; }
    void setFont(const graphics::Font& font);
    graphics::Color textColor() const { return textColor_; }
    void setTextColor(const graphics::Color& color);
    graphics::TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(graphics::TextAlignment alignment);
    // Shows a bullet for each character.
    bool isSecureTextEntry() const { return secure_; }
    void setSecureTextEntry(bool secure);
    TextFieldViewMode clearButtonMode() const { return clearButtonMode_; }
    void setClearButtonMode(TextFieldViewMode mode);
    bool isEditing() const { return isFirstResponder(); }

    foundation::Range selectedRange() const { return selection_; }
    void setSelectedRange(foundation::Range range);

    void setDelegate(std::weak_ptr<TextFieldDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<TextFieldDelegate> delegate() const { return delegate_.lock(); }

    // KeyInput: "\n" is Return.
    void insertText(const std::string& text) override;
    void deleteBackward() override;
    bool hasText() const override { return !text_.empty(); }
    // What the clear button does.
    void clear();
    bool isClearButtonShown() const;
    graphics::Rect clearButtonRect() const;
    // Drawn centred in the clear button's place instead of the grey cross (null: the cross).
    const graphics::Image& clearButtonImage() const { return clearButtonImage_; }
    void setClearButtonImage(graphics::Image image);

    bool canBecomeFirstResponder() const override { return isEnabled(); }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    void endTracking(const Touch* touch, const Event* event) override;

    graphics::Size sizeThatFits(graphics::Size size) const override;
    void draw(graphics::Canvas& canvas, const graphics::Rect& rect) override;

private:
    void replace(foundation::Range range, const std::string& replacement);
    void pressReturn();
    std::string shownText() const;

    std::string text_;
    std::string placeholder_;
    graphics::Font font_;
    graphics::Color textColor_{0, 0, 0, 1};
    graphics::TextAlignment alignment_ = graphics::TextAlignment::Left;
    TextFieldViewMode clearButtonMode_ = TextFieldViewMode::Never;
    foundation::Range selection_;
    std::weak_ptr<TextFieldDelegate> delegate_;
    bool secure_ = false;
    graphics::Image clearButtonImage_;
};

}  // namespace ui
