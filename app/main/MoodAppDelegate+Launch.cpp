#include "app/core/MoodAppDelegate.h"

#include "app/backup/MoodDropboxHelper.h"
#include "app/backup/export/MoodPDFExportCache.h"

#include "app/core/support/KeyboardInfo.h"
#include "app/core/support/MobileUsable.h"
#include "app/core/support/MobileUsableDevice.h"
#include "app/core/support/MoodColors.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/MoodSplashViewController.h"
#include "app/main/MoodAppWiring.h"
#include "app/main/MoodTabBarController.h"
#include "app/core/support/MoodUserDefaultsOperator.h"
#include "app/core/MoodViewController.h"
#include "app/recording/LocationHelper.h"
#include "app/recording/MoodCaptureViewController.h"
#include "app/sync/MoodSyncManager.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Calendar.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/DropboxClient.h"
#include "platform/services/RatingPrompt.h"
#include "platform/services/LocalEventLog.h"
#include "platform/services/ServiceSettings.h"
#include "platform/services/ShareTargets.h"
#include "platform/services/TrackingAuthorization.h"
#include "platform/services/UserNotificationCenter.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/NextFrame.h"
#include "platform/ui/Screen.h"

namespace {

// The three reminders a first start offers: today at 10, 15 and 20 o'clock, only the last one on.
foundation::Array defaultReminders() {
    const auto calendar = foundation::Calendar::current();
    const auto now = foundation::processClock().now();
    const auto today = calendar.components(
        foundation::CalendarUnit::Year | foundation::CalendarUnit::Month | foundation::CalendarUnit::Day, now);
    foundation::Array reminders;
    for (const auto& [hour, on] : {std::pair{10, false}, std::pair{15, false}, std::pair{20, true}}) {
        auto components = today;
        components.hour = hour;
        components.minute = 0;
        components.second = 0;
        foundation::Dictionary reminder;
        reminder["date"] = foundation::Value(calendar.date(components).value_or(now));
        reminder["on"] = foundation::Value(on);
        reminders.push_back(foundation::Value(std::move(reminder)));
    }
    return reminders;
}

// The launch options as the social-network client reads them: the URL the program was opened with.
foundation::Dictionary launchOptionsDictionary(const ui::LaunchOptions& options) {
    foundation::Dictionary dictionary;
    if (options.url) dictionary["url"] = foundation::Value(*options.url);
    return dictionary;
}

}  // namespace

bool MoodAppDelegate::didFinishLaunching(ui::Application& application, const ui::LaunchOptions& options) {
    setHooks(moodAppWiringHooks(weakDelegate()));
    // The stored report is forgotten at any save, restore or change it shows, for as long as the app runs.
    // Never destroyed at exit, when the notification centre may be gone before it.
    static MoodPDFExportCache::Watcher* exportCacheWatcher = nullptr;
    delete exportCacheWatcher;
    exportCacheWatcher = new MoodPDFExportCache::Watcher();
    setLaunchBeganDate(foundation::processClock().now());
    // Temporary files of writes that a killed run left behind.
    for (const auto& folder : {applicationLibraryDirectory(), foundation::preferencesDirectoryPath(),
                               foundation::joinPath(applicationLibraryDirectory(), "Keychains"),
                               MoodDescription::imagesURL()})
        for (const auto& name : foundation::removeAtomicWriteLeftovers(folder))
            foundation::logInfo("app", "removed " + name + " left by an interrupted write in " + folder);
    services::ShareTargets::current()->removeLeftovers();
    // A restore a kill cut short is rolled back (or finished) before the store or the settings are used.
    MoodDropboxHelper::recoverInterruptedRestore();
    auto defaults = foundation::UserDefaults::standard();
    // 1-3: the service clients.
    services::PlaceSearchClient::shared().configure(services::ServiceSettings::placeSearchAPIKey());
    services::SignInClient::shared().configure(services::ServiceSettings::signInClientIdentifier());
    services::SocialNetworkClient::shared().configure(services::ServiceSettings::socialNetworkAppIdentifier(),
                                                      launchOptionsDictionary(options));
    // 4
    KeyboardInfo::sharedKeyboardInfo();
    // 5: analytics now only when tracking was already allowed; else the tab bar asks.
    if (!MoodSystemVersionAtLeast(14.0) ||
        services::TrackingAuthorization::trackingAuthorizationStatus() ==
            services::TrackingAuthorizationStatus::Authorized)
        configureTracking();
    // 6-7
    services::DropboxClient::shared().setup(services::ServiceSettings::dropboxAppKey());
    MVNSetLoggingLevel(3);
    // 8
    if (!defaults->hasObjectForKey(kMoodDropboxReminderEnabledKey)) setIsDropboxReminderEnabled(true);
    // 9-10
    application.setStatusBarOrientation(ui::InterfaceOrientation::Portrait);
    services::RatingPrompt::shared().appLaunched(false);
    // 11: the reminder the program was launched by.
    const bool launchedByReminder = options.localNotification.has_value();
    MoodUserDefaultsOperator::sharedOperator()->setReminderTemplateText(
        launchedByReminder ? reminderTemplateOf(*options.localNotification) : std::string());
    // 12-14
    window_ = std::make_shared<ui::Window>(ui::Screen::main().bounds());
    auto splash = std::make_shared<MoodSplashViewController>("MoodSplashViewController");
    splash_ = splash;
    subscribeToNotifications();
    // 15: first start. The passcode and the Dropbox link are cleared only when the store answered that it
    // holds no entry; an unopened store or a failed fetch clears nothing.
    // Settings that could not be read do not say whether this is a first start.
    if (defaults->couldNotBeRead()) {
        foundation::logWarning("app", "the settings could not be read; the first-start check is skipped");
    } else if (!defaults->hasObjectForKey(kMoodFirstStartKey)) {
        auto context = managedObjectContext();
        data::FetchRequest request(kMoodRecordEntityName);
        request.fetchLimit = 1;
        foundation::Error error;
        const auto records = context && storeAvailable_ ? context->executeFetchRequest(request, &error)
                                                         : std::vector<data::ObjectPtr>{};
        if (!context || !storeAvailable_ || error.code != 0) {
            foundation::logWarning("app", "the first-start check could not read the diary; nothing is cleared");
        } else if (records.empty() && waitForStoreCheck()) {
            // A damaged store may read as empty: only a store that passed its check clears anything. A passcode
            // the keychain would not let go leaves the first start to be done again at the next launch. The
            // recovery key and the wrong-code count go with it: a stale key could reset a later code.
            const bool cleared = (!passCode() || setPassCode(std::nullopt)) &&
                                 (!secretKey() || setSecretKey(std::nullopt));
            clearPassCodeAttempts();
            // The link's keychain item goes; nothing is said to the service at a first start.
            services::DropboxClient::shared().forgetLink();
            if (cleared) {
                defaults->setBool(kMoodFirstStartKey, true);
                defaults->synchronize();
            } else {
                foundation::logWarning("app", "the passcode could not be cleared; the first start is done again next time");
            }
        }
    }
    // 16
    ui::NavigationBar::setDefaultTranslucent(false);
    // 17-18
    auto weakSelf = weakDelegate();
    splash->setBlock([weakSelf, launchedByReminder] {
        if (auto self = weakSelf.lock()) self->splashCompleted(launchedByReminder);
    });
    ui::setRootViewController(window_, splash);
    window_->makeKeyAndVisible();
    startStoreCheck();
    // 19: the suggested tags, copied once and never replaced, unless the copy is empty or does not decode
    // (a kill during an earlier copy). The copy is written atomically. A file that cannot be read (a FIFO,
    // a device, too large, no permission) is not damage and stays as it is.
    const auto emotionsPath = applicationLibraryDirectory() + "/" + kMoodEmotionsFileName;
    const bool present = foundation::fileExists(emotionsPath);
    foundation::Error emotionsError;
    if (!present || (!foundation::propertyListFromFile(emotionsPath, &emotionsError) &&
                     emotionsError.code == foundation::PropertyListReadCorrupt)) {
        auto bundled = foundation::Bundle::main()->pathForResource("emotions", "plist");
        auto contents = bundled ? foundation::contentsOfFile(*bundled) : std::nullopt;
        foundation::Error error;
        if (contents && present) foundation::logWarning("app", "emotions.plist is empty or damaged; replaced from the bundle");
        if (contents && !foundation::writeFileAtomically(emotionsPath, *contents, &error))
            foundation::logWarning("app", "emotions.plist not copied: " + error.localizedDescription());
    } else if (emotionsError.code != 0) {
        foundation::logError("app", "emotions.plist cannot be read and is left as it is: " +
                                        emotionsError.localizedDescription());
    }
    // 20
    if (LocationHelper::isEnabled()) {
        if (isMapAutomaticSelectLocationObject().isNull()) setIsMapAutomaticSelectLocation(true);
    } else {
        clearIsMapAutomaticSelectLocation();
    }
    return true;
}

void MoodAppDelegate::splashCompleted(bool launchedByReminder) {
    // 1: the engine's set-up and the first sync wait for the tab bar's first frame: their work on the main queue
    // would hold that frame up.
    auto manager = MoodSyncManager::sharedSyncManager();
    manager->setManagedObjectContext(managedObjectContext());
    manager->setStorePath(storeURL());
    manager->setupAfterNextFrame();
    ui::performAfterNextFrame([] { MoodSyncManager::sharedSyncManager()->synchronizeWithCompletion(nullptr); });
    // 2
    clearImageStore();
    // 3-4: the tab bar of the screen family.
    const int family = MoodDeviceClass();
    const char* tabBarFile = family < 5    ? "MoodTabBarControllerX"
                             : family == 5 ? "MoodTabBarController6P"
                             : family == 6 ? "MoodTabBarController6"
                                           : "MoodTabBarController";
    tabBarController_ = MoodTabBarController::make(tabBarFile);
    tabBarShell_ = tabBarController_;
    navigationController_ = std::make_shared<MoodPortraitOnlyNavigationController>(tabBarController_);
    navigationController_->setNavigationBarHidden(true, false);
    ui::setRootViewController(window_, navigationController_);
    // 5: a cover in the splash's colours fades out over the tab bar.
    const auto bounds = ui::Screen::main().bounds();
    auto cover = std::make_shared<ui::View>(bounds);
    cover->setBackgroundColor(MoodColors::background7());
    auto icon = std::make_shared<ui::ImageView>(
        graphics::Rect{(bounds.size.width - 160) * 0.5, 120, 160, 160});
    icon->setImage(ui::imageNamed("home7"));
    cover->addSubview(icon);
    window_->addSubview(cover);
    ui::animate(0.33, [cover] { cover->setAlpha(0); }, [cover](bool) { cover->removeFromSuperview(); });
    // 6
    auto defaults = foundation::UserDefaults::standard();
    foundation::Dictionary registered;
    registered["alarm"] = foundation::Value(defaultReminders());
    defaults->registerDefaults(registered);
    defaults->synchronize();
    // 7-9
    rescheduleReminders(false);
    if (auto capture = tabBarController_->captureController()) capture->checkForRecordBeingCreated();
    if (launchedByReminder) showMoodCaptureControllerAfterInactiveState(true);
}
