/*
 * Sends scripted touches through a window and checks how gesture recognisers change state, what
 * they measure, and how they compete with one another and with the views beneath them. Recognisers
 * and the host view write to one shared log, so its order shows who was told first and when a view
 * lost its touch. Waiting times run on the manual clock, so a timer fires only while a test
 * advances it. Several tests reuse a recogniser for one touch sequence after another, and a finger
 * left down has to be lifted before the next sequence can start afresh.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Control.h"
#include "platform/ui/LongPressGestureRecognizer.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/PinchGestureRecognizer.h"
#include "platform/ui/SwipeGestureRecognizer.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/Window.h"
#include "tests/support/ManualTime.h"

namespace {

using graphics::Point;
using graphics::Rect;
using ui::GestureRecognizer;
using ui::GestureState;
using ui::TouchPhase;
using ui::View;

const char* name(GestureState state) {
    // Without a default branch, compilers can warn when a state is added to the enum and forgotten
    // here.
    switch (state) {
        case GestureState::Possible: return "possible";
        case GestureState::Began: return "began";
        case GestureState::Changed: return "changed";
        case GestureState::Ended: return "ended";
        case GestureState::Cancelled: return "cancelled";
        case GestureState::Failed: return "failed";
    }
    return "?";
}

// Logs what a view receives of its touches.
struct TouchLog : View {
    // The log is borrowed, not owned. Recognisers write to the same one, so their entries and the
    // view's fall into the order in which things happened.
    explicit TouchLog(Rect frame, std::vector<std::string>* log) : View(frame), log(log) {}
    void touchesBegan(const ui::TouchSet&, const ui::Event&) override { log->push_back("view began"); }
    void touchesMoved(const ui::TouchSet&, const ui::Event&) override { log->push_back("view moved"); }
    void touchesEnded(const ui::TouchSet&, const ui::Event&) override { log->push_back("view ended"); }
    void touchesCancelled(const ui::TouchSet&, const ui::Event&) override { log->push_back("view cancelled"); }
    std::vector<std::string>* log;
};

// A delegate with scripted answers.
struct Delegate : ui::GestureRecognizerDelegate {
    // As they stand, the answers let touches and gestures through but allow no sharing. A test
    // switches only the one it is about.
    bool begin = true, receive = true, simultaneous = false;
    bool shouldBegin(GestureRecognizer&) override { return begin; }
    bool shouldReceiveTouch(GestureRecognizer&, const ui::Touch&) override { return receive; }
    bool shouldRecognizeSimultaneously(GestureRecognizer&, GestureRecognizer&) override { return simultaneous; }
};

class GestureTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::Application::resetShared();
        window = std::make_shared<ui::Window>(Rect(0, 0, 320, 480));
        host = std::make_shared<TouchLog>(Rect(0, 0, 320, 480), &log);
        window->addSubview(host);
    }
    void TearDown() override { ui::Application::resetShared(); }

    // Adds a recogniser to the host view that logs its states as "<label> <state>".
    template <class R>
    std::shared_ptr<R> add(const std::string& label, View* view = nullptr) {
        // The label is captured by value because the action outlives this call.
        auto recognizer = std::make_shared<R>(
            [this, label](GestureRecognizer& r) { log.push_back(label + " " + name(r.state())); });
        (view ? view : host.get())->addGestureRecognizer(recognizer);
        return recognizer;
    }
    void touch(TouchPhase phase, Point p, int finger = 0) { window->injectTouch(phase, p, finger); }
    // A one-finger drag in `steps` moves, `interval` seconds apart.
    void drag(Point from, Point to, int steps, double interval, bool lift = true) {
        // Move i lands at i / steps of the way, after its interval has passed. The lift follows
        // the last move at the same instant, so the speed is still there when the gesture ends.
        // With lift off the finger stays down, and the test has to end the touch itself if it
        // needs that.
        touch(TouchPhase::Began, from);
        for (int i = 1; i <= steps; ++i) {
            time.advance(interval);
            double f = double(i) / steps;
            touch(TouchPhase::Moved, {from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f});
        }
        if (lift) touch(TouchPhase::Ended, to);
    }

    testsupport::ManualTime time;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<TouchLog> host;
    std::vector<std::string> log;
};

TEST_F(GestureTest, TapFiresOnATapAndNotAfterADragBeyondItsSlack) {
    auto tap = add<ui::TapGestureRecognizer>("tap");
    window->tap({100, 100});
    // The view gets the touch at once, while the tap is still undecided. When the lift settles it,
    // the view is sent a cancel in place of the end, before the tap's action runs.
    EXPECT_EQ(log, (std::vector<std::string>{"view began", "view cancelled", "tap ended"}));
    EXPECT_EQ(tap->locationInView(host.get()).x, 100);

    struct Case {
        double distance;
        bool fires;
    };
    // A distance of 10 still counts as a tap and 15 does not. Each drag makes two moves, so a tap
    // of 10 is at 5 half way.
    for (Case c : {Case{5, true}, Case{10, true}, Case{15, false}, Case{80, false}}) {
        log.clear();
        drag({100, 100}, {100 + c.distance, 100}, 2, 0.05);
        const bool fired = std::find(log.begin(), log.end(), "tap ended") != log.end();
        EXPECT_EQ(fired, c.fires) << c.distance;
        EXPECT_EQ(tap->state(), c.fires ? GestureState::Ended : GestureState::Failed) << c.distance;
        // A failed tap leaves the touches to the view.
        if (!c.fires) {
            EXPECT_EQ(log.back(), "view ended");
        }
    }
}

// The first pair of taps is 0.2 seconds and a few points apart and is accepted. In the second, no
// touch arrives during the wait, so only the recogniser's own timer can end it.
TEST_F(GestureTest, DoubleTapNeedsItsSecondTapInTime) {
    auto tap = add<ui::TapGestureRecognizer>("double");
    tap->setNumberOfTapsRequired(2);
    tap->setCancelsTouchesInView(false);

    window->tap({50, 50});
    time.advance(0.2);
    window->tap({55, 52});
    EXPECT_EQ(tap->state(), GestureState::Ended);

    log.clear();
    window->tap({50, 50});
    time.advance(0.5);  // too late: the timer fails it
    EXPECT_EQ(tap->state(), GestureState::Failed);
    window->tap({50, 50});
    // The late tap must count as the first of a new pair and not complete the one that failed.
    EXPECT_EQ(tap->state(), GestureState::Possible);  // a fresh start, one tap in
    EXPECT_EQ(std::count(log.begin(), log.end(), "double ended"), 0);

    // A second finger makes a one-finger tap fail.
    auto one = add<ui::TapGestureRecognizer>("one");
    touch(TouchPhase::Began, {10, 10}, 1);
    touch(TouchPhase::Began, {60, 10}, 2);
    touch(TouchPhase::Ended, {10, 10}, 1);
    touch(TouchPhase::Ended, {60, 10}, 2);
    // Both fingers lift where they came down, so it is their number and not a movement that fails
    // the tap.
    EXPECT_EQ(one->state(), GestureState::Failed);
}

TEST_F(GestureTest, SingleTapWaitsForTheDoubleTapToFail) {
    auto single = add<ui::TapGestureRecognizer>("single");
    auto twice = add<ui::TapGestureRecognizer>("double");
    twice->setNumberOfTapsRequired(2);
    // The single tap is complete at the first lift, but its result is held until the double tap
    // has either failed or been recognised.
    single->requireToFail(twice);

    window->tap({50, 50});
    EXPECT_EQ(single->state(), GestureState::Possible);  // held back
    // No second tap comes, so the double tap's timer fails it, and that alone releases the single
    // tap without another touch event.
    time.advance(0.4);
    EXPECT_EQ(single->state(), GestureState::Ended);
    EXPECT_EQ(twice->state(), GestureState::Failed);

    log.clear();
    window->tap({50, 50});
    time.advance(0.1);
    window->tap({50, 50});
    // The extra second would bring out a single tap that had only been delayed. Once the double
    // tap succeeds, the single one has to fail for good.
    time.advance(1);
    EXPECT_EQ(twice->state(), GestureState::Ended);
    EXPECT_EQ(single->state(), GestureState::Failed);
    EXPECT_EQ(std::count(log.begin(), log.end(), "single ended"), 0);
    EXPECT_EQ(std::count(log.begin(), log.end(), "double ended"), 1);
}

TEST_F(GestureTest, LongPressBeginsAfterItsMinimumDurationOnTheClock) {
    auto press = add<ui::LongPressGestureRecognizer>("press");
    press->setMinimumPressDuration(0.5);
    touch(TouchPhase::Began, {100, 100});
    time.advance(0.45);
    touch(TouchPhase::Moved, {104, 100});  // within the allowable movement
    EXPECT_EQ(press->state(), GestureState::Possible);
    // 0.45 and 0.05 make up the full 0.5 seconds. No touch event comes at this point, so the press
    // begins from the timer.
    time.advance(0.05);
    EXPECT_EQ(press->state(), GestureState::Began);
    // The view loses the touch as soon as the press is recognised, not at the next event.
    EXPECT_EQ(log, (std::vector<std::string>{"view began", "view moved", "view cancelled", "press began"}));
    // Once the press has begun, moving 50 points changes it but no longer fails it. Before that,
    // the 30 points tried below are too many.
    touch(TouchPhase::Moved, {150, 100});
    touch(TouchPhase::Ended, {150, 100});
    EXPECT_EQ(log.back(), "press ended");
    EXPECT_EQ(press->locationInView(nullptr).x, 150);

    // Lifting early or moving too far fails it, and the timer then does nothing.
    for (Point end : {Point{100, 100}, Point{130, 100}}) {
        log.clear();
        touch(TouchPhase::Began, {100, 100});
        time.advance(0.2);
        if (end.x != 100)
            touch(TouchPhase::Moved, end);
        else
            touch(TouchPhase::Ended, end);
        // Runs well past the 0.5 second mark, where a timer left over from the failed press would
        // still have fired.
        time.advance(1);
        EXPECT_EQ(press->state(), GestureState::Failed);
        EXPECT_EQ(std::count(log.begin(), log.end(), "press began"), 0);
        // In the case that moved, the finger is still down and has to be lifted. In the other, the
        // lift was what failed the press.
        if (end.x != 100) touch(TouchPhase::Ended, end);
    }
}

TEST_F(GestureTest, PanReportsTranslationAndVelocity) {
    // A view scaled by 2 sees half the movement; one with a scrolled bounds origin sees it unchanged.
    auto scaled = std::make_shared<View>(Rect(0, 0, 100, 100));
    // At twice the size, one point of this view covers two of the window, so 100 points of finger
    // movement read as 50 here.
    scaled->setTransform(graphics::AffineTransform::scale(2, 2));
    auto scrolled = std::make_shared<View>(Rect(0, 0, 100, 100));
    scrolled->setBounds(Rect(0, 500, 100, 100));
    host->addSubview(scaled);
    host->addSubview(scrolled);

    auto pan = add<ui::PanGestureRecognizer>("pan");
    std::vector<Point> translations;
    // A second target next to the logging action. It captures the pointer by reference, since a
    // copy held inside the recogniser's own target would keep the recogniser alive for ever.
    pan->addTarget([&](GestureRecognizer&) { translations.push_back(pan->translationInView(host.get())); });

    touch(TouchPhase::Began, {200, 200});
    time.advance(0.05);
    touch(TouchPhase::Moved, {205, 200});  // inside the hysteresis
    EXPECT_EQ(pan->state(), GestureState::Possible);
    time.advance(0.05);
    touch(TouchPhase::Moved, {250, 200});
    EXPECT_EQ(pan->state(), GestureState::Began);
    time.advance(0.05);
    touch(TouchPhase::Moved, {300, 240});
    EXPECT_EQ(pan->state(), GestureState::Changed);

    // Measured from where the finger came down: 300 - 200 = 100 across and 240 - 200 = 40 down.
    EXPECT_EQ(pan->translationInView(host.get()).x, 100);
    EXPECT_EQ(pan->translationInView(host.get()).y, 40);
    EXPECT_DOUBLE_EQ(pan->translationInView(scaled.get()).x, 50);
    EXPECT_DOUBLE_EQ(pan->translationInView(scrolled.get()).y, 40);
    // Over the last 0.1 s: 95 points to the right and 40 down (clock readings round to about 1e-7 s).
    EXPECT_NEAR(pan->velocityInView(host.get()).x, 950, 1e-3);
    EXPECT_NEAR(pan->velocityInView(host.get()).y, 400, 1e-3);
    EXPECT_NEAR(pan->velocityInView(scaled.get()).x, 475, 1e-3);
    EXPECT_EQ(pan->locationInView(host.get()).x, 300);

    // Makes the present finger position the new zero, so the move from 300 to 310 reads as 10.
    pan->setTranslation({0, 0}, host.get());
    time.advance(0.05);
    touch(TouchPhase::Moved, {310, 240});
    EXPECT_EQ(pan->translationInView(host.get()).x, 10);

    // A finger held still before lifting leaves no velocity.
    time.advance(0.5);
    touch(TouchPhase::Ended, {310, 240});
    EXPECT_EQ(pan->state(), GestureState::Ended);
    EXPECT_NEAR(pan->velocityInView(host.get()).x, 0, 1e-9);
    ASSERT_EQ(translations.size(), 4u);  // began, changed, changed, ended
    // The first report already covers the whole way from 200 to 250, including the 5 points that
    // were too few to start the pan.
    EXPECT_EQ(translations[0].x, 50);

    // A second finger joining does not make the translation jump.
    touch(TouchPhase::Began, {100, 100}, 1);
    touch(TouchPhase::Moved, {130, 100}, 1);
    // The centre of the touches jumps from x 130 to 165 as this finger lands. The translation has
    // to leave that jump out and stay at 30.
    touch(TouchPhase::Began, {200, 100}, 2);
    EXPECT_EQ(pan->translationInView(nullptr).x, 30);
    touch(TouchPhase::Moved, {220, 100}, 2);
    EXPECT_EQ(pan->translationInView(nullptr).x, 40);  // the centroid moved by half
    touch(TouchPhase::Ended, {130, 100}, 1);
    touch(TouchPhase::Ended, {220, 100}, 2);
    EXPECT_EQ(pan->state(), GestureState::Ended);
}

TEST_F(GestureTest, PanWithAMaximumOfOneTouchFailsForTwoFingers) {
    auto pan = add<ui::PanGestureRecognizer>("pan");
    pan->setMaximumNumberOfTouches(1);
    touch(TouchPhase::Began, {100, 100}, 1);
    touch(TouchPhase::Began, {150, 100}, 2);
    // 80 points would be enough to start a pan, so it is the second finger that fails it.
    touch(TouchPhase::Moved, {100, 180}, 1);
    EXPECT_EQ(pan->state(), GestureState::Failed);
}

TEST_F(GestureTest, PinchReportsScaleAndVelocity) {
    auto pinch = add<ui::PinchGestureRecognizer>("pinch");
    touch(TouchPhase::Began, {100, 200}, 1);
    touch(TouchPhase::Moved, {90, 200}, 1);  // one finger alone does nothing
    EXPECT_EQ(pinch->state(), GestureState::Possible);
    touch(TouchPhase::Began, {190, 200}, 2);  // 100 points apart
    time.advance(0.1);
    // The fingers are now at x 90 and 240, so 150 points apart against 100 at the start, which
    // makes the scale 1.5.
    touch(TouchPhase::Moved, {240, 200}, 2);
    EXPECT_EQ(pinch->state(), GestureState::Began);
    EXPECT_DOUBLE_EQ(pinch->scale(), 1.5);
    time.advance(0.1);
    // 240 - 40 = 200 points, twice the starting distance. Either finger may be the one that moves.
    touch(TouchPhase::Moved, {40, 200}, 1);
    EXPECT_DOUBLE_EQ(pinch->scale(), 2);
    EXPECT_NEAR(pinch->velocity(), 5, 1e-4);  // from 1.5 to 2 in 0.1 s
    touch(TouchPhase::Ended, {40, 200}, 1);
    // Lifting one of the two fingers ends the pinch, although the other is still down.
    EXPECT_EQ(pinch->state(), GestureState::Ended);
    touch(TouchPhase::Ended, {240, 200}, 2);

    // Fingers closing in give a scale below 1.
    touch(TouchPhase::Began, {100, 100}, 1);
    touch(TouchPhase::Began, {300, 100}, 2);
    touch(TouchPhase::Moved, {250, 100}, 2);
    // The scale starts again with each pair of fingers: 200 points apart at first, then 150, gives
    // 0.75 whatever the pinch before reached.
    EXPECT_DOUBLE_EQ(pinch->scale(), 0.75);
    EXPECT_EQ(log.back(), "pinch began");
}

TEST_F(GestureTest, SwipeRecognisesOnlyItsDirections) {
    struct Case {
        // A set of bits, so one recogniser can accept several directions, such as up and down
        // together.
        unsigned direction;
        Point to;
        bool recognised;
    };
    const Case cases[] = {
        {ui::SwipeDirectionRight, {260, 200}, true},
        {ui::SwipeDirectionRight, {140, 200}, false},  // the other way
        {ui::SwipeDirectionLeft, {140, 200}, true},
        {ui::SwipeDirectionUp | ui::SwipeDirectionDown, {200, 120}, true},
        {ui::SwipeDirectionUp | ui::SwipeDirectionDown, {200, 290}, true},
        {ui::SwipeDirectionRight, {230, 200}, false},  // too short
        {ui::SwipeDirectionRight, {260, 260}, false},  // too steep
    };
    for (const Case& c : cases) {
        // Each case gets its own view and recogniser, laid over the host and taken away again, so
        // no direction or state carries over.
        auto area = std::make_shared<View>(Rect(0, 0, 320, 480));
        host->addSubview(area);
        auto swipe = add<ui::SwipeGestureRecognizer>("swipe", area.get());
        swipe->setDirection(c.direction);
        drag({200, 200}, c.to, 3, 0.05);
        EXPECT_EQ(swipe->state() == GestureState::Ended, c.recognised) << c.to.x << "," << c.to.y;
        // The same movement made slowly is no swipe.
        drag({200, 200}, c.to, 3, 0.3);
        // Three steps of 0.3 seconds take 0.9 in all, against 0.15 for the swipe above. The
        // distance is the same, so only the pace fails it.
        EXPECT_EQ(swipe->state(), GestureState::Failed);
        area->removeFromSuperview();
    }
}

TEST_F(GestureTest, RecognisersSharingATouchExcludeEachOtherUnlessTheDelegateAllowsBoth) {
    auto inner = std::make_shared<View>(Rect(0, 0, 200, 200));
    host->addSubview(inner);
    for (bool simultaneous : {false, true}) {
        log.clear();
        auto delegate = std::make_shared<Delegate>();
        delegate->simultaneous = simultaneous;
        auto innerPan = add<ui::PanGestureRecognizer>("inner", inner.get());
        auto outerPan = add<ui::PanGestureRecognizer>("outer");
        // Only the outer recogniser has a delegate. Its single yes is enough to let both run,
        // without asking the same of the inner one.
        outerPan->setDelegate(delegate);
        drag({50, 50}, {150, 50}, 2, 0.05);
        // The innermost view's recogniser sees the touch first and wins.
        EXPECT_EQ(innerPan->state(), GestureState::Ended);
        EXPECT_EQ(outerPan->state(), simultaneous ? GestureState::Ended : GestureState::Failed);
        EXPECT_EQ(std::count(log.begin(), log.end(), "outer began"), simultaneous ? 1 : 0);
        // Both are removed so that the next round has just its own pair competing for the touch.
        inner->removeGestureRecognizer(innerPan.get());
        host->removeGestureRecognizer(outerPan.get());
    }

    // A recogniser under way keeps a later one from beginning: the long press began first.
    auto press = add<ui::LongPressGestureRecognizer>("press");
    auto pan = add<ui::PanGestureRecognizer>("pan");
    // A drag without distance: the finger rests for 0.6 seconds, long enough for the press to
    // begin, and stays down. The move that follows would start a pan if nothing else were under
    // way.
    drag({50, 50}, {50, 50}, 1, 0.6, false);
    touch(TouchPhase::Moved, {150, 50});
    EXPECT_EQ(press->state(), GestureState::Changed);
    EXPECT_EQ(pan->state(), GestureState::Failed);
    touch(TouchPhase::Ended, {150, 50});
}

TEST_F(GestureTest, DelegateCanRefuseTouchesAndTheStart) {
    auto delegate = std::make_shared<Delegate>();
    auto tap = add<ui::TapGestureRecognizer>("tap");
    tap->setDelegate(delegate);
    // A refused touch never reaches the recogniser, so it stays possible and the view gets the
    // touch from beginning to end.
    delegate->receive = false;
    window->tap({10, 10});
    EXPECT_EQ(tap->state(), GestureState::Possible);
    EXPECT_EQ(log, (std::vector<std::string>{"view began", "view ended"}));

    delegate->receive = true;
    // Here the recogniser does see the touch but is stopped at the moment it would be recognised,
    // so it ends as failed and its action does not run.
    delegate->begin = false;
    window->tap({10, 10});
    EXPECT_EQ(tap->state(), GestureState::Failed);
    EXPECT_EQ(std::count(log.begin(), log.end(), "tap ended"), 0);
}

TEST_F(GestureTest, AControlInAPanningAreaGetsACancelWhenThePanBegins) {
    auto control = std::make_shared<ui::Control>(Rect(20, 20, 100, 44));
    host->addSubview(control);
    std::vector<std::string> events;
    control->addAction(ui::ControlEventTouchDown, [&](ui::Control&) { events.push_back("down"); });
    control->addAction(ui::ControlEventTouchCancel, [&](ui::Control&) { events.push_back("cancel"); });
    control->addAction(ui::ControlEventTouchUpInside, [&](ui::Control&) { events.push_back("up inside"); });
    control->addAction(ui::ControlEventTouchDragInside, [&](ui::Control&) { events.push_back("drag"); });
    auto pan = add<ui::PanGestureRecognizer>("pan");

    window->tap({40, 40});  // no movement: the control keeps its tap
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up inside"}));

    events.clear();
    // Four moves of 25 points each. The first is already enough to start the pan, so the control
    // is cancelled before it can report a drag.
    drag({40, 40}, {40, 140}, 4, 0.02);
    EXPECT_EQ(events, (std::vector<std::string>{"down", "cancel"}));
    EXPECT_EQ(pan->state(), GestureState::Ended);
    // The cancel also has to take back the highlight that the touch down gave the control.
    EXPECT_FALSE(control->isHighlighted());

    // A tap recogniser of the area leaves a single tap on the control to the control.
    auto tap = add<ui::TapGestureRecognizer>("tap");
    events.clear();
    window->tap({40, 40});
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up inside"}));
    EXPECT_EQ(tap->state(), GestureState::Failed);
    // This point is outside the control, which covers x 20 to 120 and y 20 to 64, so here the same
    // recogniser gets its tap.
    window->tap({200, 300});
    EXPECT_EQ(tap->state(), GestureState::Ended);
    host->removeGestureRecognizer(tap.get());

    // With cancelsTouchesInView off, the views under the pan keep getting the touches.
    pan->setCancelsTouchesInView(false);
    events.clear();
    drag({40, 40}, {40, 60}, 1, 0.02);
    // The finger is lifted at y 60, still inside the control, which ends at 64, so the touch
    // counts as up inside even though a pan was attached.
    EXPECT_EQ(events, (std::vector<std::string>{"down", "drag", "up inside"}));
}

TEST_F(GestureTest, RemovingOrDisablingARecogniserCancelsItsGesture) {
    auto pan = add<ui::PanGestureRecognizer>("pan");
    drag({40, 40}, {140, 40}, 1, 0.05, false);
    EXPECT_EQ(pan->state(), GestureState::Began);
    // Removal during a gesture still reports the cancellation to the action before the recogniser
    // is cut loose from its view.
    host->removeGestureRecognizer(pan.get());
    EXPECT_EQ(log.back(), "pan cancelled");
    EXPECT_EQ(pan->view(), nullptr);
    // Put back during the same touch, it ignores the rest of it and takes the next one.
    host->addGestureRecognizer(pan);
    touch(TouchPhase::Moved, {200, 40});
    touch(TouchPhase::Ended, {200, 40});
    // Nothing at all was logged for the rest of the touch. The view is silent too, because its own
    // touch was cancelled when the pan began.
    EXPECT_EQ(log.back(), "pan cancelled");
    drag({40, 40}, {140, 40}, 1, 0.05, false);
    EXPECT_EQ(pan->state(), GestureState::Began);

    // Disabling cancels a running gesture just as removal does, but the recogniser stays attached
    // to the view.
    pan->setEnabled(false);
    EXPECT_EQ(log.back(), "pan cancelled");
    touch(TouchPhase::Ended, {140, 40});
    drag({40, 40}, {140, 40}, 1, 0.05);
    // A disabled recogniser takes no part in new touches: it is back at possible, and the view now
    // receives the whole drag, up to its end.
    EXPECT_EQ(pan->state(), GestureState::Possible);
    EXPECT_EQ(log.back(), "view ended");
}

}  // namespace

namespace {

// Adds its tap while it is being built, before anything holds it.
class SelfTapping : public View {
public:
    // No shared_ptr owns the view while its constructor runs, so attaching a recogniser must not
    // depend on one. The action copies the counter's address, as the parameter itself is gone once
    // construction is over.
    explicit SelfTapping(int* taps) : View(Rect(0, 0, 100, 100)) {
        addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>([taps](GestureRecognizer& r) {
            if (r.state() == GestureState::Ended) ++*taps;
        }));
    }
};

TEST_F(GestureTest, ARecogniserAddedWhileTheViewIsBuiltWorksOnceTheViewIsPlaced) {
    int taps = 0;
    // The host is the only owner of the view from here on, and the tap reaches it by way of the
    // window.
    host->addSubview(std::make_shared<SelfTapping>(&taps));
    window->tap({50, 50});
    EXPECT_EQ(taps, 1);
}

}  // namespace
