#pragma once
#include "platform/ui/GestureRecognizer.h"

namespace ui {

// A continuous gesture of two fingers: it begins when their distance has changed by kHysteresis points,
// changes with every move and ends when one lifts. The scale is the distance over the distance at
// touch-down (above 1 when spreading); the velocity is in scale per second of the process clock.
class PinchGestureRecognizer : public GestureRecognizer {
public:
    static constexpr double kHysteresis = 8;

    using GestureRecognizer::GestureRecognizer;

    double scale() const;
    void setScale(double scale);
    double velocity() const { return velocity_.velocity().x; }

protected:
    void handleTouchesBegan(const TouchSet& touches, const Event& event) override;
    void handleTouchesMoved(const TouchSet& touches, const Event& event) override;
    void handleTouchesEnded(const TouchSet& touches, const Event& event) override;
    void reset() override;

private:
    double spread() const;

    double startSpread_ = 0;
    double lastSpread_ = 0;
    double scaleBase_ = 1;  // what setScale made of the scale at startSpread_
    VelocityTracker velocity_;
};

}  // namespace ui
