#include "platform/graphics/Path.h"
#include "tools/imagegen/ImageRecipe.h"

// The backup screen's pictures: the stretchable Cancel button of its progress overlay (13 points kept at each
// end) and the two result marks the overlay shows, a check for success and a cross for failure.
namespace imagegen {
namespace {

using graphics::Canvas;
using graphics::Color;
using graphics::Path;
using graphics::Rect;
using graphics::Size;

void drawButton(Canvas& canvas, Size size) {
    Path body;
    body.addRoundedRect(Rect(0.5, 0.5, size.width - 1, size.height - 1), 12);
    canvas.setFillColor(Color(1, 1, 1, 0.16));
    canvas.fillPath(body);
    canvas.setStrokeColor(Color(1, 1, 1, 0.85));
    canvas.setLineWidth(1.5);
    canvas.strokePath(body);
}

void drawMark(Canvas& canvas, Size size, bool check) {
    const double w = size.width, h = size.height;
    canvas.setStrokeColor(Color::white());
    canvas.setLineWidth(w / 9);
    Path ring;
    ring.addArc({w / 2, h / 2}, w / 2 - w / 12, 0, 2 * 3.14159265358979);
    canvas.setLineWidth(w / 18);
    canvas.strokePath(ring);
    canvas.setLineWidth(w / 10);
    Path mark;
    if (check) {
        mark.moveTo({w * 0.28, h * 0.52});
        mark.lineTo({w * 0.44, h * 0.68});
        mark.lineTo({w * 0.73, h * 0.35});
        canvas.strokePath(mark);
    } else {
        canvas.strokeLine({w * 0.33, h * 0.33}, {w * 0.67, h * 0.67});
        canvas.strokeLine({w * 0.67, h * 0.33}, {w * 0.33, h * 0.67});
    }
}

const ImageRecipe::Add button({"Button", {30, 37}, drawButton});
const ImageRecipe::Add check({"19-check", {37, 37}, [](Canvas& c, Size s) { drawMark(c, s, true); }});
const ImageRecipe::Add no({"20-no", {37, 37}, [](Canvas& c, Size s) { drawMark(c, s, false); }});

}  // namespace
}  // namespace imagegen
