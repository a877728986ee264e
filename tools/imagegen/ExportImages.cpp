#include <cmath>

#include "platform/graphics/AttributedString.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Path.h"
#include "platform/graphics/TextLayout.h"
#include "tools/imagegen/DrawingHelpers.h"
#include "tools/imagegen/ImageRecipe.h"

// The printed report's pictures: the bands across the top of its pages (the title page's wider one, the
// entries' and the summary's) in the theme's orange with a calm wave, and the app's face for beside them.
namespace imagegen {
namespace {

using graphics::Canvas;
using graphics::Color;
using graphics::Path;
using graphics::Point;
using graphics::Rect;
using graphics::Size;

const Color kTheme = Color::fromHex(0xD55117);
const Color kDeep = Color::fromHex(0x9A3409);
const Color kCream = Color::fromHex(0xFFF1DC);

// The band: the theme's orange darkening to the right, two soft waves, a thin cream rule at the foot, and
// the page's word at the right (the icon sits at the left, drawn by the report).
void drawBand(Canvas& canvas, Size size, const char* word, double wordSize) {
    const double w = size.width, h = size.height;
    fillGradient(canvas, Path::rect({0, 0, w, h}), {kTheme, kDeep}, {0, 0}, {w, h});
    for (int i = 0; i < 2; ++i) {
        Path wave;
        const double base = h * (0.62 + 0.14 * i);
        wave.moveTo({0, base});
        for (double x = 0; x <= w; x += 6) wave.lineTo({x, base + std::sin(x / w * 3 * 3.14159265358979 + i) * h * 0.08});
        wave.lineTo({w, h});
        wave.lineTo({0, h});
        wave.close();
        canvas.setFillColor(Color(1, 1, 1, 0.07 + 0.04 * i));
        canvas.fillPath(wave);
    }
    canvas.setFillColor(kCream.withAlpha(0.8));
    canvas.fillRect({0, h - 2, w, 2});
    graphics::TextAttributes attributes;
    attributes.font = graphics::Font::named("HelveticaNeue-Light", wordSize);
    attributes.foregroundColor = Color::white();
    attributes.paragraphStyle = graphics::ParagraphStyle{graphics::TextAlignment::Right, graphics::LineBreakMode::TruncatingTail, 0};
    const graphics::AttributedString text(word, attributes);
    const double lineHeight = graphics::measureText(text).height;
    graphics::drawText(canvas, text, Rect(w * 0.4, (h - lineHeight) / 2 - 2, w * 0.6 - 40, lineHeight));
}

// The app's face: a cream disc with the theme's smile, ringed in white.
void drawIcon(Canvas& canvas, Size size) {
    const double s = size.width;
    canvas.setFillColor(kCream);
    canvas.fillEllipse({s * 0.04, s * 0.04, s * 0.92, s * 0.92});
    strokeWith(canvas, Path::ellipse({s * 0.04, s * 0.04, s * 0.92, s * 0.92}), Color::white(), s * 0.05);
    canvas.setFillColor(kTheme);
    canvas.fillEllipse({s * 0.32, s * 0.34, s * 0.09, s * 0.12});
    canvas.fillEllipse({s * 0.59, s * 0.34, s * 0.09, s * 0.12});
    Path smile;
    smile.moveTo({s * 0.3, s * 0.6});
    smile.quadCurveTo({s * 0.5, s * 0.78}, {s * 0.7, s * 0.6});
    strokeWith(canvas, smile, kTheme, s * 0.06);
}

const ImageRecipe::Add title({"title7", {612, 113}, [](Canvas& c, Size s) { drawBand(c, s, "Mood Diary", 34); }, true});
const ImageRecipe::Add records({"titleRecords7", {612, 83}, [](Canvas& c, Size s) { drawBand(c, s, "Entries", 26); }, true});
const ImageRecipe::Add summary({"titleSummary7", {612, 83}, [](Canvas& c, Size s) { drawBand(c, s, "Summary", 26); }, true});
const ImageRecipe::Add icon({"icon7", {65, 65}, drawIcon});

}  // namespace
}  // namespace imagegen
