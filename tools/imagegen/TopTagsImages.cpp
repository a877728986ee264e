// The top-tags page: the white arrow at the right end of a tag row and the swipe hint's picture.
#include "platform/graphics/Canvas.h"
#include "platform/graphics/Path.h"
#include "tools/imagegen/ImageRecipe.h"

namespace {

using graphics::Canvas;
using graphics::Color;
using graphics::Path;
using graphics::Point;
using graphics::Size;
using imagegen::ImageRecipe;

// A chevron from (x0, y0) through the tip to (x0, y1), stroked round.
void chevron(Canvas& canvas, Point from, Point tip, Point to, double width) {
    Path path;
    path.moveTo(from);
    path.lineTo(tip);
    path.lineTo(to);
    canvas.setLineWidth(width);
    canvas.setLineCap(graphics::LineCap::Round);
    canvas.setLineJoin(graphics::LineJoin::Round);
    canvas.strokePath(path);
}

const ImageRecipe::Add disclosureArrowWhite{{"disclosureArrowWhite", {9, 15}, [](Canvas& canvas, Size size) {
    // A soft shadow keeps the arrow readable on the light rows.
    canvas.setShadow({0, 0.5}, 1, Color(0, 0, 0, 0.35));
    canvas.setStrokeColor(Color::white());
    chevron(canvas, {1.8, 1.8}, {size.width - 2, size.height / 2}, {1.8, size.height - 1.8}, 2.2);
}}};

// Two chevrons pointing up above a short bar: slide the photo strip up.
const ImageRecipe::Add topTagsSwipeHint{{"topTagsSwipeHint", {44, 30}, [](Canvas& canvas, Size size) {
    const double mid = size.width / 2;
    canvas.setStrokeColor(Color::white());
    chevron(canvas, {mid - 10, 11}, {mid, 3}, {mid + 10, 11}, 2.5);
    canvas.setStrokeColor(Color::white().withAlpha(0.6));
    chevron(canvas, {mid - 10, 19}, {mid, 11}, {mid + 10, 19}, 2.5);
    canvas.setFillColor(Color::white().withAlpha(0.8));
    canvas.fillPath(Path::roundedRect({mid - 14, 24, 28, 3}, 1.5));
}}};

}  // namespace
