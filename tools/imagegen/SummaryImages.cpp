/*
 * Draws the card background, its gloss and two round buttons with vector calls instead of stored
 * artwork. Each drawing function works from the canvas and size it is handed and keeps no state of
 * its own. The two buttons share one ring and differ only in the white sign on top. The constants
 * at the end tie each function to a name and a size during static initialisation.
 */
#include <cmath>
#include <numbers>

#include "platform/graphics/Gradient.h"
#include "platform/graphics/Path.h"
#include "tools/imagegen/ImageRecipe.h"

// The Summary tab's pictures: the chart cards' stock background and gloss, their graph (tag) and info
// buttons.
namespace imagegen {
namespace {

using graphics::Canvas;
using graphics::Color;
using graphics::Path;
using graphics::Point;
using graphics::Rect;
using graphics::Size;

Color rgb(int r, int g, int b, double a = 1) { return Color(r / 255.0, g / 255.0, b / 255.0, a); }

// A deep olive ground, lighter at the top, on which the pale chart labels read well.
void drawGradient(Canvas& canvas, Size size) {
    canvas.drawLinearGradient(graphics::Gradient(std::vector<Color>{rgb(104, 98, 74), rgb(74, 70, 54), rgb(44, 42, 34)}),
                              {0, 0}, {0, size.height});
}

// Light falling on the upper half of the card.
void drawGloss(Canvas& canvas, Size size) {
    Path shine;
    shine.moveTo({0, 0});
    shine.lineTo({size.width, 0});
    shine.lineTo({size.width, size.height * 0.32});
    // Both control points lie at 0.42 of the height, so the curve sags below its ends (0.32 right,
    // 0.36 left) but never reaches 0.42, where the gradient ends.
    shine.curveTo({size.width * 0.7, size.height * 0.42}, {size.width * 0.3, size.height * 0.42}, {0, size.height * 0.36});
    shine.close();
    canvas.clip(shine);
    canvas.drawLinearGradient(graphics::Gradient(std::vector<Color>{Color(1, 1, 1, 0.16), Color(1, 1, 1, 0.02)}),
                              {0, 0}, {0, size.height * 0.42});
}

void ring(Canvas& canvas, Size size) {
    canvas.setFillColor(Color(0, 0, 0, 0.25));
    canvas.fillEllipse({1, 1, size.width - 2, size.height - 2});
    canvas.setStrokeColor(Color(1, 1, 1, 0.85));
    canvas.setLineWidth(1.5);
    // The inset of 1.75 less half the 1.5 line puts the rim's outer edge at 1, flush with the dark
    // disc.
    canvas.strokeEllipse({1.75, 1.75, size.width - 3.5, size.height - 3.5});
}

// A small line graph: the graph screen.
void drawTagButton(Canvas& canvas, Size size) {
    ring(canvas, size);
    // The sign is laid out on a 30-unit grid. Scaling comes after the ring, which already works in
    // real size and would otherwise be scaled twice.
    const double s = size.width / 30;
    canvas.scale(s, s);
    canvas.setStrokeColor(Color(1, 1, 1, 1));
    canvas.setLineWidth(1.8);
    canvas.setLineJoin(graphics::LineJoin::Round);
    canvas.setLineCap(graphics::LineCap::Round);
    Path line;
    line.moveTo({8, 19});
    line.lineTo({12.5, 13});
    line.lineTo({16.5, 16.5});
    line.lineTo({22, 9.5});
    canvas.strokePath(line);
    canvas.setLineWidth(1.2);
    canvas.strokeLine({8, 22}, {22, 22});
}

void drawInfoButton(Canvas& canvas, Size size) {
    ring(canvas, size);
    const double s = size.width / 30;
    canvas.scale(s, s);
    canvas.setFillColor(Color(1, 1, 1, 1));
    canvas.fillEllipse({13.6, 7.6, 2.8, 2.8});
    canvas.fillPath(Path::roundedRect({13.75, 12.5, 2.5, 10}, 1));
}

const ImageRecipe::Add gradient({"moodSummaryGradient", {300, 230}, drawGradient, true});
const ImageRecipe::Add gloss({"moodSummaryGloss", {300, 230}, drawGloss});
const ImageRecipe::Add tagButton({"moodSummaryTagButton", {30, 30}, drawTagButton});
const ImageRecipe::Add infoButton({"moodSummaryInfoButton", {30, 30}, drawInfoButton});

}  // namespace
}  // namespace imagegen
