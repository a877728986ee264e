/*
 * Runs the application without a display: synthetic touches, keys and clock steps go into the
 * shared ui::Application, and the screen comes back as an image. The constructor clears
 * process-wide state and then installs a manual clock; the destructor clears the state again and
 * removes the clock. Calls by name go through find() to a view and pointOf() to a screen point,
 * and end as touches in touches_. Input methods drain the main queue before they return, so a
 * caller sees the result.
 */
#include "platform/shell/HeadlessDriver.h"

#include "platform/ui/Device.h"
#include "platform/ui/ViewController.h"

#include <atomic>
#include <cstdlib>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Scheduler.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Screen.h"

namespace shell {

namespace {

// Claimed by the constructor and released at the end of the destructor; being atomic, it lets just
// one of two threads that construct at once win.
std::atomic<bool> driverAlive{false};

// Drops queued work, timers and observers of whatever ran before, so nothing of it reaches the next run.
void clearQueuedWork() {
    foundation::Scheduler::shared().reset();
    foundation::RunLoop::reset();
    foundation::NotificationCenter::resetDefaultCenter();
}

// Walks up to the root, since a hidden or nearly transparent ancestor hides the view too. Each
// alpha is tested alone, not multiplied: a view at 1.0 in a parent at 0.005 is not shown.
bool isShown(const ui::View& view) {
    for (const ui::View* v = &view; v; v = v->superview().get())
        if (v->isHidden() || v->alpha() < 0.01) return false;
    return true;
}

bool matches(const ui::View& view, const std::string& name) {
    return view.accessibilityIdentifier() == name || view.accessibilityLabel() == name;
}

void collect(const std::shared_ptr<ui::View>& view, const std::string& name, std::vector<std::shared_ptr<ui::View>>& out) {
    if (matches(*view, name)) out.push_back(view);
    for (const auto& subview : view->subviews()) collect(subview, name, out);
}

void collectNames(const ui::View& view, std::vector<std::string>& out) {
    if (!view.accessibilityIdentifier().empty()) out.push_back(view.accessibilityIdentifier());
    if (!view.accessibilityLabel().empty() && view.accessibilityLabel() != view.accessibilityIdentifier())
        out.push_back(view.accessibilityLabel());
    for (const auto& subview : view.subviews()) collectNames(*subview, out);
}

std::vector<std::shared_ptr<ui::Window>> windowsKeyFirst() {
    auto& application = ui::Application::shared();
    std::vector<std::shared_ptr<ui::Window>> windows;
    if (auto key = application.keyWindow()) windows.push_back(key);
    for (const auto& window : application.windows())
        if (window != application.keyWindow()) windows.push_back(window);
    return windows;
}

std::string describe(const ui::View& view) {
    if (!view.accessibilityIdentifier().empty()) return "\"" + view.accessibilityIdentifier() + "\"";
    if (!view.accessibilityLabel().empty()) return "\"" + view.accessibilityLabel() + "\"";
    return "without a name";
}

graphics::Point offsetPoint(graphics::Point point, graphics::Size offset) {
    return {point.x + offset.width, point.y + offset.height};
}

}  // namespace

HeadlessDriver::HeadlessDriver(HeadlessOptions options) {
    // Called for its exception alone. A destructor does not run when the constructor throws, so
    // this check has to come before driverAlive is claimed and the environment altered.
    deviceProfileNamed(options.profile);  // before anything changes
    if (driverAlive.exchange(true)) throw ShellError("Another headless driver is running in this process");
    if (!options.dataRoot.empty()) {
        // Copied because setenv may invalidate the pointer from getenv. An empty optional means
        // the variable was not set, so the destructor unsets it instead of writing a value.
        if (const char* home = std::getenv("MOODDIARY_HOME")) previousHome_ = home;
        setenv("MOODDIARY_HOME", options.dataRoot.c_str(), 1);
        setHome_ = true;
    }
    clearQueuedWork();
    resetInterfaceState();
    selectScreen(options.profile, options.orientation);
    clock_ = std::make_shared<foundation::ManualClock>(options.start);
    foundation::setProcessClock(clock_);
}

HeadlessDriver::~HeadlessDriver() {
    // The interface goes before the queues, so work that its teardown queues is dropped as well.
    resetInterfaceState();
    clearQueuedWork();
    foundation::setProcessClock(nullptr);
    if (setHome_) {
        if (previousHome_) setenv("MOODDIARY_HOME", previousHome_->c_str(), 1);
        else unsetenv("MOODDIARY_HOME");
    }
    driverAlive = false;
}

bool HeadlessDriver::launch(std::shared_ptr<ui::ApplicationDelegate> delegate, const ui::LaunchOptions& options) {
    auto& application = ui::Application::shared();
    application.setDelegate(std::move(delegate));
    const bool result = application.launch(options);
    runUntilIdle();
    return result;
}

std::shared_ptr<ui::Window> HeadlessDriver::show(std::shared_ptr<ui::View> view) {
    if (!view) throw ShellError("No view to show");
    auto window = std::dynamic_pointer_cast<ui::Window>(view);
    if (!window) {
        window = std::make_shared<ui::Window>(ui::Screen::main().bounds());
        window->setRootView(std::move(view));
    }
    window->makeKeyAndVisible();
    runUntilIdle();
    return window;
}

std::shared_ptr<ui::Window> HeadlessDriver::window() const {
    auto window = ui::Application::shared().keyWindow();
    if (!window) throw ShellError("There is no key window: launch an app or show a view first");
    return window;
}

// Returns at the first shown match and keeps the first hidden one as a fallback: with a hidden
// "save" in the key window and a shown one in the next, the second is returned. Callers must still
// test visibility, as pointOf() does.
std::shared_ptr<ui::View> HeadlessDriver::findIfAny(const std::string& name) const {
    std::shared_ptr<ui::View> hidden;
    for (const auto& window : windowsKeyFirst()) {
        std::vector<std::shared_ptr<ui::View>> found;
        collect(window, name, found);
        for (const auto& view : found) {
            if (isShown(*view)) return view;
            if (!hidden) hidden = view;
        }
    }
    return hidden;
}

std::shared_ptr<ui::View> HeadlessDriver::find(const std::string& name) const {
    if (auto view = findIfAny(name)) return view;
    const auto windows = windowsKeyFirst();
    if (windows.empty()) throw ShellError("No view \"" + name + "\": there is no window");
    std::vector<std::string> names;
    for (const auto& w : windows) collectNames(*w, names);
    std::string list;
    for (std::size_t n = 0; n < names.size() && n < 30; ++n) list += (n ? ", \"" : "\"") + names[n] + "\"";
    if (names.size() > 30) list += ", ...";
    throw ShellError("No view with the accessibility identifier or label \"" + name + "\"; the windows hold " +
                     (names.empty() ? std::string("no named views") : list));
}

namespace {
// What the window's next frame would lay out: a person sees, and touches, views where they are drawn.
void layOutWindows() {
    for (const auto& window : ui::Application::shared().windows())
        if (!window->isHidden()) window->layoutIfNeeded();
}
}  // namespace

// Cuts the view's rectangle down to the window and to each clipping ancestor, then takes the
// centre of what is left. A button from x = -60 to 40 has 0 to 40 visible, so the point is at x =
// 20, not -10. The window's origin is added last to turn window coordinates into screen points.
graphics::Point HeadlessDriver::pointOf(const ui::View& view) const {
    layOutWindows();
    auto window = view.window();
    if (!window) throw ShellError("The view " + describe(view) + " is in no window");
    if (!isShown(view) || window->isHidden()) throw ShellError("The view " + describe(view) + " is not shown");
    graphics::Rect visible = view.convertRectTo(view.bounds(), nullptr).intersection(window->bounds());
    for (auto ancestor = view.superview(); ancestor && ancestor != window; ancestor = ancestor->superview())
        if (ancestor->clipsToBounds())
            visible = visible.intersection(ancestor->convertRectTo(ancestor->bounds(), nullptr));
    if (visible.isEmpty()) throw ShellError("The view " + describe(view) + " lies off the screen");
    const graphics::Point centre = visible.center();
    return {centre.x + window->frame().origin.x, centre.y + window->frame().origin.y};
}

void HeadlessDriver::touch(ui::TouchPhase phase, graphics::Point point, int finger) {
    layOutWindows();
    touches_.touch(phase, point, finger);
    runUntilIdle();
}

// This method runs the queue once, after the release, where two calls of touch() would run it
// after each phase.
void HeadlessDriver::tap(graphics::Point point) {
    layOutWindows();
    touches_.touch(ui::TouchPhase::Began, point);
    touches_.touch(ui::TouchPhase::Ended, point);
    runUntilIdle();
}

void HeadlessDriver::tap(const std::string& name) { tap(pointOf(*find(name))); }

// Time passes between press and release, so the clock reaches a hold threshold while the finger is
// still down.
void HeadlessDriver::longPress(graphics::Point point, double seconds) {
    touch(ui::TouchPhase::Began, point);
    advance(seconds);
    touch(ui::TouchPhase::Ended, point);
}

void HeadlessDriver::longPress(const std::string& name, double seconds) { longPress(pointOf(*find(name)), seconds); }

void HeadlessDriver::drag(graphics::Point from, graphics::Point to, double seconds, int steps) {
    if (steps < 1) steps = 1;
    touch(ui::TouchPhase::Began, from);
    for (int n = 1; n <= steps; ++n) {
        advance(seconds / steps);
        // With 10 steps over 0.3 s from x = 0 to 100, the third move comes at 0.09 s and lands on
        // x = 30. The last fraction is exactly 1, so the drag reaches `to` before the finger
        // lifts.
        const double f = static_cast<double>(n) / steps;
        touch(ui::TouchPhase::Moved, {from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f});
    }
    touch(ui::TouchPhase::Ended, to);
}

void HeadlessDriver::pinch(graphics::Point center, double fromSpread, double toSpread, double seconds, int steps) {
    if (steps < 1) steps = 1;
    // Places the fingers half the spread to each side; the clock does not move between them, so a
    // pair shares one moment. Going from 100 to 200 in 10 steps about x = 200, the fifth move has
    // fingers at 125 and 275.
    auto place = [&](ui::TouchPhase phase, double spread) {
        touch(phase, {center.x - spread / 2, center.y}, 0);
        touch(phase, {center.x + spread / 2, center.y}, 1);
    };
    place(ui::TouchPhase::Began, fromSpread);
    for (int n = 1; n <= steps; ++n) {
        advance(seconds / steps);
        place(ui::TouchPhase::Moved, fromSpread + (toSpread - fromSpread) * n / steps);
    }
    place(ui::TouchPhase::Ended, toSpread);
}

void HeadlessDriver::drag(const std::string& name, graphics::Size offset, double seconds, int steps) {
    // Worked out once, before the press, so the path stays fixed even if the view moves under the
    // finger.
    const graphics::Point from = pointOf(*find(name));
    drag(from, offsetPoint(from, offset), seconds, steps);
}

void HeadlessDriver::requireTypingTarget() const {
    const std::string reason = typingUnavailableReason();
    if (!reason.empty()) throw ShellError("Cannot type: " + reason);
}

void HeadlessDriver::type(const std::string& text) {
    requireTypingTarget();
    typeText(text);
    runUntilIdle();
}

void HeadlessDriver::deleteBackward(int count) {
    requireTypingTarget();
    // The shell:: prefix picks the free function; without it this method would call itself. A
    // count of zero or less deletes nothing but still needs a typing target.
    for (int n = 0; n < count; ++n) shell::deleteBackward();
    runUntilIdle();
}

void HeadlessDriver::shake() {
    ui::Application::shared().shake();
    runUntilIdle();
}

void HeadlessDriver::rotate(ui::InterfaceOrientation orientation) {
    touches_.cancelAll();
    // rotate: the device turns; the interface follows as far as the top controller allows.
    ui::Device::current().setOrientation(orientation);
    auto window = ui::Application::shared().keyWindow();
    if (window && window->rootViewController()) {
        // The transition's time passes only if rotateInterface() answers true; otherwise the clock
        // stays where it was.
        if (ui::rotateInterface(orientation)) clock_->advance(ui::kTransitionDuration);
    } else {
        ui::Application::shared().setStatusBarOrientation(orientation);
    }
    runUntilIdle();
}

bool HeadlessDriver::pressKey(const std::string& name) {
    const KeyResult result = shell::pressKey(name, touches_);
    if (result == KeyResult::Unknown)
        throw ShellError("Unknown key \"" + name + "\"; known keys: Return, Backspace, Escape, ctrl+s, ctrl+b, ctrl+q");
    if (result == KeyResult::Quit) terminate();
    else runUntilIdle();
    return result == KeyResult::Quit;
}

void HeadlessDriver::enterBackground() {
    touches_.cancelAll();
    ui::Application::shared().enterBackground();
    runUntilIdle();
}

void HeadlessDriver::enterForeground() {
    ui::Application::shared().enterForeground();
    runUntilIdle();
}

void HeadlessDriver::terminate() {
    touches_.cancelAll();
    ui::Application::shared().terminate();
    runUntilIdle();
}

std::size_t HeadlessDriver::advance(double seconds) { return clock_->advance(seconds); }

// Steps the clock until no animation runs and the key window's root controller differs from the
// one at the start. If the root never changes, the whole limit is used up: 5 seconds take about
// 300 frames. Having no key window counts as handed over.
double HeadlessDriver::settle(double limitSeconds) {
    constexpr double kFrame = 1.0 / 60;
    runUntilIdle();
    const auto window = ui::Application::shared().keyWindow();
    const auto launchRoot = window ? window->rootViewController() : nullptr;
    double advanced = 0;
    const auto settled = [&] {
        const auto key = ui::Application::shared().keyWindow();
        return ui::runningAnimationCount() == 0 && (!key || key->rootViewController() != launchRoot);
    };
    // Whole frames are added, so the answer can pass the limit by under one frame: 0.02 gives two
    // frames, about 0.033.
    while (advanced < limitSeconds && !settled()) {
        advance(kFrame);
        advanced += kFrame;
    }
    return advanced;
}

std::size_t HeadlessDriver::runUntilIdle() { return foundation::RunLoop::runUntilIdle(); }

graphics::Image HeadlessDriver::screenshot() const {
    graphics::Image image = renderScreen(ui::Screen::main().scale());
    if (image.isNull()) throw ShellError("Nothing to show: there is no window");
    return image;
}

void HeadlessDriver::writeScreenshot(const std::string& path) const {
    foundation::Error error;
    // screenshot() is evaluated first and may throw, so no file is touched when there is nothing
    // to render.
    if (!graphics::writePNGFile(screenshot(), path, &error))
        throw ShellError("Cannot write the screenshot " + path + ": " + error.description);
}

}  // namespace shell
