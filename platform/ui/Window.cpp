/*
 * Hosts a view tree, draws it and feeds it touches and motion. Layer changes reach
 * markNeedsRedraw, which calls the redraw handler once until render has drawn the tree. Touches
 * enter through injectTouch, which keeps one Touch per finger in touches_ from Began to Ended or
 * Cancelled, and go on to deliver, which serves the gesture recognizers first and the hit view
 * second. Showing the window and injecting touches both need it to be held by a shared_ptr.
 */
#include "platform/ui/Window.h"

#include <cmath>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/ui/Application.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Screen.h"

namespace ui {

namespace {

// Touch times and the multiple-tap interval are both measured in seconds on this one clock.
double now() { return foundation::processClock().now().timeIntervalSinceReferenceDate(); }

// Taps closer than this in time and space count as one multiple tap.
constexpr double kMultipleTapInterval = 0.35;
constexpr double kMultipleTapDistance = 20;

}  // namespace

Window::Window() : Window(Screen::main().bounds()) {}

Window::Window(const graphics::Rect& frame) : View(frame) {
    // The handler captures a bare this, so the destructor has to clear it in case the layer
    // outlives the window.
    layer()->setRedrawHandler([this] { markNeedsRedraw(); });
}

Window::~Window() { layer()->setRedrawHandler({}); }

void Window::makeKeyAndVisible() {
    // Null when no shared_ptr owns the window, as in a constructor; the application is then left
    // untouched.
    auto self = sharedAs<Window>();
    if (!self) {
        foundation::logError("ui", "a window must be held by a shared_ptr to be shown");
        return;
    }
    Application& application = Application::shared();
    application.addWindow(self);
    application.makeKeyWindow(self);
    setHidden(false);
}

bool Window::isKeyWindow() const { return Application::shared().keyWindow().get() == this; }

// Setting the same view again changes nothing, and null just removes the old root.
void Window::setRootView(std::shared_ptr<View> view) {
    if (rootView_ == view) return;
    if (rootView_) rootView_->removeFromSuperview();
    rootView_ = std::move(view);
    if (!rootView_) return;
    rootView_->setFrame(bounds());
    rootView_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    // Beneath everything already in the window: a controller that presents while its root view is being
    // installed (a tutorial from the new root's viewDidLoad) must stay on top of it.
    insertSubview(rootView_, 0);
}

void Window::layoutSubviews() {
    // The root view may have been moved to another superview; its frame is then no longer the
    // window's to set.
    if (rootView_ && rootView_->superview().get() == this) rootView_->setFrame(bounds());
}

// The flag merges requests: ten layer changes before the next render call the handler once.
void Window::markNeedsRedraw() {
    if (needsRedraw_) return;
    needsRedraw_ = true;
    if (redrawHandler_) redrawHandler_();
}

void Window::render(graphics::Canvas& canvas) {
    layoutIfNeeded();
    renderLayer(*layer(), canvas);
    // Cleared after layout and drawing, so changes that layout makes in this pass count as drawn.
    needsRedraw_ = false;
}

graphics::Image Window::renderImage(double scale) {
    // Zero or a negative scale means the screen's own; a context that cannot be made gives an
    // empty image.
    if (scale <= 0) scale = Screen::main().scale();
    graphics::BitmapContext context(bounds().size, scale, true);
    if (!context.isValid()) return {};
    render(context.canvas());
    return context.takeImage();
}

std::shared_ptr<Responder> Window::nextResponder() const {
    if (auto controller = viewController()) return controller;
    return Application::sharedPointer();
}

void Window::injectTouch(TouchPhase phase, graphics::Point point, int finger) {
    auto self = sharedAs<Window>();
    // Points that are not finite are dropped before they can reach hit testing or the tap
    // distance.
    if (!self || !point.isFinite()) return;
    auto found = touches_.find(finger);
    if (phase == TouchPhase::Began) {
        if (found != touches_.end()) return;  // that finger is already down
        auto hit = hitTest(point, nullptr);
        // A touch that hits nothing is not stored, so its later phases are ignored as well.
        if (!hit) return;
        auto touch = std::make_shared<Touch>(self, hit, point, now());
        // Both limits are inclusive. After a tap at (100, 100), one at (110, 110) that begins 0.2
        // s later is about 14.1 away and counts as the second tap; at (120, 120) the distance is
        // about 28.3 and the count is not raised.
        if (lastTap_ && touch->timestamp() - lastTap_->time <= kMultipleTapInterval &&
            std::hypot(point.x - lastTap_->location.x, point.y - lastTap_->location.y) <= kMultipleTapDistance)
            touch->setTapCount(lastTap_->count + 1);
        // Gathered once, from the hit view outwards, and kept for the whole touch, so a recognizer
        // enabled later does not join midway.
        std::vector<std::shared_ptr<TouchRecognizer>> recognizers;
        for (auto view = hit; view; view = view->superview())
            for (const auto& recognizer : view->gestureRecognizers())
                if (recognizer->isEnabled()) recognizers.push_back(recognizer);
        touch->setRecognizers(std::move(recognizers));
        // Stored before delivery, so the event's list of all touches includes the new one.
        touches_[finger] = touch;
        deliver(touch, TouchPhase::Began);
        return;
    }
    if (found == touches_.end()) return;
    auto touch = found->second;
    if (phase == TouchPhase::Stationary) phase = TouchPhase::Moved;
    touch->update(phase, point, now());
    deliver(touch, phase);
    if (phase == TouchPhase::Ended || phase == TouchPhase::Cancelled) {
        // Removed after delivery, so the final event still lists the touch. Erasing by finger
        // rather than through found holds up if a handler changed the map meanwhile.
        touches_.erase(finger);
        // A cancelled touch is not recorded, so it cannot start or extend a multiple tap.
        if (phase == TouchPhase::Ended) lastTap_ = LastTap{touch->timestamp(), point, touch->tapCount()};
    }
}

void Window::tap(graphics::Point point) {
    injectTouch(TouchPhase::Began, point);
    injectTouch(TouchPhase::Ended, point);
}

void Window::cancelAllTouches() {
    // Works on a copy, because each Cancelled erases its finger from touches_.
    auto fingers = touches_;
    for (const auto& [finger, touch] : fingers) injectTouch(TouchPhase::Cancelled, touch->windowLocation(), finger);
}

void Window::deliver(const std::shared_ptr<Touch>& touch, TouchPhase phase) {
    Event event(EventType::Touches, touch->timestamp());
    TouchSet all;
    for (const auto& [finger, t] : touches_) all.push_back(t);
    event.setAllTouches(std::move(all));
    const TouchSet touches{touch};

    bool claimed = false;
    // Every recognizer gets the phase, even after one has claimed the touch. If a drag is claimed
    // on its third move, the view has had touchesBegan and two moves, then gets touchesCancelled
    // and hears no more, while the recognizers go on.
    for (const auto& recognizer : touch->recognizers()) {
        switch (phase) {
            case TouchPhase::Began: recognizer->touchesBegan(touches, event); break;
            case TouchPhase::Moved:
            case TouchPhase::Stationary: recognizer->touchesMoved(touches, event); break;
            case TouchPhase::Ended: recognizer->touchesEnded(touches, event); break;
            case TouchPhase::Cancelled: recognizer->touchesCancelled(touches, event); break;
        }
        claimed = claimed || recognizer->claimsTouches();
    }
    auto view = touch->view();
    if (!view || touch->isCancelledForView()) return;
    if (claimed) {
        // Marked before the view is told, so later phases stop at the check above. A view that
        // never received the touch gets no cancel.
        touch->setCancelledForView();
        if (touch->wasDeliveredToView()) view->touchesCancelled(touches, event);
        return;
    }
    switch (phase) {
        case TouchPhase::Began:
            touch->setDeliveredToView();
            view->touchesBegan(touches, event);
            break;
        case TouchPhase::Moved:
        case TouchPhase::Stationary: view->touchesMoved(touches, event); break;
        case TouchPhase::Ended: view->touchesEnded(touches, event); break;
        case TouchPhase::Cancelled: view->touchesCancelled(touches, event); break;
    }
}

// Goes to the first responder, or to the window when there is none. Began and ended follow each
// other directly with the same event.
void Window::sendMotion(MotionType motion) {
    Event event(EventType::Motion, now(), motion);
    std::shared_ptr<Responder> responder = Responder::firstResponder();
    if (!responder) responder = sharedAs<Responder>();
    if (!responder) return;
    responder->motionBegan(motion, event);
    responder->motionEnded(motion, event);
}

}  // namespace ui
