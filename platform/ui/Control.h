#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/ui/View.h"

namespace ui {

// States as bits: a state of 0 is normal.
enum ControlState : unsigned {
    ControlStateNormal = 0,
    ControlStateHighlighted = 1,
    ControlStateDisabled = 2,
    ControlStateSelected = 4,
};

// Control events as bits, so a handler can listen to several.
enum ControlEvent : unsigned {
    ControlEventTouchDown = 1u << 0,
    ControlEventTouchDownRepeat = 1u << 1,
    ControlEventTouchDragInside = 1u << 2,
    ControlEventTouchDragOutside = 1u << 3,
    ControlEventTouchDragEnter = 1u << 4,
    ControlEventTouchDragExit = 1u << 5,
    ControlEventTouchUpInside = 1u << 6,
    ControlEventTouchUpOutside = 1u << 7,
    ControlEventTouchCancel = 1u << 8,
    ControlEventValueChanged = 1u << 12,
    ControlEventEditingDidBegin = 1u << 16,
    ControlEventEditingChanged = 1u << 17,
    ControlEventEditingDidEnd = 1u << 18,
    ControlEventEditingDidEndOnExit = 1u << 19,
    ControlEventAllTouchEvents = 0x00000FFFu,
    ControlEventAllEditingEvents = 0x000F0000u,
    ControlEventAllEvents = 0xFFFFFFFFu,
};

// A view that tracks a touch and sends actions for control events. A touch counts as inside while it
// stays within the bounds grown by kTouchSlack points on every side (as a finger is imprecise): so
// "up inside" is a lift-off within that area, "drag outside" a move beyond it.
class Control : public View {
public:
    static constexpr double kTouchSlack = 70;

    using Action = std::function<void(Control& sender, const Event* event)>;
    using SimpleAction = std::function<void(Control& sender)>;
    using ActionToken = std::uint64_t;

    Control();
    explicit Control(const graphics::Rect& frame);

    bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool enabled);
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted);
    unsigned state() const;

    bool isTracking() const { return tracking_; }
    // Whether the touch being tracked is inside (within the slack).
    bool isTouchInside() const { return touchInside_; }

    // Handlers run in the order they were added, for any of the events in the mask. The token removes one.
    ActionToken addAction(unsigned events, Action action);
    ActionToken addAction(unsigned events, SimpleAction action);
    void removeAction(ActionToken token);
    // Removes every handler for these events (a handler listening also to others keeps those).
    void removeActions(unsigned events);
    // The union of the events that have handlers.
    unsigned allControlEvents() const;
    // Runs the handlers of these events (also from code: a switch sends value-changed).
    void sendActions(unsigned events, const Event* event = nullptr);

    // Tracking hooks for subclasses; returning false from begin or continue stops tracking.
    virtual bool beginTracking(const Touch& touch, const Event* event);
    virtual bool continueTracking(const Touch& touch, const Event* event);
    virtual void endTracking(const Touch* touch, const Event* event);
    virtual void cancelTracking(const Event* event);

    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void touchesCancelled(const TouchSet& touches, const Event& event) override;

    // Inside the bounds grown by the slack.
    bool isPointInsideTrackingArea(graphics::Point point) const;

protected:
    // A change of enabled, selected or highlighted; redraws by default.
    virtual void stateDidChange() { setNeedsDisplay(); }

private:
    bool isTracked(const TouchSet& touches) const;
    struct Handler {
        ActionToken token;
        unsigned events;
        Action action;
    };
    std::vector<Handler> handlers_;
    ActionToken nextToken_ = 1;
    bool enabled_ = true;
    bool selected_ = false;
    bool highlighted_ = false;
    bool tracking_ = false;
    bool touchActive_ = false;
    const Touch* trackedTouch_ = nullptr;  // the one finger a control follows; others are ignored
    bool touchInside_ = false;
};

}  // namespace ui
