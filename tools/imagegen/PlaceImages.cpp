#include "platform/graphics/Path.h"
#include "tools/imagegen/ImageRecipe.h"

// The place pictures: the centre pin of the maps, the own-position button and the search bar's icons
// (drawn white; the screens tint them).
namespace imagegen {
namespace {

using graphics::Canvas;
using graphics::Color;
using graphics::Path;
using graphics::Rect;
using graphics::Size;

const Color kPin(213 / 255.0, 81 / 255.0, 23 / 255.0, 1);

// A ring with a dot: the place sits at the middle.
void drawMyLocation(Canvas& canvas, Size size) {
    const double d = size.width;
    canvas.setFillColor(Color(1, 1, 1, 0.85));
    canvas.fillEllipse(Rect(1, 1, d - 2, d - 2));
    canvas.setStrokeColor(kPin);
    canvas.setLineWidth(3);
    canvas.strokeEllipse(Rect(4, 4, d - 8, d - 8));
    canvas.setFillColor(kPin);
    canvas.fillEllipse(Rect(d / 2 - 3.5, d / 2 - 3.5, 7, 7));
}

// An arrow pointing up and right: go to my position.
void drawMapPosition(Canvas& canvas, Size) {
    Path arrow;
    arrow.moveTo({20, 4});
    arrow.lineTo({4, 11});
    arrow.lineTo({11.5, 12.5});
    arrow.lineTo({13, 20});
    arrow.close();
    canvas.setFillColor(Color(0.15, 0.45, 0.85, 1));
    canvas.fillPath(arrow);
}

void drawSearchIcon(Canvas& canvas, Size) {
    canvas.setStrokeColor(Color(1, 1, 1, 1));
    canvas.setLineWidth(2);
    canvas.setLineCap(graphics::LineCap::Round);
    canvas.strokeEllipse(Rect(2, 2, 10, 10));
    canvas.strokeLine({10.5, 10.5}, {15, 15});
}

void drawCleanIcon(Canvas& canvas, Size size) {
    canvas.setFillColor(Color(1, 1, 1, 1));
    canvas.fillEllipse(Rect(0, 0, size.width, size.height));
    canvas.setBlendMode(graphics::BlendMode::Clear);
    canvas.setStrokeColor(Color(0, 0, 0, 1));
    canvas.setLineWidth(1.6);
    canvas.strokeLine({5, 5}, {size.width - 5, size.height - 5});
    canvas.strokeLine({5, size.height - 5}, {size.width - 5, 5});
}

const struct Registrar {
    Registrar() {
        ImageRecipe::all().push_back({"myLocation", {30, 30}, drawMyLocation});
        ImageRecipe::all().push_back({"mapPosition", {24, 24}, drawMapPosition});
        ImageRecipe::all().push_back({"searchIcon", {17, 17}, drawSearchIcon});
        ImageRecipe::all().push_back({"cleanIcon", {16, 16}, drawCleanIcon});
    }
} registrar;

}  // namespace
}  // namespace imagegen
