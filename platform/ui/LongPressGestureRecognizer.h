#pragma once
#include "platform/ui/GestureRecognizer.h"

namespace ui {

// A continuous gesture: it begins once the required fingers have stayed down for the minimum duration (on
// the process clock) without moving more than the allowable movement; it then changes with every move and
// ends when they lift.
class LongPressGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;

    double minimumPressDuration() const { return minimumDuration_; }
    void setMinimumPressDuration(double seconds) { minimumDuration_ = seconds < 0 ? 0 : seconds; }
    double allowableMovement() const { return allowableMovement_; }
    void setAllowableMovement(double points) { allowableMovement_ = points; }
    int numberOfTouchesRequired() const { return touchesRequired_; }
    void setNumberOfTouchesRequired(int touches) { touchesRequired_ = touches < 1 ? 1 : touches; }

protected:
    void handleTouchesBegan(const TouchSet& touches, const Event& event) override;
    void handleTouchesMoved(const TouchSet& touches, const Event& event) override;
    void handleTouchesEnded(const TouchSet& touches, const Event& event) override;

private:
    double minimumDuration_ = 0.5;
    double allowableMovement_ = 10;
    int touchesRequired_ = 1;
};

}  // namespace ui
