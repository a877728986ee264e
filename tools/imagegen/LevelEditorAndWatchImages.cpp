/*
 * Registers thirteen pictures through static ImageRecipe::Add objects, whose draw functions run
 * later, when called with a canvas and a size. The colour wheel is computed pixel by pixel from
 * the app's own tintoraColorAt, so a change to that mapping also changes the picture; the others
 * are built from strokes and fills. One function serves both arrows and another all four settings
 * rows, with small lambdas supplying the flags that tell the variants apart. Each function sets
 * the colours and line widths it needs before drawing.
 */
#include <cmath>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "app/recording/TintoraColorMapping.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/Path.h"
#include "tools/imagegen/ImageRecipe.h"

// The level editor's colour wheel, its marker, the panel's handle and the keyboard bar's arrows; the grouped
// settings rows with their chevron and check mark; the hub's icons of the level editor and the watch.
namespace imagegen {
namespace {

using graphics::Canvas;
using graphics::Color;
using graphics::Path;
using graphics::Point;
using graphics::Rect;
using graphics::Size;

// Used for both sides, since drawColorCircle derives a square bitmap from the width alone.
constexpr double kWheel = 180;  // points
const Color kTheme = Color(213 / 255.0, 81 / 255.0, 23 / 255.0, 1);
const Color kInk = Color(0x5b / 255.0, 0x4f / 255.0, 0x3b / 255.0, 1);

// Every pixel gets the colour the wheel reports for its centre at full brightness; the rim is smoothed by
// the pixel's coverage of the disc.
void drawColorCircle(Canvas& canvas, Size size) {
    // Two pixels per point: 180 points give 360 pixels, a radius of 180 pixels and a buffer of 360
    // * 360 * 4 = 518400 bytes.
    const int pixels = static_cast<int>(size.width * 2);
    const double radius = pixels / 2.0;
    std::vector<std::uint8_t> bytes(std::size_t(pixels) * pixels * 4);
    for (int y = 0; y < pixels; ++y) {
        for (int x = 0; x < pixels; ++x) {
            // The added half measures from the pixel's centre, which keeps the disc symmetric: at
            // 360 pixels dx runs from -179.5 to 179.5 and is never 0.
            const double dx = x + 0.5 - radius, dy = y + 0.5 - radius;
            // Fades over one pixel at the rim. With radius 180, a distance of 179.5 or less gives
            // 1, 180 gives 0.5, and 180.5 or more gives 0, so the corners end up transparent.
            const double coverage = std::clamp(radius - std::sqrt(dx * dx + dy * dy) + 0.5, 0.0, 1.0);
            const Color color = tintoraColorAt(dx, dy, radius, 1);
            // Colours are premultiplied: each channel is scaled by the coverage, and byte(1)
            // yields the alpha itself. At coverage 0.5 a full channel and the alpha both become
            // 128. Values must stay within 0 to 1, as a larger one would spill into the
            // neighbouring channel when shifted.
            auto byte = [&](double v) { return static_cast<std::uint32_t>(std::lround(v * coverage * 255)); };
            const std::uint32_t argb = (byte(1) << 24) | (byte(color.red()) << 16) | (byte(color.green()) << 8) | byte(color.blue());
            std::uint8_t* at = &bytes[(std::size_t(y) * pixels + x) * 4];
            std::memcpy(at, &argb, 4);  // native byte order, as the bitmaps keep it
        }
    }
    // A row takes pixels * 4 bytes with no padding. The target spans the same 180 points, so the
    // 360 pixels land one to one at double scale.
    canvas.drawImage(graphics::Image::fromPixels(pixels, pixels, pixels * 4, bytes, 2), Rect(0, 0, size.width, size.height));
}

// The rings touch without overlapping: the white one covers 1.5 to 4.5 points from the edge, the
// grey one 0.5 to 1.5. The middle stays unpainted, so whatever lies beneath shows through.
void drawColorSelection(Canvas& canvas, Size size) {
    canvas.setLineWidth(3);
    canvas.setStrokeColor(Color::white());
    canvas.strokeEllipse(Rect(3, 3, size.width - 6, size.height - 6));
    canvas.setLineWidth(1);
    canvas.setStrokeColor(Color::gray(0.2, 0.8));
    canvas.strokeEllipse(Rect(1, 1, size.width - 2, size.height - 2));
}

// A tab under the panel with three grip lines.
void drawHandle(Canvas& canvas, Size size) {
    canvas.setFillColor(Color(0xe9 / 255.0, 0xe1 / 255.0, 0xd3 / 255.0, 1));
    canvas.fillRect(Rect(0, 0, size.width, size.height - 1));
    canvas.setFillColor(Color::gray(0.55, 0.6));
    canvas.fillRect(Rect(0, size.height - 1, size.width, 1));
    canvas.setStrokeColor(kInk.withAlpha(0.7));
    canvas.setLineWidth(1.5);
    canvas.setLineCap(graphics::LineCap::Round);
    // The lines sit at y 5, 8.5 and 12, clear of the darker bottom edge at y 15 in the 16-point
    // picture.
    for (int i = 0; i < 3; ++i) {
        const double y = 5 + 3.5 * i;
        canvas.strokeLine({size.width / 2 - 14, y}, {size.width / 2 + 14, y});
    }
}

void drawArrow(Canvas& canvas, Size size, bool back) {
    canvas.setStrokeColor(Color::white());
    canvas.setLineWidth(2.5);
    canvas.setLineCap(graphics::LineCap::Round);
    canvas.setLineJoin(graphics::LineJoin::Round);
    Path arrow;
    // The two directions mirror each other, as 0.62 + 0.38 and 0.36 + 0.64 both make 1. At 30
    // points the back arrow's tip is at x 10.8 and the next arrow's at 19.2.
    const double x0 = back ? size.width * 0.62 : size.width * 0.38, x1 = back ? size.width * 0.36 : size.width * 0.64;
    arrow.moveTo({x0, size.height * 0.22});
    arrow.lineTo({x1, size.height * 0.5});
    arrow.lineTo({x0, size.height * 0.78});
    canvas.strokePath(arrow);
}

// A grouped row: a light card with a hairline border, rounded where the group starts or ends.
void drawSettingsRow(Canvas& canvas, Size size, bool roundTop, bool roundBottom) {
    const double r = 8, w = size.width, h = size.height;
    Path card;
    // The outline runs clockwise from the left side. Half-point insets keep the one-point border
    // inside the picture; a square end instead goes right to the picture's edge, where the row
    // continues into its neighbour.
    card.moveTo({0.5, roundTop ? r : 0});
    if (roundTop) {
        card.quadCurveTo({0.5, 0.5}, {r, 0.5});
        card.lineTo({w - r, 0.5});
        card.quadCurveTo({w - 0.5, 0.5}, {w - 0.5, r});
    } else {
        card.lineTo({0.5, 0});
        card.lineTo({w - 0.5, 0});
    }
    // Either top branch leaves the path on the right side at x = w - 0.5, so both bottom branches
    // can carry on downwards from there.
    if (roundBottom) {
        card.lineTo({w - 0.5, h - r});
        card.quadCurveTo({w - 0.5, h - 0.5}, {w - r, h - 0.5});
        card.lineTo({r, h - 0.5});
        card.quadCurveTo({0.5, h - 0.5}, {0.5, h - r});
    } else {
        card.lineTo({w - 0.5, h});
        card.lineTo({0.5, h});
    }
    card.close();
    canvas.setFillColor(Color(0xfd / 255.0, 0xfb / 255.0, 0xf7 / 255.0, 1));
    canvas.fillPath(card);
    canvas.setStrokeColor(Color(0xc9 / 255.0, 0xbe / 255.0, 0xad / 255.0, 1));
    canvas.setLineWidth(1);
    canvas.strokePath(card);
    if (!roundBottom) {  // the separator to the next row
        canvas.setFillColor(Color(0xdd / 255.0, 0xd4 / 255.0, 0xc6 / 255.0, 1));
        // Drawn after the border so that it lies on top of it. At 300 by 44 it runs from x 12 to
        // 299.5 and fills the last point of height.
        canvas.fillRect(Rect(12, h - 1, w - 12.5, 1));
    }
}

void drawChevron(Canvas& canvas, Size size) {
    canvas.setStrokeColor(kInk);
    canvas.setLineWidth(2);
    canvas.setLineCap(graphics::LineCap::Round);
    canvas.setLineJoin(graphics::LineJoin::Round);
    Path chevron;
    // At 20 points the corners are (7, 5), (13, 10) and (7, 15).
    chevron.moveTo({size.width * 0.35, size.height * 0.25});
    chevron.lineTo({size.width * 0.65, size.height * 0.5});
    chevron.lineTo({size.width * 0.35, size.height * 0.75});
    canvas.strokePath(chevron);
}

// Draws the tick alone, with no box around it.
void drawCheckbox(Canvas& canvas, Size size) {
    canvas.setStrokeColor(kTheme);
    canvas.setLineWidth(2.5);
    canvas.setLineCap(graphics::LineCap::Round);
    canvas.setLineJoin(graphics::LineJoin::Round);
    Path tick;
    tick.moveTo({size.width * 0.25, size.height * 0.52});
    tick.lineTo({size.width * 0.43, size.height * 0.7});
    tick.lineTo({size.width * 0.76, size.height * 0.32});
    canvas.strokePath(tick);
}

// Ten stripes of a level scale: the level editor.
void drawMoodsIcon(Canvas& canvas, Size size) {
    for (int i = 0; i < 5; ++i) {
        // The hue falls from 0.33, a green, at the top to 0.01, nearly pure red, at i = 4. That
        // last stripe spans y 19.8 to 23, within the 24-point picture.
        canvas.setFillColor(tintoraColorWithHSB(0.33 - i * 0.08, 0.8, 0.85));
        canvas.fillRect(Rect(4, 3 + i * 4.2, size.width - 8, 3.2));
    }
}

// A watch: a rounded face with two straps.
void drawWatchIcon(Canvas& canvas, Size size) {
    canvas.setFillColor(kInk);
    // One bar from top to bottom makes both straps, because the face painted afterwards hides its
    // middle. The face therefore has to come second.
    canvas.fillRect(Rect(size.width / 2 - 4.5, 1, 9, size.height - 2));
    canvas.setStrokeColor(kInk);
    canvas.setFillColor(Color::white());
    canvas.setLineWidth(2);
    canvas.fillEllipse(Rect(size.width / 2 - 8, size.height / 2 - 8, 16, 16));
    canvas.strokeEllipse(Rect(size.width / 2 - 8, size.height / 2 - 8, 16, 16));
    canvas.setLineWidth(1.5);
    canvas.setLineCap(graphics::LineCap::Round);
    // The hands reuse the ink stroke colour set for the rim: one goes 5 points up from the centre,
    // the other 3.5 to the right.
    canvas.strokeLine({size.width / 2, size.height / 2}, {size.width / 2, size.height / 2 - 5});
    canvas.strokeLine({size.width / 2, size.height / 2}, {size.width / 2 + 3.5, size.height / 2});
}

const ImageRecipe::Add colorCircle({"colorCircle", {kWheel, kWheel}, drawColorCircle});
const ImageRecipe::Add colorSelection({"colorSelection", {22, 22}, drawColorSelection});
const ImageRecipe::Add handle({"handle", {320, 16}, drawHandle});
const ImageRecipe::Add navBack({"moodLeatherNavBarBack7", {30, 30}, [](Canvas& c, Size s) { drawArrow(c, s, true); }});
const ImageRecipe::Add navNext({"moodLeatherNavBarNext7", {30, 30}, [](Canvas& c, Size s) { drawArrow(c, s, false); }});
// The flags are roundTop and roundBottom: a lone row rounds both ends, a middle row neither.
const ImageRecipe::Add rowTop({"moodSettingsRowTop7", {300, 44}, [](Canvas& c, Size s) { drawSettingsRow(c, s, true, false); }});
const ImageRecipe::Add rowMiddle({"moodSettingsRowMiddle7", {300, 44}, [](Canvas& c, Size s) { drawSettingsRow(c, s, false, false); }});
const ImageRecipe::Add rowBottom({"moodSettingsRowBottom7", {300, 44}, [](Canvas& c, Size s) { drawSettingsRow(c, s, false, true); }});
const ImageRecipe::Add rowSingle({"moodSettingsRowSingle7", {300, 44}, [](Canvas& c, Size s) { drawSettingsRow(c, s, true, true); }});
const ImageRecipe::Add chevron({"chevron", {20, 20}, drawChevron});
const ImageRecipe::Add checkbox({"checkbox", {32, 32}, drawCheckbox});
const ImageRecipe::Add moods({"moods", {24, 24}, drawMoodsIcon});
const ImageRecipe::Add watch({"watch", {24, 24}, drawWatchIcon});

}  // namespace
}  // namespace imagegen
