// The graph screen: the graph's background for each phone class (a vertical gradient the size of the class's
// scroll frame, so its tiles meet without a seam), the drawer's handle, the question mark of a tag row that is
// not drawn, and the settings button.
#include <cmath>
#include <numbers>

#include "platform/graphics/Canvas.h"
#include "platform/graphics/Path.h"
#include "tools/imagegen/DrawingHelpers.h"
#include "tools/imagegen/ImageRecipe.h"

namespace {

using graphics::Canvas;
using graphics::Color;
using graphics::Path;
using graphics::Point;
using graphics::Rect;
using graphics::Size;
using imagegen::ImageRecipe;

Color rgb(double r, double g, double b, double a = 1) { return Color(r / 255, g / 255, b / 255, a); }

// Muted slate above, warm earth below: light labels read on both, black grid lines and the coloured tag lines
// stand out. Only the height varies, so any width tiles.
ImageRecipe graphGradient(const char* name, Size size) {
    return {name, size, [](Canvas& canvas, Size s) {
                imagegen::fillGradient(canvas, Path::rect({0, 0, s.width, s.height}),
                                       {rgb(104, 128, 124), rgb(122, 118, 92), rgb(86, 66, 52)}, {0, 0}, {0, s.height});
                // A faint sheen along the top edge.
                imagegen::fillGradient(canvas, Path::rect({0, 0, s.width, s.height * 0.35}),
                                       {Color(1, 1, 1, 0.10), Color(1, 1, 1, 0)}, {0, 0}, {0, s.height * 0.35});
            },
            true};
}

const ImageRecipe::Add gradient67{graphGradient("grapGradient6_7L", {814, 352})};
const ImageRecipe::Add gradient61{graphGradient("grapGradient6_1L", {732, 314})};
const ImageRecipe::Add gradient55{graphGradient("grapGradient5_5L", {784, 338})};
const ImageRecipe::Add gradient47{graphGradient("grapGradient4_7L", {700, 299})};
const ImageRecipe::Add gradientSmall{graphGradient("grapGradientL", {581, 244})};

// A leather tab with three grooves: pull the drawer down.
const ImageRecipe::Add drawerHandle{{"graphDrawerHandle", {48, 14}, [](Canvas& canvas, Size size) {
    const Path tab = Path::roundedRect({1, 0, size.width - 2, size.height - 1}, 5);
    canvas.save();
    canvas.setShadow({0, 1}, 1.5, Color(0, 0, 0, 0.35));
    canvas.setFillColor(rgb(59, 52, 45));
    canvas.fillPath(tab);
    canvas.restore();
    imagegen::fillGradient(canvas, tab, {Color(1, 1, 1, 0.16), Color(1, 1, 1, 0)}, {0, 0}, {0, size.height});
    for (int i = 0; i < 3; ++i) {
        const double y = 3.5 + 2.5 * i;
        Path groove;
        groove.moveTo({size.width / 2 - 10, y});
        groove.lineTo({size.width / 2 + 10, y});
        imagegen::strokeWith(canvas, groove, rgb(209, 200, 180, 0.85), 1.1);
    }
}}};

// A white question mark on a dim round plate.
const ImageRecipe::Add questionMark{{"graphQuestionMark", {20, 18}, [](Canvas& canvas, Size size) {
    const double cx = size.width / 2, cy = size.height / 2;
    canvas.setFillColor(Color(0, 0, 0, 0.28));
    canvas.fillEllipse({cx - 8, cy - 8, 16, 16});
    Path hook;
    hook.addArc({cx, cy - 2.6}, 3, std::numbers::pi * 1.05, std::numbers::pi * 2.4);
    hook.lineTo({cx, cy + 2.4});
    imagegen::strokeWith(canvas, hook, Color::white(), 1.9);
    canvas.setFillColor(Color::white());
    canvas.fillEllipse({cx - 1.2, cy + 4.2, 2.4, 2.4});
}}};

// A white gear: the graph's settings.
const ImageRecipe::Add settingsButton{{"graphSettingsButton", {44, 32}, [](Canvas& canvas, Size size) {
    const Point c{size.width / 2, size.height / 2};
    const int teeth = 8;
    const double outer = 10, inner = 7.6;
    Path gear;
    for (int i = 0; i < teeth * 4; ++i) {
        const double angle = 2 * std::numbers::pi * i / (teeth * 4);
        const double r = (i % 4 == 0 || i % 4 == 1) ? outer : inner;
        const Point p{c.x + r * std::cos(angle), c.y + r * std::sin(angle)};
        if (i == 0)
            gear.moveTo(p);
        else
            gear.lineTo(p);
    }
    gear.close();
    gear.addEllipse({c.x - 3.4, c.y - 3.4, 6.8, 6.8});
    canvas.setShadow({0, -0.5}, 0.5, Color(0, 0, 0, 0.5));
    canvas.setFillColor(Color::white());
    canvas.fillPath(gear, graphics::FillRule::EvenOdd);
}}};

}  // namespace
