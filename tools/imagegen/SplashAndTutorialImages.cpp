// The app icon, the paper texture of cards and pages, and the pictures of the tutorial's pages.
#include <algorithm>
#include <cmath>
#include <cstdint>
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
using imagegen::strokeWith;

constexpr double kPi = 3.14159265358979323846;

// The same orange that the map and place pictures spell as 213, 81, 23 over 255; a new theme
// colour has to be changed in each of those places.
const Color kTheme = Color::fromHex(0xD55117);
const Color kInk = Color::fromHex(0x3B3630);
const Color kPaper = Color::fromHex(0xF6F1E7);

// The ten level colours from the worst mood to the best, as the capture screen shows them.
const std::vector<Color>& levelColors() {
    // Built on the first call and kept for the rest of the run, so the returned reference stays
    // valid. Index 0 is the worst level and 9 the best; callers use fixed indices up to 9, so the
    // list can't get shorter without changing them.
    static const std::vector<Color> colors = {
        Color::fromHex(0xB3261E), Color::fromHex(0xD5452B), Color::fromHex(0xE9702F), Color::fromHex(0xF29A38),
        Color::fromHex(0xF5C243), Color::fromHex(0xD9CE4A), Color::fromHex(0xA9C24F), Color::fromHex(0x78B356),
        Color::fromHex(0x4E9F5B), Color::fromHex(0x2E865C)};
    return colors;
}

// A smiling face whose mouth bends by `mood` (-1 sad .. 1 happy).
void drawFace(Canvas& canvas, Rect box, const Color& face, const Color& features, double mood) {
    canvas.setFillColor(face);
    canvas.fillEllipse(box);
    // The radius comes from the width alone and also places the centre vertically, so the box has
    // to be square for the features to sit in the middle of the face.
    const double r = box.size.width / 2;
    const Point c{box.origin.x + r, box.origin.y + r};
    canvas.setFillColor(features);
    // The ellipses are given by their left edges, which is why the offsets differ: the left eye
    // spans -0.38r to -0.2r and the right one 0.2r to 0.38r, a mirrored pair.
    canvas.fillEllipse({c.x - r * 0.38, c.y - r * 0.32, r * 0.18, r * 0.22});
    canvas.fillEllipse({c.x + r * 0.2, c.y - r * 0.32, r * 0.18, r * 0.22});
    Path mouth;
    mouth.moveTo({c.x - r * 0.42, c.y + r * 0.28});
    // Y grows downwards, so a positive mood pulls the middle down into a smile, 0 gives a straight
    // line and a negative mood a frown. The curve goes half way to its control point: with r 50
    // and mood 1 the corners lie 14 below the centre, the control point 34 and the lowest part of
    // the mouth 24.
    mouth.quadCurveTo({c.x, c.y + r * (0.28 + 0.4 * mood)}, {c.x + r * 0.42, c.y + r * 0.28});
    // The pen grows with the face but never gets thinner than 1.5, a floor that applies to radii
    // under about 13.6.
    strokeWith(canvas, mouth, features, std::max(1.5, r * 0.11));
}

// A soft card with a shadow, the base of every tutorial picture.
void drawCard(Canvas& canvas, Rect rect, const Color& fill) {
    // Saving and restoring confines the shadow to the card; otherwise whatever is painted on the
    // card afterwards would cast one too.
    canvas.save();
    canvas.setShadow({0, 2}, 6, Color::black().withAlpha(0.25));
    canvas.setFillColor(fill);
    canvas.fillPath(Path::roundedRect(rect, 10));
    canvas.restore();
}

// Thin ruled lines standing for a paragraph of text.
void drawTextLines(Canvas& canvas, Rect area, int lines, const Color& color) {
    canvas.setFillColor(color);
    for (int i = 0; i < lines; ++i) {
        // The last line is tested first, so it is the short one even when it is the single line.
        // Four lines in a width of 46 come out as 46, 41.4, 46 and 25.3.
        double width = area.size.width * (i == lines - 1 ? 0.55 : (i % 2 ? 0.9 : 1.0));
        // Lines follow each other every 13 points whatever the area's height, which isn't read;
        // callers pass 0 for it.
        canvas.fillPath(Path::roundedRect({area.origin.x, area.origin.y + i * 13.0, width, 6}, 3));
    }
}

// A tag chip with a hash sign drawn from four strokes.
void drawTagChip(Canvas& canvas, Rect chip, const Color& color) {
    canvas.setFillColor(color);
    canvas.fillPath(Path::roundedRect(chip, chip.size.height / 2));
    // The hash is half as high as the chip and starts a quarter down, which centres it vertically.
    // For the chip at (36, 62) of 84 by 24, h is 12 and the hash starts at (46.8, 68).
    const double h = chip.size.height * 0.5, x = chip.origin.x + chip.size.height * 0.45,
                 y = chip.origin.y + chip.size.height * 0.25;
    Path hash;
    hash.moveTo({x + h * 0.35, y});
    hash.lineTo({x + h * 0.2, y + h});
    hash.moveTo({x + h * 0.75, y});
    hash.lineTo({x + h * 0.6, y + h});
    hash.moveTo({x, y + h * 0.33});
    hash.lineTo({x + h, y + h * 0.33});
    // The lower bar is shifted left by 0.05h to follow the lean of the two uprights, whose feet
    // lie 0.15h left of their tops.
    hash.moveTo({x - h * 0.05, y + h * 0.67});
    hash.lineTo({x + h * 0.95, y + h * 0.67});
    strokeWith(canvas, hash, Color::white(), 1.6);
    canvas.setFillColor(Color::white().withAlpha(0.85));
    // The bar stands for the tag's word and takes what the hash leaves. Its width is the chip's
    // width less 1.7 times its height, so a chip has to be wider than that: 84 by 24 leaves 43.2,
    // and the narrowest one drawn here, 54 by 16, leaves 26.8.
    canvas.fillPath(Path::roundedRect(
        {x + h * 1.4, chip.origin.y + chip.size.height / 2 - 2.5, chip.size.width - h * 1.4 - chip.size.height, 5},
        2.5));
}

// The app icon: the theme's orange face on a cream tile, with a diary's ribbon.
const ImageRecipe::Add home7({"home7", {160, 160}, [](Canvas& canvas, Size size) {
                                  const Rect tile{4, 4, size.width - 8, size.height - 8};
                                  canvas.save();
                                  canvas.setShadow({0, 3}, 8, Color::black().withAlpha(0.3));
                                  canvas.setFillColor(kPaper);
                                  canvas.fillPath(Path::roundedRect(tile, 34));
                                  canvas.restore();
                                  // The gradient covers the flat coat completely. That coat is
                                  // there to cast the shadow, and the gradient is painted after
                                  // the restore so that it doesn't add a second one.
                                  fillGradient(canvas, Path::roundedRect(tile, 34),
                                               {Color::white(), Color::fromHex(0xEFE6D4)}, {0, tile.origin.y},
                                               {0, tile.origin.y + tile.size.height});
                                  Path ribbon;
                                  ribbon.moveTo({112, 4});
                                  ribbon.lineTo({130, 4});
                                  ribbon.lineTo({130, 52});
                                  ribbon.lineTo({121, 44});
                                  ribbon.lineTo({112, 52});
                                  ribbon.close();
                                  canvas.setFillColor(Color::fromHex(0x8E2F0B));
                                  canvas.fillPath(ribbon);
                                  // The face goes on after the ribbon and overlaps it: the
                                  // ribbon's lower left corner at (112, 52) is about 45 points
                                  // from the face's centre (80, 84), inside the radius of 50.
                                  drawFace(canvas, {30, 34, 100, 100}, kTheme, Color::white(), 1.0);
                              }});

// A paper tile that repeats without seams: warm base, speckles from a fixed sequence, faint fibres.
const ImageRecipe::Add paper({"moodTexturePaper", {64, 64},
                              [](Canvas& canvas, Size size) {
                                  canvas.setFillColor(kPaper);
                                  canvas.fillRect({{0, 0}, size});
                                  // A fixed seed makes each run produce the same tile.
                                  std::uint32_t state = 0x2545F491u;
                                  auto next = [&state] {
                                      // A linear congruential step; unsigned 32-bit arithmetic
                                      // wraps by definition, so the overflow is intended. The low
                                      // bits of such a generator repeat quickly, so the lowest
                                      // eight are dropped and the other 24 scaled to a number from
                                      // 0 up to but not including 1.
                                      state = state * 1664525u + 1013904223u;
                                      return (state >> 8) / double(1u << 24);
                                  };
                                  // Each speck takes five numbers in a fixed order: x, y, shade,
                                  // width, height. One call more or less shifts every number after
                                  // it and changes the rest of the tile, the fibres included.
                                  for (int i = 0; i < 420; ++i) {
                                      const double x = next() * size.width, y = next() * size.height;
                                      const double shade = next();
                                      // One number picks both the tint and its strength: below 0.5
                                      // a brown of alpha 0.10 to 0.15, from there on a white of
                                      // 0.175 to 0.35.
                                      canvas.setFillColor(shade < 0.5 ? Color::fromHex(0x9C8B70, 0.10 + shade * 0.1)
                                                                      : Color::white().withAlpha(shade * 0.35));
                                      // Braces evaluate their items from left to right, so the
                                      // width takes its number before the height. As plain call
                                      // arguments the two could swap between compilers.
                                      canvas.fillRect({x, y, 0.5 + next(), 0.5 + next() * 0.5});
                                  }
                                  for (int i = 0; i < 14; ++i) {
                                      // A fibre's four numbers are drawn before the loops that
                                      // copy it, so that all its copies have the same place, angle
                                      // and length.
                                      const double x = next() * size.width, y = next() * size.height;
                                      const double angle = next() * kPi, length = 4 + next() * 8;
                                      // Fibres crossing the tile's edge are drawn again on the far side.
                                      for (double dx : {-size.width, 0.0, size.width}) {
                                          // Nine copies, each a whole tile apart, cover the sides
                                          // and the corners. One tile in each direction is enough
                                          // because a fibre is shorter than 12 points and the tile
                                          // is 64 wide.
                                          for (double dy : {-size.height, 0.0, size.height}) {
                                              Path fibre = Path::line({x + dx, y + dy},
                                                                      {x + dx + std::cos(angle) * length,
                                                                       y + dy + std::sin(angle) * length});
                                              strokeWith(canvas, fibre, Color::fromHex(0xA8977B, 0.12), 0.4);
                                          }
                                      }
                                  }
                              },
                              true});

// Recording: the ten levels as a column of bars, one of them tapped.
const ImageRecipe::Add record({"tutorialRecord", {300, 200}, [](Canvas& canvas, Size size) {
                                   (void)size;
                                   drawCard(canvas, {40, 10, 220, 180}, Color::white());
                                   const auto& colors = levelColors();
                                   for (std::size_t i = 0; i < colors.size(); ++i) {
                                       // The index is turned round to put the best level on top:
                                       // level 9 at y 20, level 0 at y 168.5. With its height of
                                       // 13 the lowest bar ends at 181.5, inside the card, which
                                       // ends at 190.
                                       const double y = 20 + 16.5 * double(colors.size() - 1 - i);
                                       canvas.setFillColor(colors[i]);
                                       canvas.fillPath(Path::roundedRect({56, y, 130, 13}, 4));
                                   }
                                   drawFace(canvas, {200, 40, 44, 44}, levelColors()[7], Color::white(), 0.7);
                                   // The finger's touch on the eighth level.
                                   canvas.setFillColor(kInk.withAlpha(0.18));
                                   // Both circles of the touch share the centre (155, 56), on the
                                   // bar of index 7, which spans y 53 to 66. The face above uses
                                   // the same index for its colour, so moving the touch to another
                                   // level means changing both.
                                   canvas.fillEllipse({138, 39, 34, 34});
                                   canvas.setFillColor(kInk.withAlpha(0.35));
                                   canvas.fillEllipse({147, 48, 16, 16});
                                   drawTextLines(canvas, {200, 110, 46, 0}, 4, Color::gray(0.82));
                               }});

// Tags: a note with hash tags picked out as chips, and the completion list under it.
const ImageRecipe::Add tags({"tutorialTags", {300, 200}, [](Canvas& canvas, Size size) {
                                 (void)size;
                                 drawCard(canvas, {20, 14, 260, 92}, Color::white());
                                 drawTextLines(canvas, {36, 30, 220, 0}, 2, Color::gray(0.82));
                                 drawTagChip(canvas, {36, 62, 84, 24}, kTheme);
                                 drawTagChip(canvas, {128, 62, 70, 24}, Color::fromHex(0x4E9F5B));
                                 drawCard(canvas, {60, 116, 180, 74}, Color::fromHex(0xFDFBF7));
                                 for (int i = 0; i < 3; ++i) {
                                     const double y = 124 + i * 21.0;
                                     // The chips get 8 points narrower by row, 70, 62 and 54, so
                                     // they read as different words; the first, in the theme
                                     // colour, looks like the chosen one. The last divider lies at
                                     // y 185, five points above the card's lower edge.
                                     drawTagChip(canvas, {72, y, 70 - i * 8.0, 16},
                                                 i == 0 ? kTheme : Color::gray(0.65));
                                     canvas.setFillColor(Color::gray(0.85));
                                     canvas.fillRect({72, y + 19, 156, 0.5});
                                 }
                             }});

// History: a month of days with the day's mood colour, and the bar list beside it.
const ImageRecipe::Add history({"tutorialHistory", {300, 200}, [](Canvas& canvas, Size size) {
                                    (void)size;
                                    drawCard(canvas, {12, 12, 176, 176}, Color::white());
                                    canvas.setFillColor(kTheme);
                                    canvas.fillPath(Path::roundedRect({12, 12, 176, 26}, 10));
                                    // The header is rounded on all four corners to match the
                                    // card's top. This square strip fills its last 10 points,
                                    // exactly the corner radius, so that its lower edge is
                                    // straight.
                                    canvas.fillRect({12, 28, 176, 10});
                                    const auto& colors = levelColors();
                                    for (int week = 0; week < 5; ++week) {
                                        for (int day = 0; day < 7; ++day) {
                                            const int index = week * 7 + day;
                                            // The last cell ends at x 181 and y 178, inside the
                                            // card, which ends at 188 both ways.
                                            const Rect cell{20 + day * 23.5, 46 + week * 27.5, 20, 22};
                                            canvas.setFillColor(Color::gray(0.94));
                                            canvas.fillPath(Path::roundedRect(cell, 3));
                                            // A fixed rule scatters the marked days, so the
                                            // picture is the same each time. The first half holds
                                            // for indices 1, 6, 11 and so on, the second for 1, 5,
                                            // 9 and so on; together they mark 14 of the 35 days.
                                            if ((index * 7 + 3) % 5 == 0 || index % 4 == 1) {
                                                // The remainder keeps the index within the ten
                                                // colours: day 9 in week 1 gives 28 and so colour 8.
                                                canvas.setFillColor(colors[(index * 3 + week) % colors.size()]);
                                                canvas.fillEllipse({cell.origin.x + 6, cell.origin.y + 12, 8, 8});
                                            }
                                        }
                                    }
                                    drawCard(canvas, {200, 12, 88, 176}, Color::white());
                                    for (int row = 0; row < 7; ++row) {
                                        const double y = 22 + row * 23.0;
                                        // The remainder makes uneven but repeatable lengths: 20,
                                        // 57, 44, 31, 68, 55 and 42. The limit is 69, so a bar
                                        // starting at x 208 ends before the card does at 288.
                                        const double length = 20 + ((row * 37) % 50);
                                        canvas.setFillColor(colors[(row * 4 + 2) % colors.size()]);
                                        canvas.fillPath(Path::roundedRect({208, y, length, 12}, 3));
                                    }
                                }});

// Summary and graphs: a smoothed mood line over a week and the share of each level.
const ImageRecipe::Add graphs({"tutorialGraphs", {300, 200}, [](Canvas& canvas, Size size) {
                                   (void)size;
                                   drawCard(canvas, {10, 12, 180, 176}, Color::white());
                                   canvas.setFillColor(Color::gray(0.88));
                                   for (int i = 0; i < 5; ++i) canvas.fillRect({24, 36 + i * 32.0, 152, 0.75});
                                   const double values[] = {0.45, 0.6, 0.38, 0.7, 0.82, 0.66, 0.9};
                                   Path line;
                                   Path area;
                                   // Turns a day and its value into a point: 24 points a day, and
                                   // 120 points of height for a value of 1, measured up from the
                                   // lowest grid line at y 164. The first value, 0.45, lands at
                                   // (28, 110).
                                   auto at = [&](int i) { return Point{28 + i * 24.0, 164 - values[i] * 120}; };
                                   line.moveTo(at(0));
                                   // The area starts and ends on that grid line and follows the
                                   // same curves as the line between, so its upper edge lies
                                   // exactly under the stroke.
                                   area.moveTo({at(0).x, 164});
                                   area.lineTo(at(0));
                                   for (int i = 1; i < 7; ++i) {
                                       const Point a = at(i - 1), b = at(i);
                                       // Each control point sits half a day away at its own end's
                                       // height, so the curve is level at every day and the pieces
                                       // join without a kink. It also can't rise above or drop
                                       // below the two values it connects.
                                       const Point c1{a.x + 12, a.y}, c2{b.x - 12, b.y};
                                       line.curveTo(c1, c2, b);
                                       area.curveTo(c1, c2, b);
                                   }
                                   area.lineTo({at(6).x, 164});
                                   area.close();
                                   // The fill goes under the line, and the day dots come last so
                                   // that their white centres hide the line inside them.
                                   fillGradient(canvas, area, {kTheme.withAlpha(0.35), kTheme.withAlpha(0.02)},
                                                {0, 40}, {0, 164});
                                   strokeWith(canvas, line, kTheme, 3);
                                   for (int i = 0; i < 7; ++i) {
                                       canvas.setFillColor(Color::white());
                                       canvas.fillEllipse({at(i).x - 4, at(i).y - 4, 8, 8});
                                       canvas.setStrokeColor(kTheme);
                                       canvas.setLineWidth(2);
                                       canvas.strokeEllipse({at(i).x - 4, at(i).y - 4, 8, 8});
                                   }
                                   drawCard(canvas, {200, 40, 90, 120}, Color::white());
                                   const Point centre{245, 100};
                                   // The shares have to add up to 1, or the ring won't close; each
                                   // goes with the colour at the same index below.
                                   const double shares[] = {0.08, 0.12, 0.3, 0.5};
                                   const Color shareColors[] = {levelColors()[1], levelColors()[4], levelColors()[7],
                                                                levelColors()[9]};
                                   // Angles start at the right and grow clockwise on screen, so
                                   // -90 degrees puts the first slice at the top. Its share of
                                   // 0.08 takes 28.8 degrees, and each later slice starts where
                                   // the last one ended.
                                   double start = -kPi / 2;
                                   for (int i = 0; i < 4; ++i) {
                                       const double end = start + shares[i] * 2 * kPi;
                                       Path slice;
                                       slice.moveTo(centre);
                                       slice.addArc(centre, 34, start, end);
                                       slice.close();
                                       canvas.setFillColor(shareColors[i]);
                                       canvas.fillPath(slice);
                                       start = end;
                                   }
                                   canvas.setFillColor(Color::white());
                                   // A white disc as the card's own colour turns the pie into a
                                   // ring. It has to follow the slices, which all reach the
                                   // centre.
                                   canvas.fillEllipse({centre.x - 16, centre.y - 16, 32, 32});
                               }});

// Sync: a phone and a tablet of the same diary, with arrows turning between them under a cloud.
const ImageRecipe::Add sync({"tutorialSync", {300, 200}, [](Canvas& canvas, Size size) {
                                 (void)size;
                                 auto device = [&](Rect body, double radius) {
                                     drawCard(canvas, body, kInk);
                                     // The dark card is the device's body; insets of 6 at the
                                     // sides and 12 above and below leave its frame.
                                     const Rect screen{body.origin.x + 6, body.origin.y + 12,
                                                       body.size.width - 12, body.size.height - 24};
                                     canvas.setFillColor(kPaper);
                                     canvas.fillPath(Path::roundedRect(screen, radius));
                                     const auto& colors = levelColors();
                                     // Widths are shares of the screen, 0.5, 0.62, 0.74 and 0.86,
                                     // and the colours depend on the row alone, so both devices
                                     // show the same list at their own scale.
                                     for (int i = 0; i < 4; ++i) {
                                         canvas.setFillColor(colors[(i * 3 + 2) % colors.size()]);
                                         canvas.fillPath(Path::roundedRect(
                                             {screen.origin.x + 6, screen.origin.y + 8 + i * 14.0,
                                              (screen.size.width - 12) * (0.5 + 0.12 * i), 9},
                                             3));
                                     }
                                 };
                                 device({22, 60, 64, 118}, 4);
                                 device({188, 48, 96, 136}, 4);
                                 Path cloud;
                                 // All four shapes end at y 46, which gives the cloud its flat
                                 // base.
                                 cloud.addEllipse({118, 18, 34, 28});
                                 cloud.addEllipse({136, 8, 40, 38});
                                 cloud.addEllipse({160, 20, 30, 26});
                                 cloud.addRoundedRect({118, 30, 72, 16}, 8);
                                 canvas.setFillColor(Color::fromHex(0x9DB7E0));
                                 canvas.fillPath(cloud);
                                 auto arrow = [&](Point centre, double from, double to) {
                                     Path arc;
                                     arc.addArc(centre, 30, from, to);
                                     strokeWith(canvas, arc, kTheme, 4);
                                     const Point tip{centre.x + 30 * std::cos(to), centre.y + 30 * std::sin(to)};
                                     // A quarter turn past the end angle is the direction of
                                     // travel for a growing angle, so the head points along the
                                     // arc only if `to` is larger than `from`. Its front lies 9
                                     // points ahead of the arc's end; the two rear corners are
                                     // turned about 132 degrees from it, 7 points out.
                                     const double heading = to + kPi / 2;
                                     Path head;
                                     head.moveTo({tip.x + 9 * std::cos(heading), tip.y + 9 * std::sin(heading)});
                                     head.lineTo({tip.x + 7 * std::cos(heading + 2.3), tip.y + 7 * std::sin(heading + 2.3)});
                                     head.lineTo({tip.x + 7 * std::cos(heading - 2.3), tip.y + 7 * std::sin(heading - 2.3)});
                                     head.close();
                                     canvas.setFillColor(kTheme);
                                     canvas.fillPath(head);
                                 };
                                 // Two arcs of 144 degrees, half a turn apart, leave gaps of 36
                                 // degrees between them, and the heads reach into these. Their
                                 // centre at x 137 is midway between the phone's right edge at 86
                                 // and the tablet's left edge at 188.
                                 arrow({137, 118}, kPi * 1.1, kPi * 1.9);
                                 arrow({137, 118}, kPi * 0.1, kPi * 0.9);
                             }});

}  // namespace
