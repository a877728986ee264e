/*
 * Feeds made-up touches and shakes into a window and checks which views, recognizers, controls and
 * responders get them, and in what order. The helper types append a line to a shared log for each
 * call, so the tests compare whole sequences and not single effects. Touches enter at the window
 * in window coordinates, pass the recognizers and then reach the view that was hit, or a responder
 * above it if that view doesn't handle them. Time stands still unless a test advances it, which
 * makes the tap counts repeatable.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Application.h"
#include "platform/ui/Control.h"
#include "platform/ui/Window.h"
#include "tests/support/ManualTime.h"

namespace {

using graphics::Point;
using graphics::Rect;
using ui::Control;
using ui::TouchPhase;
using ui::View;
using ui::Window;

// Logs the touches it gets, with their location in its own coordinates.
struct TouchLog : View {
    TouchLog(std::string name, Rect frame, std::vector<std::string>* log) : View(frame), name(std::move(name)), log(log) {}
    void record(const char* what, const ui::TouchSet& touches) {
        // Reads the first touch of the set only and converts it to this view's coordinates. The
        // result can lie outside the bounds, as in "left moved 150,60" for a view 100 points wide;
        // int drops any fraction.
        Point p = touches.front()->locationInView(this);
        log->push_back(name + " " + what + " " + std::to_string(int(p.x)) + "," + std::to_string(int(p.y)));
    }
    void touchesBegan(const ui::TouchSet& t, const ui::Event&) override { record("began", t); }
    void touchesMoved(const ui::TouchSet& t, const ui::Event&) override { record("moved", t); }
    void touchesEnded(const ui::TouchSet& t, const ui::Event&) override { record("ended", t); }
    void touchesCancelled(const ui::TouchSet& t, const ui::Event&) override { record("cancelled", t); }
    std::string name;
    // Not owned: it points at the fixture's log and must stay valid while touches can still reach
    // the view.
    std::vector<std::string>* log;
};

// The application and the first responder are shared by the whole process, so both are reset
// before and after each test. Otherwise a responder left over from one test could receive the
// events of the next.
class TouchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::Application::resetShared();
        ui::Responder::resetFirstResponder();
        window = std::make_shared<Window>(Rect(0, 0, 320, 480));
    }
    void TearDown() override {
        ui::Application::resetShared();
        ui::Responder::resetFirstResponder();
    }
    testsupport::ManualTime time;
    std::shared_ptr<Window> window;
    std::vector<std::string> log;
};

TEST_F(TouchTest, TheViewUnderTheFirstTouchKeepsTheWholeSequence) {
    auto left = std::make_shared<TouchLog>("left", Rect(0, 0, 100, 100), &log);
    auto right = std::make_shared<TouchLog>("right", Rect(100, 0, 100, 100), &log);
    window->addSubview(left);
    window->addSubview(right);
    window->injectTouch(TouchPhase::Began, {50, 50});
    window->injectTouch(TouchPhase::Moved, {150, 60});  // over the other view, still the first one's
    window->injectTouch(TouchPhase::Ended, {160, 60});
    window->injectTouch(TouchPhase::Moved, {160, 60});  // no finger down: ignored
    EXPECT_EQ(log, (std::vector<std::string>{"left began 50,50", "left moved 150,60", "left ended 160,60"}));
    EXPECT_EQ(window->activeTouchCount(), 0u);

    log.clear();
    // Two fingers with their own ids are tracked apart, each tied to the view it landed on. The
    // right view starts at x 100, so 120 becomes 20 in its log. Cancelling reaches both views, in
    // the order in which the fingers came down.
    window->injectTouch(TouchPhase::Began, {120, 10}, 1);
    window->injectTouch(TouchPhase::Began, {10, 10}, 2);
    window->cancelAllTouches();
    EXPECT_EQ(log, (std::vector<std::string>{"right began 20,10", "left began 10,10", "right cancelled 20,10",
                                             "left cancelled 10,10"}));
}

TEST_F(TouchTest, UnhandledTouchesTravelUpTheResponderChain) {
    auto outer = std::make_shared<TouchLog>("outer", Rect(0, 0, 200, 200), &log);
    auto plain = std::make_shared<View>(Rect(50, 50, 50, 50));
    window->addSubview(outer);
    outer->addSubview(plain);
    // The tap hits the plain view, which handles nothing, so its superview gets it. The log shows
    // 60,70 in the outer view's coordinates and not 10,20 as the plain view would see it.
    window->tap({60, 70});
    EXPECT_EQ(log, (std::vector<std::string>{"outer began 60,70", "outer ended 60,70"}));

    // A window that takes no touches drops them.
    log.clear();
    window->setUserInteractionEnabled(false);
    window->tap({60, 70});
    EXPECT_TRUE(log.empty());
}

TEST_F(TouchTest, TapsInQuickSuccessionCountUp) {
    std::vector<int> counts;
    struct Counter : View {
        using View::View;
        std::vector<int>* counts = nullptr;
        void touchesBegan(const ui::TouchSet& t, const ui::Event&) override { counts->push_back(t.front()->tapCount()); }
        // Empty on purpose: handling the call here keeps the ended touch from travelling up the
        // responder chain.
        void touchesEnded(const ui::TouchSet&, const ui::Event&) override {}
    };
    auto view = std::make_shared<Counter>(Rect(0, 0, 100, 100));
    view->counts = &counts;
    window->addSubview(view);
    // The second tap comes 0.2 seconds later and 2 points away, so it counts as 2. After a full
    // second the count starts again at 1.
    window->tap({10, 10});
    time.advance(0.2);
    window->tap({12, 10});
    time.advance(1);
    window->tap({12, 10});
    EXPECT_EQ(counts, (std::vector<int>{1, 2, 1}));
}

// Claims the touches once the finger has moved far enough.
struct DragRecognizer : ui::TouchRecognizer {
    std::vector<std::string>* log;
    Point start;
    // Stays true once set, so one instance fits one touch sequence; the test below takes the
    // recognizer off before it taps again.
    bool claimed = false;
    explicit DragRecognizer(std::vector<std::string>* log) : log(log) {}
    void touchesBegan(const ui::TouchSet& t, const ui::Event&) override {
        // Window coordinates keep the distance independent of the view the recognizer is attached
        // to.
        start = t.front()->windowLocation();
        log->push_back("recognizer began");
    }
    void touchesMoved(const ui::TouchSet& t, const ui::Event&) override {
        // Only movement to the right counts, and it must be more than 10 points from the start.
        // From x 10, a move to 15 gives 5 and claims nothing, while a move to 40 gives 30 and
        // claims the touches.
        if (t.front()->windowLocation().x - start.x > 10) claimed = true;
        log->push_back("recognizer moved");
    }
    void touchesEnded(const ui::TouchSet&, const ui::Event&) override { log->push_back("recognizer ended"); }
    void touchesCancelled(const ui::TouchSet&, const ui::Event&) override { log->push_back("recognizer cancelled"); }
    bool claimsTouches() const override { return claimed; }
};

TEST_F(TouchTest, RecognizersSeeTouchesFirstAndCanTakeThemFromTheView) {
    auto container = std::make_shared<View>(Rect(0, 0, 300, 300));
    auto leaf = std::make_shared<TouchLog>("leaf", Rect(0, 0, 100, 100), &log);
    window->addSubview(container);
    container->addSubview(leaf);
    auto recognizer = std::make_shared<DragRecognizer>(&log);
    container->addGestureRecognizer(recognizer);  // on an ancestor: still sees the leaf's touches

    window->injectTouch(TouchPhase::Began, {10, 10});
    window->injectTouch(TouchPhase::Moved, {15, 10});
    window->injectTouch(TouchPhase::Moved, {40, 10});
    window->injectTouch(TouchPhase::Moved, {50, 10});
    window->injectTouch(TouchPhase::Ended, {50, 10});
    // The recognizer gets each call before the leaf. On the move that claims the touch the leaf
    // gets a cancel in place of the move, and after that it hears nothing, not even the end, while
    // the recognizer follows the finger until it lifts.
    EXPECT_EQ(log, (std::vector<std::string>{"recognizer began", "leaf began 10,10", "recognizer moved",
                                             "leaf moved 15,10", "recognizer moved", "leaf cancelled 40,10",
                                             "recognizer moved", "recognizer ended"}));

    log.clear();
    container->removeGestureRecognizer(recognizer.get());
    window->tap({10, 10});
    EXPECT_EQ(log, (std::vector<std::string>{"leaf began 10,10", "leaf ended 10,10"}));
}

// Adds a button to the window that the base SetUp creates, so the base must run first. The button
// covers x 100 to 180 and y 100 to 140, the numbers behind the inside and outside cases below.
struct ControlTest : TouchTest {
    void SetUp() override {
        TouchTest::SetUp();
        button = std::make_shared<Control>(Rect(100, 100, 80, 40));
        window->addSubview(button);
        button->addAction(ui::ControlEventAllTouchEvents, [this](Control& sender, const ui::Event* event) {
            // A failed assertion returns from this lambda only, which keeps the code after it from
            // running but does not stop the test itself.
            ASSERT_NE(event, nullptr);
            log.push_back(sender.isHighlighted() ? "h" : "-");  // the highlight as each event goes out
        });
    }
    std::shared_ptr<Control> button;
};

TEST_F(ControlTest, SendsEventsInOrderAndTellsUpInsideFromUpOutside) {
    std::vector<std::string> events;
    const std::pair<unsigned, const char*> names[] = {
        {ui::ControlEventTouchDown, "down"},           {ui::ControlEventTouchDragInside, "drag inside"},
        {ui::ControlEventTouchDragOutside, "drag outside"}, {ui::ControlEventTouchDragEnter, "enter"},
        {ui::ControlEventTouchDragExit, "exit"},       {ui::ControlEventTouchUpInside, "up inside"},
        {ui::ControlEventTouchUpOutside, "up outside"}, {ui::ControlEventTouchCancel, "cancel"},
    };
    // Each handler keeps its own copy of the name, since the loop variables end with each pass,
    // and refers to the shared list, which must outlive the sends.
    for (const auto& [event, text] : names)
        button->addAction(event, [&events, text = std::string(text)](Control&) { events.push_back(text); });

    // Within the slack around the bounds a touch still counts as inside.
    window->injectTouch(TouchPhase::Began, {120, 120});
    EXPECT_TRUE(button->isHighlighted());
    window->injectTouch(TouchPhase::Moved, {240, 120});  // 60 points right of the bounds
    window->injectTouch(TouchPhase::Moved, {260, 120});  // 80 points: outside
    EXPECT_FALSE(button->isHighlighted());
    window->injectTouch(TouchPhase::Moved, {170, 130});
    window->injectTouch(TouchPhase::Ended, {170, 130});
    // Crossing the edge sends two events for one move: to 260 gives "exit" and then "drag
    // outside", back to 170 gives "enter" and then "drag inside". The move to 240 stays within the
    // slack and counts as a plain drag inside.
    EXPECT_EQ(events, (std::vector<std::string>{"down", "drag inside", "exit", "drag outside", "enter", "drag inside",
                                                "up inside"}));
    EXPECT_FALSE(button->isHighlighted());

    events.clear();
    window->injectTouch(TouchPhase::Began, {120, 120});
    // No move comes before this end, so the end location alone decides. At y 300 it is 160 points
    // below the bottom edge at 140, well beyond the slack.
    window->injectTouch(TouchPhase::Ended, {120, 300});
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up outside"}));

    // A second finger on the control neither starts nor ends its tracking.
    events.clear();
    window->injectTouch(TouchPhase::Began, {120, 120}, 0);
    window->injectTouch(TouchPhase::Began, {130, 120}, 1);
    window->injectTouch(TouchPhase::Ended, {130, 120}, 1);
    // Lifting finger 1 leaves the control tracking finger 0, and only the lift of finger 0 sends
    // "up inside".
    EXPECT_TRUE(button->isTracking());
    window->injectTouch(TouchPhase::Ended, {120, 120}, 0);
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up inside"}));

    events.clear();
    window->injectTouch(TouchPhase::Began, {120, 120});
    window->cancelAllTouches();
    EXPECT_EQ(events, (std::vector<std::string>{"down", "cancel"}));
    // The catch-all handler saw the highlight go on at touch-down and off before up and cancel.
    EXPECT_EQ(log.front(), "h");
    EXPECT_EQ(log.back(), "-");
}

TEST_F(ControlTest, DisabledControlsSwallowTouchesAndRemovedHandlersStaySilent) {
    int ups = 0;
    auto token = button->addAction(ui::ControlEventTouchUpInside, [&](Control&) { ++ups; });
    button->setEnabled(false);
    EXPECT_EQ(button->state(), unsigned(ui::ControlStateDisabled));
    window->tap({120, 120});
    EXPECT_EQ(ups, 0);
    // The catch-all handler from SetUp stayed silent too, so a disabled control sends no touch
    // event at all.
    EXPECT_TRUE(log.empty());

    button->setEnabled(true);
    window->tap({120, 120});
    EXPECT_EQ(ups, 1);
    button->removeAction(token);
    window->tap({120, 120});
    EXPECT_EQ(ups, 1);

    // A handler that removes itself while the actions are being sent.
    Control::ActionToken self = 0;
    int once = 0;
    self = button->addAction(ui::ControlEventValueChanged, [&](Control& c) {
        ++once;
        c.removeAction(self);
    });
    button->sendActions(ui::ControlEventValueChanged);
    // The first send ran the handler and removed it, so this one finds nothing to call and the
    // count stays at 1.
    button->sendActions(ui::ControlEventValueChanged);
    EXPECT_EQ(once, 1);
    button->setSelected(true);
    // Exact equality also shows that no highlighted or disabled bit is left over from the taps
    // above.
    EXPECT_EQ(button->state(), unsigned(ui::ControlStateSelected));
}

struct ShakeTarget : View {
    std::vector<std::string>* log;
    // Decides three things at once: whether the view may become first responder, which name it
    // logs, and whether it stops the shake or hands it on through View::motionEnded.
    bool first;
    ShakeTarget(std::vector<std::string>* log, bool first) : log(log), first(first) {}
    bool canBecomeFirstResponder() const override { return first; }
    void motionEnded(ui::MotionType motion, const ui::Event& event) override {
        log->push_back(first ? "first" : "ancestor");
        if (!first) View::motionEnded(motion, event);
    }
};

TEST_F(TouchTest, AShakeGoesToTheFirstResponderAndUpItsChain) {
    auto ancestor = std::make_shared<ShakeTarget>(&log, false);
    auto plain = std::make_shared<View>();
    auto first = std::make_shared<ShakeTarget>(&log, true);
    // Its own canBecomeFirstResponder says yes, but that is not enough without a window.
    EXPECT_FALSE(first->becomeFirstResponder());  // not in a window yet
    window->addSubview(ancestor);
    ancestor->addSubview(plain);
    plain->addSubview(first);
    window->makeKeyAndVisible();

    // No first responder: the window has it and passes it to the application, then to its delegate.
    struct Delegate : ui::ApplicationDelegate, ui::Responder {
        std::vector<std::string>* log = nullptr;
        // The application can pass the shake on to its delegate because this delegate is a
        // responder as well.
        void motionEnded(ui::MotionType, const ui::Event&) override { log->push_back("delegate"); }
    };
    auto delegate = std::make_shared<Delegate>();
    delegate->log = &log;
    ui::Application::shared().setDelegate(delegate);
    ui::Application::shared().shake();
    EXPECT_EQ(log, (std::vector<std::string>{"delegate"}));
    // Must go before the later shakes: the last one is forwarded beyond the ancestor and would add
    // a "delegate" entry.
    ui::Application::shared().setDelegate(nullptr);
    log.clear();

    ASSERT_TRUE(first->becomeFirstResponder());
    EXPECT_TRUE(first->isFirstResponder());
    // Refused because its flag is false, and the refusal leaves the current first responder in
    // place, as the next shake shows.
    EXPECT_FALSE(ancestor->becomeFirstResponder());
    ui::Application::shared().shake();
    EXPECT_EQ(log, (std::vector<std::string>{"first"}));

    // The first responder passes it on: the plain view forwards to the ancestor, which logs and forwards on.
    log.clear();
    // The view stays first responder, but from now on it logs "ancestor" and forwards. The two
    // equal entries below therefore come from two views: this one first, then the real ancestor.
    first->first = false;
    ui::Application::shared().shake();
    EXPECT_EQ(log, (std::vector<std::string>{"ancestor", "ancestor"}));

    // Leaving the window resigns it.
    plain->removeFromSuperview();
    EXPECT_EQ(ui::Responder::firstResponder(), nullptr);
}

}  // namespace
