#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Clock.h"
#include "platform/graphics/Image.h"
#include "platform/shell/ShellSupport.h"
#include "platform/ui/Application.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace shell {

struct HeadlessOptions {
    // Becomes $MOODDIARY_HOME for the driver's life; empty leaves the environment as it is.
    std::string dataRoot;
    std::string profile = ui::kDefaultDeviceProfile;
    ui::InterfaceOrientation orientation = ui::InterfaceOrientation::Portrait;
    foundation::Date start = foundation::ManualClock::kDefaultStart;
};

// Runs the app, or one view, without a display, on a manual clock: the program under test gets touches,
// typing and time from here and its screen comes back as images. The driver owns the process-wide
// interface state for its life (application, screen, first responder, main queue, scheduler, clock), so
// one exists at a time; it restores a fresh state when it goes.
//
// Nothing moves the clock unless asked: two taps at one place without advance() in between count as a
// double tap, as two quick taps would. Every input runs the main queue until idle afterwards.
// Requests that cannot be carried out (a view that is not there, no window, nothing to type into)
// throw ShellError with a message saying why.
class HeadlessDriver {
public:
    // Throws ShellError for an unknown profile (nothing is changed then) or while another driver lives.
    explicit HeadlessDriver(HeadlessOptions options = {});
    ~HeadlessDriver();
    HeadlessDriver(const HeadlessDriver&) = delete;
    HeadlessDriver& operator=(const HeadlessDriver&) = delete;

    // Starts an app: its delegate's didFinishLaunching makes the windows. Answers the delegate's result.
    bool launch(std::shared_ptr<ui::ApplicationDelegate> delegate, const ui::LaunchOptions& options = {});
    // Shows one view (a screen) in a key window of the screen's size, or the view itself when it is a window.
    std::shared_ptr<ui::Window> show(std::shared_ptr<ui::View> view);
    // The key window; throws when there is none.
    std::shared_ptr<ui::Window> window() const;

    // The view whose accessibility identifier or label is `name`, searched in every window, the key
    // window first, depth first in subview order; a shown view wins over a hidden one. find() throws
    // when there is none, listing the names there are; findIfAny() answers null.
    std::shared_ptr<ui::View> find(const std::string& name) const;
    std::shared_ptr<ui::View> findIfAny(const std::string& name) const;
    // Where a tap on the view lands, in screen points: the centre of its visible part. Throws when the view
    // is hidden, transparent, outside any window or off the screen.
    graphics::Point pointOf(const ui::View& view) const;

    // Touches, in screen points or on a view found by name.
    void tap(graphics::Point point);
    void tap(const std::string& name);
    void longPress(graphics::Point point, double seconds = 1.0);
    void longPress(const std::string& name, double seconds = 1.0);
    // Down at `from`, `steps` moves evenly in time and space over `seconds`, up at `to`.
    void drag(graphics::Point from, graphics::Point to, double seconds = 0.3, int steps = 10);
    // From the view's centre by an offset.
    void drag(const std::string& name, graphics::Size offset, double seconds = 0.3, int steps = 10);
    // Two fingers on a horizontal line through `center`, `fromSpread` points apart, moved evenly over
    // `seconds` in `steps` moves until they are `toSpread` apart, then lifted.
    void pinch(graphics::Point center, double fromSpread, double toSpread, double seconds = 0.3, int steps = 10);
    // Single touch phases, for gestures the calls above do not cover.
    void touch(ui::TouchPhase phase, graphics::Point point, int finger = 0);

    // Typing to the first responder (see ui::KeyInput); throws when nothing takes it.
    void type(const std::string& text);
    void deleteBackward(int count = 1);

    // Device and life cycle.
    void shake();
    // A key as the window takes it (see shell::pressKey); throws for a name it does not know. Answers
    // whether the key asks to quit (the app is terminated then).
    bool pressKey(const std::string& name);
    void rotate(ui::InterfaceOrientation orientation);
    void enterBackground();
    void enterForeground();
    void terminate();

    // Time and the main queue.
    // After a launch: advances the clock in frames until the launch screen has handed over and nothing
    // animates, at most `limitSeconds`. Answers the seconds it advanced.
    double settle(double limitSeconds = 5);
    std::size_t advance(double seconds);
    std::size_t runUntilIdle();
    foundation::ManualClock& clock() { return *clock_; }

    // The screen as shown, at the screen's scale (profile size times scale in pixels); throws without window.
    graphics::Image screenshot() const;
    // Writes it as PNG; throws when there is nothing to show or the file cannot be written.
    void writeScreenshot(const std::string& path) const;

private:
    void requireTypingTarget() const;

    std::shared_ptr<foundation::ManualClock> clock_;
    TouchRouter touches_;
    std::optional<std::string> previousHome_;
    bool setHome_ = false;
};

}  // namespace shell
