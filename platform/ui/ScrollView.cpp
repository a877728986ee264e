/*
 * Scrolls by moving the origin of the view's bounds, so the content offset is that origin and the
 * subviews keep their frames. Drags, timed steps and direct jumps all reach applyOffset, which
 * moves the bounds, places the indicators and tells the delegate. Lifting the finger leads to a
 * page turn, a deceleration, a spring back or rest. The motion state and one repeating timer are
 * shared by decelerations and animations, so a new drag or offset first stops what is running. A
 * motion that runs to its end goes through finishMotion, which sends the closing message.
 */
#include "platform/ui/ScrollView.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/Date.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ViewClassRegistry.h"

namespace ui {

using graphics::Point;
using graphics::Rect;
using graphics::Size;

namespace {

double now() { return foundation::Date::now().timeIntervalSinceReferenceDate(); }

// A fling faster than this (points per second) turns the page even when less than half of it was dragged.
constexpr double kPagingVelocity = 300;
// Past an edge the momentum keeps this share of itself per millisecond, so the overshoot stays short.
constexpr double kOvershootDecay = 0.96;
// Only the timer's interval: step() measures the time that really passed, so a late tick makes a
// larger move rather than a slower scroll.
constexpr double kFrame = 1.0 / 60;

// Turns the delegate question into a function call. The cast holds because setUp gives this gate
// to the pan recognizer alone.
struct PanGate : GestureRecognizerDelegate {
    std::function<bool(PanGestureRecognizer&)> canBegin;
    bool shouldBegin(GestureRecognizer& pan) override { return canBegin(static_cast<PanGestureRecognizer&>(pan)); }
};

}  // namespace

ScrollView::ScrollView() : ScrollView(Rect{}) {}

ScrollView::ScrollView(const Rect& frame) : View(frame) { setUp(); }

ScrollView::~ScrollView() {
    // The timer repeats and its closure has only a weak pointer to the view, so it has to be
    // stopped here rather than left ticking for nothing.
    if (timer_) timer_->invalidate();
}

void ScrollView::setUp() {
    setClipsToBounds(true);
    // Runs from the constructor, when no shared_ptr holds the view yet and a weak pointer would be
    // empty. The closures therefore hold a plain this and must not be called once the view is
    // gone.
    pan_ = std::make_shared<PanGestureRecognizer>([this](GestureRecognizer& recognizer) {
        handlePan(static_cast<PanGestureRecognizer&>(recognizer));
    });
    auto gate = std::make_shared<PanGate>();
    gate->canBegin = [this](PanGestureRecognizer& pan) { return panShouldBegin(pan); };
    panGate_ = gate;
    pan_->setDelegate(gate);
    addGestureRecognizer(pan_);
}

bool ScrollView::panShouldBegin(PanGestureRecognizer&) {
    return scrollEnabled_ && (canScrollHorizontally() || canScrollVertically());
}

void ScrollView::setShowsVerticalScrollIndicator(bool shows) {
    showsVertical_ = shows;
    // Index 0 is the vertical bar and 1 the horizontal one. Turning a bar off hides it at once,
    // while turning it on shows nothing until the next scroll movement.
    if (!shows && indicators_[0]) indicators_[0]->setAlpha(0);
}

void ScrollView::setShowsHorizontalScrollIndicator(bool shows) {
    showsHorizontal_ = shows;
    if (!shows && indicators_[1]) indicators_[1]->setAlpha(0);
}

void ScrollView::showIndicators() {
    // A bar needs a real range to travel. An axis that moves only because it always bounces gets
    // none.
    const bool wanted[2] = {showsVertical_ && maximumContentOffset().y > minimumContentOffset().y,
                            showsHorizontal_ && maximumContentOffset().x > minimumContentOffset().x};
    for (int axis = 0; axis < 2; ++axis) {
        auto& bar = indicators_[axis];
        if (!wanted[axis]) {
            if (bar) bar->setAlpha(0);
            continue;
        }
        // Bars are made on first need, so either entry can be null wherever indicators_ is read.
        if (!bar) {
            bar = std::make_shared<View>(Rect{});
            bar->setBackgroundColor(graphics::Color(0, 0, 0, 0.35));
            bar->layer()->setCornerRadius(kIndicatorThickness / 2);
            bar->setUserInteractionEnabled(false);
        }
        // Subviews added since the last showing would otherwise cover the bar.
        if (bar->superview().get() != this) addSubview(bar);
        else bringSubviewToFront(bar.get());
        bar->setAlpha(1);
    }
}

// The bars are subviews and would scroll away with the content, so their frames are counted from
// the current bounds origin and must be set again after each change of offset.
void ScrollView::placeIndicators() {
    const Rect b = bounds();
    const Point minimum = minimumContentOffset(), maximum = maximumContentOffset();
    // The bar is to the track what the view is to the content, and travels with the offset.
    auto place = [](double offset, double low, double high, double visible, double track) {
        // With a view of 500, content of 1000, no insets and a track of 480, low is 0 and high
        // 500. The bar is then 480 x 500 / 1000 = 240 long, unless the minimum is larger, and an
        // offset of 250 puts it at 0.5 x (480 - 240) = 120.
        const double content = high - low + visible;
        double length = content > 0 ? track * visible / content : track;
        const double progress = high > low ? (offset - low) / (high - low) : 0;
        // Pulled past an edge, the bar shortens instead of leaving the track.
        const double over = progress < 0 ? -progress : (progress > 1 ? progress - 1 : 0);
        // Multiplying by the range turns the overshoot back into points. In the example above, an
        // offset of 550 gives a progress of 1.1, so the bar loses 50 and is 190 long. It then
        // starts at 290 and still ends at the track's end.
        length = std::max(kIndicatorThickness * 2, std::max(kIndicatorMinimumLength, length) - over * (high - low));
        return std::pair{std::clamp(progress, 0.0, 1.0) * (track - length), length};
    };
    const double corner = kIndicatorInset + kIndicatorThickness;  // where the two bars would meet
    if (auto& bar = indicators_[0]) {
        const auto [at, length] = place(b.minY(), minimum.y, maximum.y, b.height(), b.height() - 2 * kIndicatorInset);
        bar->setFrame(Rect(b.maxX() - corner, b.minY() + kIndicatorInset + at, kIndicatorThickness, length));
    }
    if (auto& bar = indicators_[1]) {
        // This track also gives up the corner, so the bar stops short of the vertical one.
        const auto [at, length] = place(b.minX(), minimum.x, maximum.x, b.width(), b.width() - 2 * kIndicatorInset - corner);
        bar->setFrame(Rect(b.minX() + kIndicatorInset + at, b.maxY() - corner, length, kIndicatorThickness));
    }
}

void ScrollView::fadeIndicators() {
    for (auto& bar : indicators_) {
        if (!bar || bar->alpha() == 0) continue;
        // A copy of the pointer for the closure, since bar is a reference into the member array.
        auto faded = bar;
        animate(kIndicatorFadeDuration, kIndicatorFadeDelay, AnimationOptionBeginFromCurrentState,
                [faded] { faded->setAlpha(0); });
    }
}

void ScrollView::setContentSize(Size size) {
    if (size == contentSize_) return;
    contentSize_ = size;
    // The offset is not touched here, even when the new content is too short for it.
    setNeedsLayout();
}

void ScrollView::setContentOffset(Point offset) { setContentOffset(offset, false); }

void ScrollView::setContentOffset(Point offset, bool animated) {
    // Comes before the check, so even an offset that is not finite halts a running motion. The
    // halted motion sends no end message. The offset itself is not clamped: callers may place the
    // content past its edges.
    stopMotion();
    if (!offset.isFinite()) return;
    if (animated && offset != contentOffset()) {
        startAnimation(offset, false);
        return;
    }
    applyOffset(offset);
}

void ScrollView::setContentInset(graphics::EdgeInsets insets) {
    contentInset_ = insets;
    setNeedsLayout();
}

// A top inset of 20 gives a minimum of -20, which shows the content's start 20 points below the
// view's top edge.
Point ScrollView::minimumContentOffset() const { return {-contentInset_.left, -contentInset_.top}; }

// Content 1000 high with a bottom inset of 50 in a view of 500 can scroll to 550. Content that
// fits gets the minimum as its maximum, which also keeps the order of limits that std::clamp
// requires.
Point ScrollView::maximumContentOffset() const {
    const Point minimum = minimumContentOffset();
    const Size size = bounds().size;
    return {std::max(minimum.x, contentSize_.width + contentInset_.right - size.width),
            std::max(minimum.y, contentSize_.height + contentInset_.bottom - size.height)};
}

void ScrollView::scrollRectToVisible(const Rect& rect, bool animated) {
    if (!rect.isFinite() || rect.isNull()) return;
    const Rect r = rect.standardized();
    const Size size = bounds().size;
    Point offset = contentOffset();
    // Along each axis: the far edge into view first, then the near one (it wins when the rectangle is larger).
    if (r.maxX() > offset.x + size.width) offset.x = r.maxX() - size.width;
    if (r.minX() < offset.x) offset.x = r.minX();
    if (r.maxY() > offset.y + size.height) offset.y = r.maxY() - size.height;
    if (r.minY() < offset.y) offset.y = r.minY();
    setContentOffset(clamped(offset), animated);
}

void ScrollView::setScrollEnabled(bool enabled) {
    scrollEnabled_ = enabled;
    pan_->setEnabled(enabled);
}

bool ScrollView::canScrollHorizontally() const {
    return alwaysBounceHorizontal_ || maximumContentOffset().x > minimumContentOffset().x;
}

bool ScrollView::canScrollVertically() const {
    return alwaysBounceVertical_ || maximumContentOffset().y > minimumContentOffset().y;
}

Point ScrollView::clamped(Point offset) const {
    const Point minimum = minimumContentOffset(), maximum = maximumContentOffset();
    return {std::clamp(offset.x, minimum.x, maximum.x), std::clamp(offset.y, minimum.y, maximum.y)};
}

// Halves the part beyond the edge, so a drag 100 points past it shows 50. Without bouncing the
// offset stops at the edge.
Point ScrollView::rubberBanded(Point offset) const {
    const Point inside = clamped(offset);
    if (!bounces_) return inside;
    return {inside.x + (offset.x - inside.x) / 2, inside.y + (offset.y - inside.y) / 2};
}

void ScrollView::applyOffset(Point offset) {
    Rect b = bounds();
    // An unchanged offset sends no message, so a delegate that sets the same offset again does not
    // cause endless calls.
    if (b.origin == offset) return;
    b.origin = offset;
    setBounds(b);
    // A jump made with neither a drag nor a motion under way does not bring up the bars, though
    // visible ones are still moved. The delegate is called last and sees the new offset and bars.
    if (dragging_ || motion_ != Motion::None) showIndicators();
    placeIndicators();
    contentOffsetDidChange();
    if (auto d = delegate()) d->scrollViewDidScroll(*this);
}

void ScrollView::handlePan(PanGestureRecognizer& pan) {
    switch (pan.state()) {
        case GestureState::Began: {
            // A touch catches a moving view. The motion has to stop before the start offset is
            // read, or a later step would move the content under the finger.
            stopMotion();
            dragStartOffset_ = contentOffset();
            dragging_ = true;
            if (auto d = delegate()) d->scrollViewWillBeginDragging(*this);
            // The translation may already be more than zero when the pan begins, so the first
            // movement is applied at once.
            [[fallthrough]];
        }
        case GestureState::Changed: {
            const Point t = pan.translationInView(this);
            // Counted from the drag's start and not from the current offset, which already has the
            // halving past an edge in it and would be halved again on each move.
            Point target = dragStartOffset_;
            if (canScrollHorizontally()) target.x -= t.x;
            if (canScrollVertically()) target.y -= t.y;
            applyOffset(rubberBanded(target));
            break;
        }
        case GestureState::Ended: {
            Point v = pan.velocityInView(this);
            // The offset runs against the finger: a swipe upwards has a negative y velocity and
            // raises the offset. An axis that cannot scroll gets zero, so a slanted fling does not
            // drift sideways.
            endDragging({canScrollHorizontally() ? -v.x : 0, canScrollVertically() ? -v.y : 0});
            break;
        }
        // Zero velocity means no fling, but the view still settles on a page or springs back
        // inside.
        case GestureState::Cancelled: endDragging({}); break;
        default: break;
    }
}

void ScrollView::endDragging(Point velocity) {
    // Ignores an end without a begun drag, so the delegate gets one end message per drag.
    if (!dragging_) return;
    dragging_ = false;
    const Point offset = contentOffset();
    auto d = delegate();
    if (pagingEnabled_) {
        const Point target = pageTarget(velocity);
        const bool moves = target != offset;
        if (d) d->scrollViewDidEndDragging(*this, moves);
        if (!moves) return fadeIndicators();
        // Fetched again because the delegate may have been replaced or released during the call
        // before.
        if ((d = delegate())) d->scrollViewWillBeginDecelerating(*this);
        startAnimation(target, true);
        return;
    }
    const bool fling = std::hypot(velocity.x, velocity.y) >= kMinimumVelocity;
    const bool outside = clamped(offset) != offset;
    if (d) d->scrollViewDidEndDragging(*this, fling || outside);
    if (!fling && !outside) return fadeIndicators();
    if ((d = delegate())) d->scrollViewWillBeginDecelerating(*this);
    // A fling wins even when the offset is already past an edge. The deceleration then does the
    // spring back itself once it has slowed down.
    if (fling)
        startDeceleration(velocity);
    else
        startAnimation(clamped(offset), true);
}

// With pages of 320 and a drag from 0 to 100, a slow release rounds 0.31 to page 0, while 400
// points per second forwards gives page 1, at 320. The last clamp keeps the result inside the
// content: for a width of 800, page 2 would lie at 640 but stops at 480.
Point ScrollView::pageTarget(Point velocity) const {
    const Size size = bounds().size;
    const Point offset = contentOffset();
    auto page = [](double position, double start, double pageSize, double speed) {
        if (pageSize <= 0) return position;
        const double p = position / pageSize;
        const double from = std::round(start / pageSize);
        double target = std::round(p);
        if (speed > kPagingVelocity) target = std::floor(p) + 1;
        if (speed < -kPagingVelocity) target = std::ceil(p) - 1;
        // One page per drag at most.
        return std::clamp(target, from - 1, from + 1) * pageSize;
    };
    return clamped({page(offset.x, dragStartOffset_.x, size.width, velocity.x),
                    page(offset.y, dragStartOffset_.y, size.height, velocity.y)});
}

void ScrollView::startDeceleration(Point velocity) {
    velocity_ = velocity;
    motion_ = Motion::Decelerating;
    decelerating_ = true;
    // Set before the timer starts, so the first step covers only the time since the release.
    lastStep_ = now();
    std::weak_ptr<ScrollView> weak = sharedAs<ScrollView>();
    if (weak.expired()) {  // not held by a shared_ptr: nothing can call it back, so settle at once
        applyOffset(clamped(contentOffset()));
        finishMotion();
        return;
    }
    timer_ = foundation::Timer::scheduledTimer(kFrame, true, [weak](foundation::Timer&) {
        if (auto self = weak.lock()) self->step();
    });
}

void ScrollView::startAnimation(Point target, bool decelerating) {
    // step() can come here while the deceleration's timer still runs. Left alive, it would call
    // step() beside the new one.
    if (timer_) timer_->invalidate();
    animationFrom_ = contentOffset();
    animationTo_ = target;
    animationStart_ = now();
    motion_ = Motion::Animating;
    // Picks the message finishMotion sends: page turns and springs back count as the end of a
    // deceleration, an animated setContentOffset as the end of an animation.
    decelerating_ = decelerating;
    std::weak_ptr<ScrollView> weak = sharedAs<ScrollView>();
    if (weak.expired()) {
        applyOffset(target);
        finishMotion();
        return;
    }
    timer_ = foundation::Timer::scheduledTimer(kFrame, true, [weak](foundation::Timer&) {
        if (auto self = weak.lock()) self->step();
    });
}

void ScrollView::step() {
    const double t = now();
    if (motion_ == Motion::Animating) {
        // The position follows from the start time and the two end points, so errors do not add up
        // over the ticks. The cap at 1 keeps a late last tick from going past the target.
        const double progress = std::min(1.0, (t - animationStart_) / kAnimationDuration);
        const double f = TimingFunction::curve(AnimationCurve::EaseOut).valueAt(progress);
        applyOffset({animationFrom_.x + (animationTo_.x - animationFrom_.x) * f,
                     animationFrom_.y + (animationTo_.y - animationFrom_.y) * f});
        if (progress >= 1) finishMotion();
        return;
    }
    if (motion_ != Motion::Decelerating) return;
    const double dt = t - lastStep_;
    lastStep_ = t;
    Point offset = contentOffset();
    offset.x += velocity_.x * dt;
    offset.y += velocity_.y * dt;
    // The rate is per millisecond, hence the factor 1000. As a power of the elapsed time, the
    // slowing is the same whether a stretch is covered by one long step or several short ones.
    const double decay = std::pow(decelerationRate_, dt * 1000);
    velocity_.x *= decay;
    velocity_.y *= decay;
    const Point inside = clamped(offset);
    if (inside != offset) {
        if (bounces_) {
            // Comes on top of the normal decay, and only on the axis that is outside. A frame of
            // 16.7 ms keeps about 0.96^16.7, or half, of the speed.
            const double overshoot = std::pow(kOvershootDecay, dt * 1000);
            if (inside.x != offset.x) velocity_.x *= overshoot;
            if (inside.y != offset.y) velocity_.y *= overshoot;
        } else {
            // Only the axis that hit its edge stops, so the other can go on scrolling.
            if (inside.x != offset.x) velocity_.x = 0;
            if (inside.y != offset.y) velocity_.y = 0;
            offset = inside;
        }
    }
    applyOffset(offset);
    // The speed of both axes together decides. Below the minimum, a view that is outside animates
    // back first, and the end message waits for that animation.
    if (std::hypot(velocity_.x, velocity_.y) >= kMinimumVelocity) return;
    if (clamped(offset) != offset)
        startAnimation(clamped(offset), true);
    else
        finishMotion();
}

// Ends a motion silently. It is also the cleanup finishMotion needs before it speaks to the
// delegate.
void ScrollView::stopMotion() {
    if (timer_) timer_->invalidate();
    timer_.reset();
    motion_ = Motion::None;
    decelerating_ = false;
}

void ScrollView::finishMotion() {
    // Read first because stopMotion clears it. The delegate is called after the state is cleared,
    // so it may start a new motion from inside the message without having it stopped here.
    const bool wasDecelerating = decelerating_;
    stopMotion();
    fadeIndicators();
    if (auto d = delegate()) {
        if (wasDecelerating)
            d->scrollViewDidEndDecelerating(*this);
        else
            d->scrollViewDidEndScrollingAnimation(*this);
    }
}

}  // namespace ui

namespace ui {
namespace {
// Makes the class and its properties known to the registry by name. Each property pairs a
// converter from a value with the setter that receives the result, so changes made this way have
// the same effects as direct calls.
const ViewClassRegistration registration([](ViewClassRegistry& r) {
    r.registerClass<ScrollView>("ScrollView");
    r.registerProperty("ScrollView", "contentSize", makeSetter<ScrollView, Size>(sizeFromValue, [](ScrollView& v, Size s) {
                           v.setContentSize(s);
                       }));
    r.registerProperty("ScrollView", "contentInset",
                       makeSetter<ScrollView, graphics::EdgeInsets>(insetsFromValue, [](ScrollView& v, auto i) {
                           v.setContentInset(i);
                       }));
    // The inner closure copies the member pointer, because set is a parameter that is gone by the
    // time the stored setter is used.
    auto flag = [&r](std::string name, void (ScrollView::*set)(bool)) {
        r.registerProperty("ScrollView", std::move(name), makeSetter<ScrollView, bool>(boolFromValue, [set](ScrollView& v, bool b) {
                               (v.*set)(b);
                           }));
    };
    flag("scrollEnabled", &ScrollView::setScrollEnabled);
    flag("pagingEnabled", &ScrollView::setPagingEnabled);
    flag("bounces", &ScrollView::setBounces);
    flag("alwaysBounceVertical", &ScrollView::setAlwaysBounceVertical);
    flag("alwaysBounceHorizontal", &ScrollView::setAlwaysBounceHorizontal);
    flag("showsVerticalScrollIndicator", &ScrollView::setShowsVerticalScrollIndicator);
    flag("showsHorizontalScrollIndicator", &ScrollView::setShowsHorizontalScrollIndicator);
});
}  // namespace
}  // namespace ui
