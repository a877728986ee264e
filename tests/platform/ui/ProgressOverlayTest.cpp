/*
 * Drives a progress overlay and a spinner by a hand-moved clock, so waits and fades fall at exact
 * moments and no test has to sleep. The fixture holds a 320 by 480 host view and the clock; a test
 * adds an overlay to the host, asks it to hide, advances the time and then looks at two separate
 * things: whether the overlay is showing, and whether it still has a superview. The two differ
 * while a fade runs. Running animations are shared state, so the fixture resets them after its
 * tests.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/ProgressOverlay.h"
#include "tests/support/ManualTime.h"

namespace {

using graphics::Rect;
using ui::ProgressOverlay;

class ProgressOverlayTest : public ::testing::Test {
protected:
    void SetUp() override { host = std::make_shared<ui::View>(Rect(0, 0, 320, 480)); }
    void TearDown() override { ui::resetAnimations(); }
    testsupport::ManualTime time;
    std::shared_ptr<ui::View> host;
};

TEST_F(ProgressOverlayTest, StaysAtLeastItsMinimumShowTime) {
    auto overlay = ProgressOverlay::showAddedTo(host, false);
    overlay->setMinShowTime(1.0);
    int completions = 0;
    overlay->setCompletionBlock([&] { ++completions; });
    time.advance(0.2);
    overlay->hide(false);
    // The hide came at 0.2 s and is held back: 0.2 + 0.7 = 0.9 is still short of the 1.0 minimum,
    // and the next 0.1 reaches it.
    time.advance(0.7);
    EXPECT_TRUE(overlay->isShowing());
    EXPECT_EQ(overlay->superview(), host);
    time.advance(0.1);
    EXPECT_FALSE(overlay->isShowing());
    EXPECT_EQ(overlay->superview(), nullptr);
    EXPECT_EQ(completions, 1);

    // Shown long enough already: an animated hide fades at once and removes the overlay at the fade's end.
    auto second = ProgressOverlay::showAddedTo(host, false);
    second->setMinShowTime(0.5);
    time.advance(2);
    second->hide(true);
    EXPECT_FALSE(second->isShowing());
    EXPECT_EQ(second->superview(), host);
    time.advance(ProgressOverlay::kFadeDuration);
    EXPECT_EQ(second->superview(), nullptr);
    EXPECT_DOUBLE_EQ(second->alpha(), 0);
}

TEST_F(ProgressOverlayTest, DelayedHideWaitsAndAShowInBetweenCancelsIt) {
    auto overlay = ProgressOverlay::showAddedTo(host, false);
    overlay->hide(false, 2.0);
    time.advance(1.9);
    EXPECT_TRUE(overlay->isShowing());
    time.advance(0.1);
    EXPECT_FALSE(overlay->isShowing());

    auto again = ProgressOverlay::showAddedTo(host, false);
    again->hide(false, 1.0);
    // The hide is due at 1.0 and the show comes at 0.5; the 5 seconds that follow run well past
    // the cancelled moment.
    time.advance(0.5);
    again->show(false);
    time.advance(5);
    EXPECT_TRUE(again->isShowing());
    EXPECT_EQ(again->superview(), host);
}

TEST_F(ProgressOverlayTest, ModesShowTheirOwnContentCentredInTheBox) {
    auto overlay = ProgressOverlay::showAddedTo(host, false);
    overlay->setLabelText("Loading");
    overlay->layoutIfNeeded();
    EXPECT_TRUE(overlay->indicator()->isAnimating());
    Rect box = overlay->boxRect();
    EXPECT_NEAR(box.origin.x + box.size.width / 2, 160, 0.5);
    EXPECT_NEAR(box.origin.y + box.size.height / 2, 240, 0.5);
    EXPECT_LT(overlay->indicator()->frame().origin.y, overlay->label()->frame().origin.y);

    overlay->setMode(ui::ProgressOverlayMode::Determinate);
    // Progress is capped at 1, so 1.7 reads back as 1.
    overlay->setProgress(1.7);
    EXPECT_FALSE(overlay->indicator()->isAnimating());
    EXPECT_FALSE(overlay->progressView()->isHidden());
    EXPECT_DOUBLE_EQ(overlay->progress(), 1);

    auto check = std::make_shared<ui::ImageView>(graphics::Image::filled(30, 30, graphics::Color::white()));
    overlay->setCustomView(check);
    overlay->setMode(ui::ProgressOverlayMode::CustomView);
    overlay->layoutIfNeeded();
    EXPECT_TRUE(overlay->progressView()->isHidden());
    EXPECT_EQ(check->superview(), overlay);
    Rect around = overlay->boxRect();
    EXPECT_NEAR(check->center().x, around.origin.x + around.size.width / 2, 0.5);
}

TEST(ActivityIndicatorTest, TurnsOnTheClockOnlyWhileAnimating) {
    testsupport::ManualTime time;
    auto indicator = std::make_shared<ui::ActivityIndicator>();
    EXPECT_TRUE(indicator->isHidden());
    indicator->startAnimating();
    EXPECT_FALSE(indicator->isHidden());
    // The extra microsecond carries the clock past the third step, which rounding in the
    // multiplied interval could otherwise leave just ahead.
    time.advance(ui::ActivityIndicator::kStepInterval * 3 + 1e-6);
    EXPECT_EQ(indicator->currentStep(), 3);
    indicator->stopAnimating();
    time.advance(1);
    EXPECT_EQ(indicator->currentStep(), 3);
    EXPECT_TRUE(indicator->isHidden());
}

}  // namespace
