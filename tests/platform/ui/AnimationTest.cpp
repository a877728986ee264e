/*
 * Checks how view and layer animations run on a clock the tests move by hand. A property has a
 * model value, which changes at once, and a presented value, which moves towards it with time; the
 * tests change the first and read the second at chosen moments. Completions made by the fixture's
 * record function append a line to a shared list, so their order and outcome can be compared. They
 * run on a later turn of the run loop, so a test must advance the clock or run the loop before it
 * looks.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/LayerAnimation.h"
#include "platform/ui/Window.h"
#include "tests/support/ManualTime.h"

namespace {

using graphics::AffineTransform;
using graphics::Color;
using graphics::Path;
using graphics::Point;
using graphics::Rect;
using ui::LayerProperty;
using ui::View;

// T has to be the type the property holds; std::get throws std::bad_variant_access for another
// one, which fails the test.
template <class T>
T shown(const ui::Layer& layer, LayerProperty property) {
    return std::get<T>(layer.presentedValue(property));
}

// Gives every test a fresh window with a red 20 by 20 view in its corner, whose centre is
// therefore (10, 10). The clock is the first member, so it is built before the window and the view
// and destroyed after them.
class AnimationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The application and the running animations are shared by the whole process, so what an
        // earlier test left behind has to go first.
        ui::Application::resetShared();
        ui::resetAnimations();
        window = std::make_shared<ui::Window>(Rect(0, 0, 320, 480));
        view = std::make_shared<View>(Rect(0, 0, 20, 20));
        view->setBackgroundColor(Color(1, 0, 0));
        window->addSubview(view);
    }
    void TearDown() override {
        // Runs while the fixture's members still exist. Completions made by record point to this
        // fixture and must not stay behind for a later test.
        ui::resetAnimations();
        ui::Application::resetShared();
    }
    // A completion that records each call.
    std::function<void(bool)> record(const std::string& label) {
        return [this, label](bool finished) { done.push_back(label + (finished ? " finished" : " interrupted")); };
    }
    Point shownCenter() const { return shown<Point>(*view->layer(), LayerProperty::Position); }

    testsupport::ManualTime time;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<View> view;
    std::vector<std::string> done;
};

TEST_F(AnimationTest, ModelChangesAtOnceWhileThePresentationMovesOnTheClock) {
    ui::animate(0.3, 0, ui::AnimationOptionCurveLinear, [&] { view->setCenter({210, 10}); }, record("move"));
    EXPECT_EQ(view->center().x, 210);  // the model
    EXPECT_EQ(shownCenter().x, 10);    // what is drawn
    EXPECT_TRUE(done.empty());

    time.advance(0.15);
    // Half of 0.3 seconds has passed on a linear curve: 10 + 200 * 0.5 = 110.
    EXPECT_NEAR(shownCenter().x, 110, 1e-3);
    // The renderer draws the presentation: the square is half way, not at its model place.
    EXPECT_EQ(window->colorOfPoint({110, 10}), Color(1, 0, 0));
    // The drawn square now covers x from 100 to 120, so nothing is at its model place yet.
    EXPECT_EQ(window->colorOfPoint({210, 10}), Color::clear());
    EXPECT_TRUE(done.empty());

    time.advance(0.15);
    EXPECT_EQ(done, (std::vector<std::string>{"move finished"}));
    EXPECT_FALSE(view->layer()->hasPresentationValues());
    EXPECT_EQ(ui::runningAnimationCount(), 0u);
    // More time must not call the completion again.
    time.advance(1);
    EXPECT_EQ(done.size(), 1u);
}

TEST_F(AnimationTest, CurvesShapeTheWayButNotTheEnds) {
    struct Case {
        unsigned curve;
        double low, high;  // bounds of the fraction shown at half time
    };
    // The linear and symmetric curves must be at exactly one half at half time. The other two get
    // a range, which says on which side of the middle they lie without fixing their exact shape.
    const Case cases[] = {
        {ui::AnimationOptionCurveLinear, 0.5, 0.5},
        {ui::AnimationOptionCurveEaseInOut, 0.5, 0.5},  // symmetric
        {ui::AnimationOptionCurveEaseIn, 0.05, 0.45},
        {ui::AnimationOptionCurveEaseOut, 0.55, 0.95},
    };
    for (const Case& c : cases) {
        // Set outside an animation, this takes effect at once and gives every curve the same
        // start.
        view->setAlpha(0);
        ui::animate(0.3, 0, c.curve, [&] { view->setAlpha(1); });
        // 0.075 of 0.3 seconds is a quarter of the way, and the second step of the same length
        // reaches the half.
        time.advance(0.075);
        const double quarter = view->layer()->presentedValue(LayerProperty::Opacity) == ui::LayerValue(0.0)
                                   ? 0
                                   : shown<double>(*view->layer(), LayerProperty::Opacity);
        time.advance(0.075);
        const double half = shown<double>(*view->layer(), LayerProperty::Opacity);
        EXPECT_GE(half, c.low - 1e-6) << c.curve;
        EXPECT_LE(half, c.high + 1e-6) << c.curve;
        EXPECT_LT(quarter, half) << c.curve;
        time.advance(0.15);
        EXPECT_EQ(view->layer()->presentedValue(LayerProperty::Opacity), ui::LayerValue(1.0));
    }
}

TEST_F(AnimationTest, ViewPropertiesInterpolate) {
    struct Case {
        const char* name;
        std::function<void()> change;
        std::function<void()> check;  // at half time, linear curve
    };
    const ui::Layer& layer = *view->layer();
    // The cases run in this order on one view, each in 0.2 seconds, and each is read at 0.1.
    const Case cases[] = {
        {"frame", [&] { view->setFrame(Rect(100, 0, 60, 40)); },
         [&] {
             // The width goes from 20 to 60, so half way is 40.
             EXPECT_NEAR(shown<Rect>(layer, LayerProperty::Bounds).size.width, 40, 1e-3);
             EXPECT_NEAR(shown<Point>(layer, LayerProperty::Position).x, 70, 1e-3);  // 10 -> 130
         }},
        {"transform", [&] { view->setTransform(AffineTransform::scale(2, 3)); },
         [&] {
             // From the identity, the x scale goes from 1 to 2 and the y scale from 1 to 3, which
             // gives 1.5 and 2 at half time.
             EXPECT_NEAR(shown<AffineTransform>(layer, LayerProperty::Transform).a, 1.5, 1e-3);
             EXPECT_NEAR(shown<AffineTransform>(layer, LayerProperty::Transform).d, 2, 1e-3);
         }},
        {"colour", [&] { view->setBackgroundColor(Color(0, 0, 1)); },
         [&] {
             // Red falls from 1 to 0 while blue rises from 0 to 1, so the two meet at one half.
             Color c = shown<Color>(layer, LayerProperty::BackgroundColor);
             EXPECT_NEAR(c.red(), 0.5, 1e-3);
             EXPECT_NEAR(c.blue(), 0.5, 1e-3);
         }},
        {"alpha", [&] { view->setAlpha(0.2); },
         [&] { EXPECT_NEAR(shown<double>(layer, LayerProperty::Opacity), 0.6, 1e-3); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui::animate(0.2, 0, ui::AnimationOptionCurveLinear, c.change);
        time.advance(0.1);
        c.check();
        time.advance(0.1);
        EXPECT_FALSE(view->layer()->hasPresentationValues());
    }
}

TEST_F(AnimationTest, InterruptingAnAnimation) {
    // Without beginning from the current state the new animation starts from the old one's end and the old
    // one reports that it did not finish; with it, from what is on screen, and the old one counts as done.
    struct Case {
        unsigned options;
        // The x shown the moment the second animation begins. The first has run for 0.1 of its 0.3
        // seconds on the way from 10 to 110, so the screen shows 10 + 100 / 3 = 43.333, while its
        // end is 110.
        double startsAt;
        const char* first;
    };
    for (Case c : {Case{ui::AnimationOptionCurveLinear, 110, "first interrupted"},
                   Case{ui::AnimationOptionCurveLinear | ui::AnimationOptionBeginFromCurrentState, 43.333,
                        "first finished"}}) {
        done.clear();
        // A plain change puts the view back to the same start for both cases.
        view->setCenter({10, 10});
        ui::animate(0.3, 0, ui::AnimationOptionCurveLinear, [&] { view->setCenter({110, 10}); }, record("first"));
        time.advance(0.1);
        ui::animate(0.3, 0, c.options, [&] { view->setCenter({10, 10}); }, record("second"));
        EXPECT_NEAR(shownCenter().x, c.startsAt, 1e-2);
        EXPECT_TRUE(done.empty());  // completions run on a later turn
        // Runs the waiting completions without moving the clock, so the second animation is still
        // at its start.
        foundation::RunLoop::runUntilIdle();
        EXPECT_EQ(done, (std::vector<std::string>{c.first}));
        time.advance(0.3);
        EXPECT_EQ(done, (std::vector<std::string>{c.first, "second finished"}));
    }

    // A change made outside an animation, or removing the animations, stops them as unfinished.
    done.clear();
    ui::animate(0.3, [&] { view->setAlpha(0); }, record("fade"));
    ui::animate(0.3, [&] { view->setCenter({100, 100}); }, record("move"));
    // Stops the fade alone, as it touches only the opacity; the move goes on until the next line
    // removes it. The order of the two reports follows from that.
    view->setAlpha(0.5);
    ui::removeAllAnimations(*view->layer());
    foundation::RunLoop::runUntilIdle();
    EXPECT_EQ(done, (std::vector<std::string>{"fade interrupted", "move interrupted"}));
    EXPECT_FALSE(view->layer()->hasPresentationValues());
    // Stopping the fade leaves the model at the value set last, not at the fade's target of 0.
    EXPECT_EQ(view->alpha(), 0.5);
}

TEST_F(AnimationTest, ZeroDurationDelayAndNesting) {
    ui::animate(0, [&] { view->setCenter({50, 50}); }, record("instant"));
    // Changes nothing, so there is nothing to wait for: it completes on the next turn and not
    // after 0.3 seconds.
    ui::animate(0.3, [] {}, record("empty"));
    EXPECT_FALSE(view->layer()->hasPresentationValues());
    EXPECT_TRUE(done.empty());
    foundation::RunLoop::runUntilIdle();
    EXPECT_EQ(done, (std::vector<std::string>{"instant finished", "empty finished"}));

    // During the delay the old value shows.
    done.clear();
    ui::animate(0.2, 0.1, ui::AnimationOptionCurveLinear, [&] { view->setCenter({250, 50}); }, record("late"));
    time.advance(0.05);
    // The centre is still where the instant animation put it.
    EXPECT_EQ(shownCenter().x, 50);
    time.advance(0.15);
    // 0.2 seconds have passed, of which 0.1 were delay, so the move is half done: 50 + 200 * 0.5 =
    // 150.
    EXPECT_NEAR(shownCenter().x, 150, 1e-3);
    time.advance(0.1);
    EXPECT_EQ(done, (std::vector<std::string>{"late finished"}));

    // A nested animation takes the outer duration unless it overrides it; the outer completion comes after
    // the nested ones.
    done.clear();
    auto other = std::make_shared<View>(Rect(0, 100, 20, 20));
    window->addSubview(other);
    ui::animate(0.4, 0, ui::AnimationOptionCurveLinear, [&] {
        view->setCenter({450, 50});
        // Asks for 0.1 seconds but gets the outer 0.4. That is why the alpha is 0.5 at 0.2
        // seconds, when its own duration would have brought it to 0.
        ui::animate(0.1, [&] { other->setAlpha(0); }, record("inherits"));
        ui::animate(0.1, 0, ui::AnimationOptionOverrideInheritedDuration, [&] { other->setCenter({10, 210}); },
                    record("overrides"));
    }, record("outer"));
    time.advance(0.2);
    EXPECT_NEAR(shown<double>(*other->layer(), LayerProperty::Opacity), 0.5, 1e-3);
    // This one kept its own 0.1 seconds, so it is done while the outer animation is half way.
    EXPECT_EQ(done, (std::vector<std::string>{"overrides finished"}));
    time.advance(0.2);
    EXPECT_EQ(done, (std::vector<std::string>{"overrides finished", "inherits finished", "outer finished"}));
}

TEST_F(AnimationTest, TransactionsAnimateStandaloneLayersOnly) {
    // A layer that belongs to no view, which is what lets a transaction animate it.
    auto shade = std::make_shared<ui::Layer>();
    view->layer()->addSublayer(shade);
    bool completed = false;

    ui::Transaction::begin();
    ui::Transaction::setAnimationDuration(0.2);
    ui::Transaction::setAnimationTimingFunction(ui::TimingFunction());
    ui::Transaction::setCompletionBlock([&] { completed = true; });
    shade->setOpacity(0);
    view->setAlpha(0.5);  // a view's layer animates only in a view animation
    ui::Transaction::commit();
    // Read before the clock moves, so 0.5 means the view's change took effect at once.
    EXPECT_EQ(shown<double>(*view->layer(), LayerProperty::Opacity), 0.5);
    time.advance(0.1);
    EXPECT_NEAR(shown<double>(*shade, LayerProperty::Opacity), 0.5, 1e-3);
    EXPECT_FALSE(completed);
    time.advance(0.1);
    EXPECT_TRUE(completed);

    // Outside a transaction, or with actions disabled, a standalone layer changes at once.
    shade->setOpacity(1);
    EXPECT_FALSE(shade->hasPresentationValues());
    completed = false;
    ui::Transaction::begin();
    ui::Transaction::setAnimationDuration(0.2);
    ui::Transaction::begin();  // nested: the duration is inherited, the disabling is its own
    ui::Transaction::setDisableActions(true);
    EXPECT_EQ(ui::Transaction::animationDuration(), 0.2);
    shade->setShadowRadius(10);
    // Ends the inner transaction and its disabling with it, so the opacity change on the next line
    // is animated again.
    ui::Transaction::commit();
    shade->setOpacity(0);
    // Set after the change it waits for; it still counts, because it is in place before the
    // commit.
    ui::Transaction::setCompletionBlock([&] { completed = true; });
    ui::Transaction::commit();
    EXPECT_EQ(shown<double>(*shade, LayerProperty::ShadowRadius), 10);
    // The opacity has only begun its way from 1 to 0, while the radius set with actions disabled
    // is already there.
    EXPECT_EQ(shown<double>(*shade, LayerProperty::Opacity), 1);
    ui::finishAllAnimations();
    foundation::RunLoop::runUntilIdle();
    EXPECT_TRUE(completed);

    ui::Transaction::commit();  // unbalanced: refused, nothing breaks
}

TEST_F(AnimationTest, ExplicitPathAnimationMorphsWhatIsOnScreen) {
    auto bar = std::make_shared<ui::ShapeLayer>();
    view->layer()->addSublayer(bar);
    // Both paths are rectangles made of the same elements, so they can be blended point by point;
    // the width goes from 10 to 30 and is 20 at half time.
    const Path narrow = Path::rect(Rect(0, 0, 10, 20));
    const Path wide = Path::rect(Rect(0, 0, 30, 20));
    bar->setPath(narrow);

    // No start value is given, so the morph begins from the path on screen.
    ui::BasicAnimation morph;
    morph.property = LayerProperty::Path;
    morph.toValue = wide;
    morph.duration = 0.2;
    morph.completion = record("morph");
    ui::addAnimation(bar, morph, "bar");
    // An animation added explicitly goes on when the model changes under it, unlike the fade that
    // a plain change of alpha stops. Setting the model here makes the bar keep the wide path once
    // the animation is gone.
    bar->setPath(wide);
    EXPECT_EQ(shown<Path>(*bar, LayerProperty::Path), narrow);
    time.advance(0.1);
    EXPECT_NEAR(shown<Path>(*bar, LayerProperty::Path).boundingBox().size.width, 20, 1e-3);
    EXPECT_EQ(ui::animationKeys(*bar), (std::vector<std::string>{"bar"}));

    // The same key replaces it, from where it is; a path of other elements shows at once.
    ui::BasicAnimation reshape = morph;
    reshape.toValue = Path::ellipse(Rect(0, 0, 30, 20));
    reshape.completion = record("reshape");
    ui::addAnimation(bar, reshape, "bar");
    // An ellipse has other elements than a rectangle, so there is no way between them and the
    // target shows from the first moment.
    EXPECT_EQ(shown<Path>(*bar, LayerProperty::Path), std::get<Path>(*reshape.toValue));
    time.advance(0.2);
    EXPECT_EQ(done, (std::vector<std::string>{"morph interrupted", "reshape finished"}));
    // The model was never set to the ellipse, so the wide rectangle comes back when the animation
    // ends.
    EXPECT_EQ(shown<Path>(*bar, LayerProperty::Path), wide);  // the model again

    // A value of the wrong kind is refused.
    ui::BasicAnimation wrong;
    wrong.property = LayerProperty::Path;
    // A number where a path belongs. The animation does not run, yet its completion is still
    // called and reports an interruption.
    wrong.toValue = 1.0;
    wrong.completion = record("wrong");
    ui::addAnimation(bar, wrong);
    foundation::RunLoop::runUntilIdle();
    EXPECT_EQ(done.back(), "wrong interrupted");
    EXPECT_EQ(ui::runningAnimationCount(), 0u);
}

TEST_F(AnimationTest, WindowSpeedScalesAnimationTime) {
    // Time in the window passes at a fifth of the clock: 0.75 seconds count as 0.15, half of the
    // animation, and the whole takes 1.5.
    window->layer()->setSpeed(0.2);
    ui::animate(0.3, 0, ui::AnimationOptionCurveLinear, [&] { view->setCenter({210, 10}); }, record("slow"));
    time.advance(0.75);
    EXPECT_NEAR(shownCenter().x, 110, 1e-3);
    time.advance(0.75);
    EXPECT_EQ(done, (std::vector<std::string>{"slow finished"}));

    // Speed 0 finishes animations at once.
    window->layer()->setSpeed(0);
    ui::animate(10, [&] { view->setCenter({10, 10}); }, record("skipped"));
    EXPECT_FALSE(view->layer()->hasPresentationValues());
    // No time passes, although the animation asked for 10 seconds; one turn of the loop is enough
    // for its completion.
    foundation::RunLoop::runUntilIdle();
    EXPECT_EQ(done.back(), "skipped finished");
}

TEST_F(AnimationTest, FinishingEverythingAtOnce) {
    ui::animate(5, [&] { view->setCenter({200, 200}); }, record("long"));
    ui::BasicAnimation fade;
    fade.property = LayerProperty::Opacity;
    // Only the start value is given, and no target.
    fade.fromValue = 0.0;
    fade.duration = 9;
    fade.completion = record("fade");
    ui::addAnimation(view->layer(), fade);
    // One animation comes from a view change and one was added to the layer directly; both are
    // counted and both are finished below.
    EXPECT_EQ(ui::runningAnimationCount(), 2u);
    ui::finishAllAnimations();
    EXPECT_EQ(ui::runningAnimationCount(), 0u);
    EXPECT_FALSE(view->layer()->hasPresentationValues());
    foundation::RunLoop::runUntilIdle();
    EXPECT_EQ(done, (std::vector<std::string>{"long finished", "fade finished"}));

    // A layer that goes away ends its animations unfinished.
    auto gone = std::make_shared<View>(Rect(0, 0, 10, 10));
    window->addSubview(gone);
    ui::animate(1, [&] { gone->setAlpha(0); }, record("gone"));
    gone->removeFromSuperview();
    // Gives up the test's own reference after the window's, so that the view can go while its
    // animation has most of its second left.
    gone.reset();
    time.advance(0.1);
    EXPECT_EQ(done.back(), "gone interrupted");
}

}  // namespace

namespace {

TEST_F(AnimationTest, AnimatingViewsTakeTouchesOnlyWhenTheOptionAllowsIt) {
    auto other = std::make_shared<View>(Rect(100, 100, 20, 20));
    window->addSubview(other);
    ui::animate(0.3, 0, ui::AnimationOptionCurveLinear, [&] { view->setAlpha(0.5); });
    ui::animate(0.3, 0, ui::AnimationOptionAllowUserInteraction, [&] { other->setAlpha(0.5); });
    time.advance(0.1);
    // The point lies inside the view, so only the running animation keeps the touch from it.
    EXPECT_NE(window->hitTest({10, 10}, nullptr), view) << "its animation does not allow interaction";
    EXPECT_EQ(window->hitTest({110, 110}, nullptr), other);
    // Brings the total to 0.4 seconds, past the end of both animations.
    time.advance(0.3);
    EXPECT_EQ(window->hitTest({10, 10}, nullptr), view) << "touches come back when the animation ends";
}

}  // namespace
