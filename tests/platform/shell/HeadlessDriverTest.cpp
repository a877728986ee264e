#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/ImageCodec.h"
#include "platform/shell/HeadlessDriver.h"
#include "platform/ui/Control.h"
#include "tests/platform/shell/ShellFixtures.h"
#include "tests/support/TempDataRoot.h"

namespace {

using graphics::Color;
using graphics::Point;
using graphics::Rect;
using shell::HeadlessDriver;
using shell::ShellError;
using shelltest::Delegate;
using shelltest::TextBox;
using shelltest::TouchLog;

// A screen with a button deep in the tree (its superview scrolled), a text box and a hidden view.
struct Screen {
    std::shared_ptr<ui::View> root = std::make_shared<ui::View>();
    std::shared_ptr<ui::View> panel = std::make_shared<ui::View>(Rect(20, 300, 300, 200));
    std::shared_ptr<ui::Control> button = std::make_shared<ui::Control>(Rect(40, 60, 100, 44));
    std::shared_ptr<TextBox> box = std::make_shared<TextBox>(Rect(20, 100, 300, 40));
    std::shared_ptr<ui::View> hidden = std::make_shared<ui::View>(Rect(0, 0, 50, 50));
    int upInside = 0;
    Screen() {
        root->setBackgroundColor(Color(1, 0, 0));
        panel->setBounds(Rect(0, 20, 300, 200));  // scrolled down by 20 points
        button->setAccessibilityLabel("Save");
        button->addAction(ui::ControlEventTouchUpInside, [this](ui::Control&) { ++upInside; });
        box->setAccessibilityIdentifier("note");
        hidden->setAccessibilityIdentifier("secret");
        hidden->setHidden(true);
        panel->addSubview(button);
        root->addSubview(panel);
        root->addSubview(box);
        root->addSubview(hidden);
    }
};

std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(HeadlessDriverTest, TapsAControlFoundByLabelThroughALaunchedApp) {
    Screen screen;
    HeadlessDriver driver;
    auto delegate = std::make_shared<Delegate>(screen.root);
    ASSERT_TRUE(driver.launch(delegate));
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"launch", "active"}));

    // The button's centre: panel origin + button centre - scroll offset.
    EXPECT_EQ(driver.pointOf(*driver.find("Save")), Point(20 + 90, 300 + 82 - 20));
    driver.tap("Save");
    EXPECT_EQ(screen.upInside, 1);
    driver.tap(Point(5, 5));  // not on the button
    EXPECT_EQ(screen.upInside, 1);
}

TEST(HeadlessDriverTest, TypingReachesTheFirstResponderOneCharacterAtATime) {
    Screen screen;
    HeadlessDriver driver;
    driver.show(screen.root);
    try {
        driver.type("x");
        ADD_FAILURE() << "typing without a first responder must fail";
    } catch (const ShellError& error) {
        EXPECT_NE(std::string(error.what()).find("no first responder"), std::string::npos) << error.what();
    }

    driver.tap("note");
    ASSERT_TRUE(screen.box->isFirstResponder());
    driver.type("a\xC3\xA9\xF0\x9F\x98\x80\n");  // a, é, an emoji, Return
    EXPECT_EQ(screen.box->inserts, (std::vector<std::string>{"a", "\xC3\xA9", "\xF0\x9F\x98\x80", "\n"}));
    driver.deleteBackward();
    EXPECT_EQ(screen.box->text, "a\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(HeadlessDriverTest, ScreenshotsDecodeAtTheProfilesPixelSize) {
    struct Case {
        const char* profile;
        ui::InterfaceOrientation orientation;
        int width, height;
    };
    const Case cases[] = {
        {"iphone8", ui::InterfaceOrientation::Portrait, 750, 1334},
        {"iphone12pro", ui::InterfaceOrientation::Portrait, 1170, 2532},
        {"iphonese", ui::InterfaceOrientation::LandscapeLeft, 1136, 640},
    };
    testsupport::TempDataRoot folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        Screen screen;
        HeadlessDriver driver({.profile = c.profile, .orientation = c.orientation});
        driver.show(screen.root);
        const std::string path = folder.path() + "/" + c.profile + ".png";
        driver.writeScreenshot(path);
        foundation::Error error;
        graphics::Image image = graphics::decodePNG(readFile(path), &error);
        ASSERT_FALSE(image.isNull()) << error.description;
        EXPECT_EQ(image.pixelWidth(), c.width);
        EXPECT_EQ(image.pixelHeight(), c.height);
        const auto corner = image.premultipliedColorAt(c.width - 2, c.height - 2);  // the root's red
        EXPECT_NEAR(corner.red, 1, 0.01);
        EXPECT_NEAR(corner.green, 0, 0.01);
    }
}

// Frames are drawn into the screen's backing store: a screenshot someone keeps stays as it was, and the
// pixels of one let go are drawn over, cleared first, by the next frame.
TEST(HeadlessDriverTest, AKeptScreenshotStaysAndALetGoOneIsDrawnOverAfresh) {
    Screen screen;
    HeadlessDriver driver;
    driver.show(screen.root);
    auto corner = [](const graphics::Image& image) {
        return image.premultipliedColorAt(image.pixelWidth() - 2, image.pixelHeight() - 2);
    };
    const graphics::Image red = driver.screenshot();
    screen.root->setBackgroundColor(Color(0, 0, 1));
    auto blue = std::make_unique<graphics::Image>(driver.screenshot());
    EXPECT_NEAR(corner(red).red, 1, 0.01);
    EXPECT_NEAR(corner(red).blue, 0, 0.01);
    EXPECT_NEAR(corner(*blue).blue, 1, 0.01);

    const std::uint8_t* pixels = blue->data();
    blue.reset();
    screen.root->setBackgroundColor(Color::clear());
    const graphics::Image black = driver.screenshot();
    EXPECT_EQ(black.data(), pixels);
    EXPECT_EQ(black.pixel(black.pixelWidth() - 2, black.pixelHeight() - 2), 0xff000000u);
    EXPECT_NEAR(corner(red).red, 1, 0.01);
}

TEST(HeadlessDriverTest, RequestsThatCannotBeCarriedOutSayWhy) {
    const auto messageOf = [](auto&& request) -> std::string {
        try {
            request();
        } catch (const ShellError& error) {
            return error.what();
        }
        return "(no error)";
    };
    EXPECT_NE(messageOf([] { HeadlessDriver driver({.profile = "nokia3310"}); }).find("\"nokia3310\"; known profiles:"),
              std::string::npos);

    Screen screen;
    screen.box->setFrame(Rect(-400, 0, 300, 40));  // wholly left of the screen
    HeadlessDriver driver;
    EXPECT_NE(messageOf([&] { driver.tap("Save"); }).find("there is no window"), std::string::npos);
    driver.show(screen.root);
    const std::string missing = messageOf([&] { driver.tap("Cancel"); });
    EXPECT_NE(missing.find("\"Cancel\""), std::string::npos) << missing;
    EXPECT_NE(missing.find("\"Save\", \"note\", \"secret\""), std::string::npos) << missing;
    EXPECT_NE(messageOf([&] { driver.tap("secret"); }).find("is not shown"), std::string::npos);
    EXPECT_NE(messageOf([&] { driver.tap("note"); }).find("off the screen"), std::string::npos);
    EXPECT_EQ(messageOf([&] { HeadlessDriver second; }), "Another headless driver is running in this process");
    EXPECT_EQ(screen.upInside, 0);
}

TEST(HeadlessDriverTest, LongPressAndDragMoveTheManualClock) {
    auto log = std::make_shared<TouchLog>(Rect(0, 0, 300, 300));
    log->setAccessibilityIdentifier("pad");
    HeadlessDriver driver;
    driver.show(log);
    const double start = driver.clock().now().timeIntervalSinceReferenceDate();
    driver.longPress("pad", 1.5);
    ASSERT_EQ(log->times.size(), 2u);
    EXPECT_DOUBLE_EQ(log->times[1] - log->times[0], 1.5);
    EXPECT_DOUBLE_EQ(log->times[0], start);

    log->entries.clear();
    driver.drag(Point(10, 10), Point(110, 60), 0.4, 2);
    EXPECT_EQ(log->entries, (std::vector<std::string>{"began 10,10", "moved 60,35", "moved 110,60", "ended 110,60"}));
    EXPECT_NEAR(driver.clock().now().timeIntervalSinceReferenceDate() - start, 1.9, 1e-6);
}

TEST(HeadlessDriverTest, TouchesGoToTheFrontWindowUnderThem) {
    Screen screen;
    HeadlessDriver driver;
    driver.show(screen.root);
    auto overlay = std::make_shared<ui::Window>(Rect(0, 0, 390, 422));  // the upper half
    auto cover = std::make_shared<TouchLog>(Rect(0, 0, 390, 422));
    overlay->addSubview(cover);
    overlay->makeKeyAndVisible();
    driver.tap(Point(110, 362));
    EXPECT_EQ(screen.upInside, 0);
    EXPECT_EQ(cover->entries.size(), 2u);
    overlay->setHidden(true);
    driver.tap(Point(110, 362));
    EXPECT_EQ(screen.upInside, 1);
}

TEST(HeadlessDriverTest, DrivesTheLifeCycleRotationAndDataRoot) {
    testsupport::TempDataRoot outer;
    const std::string root = outer.path() + "/device";
    Screen screen;
    auto delegate = std::make_shared<Delegate>(screen.root);
    {
        HeadlessDriver driver({.dataRoot = root, .profile = "iphone8"});
        EXPECT_EQ(std::getenv("MOODDIARY_HOME"), root);
        driver.launch(delegate);
        driver.enterBackground();
        driver.enterForeground();
        driver.rotate(ui::InterfaceOrientation::LandscapeRight);
        EXPECT_EQ(delegate->window->bounds().size, graphics::Size(667, 375));
        EXPECT_EQ(driver.screenshot().pixelWidth(), 1334);
        driver.terminate();
    }
    EXPECT_EQ(std::getenv("MOODDIARY_HOME"), outer.path());
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"launch", "active", "resign", "background", "foreground",
                                                         "active", "resign", "terminate"}));
}

}  // namespace

namespace {
// A row that puts its switch at its right edge when laid out, as table cells do.
class RightAligned : public ui::View {
public:
    using ui::View::View;
    std::shared_ptr<ui::Control> knob = std::make_shared<ui::Control>(Rect(0, 0, 77, 27));
    void layoutSubviews() override { knob->setFrame(Rect(width() - 87, 8, 77, 27)); }
};
}  // namespace

// Views are found and touched where the next frame draws them: a layout still pending when a test taps
// (nothing has been drawn since the change) is done first, as the window's frame would have done it.
TEST(HeadlessDriverTest, TapsFindViewsWhereTheirPendingLayoutPutsThem) {
    HeadlessDriver driver;
    auto root = std::make_shared<ui::View>();
    driver.show(root);
    auto row = std::make_shared<RightAligned>(Rect(0, 100, 320, 44));
    int toggled = 0;
    row->knob->setAccessibilityIdentifier("knob");
    row->knob->addAction(ui::ControlEventTouchUpInside, [&](ui::Control&) { ++toggled; });
    row->addSubview(row->knob);
    root->addSubview(row);
    row->setNeedsLayout();

    EXPECT_EQ(driver.pointOf(*driver.find("knob")), Point(271.5, 121.5));
    driver.tap("knob");
    EXPECT_EQ(toggled, 1);
    // Moved again with nothing drawn between: a tap at the old place misses it.
    row->setFrame(Rect(0, 200, 300, 44));
    driver.tap(Point(271.5, 121.5));
    EXPECT_EQ(toggled, 1);
    driver.tap("knob");
    EXPECT_EQ(toggled, 2);
}
