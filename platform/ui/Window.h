#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "platform/graphics/Image.h"
#include "platform/ui/Event.h"
#include "platform/ui/View.h"

namespace ui {

class ViewController;

// The root of a view tree on the screen. It renders its tree, dispatches touches to the views under
// them and sits between the views and the application in the responder chain. Make it with
// std::make_shared<Window>(Screen::main().bounds()) and show it with makeKeyAndVisible().
class Window : public View {
public:
    Window();
    explicit Window(const graphics::Rect& frame);
    ~Window() override;

    // Registers the window with the application (once) and makes it the key window.
    void makeKeyAndVisible();
    bool isKeyWindow() const;

    // The root view fills the window and follows its size; replacing it removes the old one.
    std::shared_ptr<View> rootView() const { return rootView_; }
    void setRootView(std::shared_ptr<View> view);
    // The controller of the root view, kept alive by the window (the view controller layer installs its
    // view with setRootView).
    std::shared_ptr<ViewController> rootViewController() const { return rootViewController_; }
    void setRootViewController(std::shared_ptr<ViewController> controller) {
        rootViewController_ = std::move(controller);
    }

    // Rendering: lays out what needs it, then draws the tree at the scale (0: the main screen's) into an
    // image of the window's size, on an opaque black backdrop as the screen shows it.
    graphics::Image renderImage(double scale = 0);
    // The same into a canvas in window coordinates, drawing only what lies in its clip.
    void render(graphics::Canvas& canvas);
    // The "needs redraw" signal: set by any visible change in the tree, cleared by rendering.
    bool needsRedraw() const { return needsRedraw_; }
    // Called (once until the next rendering) when a redraw becomes needed.
    void setRedrawHandler(std::function<void()> handler) { redrawHandler_ = std::move(handler); }

    // Touch input from a driver (the desktop shell, the test driver): points in window coordinates,
    // `finger` tells simultaneous touches apart. Began hit-tests; the others follow the finger's touch
    // (ignored when that finger is not down). Timestamps come from the process clock.
    void injectTouch(TouchPhase phase, graphics::Point point, int finger = 0);
    // A touch down and up at the point.
    void tap(graphics::Point point);
    // Cancels every touch in progress (an alert came up, the window went away).
    void cancelAllTouches();
    std::size_t activeTouchCount() const { return touches_.size(); }
    // Sends a motion (shake) to the first responder, or to the window when there is none; it travels up the
    // chain until a responder keeps it.
    void sendMotion(MotionType motion);

    std::shared_ptr<Responder> nextResponder() const override;

    // Sets the signal (layers of the tree call this through the window's layer).
    void markNeedsRedraw();

protected:
    void layoutSubviews() override;

private:
    void deliver(const std::shared_ptr<Touch>& touch, TouchPhase phase);

    std::shared_ptr<View> rootView_;
    std::shared_ptr<ViewController> rootViewController_;
    std::map<int, std::shared_ptr<Touch>> touches_;
    struct LastTap {
        double time;
        graphics::Point location;
        int count;
    };
    std::optional<LastTap> lastTap_;
    std::function<void()> redrawHandler_;
    bool needsRedraw_ = true;
};

}  // namespace ui
