/*
 * Checks what the renderer paints and, just as much, what it leaves out. Tests build small trees
 * of views and layers, draw them into a bitmap through the window or by calling the renderer
 * directly, and then read single pixels or compare whole frames. Recording views note the
 * rectangles they were asked to draw, and the renderer's counters tell how much it skipped. For
 * the hiding tests the same scene is drawn again with covers a millionth short of opaque, which
 * turns the saving off and gives the frame to match pixel for pixel.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/AttributedString.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/RecordingCanvas.h"
#include "platform/graphics/TextLayout.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"

namespace {

using graphics::Color;
using graphics::Image;
using graphics::Path;
using graphics::Point;
using graphics::Rect;
using graphics::Size;
using ui::View;
using ui::Window;

struct Pixel {
    double r, g, b, a;
};

// The premultiplied colour of the pixel at a point (in points) of an image.
Pixel at(const Image& image, Point p) {
    // Scales to pixels and cuts off the fraction, so a point names the pixel it falls in: (10.5,
    // 100) at scale 3 is pixel (31, 300).
    auto c = image.premultipliedColorAt(int(p.x * image.scale()), int(p.y * image.scale()));
    return {c.red, c.green, c.blue, c.alpha};
}

// The expected colour is given unpremultiplied and converted here: half-transparent red is
// compared as (0.5, 0, 0, 0.5). The default tolerance is about five steps of an 8-bit channel.
void expectColor(Pixel actual, Color expected, const std::string& where, double tolerance = 0.02) {
    auto e = expected.premultiplied();
    EXPECT_NEAR(actual.r, e.red, tolerance) << where;
    EXPECT_NEAR(actual.g, e.green, tolerance) << where;
    EXPECT_NEAR(actual.b, e.blue, tolerance) << where;
    EXPECT_NEAR(actual.a, e.alpha, tolerance) << where;
}

std::string artifactPath(const std::string& name) {
    const char* folder = std::getenv("TEST_ARTIFACTS");
    std::string dir = folder ? folder : std::filesystem::temp_directory_path().string();
    return dir + "/" + name;
}

// Lays its text out in the whole bounds and ignores the rectangle asked for, so the text stays put
// however much shows.
struct TextView : View {
    using View::View;
    void draw(graphics::Canvas& canvas, const Rect&) override {
        graphics::TextAttributes attributes;
        attributes.font = graphics::Font::boldSystemFont(18);
        attributes.foregroundColor = Color::fromHex(0x333333);
        graphics::drawText(canvas, graphics::AttributedString("Mood diary", attributes), bounds());
    }
};

// A tree with something of every kind: plain, rounded and clipped, shadowed, gradient, text, shape.
std::shared_ptr<Window> demoWindow() {
    auto window = std::make_shared<Window>(Rect(0, 0, 220, 200));
    auto root = std::make_shared<View>();
    root->setBackgroundColor(Color::white());
    window->setRootView(root);

    auto red = std::make_shared<View>(Rect(10, 10, 60, 40));
    red->setBackgroundColor(Color(1, 0, 0));
    root->addSubview(red);

    auto rounded = std::make_shared<View>(Rect(90, 10, 60, 60));
    rounded->setBackgroundColor(Color(0, 0, 1));
    rounded->layer()->setCornerRadius(20);
    rounded->setClipsToBounds(true);
    // Covers the top half of the rounded view, which leaves blue to be seen at y 60 and would turn
    // the corner at (91, 11) green without the clip.
    auto filler = std::make_shared<View>(Rect(0, 0, 60, 30));  // clipped by the corners above
    filler->setBackgroundColor(Color(0, 0.5, 0));
    rounded->addSubview(filler);
    root->addSubview(rounded);

    auto shadowed = std::make_shared<View>(Rect(10, 80, 60, 40));
    shadowed->setBackgroundColor(Color(1, 0.8, 0));
    shadowed->layer()->setShadowOpacity(0.6);
    // Moves the shadow to x 16 to 76 and y 86 to 126, so a strip shows to the right of the view
    // and below it: (73, 110) lies in that strip, (85, 110) beyond even the blur.
    shadowed->layer()->setShadowOffset({6, 6});
    shadowed->layer()->setShadowRadius(2);
    shadowed->layer()->setBorderWidth(2);
    shadowed->layer()->setBorderColor(Color::black());
    root->addSubview(shadowed);

    auto gradient = std::make_shared<ui::GradientLayer>();
    gradient->setFrame({90, 90, 100, 50});
    gradient->setColors({Color(1, 0, 0), Color(0, 0, 1)});
    root->layer()->addSublayer(gradient);

    auto text = std::make_shared<TextView>(Rect(10, 150, 200, 30));
    root->addSubview(text);

    auto shape = std::make_shared<ui::ShapeLayer>();
    // The path is drawn relative to this position: the triangle's tip lands at (170, 20), its base
    // runs from (150, 60) to (190, 60).
    shape->setPosition({170, 40});
    Path triangle;
    triangle.moveTo({0, -20});
    triangle.lineTo({20, 20});
    triangle.lineTo({-20, 20});
    triangle.close();
    shape->setPath(triangle);
    shape->setFillColor(Color(0.5, 0, 0.5));
    shape->setShadowPath(triangle);
    shape->setShadowOpacity(1);
    // Puts the shadow's tip at y 30 and its base at y 70. At y 64 it reaches 20 * 34 / 40 = 17
    // points to either side, from 153 to 187, so (186, 64) is just inside it and below the
    // triangle itself.
    shape->setShadowOffset({0, 10});
    shape->setShadowRadius(0);
    root->layer()->addSublayer(shape);
    return window;
}

TEST(Renderer, DrawsTheDemoTreeAtScreenScales) {
    for (double scale : {2.0, 3.0}) {
        const std::string where = "scale " + std::to_string(int(scale));
        auto window = demoWindow();
        Image image = window->renderImage(scale);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.pixelWidth(), int(220 * scale));
        EXPECT_EQ(image.pixelHeight(), int(200 * scale));
        EXPECT_FALSE(window->needsRedraw());

        const std::string path = artifactPath("ui-demo-tree@" + std::to_string(int(scale)) + "x.png");
        foundation::Error error;
        ASSERT_TRUE(graphics::writePNGFile(image, path, &error)) << error.description;
        std::cout << "demo tree written to " << path << "\n";

        expectColor(at(image, {40, 30}), Color(1, 0, 0), where + " red inside");
        expectColor(at(image, {5, 5}), Color::white(), where + " root background");
        // The rounded view's corner shows the root behind it; the filler is cut there too.
        expectColor(at(image, {91, 11}), Color::white(), where + " clipped corner");
        expectColor(at(image, {120, 15}), Color(0, 0.5, 0), where + " filler inside");
        expectColor(at(image, {120, 60}), Color(0, 0, 1), where + " rounded inside");
        // Shadowed view: its fill, its border, and its shadow to the lower right where it does not cover.
        expectColor(at(image, {40, 100}), Color(1, 0.8, 0), where + " shadowed fill");
        expectColor(at(image, {10.5, 100}), Color::black(), where + " border");
        Pixel shadow = at(image, {73, 110});
        // Black at 0.6 over white would leave 0.4; this close to the shadow's edge the blur makes
        // it lighter, hence the looser bound.
        EXPECT_LT(shadow.r, 0.7) << where;
        EXPECT_NEAR(shadow.r, shadow.b, 0.01) << where;  // grey
        expectColor(at(image, {85, 110}), Color::white(), where + " beyond the shadow");
        // Gradient: red at the top edge, blue at the bottom, even mix in the middle.
        Pixel top = at(image, {140, 90.2}), middle = at(image, {140, 115}), bottom = at(image, {140, 139.8});
        // At scale 2, y 90.2 is pixel row 180, the gradient's first, and 139.8 is row 279, its
        // last. Row centres lie slightly inside the ends, so neither colour is quite pure.
        EXPECT_GT(top.r, 0.95) << where;
        EXPECT_GT(bottom.b, 0.95) << where;
        EXPECT_NEAR(middle.r, 0.5, 0.05) << where;
        EXPECT_NEAR(middle.b, 0.5, 0.05) << where;
        // The triangle and, 10 points lower, its path shadow.
        expectColor(at(image, {170, 50}), Color(0.5, 0, 0.5), where + " shape");
        expectColor(at(image, {186, 64}), Color::black(), where + " path shadow");
        expectColor(at(image, {150, 30}), Color::white(), where + " outside the triangle");
        // Text leaves dark ink somewhere in its box.
        double darkest = 1;
        // The ink is 0x33, or 0.2, on white. Edge pixels are lighter, and a value below 0.4 takes
        // a pixel covered by more than three quarters, so faint traces of text would not pass.
        for (double x = 10; x < 120; x += 0.5)
            for (double y = 152; y < 175; y += 0.5) darkest = std::min(darkest, at(image, {x, y}).r);
        EXPECT_LT(darkest, 0.4) << where;
    }
}

TEST(Renderer, OpacityMasksContentsAndHiddenLayers) {
    auto window = std::make_shared<Window>(Rect(0, 0, 100, 100));
    window->setBackgroundColor(Color::white());

    // Half-transparent parent over white: its opaque child is composited as a whole at 0.5.
    auto faded = std::make_shared<View>(Rect(0, 0, 40, 40));
    faded->setAlpha(0.5);
    auto child = std::make_shared<View>(Rect(0, 0, 40, 40));
    child->setBackgroundColor(Color(1, 0, 0));
    auto overlap = std::make_shared<View>(Rect(20, 20, 20, 20));
    // Blended one by one, the two reds would leave green and blue at 0.5 * 0.5 = 0.25 here;
    // blended as a group they stay at 0.5.
    overlap->setBackgroundColor(Color(1, 0, 0));
    faded->addSubview(child);
    faded->addSubview(overlap);
    window->addSubview(faded);

    // A mask shows only its covered part: a circle in the middle of a green square.
    auto masked = std::make_shared<View>(Rect(50, 0, 40, 40));
    masked->setBackgroundColor(Color(0, 1, 0));
    auto mask = std::make_shared<ui::ShapeLayer>();
    // The path is in the masked view's own coordinates: the circle's centre is (20, 20) there and
    // (70, 20) in the window.
    mask->setPath(Path::ellipse({10, 10, 20, 20}));
    masked->layer()->setMask(mask);
    window->addSubview(masked);

    // Contents image, centred and unscaled.
    auto image = std::make_shared<View>(Rect(0, 50, 40, 40));
    image->layer()->setContents(Image::filled(10, 10, Color(0, 0, 1)));
    image->layer()->setContentsGravity(ui::ContentsGravity::Center);
    window->addSubview(image);

    auto hidden = std::make_shared<View>(Rect(50, 50, 40, 40));
    hidden->setBackgroundColor(Color::black());
    hidden->setHidden(true);
    window->addSubview(hidden);

    // Clipping to the bounds cuts the view's own shadow away.
    auto clippedShadow = std::make_shared<View>(Rect(55, 55, 10, 10));
    clippedShadow->setBackgroundColor(Color(0, 0, 1));
    clippedShadow->setClipsToBounds(true);
    clippedShadow->layer()->setShadowOpacity(1);
    // Unclipped, the shadow would cover 65 to 75 both ways, so a white pixel at (72, 72) shows
    // that the clip works and that the hidden black view behind is not drawn.
    clippedShadow->layer()->setShadowOffset({10, 10});
    clippedShadow->layer()->setShadowRadius(0);
    window->addSubview(clippedShadow);

    Image shot = window->renderImage(2);
    expectColor(at(shot, {60, 60}), Color(0, 0, 1), "clipped view");
    expectColor(at(shot, {72, 72}), Color::white(), "its shadow is clipped");
    expectColor(at(shot, {10, 10}), Color(1, 0.5, 0.5), "faded");
    expectColor(at(shot, {30, 30}), Color(1, 0.5, 0.5), "faded overlap, not darker");
    expectColor(at(shot, {70, 20}), Color(0, 1, 0), "mask inside");
    expectColor(at(shot, {52, 2}), Color::white(), "mask outside");
    expectColor(at(shot, {20, 70}), Color(0, 0, 1), "contents centre");
    expectColor(at(shot, {5, 55}), Color::white(), "contents do not fill");
    expectColor(at(shot, {70, 70}), Color::white(), "hidden");

    // Snapshots render the view in its own coordinates, on transparency.
    Image snap = masked->snapshot(2);
    // 40 points at scale 2. The view stands at x 50 in the window, yet its snapshot starts at its
    // own (0, 0): the circle's centre is read at (20, 20), and the window's white is missing from
    // the corner.
    EXPECT_EQ(snap.pixelWidth(), 80);
    expectColor(at(snap, {20, 20}), Color(0, 1, 0), "snapshot inside");
    expectColor(at(snap, {1, 1}), Color::clear(), "snapshot corner");

    // The colour of a point reads the view's own rendering, premultiplied.
    auto halfRed = std::make_shared<View>(Rect(0, 0, 10, 10));
    halfRed->setBackgroundColor(Color(1, 0, 0, 0.5));
    graphics::Color c = halfRed->colorOfPoint({5, 5});
    EXPECT_NEAR(c.red(), 0.5, 0.01);
    EXPECT_NEAR(c.alpha(), 0.5, 0.01);
    EXPECT_EQ(halfRed->colorOfPoint({20, 5}), Color::clear());
    c = masked->colorOfPoint({20, 20});
    EXPECT_NEAR(c.green(), 1, 0.01);
    EXPECT_NEAR(c.red(), 0, 0.01);
}

// The signal fires when the window goes from up to date to stale, so further changes before the
// next frame do not call the handler again.
TEST(Renderer, ChangesRaiseTheRedrawSignalOnce) {
    auto window = std::make_shared<Window>(Rect(0, 0, 50, 50));
    auto view = std::make_shared<View>(Rect(0, 0, 10, 10));
    window->addSubview(view);
    int calls = 0;
    window->setRedrawHandler([&] { ++calls; });
    // A first frame lowers the flag, so that the changes below start from a window that is up to
    // date.
    window->renderImage(1);
    EXPECT_FALSE(window->needsRedraw());
    view->setBackgroundColor(Color(1, 0, 0));
    view->setAlpha(0.5);
    view->setNeedsDisplay();
    EXPECT_TRUE(window->needsRedraw());
    EXPECT_EQ(calls, 1);
    window->renderImage(1);
    view->setBackgroundColor(Color(1, 0, 0));  // unchanged
    EXPECT_FALSE(window->needsRedraw());
    // A presented value counts as a change although the view's own alpha stays 0.5. The second
    // frame lowered the flag, so this raises a new signal.
    view->layer()->setPresentationValue(ui::LayerProperty::Opacity, 1.0);
    EXPECT_EQ(calls, 2);
}

// Records the rectangles it is asked to draw.
struct WideView : View {
    using View::View;
    // One entry per draw call, so the length also tells a view drawn twice from one never drawn.
    std::vector<Rect> asked;
    void draw(graphics::Canvas& canvas, const Rect& rect) override {
        asked.push_back(rect);
        canvas.setFillColor(Color(0, 0, 1));
        canvas.fillRect(rect);
    }
};

TEST(Renderer, AHugeViewCostsOnlyWhatShows) {
    auto window = std::make_shared<Window>(Rect(0, 0, 320, 480));
    auto scroller = std::make_shared<View>(Rect(0, 100, 320, 200));
    scroller->setClipsToBounds(true);
    // Content x 1000 now sits at the window's left edge, and content from 1000 to 1320 is visible.
    scroller->setBounds({1000, 0, 320, 200});  // scrolled to x 1000
    auto wide = std::make_shared<WideView>(Rect(0, 0, 3000, 200));
    wide->setAlpha(0.9);  // a group: it must not take the view's whole size either
    std::vector<std::shared_ptr<WideView>> marks;
    for (int i = 0; i < 30; ++i) {
        // Marks start at 10, 110, 210 and so on. The one at 910 ends at 960, before the visible
        // part; the one at 1310 crosses its right edge at 1320.
        auto mark = std::make_shared<WideView>(Rect(i * 100 + 10, 10, 50, 50));
        marks.push_back(mark);
        wide->addSubview(mark);
    }
    scroller->addSubview(wide);
    window->addSubview(scroller);

    Image shot = window->renderImage(3);
    EXPECT_EQ(shot.pixelWidth(), 960);
    // Asserted, not just expected, since front() on an empty vector is undefined.
    ASSERT_EQ(wide->asked.size(), 1u);
    EXPECT_EQ(wide->asked.front(), Rect(1000, 0, 320, 200));
    int drawn = 0;
    // Counted before the second rendering below, which adds to the same lists.
    for (const auto& mark : marks) drawn += int(!mark->asked.empty());
    EXPECT_EQ(drawn, 4);  // marks at 1010, 1110, 1210, 1310 show; the other 26 are never asked
    // Window point (5, 150) is content (1005, 50), left of the first visible mark: the wide view's
    // blue at 0.9 over black.
    EXPECT_GT(at(shot, {5, 150}).b, 0.8);
    expectColor(at(shot, {5, 50}), Color::black(), "outside the scroller: the screen's black");

    // Through a recording canvas: every drawing operation stays within the window.
    graphics::RecordingCanvas recording(Size{320, 480});
    ui::RenderStats stats;
    ui::renderLayer(*window->layer(), recording, &stats);
    for (const auto& op : recording.operations()) {
        // A clip paints nothing itself, so its bounds may lie outside the window.
        if (op.kind == graphics::RecordedOperation::Kind::Clip) continue;
        if (op.deviceBounds.isNull()) continue;
        // Overlap is enough: an operation may stick out over an edge, as the mark at 1310 does,
        // but must not lie wholly outside.
        EXPECT_TRUE(Rect(0, 0, 320, 480).intersects(op.deviceBounds)) << recording.describe();
    }
    EXPECT_EQ(stats.layersSkipped, 26u);
}

TEST(Renderer, ContentsCentreStretchesOnlyTheMiddle) {
    // Three pixels: red, green, blue.
    graphics::BitmapContext source({3, 1}, 1);
    const Color colors[] = {Color(1, 0, 0), Color(0, 1, 0), Color(0, 0, 1)};
    for (int i = 0; i < 3; ++i) {
        source.canvas().setFillColor(colors[i]);
        source.canvas().fillRect(Rect(i, 0, 1, 1));
    }
    const Image stripe = source.image();
    struct Case {
        Rect center;
        double width;
        std::vector<std::pair<double, int>> samples;  // x and the colour expected there
    };
    // The centre is given in fractions of the image, so a third is one pixel. The first case keeps
    // the outer pixels 1 point wide and gives green the 28 between. The second stretches red to 28
    // and keeps green and blue at 1 each, so 27.5 is red and 28.5 green. In the third each colour
    // gets 10 points.
    const Case cases[] = {
        {{1.0 / 3, 0, 1.0 / 3, 1}, 30, {{0.5, 0}, {1.5, 1}, {15, 1}, {28.5, 1}, {29.5, 2}}},
        {{0, 0, 0, 1}, 30, {{0.5, 0}, {27.5, 0}, {28.5, 1}, {29.5, 2}}},  // a zero width stretches one column
        {{0, 0, 1, 1}, 30, {{4, 0}, {15, 1}, {26, 2}}},                  // all of it stretches
    };
    for (const Case& c : cases) {
        auto layer = std::make_shared<ui::Layer>();
        layer->setBounds({0, 0, c.width, 4});
        layer->setContents(stripe);
        layer->setContentsCenter(c.center);
        graphics::BitmapContext context({c.width, 4}, 1);
        ui::renderLayer(*layer, context.canvas());
        const Image image = context.image();
        for (const auto& [x, color] : c.samples)
            expectColor(at(image, {x, 2}), colors[color], "x " + std::to_string(x), 0.05);
    }
}

TEST(Renderer, ContentsGravityPlacesImages) {
    const Rect bounds(0, 0, 100, 50);
    const Size image{20, 10};
    struct Case {
        ui::ContentsGravity gravity;
        Rect expected;
    };
    // The image leaves 80 by 40 points spare: centring takes half of that, right or bottom all of
    // it. ResizeAspect fills the bounds here because both are twice as wide as high.
    const Case cases[] = {
        {ui::ContentsGravity::Resize, {0, 0, 100, 50}},       {ui::ContentsGravity::ResizeAspect, {0, 0, 100, 50}},
        {ui::ContentsGravity::Center, {40, 20, 20, 10}},      {ui::ContentsGravity::TopLeft, {0, 0, 20, 10}},
        {ui::ContentsGravity::BottomRight, {80, 40, 20, 10}}, {ui::ContentsGravity::Top, {40, 0, 20, 10}},
        {ui::ContentsGravity::Right, {80, 20, 20, 10}},
    };
    for (const auto& c : cases) EXPECT_EQ(ui::contentsRect(bounds, image, c.gravity), c.expected) << int(c.gravity);
    // A square is fitted by the smaller factor, 50 / 10 = 5, and centred with 25 points left on
    // either side.
    EXPECT_EQ(ui::contentsRect(bounds, {10, 10}, ui::ContentsGravity::ResizeAspect), Rect(25, 0, 50, 50));
    // Filling takes the larger factor, 100 / 10 = 10; the 50 points too many hang over equally
    // above and below, hence y -25.
    EXPECT_EQ(ui::contentsRect(bounds, {10, 10}, ui::ContentsGravity::ResizeAspectFill), Rect(0, -25, 100, 100));
}

}  // namespace

// The window drawn at the scale, with the renderer's counts.
Image renderCounting(Window& window, double scale, ui::RenderStats& stats) {
    // The renderer is called directly to get at its counts, so pending layout has to be settled
    // here first.
    window.layoutIfNeeded();
    graphics::BitmapContext context(window.bounds().size, scale, true);
    ui::renderLayer(*window.layer(), context.canvas(), &stats);
    return context.takeImage();
}

// How many pixels of two bitmaps of one size differ.
int differingPixels(const Image& a, const Image& b) {
    // Compares exactly: one step in one channel counts. Both images must have the same size, since
    // the loops run over a's and read b at the same places.
    int differing = 0;
    for (int y = 0; y < a.pixelHeight(); ++y)
        for (int x = 0; x < a.pixelWidth(); ++x) differing += a.pixel(x, y) != b.pixel(x, y);
    return differing;
}

// Paints as its background would but hides nothing from the renderer, for the frame drawn in full to
// compare with: a colour a millionth short of opaque (the same pixels), a pattern by its own drawing.
struct HidesNothing : View {
    using View::View;
    Image pattern;
    // Call it once the view is fully set up: it converts the background it finds, and one set
    // later would hide things again. The pattern is taken before the property is cleared.
    void stopHiding() {
        pattern = backgroundPatternImage();
        setBackgroundPatternImage({});
        if (!pattern.isNull()) setBackgroundColor(Color::clear());  // a pattern is drawn instead of it
        // After a pattern the colour is clear and stays so. A solid one drops to alpha 0.999999,
        // which still rounds to 255 in 8 bits but is no longer opaque.
        if (const Color color = backgroundColor().value_or(Color::clear()); color.alpha() >= 1)
            setBackgroundColor(color.withAlpha(1 - 1e-6));
    }
    void draw(graphics::Canvas& canvas, const Rect&) override {
        if (pattern.isNull()) return;
        // The radius shapes a background but does not by itself clip what a view draws, so the
        // corners are cut here.
        const double radius = layer()->cornerRadius();
        canvas.clip(radius > 0 ? Path::roundedRect(bounds(), radius) : Path::rect(bounds()));
        canvas.drawTiledImage(pattern, Rect(bounds().origin, pattern.size()), bounds());
    }
};

// A view under an opaque one drawn later is left out only where the later one certainly paints every
// device pixel the first could touch, and nothing between them composites them apart. Either way the
// pixels are those of the frame drawn in full.
TEST(Renderer, WhatAnOpaqueViewDrawnLaterHidesIsLeftOut) {
    const Image seeThrough = Image::filled(4, 4, Color(1, 1, 1, 0.5), 2);
    const Image paper = Image::filled(4, 4, Color(0.9, 0.9, 0.8), 2);
    using Over = const std::shared_ptr<View>&;
    struct Case {
        const char* name;
        std::function<void(View&, Over)> arrange;
        bool belowDrawn;
        // A lower view that is drawn means nothing was covered, one left out means one layer was.
        // Where the upper view is the one left out, the case gives 1 itself.
        std::size_t covered = belowDrawn ? 0 : 1;
    };
    // Both views start as 40 by 40 points at (10, 10), drawn at scale 2. An edge at 10.25 then
    // falls at pixel 20.5 and one at 30.25 at 60.5, where a pixel is only partly painted. A
    // quarter turn lays the square on itself; at 45 degrees it misses the corners.
    const std::vector<Case> cases = {
        {"covers it exactly", [](View&, Over) {}, false},
        {"an edge between device pixels", [](View&, Over over) { over->setFrame({10.25, 10, 40, 40}); }, true},
        {"a translucent view", [](View&, Over over) { over->setAlpha(0.99); }, true},
        {"a translucent colour", [](View&, Over over) { over->setBackgroundColor(Color(1, 1, 1, 0.5)); }, true},
        {"rounded corners over its corners", [](View&, Over over) { over->layer()->setCornerRadius(6); }, true},
        {"rounded corners around it",
         [](View&, Over over) {
             // Spans 4 to 56, and its corner curves end 6 points in, at 10, just where the lower
             // view begins.
             over->setFrame({4, 4, 52, 52});
             over->layer()->setCornerRadius(6);
         },
         false},
        {"turned 45 degrees", [](View&, Over over) { over->setTransform(graphics::AffineTransform::rotation(M_PI / 4)); }, true},
        {"turned a quarter", [](View&, Over over) { over->setTransform(graphics::AffineTransform::rotation(M_PI / 2)); }, false},
        {"a see-through pattern", [&](View&, Over over) { over->setBackgroundPatternImage(seeThrough); }, true},
        {"an opaque pattern", [&](View&, Over over) { over->setBackgroundPatternImage(paper); }, false},
        {"hidden", [](View&, Over over) { over->setHidden(true); }, true},
        // Then it is the one left out.
        {"drawn before it", [](View& window, Over over) { window.insertSubview(over, 0); }, true, 1},
        {"in a translucent group of its own",
         [](View& window, Over over) {
             // The white is blended at 0.9 once the group is composed, so the red beneath still
             // shows through.
             auto group = std::make_shared<View>(Rect(0, 0, 100, 100));
             group->setAlpha(0.9);
             window.addSubview(group);
             group->addSubview(over);
         },
         true},
        {"in one translucent group with it",
         [](View& window, Over) {
             auto group = std::make_shared<View>(Rect(0, 0, 100, 100));
             group->setAlpha(0.9);
             // Runs over a copy because moving a view into the group takes it out of the window's
             // own list. Inside the group white hides red before the blending at 0.9, so leaving
             // red out changes nothing.
             for (auto subview : std::vector<std::shared_ptr<View>>(window.subviews())) group->addSubview(subview);
             window.addSubview(group);
         },
         false},
        {"cut by a clipping parent",
         [](View& window, Over over) {
             // Cuts the upper view off at x 30, which leaves the lower one bare from 30 to 50.
             auto clip = std::make_shared<View>(Rect(0, 0, 30, 100));
             clip->setClipsToBounds(true);
             window.addSubview(clip);
             clip->addSubview(over);
         },
         true},
        {"across its top only", [](View&, Over over) { over->setFrame({0, 0, 100, 30.25}); }, true},
        {"a half turn around it", [](View&, Over over) {
             over->setFrame({4, 4, 52, 52});
             over->setTransform(graphics::AffineTransform::rotation(M_PI));
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image shots[2];
        // The scene is built afresh for both passes: shots[0] is the frame with hiding at work,
        // shots[1] the one drawn in full.
        for (bool reference : {false, true}) {
            auto window = std::make_shared<Window>(Rect(0, 0, 100, 100));
            auto below = std::make_shared<WideView>(Rect(10, 10, 40, 40));
            below->setBackgroundColor(Color(1, 0, 0));
            auto over = std::make_shared<HidesNothing>(Rect(10, 10, 40, 40));
            over->setBackgroundColor(Color::white());
            window->addSubview(below);
            window->addSubview(over);
            // Comes before stopHiding, which converts whatever background the case has set.
            c.arrange(*window, over);
            if (reference) over->stopHiding();
            ui::RenderStats stats;
            shots[reference] = renderCounting(*window, 2, stats);
            if (reference) continue;
            EXPECT_EQ(!below->asked.empty(), c.belowDrawn);
            EXPECT_EQ(stats.layersCovered, c.covered);
        }
        ASSERT_EQ(shots[0].pixelWidth(), shots[1].pixelWidth());
        EXPECT_EQ(differingPixels(shots[0], shots[1]), 0) << "pixels differ from the frame drawn in full";
    }
}

// A view's background under a child that covers it is left out; its own drawing is still asked for.
TEST(Renderer, ABackgroundUnderAnOpaqueChildIsLeftOutButItsDrawingIsNot) {
    auto window = std::make_shared<Window>(Rect(0, 0, 100, 100));
    auto parent = std::make_shared<WideView>(Rect(0, 0, 100, 100));
    parent->setBackgroundColor(Color(1, 0, 0));
    auto child = std::make_shared<View>(Rect(0, 0, 100, 100));
    child->setBackgroundColor(Color(0, 1, 0));
    parent->addSubview(child);
    window->addSubview(parent);
    ui::RenderStats stats;
    const Image shot = renderCounting(*window, 3, stats);
    EXPECT_EQ(parent->asked.size(), 1u);
    EXPECT_EQ(stats.backgroundsCovered, 1u);
    // The first and the last pixel, 100 * 3 - 1 = 299, are opaque green: neither the parent's red
    // nor the blue it draws shows.
    EXPECT_EQ(shot.pixel(0, 0), 0xff00ff00u);
    EXPECT_EQ(shot.pixel(299, 299), 0xff00ff00u);
}

// A scaled pattern whose top an opaque view covers: the canvas keeps the whole fill and copies only the
// part below the view, and every frame, the first drawn afresh and the later ones from what was kept, has
// the pixels of the frame drawn in full.
TEST(Renderer, APatternPartlyUnderAnOpaqueViewIsCopiedOnlyWhereItShows) {
    std::vector<std::uint8_t> pixels(4 * 4 * 4);
    // Steps by whole pixels, so i ends at 60. The first and third bytes wrap (60 * 13 = 780
    // becomes 12), the second falls from 200 to 20. All 16 pixels differ, so a tile copied from
    // the wrong place shows up.
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = std::uint8_t(i * 13), pixels[i + 1] = std::uint8_t(200 - i * 3), pixels[i + 2] = std::uint8_t(i * 7);
        pixels[i + 3] = 0xff;
    }
    // A row is 4 pixels of 4 bytes, 16 in all. At scale 2 in a frame of scale 3, a tile pixel
    // spans 1.5 device pixels, so the pattern has to be scaled.
    const Image tile = Image::fromPixels(4, 4, 16, pixels, 2);
    ASSERT_TRUE(tile.isOpaque());
    auto frames = [&](bool hiding) {
        auto window = std::make_shared<Window>(Rect(0, 0, 100, 100));
        auto paper = std::make_shared<View>(Rect(0, 0, 100, 100));
        paper->setBackgroundPatternImage(tile);
        // The lower edge falls at pixel 120.75: row 120 is only three quarters covered, so the
        // pattern must still be painted there.
        auto top = std::make_shared<View>(Rect(0, 0, 100, 40.25));
        top->setBackgroundColor(hiding ? Color::white() : Color::white().withAlpha(1 - 1e-6));
        window->addSubview(paper);
        window->addSubview(top);
        std::vector<Image> shots;
        for (int frame = 0; frame < 3; ++frame) {
            ui::RenderStats stats;
            shots.push_back(renderCounting(*window, 3, stats));
            // Part of the pattern shows, so its background is trimmed, in all three frames; under
            // the not quite opaque top nothing is trimmed.
            EXPECT_EQ(stats.backgroundsTrimmed, hiding ? 1u : 0u);
        }
        return shots;
    };
    const auto hidden = frames(true), full = frames(false);
    for (std::size_t frame = 0; frame < hidden.size(); ++frame)
        EXPECT_EQ(differingPixels(hidden[frame], full[frame]), 0) << "frame " << frame;
}
