#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "platform/graphics/AttributedString.h"
#include "platform/graphics/Geometry.h"

typedef struct _cairo cairo_t;

namespace graphics {

class Canvas;

enum class TruncationType { Start, Middle, End };

// One line of text set on its own, without wrapping: a range of a source string, or a whole string.
// Line separators in it show as spaces, and the ones that end it are not drawn. Cheap to copy; a line
// belongs to the thread that made it.
class TypesetLine {
public:
    // A line of a whole string (an ellipsis to truncate with, a label).
    explicit TypesetLine(const AttributedString& text);

    // The source range the line was made from (a truncated line keeps its original's).
    Range stringRange() const;
    double width() const;
    double ascent() const;   // above the baseline, positive
    double descent() const;  // below the baseline, positive
    // The distance from the line's start to where the character at a source index begins; the end of
    // the line for an index past it, the start for one before it, and the start of the ellipsis for a
    // character that truncation removed.
    double offsetForStringIndex(std::size_t index) const;

    // The line fitted to a width: the line itself when it fits; otherwise as much of it as fits
    // together with `token` at the cut. Nothing when not even the token fits.
    std::optional<TypesetLine> truncated(double width, TruncationType type, const TypesetLine& token) const;

    // Stretches of the line with the same attributes, in visual order, with their source ranges
    // (truncationToken set and an empty range for the ellipsis) and horizontal extent.
    struct Run {
        Range range;
        bool truncationToken = false;
        TextAttributes attributes;
        double x = 0;
        double width = 0;
    };
    std::vector<Run> runs() const;

    // Draws the line with its baseline starting at `origin` (user space, y downwards); characters
    // without a colour take the context's current source.
    void draw(cairo_t* cr, Point origin) const;
    // The same on a canvas: characters without a colour are black, a recording canvas logs the text.
    void draw(Canvas& canvas, Point origin) const;

    struct Impl;

private:
    explicit TypesetLine(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    friend class Typesetter;
    std::shared_ptr<const Impl> impl_;
};

// Breaks an attributed string into lines of chosen widths, one line at a time.
class Typesetter {
public:
    explicit Typesetter(AttributedString text);

    const AttributedString& attributedString() const { return *text_; }
    // How many UTF-16 units from `startIndex` fill a line of `width`: a break between words where one
    // fits (trailing spaces and a line separator included), within a word too long for the line,
    // and always at least one character. 0 at or past the end.
    std::size_t suggestLineBreak(std::size_t startIndex, double width) const;
    TypesetLine line(Range range) const;

private:
    std::shared_ptr<const AttributedString> text_;
};

}  // namespace graphics
