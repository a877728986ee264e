#pragma once
#include <memory>
#include <string>
#include <utility>

namespace ui {

class View;

// A responder that takes typing (text fields, text views, the passcode dots). The desktop shell and the
// test driver send keys to the first responder when it offers this interface: text as UTF-8 (Return
// arrives as "\n"), Backspace as deleteBackward(). Implement it beside Responder:
// `class PassInputView : public Control, public KeyInput`.
// The phone's numbering; 9 is the keyboard for social text (with "#", "@" and digits).
enum class KeyboardType { Default = 0, Twitter = 9 };

class KeyInput {
public:
    virtual ~KeyInput() = default;
    KeyboardType keyboardType() const { return keyboardType_; }
    void setKeyboardType(KeyboardType type) { keyboardType_ = type; }
    virtual bool hasText() const = 0;
    virtual void insertText(const std::string& text) = 0;
    virtual void deleteBackward() = 0;
    // False for an input that has keys of its own on screen (the passcode's pad): the keyboard stays down.
    virtual bool showsKeyboard() const { return true; }
    // Shown by the keyboard right above its keys while this input is first responder; its height counts in
    // the keyboard's frames.
    std::shared_ptr<View> inputAccessoryView() const { return accessory_; }
    // Takes effect the next time the input becomes first responder.
    void setInputAccessoryView(std::shared_ptr<View> view) { accessory_ = std::move(view); }

private:
    KeyboardType keyboardType_ = KeyboardType::Default;
    std::shared_ptr<View> accessory_;
};

}  // namespace ui
