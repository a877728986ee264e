/*
 * Implements two controls that change their value when a tracked touch ends and then send
 * value-changed. The plain setters store the value and ask for a redraw without sending an action,
 * so code can set a value without hearing its own change. Both classes are registered by name at
 * the end, with the properties that can be set from a description.
 */
#include "platform/ui/Switch.h"

#include <algorithm>
#include <cmath>

#include "platform/graphics/Path.h"
#include "platform/ui/Event.h"
#include "platform/ui/ViewClassRegistry.h"

namespace ui {

using graphics::Color;
using graphics::Rect;

namespace {
// A touch that ends inside the control's own bounds (not merely within the slack).
bool endsInBounds(const View& view, const Touch* touch) {
    return touch && view.bounds().contains(touch->locationInView(&view));
}
}  // namespace

Switch::Switch() : Switch(Rect(0, 0, kWidth, kHeight)) {}

// Takes just the origin from the frame; the size stays 51 x 31. The corners outside the rounded
// track are unpainted, hence not opaque.
Switch::Switch(const Rect& frame) : Control(Rect(frame.origin, {kWidth, kHeight})) { setOpaque(false); }

void Switch::setOn(bool on, bool) {
    on_ = on;
    setNeedsDisplay();
}

void Switch::setOnTintColor(std::optional<Color> color) {
    onTintColor_ = color;
    setNeedsDisplay();
}

void Switch::endTracking(const Touch* touch, const Event* event) {
    Control::endTracking(touch, event);
    if (!touch || !isTouchInside()) return;
    setOn(!on_);
    // Sent after the flip, so a handler that asks isOn() reads the new state.
    sendActions(ControlEventValueChanged, event);
}

void Switch::draw(graphics::Canvas& canvas, const Rect&) {
    Rect track = bounds().insetBy(0.5, 0.5);
    // Half the track's height, 15 for the standard size, makes both ends half circles.
    double radius = track.size.height / 2;
    canvas.save();
    if (on_) {
        canvas.setFillColor(onTintColor());
        canvas.fillPath(graphics::Path::roundedRect(track, radius));
    } else {
        canvas.setStrokeColor(Color::gray(0.9));
        canvas.setLineWidth(1.5);
        canvas.strokePath(graphics::Path::roundedRect(track, radius));
    }
    double knob = bounds().size.height - 4;
    // The knob keeps 2 points of margin: at 51 x 31 it is 27 across and starts at 2 when off, at
    // 51 - 27 - 2 = 22 when on.
    double x = on_ ? bounds().size.width - knob - 2 : 2;
    // Set after the track is painted, so that the knob alone casts a shadow.
    canvas.setShadow({0, 2}, 3, Color(0, 0, 0, 0.25));
    canvas.setFillColor(isEnabled() ? Color::white() : Color::gray(0.95));
    canvas.fillPath(graphics::Path::ellipse(Rect(x, 2, knob, knob)));
    canvas.restore();
}

Stepper::Stepper() : Stepper(Rect(0, 0, 94, 29)) {}

Stepper::Stepper(const Rect& frame) : Control(frame) { setOpaque(false); }

void Stepper::setValue(double value) {
    // A NaN would pass through std::clamp unchanged and stay as the value.
    if (!std::isfinite(value)) return;
    value_ = std::clamp(value, minimum_, maximum_);
    setNeedsDisplay();
}

void Stepper::setMinimumValue(double minimum) {
    if (!std::isfinite(minimum)) return;
    minimum_ = minimum;
    // A minimum above the maximum pulls the maximum along, since std::clamp needs an ordered
    // range: 150 on a range of 0 to 100 makes both limits, and the value, 150.
    maximum_ = std::max(maximum_, minimum_);
    setValue(value_);
}

void Stepper::setMaximumValue(double maximum) {
    if (!std::isfinite(maximum)) return;
    maximum_ = maximum;
    minimum_ = std::min(minimum_, maximum_);
    setValue(value_);
}

void Stepper::stepBy(int direction) {
    double next = value_ + direction * step_;
    // From 90 with a step of 30 in 0 to 100, the result is 100, or 0 when wrapping; the excess of
    // 20 is not carried over.
    if (next > maximum_) next = wraps_ ? minimum_ : maximum_;
    if (next < minimum_) next = wraps_ ? maximum_ : minimum_;
    // At a limit without wrapping nothing changes, so no action is sent.
    if (next == value_) return;
    setValue(next);
    sendActions(ControlEventValueChanged);
}

void Stepper::endTracking(const Touch* touch, const Event* event) {
    Control::endTracking(touch, event);
    if (!endsInBounds(*this, touch)) return;
    stepBy(touch->locationInView(this).x < bounds().size.width / 2 ? -1 : 1);
}

void Stepper::draw(graphics::Canvas& canvas, const Rect&) {
    Rect b = bounds().insetBy(0.5, 0.5);
    Color tint = tintColor();
    canvas.save();
    canvas.setStrokeColor(tint);
    canvas.setLineWidth(1);
    canvas.strokePath(graphics::Path::roundedRect(b, 4));
    double mid = bounds().size.width / 2;
    canvas.strokePath(graphics::Path::line({mid, 0}, {mid, bounds().size.height}));
    double cy = bounds().size.height / 2;
    canvas.setLineWidth(1.5);
    // A half that cannot step further is drawn faint, unless wrapping gives it somewhere to go.
    canvas.setStrokeColor(value_ > minimum_ || wraps_ ? tint : tint.withAlpha(0.3));
    canvas.strokePath(graphics::Path::line({mid / 2 - 6, cy}, {mid / 2 + 6, cy}));
    canvas.setStrokeColor(value_ < maximum_ || wraps_ ? tint : tint.withAlpha(0.3));
    canvas.strokePath(graphics::Path::line({mid * 1.5 - 6, cy}, {mid * 1.5 + 6, cy}));
    canvas.strokePath(graphics::Path::line({mid * 1.5, cy - 6}, {mid * 1.5, cy + 6}));
    canvas.restore();
}

namespace {
// The order of properties matters to whoever sets them: a value of 150 set before a maximum of 200
// is clamped to the default limit of 100.
const ViewClassRegistration registration([](ViewClassRegistry& r) {
    r.registerClass<Switch>("Switch", "Control");
    r.registerProperty("Switch", "on", makeSetter<Switch, bool>(boolFromValue, [](Switch& s, bool on) { s.setOn(on); }));
    r.registerClass<Stepper>("Stepper", "Control");
    r.registerProperty("Stepper", "minimumValue",
                       makeSetter<Stepper, double>(numberFromValue, [](Stepper& s, double v) { s.setMinimumValue(v); }));
    r.registerProperty("Stepper", "maximumValue",
                       makeSetter<Stepper, double>(numberFromValue, [](Stepper& s, double v) { s.setMaximumValue(v); }));
    r.registerProperty("Stepper", "value",
                       makeSetter<Stepper, double>(numberFromValue, [](Stepper& s, double v) { s.setValue(v); }));
});
}  // namespace

}  // namespace ui
