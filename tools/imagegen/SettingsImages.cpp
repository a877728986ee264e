#include <cmath>

#include "platform/graphics/Path.h"
#include "tools/imagegen/ImageRecipe.h"

// The settings hub's row icons (drawn in one ink; the hub tints their opaque parts with the theme colour),
// the About screen's button and the app's picture.
namespace imagegen {
namespace {

using graphics::Canvas;
using graphics::Color;
using graphics::Path;
using graphics::Point;
using graphics::Rect;
using graphics::Size;

const Color kInk = Color(0x5b / 255.0, 0x4f / 255.0, 0x3b / 255.0, 1);

void pen(Canvas& canvas, double width) {
    canvas.setStrokeColor(kInk);
    canvas.setFillColor(kInk);
    canvas.setLineWidth(width);
    canvas.setLineCap(graphics::LineCap::Round);
    canvas.setLineJoin(graphics::LineJoin::Round);
}

// A sheet with three lines of text: the note template.
void drawTemplateIcon(Canvas& canvas, Size) {
    pen(canvas, 2);
    canvas.strokeRect(Rect(5, 3, 14, 18));
    for (int i = 0; i < 3; ++i) canvas.strokeLine({8, 8.0 + i * 4}, {16, 8.0 + i * 4});
}

// Three bars and a trend: the charts.
void drawGraphicIcon(Canvas& canvas, Size) {
    pen(canvas, 2);
    canvas.fillRect(Rect(4, 14, 4, 7));
    canvas.fillRect(Rect(10, 10, 4, 11));
    canvas.fillRect(Rect(16, 6, 4, 15));
    canvas.strokeLine({3, 11}, {12, 5});
    canvas.strokeLine({12, 5}, {21, 3});
}

// A bell: the reminders.
void drawRemindersIcon(Canvas& canvas, Size) {
    pen(canvas, 2);
    Path bell;
    bell.moveTo({5, 17});
    bell.lineTo({7, 14});
    bell.lineTo({7, 10});
    bell.curveTo({7, 6}, {9, 4}, {12, 4});
    bell.curveTo({15, 4}, {17, 6}, {17, 10});
    bell.lineTo({17, 14});
    bell.lineTo({19, 17});
    bell.close();
    canvas.fillPath(bell);
    canvas.fillEllipse(Rect(10, 18, 4, 4));
}

// A box with an arrow into it: the backup.
void drawBackupIcon(Canvas& canvas, Size) {
    pen(canvas, 2);
    canvas.strokeLine({4, 14}, {4, 20});
    canvas.strokeLine({4, 20}, {20, 20});
    canvas.strokeLine({20, 20}, {20, 14});
    canvas.strokeLine({12, 3}, {12, 15});
    canvas.strokeLine({8, 11}, {12, 15});
    canvas.strokeLine({16, 11}, {12, 15});
}

// Two arrows in a circle: the sync.
void drawSyncingIcon(Canvas& canvas, Size) {
    pen(canvas, 2);
    Path upper;
    upper.addArc({12, 12}, 7, M_PI * 1.05, M_PI * 1.95, false);
    canvas.strokePath(upper);
    Path lower;
    lower.addArc({12, 12}, 7, M_PI * 0.05, M_PI * 0.95, false);
    canvas.strokePath(lower);
    canvas.strokeLine({19, 11}, {19.5, 7});
    canvas.strokeLine({19, 11}, {15.5, 10});
    canvas.strokeLine({5, 13}, {4.5, 17});
    canvas.strokeLine({5, 13}, {8.5, 14});
}

// A padlock: the passcode.
void drawLockIcon(Canvas& canvas, Size) {
    pen(canvas, 2);
    canvas.fillRect(Rect(5, 11, 14, 10));
    Path shackle;
    shackle.moveTo({8, 11});
    shackle.lineTo({8, 8});
    shackle.curveTo({8, 5}, {10, 3.5}, {12, 3.5});
    shackle.curveTo({14, 3.5}, {16, 5}, {16, 8});
    shackle.lineTo({16, 11});
    canvas.strokePath(shackle);
}

// A box with an arrow out of it: the export.
void drawExportIcon(Canvas& canvas, Size) {
    pen(canvas, 2);
    canvas.strokeLine({4, 12}, {4, 20});
    canvas.strokeLine({4, 20}, {20, 20});
    canvas.strokeLine({20, 20}, {20, 12});
    canvas.strokeLine({12, 15}, {12, 3});
    canvas.strokeLine({8, 7}, {12, 3});
    canvas.strokeLine({16, 7}, {12, 3});
}

// The About screen's buttons: a rounded bar a shade darker than the screen, with a light rim, stretched to
// the title.
void drawAboutButton(Canvas& canvas, Size size) {
    Path bar;
    bar.addRoundedRect(Rect(1, 1, size.width - 2, size.height - 2), 8);
    canvas.setFillColor(Color(0.62, 0.22, 0.05, 1));
    canvas.fillPath(bar);
    canvas.setStrokeColor(Color(1, 1, 1, 0.55));
    canvas.setLineWidth(1.5);
    canvas.strokePath(bar);
}

// The app's picture: a sun over a calm line.
void drawAppIcon(Canvas& canvas, Size size) {
    Path tile;
    tile.addRoundedRect(Rect(0, 0, size.width, size.height), size.width * 0.22);
    // A shade darker than the theme, so that it stands out on the About screen.
    canvas.setFillColor(Color(0.62, 0.22, 0.05, 1));
    canvas.fillPath(tile);
    canvas.setFillColor(Color(1, 0.93, 0.8, 1));
    canvas.fillEllipse(Rect(size.width * 0.3, size.height * 0.2, size.width * 0.4, size.height * 0.4));
    canvas.setStrokeColor(Color::white());
    canvas.setLineWidth(size.width * 0.05);
    canvas.setLineCap(graphics::LineCap::Round);
    canvas.strokeLine({size.width * 0.2, size.height * 0.75}, {size.width * 0.8, size.height * 0.75});
}

const ImageRecipe::Add templateIcon({"template", {24, 24}, drawTemplateIcon});
const ImageRecipe::Add graphic({"graphic", {24, 24}, drawGraphicIcon});
const ImageRecipe::Add reminders({"reminders", {24, 24}, drawRemindersIcon});
const ImageRecipe::Add backup({"backup", {24, 24}, drawBackupIcon});
const ImageRecipe::Add syncing({"syncing", {24, 24}, drawSyncingIcon});
const ImageRecipe::Add lock({"lock", {24, 24}, drawLockIcon});
const ImageRecipe::Add exportIcon({"export", {24, 24}, drawExportIcon});
const ImageRecipe::Add aboutButton({"moodAboutButton7", {60, 40}, drawAboutButton});
const ImageRecipe::Add appIcon({"app_icon", {120, 120}, drawAppIcon});

}  // namespace
}  // namespace imagegen
