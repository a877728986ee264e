/*
 * Draws one screen holding the controls, saves it as a PNG for people to look at, and checks a few
 * pixels by colour. The views are added to a window, the clock is advanced by hand, and the window
 * is rendered at twice its size in points. Each probe names a point inside a control, which is
 * converted to a pixel of the picture. The probes sit on flat areas away from text and edges, so
 * small differences in font drawing do not matter.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "app/core/controls/CVSwitch.h"
#include "app/core/controls/CustomPageControl.h"
#include "app/core/controls/MoodExpandableButton.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ProgressOverlay.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Switch.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/Window.h"
#include "tests/support/ManualTime.h"

namespace {

using graphics::Color;
using graphics::Image;
using graphics::Point;
using graphics::Rect;

// Uses the folder named by TEST_ARTIFACTS, or the system's temporary folder when the variable is
// not set.
std::string artifactPath(const std::string& name) {
    const char* folder = std::getenv("TEST_ARTIFACTS");
    return (folder ? std::string(folder) : std::filesystem::temp_directory_path().string()) + "/" + name;
}

// Converts a point in the view to window coordinates and then to pixels, so the image must show
// the whole window. For the switch at (16, 140), the point (8, 15.5) is (24, 155.5) in the window
// and pixel (48, 311) at scale 2. Colours are compared premultiplied, and the tolerance of 0.02 is
// about 5 steps of 255.
void expectPixel(const Image& image, const ui::View& view, Point inView, Color expected, const char* what) {
    Point p = view.convertPointTo(inView, nullptr);
    auto c = image.premultipliedColorAt(int(p.x * image.scale()), int(p.y * image.scale()));
    auto e = expected.premultiplied();
    EXPECT_NEAR(c.red, e.red, 0.02) << what;
    EXPECT_NEAR(c.green, e.green, 0.02) << what;
    EXPECT_NEAR(c.blue, e.blue, 0.02) << what;
    EXPECT_NEAR(c.alpha, e.alpha, 0.02) << what;
}

TEST(ControlsScreenshotTest, SampleScreenWithEveryControl) {
    testsupport::ManualTime time;
    ui::Application::resetShared();
    auto window = std::make_shared<ui::Window>(Rect(0, 0, 320, 568));
    window->setBackgroundColor(Color::white());

    auto title = std::make_shared<ui::Label>(Rect(16, 24, 288, 30));
    title->setFont(graphics::Font::boldSystemFont(22));
    title->setText("Every control");
    window->addSubview(title);
    auto truncated = std::make_shared<ui::Label>(Rect(16, 56, 200, 20));
    truncated->setTextColor(Color::darkGray());
    truncated->setText("A label far too long for its width is cut with an ellipsis");
    window->addSubview(truncated);

    auto button = std::make_shared<ui::Button>(Rect(16, 86, 140, 40));
    // Insets of 8 on each side of a 20 point picture leave 4 points in the middle to stretch over
    // the 140 by 40 button.
    button->setBackgroundImage(graphics::filledImage({20, 20}, Color::fromHex(0xd55117), 2), ui::ControlStateNormal,
                               {8, 8, 8, 8});
    button->setTitle("Save");
    window->addSubview(button);
    auto picture = std::make_shared<ui::ImageView>(Rect(170, 86, 40, 40));
    picture->setImage(ui::imageNamed("cvSwitchHandle"));
    picture->setContentMode(ui::ContentMode::ScaleAspectFit);
    window->addSubview(picture);

    auto toggle = std::make_shared<ui::Switch>(Rect(16, 140, 0, 0));
    toggle->setOn(true);
    window->addSubview(toggle);
    // Nothing turns this one on, because it starts on; the green expected from its track below
    // relies on that.
    auto imageSwitch = std::make_shared<CVSwitch>(Rect(90, 142, 77, 27));
    window->addSubview(imageSwitch);
    auto stepper = std::make_shared<ui::Stepper>(Rect(190, 141, 94, 29));
    window->addSubview(stepper);

    auto segments = std::make_shared<ui::SegmentedControl>(std::vector<std::string>{"Day", "Week", "Month"});
    segments->setFrame(Rect(16, 186, 288, 29));
    segments->setSelectedSegmentIndex(1);
    window->addSubview(segments);

    auto dark = std::make_shared<ui::View>(Rect(16, 230, 288, 60));
    dark->setBackgroundColor(Color::fromHex(0x333333));
    window->addSubview(dark);
    auto spinner = std::make_shared<ui::ActivityIndicator>();
    // Positions from here on are relative to the dark panel, which is 288 by 60.
    spinner->setCenter({40, 30});
    dark->addSubview(spinner);
    spinner->startAnimating();
    auto pages = std::make_shared<ui::PageControl>(Rect(70, 0, 100, 30));
    pages->setNumberOfPages(4);
    pages->setCurrentPage(1);
    dark->addSubview(pages);
    auto dots = std::make_shared<CustomPageControl>(Point{120, 45}, 4);
    dark->addSubview(dots);
    auto expandable = std::make_shared<MoodExpandableButton>(Rect(180, 15, 100, 30));
    dark->addSubview(expandable);
    // The options come first, since unfolding needs buttons to show.
    expandable->setOptions({"Map", "Satellite"});
    expandable->setExpanded(true);

    auto busy = std::make_shared<ui::View>(Rect(16, 300, 288, 200));
    busy->setBackgroundColor(Color::fromHex(0xe0e0e0));
    window->addSubview(busy);
    auto overlay = ui::ProgressOverlay::showAddedTo(busy, false);
    overlay->setLabelText("Saving");

    auto toolbar = std::make_shared<ui::Toolbar>(Rect(0, 524, 320, 44));
    toolbar->setItems({std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::Cancel),
                       std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::FlexibleSpace),
                       std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::Done)});
    window->addSubview(toolbar);

    // Moves the animations on by a fixed amount, so the picture shows the same moment on every
    // run.
    time.advance(0.5);
    Image shot = window->renderImage(2);
    ASSERT_FALSE(shot.isNull());
    std::string path = artifactPath("controls-sample@2x.png");
    // The file is written before any pixel is compared, so a failed comparison still leaves the
    // picture to look at.
    ASSERT_TRUE(graphics::writePNGFile(shot, path));
    std::cout << "screenshot: " << path << "\n";

    expectPixel(shot, *toggle, {8, 15.5}, Color::fromHex(0x4cd964), "switch track when on");
    expectPixel(shot, *imageSwitch, {30, 13.5}, Color::fromHex(0x4cd964), "image switch track when on");
    // The segment's rectangle is asked from the control. A point 4 in from its left and top stays
    // clear of the centred title.
    Rect selected = segments->rectForSegment(1);
    expectPixel(shot, *segments, {selected.origin.x + 4, 4}, Color(0, 122.0 / 255, 1), "selected segment");
    expectPixel(shot, *button, {4, 20}, Color::fromHex(0xd55117), "stretched button background");
    Rect box = overlay->boxRect();
    // Black at 80% lets 20% of the host through: 0.2 * 224 / 255 is about 0.176 for each channel.
    double under = 0.2 * 0xe0 / 255.0;  // 80% black over the grey host
    expectPixel(shot, *overlay, {box.origin.x + 3, box.origin.y + box.size.height / 2}, Color(under, under, under),
                "overlay box over the grey view");
    // The middle of the bar falls in the flexible space that pushes Cancel and Done apart.
    expectPixel(shot, *toolbar, {160, 22}, Color::gray(0.97), "toolbar between its items");
    EXPECT_EQ(overlay->label()->text(), "Saving");
    ui::resetAnimations();
    ui::Application::resetShared();
}

}  // namespace
