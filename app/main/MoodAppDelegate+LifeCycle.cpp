/*
 * Reacts to the program moving between foreground, background and exit, to pushes, reminders and
 * opened URLs, and swaps the passcode prompt in and out as the window's root. Entering the
 * background saves the diary, asks for a sync and clears the unlocked flag, then closes certain
 * presented screens and may raise the lock. While the lock is up, mainNavigationController_ keeps
 * the main stack and viewsUnderLock_ the views hidden above it, until the prompt's done block
 * restores both. Flags for Dropbox work, sign-in and backup decide which of these steps are
 * skipped.
 */
#include <memory>

#include "app/backup/MoodBackupViewController.h"
#include "app/backup/MoodExportViewController.h"
#include "app/core/MoodAppDelegate.h"
#include "app/main/MoodTabBarController.h"
#include "app/core/support/MoodUserDefaultsOperator.h"
#include "app/core/MoodViewController.h"
#include "app/lock/MoodBiometricAuthenticationFacade.h"
#include "app/lock/MoodPassInputViewController.h"
#include "app/recording/LocationHelper.h"
#include "app/recording/MoodCaptureViewController.h"
#include "app/recording/MoodRecordEditViewController.h"
#include "app/settings/MoodHelpViewController.h"
#include "app/settings/MoodSettingsViewController.h"
#include "app/statistics/MoodSummaryGraphViewController.h"
#include "app/sync/MoodSyncManager.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Queue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/DropboxClient.h"
#include "platform/services/RatingPrompt.h"
#include "platform/services/ServiceSettings.h"
#include "platform/services/UserNotificationCenter.h"
#include "platform/ui/Layer.h"

namespace {

// Long enough for a cancelled merge's running step (an integration of thousands of events) to end.
constexpr double kQuitWaitSeconds = 30;

std::string tr(std::string_view key) {
    return foundation::localizedString(key);
}

}  // namespace

// ---- life-cycle calls ----

void MoodAppDelegate::didBecomeActive(ui::Application& application) {
    application.setApplicationIconBadgeNumber(0);
    MoodSyncManager::sharedSyncManager()->synchronizeWithCompletion(nullptr);
    // Location may have been switched off while the program was away, so the automatic choice is
    // dropped here just as at launch.
    if (!LocationHelper::isEnabled()) clearIsMapAutomaticSelectLocation();
}

void MoodAppDelegate::willEnterForeground(ui::Application&) {
    services::RatingPrompt::shared().appEnteredForeground(false);
    foundation::NotificationCenter::defaultCenter()->post(kMoodBackgroundEndedNotification);
    // A lock that is still up gets a fresh prompt in place of the one left when the program went
    // away; without a lock nothing is raised here.
    if (passcodeInputNavigationControllerDisplayed())
        switchWindowRootVConPasscodeInputNavigationControllerWithDisplayInputTouchIDRequest(true);
}

void MoodAppDelegate::willResignActive(ui::Application&) {
    sendLocalNotificationDrop();
}

void MoodAppDelegate::sendLocalNotificationDrop() {
    // Clearing the flag below makes this a single notice per started operation; a second resign
    // without a new operation returns here.
    if (!isDropboxOperationStarted_) return;
    ui::LocalNotification notification;
    notification.alertBody = tr("Operation could not continue in background. Cancelled.");
    notification.hasAction = false;
    foundation::NotificationCenter::defaultCenter()->post(kMoodBackgroundEndedNotification);
    isDropboxOperationStarted_ = false;
    services::UserNotificationCenter::current()->presentNow(notification);
}

void MoodAppDelegate::didEnterBackground(ui::Application& application) {
    // 1-2: the pending changes are saved and a sync asked for while a background task keeps the program up.
    auto task = std::make_shared<ui::BackgroundTaskIdentifier>(ui::kInvalidBackgroundTask);
    // Serves both as the expiry handler and as the sync's completion, so it may run twice;
    // resetting the identifier makes the second run a no-op. The identifier is shared because this
    // closure exists before beginBackgroundTask returns its value.
    auto endTask = [task] {
        if (*task == ui::kInvalidBackgroundTask) return;
        ui::Application::shared().endBackgroundTask(*task);
        *task = ui::kInvalidBackgroundTask;
    };
    *task = application.beginBackgroundTask(endTask);
    auto context = managedObjectContext_;
    const bool storeAvailable = storeAvailable_;
    backgroundQueue()->async([context, storeAvailable, endTask] {
        // Without a context there is nothing to save and no sync is asked for, but the task must
        // still be ended.
        if (!context) {
            foundation::Queue::main()->async(endTask);
            return;
        }
        context->perform([context, storeAvailable, endTask] {
            // A failed save is only logged and an unavailable store is not written to; in both
            // cases the sync below is still requested, since its completion is what ends the task.
            if (storeAvailable && context->hasChanges()) {
                foundation::Error error;
                if (!context->save(&error))
                    foundation::logError("app", "The diary could not be saved on entering the background: " +
                                         error.localizedDescription());
            }
            MoodSyncManager::sharedSyncManager()->synchronizeWithCompletion(
                [endTask](const std::optional<foundation::Error>&) { endTask(); });
        });
    });

    // 3
    passCodeUnlocked_ = false;
    // 4: this background entry belongs to the Dropbox sign-in.
    if (isDropboxTryConnect_) {
        // The flag spares a single background entry from the screen closing and locking below. The
        // save and sync have already been started and the unlocked flag cleared by now.
        isDropboxTryConnect_ = false;
        return;
    }

    // 5: the chain of presented screens.
    bool screenDismissed = false, helpOpen = false, busy = false, promptDismissed = false;
    // Dismissal is asked of the presenter, and without animation.
    auto dismissWithoutAnimation = [](const std::shared_ptr<ui::ViewController>& screen) {
        if (auto presenter = screen->presentingViewController()) presenter->dismissViewController(false);
    };
    auto presented = navigationController_ ? navigationController_->presentedViewController() : nullptr;
    while (presented) {
        // Read before the branches below, so that the walk does not depend on a dismissed screen
        // still knowing what it presented.
        auto next = presented->presentedViewController();
        if (std::dynamic_pointer_cast<MoodSettingsViewController>(presented)) {
            dismissWithoutAnimation(presented);
            screenDismissed = true;
        } else if (auto stack = std::dynamic_pointer_cast<ui::NavigationController>(presented)) {
            const auto controllers = stack->viewControllers();
            bool dismissStack = false;
            // The whole stack is examined before anything is dismissed, so a settings or graph
            // screen at any depth takes the stack with it, and one stack can set several of the
            // flags.
            for (const auto& controller : controllers) {
                if (std::dynamic_pointer_cast<MoodSettingsViewController>(controller) ||
                    std::dynamic_pointer_cast<MoodSummaryGraphViewController>(controller)) {
                    dismissStack = true;
                } else if (std::dynamic_pointer_cast<MoodHelpViewController>(controller)) {
                    helpOpen = true;
                } else if (std::dynamic_pointer_cast<MoodBackupViewController>(controller) ||
                           std::dynamic_pointer_cast<MoodExportViewController>(controller)) {
                    // A started backup or restore counts as busy only when its screen, or the
                    // export screen, is found in a presented stack.
                    busy = backupOrrestoreStarted_;
                }
            }
            if (dismissStack) {
                dismissWithoutAnimation(presented);
                screenDismissed = true;
            }
        } else if (std::dynamic_pointer_cast<MoodPassInputViewController>(presented)) {
            // Reached by a prompt presented on its own, not as part of a navigation stack. If it
            // was the only thing dismissed, step 8 puts the lock in its place; if a settings or
            // graph screen went as well, step 8 does nothing.
            dismissWithoutAnimation(presented);
            promptDismissed = true;
        }
        presented = next;
    }

    // 6: the tab stays, and so would what it shows: a passcode puts the lock over it unless it is Capture.
    if (busy || helpOpen) {
        // Without a tab bar there is no tab to cover, which counts as being on Capture. Whether a
        // passcode is set at all is not asked here, because the switching method returns at once
        // when there is none.
        const bool onCapture = !tabBarController_ ||
                               tabBarController_->currentController() == tabBarController_->captureController();
        if (!onCapture && !MoodBiometricAuthenticationFacade::isBiometricInputRequestDisplayed() &&
            !passcodeInputNavigationControllerDisplayed())
            switchWindowRootVConPasscodeInputNavigationControllerWithDisplayInputTouchIDRequest(false);
        // Leaves before step 7, so the user comes back to the tab that was open.
        return;
    }
    // 7
    showCaptureTab();
    // 8
    if (promptDismissed && !screenDismissed && !MoodBiometricAuthenticationFacade::isBiometricInputRequestDisplayed() &&
        !passcodeInputNavigationControllerDisplayed())
        switchWindowRootVConPasscodeInputNavigationControllerWithDisplayInputTouchIDRequest(false);
}

void MoodAppDelegate::willTerminate(ui::Application&) {
    saveContext();
    // A merge still running is cancelled and its last step waited for, so nothing of it is left on the
    // engine's queues calling into a store that goes as the program ends. Bounded: a quit never hangs.
    auto manager = MoodSyncManager::sharedSyncManager();
    // No sync engine means no merge to wait for.
    if (!manager->mervion()) return;
    // Shared rather than a plain local, because the callback may still come after the wait has
    // timed out and this call has returned.
    auto ready = std::make_shared<bool>(false);
    manager->prepareForQuit([ready] { *ready = true; });
    if (!foundation::RunLoop::runUntil([ready] { return *ready; }, kQuitWaitSeconds))
        foundation::logError("MoodSyncManager", "the sync engine's work did not end within the quit's wait");
}

// ---- entries ----

namespace {

// The record named by a silent push of the cloud records: user info {"ck": {"rid": <record name>}}.
std::optional<std::string> cloudRecordIdentifier(const foundation::Dictionary& userInfo) {
    // Each level may be absent or of another type, and an empty name counts as none. With {"ck":
    // {"rid": "r1"}} the result is "r1"; with {"ck": {}} the lookup stops at rid and gives
    // nullopt.
    const auto* ck = userInfo.find("ck");
    const auto* fields = ck ? ck->asDictionary() : nullptr;
    const auto* rid = fields ? fields->find("rid") : nullptr;
    const auto* name = rid ? rid->asString() : nullptr;
    if (!name || name->empty()) return std::nullopt;
    return *name;
}

}  // namespace

// Fetches the named record and then synchronizes it, holding a background task meanwhile. The
// completion gets NoData when the push names no record, the service is not iCloud or syncing is
// off, Failed when either step reports an error, and NewData otherwise.
void MoodAppDelegate::didReceiveRemoteNotification(ui::Application& application,
                                                   const foundation::Dictionary& userInfo,
                                                   std::function<void(ui::BackgroundFetchResult)> completion) {
    auto manager = MoodSyncManager::sharedSyncManager();
    const auto recordID = cloudRecordIdentifier(userInfo);
    if (!recordID || manager->service() != std::optional<std::string>("iCloud") || !isSyncingEnabled()) {
        completion(ui::BackgroundFetchResult::NoData);
        return;
    }
    // The member holds a single identifier, so the task of an earlier push is ended before its
    // identifier is overwritten.
    if (backgroundTask_ != ui::kInvalidBackgroundTask) {
        application.endBackgroundTask(backgroundTask_);
        backgroundTask_ = ui::kInvalidBackgroundTask;
    }
    auto weakSelf = weakDelegate();
    // The task ends when its sync has completed, not only when it expires: a push's sync holds the program
    // up no longer than it runs.
    const auto task = application.beginBackgroundTask([weakSelf] {
        // The identifier is read from the member because beginBackgroundTask has not returned it
        // yet when this handler is made. Expiry ends the task but does not cancel the sync.
        if (auto self = weakSelf.lock()) {
            ui::Application::shared().endBackgroundTask(self->backgroundTask_);
            self->backgroundTask_ = ui::kInvalidBackgroundTask;
        }
    });
    backgroundTask_ = task;
    // Ends the task only if it is still the current one. Say push A holds task 1 and push B then
    // ends it and stores 2: when A's sync completes, 2 differs from 1 and B's task stays alive.
    auto endTask = [weakSelf, task] {
        auto self = weakSelf.lock();
        if (!self || self->backgroundTask_ != task) return;
        ui::Application::shared().endBackgroundTask(task);
        self->backgroundTask_ = ui::kInvalidBackgroundTask;
    };
    // Both nested callbacks need the completion, so they share one instance instead of each
    // carrying its own copy.
    auto shared = std::make_shared<std::function<void(ui::BackgroundFetchResult)>>(std::move(completion));
    manager->fetchRecord(*recordID, [manager, recordID, shared, endTask](const std::optional<foundation::Error>& error) {
        if (error) {
            (*shared)(ui::BackgroundFetchResult::Failed);
            endTask();
            return;
        }
        manager->synchronize(*recordID, [shared, endTask](const std::optional<foundation::Error>& syncError) {
            (*shared)(syncError ? ui::BackgroundFetchResult::Failed : ui::BackgroundFetchResult::NewData);
            endTask();
        });
    });
}

void MoodAppDelegate::didReceiveLocalNotification(ui::Application& application,
                                                  const ui::LocalNotification& notification) {
    // Stored for notifications without an action as well; one that carries no template replaces
    // the earlier text with an empty string.
    MoodUserDefaultsOperator::sharedOperator()->setReminderTemplateText(reminderTemplateOf(notification));
    // The cancelled-operation notice from sendLocalNotificationDrop has no action, so it goes no
    // further than this.
    if (!notification.hasAction) return;
    // An inactive program is on its way to the front through the notification, so Capture is shown
    // without asking. In the foreground the user is asked first.
    if (application.applicationState() == ui::ApplicationState::Inactive) {
        showMoodCaptureControllerAfterInactiveState(true);
        return;
    }
    auto visible = navigationController_ ? navigationController_->visibleViewController() : nullptr;
    // The alert belongs to MoodViewController; over a visible screen of another type the reminder
    // passes without a question.
    auto screen = std::dynamic_pointer_cast<MoodViewController>(visible);
    if (!screen) return;
    auto weakSelf = weakDelegate();
    screen->showAlert(tr("Reminders"), MoodUserDefaultsOperator::sharedOperator()->remindersText().value_or(""),
                      tr("CAPTURE_ACTION_BUTTON_TITLE"), tr("Cancel"), [weakSelf](int64_t result) {
                          if (result != kMoodAlertResultDone) return;
                          if (auto self = weakSelf.lock()) self->showMoodCaptureControllerAfterInactiveState(false);
                      });
}

std::string MoodAppDelegate::reminderTemplateOf(const ui::LocalNotification& notification) {
    const auto* value = notification.userInfo.find("template");
    return value && value->asString() ? *value->asString() : std::string();
}

void MoodAppDelegate::showCaptureTab() {
    if (tabBarController_) tabBarController_->setCurrentController(tabBarController_->captureController(), false);
}

void MoodAppDelegate::showMoodCaptureControllerAfterInactiveState(bool afterInactiveState) {
    // A record left half made is discarded before Capture comes up.
    MoodCaptureViewController::removeRecordInCreation();
    showCaptureTab();
    if (!navigationController_) return;
    auto presented = navigationController_->presentedViewController();
    // The slowed, animated dismissal is for an editor found on return from the inactive state. In
    // the foreground an editor is closed like other screens below, at normal speed.
    if (afterInactiveState && std::dynamic_pointer_cast<MoodRecordEditViewController>(presented)) {
        navigationController_->popToRootViewController(false);
        // Five times slower, so the user sees the editor go; the editor puts the speed back as it disappears.
        if (window_) window_->layer()->setSpeed(0.2);
        navigationController_->dismissViewController(true);
        return;
    }
    // Animation is the opposite of the flag: coming from the inactive state the screens change at
    // once, while after the foreground alert they move visibly.
    if (presented) navigationController_->dismissViewController(!afterInactiveState);
    navigationController_->popToRootViewController(!afterInactiveState);
}

bool MoodAppDelegate::openURL(ui::Application&, const std::string& url, const foundation::Dictionary& options) {
    const auto dropboxPrefix = "db-" + services::ServiceSettings::dropboxAppKey();
    // The empty-key test matters because the prefix would otherwise shrink to "db-" and match URLs
    // meant for another key. The rfind call with position 0 is a starts-with test: with key "k1"
    // it accepts URLs beginning "db-k1". The social-network branch works the same way with "fb".
    if (!services::ServiceSettings::dropboxAppKey().empty() && url.rfind(dropboxPrefix, 0) == 0)
        return applicationDropBoxLinked(url);
    const auto socialPrefix = "fb" + services::ServiceSettings::socialNetworkAppIdentifier();
    if (!services::ServiceSettings::socialNetworkAppIdentifier().empty() && url.rfind(socialPrefix, 0) == 0)
        return services::SocialNetworkClient::shared().handleOpenURL(url, options);
    return false;
}

bool MoodAppDelegate::applicationDropBoxLinked(const std::string& url) {
    const auto result = services::DropboxClient::shared().handleRedirectURL(url);
    if (result) {
        // The desktop's browser does not send the app to the background: a flag left set would spare the
        // next real background entry.
        isDropboxTryConnect_ = false;
        // Listeners learn the outcome from these notifications: success posts the linked one and
        // other result types the canceled one. A URL that yields no result posts nothing and
        // leaves the flag as it was.
        foundation::NotificationCenter::defaultCenter()->post(
            result->type == services::DropboxAuthResultType::Success ? kDropboxLinkedNotification
                                                            : kDropboxLinkCanceledNotification);
    }
    return false;
}

void MoodAppDelegate::viewControllerDone(const std::shared_ptr<ui::ViewController>&) {
    // The controller passed in is not consulted: whatever the main stack presents is dismissed,
    // for done and cancel alike.
    if (navigationController_ && navigationController_->presentedViewController())
        navigationController_->dismissViewController(true);
}

void MoodAppDelegate::viewControllerDidCancel(const std::shared_ptr<ui::ViewController>& controller) {
    viewControllerDone(controller);
}

void MoodAppDelegate::clearNotificationCenter() {
    rescheduleReminders();
}

// ---- lock ----

bool MoodAppDelegate::passcodeInputNavigationControllerDisplayed() const {
    // Only a prompt on top of the window's root stack counts as the lock; one presented over the
    // main stack does not, which is why didEnterBackground looks for that separately.
    if (!window_) return false;
    auto root = std::dynamic_pointer_cast<ui::NavigationController>(window_->rootViewController());
    return root && std::dynamic_pointer_cast<MoodPassInputViewController>(root->topViewController()) != nullptr;
}

void MoodAppDelegate::switchWindowRootVConPasscodeInputNavigationControllerWithDisplayInputTouchIDRequest(bool) {
    if (!passcodeEnabled() || !window_) return;
    // Remembered when the lock first goes up, and left alone when a fresh prompt merely replaces
    // one already shown.
    if (!passcodeInputNavigationControllerDisplayed()) mainNavigationController_ = navigationController_;
    // What the main stack still presents (Help) stays in the window above the root: hidden under the lock.
    for (auto shown = navigationController_ ? navigationController_->presentedViewController() : nullptr; shown;
         shown = shown->presentedViewController()) {
        // Views that are already hidden are passed over, so a repeated call does not list them
        // twice, and a view hidden for another reason is not revealed by unlocking.
        if (!shown->isViewLoaded() || shown->view()->isHidden()) continue;
        shown->view()->setHidden(true);
        viewsUnderLock_.push_back(shown->view());
    }
    // The prompt keeps this block and sits in the delegate's own window, so the block holds the
    // delegate weakly to avoid an ownership cycle.
    auto weakSelf = weakDelegate();
    auto prompt = createPasscodeInputVCWithDoneBlock([weakSelf] {
        auto self = weakSelf.lock();
        if (!self) return;
        if (self->window_ && self->mainNavigationController_)
            ui::setRootViewController(self->window_, self->mainNavigationController_);
        self->mainNavigationController_ = nullptr;
        // The list does not own the views: one whose screen went away under the lock no longer
        // resolves and is skipped. Emptying the list afterwards lets the next lock start from
        // nothing.
        for (const auto& hidden : self->viewsUnderLock_)
            if (auto view = hidden.lock()) view->setHidden(false);
        self->viewsUnderLock_.clear();
        if (auto shared = MoodAppDelegate::sharedDelegate()) shared->setPassCodeUnlocked(true);
    });
    ui::setRootViewController(window_, std::make_shared<ui::NavigationController>(prompt));
}

std::shared_ptr<MoodPassInputViewController> MoodAppDelegate::createPasscodeInputVCWithDoneBlock(
    std::function<void()> block) {
    auto prompt = std::make_shared<MoodPassInputViewController>("MoodPassInputViewController");
    prompt->setDoneBlock(std::move(block));
    return prompt;
}
