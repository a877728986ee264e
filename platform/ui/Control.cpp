/*
 * Keeps the enabled, selected and highlighted flags, and turns the touches of one finger into
 * control events for registered handlers. touchesBegan claims the front touch, and the later touch
 * methods act only while isTracked recognises it, until an end or a cancel releases it. In each
 * phase the tracking hook runs first, then the highlight changes, then handlers are called, so
 * handlers see the new state. Setters call stateDidChange only on a real change, which lets
 * subclasses refresh there.
 */
#include "platform/ui/Control.h"

#include <algorithm>

namespace ui {

Control::Control() : Control(graphics::Rect()) {}

Control::Control(const graphics::Rect& frame) : View(frame) {}

void Control::setEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    stateDidChange();
}

void Control::setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    stateDidChange();
}

void Control::setHighlighted(bool highlighted) {
    if (highlighted_ == highlighted) return;
    highlighted_ = highlighted;
    stateDidChange();
}

// Flags combine: a selected control that is pressed reports Highlighted and Selected together, and
// Normal adds no condition of its own.
unsigned Control::state() const {
    unsigned s = ControlStateNormal;
    if (highlighted_) s |= ControlStateHighlighted;
    if (!enabled_) s |= ControlStateDisabled;
    if (selected_) s |= ControlStateSelected;
    return s;
}

// Returns 0 when nothing was registered; otherwise the token is what removeAction needs later.
Control::ActionToken Control::addAction(unsigned events, Action action) {
    if (!action || events == 0) return 0;
    const ActionToken token = nextToken_++;
    handlers_.push_back({token, events, std::move(action)});
    return token;
}

Control::ActionToken Control::addAction(unsigned events, SimpleAction action) {
    // Tested here because the wrapping lambda below is never empty and would pass the other
    // overload's check.
    if (!action) return 0;
    return addAction(events, Action([action = std::move(action)](Control& sender, const Event*) { action(sender); }));
}

void Control::removeAction(ActionToken token) {
    handlers_.erase(std::remove_if(handlers_.begin(), handlers_.end(), [&](const Handler& h) { return h.token == token; }),
                    handlers_.end());
}

void Control::removeActions(unsigned events) {
    // A handler registered for several events keeps the remaining ones and is dropped only when
    // none is left.
    for (auto& handler : handlers_) handler.events &= ~events;
    handlers_.erase(std::remove_if(handlers_.begin(), handlers_.end(), [](const Handler& h) { return h.events == 0; }),
                    handlers_.end());
}

unsigned Control::allControlEvents() const {
    unsigned events = 0;
    for (const auto& handler : handlers_) events |= handler.events;
    return events;
}

void Control::sendActions(unsigned events, const Event* event) {
    // A handler may add or remove handlers, or drop the last reference to this control.
    auto keep = sharedAs<Control>();
    // Iterating over a copy keeps the loop valid while handlers change the list. Handlers added
    // during the call wait for the next event, and removed ones are skipped by the token check.
    const std::vector<Handler> snapshot = handlers_;
    for (const auto& handler : snapshot) {
        // A handler that matches several of the sent events runs once, as with TouchDown and
        // TouchDownRepeat sent together.
        if (!(handler.events & events)) continue;
        const bool stillThere = std::any_of(handlers_.begin(), handlers_.end(),
                                            [&](const Handler& h) { return h.token == handler.token; });
        if (stillThere) handler.action(*this, event);
    }
}

bool Control::beginTracking(const Touch&, const Event*) { return true; }
bool Control::continueTracking(const Touch&, const Event*) { return true; }
void Control::endTracking(const Touch*, const Event*) {}
void Control::cancelTracking(const Event*) {}

bool Control::isPointInsideTrackingArea(graphics::Point point) const {
    // Negative insets grow the bounds by kTouchSlack on each side, so a finger may slide slightly
    // off before it counts as outside.
    return bounds().insetBy(-kTouchSlack, -kTouchSlack).contains(point);
}

void Control::touchesBegan(const TouchSet& touches, const Event& event) {
    // One touch at a time: while one is tracked, further fingers are ignored.
    if (!enabled_ || touches.empty() || touchActive_) return;
    auto keep = sharedAs<Control>();
    const Touch& touch = *touches.front();
    touchActive_ = true;
    trackedTouch_ = &touch;
    touchInside_ = true;
    // The result governs only the tracking hooks; highlight and events follow the touch even when
    // it is false.
    tracking_ = beginTracking(touch, &event);
    setHighlighted(true);
    unsigned events = ControlEventTouchDown;
    if (touch.tapCount() > 1) events |= ControlEventTouchDownRepeat;
    sendActions(events, &event);
}

bool Control::isTracked(const TouchSet& touches) const {
    // Compares addresses, so the tracked touch must be the same object throughout and come first
    // in the set.
    return touchActive_ && !touches.empty() && touches.front().get() == trackedTouch_;
}

void Control::touchesMoved(const TouchSet& touches, const Event& event) {
    if (!isTracked(touches)) return;
    auto keep = sharedAs<Control>();
    const Touch& touch = *touches.front();
    const bool wasInside = touchInside_;
    touchInside_ = isPointInsideTrackingArea(touch.locationInView(this));
    // Once this returns false the hook isn't asked again for this touch, and endTracking or
    // cancelTracking won't be called either.
    if (tracking_) tracking_ = continueTracking(touch, &event);
    setHighlighted(touchInside_);
    // A crossing is reported before the drag itself: sliding out sends DragExit and then
    // DragOutside.
    if (touchInside_ != wasInside) sendActions(touchInside_ ? ControlEventTouchDragEnter : ControlEventTouchDragExit, &event);
    sendActions(touchInside_ ? ControlEventTouchDragInside : ControlEventTouchDragOutside, &event);
}

void Control::touchesEnded(const TouchSet& touches, const Event& event) {
    if (!isTracked(touches)) return;
    auto keep = sharedAs<Control>();
    const Touch& touch = *touches.front();
    // Released before the hooks and handlers run, so that they find the control ready for a new
    // touch.
    touchActive_ = false;
    trackedTouch_ = nullptr;
    touchInside_ = isPointInsideTrackingArea(touch.locationInView(this));
    if (tracking_) endTracking(&touch, &event);
    tracking_ = false;
    setHighlighted(false);
    sendActions(touchInside_ ? ControlEventTouchUpInside : ControlEventTouchUpOutside, &event);
}

void Control::touchesCancelled(const TouchSet& touches, const Event& event) {
    if (!isTracked(touches)) return;
    auto keep = sharedAs<Control>();
    touchActive_ = false;
    trackedTouch_ = nullptr;
    if (tracking_) cancelTracking(&event);
    tracking_ = false;
    setHighlighted(false);
    // A cancelled touch sends neither of the touch-up events, so an action bound to those doesn't
    // fire.
    sendActions(ControlEventTouchCancel, &event);
}

}  // namespace ui
