// The record editor's ruled paper, its photo and place cards, the date clip, the bar buttons, and the tag
// row's edit and delete buttons.
#include <cmath>

#include "platform/graphics/Canvas.h"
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
using imagegen::strokeWith;

constexpr double kPi = 3.14159265358979323846;
const Color kInk = Color::fromHex(0x3B342D);
const Color kRule = Color::fromHex(0x8FA9C4, 0.45);

// One ruled line a tile. The tile is as high as a line of the note (17-point text), and the lines view
// starts 13 points above the note, so a rule half a point down the tile runs just under each baseline.
const ImageRecipe::Add noteLines({"moodNoteLines", {64, 17}, [](Canvas& canvas, Size size) {
                                      canvas.setFillColor(kRule);
                                      canvas.fillRect({0, 0.5, size.width, 0.5});
                                  }});

// A card with a white border and a soft shadow, as a print laid on the page.
void drawCard(Canvas& canvas, Size size, const Color& inside) {
    const Rect card{2, 1, size.width - 4, size.height - 4};
    canvas.save();
    canvas.setShadow({0, 1}, 2, Color::black().withAlpha(0.3));
    canvas.setFillColor(Color::fromHex(0xFDFCF8));
    canvas.fillRect(card);
    canvas.restore();
    canvas.setFillColor(inside);
    canvas.fillRect(card.insetBy(4, 4));
}

// The photo card before a photo: a camera drawn in the middle.
const ImageRecipe::Add photoCard({"moodEditorPhotoCard", {80, 80}, [](Canvas& canvas, Size size) {
                                      drawCard(canvas, size, Color::fromHex(0xE4DED3));
                                      const Point c{size.width / 2, size.height / 2};
                                      const Color glyph = Color::fromHex(0x8C8276);
                                      canvas.setFillColor(glyph);
                                      canvas.fillPath(Path::roundedRect({c.x - 17, c.y - 10, 34, 23}, 4));
                                      canvas.fillRect({c.x - 7, c.y - 14, 14, 5});
                                      canvas.setFillColor(Color::fromHex(0xE4DED3));
                                      canvas.fillEllipse({c.x - 8, c.y - 6, 16, 16});
                                      canvas.setFillColor(glyph);
                                      canvas.fillEllipse({c.x - 5, c.y - 3, 10, 10});
                                  }});

// The place card before a place: streets on pale land and a pin.
const ImageRecipe::Add placeCard({"moodEditorPlaceCard", {80, 80}, [](Canvas& canvas, Size size) {
                                      drawCard(canvas, size, Color::fromHex(0xE6E9DC));
                                      const Rect inner = Rect{2, 1, size.width - 4, size.height - 4}.insetBy(4, 4);
                                      canvas.save();
                                      canvas.clipToRect(inner);
                                      for (auto [from, to] : {std::pair{Point{6, 30}, Point{74, 46}},
                                                              {Point{28, 4}, Point{46, 76}},
                                                              {Point{4, 62}, Point{76, 18}}})
                                          strokeWith(canvas, Path::line(from, to), Color::white(), 3);
                                      canvas.restore();
                                      const Point tip{size.width / 2, size.height / 2 + 12};
                                      Path pin;
                                      pin.moveTo(tip);
                                      pin.addArc({tip.x, tip.y - 20}, 9, kPi * 0.8, kPi * 0.2, false);
                                      pin.close();
                                      canvas.setFillColor(Color::fromHex(0xD55117));
                                      canvas.fillPath(pin);
                                      canvas.setFillColor(Color::white());
                                      canvas.fillEllipse({tip.x - 3.5, tip.y - 23.5, 7, 7});
                                  }});

// A paper clip holding the date to the page.
const ImageRecipe::Add dateClip({"moodEditorDateClip", {14, 28}, [](Canvas& canvas, Size size) {
                                     Path clip;
                                     const double w = size.width;
                                     clip.moveTo({w - 4, 8});
                                     clip.lineTo({w - 4, size.height - 5});
                                     clip.addArc({w / 2, size.height - 5}, w / 2 - 4, 0, kPi, false);
                                     clip.lineTo({4, 5});
                                     clip.addArc({w / 2 + 0.5, 5}, w / 2 - 3.5, kPi, 2 * kPi, false);
                                     clip.lineTo({w - 3, size.height - 9});
                                     strokeWith(canvas, clip, Color::fromHex(0x9A9EA4), 1.6);
                                 }});

// The top bar's buttons: a light rim over the level's colour, stretched to the button.
const ImageRecipe::Add barButton({"moodEditorBarButton", {64, 30}, [](Canvas& canvas, Size size) {
                                      const Rect r{0.75, 0.75, size.width - 1.5, size.height - 1.5};
                                      canvas.setFillColor(Color::white().withAlpha(0.16));
                                      canvas.fillPath(Path::roundedRect(r, 6));
                                      canvas.setStrokeColor(Color::white().withAlpha(0.55));
                                      canvas.setLineWidth(1);
                                      canvas.strokePath(Path::roundedRect(r, 6));
                                  }});

// The tag row's buttons: a pencil to edit, a crossed circle to delete.
const ImageRecipe::Add tagEdit({"moodTagRowEdit", {30, 30}, [](Canvas& canvas, Size size) {
                                    canvas.save();
                                    canvas.translate(size.width / 2, size.height / 2);
                                    canvas.rotate(-kPi / 4);
                                    canvas.setFillColor(kInk);
                                    canvas.fillRect({-8, -2.5, 13, 5});
                                    Path tip;
                                    tip.moveTo({5.5, -2.5});
                                    tip.lineTo({10, 0});
                                    tip.lineTo({5.5, 2.5});
                                    tip.close();
                                    canvas.fillPath(tip);
                                    canvas.setFillColor(Color::fromHex(0xD55117));
                                    canvas.fillRect({-10, -2.5, 2.5, 5});
                                    canvas.restore();
                                }});

const ImageRecipe::Add tagDelete({"moodTagRowDelete", {30, 30}, [](Canvas& canvas, Size size) {
                                      const Point c{size.width / 2, size.height / 2};
                                      canvas.setFillColor(Color::fromHex(0xC6473B));
                                      canvas.fillEllipse({c.x - 9, c.y - 9, 18, 18});
                                      for (double a : {kPi / 4, 3 * kPi / 4}) {
                                          const Point d{std::cos(a) * 4.5, std::sin(a) * 4.5};
                                          strokeWith(canvas, Path::line({c.x - d.x, c.y - d.y}, {c.x + d.x, c.y + d.y}),
                                                     Color::white(), 2);
                                      }
                                  }});

}  // namespace
