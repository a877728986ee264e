#pragma once
#include <optional>

#include "platform/ui/Control.h"

namespace ui {

// The standard on/off switch, 51 x 31 points: a tap (up inside) flips it and sends value-changed.
class Switch : public Control {
public:
    static constexpr double kWidth = 51;
    static constexpr double kHeight = 31;

    Switch();
    explicit Switch(const graphics::Rect& frame);

    bool isOn() const { return on_; }
    void setOn(bool on, bool animated = false);
    graphics::Color onTintColor() const { return onTintColor_.value_or(graphics::Color::fromHex(0x4cd964)); }
    void setOnTintColor(std::optional<graphics::Color> color);

    void endTracking(const Touch* touch, const Event* event) override;
    graphics::Size sizeThatFits(graphics::Size size) const override { (void)size; return {kWidth, kHeight}; }
    void draw(graphics::Canvas& canvas, const graphics::Rect& rect) override;

private:
    std::optional<graphics::Color> onTintColor_;
    bool on_ = false;
};

// Minus and plus halves that step a value between a minimum and a maximum (wrapping when asked);
// each change sends value-changed.
class Stepper : public Control {
public:
    Stepper();
    explicit Stepper(const graphics::Rect& frame);

    double value() const { return value_; }
    // Clamped to the range.
    void setValue(double value);
    double minimumValue() const { return minimum_; }
    void setMinimumValue(double minimum);
    double maximumValue() const { return maximum_; }
    void setMaximumValue(double maximum);
    double stepValue() const { return step_; }
    void setStepValue(double step) { if (step > 0) step_ = step; }
    bool wraps() const { return wraps_; }
    void setWraps(bool wraps) { wraps_ = wraps; }

    // One step down (-1) or up (+1), as a tap on that half does.
    void stepBy(int direction);

    void endTracking(const Touch* touch, const Event* event) override;
    graphics::Size sizeThatFits(graphics::Size size) const override { (void)size; return {94, 29}; }
    void draw(graphics::Canvas& canvas, const graphics::Rect& rect) override;

private:
    double value_ = 0, minimum_ = 0, maximum_ = 100, step_ = 1;
    bool wraps_ = false;
};

}  // namespace ui
