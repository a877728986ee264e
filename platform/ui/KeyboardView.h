#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/KeyInput.h"
#include "platform/ui/View.h"

namespace ui {

class Button;

// The keys of the virtual keyboard: three rows of lower-case letters (delete at the end of the third), then
// space and return. The keyboard for social text (type 9) adds a row of digits above the letters and "@",
// "#", ":" and "." beside space. A tapped key types into the first responder when it takes typing, as typed
// text does: a character, " " or "\n" through insertText, delete through deleteBackward. Each key carries
// its text as accessibility label ("space", "return", "delete" for the others).
class KeyboardView : public View {
public:
    static constexpr double kKeyGap = 6;
    static constexpr double kRowGap = 10;

    explicit KeyboardView(const graphics::Rect& frame, KeyboardType type = KeyboardType::Default);

    KeyboardType keyboardType() const { return type_; }
    // Lays out the keys of that type; the keys of another type go.
    void setKeyboardType(KeyboardType type);

    // The key with this accessibility label, or null.
    std::shared_ptr<Button> key(const std::string& label) const;
    const std::vector<std::shared_ptr<Button>>& keys() const { return keys_; }

    void layoutSubviews() override;

private:
    void addKey(const std::string& label, std::function<void()> press);
    void buildKeys();

    KeyboardType type_ = KeyboardType::Default;
    std::vector<std::shared_ptr<Button>> keys_;
};

}  // namespace ui
