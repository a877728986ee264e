/*
 * Walks one journey through the level editor twice, first headless to measure it and then in a
 * real window. locate() performs the taps and drags on a headless driver and notes where each
 * control sits at the moment it is needed. The test replays those points through a DesktopSession,
 * so the two walks must make the same moves in the same order or a point goes stale. The outcome
 * is checked from two sides: pixels of the window's screenshots, and the mood.plist left behind
 * once the program has stopped.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/core/MoodAppDelegate.h"
#include "app/core/MoodTutorialViewController.h"
#include "app/settings/MoodSettingsViewController.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/shell/HeadlessDriver.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Toolbar.h"
#include "tests/desktop/DesktopSession.h"
#include "tests/desktop/HeadlessLayout.h"
#include "tests/support/AppServicesReset.h"
#include "tests/support/ScreenTestReset.h"
#include "tests/support/TempDataRoot.h"

namespace {

using desktoptest::DesktopSession;
using graphics::Point;

using desktoptest::seeTutorial;

// Where a person finds each thing on the way, in screen points: the same road walked headless on the same
// profile over a scratch data root, each point read in the state the window will be in.
struct Places {
    Point settings, moodsRow, handleOpen, handleClosed, caption7, barNext, barDone, swatchTo, wheel, done, close, seven;
    std::size_t caption7Length = 0;
};

Places locate() {
    Places at;
    desktoptest::walkHeadless([&](shell::HeadlessDriver& driver) {
        const auto point = [&](const std::string& name) { return driver.pointOf(*driver.find(name)); };
        at.seven = point("moodLevel7");
        at.settings = point("settingsButton");
        driver.tap(at.settings);
        driver.advance(1);
        at.moodsRow = point(kMoodsRow);
        driver.tap(at.moodsRow);
        driver.advance(1);
        at.handleOpen = point("colorPanelHandle");
        // Dragging the handle up 300 points closes the panel and moves the handle, so its point is
        // read again afterwards for the drag that reopens it.
        driver.drag(at.handleOpen, {at.handleOpen.x, at.handleOpen.y - 300}, 0.3, 6);
        driver.advance(1);
        at.handleClosed = point("colorPanelHandle");
        at.caption7 = point("levelCaption7");
        at.caption7Length = std::dynamic_pointer_cast<ui::TextField>(driver.find("levelCaption7"))->text().size();
        driver.tap(at.caption7);
        driver.advance(1);
        // If the accessory view is no Toolbar, barNext keeps its initial value and the test's
        // assertion on it stops the run before a window opens.
        if (auto bar = std::dynamic_pointer_cast<ui::Toolbar>(ui::Keyboard::shared().accessoryView())) {
            at.barNext = driver.pointOf(*bar->items().at(1)->view());
            at.barDone = driver.pointOf(*bar->items().at(3)->view());
            driver.tap(at.barDone);
            driver.advance(1);
        }
        // The panel is reopened before the swatch and the wheel are read; the window makes the
        // same drag before using either point.
        driver.drag(at.handleClosed, {at.handleClosed.x, at.handleClosed.y + 300}, 0.3, 6);
        driver.advance(1);
        at.swatchTo = point("colorSwatch2");
        at.wheel = point("colorWheel");
        at.done = point("levelsDone");
        driver.tap(at.done);
        driver.advance(1);
        at.close = point("settingsClose");
    });
    return at;
}

// Scales screen points to window pixels and masks off the top byte, so 0xFF336699 compares as
// 0x336699.
std::uint32_t rgb(const graphics::Image& image, Point point) {
    return image.pixel(int(point.x * DesktopSession::kZoom), int(point.y * DesktopSession::kZoom)) & 0xFFFFFFu;
}

// The tolerance is inclusive and applies to each channel separately: an expected red of 213 with
// tolerance 12 accepts 201 to 225.
bool near(std::uint32_t pixel, double red, double green, double blue, int tolerance) {
    return std::abs(int(pixel >> 16 & 255) - int(std::lround(red))) <= tolerance &&
           std::abs(int(pixel >> 8 & 255) - int(std::lround(green))) <= tolerance &&
           std::abs(int(pixel & 255) - int(std::lround(blue))) <= tolerance;
}

// A person renames level 7 and recolours the levels in the window: the hub, the editor with its panel, the
// caption typed with the keyboard's bar, a swatch and the wheel, Done; the capture screen wears the new
// caption and colour, and the user's file holds them. Each screen is kept as a picture.
TEST(LevelEditorWindowTest, ACaptionTypedAndAColourPickedReachTheCaptureScreen) {
    testsupport::TempDataRoot home;
    const Places at = locate();
    ASSERT_GT(at.barNext.x, 0) << "the caption's keyboard has its bar";
    seeTutorial();

    DesktopSession session(home.path());
    session.start();
    auto keep = [&](const std::string& name) {
        graphics::Image shot = session.shot();
        EXPECT_TRUE(graphics::writePNGFile(shot, testsupport::artifactPath("levels-window-" + name + ".png"))) << name;
        return shot;
    };
    const graphics::Image capture = keep("capture");
    session.tap(at.settings.x, at.settings.y);
    desktoptest::pause(1);
    keep("hub");
    session.tap(at.moodsRow.x, at.moodsRow.y);
    desktoptest::pause(1.5);
    keep("editor-first-opening");
    session.drag(at.handleOpen.x, at.handleOpen.y, at.handleOpen.x, at.handleOpen.y - 300, 0.4);
    desktoptest::pause(1);
    keep("editor-panel-closed");

    session.tap(at.caption7.x, at.caption7.y);
    desktoptest::pause(1);
    // Two presses more than the length measured headless, so a caption of size 5 gets 7; any
    // letter left over would spoil the exact match with "Sunny" below.
    session.key("--repeat " + std::to_string(at.caption7Length + 2) + " BackSpace");
    session.type("Sunny");
    desktoptest::pause(0.5);
    const graphics::Image typing = keep("editor-caption-keyboard");
    // The bar wears the theme's colour above the keys.
    EXPECT_TRUE(near(rgb(typing, {at.barNext.x + 40, at.barNext.y}), 213, 81, 23, 12))
        << std::hex << rgb(typing, {at.barNext.x + 40, at.barNext.y});
    session.tap(at.barNext.x, at.barNext.y);
    desktoptest::pause(0.8);
    keep("editor-next-caption");
    // This point was read while caption 7 was being edited, so the tap relies on the bar staying
    // put when Next moves to another caption.
    session.tap(at.barDone.x, at.barDone.y);
    desktoptest::pause(1);

    session.drag(at.handleClosed.x, at.handleClosed.y, at.handleClosed.x, at.handleClosed.y + 300, 0.4);
    desktoptest::pause(1);
    session.tap(at.swatchTo.x, at.swatchTo.y);
    desktoptest::pause(0.5);
    // The picked colour is not predicted here; the test later reads it from the file and compares
    // the screen with that.
    session.drag(at.wheel.x, at.wheel.y, at.wheel.x - 40, at.wheel.y + 30, 0.4);
    desktoptest::pause(0.8);
    keep("editor-colour-picked");
    session.tap(at.done.x, at.done.y);
    desktoptest::pause(1.5);
    keep("hub-after-done");
    session.tap(at.close.x, at.close.y);
    desktoptest::pause(1.5);
    const graphics::Image after = keep("capture-after");
    // The program has to exit before its file is read, and ending on SIGTERM must still give exit
    // code 0.
    EXPECT_EQ(session.stop(SIGTERM), 0);

    foundation::Error error;
    auto levels = foundation::propertyListArrayFromFile(foundation::joinPath(foundation::libraryDirectoryPath(), "mood.plist"), &error);
    ASSERT_TRUE(levels) << error.localizedDescription();
    ASSERT_EQ(levels->size(), 10u);
    // Level 7 is at index 3, as in a list of ten running down from level 10: 10 - 7 = 3.
    EXPECT_EQ((*levels)[3]["text"], foundation::Value("Sunny"));
    const auto& colour = (*levels)[3]["color1"];
    const double red = colour[0].doubleOr(-1), green = colour[1].doubleOr(-1), blue = colour[2].doubleOr(-1);
    // Sampled 12 points from the left edge at level 7's height. The stored components are compared
    // unscaled, on the pixel's own 0 to 255 range.
    const std::uint32_t seven = rgb(after, {12, at.seven.y});
    EXPECT_TRUE(near(seven, red, green, blue, 16)) << std::hex << seven;
    // Compared with the shot taken before the edit, so a colour that never changed cannot pass.
    EXPECT_NE(seven, rgb(capture, {12, at.seven.y})) << "level 7 took the gradient's colour";
}

}  // namespace
