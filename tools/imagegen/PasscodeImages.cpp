#include "platform/graphics/Path.h"
#include "tools/imagegen/ImageRecipe.h"

// The passcode screen's pictures: the dot of a typed digit, the four boxes behind a field, a key's pressed
// background, and the padlock of its header and of the hub's row.
namespace imagegen {
namespace {

using graphics::Canvas;
using graphics::Color;
using graphics::Path;
using graphics::Rect;
using graphics::Size;

void drawDot(Canvas& canvas, Size size) {
    canvas.setFillColor(Color(0.18, 0.18, 0.18, 1));
    canvas.fillEllipse(Rect(1, 1, size.width - 2, size.height - 2));
}

// Four light boxes whose centres are the field's dot positions (25.5, 87, 148.5, 210).
void drawFields(Canvas& canvas, Size size) {
    const double centres[] = {25.5, 87, 148.5, 210};
    const double box = 46;
    for (double x : centres) {
        Path path;
        path.addRoundedRect(Rect(x - box / 2, (size.height - box) / 2, box, box), 6);
        canvas.setFillColor(Color(0.93, 0.92, 0.9, 1));
        canvas.fillPath(path);
        canvas.setStrokeColor(Color(0.55, 0.53, 0.5, 1));
        canvas.setLineWidth(1);
        canvas.strokePath(path);
    }
}

void drawHighlight(Canvas& canvas, Size size) {
    canvas.setFillColor(Color(1, 1, 1, 0.25));
    canvas.fillRect(Rect(0, 0, size.width, size.height));
}

void drawPadlock(Canvas& canvas, Size size, const Color& color) {
    const double w = size.width, h = size.height;
    canvas.setStrokeColor(color);
    canvas.setFillColor(color);
    canvas.setLineWidth(w / 10);
    Path shackle;
    shackle.addArc({w / 2, h * 0.42}, w * 0.24, 3.14159265358979, 0);
    canvas.strokePath(shackle);
    canvas.strokeLine({w * 0.26, h * 0.42}, {w * 0.26, h * 0.5});
    canvas.strokeLine({w * 0.74, h * 0.42}, {w * 0.74, h * 0.5});
    Path body;
    body.addRoundedRect(Rect(w * 0.14, h * 0.48, w * 0.72, h * 0.46), w / 12);
    canvas.fillPath(body);
}

const ImageRecipe::Add dot({"symbol7", {18, 18}, drawDot});
const ImageRecipe::Add fields({"inputFields7", {236, 52}, drawFields});
const ImageRecipe::Add highlight({"passcode-button-highlight", {8, 8}, drawHighlight});
const ImageRecipe::Add header({"passcodeLock", {32, 32}, [](Canvas& c, Size s) { drawPadlock(c, s, Color::white()); }});

}  // namespace
}  // namespace imagegen
