/*
 * Turns one number, offset_, into the placing of a strip of item views, and moves that number in
 * answer to drags, taps and a timer. Drags and timer ticks go through setOffset, which clamps the
 * value and runs layOutItems: views that left the range go to a pool, missing ones are fetched
 * from the data source, and all are then transformed and stacked by depth. A fast release
 * decelerates first and then eases onto a whole item; motion_ tells step() which of the two to
 * advance. Nothing shows before reloadData, the one place that reads the item count.
 */
#include "platform/ui/Carousel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/foundation/Date.h"
#include "platform/ui/Animation.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/ViewClassRegistry.h"

namespace ui {

using graphics::Point;
using graphics::Rect;
using graphics::Transform3D;

namespace {

const ViewClassRegistration registration([](ViewClassRegistry& r) { r.registerClass<Carousel>("Carousel"); });

// Seconds between timer ticks. Motion is computed from the clock, so a late tick makes a longer
// step and not a slower movement.
constexpr double kFrame = 1.0 / 60;

double now() { return foundation::Date::now().timeIntervalSinceReferenceDate(); }

// Momentum decays exponentially: it covers velocity / kDecay items before it dies away.
const double kDecay = -std::log(Carousel::kDecelerationRate) * 1000;

// The strip moves sideways only: a drag that starts more up or down than across is left to others.
struct HorizontalGate : GestureRecognizerDelegate {
    // The cast relies on this gate being set on the pan recognizer alone. An exact diagonal counts
    // as sideways.
    bool shouldBegin(GestureRecognizer& recognizer) override {
        auto& pan = static_cast<PanGestureRecognizer&>(recognizer);
        const Point t = pan.translationInView(pan.view().get());
        return std::fabs(t.x) >= std::fabs(t.y);
    }
};

// Where an item lies across, in item widths from the middle.
double sideOffset(double distance) {
    // The first item width of distance counts for 0.75 and each further one for 0.25: distance 0.5
    // gives 0.375, 1 gives 0.75, 2 gives 1.0 and -3 gives -1.25.
    const double near = std::clamp(distance, -1.0, 1.0);
    return near * Carousel::kFirstSideOffset + (distance - near) * Carousel::kSpacing;
}

}  // namespace

Carousel::Carousel() : Carousel(Rect{}) {}

Carousel::Carousel(const Rect& frame) : View(frame) { setUp(); }

Carousel::~Carousel() {
    if (timer_) timer_->invalidate();
}

void Carousel::setUp() {
    pan_ = std::make_shared<PanGestureRecognizer>(
        [this](GestureRecognizer& recognizer) { handlePan(static_cast<PanGestureRecognizer&>(recognizer)); });
    pan_->setMaximumNumberOfTouches(1);
    panGate_ = std::make_shared<HorizontalGate>();
    pan_->setDelegate(panGate_);
    addGestureRecognizer(pan_);
    tap_ = std::make_shared<TapGestureRecognizer>(
        [this](GestureRecognizer& recognizer) { handleTap(static_cast<TapGestureRecognizer&>(recognizer)); });
    addGestureRecognizer(tap_);
}

// The turn grows with the distance up to one item and then stays: 0.5 gives -22.5 degrees, 1 and
// beyond give -45. The turn precedes the sideways move so that an item turns about its own middle,
// and the perspective comes last so that it acts on the placed item.
Transform3D Carousel::itemTransform(double distance, double width) {
    const double near = std::clamp(distance, -1.0, 1.0);
    // Side items face the middle: the edge towards it lies farther away.
    const double angle = -near * kTiltDegrees * std::numbers::pi / 180;
    return Transform3D::rotation(angle, 0, 1, 0)
        .concatenating(Transform3D::translation(sideOffset(distance) * width, 0, 0))
        .concatenating(Transform3D::perspective(kPerspectiveDistance));
}

// A half rounds away from zero, so an offset of 1.5 names item 2.
std::ptrdiff_t Carousel::currentItemIndex() const {
    if (count_ == 0) return -1;
    return std::ptrdiff_t(std::clamp(std::round(offset_), 0.0, double(count_ - 1)));
}

double Carousel::clamped(double offset) const {
    if (count_ == 0) return 0;
    return std::clamp(offset, 0.0, double(count_ - 1));
}

// Shown views are pooled before the source is asked, so they can be reused for the new data.
// Zeroing itemWidth_ makes the next loaded view set the width again, and the offset is clamped
// only once the new count is known: offset 7 with 5 items becomes 4.
void Carousel::reloadData() {
    stopMotion();
    for (Item& item : items_) recycle(item);
    items_.clear();
    auto source = dataSource_.lock();
    count_ = source ? source->numberOfItemsInCarousel(*this) : 0;
    itemWidth_ = 0;
    offset_ = clamped(offset_);
    layOutItems();
}

void Carousel::scrollToItemAtIndex(std::ptrdiff_t index, bool animated) {
    if (count_ == 0) return;
    const double target = clamped(double(index));
    if (!animated) {
        stopMotion();
        setOffset(target);
        return;
    }
    startAnimation(target);
}

std::shared_ptr<View> Carousel::itemViewAtIndex(std::size_t index) const {
    for (const Item& item : items_)
        if (item.index == index) return item.view;
    return nullptr;
}

std::vector<std::size_t> Carousel::indexesForVisibleItems() const {
    std::vector<std::size_t> result;
    for (const Item& item : items_) result.push_back(item.index);
    // items_ is in the order of loading, which differs from index order once the strip has moved
    // back.
    std::sort(result.begin(), result.end());
    return result;
}

void Carousel::layoutSubviews() { layOutItems(); }

void Carousel::setOffset(double offset) {
    offset = clamped(offset);
    // With no views yet, an unchanged offset must still lay out, or nothing would be loaded.
    if (offset == offset_ && !items_.empty()) return;
    offset_ = offset;
    layOutItems();
}

Carousel::Item* Carousel::find(std::size_t index) {
    for (Item& item : items_)
        if (item.index == index) return &item;
    return nullptr;
}

// Leaves the item with null pointers, so the caller must erase it from items_ right after.
void Carousel::recycle(Item& item) {
    item.container->removeFromSuperview();
    pool_.emplace_back(std::move(item.container), std::move(item.view));
}

// Takes at most one pooled pair. When the source returns no view, that pair is dropped and the
// index stays without an item, so the next layout asks for it again.
void Carousel::load(std::size_t index) {
    auto source = dataSource_.lock();
    if (!source) return;
    std::shared_ptr<View> container, reusing;
    if (!pool_.empty()) {
        container = std::move(pool_.back().first);
        reusing = std::move(pool_.back().second);
        pool_.pop_back();
    }
    std::shared_ptr<View> view = source->viewForItemAtIndex(*this, index, reusing);
    // The source chose another view, so the old one must leave the pooled container before the new
    // one goes in.
    if (reusing && reusing != view) reusing->removeFromSuperview();
    if (!view) return;
    if (!container) container = std::make_shared<View>();
    if (itemWidth_ <= 0) itemWidth_ = view->bounds().width();
    const graphics::Size size = view->bounds().size;
    // A pooled container still carries its last tilt and shift; these are cleared first so that
    // the frame is set on an untransformed layer.
    container->layer()->setTransform3D({});
    container->setFrame(Rect({0, 0}, size));
    view->setFrame(Rect({0, 0}, size));
    if (view->superview() != container) container->addSubview(view);
    addSubview(container);
    items_.push_back({index, std::move(container), std::move(view)});
}

void Carousel::layOutItems() {
    if (count_ == 0) {
        for (Item& item : items_) recycle(item);
        items_.clear();
        return;
    }
    // The first view sets the width that all geometry is counted in.
    if (itemWidth_ <= 0) load(std::size_t(currentItemIndex()));
    const double width = itemWidth_ > 0 ? itemWidth_ : 1;
    // Items whose middle lies within half an item of the strip's edges fit; one more on each side.
    const double reach = (bounds().width() / 2 + width / 2) / width;
    // Inverts sideOffset to get the distance at which an item still fits. For bounds 320 and items
    // 200 wide, reach is 1.3 and fits is 1 + 0.55 / 0.25 = 3.2; at offset 5 of 20 items that loads
    // 1 to 9.
    const double fits = reach <= kFirstSideOffset ? reach / kFirstSideOffset : 1 + (reach - kFirstSideOffset) / kSpacing;
    const double last = double(count_ - 1);
    const auto first = std::size_t(std::clamp(std::ceil(offset_ - fits) - 1, 0.0, last));
    const auto end = std::size_t(std::clamp(std::floor(offset_ + fits) + 1, 0.0, last));
    // Leaving items are recycled before new ones load, so that their views are in the pool when
    // load looks there.
    for (auto it = items_.begin(); it != items_.end();) {
        if (it->index < first || it->index > end) {
            recycle(*it);
            it = items_.erase(it);
        } else {
            ++it;
        }
    }
    for (std::size_t index = first; index <= end; ++index)
        if (!find(index)) load(index);
    placeItems();
}

void Carousel::placeItems() {
    const Point middle{bounds().midX(), bounds().midY()};
    const double width = itemWidth_ > 0 ? itemWidth_ : 1;
    for (Item& item : items_) {
        item.container->setCenter(middle);
        item.container->layer()->setTransform3D(itemTransform(double(item.index) - offset_, width));
    }
    // Farthest from the middle first, so that nearer items are drawn above.
    std::vector<const Item*> order;
    for (const Item& item : items_) order.push_back(&item);
    // At offset 2 with items 0 to 4 loaded in order this gives 0, 4, 1, 3, 2; the stable sort
    // keeps equally distant items from swapping between passes.
    std::stable_sort(order.begin(), order.end(), [&](const Item* a, const Item* b) {
        return std::fabs(double(a->index) - offset_) > std::fabs(double(b->index) - offset_);
    });
    std::vector<const View*> wanted;
    for (const Item* item : order) wanted.push_back(item->container.get());
    std::vector<const View*> current;
    // Only the containers' order among themselves is compared, so other subviews don't force a
    // restack, and frames that keep the order leave the subview list alone.
    for (const auto& subview : subviews())
        if (std::find(wanted.begin(), wanted.end(), subview.get()) != wanted.end()) current.push_back(subview.get());
    if (current != wanted)
        for (const View* view : wanted) bringSubviewToFront(view);
}

std::ptrdiff_t Carousel::itemAtPoint(Point point) const {
    const auto& views = subviews();
    for (auto it = views.rbegin(); it != views.rend(); ++it) {
        auto match = std::find_if(items_.begin(), items_.end(), [&](const Item& item) { return item.container == *it; });
        if (match == items_.end() || match->container->isHidden()) continue;
        // The conversion runs through the container's 3D transform, so the test is against the
        // tilted shape. A point with no finite image in that plane can't be a hit.
        const Point inItem = match->container->convertPointFrom(point, this);
        if (inItem.isFinite() && match->container->bounds().contains(inItem)) return std::ptrdiff_t(match->index);
    }
    return -1;
}

void Carousel::handlePan(PanGestureRecognizer& pan) {
    if (count_ == 0) return;
    const double width = itemWidth_ > 0 ? itemWidth_ : 1;
    switch (pan.state()) {
        case GestureState::Began:
            stopMotion();
            dragging_ = true;
            dragStart_ = offset_;
            [[fallthrough]];
        case GestureState::Changed:
            // The minus sign makes the strip follow the finger: with items 200 wide, 100 points to
            // the left adds 0.5 to the offset. Counting from dragStart_ keeps rounding errors from
            // adding up.
            setOffset(dragStart_ - pan.translationInView(this).x / width);
            break;
        case GestureState::Ended:
            dragging_ = false;
            startDeceleration(-pan.velocityInView(this).x / width);
            break;
        case GestureState::Cancelled:
            dragging_ = false;
            // Zero speed skips the momentum and settles on the nearest item.
            startDeceleration(0);
            break;
        default: break;
    }
}

void Carousel::handleTap(TapGestureRecognizer& tap) {
    if (tap.state() != GestureStateRecognized || count_ == 0) return;
    const std::ptrdiff_t index = itemAtPoint(tap.locationInView(this));
    if (index < 0) return;
    // The delegate may drop the last reference to the carousel, which is still used after the
    // call.
    auto keep = sharedAs<Carousel>();
    if (auto delegate = delegate_.lock()) delegate->carouselDidSelectItemAtIndex(*this, std::size_t(index));
    // Tapping the current item still centres it when the strip stands between items.
    if (index != currentItemIndex() || offset_ != double(index)) scrollToItemAtIndex(index, true);
}

void Carousel::startDeceleration(double velocity) {
    if (std::fabs(velocity) < kMinimumVelocity) {
        // Aims at where the remaining momentum would end: offset 2.3 at 0.45 items per second
        // coasts about 0.22 further, to 2.52, and so settles on 3.
        startAnimation(clamped(std::round(offset_ + velocity / kDecay)));
        return;
    }
    velocity_ = velocity;
    motion_ = Motion::Decelerating;
    lastStep_ = now();
    startTimer();
}

void Carousel::startAnimation(double target) {
    animationFrom_ = offset_;
    animationTo_ = target;
    animationStart_ = now();
    motion_ = Motion::Animating;
    if (animationFrom_ == animationTo_) {
        stopMotion();
        return;
    }
    startTimer();
}

void Carousel::startTimer() {
    if (timer_) timer_->invalidate();
    // The carousel owns the timer, so a strong capture would keep both alive for good.
    std::weak_ptr<Carousel> weak = sharedAs<Carousel>();
    if (weak.expired()) {  // not held by a shared_ptr: nothing can call it back, so arrive at once
        // The target must be taken before stopMotion, which clears motion_ and velocity_.
        setOffset(motion_ == Motion::Animating ? animationTo_ : clamped(std::round(offset_ + velocity_ / kDecay)));
        stopMotion();
        return;
    }
    timer_ = foundation::Timer::scheduledTimer(kFrame, true, [weak](foundation::Timer&) {
        if (auto self = weak.lock()) self->step();
    });
}

void Carousel::step() {
    const double t = now();
    if (motion_ == Motion::Animating) {
        const double progress = std::min(1.0, (t - animationStart_) / kScrollDuration);
        const double f = TimingFunction::curve(AnimationCurve::EaseOut).valueAt(progress);
        // The last step uses the target itself, so the strip ends on an exact whole number.
        setOffset(progress >= 1 ? animationTo_ : animationFrom_ + (animationTo_ - animationFrom_) * f);
        if (progress >= 1) stopMotion();
        return;
    }
    if (motion_ != Motion::Decelerating) return;
    const double dt = t - lastStep_;
    lastStep_ = t;
    const double moved = offset_ + velocity_ * dt;
    // The decay depends on the elapsed time: a 1/60 second tick keeps about 0.967 of the speed.
    velocity_ *= std::pow(kDecelerationRate, dt * 1000);
    setOffset(moved);
    // Running past an end kills the speed; the offset is then already a whole item, so
    // startAnimation stops at once.
    const bool atEnd = clamped(moved) != moved;
    if (atEnd) velocity_ = 0;
    if (std::fabs(velocity_) < kMinimumVelocity) startAnimation(clamped(std::round(offset_ + velocity_ / kDecay)));
}

// Leaves offset_ where it is, possibly between two items; callers that need a whole item must
// start a settle.
void Carousel::stopMotion() {
    if (timer_) timer_->invalidate();
    timer_.reset();
    motion_ = Motion::None;
    velocity_ = 0;
}

}  // namespace ui
