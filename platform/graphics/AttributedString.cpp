/*
 * Holds UTF-8 text together with a table from UTF-16 units to byte offsets and an ordered list of
 * attribute runs counted in those units. The constructor that takes text replaces invalid bytes,
 * so the table can later be rebuilt without handling bad input. Code that changes the text calls
 * rebuildIndex before adding runs, because length() is read from the table. Setters go through
 * modifyAttributes, which splits runs at the range's ends, changes those inside and merges equal
 * neighbours.
 */
#include "platform/graphics/AttributedString.h"

#include <algorithm>

namespace graphics {

namespace {

// Length of the valid UTF-8 sequence at `i` and its code point, or 0 when the bytes there are not one.
std::size_t decodeUTF8(std::string_view s, std::size_t i, char32_t& cp) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    std::size_t n = 0;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    // C0 and C1 could start only overlong forms, and F5 and above only values past U+10FFFF.
    // Refusing them here is why the later check has no case for two bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF)
        n = 2, cp = b0 & 0x1F;
    else if (b0 >= 0xE0 && b0 <= 0xEF)
        n = 3, cp = b0 & 0x0F;
    else if (b0 >= 0xF0 && b0 <= 0xF4)
        n = 4, cp = b0 & 0x07;
    else
        return 0;
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string sanitizedUTF8(std::string_view text) {
    if (isASCII(text)) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t n = decodeUTF8(text, i, cp);
        if (n == 0) {
            // One bad byte becomes one U+FFFD and decoding resumes at the very next byte, so E2 41
            // gives U+FFFD followed by A.
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

const TextAttributes& defaultAttributes() {
    static const TextAttributes attributes;
    return attributes;
}

}  // namespace

Font defaultTextFont() { return Font::systemFont(12); }

AttributedString::AttributedString(std::string_view text, TextAttributes attributes) : text_(sanitizedUTF8(text)) {
    rebuildIndex();
    if (length() > 0) runs_.push_back({{0, length()}, std::move(attributes)});
}

// For the letter a followed by U+1F600 the table is {0, 1, 1, 5}: the emoji's two units share byte
// 1, and the last entry is the end, so length() is 3.
void AttributedString::rebuildIndex() {
    byteOfUnit_.clear();
    byteOfUnit_.reserve(text_.size() + 1);
    if (isASCII(text_)) {
        for (std::size_t i = 0; i <= text_.size(); ++i) byteOfUnit_.push_back(static_cast<std::uint32_t>(i));
        return;
    }
    for (std::size_t i = 0; i < text_.size();) {
        char32_t cp = 0;
        const std::size_t n = decodeUTF8(text_, i, cp);
        byteOfUnit_.push_back(static_cast<std::uint32_t>(i));
        if (cp >= 0x10000) byteOfUnit_.push_back(static_cast<std::uint32_t>(i));
        // For invalid bytes n would be 0 and the loop would not advance, so text_ must already be
        // sanitized and cut only between characters.
        i += n;
    }
    byteOfUnit_.push_back(static_cast<std::uint32_t>(text_.size()));
}

Range AttributedString::clamped(Range range) const {
    const std::size_t location = std::min(range.location, length());
    // Comparing with what is left, rather than adding location and length, keeps a huge length
    // from overflowing. In a text of 5 units {3, 10} becomes {3, 2} and {9, 1} becomes {5, 0}.
    return {location, std::min(range.length, length() - location)};
}

std::size_t AttributedString::byteOffset(std::size_t index) const {
    if (byteOfUnit_.empty()) return 0;
    return byteOfUnit_[std::min(index, length())];
}

std::size_t AttributedString::characterStart(std::size_t index) const {
    index = std::min(index, length());
    // Equal neighbouring offsets occur only inside a surrogate pair: in {0, 1, 1, 5} index 2 steps
    // back to 1.
    if (index > 0 && index < length() && byteOfUnit_[index] == byteOfUnit_[index - 1]) --index;
    return index;
}

std::size_t AttributedString::characterLength(std::size_t index) const {
    index = characterStart(index);
    if (index >= length()) return 0;
    return index + 1 < length() && byteOfUnit_[index + 1] == byteOfUnit_[index] ? 2 : 1;
}

std::size_t AttributedString::indexOfByte(std::size_t offset) const {
    if (byteOfUnit_.empty()) return 0;
    // Finds the first unit past the offset and steps back one, which for a pair lands on its
    // second half until characterStart corrects it. With {0, 1, 1, 5} byte 3 gives index 2, then
    // 1.
    const auto it = std::upper_bound(byteOfUnit_.begin(), byteOfUnit_.end(), offset);
    return characterStart(static_cast<std::size_t>(it - byteOfUnit_.begin()) - 1);
}

const TextAttributes& AttributedString::attributesAt(std::size_t index, Range* effectiveRange) const {
    if (runs_.empty()) {
        if (effectiveRange) *effectiveRange = {0, 0};
        return defaultAttributes();
    }
    index = std::min(index, length() - 1);
    // Runs are sorted and the first starts at 0, so the search cannot return begin() and the run
    // before the result holds index.
    const auto it = std::upper_bound(runs_.begin(), runs_.end(), index,
                                     [](std::size_t i, const Run& run) { return i < run.range.location; });
    const Run& run = *(it - 1);
    if (effectiveRange) *effectiveRange = run.range;
    return run.attributes;
}

std::optional<std::string> AttributedString::attribute(std::string_view name, std::size_t index,
                                                       Range* longestEffectiveRange) const {
    const auto valueIn = [&](const Run& run) -> const std::string* {
        const auto it = run.attributes.userAttributes.find(name);
        return it == run.attributes.userAttributes.end() ? nullptr : &it->second;
    };
    if (runs_.empty()) {
        if (longestEffectiveRange) *longestEffectiveRange = {0, 0};
        return std::nullopt;
    }
    Range found;
    attributesAt(index, &found);
    auto at = std::find_if(runs_.begin(), runs_.end(), [&](const Run& r) { return r.range == found; });
    const std::string* value = valueIn(*at);
    if (longestEffectiveRange) {
        // Neighbouring runs differ in some attribute but may agree on this one, so the range can
        // span several. A missing value matches only a missing value. If {0, 3} and {3, 2} differ
        // in font but share the value, the answer is {0, 5}.
        const auto same = [&](const Run& run) {
            const std::string* other = valueIn(run);
            return value ? other && *other == *value : other == nullptr;
        };
        auto first = at, last = at;
        while (first != runs_.begin() && same(*(first - 1))) --first;
        while (last + 1 != runs_.end() && same(*(last + 1))) ++last;
        *longestEffectiveRange = {first->range.location, last->range.end() - first->range.location};
    }
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

void AttributedString::splitAt(std::size_t index) {
    if (index == 0 || index >= length()) return;
    auto it = std::upper_bound(runs_.begin(), runs_.end(), index,
                               [](std::size_t i, const Run& run) { return i < run.range.location; });
    Run& run = *(it - 1);
    if (run.range.location == index) return;
    // The tail is built before the run is shortened because it needs the old end: {0, 10} split at
    // 4 gives {0, 4} and {4, 6}.
    Run tail{{index, run.range.end() - index}, run.attributes};
    run.range.length = index - run.range.location;
    // Inserting can move the vector's storage, so run must not be used after this.
    runs_.insert(it, std::move(tail));
}

void AttributedString::mergeRuns() {
    std::vector<Run> merged;
    merged.reserve(runs_.size());
    for (Run& run : runs_) {
        if (run.range.length == 0) continue;
        // Adding the lengths is enough because runs follow each other without gaps.
        if (!merged.empty() && merged.back().attributes == run.attributes)
            merged.back().range.length += run.range.length;
        else
            merged.push_back(std::move(run));
    }
    runs_ = std::move(merged);
}

void AttributedString::modifyAttributes(Range range, const std::function<void(TextAttributes&)>& change) {
    range = clamped(range);
    if (range.length == 0) return;
    splitAt(range.location);
    splitAt(range.end());
    // After the two splits a run lies wholly inside the range or wholly outside it, so the
    // callback runs once for each run inside, not once per character.
    for (Run& run : runs_)
        if (run.range.location >= range.location && run.range.end() <= range.end()) change(run.attributes);
    mergeRuns();
}

void AttributedString::setAttributes(const TextAttributes& attributes, Range range) {
    modifyAttributes(range, [&](TextAttributes& a) { a = attributes; });
}
void AttributedString::setFont(const Font& font, Range range) {
    modifyAttributes(range, [&](TextAttributes& a) { a.font = font; });
}
void AttributedString::setForegroundColor(const Color& color, Range range) {
    modifyAttributes(range, [&](TextAttributes& a) { a.foregroundColor = color; });
}
void AttributedString::setKern(double kern, Range range) {
    modifyAttributes(range, [&](TextAttributes& a) { a.kern = kern; });
}
void AttributedString::setParagraphStyle(const ParagraphStyle& style, Range range) {
    modifyAttributes(range, [&](TextAttributes& a) { a.paragraphStyle = style; });
}
void AttributedString::setUnderline(bool underline, Range range) {
    modifyAttributes(range, [&](TextAttributes& a) { a.underline = underline; });
}
void AttributedString::setAttribute(const std::string& name, const std::string& value, Range range) {
    modifyAttributes(range, [&](TextAttributes& a) { a.userAttributes[name] = value; });
}
void AttributedString::removeAttribute(std::string_view name, Range range) {
    modifyAttributes(range, [&](TextAttributes& a) {
        if (auto it = a.userAttributes.find(name); it != a.userAttributes.end()) a.userAttributes.erase(it);
    });
}

void AttributedString::append(const AttributedString& other) {
    if (other.empty()) return;
    // Taken before the text grows, since the appended runs shift by the old length.
    const std::size_t offset = length();
    text_ += other.text_;
    rebuildIndex();
    for (const Run& run : other.runs_)
        runs_.push_back({{run.range.location + offset, run.range.length}, run.attributes});
    mergeRuns();
}

void AttributedString::append(std::string_view text, const TextAttributes& attributes) {
    append(AttributedString(text, attributes));
}

AttributedString AttributedString::substring(Range range) const {
    range = clamped(range);
    // Half a surrogate pair at either end takes its whole character.
    const std::size_t start = characterStart(range.location);
    std::size_t end = range.end();
    // In {0, 1, 1, 5} an end of 2 falls inside the pair that starts at 1, so it moves to 3.
    if (end < length() && characterStart(end) != end) end = characterStart(end) + 2;
    AttributedString result;
    if (end <= start) return result;
    result.text_ = text_.substr(byteOffset(start), byteOffset(end) - byteOffset(start));
    result.rebuildIndex();
    // Each run is cut to the range and shifted to start from 0. Neighbours that differed still
    // differ, so no merge is needed.
    for (const Run& run : runs_) {
        const std::size_t a = std::max(run.range.location, start), b = std::min(run.range.end(), end);
        if (a < b) result.runs_.push_back({{a - start, b - a}, run.attributes});
    }
    return result;
}

}  // namespace graphics
