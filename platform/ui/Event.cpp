/*
 * Keeps a touch's present and previous points in window coordinates and converts them to a view's
 * only when asked. Touches hold their window and view weakly, so either may be gone by then.
 */
#include "platform/ui/Event.h"

#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace ui {

Touch::Touch(std::shared_ptr<Window> window, std::shared_ptr<View> view, graphics::Point windowLocation,
             double timestamp)
    : window_(window), view_(view), location_(windowLocation), previous_(windowLocation), timestamp_(timestamp) {}

graphics::Point Touch::convert(graphics::Point windowPoint, const View* view) const {
    if (!view) return windowPoint;
    auto window = window_.lock();
    // A view of another tree (or none) reads the point through its own root.
    return view->convertPointFrom(windowPoint, window.get());
}

graphics::Point Touch::locationInView(const View* view) const { return convert(location_, view); }

graphics::Point Touch::previousLocationInView(const View* view) const { return convert(previous_, view); }

void Touch::update(TouchPhase phase, graphics::Point windowLocation, double timestamp) {
    phase_ = phase;
    // The old point must be saved before it is overwritten; an update without movement makes both
    // equal.
    previous_ = location_;
    location_ = windowLocation;
    timestamp_ = timestamp;
}

void Touch::setRecognizers(std::vector<std::shared_ptr<TouchRecognizer>> recognizers) {
    recognizers_ = std::move(recognizers);
}

TouchSet Event::touchesForView(const View* view) const {
    TouchSet result;
    // Compares by identity and keeps the order of the touches. A null view matches touches whose
    // view no longer exists.
    for (const auto& touch : touches_)
        if (touch->view().get() == view) result.push_back(touch);
    return result;
}

}  // namespace ui
