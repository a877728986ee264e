// The picker skin's panes, wheel backgrounds, separators and glass, and the navigation back arrow.
#include <vector>

#include "platform/graphics/Canvas.h"
#include "platform/graphics/Gradient.h"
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
using imagegen::fillGradient;
using imagegen::ImageRecipe;

// Wheels darken towards their top and bottom, as a drum turning away from the eye.
void drumShade(Canvas& canvas, Size size, double strength) {
    // The shade is black that varies in alpha alone, so it darkens whatever is already painted and
    // has to come after the base colours. The two clear stops in the middle leave a band of the
    // wheel untouched.
    fillGradient(canvas, Path::rect({{0, 0}, size}),
                 {Color::black().withAlpha(strength), Color::black().withAlpha(0), Color::black().withAlpha(0),
                  Color::black().withAlpha(strength)},
                 {0, 0}, {0, size.height});
}

// A side pane: dark at the outer edge, lighter towards the wheels, with a thin light edge beside them.
void drawPane(Canvas& canvas, Size size, bool left) {
    const Color outer = Color::fromHex(0x2A2A2E), inner = Color::fromHex(0x55565C);
    // A bare braced list can't be an operand of ?:, so both branches name std::vector and let it
    // deduce its element type. Swapping the two colours mirrors the pane.
    fillGradient(canvas, Path::rect({{0, 0}, size}), left ? std::vector{outer, inner} : std::vector{inner, outer},
                 {0, 0}, {size.width, 0});
    // Shading comes before the light edge, so that the edge keeps the same brightness from top to
    // bottom.
    drumShade(canvas, size, 0.35);
    canvas.setFillColor(Color::white().withAlpha(0.25));
    // The edge is the column beside the wheels: x 15 on the 16-point left pane, x 0 on the right
    // one.
    canvas.fillRect({left ? size.width - 1 : 0, 0, 1, size.height});
}

const ImageRecipe::Add leftPane({"cvPickerOverlayLeftPane", {16, 216}, [](Canvas& c, Size s) { drawPane(c, s, true); }});
const ImageRecipe::Add rightPane(
    {"cvPickerOverlayRightPane", {16, 216}, [](Canvas& c, Size s) { drawPane(c, s, false); }});

const ImageRecipe::Add sectionWheel({"cvPickerOverlaySectionWheel", {8, 216}, [](Canvas& canvas, Size size) {
                                         const Color edge = Color::fromHex(0x9C9DA3), paper = Color::fromHex(0xFBFBF8);
                                         // Three equal stops in the middle keep the paper flat
                                         // there and leave the darkening to the two ends.
                                         fillGradient(canvas, Path::rect({{0, 0}, size}),
                                                      {edge, paper, paper, paper, edge}, {0, 0}, {0, size.height});
                                     }});

const ImageRecipe::Add separator({"cvPickerOverlaySectionsSeparator", {8, 216}, [](Canvas& canvas, Size size) {
                                      const Color dark = Color::fromHex(0x1F1F23), mid = Color::fromHex(0x4E4F55);
                                      fillGradient(canvas, Path::rect({{0, 0}, size}), {dark, mid, dark}, {0, 0},
                                                   {size.width, 0});
                                      // The first gradient runs across the strip and rounds it
                                      // like a bar; this one runs down it, so the separator
                                      // darkens at top and bottom along with the panes.
                                      drumShade(canvas, size, 0.3);
                                  }});

// The strip over the selected row: a faint tint with a gloss on its upper half and lines along both edges.
const ImageRecipe::Add glass({"cvPickerOverlayGlass", {24, 34}, [](Canvas& canvas, Size size) {
                                  const Rect strip{0, 0, size.width, size.height};
                                  const Path shape = Path::roundedRect(strip, 3);
                                  canvas.setFillColor(Color::fromHex(0x8FA6D6, 0.28));
                                  canvas.fillPath(shape);
                                  // The gloss stops at half the height, 17 of 34 points, while
                                  // still at alpha 0.1, which leaves a faint step across the
                                  // middle as on curved glass.
                                  fillGradient(canvas, Path::roundedRect({0, 0, size.width, size.height / 2}, 3),
                                               {Color::white().withAlpha(0.45), Color::white().withAlpha(0.1)},
                                               {0, 0}, {0, size.height / 2});
                                  canvas.setFillColor(Color::white().withAlpha(0.7));
                                  canvas.fillRect({0, 0, size.width, 1});
                                  canvas.setFillColor(Color::fromHex(0x1C2A4A, 0.45));
                                  // A one-point line has to start at height - 1, here y 33, to
                                  // stay inside the picture.
                                  canvas.fillRect({0, size.height - 1, size.width, 1});
                              }});

void drawBackArrow(Canvas& canvas, Size size, double alpha) {
    Path chevron;
    // The pen is 3 points wide and reaches 1.5 to each side of the path, so the 2.5-point inset
    // keeps the arms inside the picture. At 12 by 20 the path runs (9.5, 2.5), (3, 10), (9.5,
    // 17.5).
    chevron.moveTo({size.width - 2.5, 2.5});
    chevron.lineTo({3, size.height / 2});
    chevron.lineTo({size.width - 2.5, size.height - 2.5});
    imagegen::strokeWith(canvas, chevron, Color::white().withAlpha(alpha), 3);
}

const ImageRecipe::Add backNormal(
    {"back_button_arrow_normal", {12, 20}, [](Canvas& c, Size s) { drawBackArrow(c, s, 1.0); }});
// The pressed arrow has the same shape and size as the normal one and differs in alpha alone, so
// swapping the two doesn't move it.
const ImageRecipe::Add backPressed(
    {"back_button_arrow_pressed", {12, 20}, [](Canvas& c, Size s) { drawBackArrow(c, s, 0.45); }});

}  // namespace
