#pragma once
#include <cstddef>
#include <limits>

#include "platform/ui/GestureRecognizer.h"

namespace ui {

// A continuous gesture: it begins when the centroid of between the minimum and maximum number of fingers
// has moved kHysteresis points from where they touched down, changes with every move and ends when fewer
// than the minimum remain. The translation runs from the touch-down point (a finger added or lifted on the
// way does not make it jump); the velocity is in points per second of the process clock.
class PanGestureRecognizer : public GestureRecognizer {
public:
    static constexpr double kHysteresis = 10;

    using GestureRecognizer::GestureRecognizer;

    std::size_t minimumNumberOfTouches() const { return minimumTouches_; }
    void setMinimumNumberOfTouches(std::size_t touches) { minimumTouches_ = touches < 1 ? 1 : touches; }
    std::size_t maximumNumberOfTouches() const { return maximumTouches_; }
    void setMaximumNumberOfTouches(std::size_t touches) { maximumTouches_ = touches; }

    // In a view's coordinates (null: the window's).
    graphics::Point translationInView(const View* view) const;
    void setTranslation(graphics::Point translation, const View* view);
    graphics::Point velocityInView(const View* view) const;

protected:
    void handleTouchesBegan(const TouchSet& touches, const Event& event) override;
    void handleTouchesMoved(const TouchSet& touches, const Event& event) override;
    void handleTouchesEnded(const TouchSet& touches, const Event& event) override;
    void reset() override;

private:
    // Follows the centroid; when the fingers changed, the start moves by its jump, so that the translation
    // stays where it was.
    void moveCentroidTo(graphics::Point centroid, double time, bool fingersChanged);

    std::size_t minimumTouches_ = 1;
    std::size_t maximumTouches_ = std::numeric_limits<std::size_t>::max();
    graphics::Point start_;
    graphics::Point centroid_;
    VelocityTracker velocity_;
};

}  // namespace ui
