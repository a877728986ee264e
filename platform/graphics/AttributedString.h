#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/String.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"

namespace graphics {

using foundation::Range;

enum class TextAlignment { Left, Right, Center, Justified, Natural };

// Wrapping modes lay text out in as many lines as it takes; clipping and the truncating modes keep
// each paragraph on one line, cut at the edge or shortened with an ellipsis.
enum class LineBreakMode { WordWrapping, CharWrapping, Clipping, TruncatingHead, TruncatingTail, TruncatingMiddle };

struct ParagraphStyle {
    TextAlignment alignment = TextAlignment::Natural;
    LineBreakMode lineBreakMode = LineBreakMode::WordWrapping;
    double lineSpacing = 0;  // extra points between the lines of a paragraph
    bool operator==(const ParagraphStyle&) const = default;
};

// The attributes of one character. What is absent takes the default: the system font of 12 points,
// the colour the text is drawn with (black unless the caller says otherwise), the default paragraph
// style. `userAttributes` carry the app's own marks (a tag's name...), which the layout ignores.
struct TextAttributes {
    std::optional<Font> font;
    std::optional<Color> foregroundColor;
    double kern = 0;  // extra points after the character
    std::optional<ParagraphStyle> paragraphStyle;
    bool underline = false;
    std::map<std::string, std::string, std::less<>> userAttributes;

    bool operator==(const TextAttributes&) const = default;
};

Font defaultTextFont();

// UTF-8 text with attributes over ranges of it. Indices and lengths count UTF-16 code units, as
// everywhere in the app; a range is clamped to the text, and an index inside a surrogate pair reads
// as the start of its character. Invalid UTF-8 is replaced by U+FFFD when the string is made.
class AttributedString {
public:
    struct Run {
        Range range;
        TextAttributes attributes;
        bool operator==(const Run&) const = default;
    };

    AttributedString() = default;
    explicit AttributedString(std::string_view text, TextAttributes attributes = {});

    const std::string& string() const { return text_; }
    std::size_t length() const { return byteOfUnit_.empty() ? 0 : byteOfUnit_.size() - 1; }
    bool empty() const { return text_.empty(); }

    // The attributes at an index (the last character's past the end), and the range of the run that
    // holds them. An empty string answers the defaults and an empty range.
    const TextAttributes& attributesAt(std::size_t index, Range* effectiveRange = nullptr) const;
    // A user attribute at an index and, when asked, the longest range around it with the same value.
    std::optional<std::string> attribute(std::string_view name, std::size_t index,
                                         Range* longestEffectiveRange = nullptr) const;
    // The runs, in order, covering the whole text; neighbours always differ.
    const std::vector<Run>& runs() const { return runs_; }

    // Changes the attributes over a range; each setter changes only its own attribute.
    void modifyAttributes(Range range, const std::function<void(TextAttributes&)>& change);
    void setAttributes(const TextAttributes& attributes, Range range);
    void setFont(const Font& font, Range range);
    void setForegroundColor(const Color& color, Range range);
    void setKern(double kern, Range range);
    void setParagraphStyle(const ParagraphStyle& style, Range range);
    void setUnderline(bool underline, Range range);
    void setAttribute(const std::string& name, const std::string& value, Range range);
    void removeAttribute(std::string_view name, Range range);

    void append(const AttributedString& other);
    void append(std::string_view text, const TextAttributes& attributes = {});
    AttributedString substring(Range range) const;

    Range wholeRange() const { return {0, length()}; }
    Range clamped(Range range) const;
    // Byte offset in string() of a UTF-16 index (clamped; inside a pair, its character's start).
    std::size_t byteOffset(std::size_t index) const;
    // UTF-16 index of the character holding a byte offset.
    std::size_t indexOfByte(std::size_t byteOffset) const;
    // The index itself, or the start of its character when it falls on the second half of a pair.
    std::size_t characterStart(std::size_t index) const;
    // UTF-16 units of the character starting at an index (1 or 2), 0 at the end.
    std::size_t characterLength(std::size_t index) const;

    bool operator==(const AttributedString& other) const { return text_ == other.text_ && runs_ == other.runs_; }

private:
    void rebuildIndex();
    void splitAt(std::size_t index);
    void mergeRuns();

    std::string text_;
    // Byte offset of every UTF-16 unit, plus the end; the second unit of a pair repeats the first's.
    std::vector<std::uint32_t> byteOfUnit_;
    std::vector<Run> runs_;
};

}  // namespace graphics
