/*
 * Implements a switch whose state is a flag and whose look is the horizontal centre shared by knob
 * and track. Dragging moves the views but leaves the flag alone; release or a tap goes through
 * internalSetOn, which commits the state and reports a change. Code that calls setOn takes the
 * same path without the event. The views come from an interface file and may be null if it fails
 * to load, so the methods check before using them.
 */
#include "app/core/controls/CVSwitch.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/Log.h"
#include "platform/ui/Animation.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/ViewClassRegistry.h"

// The knob positions 12.5 and 64.5 lie symmetrically around 38.5, the middle of this 77-point
// width. They are constants and do not scale with another frame.
CVSwitch::CVSwitch() : CVSwitch(graphics::Rect(0, 0, 77, 27)) {}

CVSwitch::CVSwitch(const graphics::Rect& frame) : ui::Control(frame) { doInit(); }

void CVSwitch::bindInterface(ui::InterfaceBindings& bindings) {
    bindings.outlet("contentView", contentView_);
    bindings.outlet("trackContainerView", trackContainerView_);
    bindings.outlet("trackView", trackView_);
    bindings.outlet("handleView", handleView_);
}

void CVSwitch::doInit() {
    foundation::Error error;
    // A failed load is logged and construction goes on, without the views that were not bound.
    if (!ui::InterfaceLoader::load("CVSwitch", this, &error)) {
        foundation::logError("ui", "CVSwitch: " + error.description);
    }
    if (trackContainerView_) {
        // Half the height as radius gives round ends, and clipping hides the parts of the track
        // that slide outside.
        trackContainerView_->layer()->setCornerRadius(trackContainerView_->height() / 2);
        trackContainerView_->setClipsToBounds(true);
    }
    if (contentView_) {
        graphics::Rect b = bounds();
        contentView_->setCenter({b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2});
        addSubview(contentView_);
    }
    // Runs after loading so the knob and track can be placed; a new switch therefore starts on,
    // without an event.
    setOn(true);
    setOpaque(false);
    addGestureRecognizer(std::make_shared<ui::TapGestureRecognizer>([this](ui::GestureRecognizer&) { toggle(); }));
    setBackgroundColor(std::nullopt);
}

void CVSwitch::moveTo(double x) {
    for (const auto& view : {std::static_pointer_cast<ui::View>(handleView_), std::static_pointer_cast<ui::View>(trackView_)}) {
        if (view) view->setCenter({x, view->center().y});
    }
}

void CVSwitch::setOn(bool on) { setOn(on, false); }

void CVSwitch::setOn(bool on, bool animated) {
    on_ = on;
    double x = on ? kOnX : kOffX;
    if (animated) ui::animate(kShiftDuration, [this, x] { moveTo(x); });
    else moveTo(x);
}

void CVSwitch::toggle() { internalSetOn(!on_); }

void CVSwitch::internalSetOn(bool on) {
    // Compared before setOn overwrites the flag. setOn runs even without a change, because a short
    // drag may have left the knob away from its end.
    bool changed = on != on_;
    setOn(on, true);
    if (changed) sendActions(ui::ControlEventValueChanged);
}

bool CVSwitch::beginTracking(const ui::Touch& touch, const ui::Event* event) {
    ui::Control::beginTracking(touch, event);
    if (handleView_) handleView_->setHighlighted(true);
    shouldAnimateShifting_ = true;
    return true;
}

bool CVSwitch::continueTracking(const ui::Touch& touch, const ui::Event* event) {
    ui::Control::continueTracking(touch, event);
    if (!handleView_) return true;
    double dx = touch.locationInView(this).x - touch.previousLocationInView(this).x;
    // A knob at 60 dragged by 10 stops at 64.5, not 70.
    double x = std::clamp(handleView_->center().x + dx, kOffX, kOnX);
    // The first move of a drag is animated to soften the start; later ones follow the finger
    // directly.
    if (shouldAnimateShifting_) {
        shouldAnimateShifting_ = false;
        ui::animate(kDragStepDuration, 0,
                    ui::AnimationOptionBeginFromCurrentState | ui::AnimationOptionAllowUserInteraction,
                    [this, x] { moveTo(x); });
    } else {
        moveTo(x);
    }
    return true;
}

void CVSwitch::endTracking(const ui::Touch* touch, const ui::Event* event) {
    ui::Control::endTracking(touch, event);
    if (!handleView_) return;
    handleView_->setHighlighted(false);
    double x = handleView_->center().x;
    // A knob left exactly halfway turns the switch off.
    internalSetOn(std::abs(x - kOnX) < std::abs(x - kOffX));
}

void CVSwitch::cancelTracking(const ui::Event* event) {
    ui::Control::cancelTracking(event);
    if (handleView_) handleView_->setHighlighted(false);
    // The drag never touched the flag, so it still holds the state to return to.
    setOn(on_, false);
}

namespace {
const ui::ViewClassRegistration registration([](ui::ViewClassRegistry& r) {
    r.registerClass<CVSwitch>("CVSwitch", "Control");
    r.registerProperty("CVSwitch", "on", ui::makeSetter<CVSwitch, bool>(ui::boolFromValue, [](CVSwitch& s, bool on) {
                           s.setOn(on);
                       }));
});
}  // namespace
