#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/graphics/Geometry.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Control.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Window.h"
#include "tests/support/ManualTime.h"

namespace {

using graphics::Point;
using graphics::Rect;
using graphics::Size;
using ui::ScrollView;
using ui::TouchPhase;

// Logs the delegate calls in order; didScroll calls are counted, not logged.
struct Recorder : ui::ScrollViewDelegate {
    std::vector<std::string> calls;
    int scrolls = 0;
    void scrollViewDidScroll(ScrollView&) override { ++scrolls; }
    void scrollViewWillBeginDragging(ScrollView&) override { calls.push_back("willBeginDragging"); }
    void scrollViewDidEndDragging(ScrollView&, bool decelerate) override {
        calls.push_back(decelerate ? "didEndDragging decelerate" : "didEndDragging");
    }
    void scrollViewWillBeginDecelerating(ScrollView&) override { calls.push_back("willBeginDecelerating"); }
    void scrollViewDidEndDecelerating(ScrollView&) override { calls.push_back("didEndDecelerating"); }
    void scrollViewDidEndScrollingAnimation(ScrollView&) override { calls.push_back("didEndScrollingAnimation"); }
};

class ScrollViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::Application::resetShared();
        window = std::make_shared<ui::Window>(Rect(0, 0, 320, 480));
        scroll = std::make_shared<ScrollView>(Rect(0, 0, 320, 480));
        scroll->setContentSize({320, 2000});
        scroll->setDelegate(recorder);
        window->addSubview(scroll);
    }
    void TearDown() override { ui::Application::resetShared(); }

    void touch(TouchPhase phase, Point p) { window->injectTouch(phase, p); }
    // A drag of `steps` moves, one frame apart.
    void drag(Point from, Point to, int steps = 10, double interval = 1.0 / 60, bool lift = true) {
        touch(TouchPhase::Began, from);
        for (int i = 1; i <= steps; ++i) {
            time.advance(interval);
            const double f = double(i) / steps;
            touch(TouchPhase::Moved, {from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f});
        }
        if (lift) touch(TouchPhase::Ended, to);
    }
    // Holds the finger still long enough for the velocity to die, then lifts.
    void dragSlowly(Point from, Point to) {
        drag(from, to, 10, 1.0 / 60, false);
        time.advance(0.2);
        touch(TouchPhase::Moved, to);
        touch(TouchPhase::Ended, to);
    }

    testsupport::ManualTime time;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<ScrollView> scroll;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(ScrollViewTest, DraggingMovesTheContentWithTheFingerAndStopsWhereItIsReleasedStill) {
    dragSlowly({160, 400}, {160, 200});
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 200);
    EXPECT_DOUBLE_EQ(scroll->contentOffset().x, 0);  // the content is not wider than the view
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"willBeginDragging", "didEndDragging"}));
    EXPECT_GT(recorder->scrolls, 5);
    EXPECT_FALSE(scroll->isDragging());
    EXPECT_FALSE(scroll->isDecelerating());
}

TEST_F(ScrollViewTest, ScrollIndicatorsShowWhileTheContentMovesAndFadeAfterwards) {
    auto shownAlpha = [](const std::shared_ptr<ui::View>& bar) {
        return bar ? std::get<double>(bar->layer()->presentedValue(ui::LayerProperty::Opacity)) : 0.0;
    };
    scroll->setContentOffset({0, 300});  // from code: nothing shows
    EXPECT_EQ(shownAlpha(scroll->verticalScrollIndicator()), 0.0);

    drag({160, 400}, {160, 200}, 10, 1.0 / 60, false);
    auto bar = scroll->verticalScrollIndicator();
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->superview(), scroll);
    EXPECT_EQ(shownAlpha(bar), 1.0);
    EXPECT_EQ(shownAlpha(scroll->horizontalScrollIndicator()), 0.0);  // nothing to scroll sideways
    // Its length is the visible share of the track; its place, the offset's share of the way.
    const double track = 480 - 2 * ScrollView::kIndicatorInset;
    const double length = track * 480 / 2000;
    EXPECT_DOUBLE_EQ(bar->frame().height(), length);
    EXPECT_DOUBLE_EQ(bar->frame().minY(), 500 + ScrollView::kIndicatorInset + (track - length) * 500 / 1520);
    EXPECT_DOUBLE_EQ(bar->frame().maxX(), 320 - ScrollView::kIndicatorInset);

    time.advance(0.2);
    touch(TouchPhase::Moved, {160, 200});
    touch(TouchPhase::Ended, {160, 200});
    time.advance(ScrollView::kIndicatorFadeDelay * 0.8);
    EXPECT_EQ(shownAlpha(bar), 1.0);
    time.advance(ScrollView::kIndicatorFadeDelay * 0.2 + ScrollView::kIndicatorFadeDuration / 2);
    EXPECT_GT(shownAlpha(bar), 0.0);
    EXPECT_LT(shownAlpha(bar), 1.0);
    time.advance(ScrollView::kIndicatorFadeDuration);
    EXPECT_EQ(shownAlpha(bar), 0.0);

    // A fling keeps it up until the content rests; switched off, it never shows.
    drag({160, 400}, {160, 250}, 5, 1.0 / 60);
    time.advance(0.3);
    EXPECT_TRUE(scroll->isDecelerating());
    EXPECT_EQ(shownAlpha(bar), 1.0);
    time.advance(10);
    EXPECT_EQ(shownAlpha(bar), 0.0);
    scroll->setShowsVerticalScrollIndicator(false);
    drag({160, 400}, {160, 200}, 10, 1.0 / 60, false);
    EXPECT_EQ(shownAlpha(bar), 0.0);
    touch(TouchPhase::Ended, {160, 200});
}

TEST_F(ScrollViewTest, AFlingDeceleratesOnTheClockAndEndsWithinTheContent) {
    drag({160, 400}, {160, 250}, 5, 1.0 / 60);
    const double released = scroll->contentOffset().y;
    EXPECT_TRUE(scroll->isDecelerating());
    EXPECT_EQ(recorder->calls.back(), "willBeginDecelerating");
    time.advance(0.1);
    const double early = scroll->contentOffset().y;
    EXPECT_GT(early, released);
    time.advance(10);
    EXPECT_FALSE(scroll->isDecelerating());
    EXPECT_GT(scroll->contentOffset().y, early);
    EXPECT_LE(scroll->contentOffset().y, scroll->maximumContentOffset().y);
    EXPECT_EQ(recorder->calls.back(), "didEndDecelerating");
}

// The same fling glides on for about a tenth of the way at the fast rate (0.99 per ms against 0.998).
TEST_F(ScrollViewTest, TheFastDecelerationRateStopsTheSameFlingSooner) {
    scroll->setContentSize({320, 100000});
    auto glide = [&](double rate) {
        scroll->setContentOffset({0, 0});
        scroll->setDecelerationRate(rate);
        drag({160, 400}, {160, 300}, 5, 1.0 / 60);
        const double released = scroll->contentOffset().y;
        time.advance(20);
        EXPECT_FALSE(scroll->isDecelerating());
        return scroll->contentOffset().y - released;
    };
    EXPECT_EQ(scroll->decelerationRate(), ScrollView::kDecelerationRateNormal);
    const double normal = glide(ScrollView::kDecelerationRateNormal);
    const double fast = glide(ScrollView::kDecelerationRateFast);
    ASSERT_GT(fast, 0);
    // The glide is v / (1000 ln(1 / rate)): the ratio of the two logarithms, about 5.
    EXPECT_NEAR(normal / fast, std::log(0.99) / std::log(0.998), 0.6);
}

TEST_F(ScrollViewTest, PullingPastAnEdgeMovesHalfAsFarAndSpringsBack) {
    drag({160, 100}, {160, 300}, 10, 1.0 / 60, false);
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, -100);
    time.advance(0.2);
    touch(TouchPhase::Ended, {160, 300});
    EXPECT_EQ(recorder->calls.back(), "willBeginDecelerating");
    time.advance(1);
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 0);
    EXPECT_EQ(recorder->calls.back(), "didEndDecelerating");

    // Without bouncing the content stops at the edge.
    scroll->setBounces(false);
    dragSlowly({160, 100}, {160, 300});
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 0);
}

TEST_F(ScrollViewTest, PagingSettlesOnAPageAndAFlingTurnsOnlyOne) {
    scroll->setContentSize({320 * 5, 480});
    scroll->setPagingEnabled(true);
    // A slow drag of less than half a page comes back.
    dragSlowly({300, 200}, {200, 200});
    time.advance(1);
    EXPECT_DOUBLE_EQ(scroll->contentOffset().x, 0);
    // More than half a page goes on to the next.
    dragSlowly({300, 200}, {100, 200});
    time.advance(1);
    EXPECT_DOUBLE_EQ(scroll->contentOffset().x, 320);
    // A quick short fling turns one page, however fast.
    drag({300, 200}, {200, 200}, 2, 1.0 / 60);
    time.advance(1);
    EXPECT_DOUBLE_EQ(scroll->contentOffset().x, 640);
    EXPECT_EQ(recorder->calls.back(), "didEndDecelerating");
}

TEST_F(ScrollViewTest, AnimatedOffsetsReportEachFrameAndTheirEnd) {
    scroll->setContentOffset({0, 300}, true);
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 0);
    time.advance(ScrollView::kAnimationDuration / 2);
    EXPECT_GT(scroll->contentOffset().y, 0);
    EXPECT_LT(scroll->contentOffset().y, 300);
    time.advance(ScrollView::kAnimationDuration);
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 300);
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"didEndScrollingAnimation"}));

    // Not animated: at once, one didScroll, no end call.
    const int before = recorder->scrolls;
    scroll->setContentOffset({0, 40});
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 40);
    EXPECT_EQ(recorder->scrolls, before + 1);
    EXPECT_EQ(recorder->calls.size(), 1u);
}

TEST_F(ScrollViewTest, ScrollRectToVisibleMovesTheLeastAndStaysWithinTheInsets) {
    scroll->setContentInset({20, 0, 30, 0});
    struct Case {
        double start;
        Rect rect;
        double expected;
    } cases[] = {
        {0, {0, 100, 10, 50}, 0},        // already visible
        {0, {0, 600, 10, 50}, 170},      // below: its bottom at the view's bottom
        {500, {0, 100, 10, 50}, 100},    // above: its top at the view's top
        {0, {0, 1990, 10, 100}, 1550},   // past the end: the limit, content + bottom inset
        {500, {0, -100, 10, 10}, -20},   // before the start: the top inset
    };
    for (const auto& c : cases) {
        scroll->setContentOffset({0, c.start});
        scroll->scrollRectToVisible(c.rect, false);
        EXPECT_DOUBLE_EQ(scroll->contentOffset().y, c.expected) << c.rect.origin.y;
    }
}

TEST_F(ScrollViewTest, AControlInTheContentIsCancelledWhenScrollingBegins) {
    auto control = std::make_shared<ui::Control>(Rect(0, 300, 320, 60));
    scroll->addSubview(control);
    std::vector<std::string> events;
    control->addAction(ui::ControlEventTouchDown, [&](ui::Control&) { events.push_back("down"); });
    control->addAction(ui::ControlEventTouchCancel, [&](ui::Control&) { events.push_back("cancel"); });
    control->addAction(ui::ControlEventTouchUpInside, [&](ui::Control&) { events.push_back("up inside"); });

    dragSlowly({160, 330}, {160, 200});
    EXPECT_EQ(events, (std::vector<std::string>{"down", "cancel"}));
    EXPECT_FALSE(control->isTracking());
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 130);

    // A tap still reaches it, and content that fits the view does not scroll at all.
    events.clear();
    scroll->setContentOffset({0, 0});
    window->tap({160, 330});
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up inside"}));
    scroll->setContentSize({320, 480});
    events.clear();
    dragSlowly({160, 330}, {160, 200});
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 0);
    EXPECT_EQ(events, (std::vector<std::string>{"down"})) << "an ordinary drag out of the control";
}

TEST_F(ScrollViewTest, ATurnedScrollViewFollowsTheFingerInItsOwnAxes) {
    // Turned a quarter anticlockwise: its content's y runs from left to right on the screen.
    auto holder = std::make_shared<ui::View>(Rect(0, 0, 480, 320));
    window->addSubview(holder);
    auto turned = std::make_shared<ScrollView>(Rect(0, 0, 320, 480));
    turned->setContentSize({320, 2000});
    turned->setCenter({240, 160});
    turned->setTransform(graphics::AffineTransform::rotation(-M_PI / 2));
    holder->addSubview(turned);
    scroll->setHidden(true);
    drag({20, 160}, {220, 160}, 10, 1.0 / 60, false);  // the finger moves right: pulled past the start
    EXPECT_NEAR(turned->contentOffset().y, -100, 1e-9);
    touch(TouchPhase::Ended, {220, 160});
    time.advance(1);
    EXPECT_NEAR(turned->contentOffset().y, 0, 1e-9);
    dragSlowly({300, 160}, {100, 160});  // the finger moves left: the content moves on
    EXPECT_NEAR(turned->contentOffset().y, 200, 1e-9);
}

}  // namespace
