/*
 * Turns the touches offered to a recogniser into state changes and action calls, and settles which
 * of several competing recognisers wins. The touch entry points narrow each set to the followed
 * touches and call the subclass's handle methods, which ask for a transition through setState.
 * That checks the delegate, the active rivals and the required recognisers, then commits, fails,
 * or parks the request in pending_. commit carries out the side effects, and a failure makes
 * dependents retry their parked requests. Recognisers know each other only weakly, through
 * required_ and dependents_.
 */
#include "platform/ui/GestureRecognizer.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace ui {

using graphics::Point;

// With samples at 0.00, 0.04, 0.08 and 0.12, adding 0.16 drops only 0.00: 0.04 lies before the cut
// at 0.06 and becomes the baseline, while 0.08 lies after it. The size test leaves two samples
// even after a long pause, so velocity() still has a pair to compare.
void VelocityTracker::add(double time, Point value) {
    samples_.push_back({time, value});
    // Keep one sample older than the window as the baseline. Clock readings round to about 1e-7 s.
    while (samples_.size() > 2 && samples_[1].time <= time - kWindow + 1e-6) samples_.pop_front();
}

// Uses only the two end samples: x going from 10 to 22 over 0.12 s gives 100 per second, whatever
// happened between.
Point VelocityTracker::velocity() const {
    if (samples_.size() < 2) return {};
    const Sample& first = samples_.front();
    const Sample& last = samples_.back();
    const double dt = last.time - first.time;
    // Samples with the same clock reading would otherwise divide by zero.
    if (dt <= 0) return {};
    return {(last.value.x - first.value.x) / dt, (last.value.y - first.value.y) / dt};
}

GestureRecognizer::GestureRecognizer(Action action) {
    if (action) addTarget(std::move(action));
}

GestureRecognizer::~GestureRecognizer() { cancelTimer(); }

// Tokens start at 1, so the 0 returned for an empty action matches no target and is harmless to
// pass to removeTarget.
GestureRecognizer::ActionToken GestureRecognizer::addTarget(Action action) {
    if (!action) return 0;
    targets_.push_back({nextToken_, std::move(action)});
    return nextToken_++;
}

void GestureRecognizer::removeTarget(ActionToken token) {
    std::erase_if(targets_, [&](const Target& t) { return t.token == token; });
}

std::shared_ptr<View> GestureRecognizer::view() const { return std::static_pointer_cast<View>(view_.lock()); }

void GestureRecognizer::setEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    // Abandon while still enabled, so actions that hear Cancelled see the recogniser as it was
    // during the gesture.
    if (!enabled) abandon();
    enabled_ = enabled;
}

// Needs a recogniser already owned by a shared_ptr: called from a constructor, weak_from_this() is
// empty and nothing is linked. Both directions are recorded, required_ for setState to consult and
// dependents_ for commit to notify.
void GestureRecognizer::requireToFail(const std::shared_ptr<GestureRecognizer>& other) {
    auto self = std::static_pointer_cast<GestureRecognizer>(weak_from_this().lock());
    if (!other || !self || other == self) return;
    required_.push_back(other);
    other->dependents_.push_back(self);
}

// Averages the followed touches that are not excluded: (10, 20) and (30, 40) give (20, 30). When
// none remain it answers lastLocation_, which is why the touch methods refresh that value while
// fingers are still followed.
Point GestureRecognizer::centroidInWindow(const TouchSet& excluding) const {
    Point sum;
    std::size_t n = 0;
    for (const auto& f : touches_) {
        if (std::any_of(excluding.begin(), excluding.end(), [&](const auto& t) { return t.get() == f.identity; }))
            continue;
        Point p = f.location();
        sum.x += p.x;
        sum.y += p.y;
        ++n;
    }
    if (n == 0) return lastLocation_;
    return {sum.x / static_cast<double>(n), sum.y / static_cast<double>(n)};
}

Point GestureRecognizer::fromWindow(Point point, const View* view) const {
    if (!view) return point;
    auto window = window_.lock();
    return view->convertPointFrom(point, window.get());
}

Point GestureRecognizer::toWindow(Point point, const View* view) const {
    if (!view) return point;
    auto window = window_.lock();
    return view->convertPointTo(point, window.get());
}

Point GestureRecognizer::locationInView(const View* view) const { return fromWindow(centroidInWindow(), view); }

Point GestureRecognizer::locationOfTouch(std::size_t index, const View* view) const {
    // An index past the end falls back to the centroid rather than failing.
    if (index >= touches_.size()) return locationInView(view);
    return fromWindow(touches_[index].location(), view);
}

// A touch that no longer exists counts as still lying where it came down, so it adds no movement
// in anyTouchMovedFarther.
Point GestureRecognizer::Followed::location() const {
    auto t = touch.lock();
    return t ? t->windowLocation() : startInWindow;
}

bool GestureRecognizer::anyTouchMovedFarther(double points) const {
    return std::any_of(touches_.begin(), touches_.end(), [&](const Followed& f) {
        Point p = f.location();
        return std::hypot(p.x - f.startInWindow.x, p.y - f.startInWindow.y) > points;
    });
}

// Compares addresses without dereferencing, so it works even if the weak reference has expired.
void GestureRecognizer::unfollow(const Touch* touch) {
    std::erase_if(touches_, [&](const Followed& f) { return f.identity == touch; });
}

// The queued block holds the recogniser weakly, so a waiting timer neither keeps it alive nor runs
// after it is gone.
void GestureRecognizer::startTimer(double seconds, std::function<void(GestureRecognizer&)> block) {
    cancelTimer();
    std::weak_ptr<TouchRecognizer> weak = weak_from_this();
    timer_ = foundation::Queue::main()->after(seconds, [weak, block = std::move(block)] {
        if (auto self = weak.lock()) block(static_cast<GestureRecognizer&>(*self));
    });
}

void GestureRecognizer::cancelTimer() {
    if (timer_) timer_.cancel();
    timer_ = {};
}

// Touches.

void GestureRecognizer::didAttachToView(View* view) {
    if (view && view_.lock().get() == view) return;
    // Runs before view_ changes, so actions called for a cancelled gesture still get the old view
    // from view().
    abandon();
    if (view)
        view_ = view->weak_from_this();
    else
        view_.reset();
}

void GestureRecognizer::touchesBegan(const TouchSet& touches, const Event& event) {
    if (!enabled_ || view_.expired()) return;
    // Clears the last outcome, or a request still parked, when a fresh gesture starts.
    // isInProgress() is virtual so that a subclass waiting between taps can keep its progress here
    // although no finger is down.
    if (!isInProgress() && (state_ != GestureState::Possible || pending_)) startOver();
    // A gesture that ended while other fingers are still down ignores new ones until all have lifted.
    if (state_ != GestureState::Possible && !isActive(state_)) return;
    TouchSet accepted;
    auto delegate = delegate_.lock();
    for (const auto& touch : touches) {
        if (delegate && !delegate->shouldReceiveTouch(*this, *touch)) continue;
        touches_.push_back({touch, touch.get(), touch->windowLocation()});
        window_ = touch->window();
        accepted.push_back(touch);
    }
    if (accepted.empty()) return;
    // Set before the handler, because a transition made there may call actions that read the
    // location.
    lastLocation_ = centroidInWindow();
    handleTouchesBegan(accepted, event);
}

TouchSet GestureRecognizer::followedAmong(const TouchSet& touches) const {
    TouchSet mine;
    for (const auto& touch : touches)
        if (std::any_of(touches_.begin(), touches_.end(), [&](const Followed& f) { return f.identity == touch.get(); }))
            mine.push_back(touch);
    return mine;
}

// The location is refreshed even after the gesture has failed or ended, but the handler hears only
// moves it can still act on.
void GestureRecognizer::touchesMoved(const TouchSet& touches, const Event& event) {
    TouchSet mine = followedAmong(touches);
    if (mine.empty()) return;
    lastLocation_ = centroidInWindow();
    if (state_ == GestureState::Possible || isActive(state_)) handleTouchesMoved(mine, event);
}

void GestureRecognizer::touchesEnded(const TouchSet& touches, const Event& event) {
    TouchSet mine = followedAmong(touches);
    if (mine.empty()) return;
    lastLocation_ = centroidInWindow();
    // The handler may run actions that release the last outside reference; this one keeps the
    // object alive for the lines after it.
    auto keep = weak_from_this().lock();
    if (state_ == GestureState::Possible || isActive(state_)) handleTouchesEnded(mine, event);
    // Unfollowed only after the handler, so the centroid and touch count it reads still include
    // the lifting fingers.
    for (const auto& touch : mine) unfollow(touch.get());
    // A continuous gesture held back by requireToFail cannot begin once its fingers have gone.
    if (touches_.empty() && pending_ && *pending_ == GestureState::Began) {
        pending_.reset();
        commit(GestureState::Failed);
    }
}

void GestureRecognizer::touchesCancelled(const TouchSet& touches, const Event& event) {
    TouchSet mine = followedAmong(touches);
    if (mine.empty()) return;
    auto keep = weak_from_this().lock();
    if (state_ == GestureState::Possible || isActive(state_)) handleTouchesCancelled(mine, event);
    for (const auto& touch : mine) unfollow(touch.get());
}

void GestureRecognizer::handleTouchesCancelled(const TouchSet&, const Event&) {
    setState(isActive(state_) ? GestureState::Cancelled : GestureState::Failed);
}

// Ended counts too, since a discrete gesture goes there directly and would otherwise never claim
// its touches.
bool GestureRecognizer::claimsTouches() const {
    return cancelsTouchesInView_ && (isActive(state_) || state_ == GestureState::Ended);
}

// States.

void GestureRecognizer::startOver() {
    cancelTimer();
    touches_.clear();
    pending_.reset();
    state_ = GestureState::Possible;
    reset();
}

// Ends whatever is under way in a way others can hear before starting over: an active gesture
// reports Cancelled to its actions, and an undecided one commits Failed so that dependents waiting
// on it can go ahead. An idle recogniser tells nobody.
void GestureRecognizer::abandon() {
    if (isActive(state_))
        commit(GestureState::Cancelled);
    else if (state_ == GestureState::Possible && (isInProgress() || pending_)) {
        pending_.reset();
        commit(GestureState::Failed);
    }
    startOver();
}

// One yes is enough, and each delegate is asked with its own recogniser as the first argument.
bool GestureRecognizer::recognizesWith(GestureRecognizer& other) {
    if (auto d = delegate_.lock(); d && d->shouldRecognizeSimultaneously(*this, other)) return true;
    if (auto d = other.delegate_.lock(); d && d->shouldRecognizeSimultaneously(other, *this)) return true;
    return false;
}

// Another recogniser following two of the same fingers is listed once, and touch recognisers that
// are not gestures are skipped by the cast.
std::vector<GestureRecognizer*> GestureRecognizer::sharingRecognizers() const {
    std::vector<GestureRecognizer*> result;
    for (const auto& f : touches_) {
        auto touch = f.touch.lock();
        if (!touch) continue;
        for (const auto& r : touch->recognizers()) {
            auto* g = dynamic_cast<GestureRecognizer*>(r.get());
            if (g && g != this && std::find(result.begin(), result.end(), g) == result.end()) result.push_back(g);
        }
    }
    return result;
}

// Requests that make no sense in the current state are ignored, such as Changed before Began. From
// an active state, Ended commits at once; only leaving Possible goes through the checks below.
void GestureRecognizer::setState(GestureState state) {
    switch (state) {
        case GestureState::Possible: return;
        case GestureState::Changed:
            if (isActive(state_)) commit(state);
            return;
        case GestureState::Cancelled:
            if (isActive(state_))
                commit(state);
            else if (state_ == GestureState::Possible)
                setState(GestureState::Failed);
            return;
        case GestureState::Failed:
            if (state_ != GestureState::Possible) return;
            pending_.reset();
            commit(state);
            return;
        case GestureState::Began:
        case GestureState::Ended:
            if (isActive(state_)) {
                if (state == GestureState::Ended) commit(state);
                return;
            }
            if (state_ != GestureState::Possible) return;
            break;
    }
    // Leaving Possible: the delegate, the recognisers already under way and those that must fail first.
    if (auto d = delegate_.lock(); d && !d->shouldBegin(*this)) return setState(GestureState::Failed);
    for (GestureRecognizer* other : sharingRecognizers())
        if (isActive(other->state_) && !recognizesWith(*other)) return setState(GestureState::Failed);
    bool wait = false;
    // The loop goes on after finding one to wait for, because a later one that is already active
    // must still fail this recogniser. Required recognisers that are idle or finished do not hold
    // it back.
    for (const auto& weak : required_) {
        auto other = weak.lock();
        if (!other) continue;
        if (isActive(other->state_)) return setState(GestureState::Failed);
        if (other->state_ == GestureState::Possible && (other->isInProgress() || other->pending_)) wait = true;
    }
    if (wait) {
        // state_ stays Possible while the request is parked, so a rival that recognises meanwhile
        // can still fail this one.
        pending_ = state;
        return;
    }
    commit(state);
}

void GestureRecognizer::commit(GestureState state) {
    auto keep = weak_from_this().lock();
    const GestureState old = state_;
    // Set before any side effect: failing a rival below may release that rival's dependents, and
    // their own checks must already see this gesture as active when it has begun.
    state_ = state;
    if (old == GestureState::Possible && (state == GestureState::Began || state == GestureState::Ended)) {
        if (cancelsTouchesInView_) cancelTouchesInView();
        for (GestureRecognizer* other : sharingRecognizers())
            if (other->state_ == GestureState::Possible && !recognizesWith(*other)) other->setState(GestureState::Failed);
        // Dependents need not share a touch, so they are failed separately, and only if they take
        // part in a gesture now.
        for (const auto& weak : dependents_)
            if (auto other = weak.lock();
                other && other->state_ == GestureState::Possible && (other->isInProgress() || other->pending_))
                other->setState(GestureState::Failed);
    }
    if (state == GestureState::Failed) {
        // A failure calls no actions; it only lets dependents retry.
        for (const auto& weak : dependents_)
            if (auto other = weak.lock()) other->resolvePending();
        return;
    }
    sendActions();
}

// Goes through setState again, so the delegate is asked once more. With two requirements still
// undecided, the first failure parks the request again and the second lets it commit.
void GestureRecognizer::resolvePending() {
    if (!pending_ || state_ != GestureState::Possible) return;
    GestureState state = *pending_;
    // Cleared first, so that setState can park the request anew.
    pending_.reset();
    setState(state);
}

void GestureRecognizer::cancelTouchesInView() {
    for (const auto& f : touches_) {
        auto touch = f.touch.lock();
        if (!touch || touch->isCancelledForView()) continue;
        // Marked before the view is called, and marked even if the view never received the touch,
        // so a second recogniser on the same touch does not cancel it twice.
        touch->setCancelledForView();
        auto view = touch->view();
        if (!view || !touch->wasDeliveredToView()) continue;
        Event event(EventType::Touches, touch->timestamp());
        event.setAllTouches({touch});
        view->touchesCancelled({touch}, event);
    }
}

void GestureRecognizer::sendActions() {
    // Works on a copy, so an action may add or remove targets while running; one removed during
    // the round is still called in it.
    auto targets = targets_;
    for (const auto& target : targets) target.action(*this);
}

}  // namespace ui
