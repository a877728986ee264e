/*
 * Turns the centroid of the followed fingers into a translation and a velocity. Touch handlers
 * pass each new centroid through moveCentroidTo, which feeds the velocity tracker, and then decide
 * the gesture state. The start point and centroid are kept in window coordinates and mapped into a
 * view only when asked for.
 */
#include "platform/ui/PanGestureRecognizer.h"

#include <cmath>

namespace ui {

using graphics::Point;

void PanGestureRecognizer::reset() {
    start_ = {};
    centroid_ = {};
    velocity_.clear();
}

Point PanGestureRecognizer::translationInView(const View* view) const {
    Point now = fromWindow(centroidInWindow(), view);
    Point start = fromWindow(start_, view);
    return {now.x - start.x, now.y - start.y};
}

// Moves the start rather than the centroid, so translationInView gives this value now and later
// moves add to it.
void PanGestureRecognizer::setTranslation(Point translation, const View* view) {
    Point now = fromWindow(centroidInWindow(), view);
    start_ = toWindow({now.x - translation.x, now.y - translation.y}, view);
}

Point PanGestureRecognizer::velocityInView(const View* view) const {
    // A vector: the difference of two mapped points drops the translation part of the mapping.
    Point v = velocity_.velocity();
    Point origin = fromWindow({0, 0}, view);
    Point end = fromWindow(v, view);
    return {end.x - origin.x, end.y - origin.y};
}

void PanGestureRecognizer::moveCentroidTo(Point centroid, double time, bool fingersChanged) {
    if (fingersChanged) {
        // The centroid jumps when a finger joins or lifts; move the start with it.
        start_.x += centroid.x - centroid_.x;
        start_.y += centroid.y - centroid_.y;
        velocity_.clear();
    }
    centroid_ = centroid;
    velocity_.add(time, centroid);
}

void PanGestureRecognizer::handleTouchesBegan(const TouchSet& touches, const Event& event) {
    // Every followed finger is new, so this is the first touch-down and the start is set here.
    if (followed().size() == touches.size()) {
        start_ = centroid_ = centroidInWindow();
        velocity_.clear();
        velocity_.add(event.timestamp(), centroid_);
        return;
    }
    if (isActive(state()))
        for (const auto& touch : touches)
            if (followed().size() > maximumTouches_) unfollow(touch.get());
    moveCentroidTo(centroidInWindow(), event.timestamp(), true);
}

void PanGestureRecognizer::handleTouchesMoved(const TouchSet&, const Event& event) {
    moveCentroidTo(centroidInWindow(), event.timestamp(), false);
    if (isActive(state())) return setState(GestureState::Changed);
    const std::size_t count = followed().size();
    if (count < minimumTouches_) return;
    if (count > maximumTouches_) return setState(GestureState::Failed);
    Point t = translationInView(nullptr);
    // The distance is straight-line: a move of 6 across and 8 down is 10 and begins the gesture.
    if (std::hypot(t.x, t.y) >= kHysteresis) setState(GestureState::Began);
}

void PanGestureRecognizer::handleTouchesEnded(const TouchSet& touches, const Event& event) {
    // The lifted fingers are still among those followed, so they are subtracted here and left out
    // of the centroid below.
    const std::size_t remaining = followed().size() - touches.size();
    if (!isActive(state())) {
        if (remaining == 0) setState(GestureState::Failed);
        return;
    }
    if (remaining >= minimumTouches_) return moveCentroidTo(centroidInWindow(touches), event.timestamp(), true);
    velocity_.add(event.timestamp(), centroidInWindow());
    setState(GestureState::Ended);
}

}  // namespace ui
