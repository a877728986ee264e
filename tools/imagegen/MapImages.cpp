/*
 * Draws a set of small pictures in code and enters each one, with a name and a size, in the shared
 * recipe list. The constructor of one static object does the entering while the program's globals
 * are initialised; it stores functions and draws nothing. Each function is later handed a canvas
 * and a size. Those that leave the size unnamed use fixed coordinates on a 28-point square, so
 * their registered size and their numbers have to change together.
 */
#include <cmath>

#include "platform/graphics/Path.h"
#include "tools/imagegen/DrawingHelpers.h"
#include "tools/imagegen/ImageRecipe.h"

// The Map tab's pictures: the disc under a cluster, the round buttons' glyphs (period, tags, the two
// drawing modes), the tag list's row, the period panel's From and To
// markers and the settings hub's location icon.
namespace imagegen {
namespace {

using graphics::Canvas;
using graphics::Color;
using graphics::Path;
using graphics::Point;
using graphics::Rect;
using graphics::Size;

const Color kInk = Color(0.18, 0.16, 0.14, 1);
const Color kWhite = Color(1, 1, 1, 1);
// The .0 matters: 213 / 255 in whole numbers would be 0, while 213 / 255.0 gives about 0.835.
const Color kOrange = Color(213 / 255.0, 81 / 255.0, 23 / 255.0, 1);

void drawWhiteCircle(Canvas& canvas, Size size) {
    canvas.setShadow({0, 1}, 3, Color(0, 0, 0, 0.45));
    canvas.setFillColor(kWhite);
    canvas.fillEllipse(Rect(1, 1, size.width - 2, size.height - 2));
}

void drawMapFilter(Canvas& canvas, Size) {
    // A calendar page.
    strokeWith(canvas, Path::roundedRect(Rect(5, 7, 18, 16), 2), kInk, 1.8);
    canvas.setFillColor(kInk);
    // The header bar covers the page's top four points, and the two rings start 2.5 points above
    // it. The day squares begin at y 14 and end at 20.5, inside the page's lower edge at 23.
    canvas.fillRect(Rect(5, 7, 18, 4));
    canvas.fillRect(Rect(9, 4.5, 2, 4));
    canvas.fillRect(Rect(17, 4.5, 2, 4));
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) canvas.fillRect(Rect(8 + 4.5 * c, 14 + 4 * r, 2.5, 2.5));
}

void drawMapSharp(Canvas& canvas, Size) {
    // "#": the tags.
    Path sharp;
    sharp.moveTo({11, 5});
    sharp.lineTo({9, 23});
    // Each moveTo lifts the pen, so the four strokes stay separate within one path and are stroked
    // together.
    sharp.moveTo({18, 5});
    sharp.lineTo({16, 23});
    sharp.moveTo({6, 11});
    sharp.lineTo({22, 11});
    sharp.moveTo({5.5, 17});
    sharp.lineTo({21.5, 17});
    strokeWith(canvas, sharp, kInk, 2.2);
}

void drawAverageCircle(Canvas& canvas, Size) {
    canvas.setFillColor(Color::fromRGB255(120, 180, 90));
    canvas.fillEllipse(Rect(5, 5, 18, 18));
    strokeWith(canvas, Path::ellipse(Rect(5, 5, 18, 18)), kInk, 1.2);
}

void drawPieChart(Canvas& canvas, Size) {
    const Point c{14, 14};
    const Color colors[] = {Color::fromRGB255(200, 60, 50), Color::fromRGB255(240, 190, 60), Color::fromRGB255(120, 180, 90)};
    for (int k = 0; k < 3; ++k) {
        Path wedge;
        wedge.moveTo(c);
        // Wedge k spans 120 degrees from 120 * k, so the three meet without a gap. Radius 9 around
        // (14, 14) is the circle of the outline below, which is stroked last to cover the wedges'
        // outer edges.
        wedge.addArc(c, 9, 2 * M_PI / 3 * k, 2 * M_PI / 3 * (k + 1));
        wedge.close();
        canvas.setFillColor(colors[k]);
        canvas.fillPath(wedge);
    }
    strokeWith(canvas, Path::ellipse(Rect(5, 5, 18, 18)), kInk, 1.2);
}

void drawTagRow(Canvas& canvas, Size size) {
    canvas.setFillColor(Color(1, 1, 1, 0.55));
    canvas.fillRect(Rect(0, 0, size.width, size.height));
    canvas.setFillColor(Color(0.55, 0.5, 0.45, 0.5));
    canvas.fillRect(Rect(0, size.height - 1, size.width, 1));
}

void drawMarker(Canvas& canvas, Size size, bool to, bool lit) {
    const Rect disc(3, 3, size.width - 6, size.height - 6);
    canvas.setFillColor(lit ? kWhite : Color(1, 1, 1, 0.25));
    canvas.fillEllipse(disc);
    // A flag: From opens right, To closes left.
    Path flag;
    // The pole moves to the side away from the cloth: x 11 with the tip at 18, or x 17 with the
    // tip at 10, so the cloth is 7 points wide both ways.
    const double x = to ? 17 : 11;
    flag.moveTo({x, 8});
    flag.lineTo({x, 20});
    flag.moveTo({x, 8});
    // The literals are doubles because a run-time choice between two ints may not narrow to double
    // inside braces.
    flag.lineTo({to ? 10.0 : 18.0, 11});
    flag.lineTo({x, 14});
    strokeWith(canvas, flag, lit ? kOrange : kWhite, 1.8);
}

void drawMapIcon(Canvas& canvas, Size) {
    // A folded map with a pin.
    Path folds;
    folds.moveTo({3, 8});
    folds.lineTo({10, 5});
    folds.lineTo({18, 8});
    folds.lineTo({25, 5});
    folds.lineTo({25, 21});
    folds.lineTo({18, 24});
    folds.lineTo({10, 21});
    folds.lineTo({3, 24});
    folds.close();
    folds.moveTo({10, 5});
    folds.lineTo({10, 21});
    folds.moveTo({18, 8});
    folds.lineTo({18, 24});
    strokeWith(canvas, folds, Color(0, 0, 0, 1), 1.6);
}

const struct Registrar {
    Registrar() {
        auto& all = ImageRecipe::all();
        all.push_back({"whiteCircle", {64, 64}, drawWhiteCircle});
        all.push_back({"mapFilter", {28, 28}, drawMapFilter});
        all.push_back({"mapSharp", {28, 28}, drawMapSharp});
        all.push_back({"averageCircle", {28, 28}, drawAverageCircle});
        all.push_back({"pieChart", {28, 28}, drawPieChart});
        all.push_back({"moodAlarmCell7", {320, 44}, drawTagRow});
        // Lambdas without captures fix the two flags, so one drawing function fits the
        // canvas-and-size signature four times.
        all.push_back({"dateFromMarker", {28, 28}, [](Canvas& c, Size s) { drawMarker(c, s, false, false); }});
        all.push_back({"dateFromMarkerOn", {28, 28}, [](Canvas& c, Size s) { drawMarker(c, s, false, true); }});
        all.push_back({"dateToMarker", {28, 28}, [](Canvas& c, Size s) { drawMarker(c, s, true, false); }});
        all.push_back({"dateToMarkerOn", {28, 28}, [](Canvas& c, Size s) { drawMarker(c, s, true, true); }});
        all.push_back({"map", {28, 28}, drawMapIcon});
    }
} registrar;

}  // namespace
}  // namespace imagegen
