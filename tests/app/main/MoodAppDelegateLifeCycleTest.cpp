/*
 * Runs the real app delegate without a display through its life: start-up, background and
 * foreground, the lock, reminders, redirects, silent pushes and backup notices. A test puts its
 * settings, store or services in place, launches, lets the splash hand over to the tab bar, and
 * then acts through the driver, which also moves the clock. Settings, the sync manager and the
 * current services are shared by the whole process, so the fixture resets them around each test.
 * Several tests start the app twice over one data root to see what survives.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/backup/MoodBackupViewController.h"
#include "app/core/MoodAppDelegate.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/core/MoodSplashViewController.h"
#include "app/main/MoodTabBarController.h"
#include "app/core/MoodTutorialViewController.h"
#include "app/core/support/MoodUserDefaultsOperator.h"
#include "app/history/MoodMapViewController.h"
#include "app/lock/MoodPassInputViewController.h"
#include "app/recording/LocationHelper.h"
#include "app/recording/MoodCaptureViewController.h"
#include "app/settings/MoodHelpViewController.h"
#include "app/settings/MoodSettingsViewController.h"
#include "app/sync/MoodSyncManager.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/StringsTable.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/DropboxClient.h"
#include "platform/services/ServiceSettings.h"
#include "platform/ui/SignInBrowser.h"
#include "platform/services/Keychain.h"
#include "platform/services/RatingPrompt.h"
#include "platform/services/ServiceSettings.h"
#include "platform/services/ShareTargets.h"
#include "platform/services/UserNotificationCenter.h"
#include "platform/shell/HeadlessDriver.h"
#include "platform/ui/AlertController.h"
#include "tests/support/AppDelegateFixture.h"
#include "tests/support/AppServicesReset.h"
#include "tests/support/TempDataRoot.h"
#include "tests/support/http/LoopbackHttpServer.h"

namespace {

using foundation::joinPath;

constexpr const char* kAppKey = "testkey";

// The diary launched headless over its own data root, with a keychain of its own and the tutorial already
// seen (unless a test wants it), so that the tab bar is what shows after the splash.
class LifeCycleTest : public testing::Test {
protected:
    void SetUp() override { testsupport::resetAppServices(); }
    void TearDown() override {
        // Driver and delegate are let go before the shared services are reset, so that neither is
        // still working with them at that moment.
        driver.reset();
        delegate.reset();
        testsupport::resetAppServices();
    }

    // Another start on a data root without a Library: nothing of an earlier case is left.
    void freshStart(const std::string& profile = ui::kDefaultDeviceProfile) {
        driver.reset();
        delegate.reset();
        testsupport::resetAppServices();
        // The store and the suggested tags lie in the Library and go with it. prepare comes last,
        // as it sets up the driver, keychain and settings for the next launch.
        foundation::removeItem(foundation::libraryDirectoryPath());
        prepare(profile);
    }

    // Settings that must be in place before the delegate exists.
    void prepare(const std::string& profile = ui::kDefaultDeviceProfile) {
        shell::HeadlessOptions options;
        options.dataRoot = root.path();
        options.profile = profile;
        driver = std::make_unique<shell::HeadlessDriver>(options);
        keychain = std::make_shared<services::FakeKeychain>();
        // The keychain is installed after the driver is built; tests that build a driver of their
        // own keep to the same order.
        services::setDefaultKeychain(keychain);
        auto defaults = foundation::UserDefaults::standard();
        // linkDropbox and the redirect test work with this same key, so it must be in the settings
        // before the launch.
        defaults->setObject(services::kDropboxAppKeySetting, foundation::Value(std::string(kAppKey)));
        defaults->setBool(kMoodTutorialCompletedKey, true);
        defaults->setBool(kMoodTutorialSyncCompletedKey, true);
    }

    void launch(const ui::LaunchOptions& options = {}, const std::string& profile = ui::kDefaultDeviceProfile) {
        // A driver that is already there is kept, whether from prepare or built by the test. The
        // profile given here then has no effect.
        if (!driver) prepare(profile);
        delegate = std::make_shared<MoodAppDelegate>();
        ASSERT_TRUE(driver->launch(delegate, options));
    }

    // The delegate's work off the main queue (reminder runs, the hand-over of the background save) and what it
    // queued back onto the main queue.
    void waitForBackgroundWork() {
        // The empty block serves as a barrier: sync returns once it has run, behind the work
        // queued earlier. The main queue is drained second, because only then does it hold what
        // that work sent back.
        MoodAppDelegate::backgroundQueue()->sync([] {});
        driver->runUntilIdle();
    }

    // Until the splash has faded its icon in and handed over to the tab bar.
    void finishSplash() { driver->advance(1); }

    void launchToTabBar(const ui::LaunchOptions& options = {}) {
        launch(options);
        finishSplash();
        // A failed ASSERT leaves this helper only, not the test that called it.
        ASSERT_TRUE(delegate->tabBarController());
    }

    // A store with records, made before the launch without the delegate.
    void makeStore(int records) {
        foundation::Error error;
        // The Library may be missing, since freshStart removes it and no delegate has run yet; the
        // store file needs its folder.
        ASSERT_TRUE(foundation::ensureDataRoot());
        auto coordinator = data::PersistentStoreCoordinator::make(MoodModel::load(&error));
        ASSERT_TRUE(coordinator->addPersistentStore(data::kSQLiteStoreType,
                                                    joinPath(foundation::libraryDirectoryPath(), kMoodStoreFileName),
                                                    {}, &error))
            << error.localizedDescription();
        auto context = data::Context::make();
        context->setPersistentStoreCoordinator(coordinator);
        // The records are all alike, because only their number matters to the launch.
        for (int i = 0; i < records; ++i) context->insert<MoodRecord>(kMoodRecordEntityName)->setMoodLevel(5);
        ASSERT_TRUE(context->save(&error)) << error.localizedDescription();
    }

    // Linked: the link's tokens in the keychain.
    void linkDropbox() {
        // The tokens are stored before setup, under the same app key, so that the client can find
        // them when it is set up.
        ASSERT_TRUE(services::defaultKeychain()->store({services::kDropboxKeychainService, kAppKey,
                                                        services::kDropboxKeychainService,
                                                        services::OAuthTokens{"token", "refresh", 0}.json()}));
        services::DropboxClient::shared().setup(kAppKey);
        ASSERT_TRUE(services::DropboxClient::shared().isLinked());
    }

    // Null until the splash has handed over, so whatever goes through it needs finishSplash first.
    std::shared_ptr<MoodTabBarController> tabBar() const { return delegate->tabBarController(); }
    void showMap() { tabBar()->setCurrentController(tabBar()->mapController(), false); }
    bool showing(const std::shared_ptr<ui::ViewController>& screen) const { return tabBar()->currentController() == screen; }

    // Follows the chain of presented screens to its last link and gives null if nothing is
    // presented. With an alert over the settings, the alert is what comes back.
    std::shared_ptr<ui::ViewController> topPresented() const {
        auto presented = delegate->navigationController()->presentedViewController();
        while (presented && presented->presentedViewController()) presented = presented->presentedViewController();
        return presented;
    }

    using Posts = testsupport::Posts;

    // Declared first and so destroyed last: the folder outlives the driver, the keychain and the
    // delegate that work in it.
    testsupport::TempDataRoot root;
    std::unique_ptr<shell::HeadlessDriver> driver;
    std::shared_ptr<services::FakeKeychain> keychain;
    std::shared_ptr<MoodAppDelegate> delegate;
};

// ---- start-up ----

TEST_F(LifeCycleTest, TheSplashHandsOverToTheTabBarWithCaptureShownAndEmptyDiaryTabsDisabled) {
    launch();
    EXPECT_TRUE(std::dynamic_pointer_cast<MoodSplashViewController>(delegate->window()->rootViewController()));
    EXPECT_FALSE(delegate->tabBarController());
    finishSplash();
    ASSERT_TRUE(tabBar());
    // The navigation controller takes the splash's place as the window's root; it is not presented
    // over it.
    EXPECT_EQ(delegate->window()->rootViewController(), delegate->navigationController());
    EXPECT_TRUE(delegate->navigationController()->isNavigationBarHidden());
    EXPECT_TRUE(showing(tabBar()->captureController()));
    EXPECT_FALSE(tabBar()->historyButton()->isEnabled());
    EXPECT_FALSE(tabBar()->summaryButton()->isEnabled());
    EXPECT_FALSE(delegate->navigationController()->navigationBar()->isTranslucent());
    EXPECT_EQ(services::UserNotificationCenter::current()->authorizationStatus(),
              services::AuthorizationStatus::Authorized);
    EXPECT_TRUE(ui::Application::shared().isRegisteredForRemoteNotifications());
}

// The real start-up at a first start: the tutorial is what a person sees and touches, above the shell, and
// once it is done the tab bar's Help and Settings buttons open their stacks.
TEST_F(LifeCycleTest, AtAFirstStartTheTutorialIsOnTopAndHelpAndSettingsOpenAfterIt) {
    prepare();
    auto defaults = foundation::UserDefaults::standard();
    // prepare has marked the tutorial as seen, so both marks are taken away again before the
    // launch reads them.
    defaults->removeObjectForKey(kMoodTutorialCompletedKey);
    defaults->removeObjectForKey(kMoodTutorialSyncCompletedKey);
    launch();
    finishSplash();
    auto tutorial = std::dynamic_pointer_cast<MoodTutorialViewController>(delegate->navigationController()->presentedViewController());
    ASSERT_TRUE(tutorial);
    const auto bounds = ui::Screen::main().bounds();
    // hitTest gives the view that a touch in the middle of the screen would reach. Being presented
    // is not proof enough, as a shell lying above the tutorial would still take the touches.
    auto hit = delegate->window()->hitTest(bounds.center(), nullptr);
    ASSERT_TRUE(hit);
    EXPECT_TRUE(hit->isDescendantOf(tutorial->view().get())) << "the tutorial lies under the shell";
    EXPECT_TRUE(driver->findIfAny("tutorialPages"));
    tutorial->done();
    driver->advance(1);
    ASSERT_FALSE(delegate->navigationController()->presentedViewController());
    for (const char* button : {"helpButton", "settingsButton"}) {
        SCOPED_TRACE(button);
        driver->tap(button);
        driver->advance(1);
        auto stack = std::dynamic_pointer_cast<ui::NavigationController>(delegate->navigationController()->presentedViewController());
        ASSERT_TRUE(stack);
        // Each stack is closed through its own button before the next round, which would otherwise
        // find the old one still presented.
        driver->tap(std::string(button) == "helpButton" ? "helpBack" : "settingsClose");
        driver->advance(1);
        EXPECT_FALSE(delegate->navigationController()->presentedViewController());
    }
}

TEST_F(LifeCycleTest, TheTabBarInterfaceFileFollowsTheScreenFamily) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"iphone12pro", "MoodTabBarControllerX"},   // family 1
        {"iphone8plus", "MoodTabBarController6P"},  // family 5
        {"iphone8", "MoodTabBarController6"},       // family 6
        {"iphonese", "MoodTabBarController"},       // family 7
    };
    for (const auto& [profile, file] : cases) {
        SCOPED_TRACE(profile);
        // The profile goes into the driver when that is built, so each case needs a new one.
        freshStart(profile);
        launch({}, profile);
        finishSplash();
        ASSERT_TRUE(tabBar());
        EXPECT_EQ(tabBar()->nibName(), file);
    }
}

TEST_F(LifeCycleTest, FirstStartClearsPasscodeKeyCountAndDropboxOnlyForAnEmptyStore) {
    struct Case {
        const char* name;
        int records;
        bool damagedStore;
        bool cleared;
    };
    // Only a store that opens and is empty leads to clearing. One that cannot be opened does not
    // tell whether there are entries, so it is treated like one with records and everything stays.
    for (const auto& c : {Case{"empty store", 0, false, true}, Case{"records", 2, false, false},
                          Case{"store cannot be opened", 0, true, false}}) {
        SCOPED_TRACE(c.name);
        freshStart();
        if (c.damagedStore) {
            ASSERT_TRUE(foundation::ensureDataRoot());
            ASSERT_TRUE(foundation::writeFileAtomically(joinPath(foundation::libraryDirectoryPath(), kMoodStoreFileName),
                                              "not a store at all, but a file that must be left alone"));
        } else if (c.records > 0) {
            makeStore(c.records);
        }
        linkDropbox();
        {
            // A delegate that is never launched writes the code, the key and one counted attempt,
            // so that the launch finds them in the form the app itself stores. It is gone again
            // before the real delegate is made.
            MoodAppDelegate settings;
            settings.setPassCode(std::string("1234"));
            settings.setSecretKey(std::string("heron"));
            settings.notePassCodeAttempt();
        }
        launch();
        EXPECT_EQ(delegate->passCode().has_value(), !c.cleared);
        // A key and a count left from before go with the code: the key could reset a later one.
        EXPECT_EQ(delegate->secretKey().has_value(), !c.cleared);
        // One attempt was counted above, so 1 means untouched.
        EXPECT_EQ(delegate->passCodeAttempts().count, c.cleared ? 0 : 1);
        EXPECT_EQ(services::DropboxClient::shared().isLinked(), !c.cleared);
        // The first-start mark goes together with the clearing: with records or a damaged store it
        // is not set.
        EXPECT_EQ(foundation::UserDefaults::standard()->hasObjectForKey(kMoodFirstStartKey), c.cleared);
        if (c.damagedStore) {
            // The splash tells the user; answering lets the launch go on.
            auto splash = std::dynamic_pointer_cast<MoodSplashViewController>(delegate->window()->rootViewController());
            ASSERT_TRUE(splash);
            auto alert = splash->failureAlert();
            ASSERT_TRUE(alert);
            alert->choose(*alert->actions().front());
            finishSplash();
            EXPECT_TRUE(tabBar());
        }
    }
}

TEST_F(LifeCycleTest, AfterTheFirstStartNothingIsClearedAgain) {
    launch();
    ASSERT_TRUE(foundation::UserDefaults::standard()->boolForKey(kMoodFirstStartKey));
    delegate->setPassCode(std::string("1234"));
    driver.reset();
    delegate.reset();
    MoodSyncManager::resetSharedSyncManager();
    // Built by hand and not through prepare, which would put in a new keychain and lose the code
    // set above.
    driver = std::make_unique<shell::HeadlessDriver>(shell::HeadlessOptions{root.path()});
    services::setDefaultKeychain(keychain);
    launch();
    // The store is still empty. Without the mark of the first start this launch would clear the
    // code, as the empty-store case of the test before shows.
    EXPECT_TRUE(delegate->passCode());
}

TEST_F(LifeCycleTest, SuggestedTagsAreCopiedOnceAndNeverReplaced) {
    launch();
    const auto path = joinPath(foundation::libraryDirectoryPath(), kMoodEmotionsFileName);
    const auto bundled = foundation::Bundle::main()->pathForResource("emotions", "plist");
    ASSERT_TRUE(bundled);
    EXPECT_EQ(foundation::contentsOfFile(path), foundation::contentsOfFile(*bundled));

    // Well formed but different from the bundled list. The launch must tell this from a damaged
    // copy, which it does replace.
    ASSERT_TRUE(foundation::writeFileAtomically(path, "<plist><array><string>mine</string></array></plist>"));
    delegate.reset();
    driver.reset();
    driver = std::make_unique<shell::HeadlessDriver>(shell::HeadlessOptions{root.path()});
    services::setDefaultKeychain(keychain);
    launch();
    EXPECT_EQ(foundation::stringWithContentsOfFile(path).value_or(""), "<plist><array><string>mine</string></array></plist>");
}

TEST_F(LifeCycleTest, DefaultRemindersAreRegisteredNotStoredAndOnlyTheEveningOneIsScheduled) {
    launchToTabBar();
    driver->runUntilIdle();
    waitForBackgroundWork();
    auto reminders = MoodUserDefaultsOperator::sharedOperator();
    // Nothing is stored under the key, and yet the list below has three entries: they come from
    // the registered defaults.
    EXPECT_FALSE(foundation::UserDefaults::standard()->hasObjectForKey("alarm"));
    const auto alarms = reminders->remindersAlarms();
    ASSERT_TRUE(alarms);
    ASSERT_EQ(alarms->size(), 3u);
    // Hour and switch of each reminder, in list order: 10:00 and 15:00 are off, 20:00 is on.
    const std::vector<std::pair<int, bool>> expected = {{10, false}, {15, false}, {20, true}};
    for (size_t i = 0; i < 3; ++i) {
        const auto* reminder = (*alarms)[i].asDictionary();
        ASSERT_TRUE(reminder);
        ASSERT_EQ(reminder->size(), 2u);
        const auto date = reminder->get("date").dateValue();
        ASSERT_TRUE(date);
        // Only the time of day counts for a daily reminder, so the date is taken apart into hour
        // and minute and its day is left out.
        const auto parts = foundation::Calendar::current().components(
            foundation::CalendarUnit::Hour | foundation::CalendarUnit::Minute, *date);
        EXPECT_EQ(parts.hour, expected[i].first);
        EXPECT_EQ(parts.minute, 0);
        EXPECT_EQ(reminder->get("on").boolValue(), expected[i].second);
    }

    const auto pending = services::UserNotificationCenter::current()->pendingNotificationRequests();
    // Of the three reminders only the one that is on gets a request. It repeats and names just the
    // time, 20:00.
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].trigger.dateComponents().hour, 20);
    EXPECT_EQ(pending[0].trigger.dateComponents().minute, 0);
    EXPECT_TRUE(pending[0].trigger.repeats());
    EXPECT_EQ(pending[0].content.body, foundation::localizedString("How are you feeling right now?"));
    EXPECT_EQ(pending[0].content.sound, "Default.mp3");
    EXPECT_EQ(pending[0].content.userInfo.get("template").stringValue(), "");
}

TEST_F(LifeCycleTest, AStoredReminderListHidesTheDefaults) {
    prepare();
    foundation::Array stored;
    // One reminder, switched off. The defaults hold three with the evening one on, so if they
    // leaked in, either the size or the pending requests would give it away.
    foundation::Dictionary off;
    off["date"] = foundation::Value(foundation::processClock().now());
    off["on"] = foundation::Value(false);
    stored.push_back(foundation::Value(off));
    MoodUserDefaultsOperator::sharedOperator()->setRemindersAlarms(stored);
    launchToTabBar();
    waitForBackgroundWork();
    EXPECT_EQ(MoodUserDefaultsOperator::sharedOperator()->remindersAlarms()->size(), 1u);
    EXPECT_TRUE(services::UserNotificationCenter::current()->pendingNotificationRequests().empty());
}

TEST_F(LifeCycleTest, TheReminderTemplateOfTheLaunchReplacesAnEarlierOne) {
    for (const bool fromReminder : {false, true}) {
        SCOPED_TRACE(fromReminder ? "launched by a reminder without a template" : "plain launch");
        freshStart();
        MoodUserDefaultsOperator::sharedOperator()->setReminderTemplateText(std::string("#work"));
        ui::LaunchOptions options;
        // A notification with nothing filled in still marks the launch as coming from a reminder.
        // In both rounds the earlier "#work" must be gone.
        if (fromReminder) options.localNotification = ui::LocalNotification{};
        launchToTabBar(options);
        EXPECT_EQ(MoodUserDefaultsOperator::sharedOperator()->reminderTemplateText(), std::string());
        EXPECT_TRUE(showing(tabBar()->captureController()));
    }
}

// Once a launch has set what it sets (and the rating prompt has counted enough uses), the next launch writes
// no setting: the settings file is the very file it was (every write would make a new one).
TEST_F(LifeCycleTest, ALaunchOverSettingsItSetBeforeWritesNoSetting) {
    // Gives 0 if there is no file, as may be the case before the first round; the ASSERT after the
    // loop rules that out for the last one.
    const auto inode = [] {
        struct stat info {};
        return ::stat(foundation::UserDefaults::standardPath().c_str(), &info) == 0 ? info.st_ino : 0;
    };
    ino_t before = 0;
    // The loop makes one launch more than kUsesUntilPrompt, so the last one finds enough uses
    // counted already. before is taken anew in each round and ends up as the file's inode just
    // ahead of that last launch.
    for (int n = 0; n <= services::RatingPrompt::kUsesUntilPrompt; ++n) {
        driver.reset();
        delegate.reset();
        testsupport::resetAppServices();
        before = inode();
        launchToTabBar();
        waitForBackgroundWork();
        driver->terminate();
        // Drops the settings object, so that the next round starts from the file and not from
        // memory.
        foundation::UserDefaults::resetStandard();
    }
    ASSERT_NE(before, 0u);
    EXPECT_EQ(inode(), before) << "the last launch rewrote the settings";
}

TEST_F(LifeCycleTest, AutomaticPlaceFollowsWhetherLocationCanBeUsed) {
    struct Case {
        const char* name;
        bool location;
        // The choice before the launch, and in after the one expected behind it. No value means
        // that no choice was made, which is not the same as off.
        std::optional<bool> stored;
        std::optional<bool> after;
    };
    for (const auto& c : {Case{"off removes a choice", false, true, std::nullopt},
                          Case{"on keeps a choice", true, false, false},
                          Case{"on with no choice turns it on", true, std::nullopt, true}}) {
        SCOPED_TRACE(c.name);
        freshStart();
        auto service = std::make_shared<services::FakeLocationService>();
        service->setAuthorizationStatus(c.location ? services::LocationAuthorizationStatus::AuthorizedWhenInUse
                                                   : services::LocationAuthorizationStatus::Denied);
        // Installed after freshStart, which resets the services, and before the launch, which goes
        // by the status.
        services::LocationService::setCurrent(service);
        if (c.stored) foundation::UserDefaults::standard()->setBool(kIsMapAutomaticSelectLocationKey, *c.stored);
        launch();
        // Compared as an optional, so that a removed choice and a stored false do not pass for
        // each other.
        EXPECT_EQ(delegate->isMapAutomaticSelectLocationObject().boolValue(), c.after);
    }
}

// ---- life cycle ----

// The splash's end asks for a sync only once the tab bar's first frame is out, in a later turn of the main queue.
TEST_F(LifeCycleTest, TheSplashsSyncWaitsForTheFirstFrame) {
    launch();
    auto manager = MoodSyncManager::sharedSyncManager();
    const auto atLaunch = manager->synchronizeRequestCount();  // becoming active
    finishSplash();
    // Time alone does not start the sync: ten seconds pass without a frame and the count stays.
    driver->advance(10);
    ASSERT_TRUE(delegate->tabBarController());
    EXPECT_EQ(manager->synchronizeRequestCount(), atLaunch) << "no frame drawn yet";
    // Drawing the frame only queues the request; runUntilIdle then gives the main queue the turn
    // in which it is made. The two checks around that call tell these steps apart.
    driver->screenshot();
    EXPECT_EQ(manager->synchronizeRequestCount(), atLaunch) << "asked for inside the frame's drawing";
    driver->runUntilIdle();
    EXPECT_EQ(manager->synchronizeRequestCount(), atLaunch + 1);
    driver->screenshot();
    driver->runUntilIdle();
    EXPECT_EQ(manager->synchronizeRequestCount(), atLaunch + 1) << "only the first frame starts one";
}

TEST_F(LifeCycleTest, BecomingActiveClearsTheBadgeAndAsksForASync) {
    launchToTabBar();
    ui::Application::shared().setApplicationIconBadgeNumber(3);
    // Counted from here, so the requests of the start-up play no part in the sum below.
    const auto before = MoodSyncManager::sharedSyncManager()->synchronizeRequestCount();
    Posts backgroundEnded(kMoodBackgroundEndedNotification);
    driver->enterBackground();
    // The background save is handed over off the main queue. Without this wait its sync request
    // and its notification could come after the app is active again.
    waitForBackgroundWork();
    driver->enterForeground();
    EXPECT_EQ(ui::Application::shared().applicationIconBadgeNumber(), 0);
    // One for the background save, one for becoming active.
    EXPECT_EQ(MoodSyncManager::sharedSyncManager()->synchronizeRequestCount(), before + 2);
    EXPECT_EQ(backgroundEnded.received.size(), 1u);
}

TEST_F(LifeCycleTest, EnteringTheBackgroundSavesWithoutAnnouncingAndEndsItsTask) {
    launchToTabBar();
    delegate->managedObjectContext()->insert<MoodRecord>(kMoodRecordEntityName)->setMoodLevel(7);
    Posts changed(kMoodModelHasChangedNotification);
    driver->enterBackground();
    waitForBackgroundWork();
    EXPECT_FALSE(delegate->managedObjectContext()->hasChanges());
    EXPECT_EQ(changed.received.size(), 0u);
    // A background task left open would make iOS end the app, so the count must be back at 0.
    EXPECT_EQ(ui::Application::shared().backgroundTaskCount(), 0u);

    // Reads with a coordinator and a context of its own, so the record must come from the file and
    // not from what the delegate holds in memory.
    auto coordinator = data::PersistentStoreCoordinator::make(MoodModel::load());
    foundation::Error error;
    ASSERT_TRUE(coordinator->addPersistentStore(data::kSQLiteStoreType, delegate->storeURL(), {}, &error));
    auto reader = data::Context::make();
    reader->setPersistentStoreCoordinator(coordinator);
    EXPECT_EQ(reader->countForFetchRequest(data::FetchRequest(kMoodRecordEntityName), &error), 1u);
}

TEST_F(LifeCycleTest, BackgroundEntryDismissesTheSettingsHubAndReturnsToCapture) {
    launchToTabBar();
    // Starts from the map, since a return to Capture could not be seen from Capture itself.
    showMap();
    tabBar()->showSettings();
    driver->advance(1);
    ASSERT_TRUE(std::dynamic_pointer_cast<ui::NavigationController>(delegate->navigationController()->presentedViewController()));
    driver->enterBackground();
    driver->advance(1);
    EXPECT_FALSE(delegate->navigationController()->presentedViewController());
    EXPECT_TRUE(showing(tabBar()->captureController()));
    // No passcode is set in this test, so no lock takes the shell's place as the root.
    EXPECT_EQ(delegate->window()->rootViewController(), delegate->navigationController());
}

TEST_F(LifeCycleTest, BackgroundEntryDuringABackupDismissesTheSettingsButKeepsTheTab) {
    launchToTabBar();
    showMap();
    tabBar()->showSettings();
    driver->advance(1);
    auto stack = std::dynamic_pointer_cast<ui::NavigationController>(delegate->navigationController()->presentedViewController());
    ASSERT_TRUE(stack);
    stack->pushViewController(std::make_shared<MoodBackupViewController>("MoodBackupViewController", nullptr), false);
    // This flag makes the difference to the test before: with a backup or restore under way the
    // settings still go, but the tab stays where it was.
    delegate->setBackupOrrestoreStarted(true);
    driver->enterBackground();
    driver->advance(1);
    EXPECT_FALSE(delegate->navigationController()->presentedViewController());
    EXPECT_TRUE(showing(tabBar()->mapController()));
    EXPECT_FALSE(delegate->passcodeInputNavigationControllerDisplayed());
}

TEST_F(LifeCycleTest, BackgroundEntryLeavesTheHelpMenuAndTheTab) {
    launchToTabBar();
    showMap();
    tabBar()->showTutorial();
    driver->advance(1);
    driver->enterBackground();
    driver->advance(1);
    auto stack = std::dynamic_pointer_cast<ui::NavigationController>(delegate->navigationController()->presentedViewController());
    ASSERT_TRUE(stack);
    // The settings come in a navigation controller too, so the stack's first screen is what shows
    // that this is the help menu.
    EXPECT_TRUE(std::dynamic_pointer_cast<MoodHelpViewController>(stack->viewControllers().front()));
    EXPECT_TRUE(showing(tabBar()->mapController()));
}

TEST_F(LifeCycleTest, BackgroundEntryDuringADropboxSignInOnlyClearsTheFlag) {
    launchToTabBar();
    showMap();
    tabBar()->showSettings();
    driver->advance(1);
    // Signing in takes the user to the browser, so entering the background is part of the flow and
    // the settings must still be there afterwards. One entry uses the flag up.
    delegate->setIsDropboxTryConnect(true);
    driver->enterBackground();
    driver->advance(1);
    EXPECT_FALSE(delegate->isDropboxTryConnect());
    EXPECT_TRUE(delegate->navigationController()->presentedViewController());
    EXPECT_TRUE(showing(tabBar()->mapController()));
}

TEST_F(LifeCycleTest, ThePasscodePromptOfATabBecomesTheLockAndAFreshPromptComesBack) {
    launchToTabBar();
    delegate->setPassCode(std::string("1234"));
    // False holds the tab change back; the passcode prompt is presented instead.
    EXPECT_FALSE(tabBar()->buttonGroup(*tabBar()->buttonGroupController(), MoodTabBarController::MapTab));
    driver->advance(1);
    ASSERT_TRUE(std::dynamic_pointer_cast<MoodPassInputViewController>(topPresented()));

    driver->enterBackground();
    driver->advance(1);
    EXPECT_FALSE(delegate->navigationController()->presentedViewController());
    EXPECT_TRUE(showing(tabBar()->captureController()));
    EXPECT_TRUE(delegate->passcodeInputNavigationControllerDisplayed());
    // The shell is kept here while the lock is the window's root, so that unlocking can put it
    // back.
    EXPECT_EQ(delegate->mainNavigationController(), delegate->navigationController());
    const auto lock = delegate->window()->rootViewController();

    driver->enterForeground();
    driver->advance(1);
    EXPECT_TRUE(delegate->passcodeInputNavigationControllerDisplayed());
    // Still locked, but with a new root: the return to the foreground has replaced the first lock
    // screen.
    EXPECT_NE(delegate->window()->rootViewController(), lock);

    // A second background entry while locked builds no second lock over the first.
    const auto secondLock = delegate->window()->rootViewController();
    driver->enterBackground();
    driver->advance(1);
    EXPECT_EQ(delegate->window()->rootViewController(), secondLock);
    // Had a second lock been built, the kept controller would be the first lock and the shell
    // would be lost.
    EXPECT_EQ(delegate->mainNavigationController(), delegate->navigationController());

    auto prompt = std::dynamic_pointer_cast<MoodPassInputViewController>(
        std::dynamic_pointer_cast<ui::NavigationController>(secondLock)->topViewController());
    ASSERT_TRUE(prompt);
    driver->enterForeground();
    // Coming to the foreground puts up a fresh prompt again, so the one found before is out of
    // date and is looked up anew before the code is typed.
    prompt = std::dynamic_pointer_cast<MoodPassInputViewController>(
        std::dynamic_pointer_cast<ui::NavigationController>(delegate->window()->rootViewController())->topViewController());
    prompt->input()->insertText("1234");
    driver->advance(1);
    EXPECT_EQ(delegate->window()->rootViewController(), delegate->navigationController());
    // Nothing is kept any more once the shell is the root again.
    EXPECT_FALSE(delegate->mainNavigationController());
    EXPECT_TRUE(delegate->passCodeUnlocked());
}

TEST_F(LifeCycleTest, AReminderWhileActiveAsksBeforeOpeningCapture) {
    launchToTabBar();
    showMap();
    MoodUserDefaultsOperator::sharedOperator()->setReminderTemplateText(std::string("#old"));
    ui::LocalNotification reminder;
    ui::Application::shared().receiveLocalNotification(reminder);
    driver->runUntilIdle();
    // Checked before the alert is answered: the template is replaced when the reminder arrives,
    // not when Capture is chosen.
    EXPECT_EQ(MoodUserDefaultsOperator::sharedOperator()->reminderTemplateText(), std::string());
    auto alert = std::dynamic_pointer_cast<ui::AlertController>(topPresented());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), foundation::localizedString("Reminders"));
    ASSERT_EQ(alert->actions().size(), 2u);
    EXPECT_EQ(alert->actions()[0]->title(), foundation::localizedString("CAPTURE_ACTION_BUTTON_TITLE"));
    EXPECT_EQ(alert->actions()[1]->title(), foundation::localizedString("Cancel"));
    EXPECT_TRUE(showing(tabBar()->mapController()));

    // Set only once the alert is up, so its removal must come from the choice and not from the
    // arrival of the reminder.
    foundation::UserDefaults::standard()->setObject(kMoodRecordInCreationKey, foundation::Value(std::string("uri")));
    alert->choose(*alert->actions()[0]);
    driver->advance(1);
    EXPECT_TRUE(showing(tabBar()->captureController()));
    EXPECT_FALSE(foundation::UserDefaults::standard()->hasObjectForKey(kMoodRecordInCreationKey));
}

TEST_F(LifeCycleTest, ATappedReminderOpensCaptureWithoutAsking) {
    launchToTabBar();
    waitForBackgroundWork();
    foundation::UserDefaults::standard()->setObject(kMoodRecordInCreationKey, foundation::Value(std::string("uri")));
    auto center = services::UserNotificationCenter::current();
    const auto pending = center->pendingNotificationRequests();
    ASSERT_EQ(pending.size(), 1u);
    // In the background the reminder goes to the notification center, where it can be tapped;
    // while the app is active it would ask through an alert, as in the test before.
    driver->enterBackground();
    const auto fire = center->nextFireDate(pending[0].identifier);
    ASSERT_TRUE(fire);
    // Moves to a second past the fire date, so the test does not depend on the time of day at
    // which the clock starts.
    driver->advance(fire->timeIntervalSince(foundation::processClock().now()) + 1);
    ASSERT_EQ(center->deliveredNotifications().size(), 1u);
    showMap();  // the background entry went back to Capture; start from another tab

    ASSERT_TRUE(center->respond(pending[0].identifier));
    driver->advance(1);
    // The test never calls enterForeground: answering the notification is what makes the app
    // active.
    EXPECT_EQ(ui::Application::shared().applicationState(), ui::ApplicationState::Active);
    EXPECT_TRUE(showing(tabBar()->captureController()));
    EXPECT_FALSE(topPresented());
    EXPECT_FALSE(foundation::UserDefaults::standard()->hasObjectForKey(kMoodRecordInCreationKey));
    EXPECT_EQ(MoodUserDefaultsOperator::sharedOperator()->reminderTemplateText(), std::string());
}

TEST_F(LifeCycleTest, DropboxRedirectsPostTheirOutcomeAndOtherURLsAreRefused) {
    launchToTabBar();
    Posts linked(kDropboxLinkedNotification);
    Posts canceled(kDropboxLinkCanceledNotification);
    const std::string prefix = std::string("db-") + kAppKey;
    // The old implicit form, and an answer of no pending link: nothing.
    EXPECT_FALSE(ui::Application::shared().openURL(prefix + "://2/token#access_token=xyz"));
    EXPECT_FALSE(ui::Application::shared().openURL(prefix + "://2/cancel?state=guess"));
    EXPECT_EQ(linked.received.size() + canceled.received.size(), 0u);

    // A pending link's own answer: the browser gets the address, the user cancels.
    {
        // The inner block ends the probe before the link starts, so that its port is free again by
        // then.
        testsupport::LoopbackHttpServer probe;  // a free port for the redirect
        foundation::UserDefaults::standard()->setObject(services::kDropboxRedirectPortSetting,
                                                        foundation::Value(std::to_string(probe.port())));
    }
    std::string launched;
    // Takes the browser's place: it keeps the address and reports that it was opened. It refers to
    // a local variable and is therefore taken out again right after authorise.
    ui::setSignInLauncher([&](const std::string& url, std::string*) {
        launched = url;
        return true;
    });
    ASSERT_TRUE(services::DropboxClient::shared().authorise());
    ui::setSignInLauncher(nullptr);
    const auto state = launched.find("&state=");
    ASSERT_NE(state, std::string::npos) << launched;
    // state + 7 skips the seven characters of "&state=". If no further "&" follows, find gives
    // npos, the length becomes huge and substr stops at the end of the string.
    const std::string stateValue = launched.substr(state + 7, launched.find('&', state + 7) - state - 7);
    // The answer is false although the cancel was accepted, so the outcome is told by the
    // notification and not by the return value.
    EXPECT_FALSE(ui::Application::shared().openURL(prefix + "://2/cancel?state=" + stateValue));
    EXPECT_EQ(canceled.received.size(), 1u);
    EXPECT_FALSE(ui::Application::shared().openURL("https://example.org/db-" + std::string(kAppKey)));
    EXPECT_FALSE(ui::Application::shared().openURL("fb123://authorize"));
    // Neither a web address that contains the key nor another scheme posts anything: the sum is
    // still the 1 of the cancel.
    EXPECT_EQ(linked.received.size() + canceled.received.size(), 1u);
}

TEST_F(LifeCycleTest, ASilentPushCompletesOnceWithWhatTheSyncCouldDo) {
    launchToTabBar();
    foundation::Dictionary push;
    foundation::Dictionary ck;
    ck["rid"] = foundation::Value(std::string("ping-1"));
    push["ck"] = foundation::Value(ck);
    std::vector<ui::BackgroundFetchResult> results;
    auto receive = [&] {
        // All results are collected, so a completion called twice would leave two entries and the
        // comparison would fail.
        results.clear();
        ui::Application::shared().receiveRemoteNotification(
            push, [&](ui::BackgroundFetchResult result) { results.push_back(result); });
        driver->runUntilIdle();
    };

    receive();  // syncing off
    EXPECT_EQ(results, std::vector{ui::BackgroundFetchResult::NoData});

    delegate->setIsSyncingEnabled(true);
    foundation::UserDefaults::standard()->setObject(kTVSCloudServiceUserDefaultKey, foundation::Value(std::string("iCloud")));
    receive();  // the record cannot be fetched in this build
    EXPECT_EQ(results, std::vector{ui::BackgroundFetchResult::Failed});
    // The background task must be given back when the fetch fails, too, and not only after a
    // success.
    EXPECT_EQ(delegate->backgroundTask(), ui::kInvalidBackgroundTask);
    EXPECT_EQ(ui::Application::shared().backgroundTaskCount(), 0u);

    push.remove("ck");
    receive();  // not a push of the cloud records
    EXPECT_EQ(results, std::vector{ui::BackgroundFetchResult::NoData});
}

TEST_F(LifeCycleTest, EveryTenthCountedEntryProposesABackupASecondLater) {
    launchToTabBar();
    ASSERT_TRUE(delegate->isDropboxReminderEnabled());
    // The setter adds here instead of replacing: nine calls with 1 and a tenth below leave the
    // counter at 10.
    for (int i = 0; i < 9; ++i) delegate->setDropboxCounter(1);
    // Two seconds are longer than the delay of the proposal, so its absence is not just a matter
    // of being early.
    driver->advance(2);
    EXPECT_FALSE(topPresented());
    delegate->setDropboxCounter(1);
    // Checks at 0.5 s and at 1.5 s put the proposal between the two.
    driver->advance(0.5);
    EXPECT_FALSE(topPresented());
    driver->advance(1);
    auto alert = std::dynamic_pointer_cast<ui::AlertController>(topPresented());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message(), foundation::localizedString("Alert backup"));
    EXPECT_EQ(delegate->dropboxCounter(), 10);

    alert->choose(*alert->actions()[1]);  // Cancel
    driver->advance(1);
    delegate->setIsDropboxReminderEnabled(false);
    for (int i = 0; i < 10; ++i) delegate->setDropboxCounter(1);
    driver->advance(2);
    // With the reminder switched off the calls do not count. Otherwise ten more would have made
    // 20, another tenth entry.
    EXPECT_EQ(delegate->dropboxCounter(), 10);
    EXPECT_FALSE(topPresented());
}

TEST_F(LifeCycleTest, AnOverdueBackupIsNoticedAtMostEveryTwoDays) {
    launchToTabBar();
    auto reminders = MoodUserDefaultsOperator::sharedOperator();
    // The clock moves only when the driver advances it, so the date stored with the first notice
    // can be compared for equality with this one.
    const auto now = foundation::processClock().now();
    delegate->displayRecentBackupMissedAlertIfNeeded();  // no backup date: nothing
    EXPECT_FALSE(topPresented());
    // Four days without a backup are still in time and six are overdue, which puts the limit
    // between the two.
    reminders->setLastBackupDate(now.addingTimeInterval(-4 * 86400.0));
    delegate->displayRecentBackupMissedAlertIfNeeded();
    EXPECT_FALSE(topPresented());
    reminders->setLastBackupDate(now.addingTimeInterval(-6 * 86400.0));
    delegate->displayRecentBackupMissedAlertIfNeeded();
    driver->runUntilIdle();
    auto alert = std::dynamic_pointer_cast<ui::AlertController>(topPresented());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message(), foundation::localizedString("RECENT_BACKUP_MISSED_ALERT"));
    EXPECT_EQ(reminders->recentBackupMissedLastNotificationDate(), now);
    alert->choose(*alert->actions()[1]);
    driver->advance(1);
    ASSERT_FALSE(topPresented());

    // Shown a day ago: not yet again; three days ago: again.
    reminders->setRecentBackupMissedLastNotificationDate(now.addingTimeInterval(-86400.0));
    // The last backup is still the one of six days ago, so from here the date of the last notice
    // alone decides.
    delegate->displayRecentBackupMissedAlertIfNeeded();
    EXPECT_FALSE(topPresented());
    reminders->setRecentBackupMissedLastNotificationDate(now.addingTimeInterval(-3 * 86400.0));
    delegate->displayRecentBackupMissedAlertIfNeeded();
    EXPECT_TRUE(std::dynamic_pointer_cast<ui::AlertController>(topPresented()));

    // Answered, so that the check at the end cannot find this alert instead of a new one.
    std::dynamic_pointer_cast<ui::AlertController>(topPresented())->choose(*std::dynamic_pointer_cast<ui::AlertController>(topPresented())->actions()[1]);
    driver->advance(1);

    // Whole days count, however many months they make: 33 days late is late, a notice 32 days ago is old.
    reminders->setLastBackupDate(now.addingTimeInterval(-33 * 86400.0));
    // Split into months and days, 33 days after a 30-day month start would read as one month and 3
    // days, and the 3 alone would look in time. The same goes for the 32 days of the notice.
    reminders->setRecentBackupMissedLastNotificationDate(now.addingTimeInterval(-32 * 86400.0));
    delegate->displayRecentBackupMissedAlertIfNeeded();
    driver->runUntilIdle();
    EXPECT_TRUE(std::dynamic_pointer_cast<ui::AlertController>(topPresented()));
}

}  // namespace

TEST_F(LifeCycleTest, AnEmptyOrDamagedSuggestedTagsCopyIsReplacedAndLeftoversOfKilledWritesGo) {
    const auto bundled = foundation::Bundle::main()->pathForResource("emotions", "plist");
    ASSERT_TRUE(bundled);
    // An empty file and one cut off inside a word, as an interrupted write could leave them;
    // neither can be read as a list of tags.
    for (const char* damaged : {"", "<plist><array><string>cut sh"}) {
        SCOPED_TRACE(damaged);
        freshStart();
        ASSERT_TRUE(foundation::ensureDataRoot());
        const auto path = joinPath(foundation::libraryDirectoryPath(), kMoodEmotionsFileName);
        ASSERT_TRUE(foundation::writeFileAtomically(path, std::string(damaged)));
        // A hidden file beside the real one, with the target's name and a temporary ending. It
        // must go although nothing refers to it.
        const auto leftover = joinPath(foundation::libraryDirectoryPath(), ".emotions.plist.tmp-Ab12Cd");
        ASSERT_TRUE(foundation::writeFileAtomically(leftover, std::string("half")));
        // A Save Image killed an hour ago, in the pictures folder.
        auto share = std::make_shared<services::FileShareTargets>();
        share->setPicturesDirectory(joinPath(root.path(), "Pictures"));
        // Installed after freshStart, which resets the services, and before the launch, during
        // which the leftover photo is removed.
        services::ShareTargets::setCurrent(share);
        const auto photo = joinPath(root.path(), "Pictures/.mooddiary-share-0F8A2C4E-1B3D-4E5F-8A9B-0C1D2E3F4A5B");
        ASSERT_TRUE(foundation::createDirectory(share->picturesDirectory(), true));
        ASSERT_TRUE(foundation::writeFileAtomically(photo, std::string("half a photo")));
        // Goes by the system's time and not by the driven clock, since a new file gets its date
        // from the system. An hour back, it does not look like a save that has just begun.
        ASSERT_TRUE(foundation::setModificationDate(photo, foundation::Date::from1970Interval(double(std::time(nullptr)) - 3600)));
        launch();
        services::ShareTargets::setCurrent(nullptr);
        EXPECT_EQ(foundation::contentsOfFile(path), foundation::contentsOfFile(*bundled));
        EXPECT_FALSE(foundation::fileExists(leftover));
        EXPECT_FALSE(foundation::fileExists(photo));
    }
}

// Settings that exist but cannot be read: the user is told over the splash, nothing is cleared, the file stays.
TEST_F(LifeCycleTest, UnreadableSettingsAreToldOnceAndLeftAsTheyWere) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
    prepare();
    {
        MoodAppDelegate settings;
        settings.setPassCode(std::string("1234"));
    }
    // Lets go of the settings in memory, so that the launch has to open the file itself.
    foundation::UserDefaults::resetStandard();
    const auto path = foundation::UserDefaults::standardPath();
    const auto before = foundation::contentsOfFile(path);
    ASSERT_TRUE(before);
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    launch();
    // The store is empty here, and at a first start that would clear the code. Settings that
    // cannot be read must not be taken for settings that are not there.
    EXPECT_TRUE(delegate->passCode());
    auto splash = std::dynamic_pointer_cast<MoodSplashViewController>(delegate->window()->rootViewController());
    ASSERT_TRUE(splash);
    auto alert = std::dynamic_pointer_cast<ui::AlertController>(splash->presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), foundation::localizedString(kMoodSettingsUnreadableTitleKey));
    alert->choose(*alert->actions().front());
    // A change made in this state must not replace the file. The settings object is dropped and
    // the permissions are given back before the bytes are compared, so a late write would show as
    // well.
    delegate->setGraphSmoothed(false);
    foundation::UserDefaults::resetStandard();
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(foundation::contentsOfFile(path), before);
}
