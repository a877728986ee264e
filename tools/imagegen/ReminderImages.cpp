#include "platform/graphics/Path.h"
#include "tools/imagegen/ImageRecipe.h"

// The reminders list's pictures: the message row while it is touched (a single settings row in the theme
// colour, so the row's shape stays as it lights up).
namespace imagegen {
namespace {

using graphics::Canvas;
using graphics::Color;
using graphics::Path;
using graphics::Rect;
using graphics::Size;

void drawAlarmCellHighlighted(Canvas& canvas, Size size) {
    const Path card = Path::roundedRect(Rect(0.5, 0.5, size.width - 1, size.height - 1), 8);
    canvas.setFillColor(Color(213 / 255.0, 81 / 255.0, 23 / 255.0, 1));
    canvas.fillPath(card);
    canvas.setStrokeColor(Color(0x9c / 255.0, 0x3a / 255.0, 0x10 / 255.0, 1));
    canvas.setLineWidth(1);
    canvas.strokePath(card);
}

const ImageRecipe::Add alarmCellHighlighted({"moodAlarmCellHighlighted", {300, 44}, drawAlarmCellHighlighted});

}  // namespace
}  // namespace imagegen
