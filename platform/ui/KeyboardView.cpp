/*
 * Builds one button for each key and types into the current first responder when a button is
 * tapped. The buttons lie in keys_ in a fixed order, which buildKeys() writes and layoutSubviews()
 * reads back by index without looking at labels, so a change to one needs the same change in the
 * other. Another keyboard type discards all the buttons and builds them anew.
 */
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

// Each byte becomes a key of its own, so these strings must stay ASCII; their lengths also set the
// row layout.
constexpr std::array<std::string_view, 3> kRows = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
constexpr std::string_view kDigits = "1234567890";
// Of the social keyboard's last row: two before space, two after it.
constexpr std::array<std::string_view, 4> kSocialKeys = {"@", "#", ":", "."};

// Typing goes to whoever is first responder at the moment of the tap, as from a real keyboard.
void withInput(const std::function<void(KeyInput&)>& type) {
    // Holding the shared pointer keeps the input alive through the call, even if the typing makes
    // it give up the focus.
    auto first = Responder::firstResponder();
    if (auto* input = dynamic_cast<KeyInput*>(first.get())) type(*input);
}

}  // namespace

KeyboardView::KeyboardView(const Rect& frame, KeyboardType type) : View(frame), type_(type) {
    setBackgroundColor(graphics::Color(0.82, 0.84, 0.86, 1));
    // Called directly, since setKeyboardType() returns early for the type already set.
    buildKeys();
}

void KeyboardView::setKeyboardType(KeyboardType type) {
    if (type == type_) return;
    type_ = type;
    // The view holds the buttons as subviews too, so clearing keys_ alone would leave the old ones
    // on screen.
    for (const auto& key : keys_) key->removeFromSuperview();
    keys_.clear();
    buildKeys();
    setNeedsLayout();
    layoutIfNeeded();
}

// The order is digits (social only), 26 letters, delete, space, return, then the four social keys:
// 29 buttons in all by default, 43 for social text.
void KeyboardView::buildKeys() {
    auto addCharacters = [this](std::string_view characters) {
        for (char character : characters) {
            const std::string text(1, character);
            addKey(text, [text] { withInput([&](KeyInput& input) { input.insertText(text); }); });
        }
    };
    const bool social = type_ == KeyboardType::Twitter;
    if (social) addCharacters(kDigits);
    for (std::string_view row : kRows) addCharacters(row);
    addKey("delete", [] { withInput([](KeyInput& input) { input.deleteBackward(); }); });
    addKey("space", [] { withInput([](KeyInput& input) { input.insertText(" "); }); });
    addKey("return", [] { withInput([](KeyInput& input) { input.insertText("\n"); }); });
    if (social)
        for (std::string_view key : kSocialKeys) addCharacters(key);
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
    // Last, because the move leaves `key` empty.
    keys_.push_back(std::move(key));
}

// Searches the present keys only: "#" gives null on the default keyboard.
std::shared_ptr<Button> KeyboardView::key(const std::string& label) const {
    auto found = std::find_if(keys_.begin(), keys_.end(), [&](const auto& k) { return k->accessibilityLabel() == label; });
    return found == keys_.end() ? nullptr : *found;
}

void KeyboardView::layoutSubviews() {
    const bool social = type_ == KeyboardType::Twitter;
    std::vector<std::string_view> rows;
    if (social) rows.push_back(kDigits);
    rows.insert(rows.end(), kRows.begin(), kRows.end());
    const int rowCount = int(rows.size()) + 1;
    const Rect b = bounds();
    // Ten keys have nine gaps between them and one at either edge. At 375 wide: (375 - 66) / 10 =
    // 30.9. With four rows in 260: (260 - 50) / 4 = 52.5. A frame too small for the gaps gives 0,
    // not a negative size.
    const double width = std::max(0.0, (b.width() - kKeyGap * 11) / 10);
    const double height = std::max(0.0, (b.height() - kRowGap * (rowCount + 1)) / rowCount);
    auto top = [&](int row) { return kRowGap + row * (height + kRowGap); };
    std::size_t next = 0;
    for (int row = 0; row < int(rows.size()); ++row) {
        const double count = double(rows[row].size());
        // Centres shorter rows: nine keys of 30.9 and eight gaps take 326.1 of 375, so the row
        // starts at 24.45.
        double x = (b.width() - (count * width + (count - 1) * kKeyGap)) / 2;
        for (std::size_t i = 0; i < rows[row].size(); ++i, x += width + kKeyGap)
            keys_[next++]->setFrame(Rect(x, top(row), width, height));
    }
    // The row above this one is the third letter row with or without digits, which is where delete
    // goes.
    const int last = rowCount - 1;
    // Delete closes the last letter row; space sits in the middle of the bottom row, return at its right end.
    keys_[next++]->setFrame(Rect(b.width() - kKeyGap - 1.5 * width, top(last - 1), 1.5 * width, height));
    if (!social) {
        // As wide as five keys with the four gaps between them: 178.5 at a width of 375.
        const double space = 5 * width + 4 * kKeyGap;
        keys_[next++]->setFrame(Rect((b.width() - space) / 2, top(last), space, height));
        keys_[next++]->setFrame(Rect(b.width() - kKeyGap - 2.5 * width, top(last), 2.5 * width, height));
        return;
    }
    // "@" "#", space, ":" ".", return: seven key widths and a wide return fill the row.
    auto& space = keys_[next++];
    auto& enter = keys_[next++];
    double x = kKeyGap;
    auto place = [&](const std::shared_ptr<Button>& key, double keyWidth) {
        key->setFrame(Rect(x, top(last), keyWidth, height));
        x += keyWidth + kKeyGap;
    };
    place(keys_[next], width);
    place(keys_[next + 1], width);
    place(space, 3 * width + 2 * kKeyGap);
    place(keys_[next + 2], width);
    place(keys_[next + 3], width);
    // Takes what is left up to the edge gap: at 375 wide, x has reached 264.3 and return gets
    // 104.7.
    place(enter, b.width() - kKeyGap - x);
}

}  // namespace ui
