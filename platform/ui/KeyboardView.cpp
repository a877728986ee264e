#include "platform/ui/KeyboardView.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/ui/Button.h"
#include "platform/ui/KeyInput.h"
#include "platform/ui/Responder.h"

namespace ui {

using graphics::Rect;

namespace {

constexpr std::array<std::string_view, 3> kRows = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};

// Typing goes to whoever is first responder at the moment of the tap, as from a real keyboard.
void withInput(const std::function<void(KeyInput&)>& type) {
    auto first = Responder::firstResponder();
    if (auto* input = dynamic_cast<KeyInput*>(first.get())) type(*input);
}

}  // namespace

KeyboardView::KeyboardView(const Rect& frame) : View(frame) {
    setBackgroundColor(graphics::Color(0.82, 0.84, 0.86, 1));
    for (std::string_view row : kRows)
        for (char letter : row) {
            const std::string text(1, letter);
            addKey(text, [text] { withInput([&](KeyInput& input) { input.insertText(text); }); });
        }
    addKey("delete", [] { withInput([](KeyInput& input) { input.deleteBackward(); }); });
    addKey("space", [] { withInput([](KeyInput& input) { input.insertText(" "); }); });
    addKey("return", [] { withInput([](KeyInput& input) { input.insertText("\n"); }); });
}

void KeyboardView::addKey(const std::string& label, std::function<void()> press) {
    auto key = std::make_shared<Button>();
    key->setTitle(label);
    key->setTitleColor(graphics::Color(0, 0, 0, 1));
    key->setTitleColor(graphics::Color(0.5, 0.5, 0.5, 1), ControlStateHighlighted);
    key->titleLabel()->setFont(graphics::Font::systemFont(label.size() == 1 ? 20 : 14));
    key->setBackgroundColor(graphics::Color(1, 1, 1, 1));
    key->layer()->setCornerRadius(5);
    key->addAction(ControlEventTouchUpInside, [press = std::move(press)](Control&) { press(); });
    addSubview(key);
    keys_.push_back(std::move(key));
}

std::shared_ptr<Button> KeyboardView::key(const std::string& label) const {
    auto found = std::find_if(keys_.begin(), keys_.end(), [&](const auto& k) { return k->accessibilityLabel() == label; });
    return found == keys_.end() ? nullptr : *found;
}

void KeyboardView::layoutSubviews() {
    const Rect b = bounds();
    const double width = std::max(0.0, (b.width() - kKeyGap * 11) / 10);
    const double height = std::max(0.0, (b.height() - kRowGap * 5) / 4);
    auto top = [&](int row) { return kRowGap + row * (height + kRowGap); };
    std::size_t next = 0;
    for (int row = 0; row < int(kRows.size()); ++row) {
        const double count = double(kRows[row].size());
        double x = (b.width() - (count * width + (count - 1) * kKeyGap)) / 2;
        for (std::size_t i = 0; i < kRows[row].size(); ++i, x += width + kKeyGap)
            keys_[next++]->setFrame(Rect(x, top(row), width, height));
    }
    // Delete closes the third row; space sits in the middle of the last, return at its right end.
    keys_[next++]->setFrame(Rect(b.width() - kKeyGap - 1.5 * width, top(2), 1.5 * width, height));
    const double space = 5 * width + 4 * kKeyGap;
    keys_[next++]->setFrame(Rect((b.width() - space) / 2, top(3), space, height));
    keys_[next++]->setFrame(Rect(b.width() - kKeyGap - 2.5 * width, top(3), 2.5 * width, height));
}

}  // namespace ui
