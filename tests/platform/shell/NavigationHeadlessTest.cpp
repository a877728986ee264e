/*
 * Drives a navigation stack through a headless driver: taps found by label push a screen and
 * present an alert, a pop brings the first screen back, and a screenshot shows the bar's colour.
 * The screens write their appearance calls into one shared log, and the first test compares that
 * log after every transition. An animated step needs the driver's clock moved on by
 * kTransitionDuration before its result is checked.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/shell/HeadlessDriver.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "tests/support/LifeCycleRecorder.h"

namespace {

using graphics::Rect;
using Log = testsupport::LifeCycleLog;

// A screen with one button that runs `onTap`.
class ButtonScreen : public testsupport::LifeCycleRecorder {
public:
    ButtonScreen(std::string name, std::string button, Log& log)
        : LifeCycleRecorder(std::move(name), log), button_(std::move(button)) {}
    std::function<void()> onTap;
    void viewDidLoad() override {
        auto control = std::make_shared<ui::Control>(Rect{{20, 100}, {200, 44}});
        control->setAccessibilityLabel(button_);
        // The handler looks at onTap when the tap comes, so a test may set it long after the view
        // has loaded. An empty std::function would throw if called, hence the check. Capturing a
        // plain this avoids a reference cycle from the screen through its view and button back to
        // the screen.
        control->addAction(ui::ControlEventTouchUpInside, [this](ui::Control&) {
            if (onTap) onTap();
        });
        view()->setBackgroundColor(graphics::Color::white());
        view()->addSubview(control);
    }
    // Does nothing, so that a change of parent adds no entry to the log the tests compare.
    void didMoveToParentViewController(ui::ViewController*) override {}

private:
    std::string button_;
};

TEST(NavigationHeadlessTest, TapsPushPresentAnAlertAndPopThroughTheDriver) {
    shell::HeadlessDriver driver;
    Log log;
    auto list = std::make_shared<ButtonScreen>("List", "Open", log);
    auto detail = std::make_shared<ButtonScreen>("Detail", "Delete entry", log);
    auto nav = std::make_shared<ui::NavigationController>(list);
    auto window = driver.show(std::make_shared<ui::View>());
    ui::setRootViewController(window, nav);
    std::vector<std::string> answers;
    // Captures by reference, which holds because the handlers run inside driver calls made while
    // this test's locals are alive.
    list->onTap = [&] { nav->pushViewController(detail, true); };
    detail->onTap = [&] {
        auto alert = ui::AlertController::make("Delete?", "The entry goes for good.", ui::AlertControllerStyle::Alert);
        // Outlives the onTap call that makes it, but refers to the test's own vector, not to a
        // local of the handler.
        auto answer = [&](ui::AlertAction& a) { answers.push_back(a.title()); };
        alert->addAction(ui::AlertAction::make("Delete", ui::AlertActionStyle::Destructive, answer));
        alert->addAction(ui::AlertAction::make("Keep", ui::AlertActionStyle::Cancel, answer));
        detail->presentViewController(alert, true);
    };
    // Drops what showing the first screen logged, so the next comparison starts at the tap.
    log.clear();

    driver.tap("Open");
    driver.advance(ui::kTransitionDuration);
    EXPECT_EQ(nav->topViewController(), detail);
    EXPECT_FALSE(driver.findIfAny("Open"));
    // The exchange empties the log as it is read, so the check after the alert sees just what the
    // alert caused. Both "will" calls come before either "did" call.
    EXPECT_EQ(std::exchange(log, {}), (Log{"List.willDisappear", "Detail.willAppear", "List.didDisappear",
                                           "Detail.didAppear"}));

    // An alert leaves the screen under it in place.
    driver.tap("Delete entry");
    driver.advance(ui::kTransitionDuration);
    EXPECT_TRUE(driver.findIfAny("Keep"));
    driver.tap("Keep");
    driver.advance(ui::kTransitionDuration);
    EXPECT_EQ(answers, (std::vector<std::string>{"Keep"}));
    EXPECT_FALSE(driver.findIfAny("Keep"));
    // Covers presenting and dismissing alike, since nothing has cleared the log since the push.
    EXPECT_TRUE(log.empty());

    nav->popViewController(true);
    driver.advance(ui::kTransitionDuration);
    EXPECT_EQ(log, (Log{"Detail.willDisappear", "List.willAppear", "Detail.didDisappear", "List.didAppear"}));
    EXPECT_TRUE(driver.findIfAny("Open"));
}

// A plain stack's bar is drawn as a light bar above the screen, not left as the black behind the window.
TEST(NavigationHeadlessTest, APlainStacksBarShowsLightAboveItsScreen) {
    shell::HeadlessDriver driver;
    Log log;
    auto screen = std::make_shared<ButtonScreen>("Screen", "Open", log);
    auto window = driver.show(std::make_shared<ui::View>());
    ui::setRootViewController(window, std::make_shared<ui::NavigationController>(screen));
    driver.runUntilIdle();
    const graphics::Image shot = driver.screenshot();
    const double scale = ui::Screen::main().scale();
    // Points become pixels here: at a scale of 2, the point (160, 22) is read at pixel (320, 44).
    const std::uint32_t bar = shot.pixel(int(160 * scale), int(22 * scale));
    // Tests the three low bytes of the pixel one by one, each above 240 of 255; the top byte is
    // not looked at.
    for (int shift : {0, 8, 16}) EXPECT_GT((bar >> shift) & 0xFF, 0xF0u) << std::hex << bar;
    // The button's top is 100 and its height 44, so its middle is at 122 in the screen's view,
    // which starts below the bar.
    EXPECT_EQ(driver.pointOf(*driver.find("Open")).y, ui::NavigationBar::kHeight + 122);
}

}  // namespace
