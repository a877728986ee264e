/*
 * Answers the application's callbacks with as little as possible: the life-cycle, local
 * notification and view controller ones do nothing, while remote notifications and opened URLs go
 * on to the platform's base class. No state is read or changed here.
 */
#include "app/core/MoodAppDelegate.h"

// The life-cycle reactions come with the start-up screens; until then the platform's defaults stand.
void MoodAppDelegate::didBecomeActive(ui::Application&) {}
void MoodAppDelegate::willEnterForeground(ui::Application&) {}
void MoodAppDelegate::willResignActive(ui::Application&) {}
void MoodAppDelegate::didEnterBackground(ui::Application&) {}
void MoodAppDelegate::willTerminate(ui::Application&) {}

// The call names the base class, as a plain call would come back here without end. The completion
// is moved into it, so it is empty for any code added after.
void MoodAppDelegate::didReceiveRemoteNotification(ui::Application& application,
                                                   const foundation::Dictionary& userInfo,
                                                   std::function<void(ui::BackgroundFetchResult)> completion) {
    ui::ApplicationDelegate::didReceiveRemoteNotification(application, userInfo, std::move(completion));
}

void MoodAppDelegate::didReceiveLocalNotification(ui::Application&, const ui::LocalNotification&) {}

bool MoodAppDelegate::openURL(ui::Application& application, const std::string& url,
                              const foundation::Dictionary& options) {
    return ui::ApplicationDelegate::openURL(application, url, options);
}

void MoodAppDelegate::viewControllerDone(const std::shared_ptr<ui::ViewController>&) {}
void MoodAppDelegate::viewControllerDidCancel(const std::shared_ptr<ui::ViewController>&) {}
