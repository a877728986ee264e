#pragma once
// Inside the text layer only: the Pango context and the translation of attributed strings into Pango
// layouts. Nothing outside platform/graphics includes this.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pango/pangocairo.h>

#include "platform/graphics/AttributedString.h"
#include "platform/graphics/Font.h"

namespace graphics::detail {

// Pango objects are not shared between threads: every thread gets its own context on a font map of
// the bundled configuration (72 dpi, no hinting, hint metrics off, unrounded glyph positions).
PangoContext* pangoContext();

struct PangoFontDescriptionDeleter {
    void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};
using FontDescriptionPtr = std::unique_ptr<PangoFontDescription, PangoFontDescriptionDeleter>;
FontDescriptionPtr fontDescription(const Font& font);

struct GObjectDeleter {
    void operator()(void* object) const { g_object_unref(object); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, GObjectDeleter>;

inline constexpr double kPangoScale = PANGO_SCALE;
inline double fromPango(int units) { return units / kPangoScale; }
int toPango(double points);

// The text Pango lays out for pieces of attributed strings, with the way back from its bytes to the
// UTF-16 indices of the source. Kerning after a character becomes a spacer of that width (a combining
// grapheme joiner, which never moves a line break, shaped as an empty box), so Pango's bytes and the
// source's do not line up one to one.
class PangoText {
public:
    // A single line shows line separators as spaces and drops the ones that end a piece. Characters
    // of `sourceColor` get no colour of their own: they are drawn with the context's source.
    explicit PangoText(bool singleLine, std::optional<Color> sourceColor = std::nullopt);
    PangoText(PangoText&&) noexcept = default;
    PangoText& operator=(PangoText&&) noexcept = default;

    // Appends part of a string; `mapped` pieces answer for their source indices, the others (an
    // ellipsis) have none.
    void append(const AttributedString& source, Range range, bool mapped);
    // A layout of the text with its attributes and the first character's font; the caller sets width
    // and style. A word broken inside for want of room breaks without a hyphen, as on the phone.
    LayoutPtr makeLayout(bool wraps = false) const;

    const std::string& text() const { return text_; }
    // Pango's byte for a source index of a mapped piece; the nearest following one when that index
    // was not appended (the end of the text when none follows).
    int byteForIndex(std::size_t index) const;
    // The source index of the character at or before a byte (a spacer counts as its character's),
    // and the first source index at or after it; npos inside an unmapped piece.
    std::size_t indexAtOrBefore(int byte) const;
    std::size_t indexAtOrAfter(int byte) const;
    // Bytes of the unmapped pieces, in order.
    struct Span {
        int start = 0, end = 0;
    };
    const std::vector<Span>& unmappedSpans() const { return unmapped_; }

    // One entry per appended source character: its index and UTF-16 length, its bytes in text()
    // (a spacer after it included).
    struct Unit {
        std::size_t index;
        std::size_t length;
        int byte;
        int endByte;
    };
    const std::vector<Unit>& units() const { return units_; }

private:
    bool singleLine_;
    std::optional<Color> sourceColor_;
    std::string text_;
    std::vector<Unit> units_;  // mapped characters, in order of index and of byte
    std::vector<Span> unmapped_;
    struct AttrListDeleter {
        void operator()(PangoAttrList* list) const { pango_attr_list_unref(list); }
    };
    std::unique_ptr<PangoAttrList, AttrListDeleter> attributes_;
    std::optional<Font> baseFont_;
};

static constexpr std::size_t npos = static_cast<std::size_t>(-1);

}  // namespace graphics::detail
