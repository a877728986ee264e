#pragma once
#include "platform/ui/GestureRecognizer.h"

namespace ui {

enum SwipeDirection : unsigned {
    SwipeDirectionRight = 1,
    SwipeDirectionLeft = 2,
    SwipeDirectionUp = 4,
    SwipeDirectionDown = 8,
};

// A discrete gesture: the fingers travel the minimum distance in one of the allowed directions within
// kMaximumDuration, staying within about 27 degrees of it (sideways at most half the distance along).
class SwipeGestureRecognizer : public GestureRecognizer {
public:
    static constexpr double kMaximumDuration = 0.5;

    using GestureRecognizer::GestureRecognizer;

    // A mask of SwipeDirection values; right by default.
    unsigned direction() const { return direction_; }
    void setDirection(unsigned direction) { direction_ = direction; }
    double minimumDistance() const { return minimumDistance_; }
    void setMinimumDistance(double points) { minimumDistance_ = points; }
    int numberOfTouchesRequired() const { return touchesRequired_; }
    void setNumberOfTouchesRequired(int touches) { touchesRequired_ = touches < 1 ? 1 : touches; }

protected:
    void handleTouchesBegan(const TouchSet& touches, const Event& event) override;
    void handleTouchesMoved(const TouchSet& touches, const Event& event) override;
    void handleTouchesEnded(const TouchSet& touches, const Event& event) override;

private:
    unsigned direction_ = SwipeDirectionRight;
    double minimumDistance_ = 50;
    int touchesRequired_ = 1;
    double startTime_ = 0;
    graphics::Point start_;
};

}  // namespace ui
