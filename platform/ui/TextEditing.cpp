/*
 * Computes edit ranges in UTF-16 units, converting the UTF-8 text on each call, and splices
 * replacements into attributed text without keeping any state.
 */
#include "platform/ui/TextEditing.h"

#include <algorithm>

namespace ui {

using foundation::Range;

namespace {

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c < 0xDC00; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c < 0xE000; }

}  // namespace

Range snappedRange(std::string_view text, Range range) {
    const std::u16string units = foundation::toUTF16(text);
    auto snap = [&](std::size_t index) {
        index = std::min(index, units.size());
        if (index > 0 && index < units.size() && isLowSurrogate(units[index]) && isHighSurrogate(units[index - 1]))
            --index;
        return index;
    };
    const std::size_t start = snap(range.location);
    // The length is capped before the addition so that a huge length cannot wrap the sum for a
    // start within the text. If the text is one surrogate pair, {1, 1} becomes {0, 2}.
    const std::size_t end = std::max(start, snap(std::min(units.size(), range.location + std::min(range.length, units.size()))));
    return {start, end - start};
}

Range backwardDeletionRange(std::string_view text, Range selection) {
    if (selection.length > 0) return selection;
    const std::u16string units = foundation::toUTF16(text);
    const std::size_t at = std::min(selection.location, units.size());
    if (at == 0) return {0, 0};
    // With "a" and a surrogate pair before a cursor at 3, the result is {1, 2}.
    const std::size_t length = at >= 2 && isLowSurrogate(units[at - 1]) && isHighSurrogate(units[at - 2]) ? 2 : 1;
    return {at - length, length};
}

graphics::AttributedString replacingCharacters(const graphics::AttributedString& text, Range range,
                                               const std::string& replacement,
                                               const graphics::TextAttributes& attributes) {
    // The tail's length below is an unsigned subtraction, which would wrap if range.end() passed
    // the end of the text.
    range = text.clamped(range);
    graphics::AttributedString result = text.substring({0, range.location});
    result.append(replacement, attributes);
    result.append(text.substring({range.end(), text.length() - range.end()}));
    return result;
}

}  // namespace ui
