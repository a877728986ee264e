#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/foundation/Queue.h"
#include "platform/foundation/Value.h"
#include "platform/ui/Responder.h"
#include "platform/ui/Screen.h"

namespace ui {

class Application;
class Window;

enum class ApplicationState { Active = 0, Inactive = 1, Background = 2 };

// The result a remote-notification handler reports.
enum class BackgroundFetchResult { NewData = 0, NoData = 1, Failed = 2 };

// Posted on the default centre (object: none) at the transitions, after the delegate's call.
inline constexpr const char* kApplicationDidFinishLaunchingNotification = "UIApplicationDidFinishLaunchingNotification";
inline constexpr const char* kApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* kApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
inline constexpr const char* kApplicationDidEnterBackgroundNotification =
    "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* kApplicationWillEnterForegroundNotification =
    "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* kApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";
inline constexpr const char* kApplicationDidChangeStatusBarOrientationNotification =
    "UIApplicationDidChangeStatusBarOrientationNotification";

// A reminder as it reaches the application (the notification service builds it).
struct LocalNotification {
    std::string identifier;
    std::string alertBody;
    std::string alertAction;  // empty: no action button
    bool hasAction = true;
    std::string soundName;
    std::optional<foundation::Date> fireDate;
    foundation::Dictionary userInfo;
};

// What the launch was for: a reminder tapped, a URL opened...
struct LaunchOptions {
    std::optional<LocalNotification> localNotification;
    std::optional<std::string> url;
    std::optional<foundation::Dictionary> remoteNotification;
};

// The application's life-cycle calls; all on the main queue. Defaults do nothing.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;

    virtual bool didFinishLaunching(Application& application, const LaunchOptions& options);
    virtual void didBecomeActive(Application& application) { (void)application; }
    virtual void willResignActive(Application& application) { (void)application; }
    virtual void didEnterBackground(Application& application) { (void)application; }
    virtual void willEnterForeground(Application& application) { (void)application; }
    virtual void willTerminate(Application& application) { (void)application; }
    // True when the URL was handled.
    virtual bool openURL(Application& application, const std::string& url, const foundation::Dictionary& options);
    virtual void didReceiveLocalNotification(Application& application, const LocalNotification& notification) {
        (void)application;
        (void)notification;
    }
    // The handler must call `completion` once.
    virtual void didReceiveRemoteNotification(Application& application, const foundation::Dictionary& userInfo,
                                              std::function<void(BackgroundFetchResult)> completion);
    virtual void didRegisterForRemoteNotifications(Application& application) { (void)application; }
};

using BackgroundTaskIdentifier = std::uint64_t;
inline constexpr BackgroundTaskIdentifier kInvalidBackgroundTask = 0;

// The running program as the platform sees it: its state, windows, badge and background tasks. One per
// process (shared(), resetShared() for tests). The shell and tests drive the transitions; each method
// makes the platform's calls in the platform's order and ignores a transition that does not apply.
class Application : public Responder {
public:
    static Application& shared();
    // The same object as the next responder of windows.
    static std::shared_ptr<Application> sharedPointer();
    // A fresh application: no delegate, not launched, no windows; pending expiries are cancelled.
    static void resetShared();

    std::shared_ptr<ApplicationDelegate> delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<ApplicationDelegate> delegate) { delegate_ = std::move(delegate); }

    ApplicationState applicationState() const { return state_; }
    bool isLaunched() const { return launched_; }

    // Launch: didFinishLaunching (inactive), then becomeActive. Answers the delegate's result; only once.
    bool launch(const LaunchOptions& options = {});
    // Inactive -> active: didBecomeActive.
    void becomeActive();
    // Active -> inactive: willResignActive (an alert of the system, the lock button).
    void resignActive();
    // To the background: resignActive when active, then didEnterBackground; background tasks start expiring.
    void enterBackground();
    // Background -> inactive: willEnterForeground; then becomeActive.
    void enterForeground();
    // resignActive when active, then willTerminate; windows are dropped.
    void terminate();

    // Entries from outside, handed to the delegate.
    bool openURL(const std::string& url, const foundation::Dictionary& options = {});
    void receiveLocalNotification(const LocalNotification& notification);
    // The user opened a reminder: from the background the program comes to the front (inactive), gets the
    // reminder, then becomes active.
    void openLocalNotification(const LocalNotification& notification);
    // The completion runs once, whatever the delegate does (a second call is ignored, none is logged).
    void receiveRemoteNotification(const foundation::Dictionary& userInfo,
                                   std::function<void(BackgroundFetchResult)> completion = {});
    void registerForRemoteNotifications();
    bool isRegisteredForRemoteNotifications() const { return registeredForRemote_; }

    // The address of the program's own page in the system's settings (where its permissions are changed).
    static constexpr const char* kOpenSettingsURLString = "app-settings:";
    // Opens an address outside the program. The desktop has no settings page of its own: the address is
    // logged and kept, in order, for tests. Answers whether it was opened.
    bool openExternalURL(const std::string& url);
    const std::vector<std::string>& openedExternalURLs() const { return openedExternalURLs_; }

    int applicationIconBadgeNumber() const { return badge_; }
    void setApplicationIconBadgeNumber(int number) { badge_ = number; }
    // While disabled the screen neither dims nor locks (the shell keeps its screen saver off).
    void setIdleTimerDisabled(bool disabled);
    bool isIdleTimerDisabled() const { return idleTimerDisabled_; }
    // The status bar's network activity indicator: a flag the sync manager sets while it syncs; nothing draws it.
    bool isNetworkActivityIndicatorVisible() const { return networkActivityIndicatorVisible_; }
    void setNetworkActivityIndicatorVisible(bool visible) { networkActivityIndicatorVisible_ = visible; }
    // The shell's part: told each change of the idle timer.
    static void setIdleTimerObserver(std::function<void(bool disabled)> observer);

    // Background tasks: work that may go on for a while in the background. The expiry handler runs (on
    // the main queue, through the scheduler) once the program has been in the background for
    // backgroundTaskTimeLimit() seconds; a task still not ended afterwards is ended for it (logged).
    BackgroundTaskIdentifier beginBackgroundTask(std::function<void()> expirationHandler = {});
    // Unknown or already ended identifiers are ignored.
    void endBackgroundTask(BackgroundTaskIdentifier identifier);
    std::size_t backgroundTaskCount() const { return tasks_.size(); }
    double backgroundTaskTimeLimit() const { return taskTimeLimit_; }
    void setBackgroundTaskTimeLimit(double seconds) { taskTimeLimit_ = seconds; }

    // Windows in the order they were first shown; the key window gets the keyboard and motions.
    const std::vector<std::shared_ptr<Window>>& windows() const { return windows_; }
    std::shared_ptr<Window> keyWindow() const { return keyWindow_.lock(); }
    void addWindow(std::shared_ptr<Window> window);
    void makeKeyWindow(const std::shared_ptr<Window>& window);
    void removeWindow(const Window* window);

    // The interface orientation: turning sets the main screen's orientation, gives every window the
    // screen's new bounds and posts the orientation notification.
    InterfaceOrientation statusBarOrientation() const { return Screen::main().orientation(); }
    void setStatusBarOrientation(InterfaceOrientation orientation);
    // Animated: the windows take the new size over the status bar's rotation duration.
    void setStatusBarOrientation(InterfaceOrientation orientation, bool animated);
    double statusBarOrientationAnimationDuration() const { return 0.3; }
    bool isStatusBarHidden() const { return statusBarHidden_; }
    void setStatusBarHidden(bool hidden, bool animated) {
        (void)animated;
        statusBarHidden_ = hidden;
    }

    // A shake of the device, to the key window's first responder chain.
    void shake();

    // The end of the responder chain: the delegate, when it is a responder.
    std::shared_ptr<Responder> nextResponder() const override;

private:
    bool statusBarHidden_ = false;
    Application() = default;
    struct Task {
        std::function<void()> expirationHandler;
        foundation::DelayedBlock expiry;
    };
    void post(const char* name);
    // Background -> inactive, with willEnterForeground; false when not in the background.
    bool comeToFront();
    void scheduleExpiry(BackgroundTaskIdentifier identifier);
    void expire(BackgroundTaskIdentifier identifier);

    std::shared_ptr<ApplicationDelegate> delegate_;
    ApplicationState state_ = ApplicationState::Inactive;
    bool launched_ = false;
    bool terminated_ = false;
    bool registeredForRemote_ = false;
    std::vector<std::string> openedExternalURLs_;
    int badge_ = 0;
    bool idleTimerDisabled_ = false;
    bool networkActivityIndicatorVisible_ = false;
    double taskTimeLimit_ = 30;
    BackgroundTaskIdentifier nextTask_ = 1;
    std::map<BackgroundTaskIdentifier, Task> tasks_;
    std::vector<std::shared_ptr<Window>> windows_;
    std::weak_ptr<Window> keyWindow_;
};

}  // namespace ui
