#pragma once
#include <string>

namespace ui {

// A responder that takes typing (text fields, text views, the passcode dots). The desktop shell and the
// test driver send keys to the first responder when it offers this interface: text as UTF-8 (Return
// arrives as "\n"), Backspace as deleteBackward(). Implement it beside Responder:
// `class PassInputView : public Control, public KeyInput`.
class KeyInput {
public:
    virtual ~KeyInput() = default;
    virtual bool hasText() const = 0;
    virtual void insertText(const std::string& text) = 0;
    virtual void deleteBackward() = 0;
};

}  // namespace ui
