#pragma once
#include "platform/ui/GestureRecognizer.h"

namespace ui {

// A discrete gesture: the required number of fingers touch down and lift without moving more than
// kAllowableMovement, the required number of times, each tap starting within kTapInterval of the last lift
// and within kTapDistance of the first tap. A single one-finger tap on an enabled control inside the
// recogniser's view is left to the control (a button in a scroll area with a tap recogniser still works).
class TapGestureRecognizer : public GestureRecognizer {
public:
    static constexpr double kAllowableMovement = 10;
    static constexpr double kTapInterval = 0.35;
    static constexpr double kTapDistance = 20;

    using GestureRecognizer::GestureRecognizer;

    int numberOfTapsRequired() const { return tapsRequired_; }
    void setNumberOfTapsRequired(int taps) { tapsRequired_ = taps < 1 ? 1 : taps; }
    int numberOfTouchesRequired() const { return touchesRequired_; }
    void setNumberOfTouchesRequired(int touches) { touchesRequired_ = touches < 1 ? 1 : touches; }

protected:
    void handleTouchesBegan(const TouchSet& touches, const Event& event) override;
    void handleTouchesMoved(const TouchSet& touches, const Event& event) override;
    void handleTouchesEnded(const TouchSet& touches, const Event& event) override;
    void reset() override;
    bool isInProgress() const override { return waiting_ || GestureRecognizer::isInProgress(); }

private:
    int tapsRequired_ = 1;
    int touchesRequired_ = 1;
    int taps_ = 0;
    std::size_t mostTouches_ = 0;
    bool waiting_ = false;
    graphics::Point firstTap_;
};

}  // namespace ui
