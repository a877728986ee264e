/*
 * Checks that the shared keyboard object remembers the last usable keyboard height and passes it
 * to its block. The first test posts hand-made notifications to control exactly which frames
 * arrive. The second lets real text views raise and drop the keyboard, records the notifications
 * that result, and moves the manual clock forward to finish each animation. Both rely on the
 * default notification center, which the object listens to.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/core/support/KeyboardInfo.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TextView.h"
#include "platform/ui/Window.h"
#include "tests/platform/ui/InterfaceState.h"
#include "tests/support/ManualTime.h"

namespace {

using graphics::Rect;

class KeyboardInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::Screen::resetMain();
        KeyboardInfo::resetShared();
    }
    // The shared object outlives a test, while a block set on it may hold references to that
    // test's local variables, so it is dropped here.
    void TearDown() override { KeyboardInfo::resetShared(); }
    // A frame that is not given leaves its key out of the user info altogether, which is a
    // different case from an empty rectangle.
    static void post(const char* name, std::optional<Rect> begin, std::optional<Rect> end) {
        foundation::UserInfo info;
        if (begin) info[ui::kKeyboardFrameBeginUserInfoKey] = *begin;
        if (end) info[ui::kKeyboardFrameEndUserInfoKey] = *end;
        foundation::NotificationCenter::defaultCenter()->post(name, nullptr, info);
    }

    testsupport::ManualTime time;
    testsupport::ScopedInterfaceState state;
};

TEST_F(KeyboardInfoTest, KeepsTheLastHeightThatANotificationCarried) {
    auto& info = KeyboardInfo::sharedKeyboardInfo();
    EXPECT_EQ(&info, &KeyboardInfo::sharedKeyboardInfo());
    EXPECT_EQ(info.keyboardHeight(), 0);
    std::vector<double> calls;
    info.setKeyboardHeightChangedBlock([&](double height) { calls.push_back(height); });

    // The steps build on one another, as the object keeps its height between them. The third has
    // an end frame of height 0, so the 244 comes from the begin frame. The fourth has an empty
    // begin frame and no end frame, so that 244 stays. The fifth is a hide notification and still
    // sets the height to 291.
    struct Step {
        const char* name;
        std::optional<Rect> begin, end;
        double height;
    } steps[] = {
        {ui::kKeyboardWillShowNotification, Rect(0, 844, 390, 291), Rect(0, 553, 390, 291), 291},
        {ui::kKeyboardDidShowNotification, Rect(0, 844, 390, 291), Rect(0, 553, 390, 291), 291},  // unchanged
        {ui::kKeyboardDidShowNotification, Rect(0, 600, 390, 244), Rect(0, 0, 390, 0), 244},      // end empty: begin
        {ui::kKeyboardWillHideNotification, Rect(0, 0, 0, 0), std::nullopt, 244},                 // neither: kept
        {ui::kKeyboardDidHideNotification, Rect(0, 553, 390, 291), Rect(0, 844, 390, 291), 291},  // hidden: kept
    };
    std::vector<double> expected;
    for (const auto& step : steps) {
        post(step.name, step.begin, step.end);
        EXPECT_EQ(info.keyboardHeight(), step.height) << step.name;
        // One call is expected for every step, so the block also runs when the height is the same
        // as before or when no frame was usable.
        expected.push_back(step.height);
    }
    EXPECT_EQ(calls, expected);

    // After the first notification a will-show is no longer followed; the others are.
    post(ui::kKeyboardWillShowNotification, std::nullopt, Rect(0, 0, 390, 100));
    // The 100 is ignored and the block is not called either.
    EXPECT_EQ(info.keyboardHeight(), 291);
    EXPECT_EQ(calls.size(), expected.size());

    // Without a block the height still follows.
    info.setKeyboardHeightChangedBlock({});
    post(ui::kKeyboardDidShowNotification, std::nullopt, Rect(0, 0, 390, 120));
    // The end frame alone is enough to set 120. The number of calls stays put because the block
    // was taken away.
    EXPECT_EQ(info.keyboardHeight(), 120);
    EXPECT_EQ(calls.size(), expected.size());
}

TEST_F(KeyboardInfoTest, FollowsTheKeyboardThatATextViewBringsUpAndKeepsItsHeightWhenItHides) {
    // Taken before any text view asks for the keyboard, since the height checked below has to
    // arrive with the very first will-show.
    auto& info = KeyboardInfo::sharedKeyboardInfo();
    std::vector<std::string> names;
    std::vector<std::pair<Rect, Rect>> frames;
    auto center = foundation::NotificationCenter::defaultCenter();
    auto observer = center->addObserver("", [&](const foundation::Notification& n) {
        // Searching backwards from position 0 can match only at the start, so this keeps names
        // that begin with the prefix. Those are expected to carry both frames, which are read
        // without a check.
        if (n.name.rfind("UIKeyboard", 0) != 0) return;
        names.push_back(n.name);
        frames.push_back({*n.userInfoValue<Rect>(ui::kKeyboardFrameBeginUserInfoKey),
                          *n.userInfoValue<Rect>(ui::kKeyboardFrameEndUserInfoKey)});
    });
    auto window = std::make_shared<ui::Window>(ui::Screen::main().bounds());
    window->makeKeyAndVisible();
    auto first = std::make_shared<ui::TextView>(Rect(0, 0, 390, 200));
    auto second = std::make_shared<ui::TextView>(Rect(0, 200, 390, 200));
    window->addSubview(first);
    window->addSubview(second);

    const double screen = ui::Screen::main().bounds().height();
    const double height = ui::Keyboard::heightForScreen(ui::Screen::main());
    // The raised keyboard ends at the bottom edge of the screen and the lowered one starts there.
    // With a screen of 844 and a height of 291, up would begin at 553 and down at 844.
    const Rect up(0, screen - height, 390, height), down(0, screen, 390, height);
    ASSERT_TRUE(first->becomeFirstResponder());
    // Only the will-show is posted at once, and the height is already known from it. The did-show
    // waits until the clock has passed the animation.
    EXPECT_EQ(names, (std::vector<std::string>{ui::kKeyboardWillShowNotification}));
    EXPECT_EQ(info.keyboardHeight(), height);
    time.advance(ui::Keyboard::kAnimationDuration);
    EXPECT_EQ(names.back(), ui::kKeyboardDidShowNotification);
    EXPECT_EQ(frames.back(), std::make_pair(down, up));

    // Moving to another text input does not hide it.
    ASSERT_TRUE(second->becomeFirstResponder());
    time.advance(1);
    // Two notifications came from each text view. The second pair starts and ends in the raised
    // position, because the keyboard was already there.
    EXPECT_EQ(names.size(), 4u);
    EXPECT_EQ(names[2], ui::kKeyboardWillShowNotification);
    EXPECT_EQ(frames[2], std::make_pair(up, up));

    ASSERT_TRUE(second->resignFirstResponder());
    time.advance(1);
    // Skipping the first four leaves just the pair posted by hiding.
    EXPECT_EQ(std::vector<std::string>(names.begin() + 4, names.end()),
              (std::vector<std::string>{ui::kKeyboardWillHideNotification, ui::kKeyboardDidHideNotification}));
    EXPECT_EQ(frames.back(), std::make_pair(up, down));
    EXPECT_FALSE(ui::Keyboard::shared().isVisible());
    EXPECT_EQ(info.keyboardHeight(), height);
}

}  // namespace
