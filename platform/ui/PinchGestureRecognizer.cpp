/*
 * Turns the distance between two followed touches into a scale: a base factor times the present
 * distance over the starting one. The start is recorded when both fingers are down, and each later
 * move measures again and feeds the velocity. A starting distance of 0 means that nothing is being
 * measured yet.
 */
#include "platform/ui/PinchGestureRecognizer.h"

#include <cmath>

namespace ui {

void PinchGestureRecognizer::reset() {
    startSpread_ = lastSpread_ = 0;
    scaleBase_ = 1;
    velocity_.clear();
}

double PinchGestureRecognizer::spread() const {
    // With a finger gone, the last measured distance stands in, so the scale keeps its final
    // value.
    if (followed().size() < 2) return lastSpread_;
    graphics::Point a = followed()[0].location();
    graphics::Point b = followed()[1].location();
    return std::hypot(a.x - b.x, a.y - b.y);
}

double PinchGestureRecognizer::scale() const {
    if (startSpread_ <= 0) return scaleBase_;
    return scaleBase_ * spread() / startSpread_;
}

void PinchGestureRecognizer::setScale(double scale) {
    // Measuring restarts from here: after setScale(1) at 150 points, a distance of 300 gives 1 *
    // 300 / 150 = 2.
    startSpread_ = spread();
    scaleBase_ = scale;
}

void PinchGestureRecognizer::handleTouchesBegan(const TouchSet& touches, const Event& event) {
    // Only the first two fingers count.
    for (const auto& touch : touches)
        if (followed().size() > 2) unfollow(touch.get());
    if (followed().size() != 2 || startSpread_ > 0) return;
    startSpread_ = lastSpread_ = spread();
    if (startSpread_ <= 0) return setState(GestureState::Failed);  // two fingers on one point
    velocity_.add(event.timestamp(), {scale(), 0});
}

void PinchGestureRecognizer::handleTouchesMoved(const TouchSet&, const Event& event) {
    if (followed().size() < 2 || startSpread_ <= 0) return;
    lastSpread_ = spread();
    velocity_.add(event.timestamp(), {scale(), 0});
    if (isActive(state())) return setState(GestureState::Changed);
    if (std::fabs(lastSpread_ - startSpread_) >= kHysteresis) setState(GestureState::Began);
}

void PinchGestureRecognizer::handleTouchesEnded(const TouchSet&, const Event&) {
    setState(isActive(state()) ? GestureState::Ended : GestureState::Failed);
}

}  // namespace ui
