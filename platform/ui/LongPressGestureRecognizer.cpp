/*
 * Runs a long press as a state machine: the touch that completes the required count starts a
 * timer, the timer begins the gesture, and later moves and lifts change and end it.
 */
#include "platform/ui/LongPressGestureRecognizer.h"

namespace ui {

void LongPressGestureRecognizer::handleTouchesBegan(const TouchSet&, const Event&) {
    if (state() != GestureState::Possible) return;
    const auto count = followed().size();
    const auto required = static_cast<std::size_t>(touchesRequired_);
    if (count > required) return setState(GestureState::Failed);
    if (count < required) return;
    startTimer(minimumDuration_, [](GestureRecognizer& self) {
        // Checked again when the timer fires, since the state or the touches may have changed
        // during the wait.
        if (self.state() == GestureState::Possible && self.numberOfTouches() > 0) {
            auto& press = static_cast<LongPressGestureRecognizer&>(self);
            press.setState(GestureState::Began);
        }
    });
}

void LongPressGestureRecognizer::handleTouchesMoved(const TouchSet&, const Event&) {
    if (isActive(state())) return setState(GestureState::Changed);
    if (anyTouchMovedFarther(allowableMovement_)) setState(GestureState::Failed);
}

void LongPressGestureRecognizer::handleTouchesEnded(const TouchSet&, const Event&) {
    // A lift before the timer fires fails the gesture.
    setState(isActive(state()) ? GestureState::Ended : GestureState::Failed);
}

}  // namespace ui
