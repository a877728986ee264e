// The tag label behind a tag of a note, pressed and not, and the key of a unit in the tag panel.
#include "platform/graphics/Canvas.h"
#include "platform/graphics/Path.h"
#include "tools/imagegen/DrawingHelpers.h"
#include "tools/imagegen/ImageRecipe.h"

namespace {

using graphics::Canvas;
using graphics::Color;
using graphics::Path;
using graphics::Size;
using imagegen::fillGradient;
using imagegen::ImageRecipe;

// A luggage tag lying on its side: the point and its eyelet fill the 14-point left cap, the body runs on
// to a rounded right end inside the 4-point right cap. The button spans 19 points above the baseline and
// 11 below, so the body sits around the text's middle.
void drawTag(Canvas& canvas, Size size, Color top, Color bottom, Color edge) {
    const double y0 = 6, y1 = size.height - 6, mid = (y0 + y1) / 2, right = size.width - 1;
    Path shape;
    shape.moveTo({1.5, mid});
    shape.lineTo({9, y0});
    shape.lineTo({right - 3, y0});
    shape.quadCurveTo({right, y0}, {right, y0 + 3});
    shape.lineTo({right, y1 - 3});
    shape.quadCurveTo({right, y1}, {right - 3, y1});
    shape.lineTo({9, y1});
    shape.close();
    fillGradient(canvas, shape, {top, bottom}, {0, y0}, {0, y1});
    canvas.setStrokeColor(edge);
    canvas.setLineWidth(1);
    canvas.strokePath(shape);
    // The eyelet.
    canvas.setFillColor(Color::white().withAlpha(0.9));
    canvas.fillPath(Path::ellipse({5, mid - 1.5, 3, 3}));
    canvas.setStrokeColor(edge);
    canvas.strokePath(Path::ellipse({5, mid - 1.5, 3, 3}));
}

const ImageRecipe::Add tag({"moodTag", {20, 30}, [](Canvas& c, Size s) {
                                drawTag(c, s, Color::fromHex(0xFFF4DC), Color::fromHex(0xF6DDB0),
                                        Color::fromHex(0xC99A5B));
                            }});
const ImageRecipe::Add tagHighlighted({"moodTagHighlighted", {20, 30}, [](Canvas& c, Size s) {
                                           drawTag(c, s, Color::fromHex(0xF3CF8E), Color::fromHex(0xE2A955),
                                                   Color::fromHex(0x9E6A28));
                                       }});

// A small light key with a darker rim, for a unit's title in black.
const ImageRecipe::Add unitButton({"unitButton", {38, 22}, [](Canvas& canvas, Size size) {
                                       const Path key = Path::roundedRect({0.5, 0.5, size.width - 1, size.height - 1}, 4);
                                       fillGradient(canvas, key, {Color::fromHex(0xFDFDFD), Color::fromHex(0xD9DADE)},
                                                    {0, 0}, {0, size.height});
                                       canvas.setStrokeColor(Color::fromHex(0x8E9096));
                                       canvas.setLineWidth(1);
                                       canvas.strokePath(key);
                                   }});

}  // namespace
