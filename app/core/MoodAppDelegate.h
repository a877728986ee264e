#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/MoodPassCodeAttempts.h"
#include "app/core/controls/CVModalViewControllerDelegate.h"
#include "platform/data/Context.h"
#include "platform/data/Model.h"
#include "platform/data/PersistentStoreCoordinator.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Queue.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ProgressOverlay.h"
#include "platform/ui/Responder.h"
#include "platform/ui/Window.h"

class MoodTabBarController;
class MoodTabBarShell;
class MoodSplashViewController;
class MoodPassInputViewController;
class MoodRecord;

// What comparing a candidate with a stored secret found.
enum class MoodSecretCheck { Match, Mismatch, CannotCheck };

// Notifications of the delegate (object: none).
inline constexpr const char* kMoodModelHasChangedNotification = "MoodModelHasChangedNotification";
inline constexpr const char* kMoodStopMigrationNotification = "MoodStopMigrationNotification";
// Posted with the store's error in the user info under "error" when the store cannot be added.
inline constexpr const char* kMoodFailMigrationNotification = "MoodFailMigrationNotification";
inline constexpr const char* kMoodBackgroundEndedNotification = "MoodBackgroundEndedNotification";
inline constexpr const char* kDropboxLinkedNotification = "DropboxLinkedNotification";
inline constexpr const char* kDropboxLinkCanceledNotification = "DropboxLinkCanceledNotification";
inline constexpr const char* kMoodGraphSmoothChangedNotification = "MoodGraphSmoothChangedNotification";
inline constexpr const char* kMoodGraphLineWidthChangedNotification = "MoodGraphLineWidthChangedNotification";

// Settings keys of the delegate.
inline constexpr const char* kMoodFirstStartKey = "MoodFirstStart";
inline constexpr const char* kCreatedPDFKey = "CreatedPDF";
inline constexpr const char* kMoodRecordInCreationKey = "MoodRecordInCreation";
inline constexpr const char* kMoodDropboxReminderEnabledKey = "MoodDropboxReminderEnabled";
inline constexpr const char* kIsMapAutomaticSelectLocationKey = "kIsMapAutomaticSelectLocation";
inline constexpr const char* kMoodSyncingEnabledKey = "MoodSyncingEnabled";
inline constexpr const char* kMoodSyncingServiceKey = "MoodSyncingService";
inline constexpr const char* kMoodGradientFromColorKey = "MoodGradientFromColor";
inline constexpr const char* kMoodGradientMiddleColorKey = "MoodGradientMiddleColor";
inline constexpr const char* kMoodGradientToColorKey = "MoodGradientToColor";
inline constexpr const char* kMoodGradientEnabledKey = "MoodGradientEnabled";
inline constexpr const char* kMoodGraphSmoothedKey = "MoodGraphSmoothed";
inline constexpr const char* kGraphIncreaseWidthKey = "kGraphIncreaseWidth";
inline constexpr const char* kMoodSummaryChartTypeKey = "kMoodSummaryChartType";

// Strings of the alert shown when a save does not reach the store; its message is the reason.
inline constexpr const char* kMoodSaveFailedTitleKey = "The entry could not be saved";
inline constexpr const char* kMoodSaveFailedDoneKey = "OK";
inline constexpr const char* kMoodSaveFailedDiskFullKey = "There is no room left on the disk. Make room and save again.";
inline constexpr const char* kMoodSaveFailedStoreClosedKey = "The diary's store is not open.";

// Files of the Library directory.
inline constexpr const char* kMoodStoreFileName = "Model.sqlite";
inline constexpr const char* kMoodEmotionsFileName = "emotions.plist";

// What the delegate asks of the rooms above the core (sync, lock, backup, the tab bar and the rest of the
// program's wiring in app/main). The launch fills them first thing; a delegate never launched (some tests)
// runs without them, and a step whose hook is empty is skipped.
struct MoodAppDelegateHooks {
    // A main context was made (at first use, again after applicationDropLinks): the sync manager follows it.
    // The observer returned (of the context's saves) lasts as long as the context is the delegate's.
    std::function<foundation::NotificationObserver(const std::shared_ptr<data::Context>& context)>
        managedObjectContextCreated;
    // Go on a backup alert: the backup screen, behind the passcode, on the root stack `root`.
    std::function<void(const std::shared_ptr<ui::NavigationController>& root)> openBackupScreen;
};

// The application's delegate: start-up, life cycle, the object store stack, the settings and keychain
// accessors and the small services the screens share. One per process, reached through sharedDelegate().
// Everything runs on the main queue unless a member says otherwise.
class MoodAppDelegate : public ui::Responder,
                        public ui::ApplicationDelegate,
                        public CVModalViewControllerDelegate {
public:
    // Stores the translated reminder text when none is stored.
    MoodAppDelegate();
    ~MoodAppDelegate() override;

    // The application's delegate when it is a MoodAppDelegate; null otherwise.
    static std::shared_ptr<MoodAppDelegate> sharedDelegate();

    // ---- start-up (app/main/MoodAppDelegate+Launch.cpp; the hooks and tracking in MoodAppDelegate.cpp) ----
    bool didFinishLaunching(ui::Application& application, const ui::LaunchOptions& options) override;
    void subscribeToNotifications();
    // Replaces the hooks; a main context that exists already is handed to the new ones.
    void setHooks(MoodAppDelegateHooks hooks);
    std::shared_ptr<ui::Window> window() const { return window_; }
    std::shared_ptr<ui::NavigationController> navigationController() const { return navigationController_; }
    std::shared_ptr<MoodTabBarController> tabBarController() const { return tabBarController_; }
    // The same tab bar as the screens below the wiring see it (null before the splash has ended).
    std::shared_ptr<MoodTabBarShell> tabBarShell() const { return tabBarShell_; }
    bool trackingConfigured() const { return trackingConfigured_; }
    void setTrackingConfigured(bool configured) { trackingConfigured_ = configured; }
    // Configures analytics once and sets trackingConfigured (the tab bar calls it when tracking is granted).
    void configureTracking();

    // ---- life cycle and entries (app/main/MoodAppDelegate+LifeCycle.cpp) ----
    void didBecomeActive(ui::Application& application) override;
    void willEnterForeground(ui::Application& application) override;
    void willResignActive(ui::Application& application) override;
    void didEnterBackground(ui::Application& application) override;
    void willTerminate(ui::Application& application) override;
    void didReceiveRemoteNotification(ui::Application& application, const foundation::Dictionary& userInfo,
                                      std::function<void(ui::BackgroundFetchResult)> completion) override;
    void didReceiveLocalNotification(ui::Application& application,
                                     const ui::LocalNotification& notification) override;
    bool openURL(ui::Application& application, const std::string& url,
                 const foundation::Dictionary& options) override;
    bool applicationDropBoxLinked(const std::string& url);
    void sendLocalNotificationDrop();
    void viewControllerDone(const std::shared_ptr<ui::ViewController>& controller) override;
    void viewControllerDidCancel(const std::shared_ptr<ui::ViewController>& controller) override;
    void clearNotificationCenter();
    bool passcodeInputNavigationControllerDisplayed() const;
    void switchWindowRootVConPasscodeInputNavigationControllerWithDisplayInputTouchIDRequest(bool request);
    std::shared_ptr<MoodPassInputViewController> createPasscodeInputVCWithDoneBlock(std::function<void()> block);
    void showMoodCaptureControllerAfterInactiveState(bool afterInactiveState);

    bool passCodeUnlocked() const { return passCodeUnlocked_; }
    void setPassCodeUnlocked(bool unlocked) { passCodeUnlocked_ = unlocked; }
    std::shared_ptr<ui::NavigationController> mainNavigationController() const { return mainNavigationController_; }
    ui::BackgroundTaskIdentifier backgroundTask() const { return backgroundTask_; }
    bool isDropboxOperationStarted() const { return isDropboxOperationStarted_; }
    void setIsDropboxOperationStarted(bool started) { isDropboxOperationStarted_ = started; }
    bool isDropboxTryConnect() const { return isDropboxTryConnect_; }
    void setIsDropboxTryConnect(bool tryConnect) { isDropboxTryConnect_ = tryConnect; }
    bool backupOrrestoreStarted() const { return backupOrrestoreStarted_; }
    void setBackupOrrestoreStarted(bool started) { backupOrrestoreStarted_ = started; }

    // ---- the object store stack (MoodAppDelegate+Store.cpp) ----
    std::shared_ptr<const data::Model> managedObjectModel();
    std::shared_ptr<data::PersistentStoreCoordinator> persistentStoreCoordinator();
    std::shared_ptr<data::Context> managedObjectContext();
    // A save that fails is told to the person (reportSaveFailure). The changes stay in the context.
    void saveContext();
    // The same, telling the caller instead whether the changes reached the store (error set when not); a
    // caller that gets false tells the person, itself or through reportSaveFailure.
    bool saveContext(foundation::Error* error);
    // The alert kMoodSaveFailedTitleKey with the reason (saveFailureReason), over the top screen once the
    // screen that saved is up.
    void reportSaveFailure(const foundation::Error& error);
    static std::string saveFailureReason(const foundation::Error& error);
    void applicationDropLinks();
    // Puts image files that no description names aside (kMoodUnreferencedImagesDirectoryName), brings back
    // those named again and removes those that waited long enough: only once the store has passed its check
    // (until then it waits for the verdict) and a fetch has read the descriptions.
    void clearImageStore();
    std::string applicationDocumentsDirectory() const;
    std::string applicationLibraryDirectory() const;
    std::string storeURL() const;
    std::string applicationNewCaptionURL() const;
    // Whether the store was added; when not, nothing is saved into the coordinator.
    bool isStoreAvailable() const { return storeAvailable_; }
    // The store opened at launch checks itself on its own thread once the window is up; until it has passed
    // nothing is written to it, and a failure is told as a store that could not be added. Waits for the
    // verdict: whether the store passed.
    bool waitForStoreCheck();
    // When this launch began. clearImageStore leaves image files modified after it: a merge or restore of
    // this launch may have written them before the descriptions that name them reached the store. Start-up
    // sets it; nullopt (the default) stands for the delegate's creation time.
    static void setLaunchBeganDate(std::optional<foundation::Date> date);
    foundation::Date launchBeganDate() const;
    // The queue of the file work that the last clearImageStore started (null when it started none).
    std::shared_ptr<foundation::OperationQueue> imageStoreCleanupQueue() const { return imageStoreCleanup_; }
    // The store-wide operations on the diary's entities, through the main context.
    std::shared_ptr<class MoodTag> tagNamed(const std::string& name);
    // False (error set) when the places could not be removed from the store; nothing is changed then.
    bool removeCoordinates(foundation::Error* error = nullptr);

    // ---- settings and keychain (MoodAppDelegate+Settings.cpp) ----
    // Setters write and synchronise the standard settings store at once. The keychain is
    // services::defaultKeychain(); the passcode and the recovery key are kept there only as salted hashes.
    static constexpr const char* kKeychainService = "Tarvessa";
    static constexpr const char* kKeychainLabel = "Tarvessa";
    static constexpr const char* kPassCodeAccount = "Tarvessa";
    static constexpr const char* kSecretKeyAccount = "SecretKey";
    // What passCode() and secretKey() answer while an item is stored (or cannot be read).
    static constexpr const char* kStoredSecretMarker = "****";
    void setIsDropboxReminderEnabled(bool enabled);
    bool isDropboxReminderEnabled() const;
    void setIsMapAutomaticSelectLocation(bool automatic);
    bool isMapAutomaticSelectLocation() const;
    // The stored value (a boolean) or null when never chosen.
    foundation::Value isMapAutomaticSelectLocationObject() const;
    void clearIsMapAutomaticSelectLocation();
    void setIsSyncingEnabled(bool enabled);
    bool isSyncingEnabled() const;
    void setSyncingService(const std::optional<std::string>& service);
    std::optional<std::string> syncingService() const;
    static graphics::Color defaultFromColor();
    static graphics::Color defaultMiddleColor();
    static graphics::Color defaultToColor();
    void setFromColor(const graphics::Color& color);
    graphics::Color fromColor() const;
    void setMiddleColor(const graphics::Color& color);
    graphics::Color middleColor() const;
    void setToColor(const graphics::Color& color);
    graphics::Color toColor() const;
    void setGradientColorEnabled(bool enabled);
    bool gradientColorEnabled() const;
    void setGraphSmoothed(bool smoothed);
    bool graphSmoothed();
    void setGraphIncreaseWidth(bool increase);
    bool graphIncreaseWidth() const;
    void setChartType(int32_t chartType);
    int32_t chartType() const;
    // Whether a passcode is set (a non-empty value) or nullopt; the code itself is never kept readable.
    std::optional<std::string> passCode() const;
    // False when the keychain could not be changed (logged). Storing or removing a code clears the wrong-code
    // count; a first code also removes a recovery key left from before, which could otherwise reset it.
    bool setPassCode(const std::optional<std::string>& code);
    // Match, mismatch (also when none is stored), or cannot-check: the item or the keychain cannot be read
    // or holds no hash of ours (logged, never the candidate).
    MoodSecretCheck verifyPassCode(const std::string& code) const;
    std::optional<std::string> secretKey() const;
    bool setSecretKey(const std::optional<std::string>& key);
    MoodSecretCheck verifySecretKey(const std::string& key) const;
    // A passcode (a recovery key) is stored and holds a hash that a candidate can be compared with.
    bool passCodeCanBeChecked() const;
    bool secretKeyCanBeChecked() const;
    static bool passcodeEnabled();
    // The wrong-code count (MoodPassCodeAttempts.h). A damaged record reads, and is stored again, as the
    // fifth failure now, so its wait runs out; an unreadable keychain reads as none.
    MoodPassCodeAttempts passCodeAttempts() const;
    // Counts one more check before it is made, so a check cut short still counts; false when the count
    // cannot be stored (then no check may be made).
    bool notePassCodeAttempt();
    void clearPassCodeAttempts();
    // Puts an earlier count back (a check that could not be made counts nothing).
    bool restorePassCodeAttempts(const MoodPassCodeAttempts& attempts);
    // Seconds until the next current-code check may be made.
    double passCodeDelayRemaining() const;
    // Sets the damaged keychain aside (kept beside it, never deleted), which forgets passcode and key and
    // leaves entries, photos and settings alone; in a sound keychain only those two items go. False when
    // neither could be done.
    bool resetDamagedKeychain();

    // ---- services (MoodAppDelegate+Services.cpp) ----
    std::shared_ptr<ui::ProgressOverlay> progressHud();
    void startActivityIndicator();
    void stopActivityIndicator();
    static std::string getSize(const std::string& path);
    static std::string transformedValue(double bytes);
    std::optional<foundation::Date> getFirstDate();
    void requestDates(const std::function<void(foundation::Date earliest, foundation::Date latest)>& block);
    graphics::Image image(const graphics::Image& image, graphics::Size byScalingToSize);
    static double adjustedFontSizeModifier();
    static graphics::Font adjustedFont(const graphics::Font& font);

    // ---- what the neighbouring subsystems offer through the delegate (MoodAppDelegate+Neighbours.cpp) ----
    void rescheduleReminders(bool showProgress);
    void rescheduleReminders() { rescheduleReminders(true); }
    // The serial queue of the delegate's work off the main queue (reminder runs, the background save's
    // hand-over to the main context).
    static std::shared_ptr<foundation::Queue> backgroundQueue();
    void setDropboxCounter(int64_t increment);
    int64_t dropboxCounter() const;
    void displayRecentBackupMissedAlertIfNeeded();
    // The backup alerts: every tenth counted entry, a backup overdue. Go opens the backup screen behind the
    // passcode (the hook openBackupScreen).
    static constexpr int kBackupAlertEveryTenth = 10;
    static constexpr int kBackupAlertOverdue = 20;
    void alertForBackup(int kind);
    void alertUnlinkedDropbox() { alertForBackup(kBackupAlertEveryTenth); }
    void displayRecentBackupMissedAlert() { alertForBackup(kBackupAlertOverdue); }

    // ---- the share sheet of one entry (app/main/MoodAppDelegate+Share.cpp) ----
    // Choice 1: Edit and Delete; 2: Edit; otherwise none. `moodAction` has no effect. Delete asks, then
    // tells `asker` (only it) to delete the entry with the record's identifier.
    void chooseActionForRecord(const std::shared_ptr<MoodRecord>& record, int64_t chooseAction, int64_t moodAction,
                               const std::shared_ptr<ui::ViewController>& asker = nullptr);
    // Presents the record editor on the entry (nothing when it was deleted meanwhile).
    void moodEditActivityFinished(const std::shared_ptr<MoodRecord>& record);
    // The text item of the sheet: "[date] Feeling caption.\n\nnote".
    static std::string shareTextForRecord(const std::shared_ptr<MoodRecord>& record);

private:
    std::weak_ptr<MoodAppDelegate> weakDelegate();
    // start-up
    void splashCompleted(bool launchedByReminder);
    std::shared_ptr<ui::Window> window_;
    // The first screen, kept after the tab bar replaced it: an alert it presents may still be up.
    std::shared_ptr<MoodSplashViewController> splash_;
    std::shared_ptr<ui::NavigationController> navigationController_;
    std::shared_ptr<MoodTabBarController> tabBarController_;
    std::shared_ptr<MoodTabBarShell> tabBarShell_;
    bool trackingConfigured_ = false;
    MoodAppDelegateHooks hooks_;

    // life cycle
    // The note template a reminder carries ("template" of its user info), "" when it has none.
    static std::string reminderTemplateOf(const ui::LocalNotification& notification);
    void showCaptureTab();
    bool passCodeUnlocked_ = false;
    // Views of screens the main stack presents, hidden while the lock screen is the root.
    std::vector<std::weak_ptr<ui::View>> viewsUnderLock_;
    std::shared_ptr<ui::NavigationController> mainNavigationController_;
    ui::BackgroundTaskIdentifier backgroundTask_ = ui::kInvalidBackgroundTask;
    bool isDropboxOperationStarted_ = false;
    bool isDropboxTryConnect_ = false;
    bool backupOrrestoreStarted_ = false;

    // store
    std::shared_ptr<const data::Model> managedObjectModel_;
    std::shared_ptr<data::PersistentStoreCoordinator> persistentStoreCoordinator_;
    std::shared_ptr<data::Context> managedObjectContext_;
    foundation::NotificationObserver didSaveObserver_;
    bool storeAvailable_ = false;
    bool storeChecked_ = false;
    void startStoreCheck();
    void storeCheckFinished(const std::optional<foundation::Error>& failure);
    bool imageCleanupAwaitsCheck_ = false;
    void presentSaveFailure(const std::string& reason);
    foundation::Date createdAt_ = foundation::Date::now();
    std::shared_ptr<foundation::OperationQueue> imageStoreCleanup_;

    // services
    std::shared_ptr<ui::ProgressOverlay> hud_;
};
