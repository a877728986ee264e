/*
 * Counts taps from touch events and settles the gesture as recognised or failed. Touches beginning
 * record where the first tap landed and the most fingers down together, movement can only fail the
 * gesture, and the last lift closes a tap. Between taps waiting_ is true and a timer runs; the
 * next touch or the timer's expiry ends the wait.
 */
#include "platform/ui/TapGestureRecognizer.h"

#include <cmath>

#include "platform/ui/Control.h"

namespace ui {

namespace {

double distance(graphics::Point a, graphics::Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

bool onControlInside(const Touch& touch, const View* recognizerView) {
    auto hit = touch.view();
    auto* control = dynamic_cast<Control*>(hit.get());
    return control && control->isEnabled() && hit.get() != recognizerView;
}

}  // namespace

void TapGestureRecognizer::reset() {
    taps_ = 0;
    mostTouches_ = 0;
    waiting_ = false;
}

void TapGestureRecognizer::handleTouchesBegan(const TouchSet& touches, const Event&) {
    if (waiting_) {
        waiting_ = false;
        cancelTimer();
        if (distance(touches.front()->windowLocation(), firstTap_) > kTapDistance)
            return setState(GestureState::Failed);
    }
    // Both counts are zero only at the first touch of the first tap. mostTouches_ returns to zero
    // after a tap but taps_ does not, so later taps are still measured from the first.
    if (taps_ == 0 && mostTouches_ == 0) firstTap_ = touches.front()->windowLocation();
    mostTouches_ = std::max(mostTouches_, followed().size());
    if (mostTouches_ > static_cast<std::size_t>(touchesRequired_)) setState(GestureState::Failed);
}

void TapGestureRecognizer::handleTouchesMoved(const TouchSet&, const Event&) {
    if (anyTouchMovedFarther(kAllowableMovement)) setState(GestureState::Failed);
}

void TapGestureRecognizer::handleTouchesEnded(const TouchSet& touches, const Event& event) {
    // A finger can lift away from its last reported place, so the movement limit is tested once
    // more before the tap counts.
    handleTouchesMoved(touches, event);
    if (state() != GestureState::Possible || followed().size() > touches.size()) return;  // fingers still down
    if (mostTouches_ != static_cast<std::size_t>(touchesRequired_)) return setState(GestureState::Failed);
    mostTouches_ = 0;
    if (++taps_ >= tapsRequired_) {
        const bool single = tapsRequired_ == 1 && touchesRequired_ == 1;
        if (single && onControlInside(*touches.front(), view().get())) return setState(GestureState::Failed);
        return setState(GestureStateRecognized);
    }
    waiting_ = true;
    startTimer(kTapInterval, [](GestureRecognizer& self) {
        auto& tap = static_cast<TapGestureRecognizer&>(self);
        tap.waiting_ = false;
        tap.setState(GestureState::Failed);
    });
}

}  // namespace ui
