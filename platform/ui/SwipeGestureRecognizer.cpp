/*
 * Recognizes a swipe by comparing the centroid of the followed touches with where it stood at the
 * last touch-down. Each move checks the elapsed time, then distance and slant for the allowed
 * directions. Lifting runs the same check a last time and fails a gesture that is still possible.
 */
#include "platform/ui/SwipeGestureRecognizer.h"

#include <cmath>

namespace ui {

void SwipeGestureRecognizer::handleTouchesBegan(const TouchSet&, const Event& event) {
    const auto count = followed().size();
    if (count > static_cast<std::size_t>(touchesRequired_)) return setState(GestureState::Failed);
    // The clock and the start run from the moment all fingers are down.
    startTime_ = event.timestamp();
    start_ = centroidInWindow();
}

void SwipeGestureRecognizer::handleTouchesMoved(const TouchSet&, const Event& event) {
    if (followed().size() != static_cast<std::size_t>(touchesRequired_)) return;
    if (event.timestamp() - startTime_ > kMaximumDuration) return setState(GestureState::Failed);
    graphics::Point p = centroidInWindow();
    const double dx = p.x - start_.x;
    const double dy = p.y - start_.y;
    // With the default minimum of 50, a move of 60 right and 25 down passes (25 <= 30), one of 60
    // and 35 does not. Left and up pass their distance negated.
    auto along = [&](unsigned mask, double distance, double sideways) {
        return (direction_ & mask) && distance >= minimumDistance_ && std::fabs(sideways) <= distance / 2;
    };
    if (along(SwipeDirectionRight, dx, dy) || along(SwipeDirectionLeft, -dx, dy) || along(SwipeDirectionDown, dy, dx) ||
        along(SwipeDirectionUp, -dy, dx))
        setState(GestureStateRecognized);
}

void SwipeGestureRecognizer::handleTouchesEnded(const TouchSet& touches, const Event& event) {
    handleTouchesMoved(touches, event);
    if (state() == GestureState::Possible) setState(GestureState::Failed);
}

}  // namespace ui
