#include <cmath>
#include <numbers>

#include "platform/graphics/Path.h"
#include "tools/imagegen/ImageRecipe.h"

// The bottom bar's pictures: four tab icons in a quiet and a selected colour, the settings and help
// buttons and the bar's top border.
namespace imagegen {
namespace {

using graphics::Canvas;
using graphics::Color;
using graphics::Path;
using graphics::Point;
using graphics::Rect;
using graphics::Size;

constexpr double kIcon = 26;
const Color kQuiet = Color(0x8a / 255.0, 0x80 / 255.0, 0x76 / 255.0, 1);
const Color kSelected = Color(213 / 255.0, 81 / 255.0, 23 / 255.0, 1);

void prepare(Canvas& canvas, const Color& color, double lineWidth = 2) {
    canvas.setStrokeColor(color);
    canvas.setFillColor(color);
    canvas.setLineWidth(lineWidth);
    canvas.setLineCap(graphics::LineCap::Round);
    canvas.setLineJoin(graphics::LineJoin::Round);
}

// A circle with a plus: a new entry.
void drawCapture(Canvas& canvas, const Color& color) {
    prepare(canvas, color);
    canvas.strokeEllipse(Rect(2, 2, 22, 22));
    canvas.strokeLine({13, 7.5}, {13, 18.5});
    canvas.strokeLine({7.5, 13}, {18.5, 13});
}

// Lines of a list with their bullets.
void drawHistory(Canvas& canvas, const Color& color) {
    prepare(canvas, color);
    for (int i = 0; i < 4; ++i) {
        const double y = 5 + 5.5 * i;
        canvas.fillEllipse(Rect(2, y - 1.5, 3, 3));
        canvas.strokeLine({8.5, y}, {24, y});
    }
}

// Bars of a chart on a base line.
void drawSummary(Canvas& canvas, const Color& color) {
    prepare(canvas, color);
    const double heights[] = {8, 15, 11, 19};
    for (int i = 0; i < 4; ++i) canvas.fillRect(Rect(3 + 5.5 * i, 22 - heights[i], 3.5, heights[i]));
    canvas.strokeLine({1.5, 23.5}, {24.5, 23.5});
}

// A map pin with its hole.
void drawMap(Canvas& canvas, const Color& color) {
    prepare(canvas, color);
    Path pin;
    pin.moveTo({13, 24.5});
    pin.curveTo({9, 19}, {5, 14.5}, {5, 10});
    pin.addArc({13, 10}, 8, std::numbers::pi, 2 * std::numbers::pi);
    pin.curveTo({21, 14.5}, {17, 19}, {13, 24.5});
    pin.close();
    pin.addEllipse(Rect(10, 7, 6, 6));
    canvas.fillPath(pin, graphics::FillRule::EvenOdd);
}

// A gear: eight teeth around a ring.
void drawSettings(Canvas& canvas, Size size) {
    prepare(canvas, kQuiet);
    const Point c{size.width / 2, size.height / 2};
    Path gear;
    const int teeth = 8;
    for (int i = 0; i < teeth * 2; ++i) {
        const double angle = std::numbers::pi * i / teeth;
        const double radius = i % 2 == 0 ? 10 : 7.5;
        const Point p{c.x + radius * std::cos(angle), c.y + radius * std::sin(angle)};
        if (i == 0) gear.moveTo(p);
        else gear.lineTo(p);
    }
    gear.close();
    gear.addEllipse(Rect(c.x - 3.5, c.y - 3.5, 7, 7));
    canvas.fillPath(gear, graphics::FillRule::EvenOdd);
}

// A question mark in a ring.
void drawHelp(Canvas& canvas, Size size) {
    prepare(canvas, kQuiet);
    const Point c{size.width / 2, size.height / 2};
    canvas.strokeEllipse(Rect(c.x - 10, c.y - 10, 20, 20));
    Path hook;
    hook.addArc({c.x, c.y - 2.5}, 3.5, std::numbers::pi, 2.4 * std::numbers::pi);
    hook.lineTo({c.x, c.y + 3});
    canvas.strokePath(hook);
    canvas.fillEllipse(Rect(c.x - 1.25, c.y + 5, 2.5, 2.5));
}

// The bar's top edge: a fine line with a soft shade under it.
void drawBorder(Canvas& canvas, Size size) {
    canvas.setFillColor(Color(0xd8 / 255.0, 0xcf / 255.0, 0xc4 / 255.0, 1));
    canvas.fillRect(Rect(0, 0, size.width, 1));
    canvas.setFillColor(Color(0, 0, 0, 0.05));
    canvas.fillRect(Rect(0, 1, size.width, 1));
}

void addTab(const char* name, void (*draw)(Canvas&, const Color&)) {
    ImageRecipe::all().push_back({name, {kIcon, kIcon}, [draw](Canvas& c, Size) { draw(c, kQuiet); }});
    ImageRecipe::all().push_back(
        {std::string(name) + "Selected", {kIcon, kIcon}, [draw](Canvas& c, Size) { draw(c, kSelected); }});
}

const struct Registrar {
    Registrar() {
        addTab("moodTabCapture", drawCapture);
        addTab("moodTabHistory", drawHistory);
        addTab("moodTabSummary", drawSummary);
        addTab("moodTabMap", drawMap);
        ImageRecipe::all().push_back({"moodTabBarSettings", {kIcon, kIcon}, drawSettings});
        ImageRecipe::all().push_back({"moodTabBarHelp", {kIcon, kIcon}, drawHelp});
        ImageRecipe::all().push_back({"moodTabBarBorder7", {320, 2}, drawBorder});
    }
} registrar;

}  // namespace
}  // namespace imagegen
