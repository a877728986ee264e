/*
 * Plays finger movements into a window holding a carousel and checks where the strip stops, which
 * item a tap picks, how items are stacked and turned, and how item views are recycled. One object
 * serves as both data source and delegate: it builds numbered labels, counts new against reused
 * ones, and records taps. Touches enter through the window and the manual clock drives the
 * animation, so a test has to advance time before it can see a scroll move or finish. Scroll
 * offsets are measured in items, with item i centred at offset i. A changed item count is followed
 * by reloadData before the strip is used again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/RecordingCanvas.h"
#include "platform/ui/Application.h"
#include "platform/ui/Carousel.h"
#include "platform/ui/Label.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"
#include "tests/support/ManualTime.h"

namespace {

using graphics::Color;
using graphics::Point;
using graphics::Rect;
using ui::Carousel;
using ui::TouchPhase;

// Items of 100 x 100 points, each a colour of its own; counts the views made and reused.
struct Source : ui::CarouselDataSource, ui::CarouselDelegate {
    // Tests change this in place and then call reloadData.
    std::size_t count = 9;
    int made = 0, reused = 0;
    std::vector<std::size_t> taps;
    // Runs parallel to taps: entry k is the item that was current when tap k was reported.
    std::vector<std::ptrdiff_t> currentAtTap;
    std::size_t numberOfItemsInCarousel(Carousel&) override { return count; }
    std::shared_ptr<ui::View> viewForItemAtIndex(Carousel&, std::size_t index, std::shared_ptr<ui::View> reusing) override {
        // The cast gives null both when no view is offered and when it is not a label, so either
        // way a new one is made.
        std::shared_ptr<ui::Label> label = std::dynamic_pointer_cast<ui::Label>(reusing);
        if (label) {
            ++reused;
        } else {
            ++made;
            label = std::make_shared<ui::Label>(Rect(0, 0, 100, 100));
            label->setTextAlignment(graphics::TextAlignment::Center);
            label->setFont(graphics::Font::boldSystemFont(36));
            label->setTextColor(Color::white());
        }
        // Text and colour are set on both paths, since a reused label still shows its former item.
        // Font and alignment are the same for all items and are set once.
        label->setText(std::to_string(index));
        static const std::uint64_t palette[] = {0xc0392b, 0xd35400, 0xf39c12, 0x27ae60, 0x16a085,
                                                0x2980b9, 0x8e44ad, 0x7f8c8d, 0x2c3e50};
        // The remainder keeps long strips inside the nine colours: item 1000 takes colour 1, as
        // 1000 = 111 * 9 + 1.
        label->setBackgroundColor(Color::fromHex(palette[index % 9]));
        return label;
    }
    void carouselDidSelectItemAtIndex(Carousel& carousel, std::size_t index) override {
        taps.push_back(index);
        currentAtTap.push_back(carousel.currentItemIndex());
    }
};

class CarouselTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::Application::resetShared();
        window = std::make_shared<ui::Window>(Rect(0, 0, 320, 480));
        window->setBackgroundColor(Color::fromHex(0x2b2118));
        // The strip covers y 100 to 270, which puts its centre at (160, 185), the point where
        // drags start.
        carousel = std::make_shared<Carousel>(Rect(0, 100, 320, 170));
        carousel->setDataSource(source);
        carousel->setDelegate(source);
        window->addSubview(carousel);
        carousel->reloadData();
    }
    void TearDown() override { ui::Application::resetShared(); }

    void touch(TouchPhase phase, Point p) { window->injectTouch(phase, p); }
    // A drag across the strip in `steps` moves one frame apart; a slow one waits for the velocity to die.
    void drag(double dx, int steps, bool slow) {
        const Point from{160, 185};
        touch(TouchPhase::Began, from);
        for (int i = 1; i <= steps; ++i) {
            // Time passes before each move, so every step has a duration from which a speed can be
            // worked out.
            time.advance(1.0 / 60);
            touch(TouchPhase::Moved, {from.x + dx * i / steps, from.y});
        }
        if (slow) {
            time.advance(0.2);
            // The repeated move at the same place, 0.2 seconds later, shows the strip a resting
            // finger. Without it the lift would count as a flick.
            touch(TouchPhase::Moved, {from.x + dx, from.y});
        }
        touch(TouchPhase::Ended, {from.x + dx, from.y});
    }
    void tap(Point p) {
        touch(TouchPhase::Began, p);
        touch(TouchPhase::Ended, p);
    }
    // Where the middle of item i shows now, in the window.
    Point middleOf(std::size_t index) {
        auto view = carousel->itemViewAtIndex(index);
        // An item that has no view at the moment gives a point outside the window.
        return view ? view->convertPointTo({50, 50}, nullptr) : Point{-1, -1};
    }
    void runOut() {
        // The limit of 600 frames, 10 seconds, turns a scroll that never ends into a failed
        // expectation and not a hanging test.
        for (int i = 0; i < 600 && carousel->isScrolling(); ++i) time.advance(1.0 / 60);
    }

    testsupport::ManualTime time;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<Carousel> carousel;
    std::shared_ptr<Source> source = std::make_shared<Source>();
};

TEST_F(CarouselTest, DragsFollowTheFingerAndReleasesEndOnWholeItemsOnTheClock) {
    // 100 points of drag make one item, and a drag to the left raises the offset. From 0, -150
    // gives 1.5, which settles on 2. From 4, 33.3 to the right gives 3.667 and returns to 4. From
    // 1, 400 to the right would give -3 but is held at 0, and from 7, 400 to the left would give
    // 11 but is held at 8, the last of nine items.
    struct Case {
        const char* name;
        double start;
        double dx;
        bool slow;
        double whileHeld;  // offset at the lift, for slow drags
        double end;
    } cases[] = {
        {"one and a half items left, held still", 0, -150, true, 1.5, 2},
        {"a third item right, held still", 4, 33.3, true, 3.667, 4},
        {"past the first item", 1, 400, true, 0, 0},
        {"past the last item", 7, -400, true, 8, 8},
    };
    for (const auto& c : cases) {
        // Jumps without animation, so each case starts at rest whatever the one before it left.
        carousel->scrollToItemAtIndex(std::ptrdiff_t(c.start), false);
        drag(c.dx, 10, c.slow);
        EXPECT_NEAR(carousel->scrollOffset(), c.whileHeld, 0.01) << c.name;
        // A drag held at either end is already on its final item, so the half-way check applies
        // only if a scroll is running.
        if (carousel->isScrolling()) {
            time.advance(Carousel::kScrollDuration / 2);
            EXPECT_NE(carousel->scrollOffset(), c.end) << c.name << ": half way, not there yet";
        }
        // One frame more than the duration, so that the clock is past the end of the scroll. The
        // offset must then equal the item index exactly, not nearly.
        time.advance(Carousel::kScrollDuration / 2 + 1.0 / 60);
        EXPECT_EQ(carousel->scrollOffset(), c.end) << c.name;
        EXPECT_FALSE(carousel->isScrolling()) << c.name;
        EXPECT_EQ(carousel->currentItemIndex(), std::ptrdiff_t(c.end)) << c.name;
    }
}

TEST_F(CarouselTest, AFlickDeceleratesOverSeveralItemsAndSettlesOnOne) {
    carousel->scrollToItemAtIndex(0, false);
    drag(-100, 5, false);  // one item in 5 frames: 12 items per second
    const double released = carousel->scrollOffset();
    EXPECT_NEAR(released, 1, 0.01);
    ASSERT_TRUE(carousel->isScrolling());
    time.advance(0.1);
    EXPECT_GT(carousel->scrollOffset(), released) << "momentum carries it on";
    runOut();
    EXPECT_FALSE(carousel->isScrolling());
    EXPECT_EQ(carousel->scrollOffset(), std::round(carousel->scrollOffset()));
    // At least three items beyond the release shows real coasting, while staying below 8, the last
    // index, shows that it slowed down by itself.
    EXPECT_GE(carousel->scrollOffset(), released + 3);
    EXPECT_LT(carousel->scrollOffset(), 8) << "it ran out before the end";

    // A flick towards the far end stops there.
    source->count = 12;
    carousel->reloadData();
    // Three items in three frames is 60 items per second, five times the speed of the first flick,
    // so the strip reaches the last index, 11, and must stop on it.
    drag(-300, 3, false);
    runOut();
    EXPECT_EQ(carousel->scrollOffset(), 11);
}

TEST_F(CarouselTest, ATapPicksTheFrontItemTellsTheDelegateFirstAndCentresASideItem) {
    carousel->scrollToItemAtIndex(4, false);
    // The middle of the strip: item 4 lies over the inner edges of 3 and 5.
    tap({160, 185});
    EXPECT_EQ(source->taps, std::vector<std::size_t>{4});
    EXPECT_FALSE(carousel->isScrolling()) << "the centred item stays";
    // Near the centre item's right edge, where item 5 lies under it.
    tap({205, 185});
    // The centred item is flat and 100 points wide, so it covers x 110 to 210. The point at 205
    // belongs to it although item 5 reaches under that edge.
    EXPECT_EQ(source->taps.back(), 4u);

    const Point side = middleOf(5);
    // The point has to lie beyond the centre item's edge at 210, or the tap would pick item 4
    // again and the checks below would mean nothing.
    ASSERT_GT(side.x, 210);
    tap(side);
    ASSERT_EQ(source->taps.size(), 3u);
    EXPECT_EQ(source->taps.back(), 5u);
    EXPECT_EQ(source->currentAtTap.back(), 4) << "the delegate hears the tap before anything moves";
    // The tap only starts the scroll. The current item changes as the clock advances.
    EXPECT_EQ(carousel->currentItemIndex(), 4);
    time.advance(Carousel::kScrollDuration + 1.0 / 60);
    EXPECT_EQ(carousel->scrollOffset(), 5);
    EXPECT_NEAR(middleOf(5).x, 160, 1e-6);

    // Outside every item: nothing.
    tap({160, 105});
    // The point is inside the strip, which starts at y 100, but above the items, which are 100
    // points high around y 185 and so begin at 135.
    EXPECT_EQ(source->taps.size(), 3u);
}

TEST_F(CarouselTest, NearerItemsAreDrawnAboveAndTurnTowardsTheMiddle) {
    carousel->scrollToItemAtIndex(4, false);
    std::vector<std::size_t> order;  // back to front
    // Each item view sits in a container of its own, so the stacking order is found by matching
    // the carousel's subviews with the superviews of the items. A container that matches no item
    // adds nothing.
    for (const auto& container : carousel->subviews())
        for (std::size_t i = 0; i < source->count; ++i)
            if (carousel->itemViewAtIndex(i) && carousel->itemViewAtIndex(i)->superview() == container) order.push_back(i);
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.back(), 4u);
    // Equal distances are allowed, since items 3 and 5 are equally far from 4 and may come in
    // either order.
    for (std::size_t k = 1; k < order.size(); ++k)
        EXPECT_LE(std::fabs(double(order[k]) - 4), std::fabs(double(order[k - 1]) - 4)) << k;

    // The centre is flat; a side item's edge towards the middle is farther away, so shorter.
    graphics::RecordingCanvas canvas({320, 480});
    ui::renderLayer(*window->layer(), canvas);
    const auto quads = canvas.operations(graphics::RecordedOperation::Kind::DrawImageInQuad);
    ASSERT_GE(quads.size(), 3u);
    for (const auto& q : quads) {
        // The corners run from top left to top right, bottom right and bottom left, so 0 and 3
        // make the left edge, 1 and 2 the right one.
        const double leftEdge = q.quad[3].y - q.quad[0].y, rightEdge = q.quad[2].y - q.quad[1].y;
        const double middle = (q.quad[0].x + q.quad[1].x) / 2;
        if (std::fabs(middle - 160) < 1) {
            // The centred item keeps its full 100 points both ways, so the perspective leaves a
            // flat item's size alone.
            EXPECT_NEAR(leftEdge, 100, 1e-6);
            EXPECT_NEAR(q.quad[1].x - q.quad[0].x, 100, 1e-6);
        } else if (middle > 160) {
            EXPECT_LT(leftEdge, rightEdge);
        } else {
            EXPECT_GT(leftEdge, rightEdge);
        }
    }
    // Turned by 45 degrees from one item away on, a quarter item apart after the first.
    const auto one = Carousel::itemTransform(1, 100), two = Carousel::itemTransform(2, 100);
    const auto half = Carousel::itemTransform(0.5, 100);
    // The first item of distance moves a view by 0.75 of the width and the next by 0.25: 75 at
    // one, 75 + 25 = 100 at two, and half of 75 at a half.
    EXPECT_NEAR(one.m[0][3], 75, 1e-9);
    EXPECT_NEAR(two.m[0][3], 100, 1e-9);
    EXPECT_NEAR(half.m[0][3], 37.5, 1e-9);
    // The first matrix element is the cosine of the turn, so acos gives back the angle. It grows
    // evenly to 45 degrees at one item, with 22.5 at half an item, and then stays.
    EXPECT_NEAR(std::acos(one.m[0][0]), std::acos(two.m[0][0]), 1e-12) << "the turn stops at one item";
    EXPECT_NEAR(std::acos(one.m[0][0]) * 180 / 3.141592653589793, 45, 1e-9);
    EXPECT_NEAR(std::acos(half.m[0][0]) * 180 / 3.141592653589793, 22.5, 1e-9);

    const graphics::Image shot = window->renderImage(2);
    const char* folder = std::getenv("TEST_ARTIFACTS");
    // getenv returns null for an unset variable, and a string must not be built from null, hence
    // the test before the conversion.
    const std::string dir = folder ? folder : std::filesystem::temp_directory_path().string();
    ASSERT_TRUE(graphics::writePNGFile(shot, dir + "/carousel_turned_items.png"));
}

TEST_F(CarouselTest, OnlyVisibleItemsHaveViewsAndLeavingViewsAreReused) {
    source->count = 2000;
    // Clears what the load in SetUp counted, so the numbers below belong to this test.
    source->made = source->reused = 0;
    carousel->reloadData();
    const auto shown = carousel->indexesForVisibleItems();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), 0u);
    EXPECT_LE(shown.size(), 12u);
    // The reload hands the views it showed back for reuse.
    EXPECT_EQ(source->made, 0);
    EXPECT_EQ(std::size_t(source->reused), shown.size());

    carousel->scrollToItemAtIndex(1000, false);
    const auto middle = carousel->indexesForVisibleItems();
    // At the first item only one side of the strip is filled. In the middle both are, so up to
    // twice as many items show.
    EXPECT_LE(middle.size(), 2 * shown.size());
    EXPECT_TRUE(std::find(middle.begin(), middle.end(), 1000u) != middle.end());
    // Mirrors the last index about 1000: if the last were 1004, the first would have to be 996.
    EXPECT_EQ(middle.front(), 1000 - (middle.back() - 1000)) << "as many on each side";
    // Walking the strip item by item makes no new views once the pool holds enough.
    const int madeBefore = source->made;
    for (int i = 1; i <= 50; ++i) carousel->scrollToItemAtIndex(1000 + i, false);
    EXPECT_EQ(source->made, madeBefore);
    // Each step brings at least one new item in at the leading side, so 50 steps need at least 50
    // views from the pool.
    EXPECT_GE(source->reused, 50);
    EXPECT_EQ(carousel->indexesForVisibleItems().size(), middle.size());
    EXPECT_LE(std::size_t(source->made), middle.size() + 1);

    // An index beyond the end is brought back to the last item, 1999, also when the scroll is
    // animated.
    carousel->scrollToItemAtIndex(5000, true);
    time.advance(Carousel::kScrollDuration + 1.0 / 60);
    EXPECT_EQ(carousel->currentItemIndex(), 1999);
    EXPECT_EQ(carousel->indexesForVisibleItems().back(), 1999u);
}

TEST_F(CarouselTest, AnEmptyStripHasNoCurrentItemAndIgnoresScrollsAndTouches) {
    source->count = 0;
    carousel->reloadData();
    EXPECT_EQ(carousel->currentItemIndex(), -1);
    EXPECT_TRUE(carousel->indexesForVisibleItems().empty());
    // Neither a negative index nor one past the end may start a scroll or move the offset while
    // there are no items.
    carousel->scrollToItemAtIndex(-1, true);
    carousel->scrollToItemAtIndex(3, false);
    EXPECT_FALSE(carousel->isScrolling());
    EXPECT_EQ(carousel->scrollOffset(), 0);
    drag(-150, 10, false);
    tap({160, 185});
    EXPECT_TRUE(source->taps.empty());
    EXPECT_EQ(carousel->currentItemIndex(), -1);

    // Items again: the strip starts on the first; a reload keeps the offset where it can.
    source->count = 5;
    carousel->reloadData();
    EXPECT_EQ(carousel->currentItemIndex(), 0);
    carousel->scrollToItemAtIndex(4, false);
    source->count = 3;
    carousel->reloadData();
    // Offset 4 no longer exists with three items, so the reload pulls it back to the last one, 2.
    EXPECT_EQ(carousel->currentItemIndex(), 2);
}

}  // namespace
