/*
 * Checks the helpers that act on live controls: setting a button title for several states,
 * returning a navigation controller to its root, and measuring a label's text. The tests share the
 * application and main screen singletons, which are reset around each test, and a manual clock
 * lets delayed interface work finish without waiting.
 */
#include <gtest/gtest.h>

#include <memory>

#include "app/core/support/MobileUsable.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "tests/support/ManualTime.h"

namespace {

class MobileUsableControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::Application::resetShared();
        ui::Screen::resetMain();
    }
    void TearDown() override {
        // Animations are cleared first, before the application and screen they may still refer to
        // are replaced.
        ui::resetAnimations();
        ui::Application::resetShared();
        ui::Screen::resetMain();
    }
    testsupport::ManualTime time;
};

TEST_F(MobileUsableControlsTest, TitleGoesToNormalHighlightedAndDisabledOnly) {
    ui::Button button;
    MobileUsable::setTitle("Done", button);
    for (unsigned state : {ui::ControlStateNormal, ui::ControlStateHighlighted, ui::ControlStateDisabled})
        EXPECT_EQ(button.titleForState(state).value_or(""), "Done") << state;
    // Until now the selected state would read Done whether it had its own title or fell back to
    // the normal one. Changing only the normal title tells the two apart.
    button.setTitle("Normal", ui::ControlStateNormal);
    // The selected state had no title of its own, so it shows the normal one.
    EXPECT_EQ(button.titleForState(ui::ControlStateSelected).value_or(""), "Normal");
}

TEST_F(MobileUsableControlsTest, DisplayRootPopsToRootAndDismissesWhatTheKeyWindowPresents) {
    auto window = std::make_shared<ui::Window>(ui::Screen::main().bounds());
    window->makeKeyAndVisible();
    auto root = std::make_shared<ui::ViewController>();
    auto navigation = std::make_shared<ui::NavigationController>(root);
    // The navigation controller has to be the root of the key window, because the helper looks
    // there for something to dismiss. It then gets two more controllers on its stack and one
    // presented over it, so both kinds of clearing are needed.
    ui::setRootViewController(window, navigation);
    navigation->pushViewController(std::make_shared<ui::ViewController>(), false);
    navigation->pushViewController(std::make_shared<ui::ViewController>(), false);
    navigation->presentViewController(std::make_shared<ui::ViewController>(), false);
    ASSERT_EQ(navigation->viewControllers().size(), 3u);
    ASSERT_TRUE(navigation->presentedViewController());

    MobileUsable::displayRootViewControllerOfNavigationController(*navigation, false);
    // Moves the clock on so that work the call has left for later is done before the checks.
    time.advance(1);
    EXPECT_EQ(navigation->viewControllers().size(), 1u);
    // The original root object must be the one that remains, not a new controller in its place.
    EXPECT_EQ(navigation->topViewController(), root);
    EXPECT_FALSE(navigation->presentedViewController());
}

TEST_F(MobileUsableControlsTest, LabelSizeAtFixedHeightIsItsTextInItsFont) {
    ui::Label label;
    label.setFont(graphics::Font::systemFont(17));
    label.setText("A caption of some length");
    // The frame is only 10 points wide, far less than the text needs, while its height of 30 is
    // the limit used for measuring.
    label.setFrame({{0, 0}, {10, 30}});
    const graphics::Size size = MobileUsable::requiredLabelTextSizeWhenHeightFixed(label);
    EXPECT_EQ(size, MobileUsable::requiredTextSizeWithFixedHeight(label.text(), label.font(), 30));
    EXPECT_GT(size.width, 10) << "the width is not bounded by the frame";
    label.setText("A caption of some length, and longer");
    // With the height fixed, longer text can only show up as more width.
    EXPECT_GT(MobileUsable::requiredLabelTextSizeWhenHeightFixed(label).width, size.width);
}

}  // namespace
