#pragma once
#include <cstddef>
#include <memory>
#include <vector>

#include "platform/graphics/Geometry.h"
#include "platform/ui/Responder.h"

namespace ui {

class View;
class Window;
class Touch;

enum class TouchPhase { Began, Moved, Stationary, Ended, Cancelled };

// Sees the touches of a view (and of the views under it) before the view does: the base of gesture
// recognisers. The window offers each touch first to the recognisers of the touched view and of its
// ancestors, innermost first, then to the view. Once a recogniser claims the touches the view gets
// touchesCancelled for the touches it had begun and nothing more of them.
class TouchRecognizer : public std::enable_shared_from_this<TouchRecognizer> {
public:
    virtual ~TouchRecognizer() = default;

    virtual bool isEnabled() const { return true; }
    // The view it was added to (null when removed); kept weakly by the recogniser if it needs it.
    virtual void didAttachToView(View* view) { (void)view; }

    virtual void touchesBegan(const TouchSet& touches, const Event& event) = 0;
    virtual void touchesMoved(const TouchSet& touches, const Event& event) = 0;
    virtual void touchesEnded(const TouchSet& touches, const Event& event) = 0;
    virtual void touchesCancelled(const TouchSet& touches, const Event& event) = 0;

    // True once it has recognised its gesture and takes the touches from the view.
    virtual bool claimsTouches() const = 0;
};

// One finger on the screen, the same object from touch-down to lift-off.
class Touch {
public:
    Touch(std::shared_ptr<Window> window, std::shared_ptr<View> view, graphics::Point windowLocation,
          double timestamp);

    TouchPhase phase() const { return phase_; }
    double timestamp() const { return timestamp_; }
    int tapCount() const { return tapCount_; }
    // The view hit at touch-down; it keeps the touch even if the finger leaves it.
    std::shared_ptr<View> view() const { return view_.lock(); }
    std::shared_ptr<Window> window() const { return window_.lock(); }
    // The location in a view's coordinates (null: the window's).
    graphics::Point locationInView(const View* view) const;
    graphics::Point previousLocationInView(const View* view) const;
    graphics::Point windowLocation() const { return location_; }

    // The recognisers that see this touch, innermost view first.
    const std::vector<std::shared_ptr<TouchRecognizer>>& recognizers() const { return recognizers_; }

    // For the window that dispatches it.
    void update(TouchPhase phase, graphics::Point windowLocation, double timestamp);
    void setTapCount(int count) { tapCount_ = count; }
    void setRecognizers(std::vector<std::shared_ptr<TouchRecognizer>> recognizers);
    // The view has had touchesCancelled for it and gets nothing more.
    bool isCancelledForView() const { return cancelledForView_; }
    void setCancelledForView() { cancelledForView_ = true; }
    bool wasDeliveredToView() const { return deliveredToView_; }
    void setDeliveredToView() { deliveredToView_ = true; }

private:
    graphics::Point convert(graphics::Point windowPoint, const View* view) const;

    std::weak_ptr<Window> window_;
    std::weak_ptr<View> view_;
    graphics::Point location_;
    graphics::Point previous_;
    double timestamp_;
    TouchPhase phase_ = TouchPhase::Began;
    int tapCount_ = 1;
    std::vector<std::shared_ptr<TouchRecognizer>> recognizers_;
    bool cancelledForView_ = false;
    bool deliveredToView_ = false;
};

enum class EventType { Touches, Motion };

class Event {
public:
    Event(EventType type, double timestamp, MotionType subtype = MotionType::None)
        : type_(type), subtype_(subtype), timestamp_(timestamp) {}

    EventType type() const { return type_; }
    MotionType subtype() const { return subtype_; }
    double timestamp() const { return timestamp_; }
    // Every touch on the screen at the moment of the event.
    const TouchSet& allTouches() const { return touches_; }
    // The touches whose hit view is this one.
    TouchSet touchesForView(const View* view) const;
    void setAllTouches(TouchSet touches) { touches_ = std::move(touches); }

private:
    EventType type_;
    MotionType subtype_;
    double timestamp_;
    TouchSet touches_;
};

}  // namespace ui
