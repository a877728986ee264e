/*
 * Moves the one program object through launch, active, inactive, background and end; at each step
 * the delegate is told first, then the matching notification is posted. A transition first checks
 * state_, launched_ or terminated_ and does nothing when it does not apply. Background tasks wait
 * in tasks_: their timers start once the program is in the background and are cancelled when it
 * returns, ends or is reset. Delegate calls go through a local copy of the pointer, so a delegate
 * that replaces itself during a call stays alive until it returns. Nothing here locks, so calls
 * belong on the main queue, where the delayed blocks run too.
 */
#include "platform/ui/Application.h"

#include "platform/ui/Animation.h"

#include <algorithm>

#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Window.h"

namespace ui {

bool ApplicationDelegate::didFinishLaunching(Application&, const LaunchOptions&) { return true; }

bool ApplicationDelegate::openURL(Application&, const std::string&, const foundation::Dictionary&) { return false; }

// Even the default answers, because the sender may be waiting for the completion.
void ApplicationDelegate::didReceiveRemoteNotification(Application&, const foundation::Dictionary&,
                                                       std::function<void(BackgroundFetchResult)> completion) {
    if (completion) completion(BackgroundFetchResult::NoData);
}

namespace {
std::shared_ptr<Application>& instance() {
    static std::shared_ptr<Application> application;
    return application;
}
}  // namespace

Application& Application::shared() { return *sharedPointer(); }

// Built on first use, also after resetShared(). The constructor is private, so std::make_shared
// could not reach it.
std::shared_ptr<Application> Application::sharedPointer() {
    auto& application = instance();
    if (!application) application = std::shared_ptr<Application>(new Application());
    return application;
}

void Application::resetShared() {
    auto& application = instance();
    if (application)
        for (auto& [id, task] : application->tasks_) task.expiry.cancel();
    application.reset();
}

void Application::post(const char* name) { foundation::NotificationCenter::defaultCenter()->post(name, nullptr); }

bool Application::launch(const LaunchOptions& options) {
    // False means either that the call was ignored or that the delegate answered false; in the
    // second case the program still becomes active.
    if (launched_ || terminated_) return false;
    launched_ = true;
    state_ = ApplicationState::Inactive;
    auto keep = delegate_;
    bool result = keep ? keep->didFinishLaunching(*this, options) : true;
    post(kApplicationDidFinishLaunchingNotification);
    becomeActive();
    return result;
}

void Application::becomeActive() {
    if (!launched_ || terminated_ || state_ != ApplicationState::Inactive) return;
    state_ = ApplicationState::Active;
    if (auto keep = delegate_) keep->didBecomeActive(*this);
    post(kApplicationDidBecomeActiveNotification);
}

// The state changes last, so the delegate and the observers still read Active here, whereas in
// becomeActive() they already read the new state.
void Application::resignActive() {
    if (state_ != ApplicationState::Active) return;
    if (auto keep = delegate_) keep->willResignActive(*this);
    post(kApplicationWillResignActiveNotification);
    state_ = ApplicationState::Inactive;
}

void Application::enterBackground() {
    if (!launched_ || terminated_) return;
    resignActive();
    // Stops a second call: when already in the background, resignActive() has done nothing and the
    // state is still Background.
    if (state_ != ApplicationState::Inactive) return;
    state_ = ApplicationState::Background;
    if (auto keep = delegate_) keep->didEnterBackground(*this);
    post(kApplicationDidEnterBackgroundNotification);
    std::vector<BackgroundTaskIdentifier> ids;
    for (const auto& [id, task] : tasks_) ids.push_back(id);
    // A task begun inside didEnterBackground already has its timer, since the state was Background
    // by then; scheduleExpiry skips it.
    for (auto id : ids) scheduleExpiry(id);
}

void Application::enterForeground() {
    if (!comeToFront()) return;
    becomeActive();
}

bool Application::comeToFront() {
    if (state_ != ApplicationState::Background) return false;
    // Back in front, tasks may run as long as they like.
    for (auto& [id, task] : tasks_) {
        // The handle is emptied as well as cancelled, because scheduleExpiry passes over a task
        // that still has one. Each stay in the background thus gets the full limit: after 20 of 30
        // seconds and a return to the front, the next stay starts again at 30.
        task.expiry.cancel();
        task.expiry = {};
    }
    if (auto keep = delegate_) keep->willEnterForeground(*this);
    post(kApplicationWillEnterForegroundNotification);
    state_ = ApplicationState::Inactive;
    return true;
}

void Application::openLocalNotification(const LocalNotification& notification) {
    // The user's tap brings the program to the front; the reminder arrives while it is still inactive.
    comeToFront();
    receiveLocalNotification(notification);
    // An active program stays active and only gets the reminder; before launch, becomeActive()
    // ignores the call.
    if (state_ == ApplicationState::Inactive) becomeActive();
}

// Tasks and windows are dropped only after willTerminate and its notification, so both can still
// use them. From the background there is no willResignActive, as the program is no longer active.
void Application::terminate() {
    if (terminated_) return;
    resignActive();
    if (auto keep = delegate_) keep->willTerminate(*this);
    post(kApplicationWillTerminateNotification);
    terminated_ = true;
    for (auto& [id, task] : tasks_) task.expiry.cancel();
    tasks_.clear();
    windows_.clear();
    keyWindow_.reset();
}

bool Application::openURL(const std::string& url, const foundation::Dictionary& options) {
    auto keep = delegate_;
    return keep ? keep->openURL(*this, url, options) : false;
}

bool Application::openExternalURL(const std::string& url) {
    if (url.empty()) return false;
    foundation::logInfo("ui", "Opening the outside address " + url);
    openedExternalURLs_.push_back(url);
    return true;
}

void Application::receiveLocalNotification(const LocalNotification& notification) {
    if (auto keep = delegate_) keep->didReceiveLocalNotification(*this, notification);
}

void Application::receiveRemoteNotification(const foundation::Dictionary& userInfo,
                                            std::function<void(BackgroundFetchResult)> completion) {
    // The flag is shared because std::function copies its target: every copy of the wrapper must
    // see that one of them has been called.
    auto called = std::make_shared<bool>(false);
    auto once = [called, completion = std::move(completion)](BackgroundFetchResult result) {
        if (*called) {
            foundation::logWarning("ui", "a remote notification's completion was called more than once");
            return;
        }
        *called = true;
        if (completion) completion(result);
    };
    if (auto keep = delegate_)
        keep->didReceiveRemoteNotification(*this, userInfo, once);
    else
        once(BackgroundFetchResult::NoData);
}

void Application::registerForRemoteNotifications() {
    registeredForRemote_ = true;
    // The delegate hears of it in a later turn of the main queue, not inside this call. The weak
    // pointer lets the block do nothing if the application has been reset meanwhile.
    std::weak_ptr<Application> weak = sharedPointer();
    foundation::Queue::main()->async([weak] {
        auto application = weak.lock();
        if (!application) return;
        if (auto keep = application->delegate_) keep->didRegisterForRemoteNotifications(*application);
    });
}

// Identifiers count up from 1, so kInvalidBackgroundTask (0) is not handed out. A task begun in
// the background has its time limit running at once.
BackgroundTaskIdentifier Application::beginBackgroundTask(std::function<void()> expirationHandler) {
    const BackgroundTaskIdentifier id = nextTask_++;
    tasks_[id] = Task{std::move(expirationHandler), {}};
    if (state_ == ApplicationState::Background) scheduleExpiry(id);
    return id;
}

void Application::endBackgroundTask(BackgroundTaskIdentifier identifier) {
    auto it = tasks_.find(identifier);
    if (it == tasks_.end()) return;
    it->second.expiry.cancel();
    tasks_.erase(it);
}

void Application::scheduleExpiry(BackgroundTaskIdentifier identifier) {
    auto it = tasks_.find(identifier);
    // One timer per task. The limit is read when the timer starts, so a later
    // setBackgroundTaskTimeLimit() does not move a running one.
    if (it == tasks_.end() || it->second.expiry) return;
    std::weak_ptr<Application> weak = sharedPointer();
    it->second.expiry = foundation::Queue::main()->after(taskTimeLimit_, [weak, identifier] {
        if (auto application = weak.lock()) application->expire(identifier);
    });
}

void Application::expire(BackgroundTaskIdentifier identifier) {
    auto it = tasks_.find(identifier);
    if (it == tasks_.end()) return;
    // Moved out before the call: the handler is expected to call endBackgroundTask(), which erases
    // the map entry and would destroy the function while it runs.
    auto handler = std::move(it->second.expirationHandler);
    it->second.expiry = {};
    if (handler) handler();
    // erase() returns 1 only if the handler left the task open, and that is the case to warn
    // about.
    if (tasks_.erase(identifier))
        foundation::logWarning("ui", "a background task was not ended by its expiration handler; ended for it");
}

void Application::addWindow(std::shared_ptr<Window> window) {
    if (!window || std::find(windows_.begin(), windows_.end(), window) != windows_.end()) return;
    windows_.push_back(std::move(window));
}

// Null leaves the program without a key window, as addWindow() ignores it. The key window is held
// weakly; windows_ is what owns it here.
void Application::makeKeyWindow(const std::shared_ptr<Window>& window) {
    addWindow(window);
    keyWindow_ = window;
}

void Application::removeWindow(const Window* window) {
    auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.get() == window; });
    if (it == windows_.end()) return;
    if (keyWindow_.lock().get() == window) keyWindow_.reset();
    windows_.erase(it);
}

void Application::setStatusBarOrientation(InterfaceOrientation orientation) {
    Screen& screen = Screen::main();
    if (orientation == InterfaceOrientation::Unknown || orientation == screen.orientation()) return;
    screen.setOrientation(orientation);
    // Loops over a copy, since a window's new layout may add or remove windows. The bounds are
    // read after the screen has turned.
    for (const auto& window : std::vector<std::shared_ptr<Window>>(windows_)) window->setFrame(screen.bounds());
    post(kApplicationDidChangeStatusBarOrientationNotification);
}

void Application::setStatusBarOrientation(InterfaceOrientation orientation, bool animated) {
    if (!animated) return setStatusBarOrientation(orientation);
    // The block captures by reference, so it must run before animate() returns.
    animate(statusBarOrientationAnimationDuration(), [&] { setStatusBarOrientation(orientation); });
}

std::shared_ptr<Responder> Application::nextResponder() const {
    // Null without a delegate, or when the delegate is not a Responder; the chain then ends here.
    return std::dynamic_pointer_cast<Responder>(delegate_);
}

void Application::shake() {
    if (auto window = keyWindow()) window->sendMotion(MotionType::Shake);
}

}  // namespace ui

namespace ui {

namespace {
// Kept outside the Application object, so the observer survives resetShared().
std::function<void(bool)>& idleTimerObserver() {
    static std::function<void(bool)> observer;
    return observer;
}
}  // namespace

void Application::setIdleTimerObserver(std::function<void(bool disabled)> observer) {
    idleTimerObserver() = std::move(observer);
}

void Application::setIdleTimerDisabled(bool disabled) {
    if (idleTimerDisabled_ == disabled) return;
    idleTimerDisabled_ = disabled;
    // The flag is stored first, so an observer that asks the application reads the new value.
    if (auto& observer = idleTimerObserver()) observer(disabled);
}

}  // namespace ui
