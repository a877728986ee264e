#pragma once
#include <cstddef>
#include <memory>
#include <vector>

#include "platform/graphics/AttributedString.h"
#include "platform/graphics/Geometry.h"

typedef struct _cairo cairo_t;

namespace graphics {

class Canvas;

// The open side of a measurement: the largest single-precision value, as the phone passes it. Any
// extent from 1e7 points up, and any extent that is not positive, counts as unbounded.
inline constexpr double kUnboundedTextExtent = 3.4028234663852886e38;

// One laid-out line, in the layout box's coordinates (points, y downwards from the box's top).
struct TextLine {
    Range range;          // source characters, its line separator included
    double x = 0;         // left edge of the line's text (alignment moves it)
    double width = 0;     // typographic width
    double top = 0;       // top of the line box
    double height = 0;    // line box height, ascent plus descent
    double baseline = 0;  // from the box's top
};

// An attributed string laid out in a box: wrapped to the box's width, its paragraphs aligned in it, as
// many lines as fit in its height (always the first one, even when the box is lower than that line).
// The paragraph style of the first character rules the whole text. A layout belongs to the thread
// that made it.
class TextLayout {
public:
    explicit TextLayout(const AttributedString& text, Size constraint = {kUnboundedTextExtent, kUnboundedTextExtent});

    const AttributedString& text() const;
    // The bounding size of the lines shown: the widest line and the height down to the last one.
    // An empty text measures 0 x 0.
    Size size() const;
    const std::vector<TextLine>& lines() const;
    std::size_t lineCount() const { return lines().size(); }
    // How many UTF-16 units the lines wholly inside the height hold (0 when not even the first fits).
    std::size_t fittingLength() const;

    // Draws the lines with the box's top left at `origin` (user space of the context, under any
    // transform); characters without a colour are black.
    void draw(cairo_t* cr, Point origin) const;

    struct Impl;

private:
    std::shared_ptr<const Impl> impl_;
};

// The phone's bounding-rectangle measurement: the size of the text laid out in `constraint`.
Size measureText(const AttributedString& text, Size constraint = {kUnboundedTextExtent, kUnboundedTextExtent});

// Draws the text in a rectangle (wrapped to its width, lines that do not fit its height left out;
// clipped to it in the clipping line-break mode) or from a point without limits.
void drawText(cairo_t* cr, const AttributedString& text, const Rect& rect);
void drawText(cairo_t* cr, const AttributedString& text, Point origin);
// The same on a canvas with its transform, clip, alpha and shadow; a recording canvas logs one text
// operation with the string and the rectangle the lines take.
void drawText(Canvas& canvas, const AttributedString& text, const Rect& rect);
void drawText(Canvas& canvas, const AttributedString& text, Point origin);

}  // namespace graphics
