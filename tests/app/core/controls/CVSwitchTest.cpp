/*
 * Checks a switch drawn from images whose knob can be dragged or tapped. Touches are injected into
 * a window phase by phase, and the tests read the centres of knob and track, the on state and a
 * counter of value-changed events. A drag moves knob and track together, and the release decides
 * the state. The counter separates changes made by a finger from those made in code, which send no
 * event.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/core/controls/CVSwitch.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "tests/support/ManualTime.h"

namespace {

using graphics::Point;
using graphics::Rect;
using ui::TouchPhase;

class CVSwitchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::Application::resetShared();
        window = std::make_shared<ui::Window>(Rect(0, 0, 320, 480));
        control = std::make_shared<CVSwitch>(Rect(100, 100, 77, 27));
        window->addSubview(control);
        control->addAction(ui::ControlEventValueChanged, [this](ui::Control&) { ++changes; });
    }
    void TearDown() override {
        ui::resetAnimations();
        ui::Application::resetShared();
    }
    // Drags from the knob's centre by the steps (x only), then lifts.
    void drag(const std::vector<double>& steps) {
        // Starts from where the knob is now, so the same helper works from either end. The y of
        // 113.5 is the middle of the control, 100 + 27 / 2.
        Point p{100 + control->handleView()->center().x, 113.5};
        window->injectTouch(TouchPhase::Began, p);
        for (double dx : steps) {
            p.x += dx;
            window->injectTouch(TouchPhase::Moved, p);
            time.advance(0.02);
        }
        window->injectTouch(TouchPhase::Ended, p);
        // Gives the knob time to settle at its end before the positions are read.
        time.advance(1);
    }
    double knobX() const { return control->handleView()->center().x; }
    double trackX() const { return control->trackView()->center().x; }

    testsupport::ManualTime time;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<CVSwitch> control;
    int changes = 0;
};

TEST_F(CVSwitchTest, StartsOnWithItsPartsFromTheInterfaceFile) {
    ASSERT_TRUE(control->contentView() && control->trackContainerView() && control->trackView() && control->handleView());
    EXPECT_TRUE(control->isOn());
    EXPECT_DOUBLE_EQ(knobX(), CVSwitch::kOnX);
    EXPECT_DOUBLE_EQ(trackX(), CVSwitch::kOnX);
    EXPECT_TRUE(control->trackContainerView()->clipsToBounds());
    EXPECT_DOUBLE_EQ(control->trackContainerView()->layer()->cornerRadius(), 13.5);
    EXPECT_FALSE(control->handleView()->image().isNull());
}

TEST_F(CVSwitchTest, KnobFollowsTheDragWithinItsEndsAndSnapsToTheNearerOne) {
    // Every move below is written as an offset from this starting point, not from the previous
    // touch.
    Point p{100 + CVSwitch::kOnX, 113.5};
    window->injectTouch(TouchPhase::Began, p);
    EXPECT_TRUE(control->handleView()->isHighlighted());
    EXPECT_TRUE(control->shouldAnimateShifting());
    window->injectTouch(TouchPhase::Moved, {p.x - 20, p.y});
    EXPECT_DOUBLE_EQ(knobX(), CVSwitch::kOnX - 20);  // the model moves at once, the first step animates
    // One animation for the knob and one for the track.
    EXPECT_EQ(ui::runningAnimationCount(), 2u);
    time.advance(CVSwitch::kDragStepDuration);
    window->injectTouch(TouchPhase::Moved, {p.x - 200, p.y});
    // The step from -20 to -200 is 180 points to the left, more than the knob can travel, so it
    // stops at the off end.
    EXPECT_DOUBLE_EQ(knobX(), CVSwitch::kOffX);
    EXPECT_DOUBLE_EQ(trackX(), CVSwitch::kOffX);
    window->injectTouch(TouchPhase::Moved, {p.x - 40, p.y});  // 160 points back: stops at the on end
    EXPECT_DOUBLE_EQ(knobX(), CVSwitch::kOnX);
    // The knob follows the steps of the finger, not its absolute place: the finger is 35 points
    // left of where it began, yet the knob remains at the on end because 5 more points to the
    // right cannot move it further.
    window->injectTouch(TouchPhase::Moved, {p.x - 35, p.y});
    EXPECT_DOUBLE_EQ(knobX(), CVSwitch::kOnX);
    window->injectTouch(TouchPhase::Ended, {p.x - 35, p.y});
    EXPECT_FALSE(control->handleView()->isHighlighted());
    EXPECT_TRUE(control->isOn());
    // The knob went to the off end and back during the drag, but only the state at release counts,
    // and that has not changed.
    EXPECT_EQ(changes, 0);
}

TEST_F(CVSwitchTest, ReleaseDecidesByTheNearerEndAndHalfwayIsOff) {
    // The steps sum to -26, so the on end lies at 64.5. The off end lies at 12.5, since 25 points
    // from there give 37.5 below, and the middle is (64.5 + 12.5) / 2 = 38.5.
    drag({-20, -6});  // exactly halfway, 38.5
    EXPECT_FALSE(control->isOn());
    EXPECT_EQ(changes, 1);
    EXPECT_DOUBLE_EQ(knobX(), CVSwitch::kOffX);
    drag({20, 5});  // 37.5: nearer the off end
    EXPECT_FALSE(control->isOn());
    EXPECT_EQ(changes, 1);
    drag({20, 7});  // 39.5: nearer the on end
    EXPECT_TRUE(control->isOn());
    EXPECT_EQ(changes, 2);
    EXPECT_DOUBLE_EQ(knobX(), CVSwitch::kOnX);
    EXPECT_DOUBLE_EQ(trackX(), CVSwitch::kOnX);
}

TEST_F(CVSwitchTest, CodeChangesSendNothingAndATapToggles) {
    // The switch starts on, so both calls really change the state, one plainly and one with the
    // second argument set, and neither may raise the counter.
    control->setOn(false);
    control->setOn(true, true);
    time.advance(1);
    EXPECT_EQ(changes, 0);
    EXPECT_DOUBLE_EQ(knobX(), CVSwitch::kOnX);
    window->tap({130, 113});
    time.advance(1);
    EXPECT_FALSE(control->isOn());
    EXPECT_EQ(changes, 1);
    EXPECT_DOUBLE_EQ(knobX(), CVSwitch::kOffX);
    EXPECT_FALSE(control->handleView()->isHighlighted());
}

}  // namespace
