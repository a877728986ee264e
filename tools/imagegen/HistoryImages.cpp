/*
 * Adds ten pictures to ImageRecipe::all() when the one static object at the end is constructed;
 * the drawing happens later, when a recipe's draw is called. Most drawing functions call pen
 * first, so that their strokes and fills share one colour, then lay out shapes in fixed point
 * coordinates. Those coordinates suit the sizes given at registration, so the two have to change
 * together. Edit and Delete instead scale a 60-unit grid to the width, and the track follows the
 * height it is given.
 */
#include <cmath>

#include "platform/graphics/Path.h"
#include "tools/imagegen/ImageRecipe.h"

// The History tab's pictures: the filter funnel (empty and filled), the tag list's tick, the share sheet's
// Edit and Delete, the bar list's track and pin, and the mode and share buttons. Drawn in black or white;
// the screens tint what they need.
namespace imagegen {
namespace {

using graphics::Canvas;
using graphics::Color;
using graphics::Path;
using graphics::Point;
using graphics::Rect;
using graphics::Size;

const Color kInk = Color(0, 0, 0, 1);
const Color kWhite = Color(1, 1, 1, 1);
// Channels run from 0 to 1. The divisor must stay a double: 91 / 255 in integers is 0.
const Color kBrown = Color(91 / 255.0, 79 / 255.0, 59 / 255.0, 1);

// Stroke and fill get the same colour, so a caller can mix outlines and solid shapes after one
// call.
void pen(Canvas& canvas, const Color& color, double width) {
    canvas.setStrokeColor(color);
    canvas.setFillColor(color);
    canvas.setLineWidth(width);
    canvas.setLineCap(graphics::LineCap::Round);
    canvas.setLineJoin(graphics::LineJoin::Round);
}

// Symmetric about x = 13, the middle of the 26-point picture, except for the spout, whose end
// slants from y 21 down to 23. Both filter pictures use this path, so their shapes match.
Path funnel() {
    Path path;
    path.moveTo({3, 4});
    path.lineTo({23, 4});
    path.lineTo({15, 13.5});
    path.lineTo({15, 21});
    path.lineTo({11, 23});
    path.lineTo({11, 13.5});
    path.close();
    return path;
}

void drawFilterEmpty(Canvas& canvas, Size) {
    pen(canvas, kInk, 1.8);
    canvas.strokePath(funnel());
}

void drawFilterFilled(Canvas& canvas, Size) {
    pen(canvas, kInk, 1.8);
    // The fill alone would stop at the path; the stroke adds 0.9 points outside it and the round
    // corners, giving the same outer edge as the empty funnel.
    canvas.fillPath(funnel());
    canvas.strokePath(funnel());
}

void drawEdit(Canvas& canvas, Size size) {
    pen(canvas, kBrown, 2.5);
    // The grid is 60 units wide: at the registered 60 points the factor is 1, at 30 it would be
    // 0.5. Height is not consulted, so the picture has to be square.
    const double s = size.width / 60;
    canvas.scale(s, s);
    Path pencil;
    pencil.moveTo({16, 44});
    pencil.lineTo({19, 34});
    pencil.lineTo({38, 15});
    pencil.lineTo({45, 22});
    pencil.lineTo({26, 41});
    pencil.close();
    canvas.strokePath(pencil);
    canvas.strokeLine({34, 19}, {41, 26});
    canvas.strokeLine({14, 48}, {46, 48});
}

void drawDelete(Canvas& canvas, Size size) {
    pen(canvas, kBrown, 2.5);
    const double s = size.width / 60;
    canvas.scale(s, s);
    canvas.strokeLine({15, 18}, {45, 18});
    Path lid;
    lid.moveTo({25, 18});
    lid.lineTo({26, 13});
    lid.lineTo({34, 13});
    lid.lineTo({35, 18});
    canvas.strokePath(lid);
    // Left open at the top, where the rim line at y 18 already closes it.
    Path bin;
    bin.moveTo({19, 18});
    bin.lineTo({21, 48});
    bin.lineTo({39, 48});
    bin.lineTo({41, 18});
    canvas.strokePath(bin);
    for (double x : {26.0, 30.0, 34.0}) canvas.strokeLine({x, 24}, {x, 42});
}

// The track runs along the list; in the list's own (turned) coordinates it is a strip 18 points across.
void drawTrack(Canvas& canvas, Size size) {
    Path strip;
    // Half a turn over the top, from (3, 9) to (15, 9). The second arc returns from right to left
    // round the bottom, and close() draws the left side. At height 40 the straight sides run from
    // y 9 to 31; below 18 the two ends would overlap.
    strip.addArc({9, 9}, 6, M_PI, 2 * M_PI);
    strip.lineTo({15, size.height - 9});
    strip.addArc({9, size.height - 9}, 6, 0, M_PI);
    strip.close();
    canvas.setFillColor(Color(223 / 255.0, 217 / 255.0, 206 / 255.0, 1));
    canvas.fillPath(strip);
    canvas.setStrokeColor(Color(190 / 255.0, 180 / 255.0, 165 / 255.0, 1));
    canvas.setLineWidth(1);
    canvas.strokePath(strip);
}

void drawPin(Canvas& canvas, Size) {
    canvas.setShadow({0, 0.5}, 1, Color(62 / 255.0, 28 / 255.0, 6 / 255.0, 0.5));
    canvas.setFillColor(Color(213 / 255.0, 81 / 255.0, 23 / 255.0, 1));
    canvas.fillEllipse(Rect(1.5, 1.5, 15, 15));
    // Only the disc casts a shadow; without this the white dot would cast one too. Both circles
    // are centred on (9, 9).
    canvas.clearShadow();
    canvas.setFillColor(kWhite);
    canvas.fillEllipse(Rect(6.5, 6.5, 5, 5));
}

void drawListMode(Canvas& canvas, Size) {
    pen(canvas, kBrown, 1);
    const double heights[] = {8, 14, 11, 17, 6};
    // Subtracting the height from 21 stands each bar on the same line: the 17-point bar starts at
    // y 4. The base rule at y 22 leaves a one-point gap.
    for (int i = 0; i < 5; ++i) canvas.fillRect(Rect(2 + 4.6 * i, 21 - heights[i], 3, heights[i]));
    canvas.fillRect(Rect(1, 22, 22, 1));
}

void drawCalendarMode(Canvas& canvas, Size) {
    pen(canvas, kBrown, 1.5);
    canvas.strokeRect(Rect(2.5, 4.5, 19, 17));
    canvas.fillRect(Rect(2.5, 4.5, 19, 4));
    // The last cell, r = 2 and c = 3, starts at (18, 17.7) and ends at (20, 19.7), inside the
    // frame that ends at 21.5.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) canvas.fillRect(Rect(4.5 + 4.5 * c, 10.5 + 3.6 * r, 2, 2));
}

void drawShareIn(Canvas& canvas, const Color& color) {
    pen(canvas, color, 1.8);
    Path box;
    // The box is open between x 8 and 18 so that the arrow's shaft can pass through its top.
    box.moveTo({8, 10});
    box.lineTo({5, 10});
    box.lineTo({5, 23});
    box.lineTo({21, 23});
    box.lineTo({21, 10});
    box.lineTo({18, 10});
    canvas.strokePath(box);
    canvas.strokeLine({13, 3}, {13, 16});
    Path head;
    head.moveTo({9, 7});
    head.lineTo({13, 3});
    head.lineTo({17, 7});
    canvas.strokePath(head);
}

// Exists for its constructor, which appends the recipes in the order written. The two share
// pictures need lambdas because draw receives no colour.
const struct Registrar {
    Registrar() {
        auto& all = ImageRecipe::all();
        all.push_back({"filterEmpty", {26, 26}, drawFilterEmpty});
        all.push_back({"FilterBlack", {26, 26}, drawFilterFilled});
        all.push_back({"activity-edit", {60, 60}, drawEdit});
        all.push_back({"activity-delete", {60, 60}, drawDelete});
        all.push_back({"moodHistorySliderTrack", {18, 40}, drawTrack});
        all.push_back({"moodHistorySliderPin", {18, 18}, drawPin});
        all.push_back({"moodHistoryListMode", {24, 24}, drawListMode});
        all.push_back({"moodHistoryCalendarMode", {24, 24}, drawCalendarMode});
        all.push_back({"moodHistoryShare", {26, 26}, [](Canvas& canvas, Size) { drawShareIn(canvas, kInk); }});
        // The gallery's share button, white on its coloured bar.
        all.push_back({"moodBarActionButton7", {26, 26}, [](Canvas& canvas, Size) { drawShareIn(canvas, kWhite); }});
    }
} registrar;

}  // namespace
}  // namespace imagegen
