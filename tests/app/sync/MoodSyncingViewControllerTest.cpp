/*
 * Drives the sync settings screen by taps in a headless launch of the app, with a local folder as
 * the cloud and a fake records database. The fixture prepares both factories for the launch, so a
 * test sets its preconditions, calls launch(), reaches the screen through open() and compares its
 * rows with the shared sync manager and the app delegate. Some tests put the manager's state in
 * place by hand; others run the real engine and wait for its merges, including one that quits in
 * the middle of a merge.
 */
#include "app/sync/MoodSyncingViewController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "app/core/MoodAppDelegate.h"
#include "app/sync/MoodSyncManager.h"
#include "app/sync/engine/MVNCheckpoint.h"
#include "app/sync/engine/MVNLocalCloudFileSystem.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Label.h"
#include "tests/support/FakeCloudRecords.h"
#include "tests/support/HeadlessDiaryTest.h"
#include "tests/support/ScreenTestReset.h"

namespace {

// A local folder whose account can be signed out.
class AccountFileSystem : public MVNLocalCloudFileSystem {
public:
    using MVNLocalCloudFileSystem::MVNLocalCloudFileSystem;
    bool signedIn = true;
    // A missing token is how the signed-out account shows itself; otherwise the folder's own token
    // is passed on.
    std::optional<std::string> identityToken() const override {
        return signedIn ? MVNLocalCloudFileSystem::identityToken() : std::nullopt;
    }
};

class SyncScreenTest : public HeadlessDiaryTest {
protected:
    void SetUp() override {
        HeadlessDiaryTest::SetUp();
        // Runs after SetUp has returned, so a test can still change `signedIn` before it calls
        // launch().
        beforeLaunch = [this] {
            cloud = foundation::dataRootPath() + "/cloud";
            std::filesystem::create_directories(cloud);
            fileSystem = std::make_shared<AccountFileSystem>(cloud);
            // The flag is copied here; changing the fixture's own flag after the launch no longer
            // reaches the file system.
            fileSystem->signedIn = signedIn;
            // Whatever argument the factory gets, it hands out the same file system object, so the
            // test and the manager share it.
            MoodSyncManager::setCloudFileSystemFactory([this](const std::string&) { return fileSystem; });
            services::CloudRecords::setPrivateDatabaseFactory([this] { return database; });
        };
    }
    void TearDown() override {
        // The app goes down first, while the factories are still in place; they capture this
        // fixture and are then cleared so that no later test calls into a destroyed one.
        HeadlessDiaryTest::TearDown();
        MoodSyncManager::setCloudFileSystemFactory(nullptr);
        services::CloudRecords::setPrivateDatabaseFactory(nullptr);
    }

    // Starts from the diary, with the settings not yet presented. Null if the presented controller
    // is not a navigation stack or its top is another screen, so callers assert the result.
    std::shared_ptr<MoodSyncingViewController> open() {
        driver->tap("settingsButton");
        driver->advance(1);
        driver->tap("kSyncRow");
        driver->advance(1);
        auto stack = std::dynamic_pointer_cast<ui::NavigationController>(delegate->navigationController()->presentedViewController());
        return stack ? std::dynamic_pointer_cast<MoodSyncingViewController>(stack->topViewController()) : nullptr;
    }
    // Row numbers follow rows(): 0 is the spacer, 1 the switch, 2 the status line, 3 the manual
    // sync.
    std::shared_ptr<ui::TableViewCell> cell(MoodSyncingViewController& screen, std::size_t row) {
        return screen.tableView()->cellForRowAtIndexPath(ui::IndexPath{0, row});
    }
    // Lets pending work finish before reading the label. A missing cell gives a text of its own,
    // since the empty string is a valid status.
    std::string status(MoodSyncingViewController& screen) {
        driver->runUntilIdle();
        auto none = std::dynamic_pointer_cast<MoodSettingsNoneCell>(cell(screen, 2));
        return none ? none->label()->text() : "<no cell>";
    }
    std::shared_ptr<MoodSettingsCell> settingsCell(MoodSyncingViewController& screen, std::size_t row) {
        return std::dynamic_pointer_cast<MoodSettingsCell>(cell(screen, row));
    }
    // Follows the chain of presented controllers to its end, so an alert is found above the
    // settings stack too; null when the topmost controller is something else.
    std::shared_ptr<ui::AlertController> alert() const {
        std::shared_ptr<ui::ViewController> top = driver->window()->rootViewController();
        while (top && top->presentedViewController()) top = top->presentedViewController();
        return std::dynamic_pointer_cast<ui::AlertController>(top);
    }
    // Animations are brought to their end first, so the picture does not catch a transition
    // halfway.
    void shoot(const std::string& name) {
        ui::finishAllAnimations();
        driver->runUntilIdle();
        driver->writeScreenshot(testsupport::artifactPath("Sync-" + name + ".png"));
    }
    // Sync on as the connect leaves it, without running the engine.
    void seedSyncOn() {
        // Two places must agree: the delegate holds the app's setting, and the defaults key is
        // what the manager's service() reads. With the setting on but no service, opening the
        // screen switches the setting off again.
        delegate->setIsSyncingEnabled(true);
        delegate->setSyncingService(std::string("iCloud"));
        foundation::UserDefaults::standard()->setObject(kTVSCloudServiceUserDefaultKey, foundation::Value("iCloud"));
    }
    bool waitFor(const std::function<bool()>& condition, double seconds = 120) {
        return foundation::RunLoop::runUntil(condition, seconds);
    }

    bool signedIn = true;
    std::string cloud;
    std::shared_ptr<AccountFileSystem> fileSystem;
    std::shared_ptr<testsupport::FakeCloudRecords> database = std::make_shared<testsupport::FakeCloudRecords>();
};

TEST_F(SyncScreenTest, RowsAndTheStatusLineFollowTheManagersState) {
    launch();
    auto manager = MoodSyncManager::sharedSyncManager();
    // Sync off: the Synchronize row hidden, its space kept.
    auto screen = open();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->rows(), (std::vector<std::string>{"kSyncingSpace0", "kSyncingEnabled", "kSyncingStatus", "kSyncingManualSync"}));
    EXPECT_EQ(manager->status(), 0);
    EXPECT_EQ(status(*screen), "");
    auto manual = settingsCell(*screen, 3);
    ASSERT_TRUE(manual);
    EXPECT_TRUE(manual->isHidden());
    // Hiding must not collapse the row: it keeps the 48 of a visible one.
    EXPECT_DOUBLE_EQ(manual->frame().height(), 48);
    EXPECT_DOUBLE_EQ(cell(*screen, 0)->frame().height(), 20);
    EXPECT_DOUBLE_EQ(cell(*screen, 2)->frame().height(), 44);
    EXPECT_FALSE(settingsCell(*screen, 1)->rightSwitch()->isOn());
    auto label = std::dynamic_pointer_cast<MoodSettingsNoneCell>(cell(*screen, 2))->label();
    EXPECT_EQ(label->font().pointSize, 13 + MoodAppDelegate::adjustedFontSizeModifier());
    EXPECT_EQ(label->textColor(), MoodSettingsNoneCell::colorText());
    shoot("off");

    // `status` is handed to the screen, while `error` and `dated` fill the manager's last error
    // and last sync date, from which the line's text is made.
    struct Case {
        const char* name;
        int status;
        std::optional<foundation::Error> error;
        bool dated;
        std::string expected;
        bool manualEnabled;
    };
    // One instant serves both the manager and the expected text, so the formatted strings agree to
    // the second.
    const auto when = foundation::Date::now();
    foundation::DateFormatter formatter;
    formatter.setDateStyle(foundation::DateFormatterStyle::Medium);
    formatter.setTimeStyle(foundation::DateFormatterStyle::Medium);
    seedSyncOn();
    // Status 1 wins over a date and is the one case that disables the manual row. Status 2 shows
    // the error's description if there is one, otherwise the date; status 0 without either leaves
    // the line blank.
    for (const Case& c : {Case{"synchronizing", 1, std::nullopt, true, "Synchronizing...", false},
                          Case{"failed", 2, foundation::Error{"MVNErrorDomain", 104, "The cloud is not reachable."}, false,
                               "The cloud is not reachable.", true},
                          Case{"success", 2, std::nullopt, true,
                               "Last synchronization to iCloud: " + formatter.stringFromDate(when), true},
                          Case{"nothing", 0, std::nullopt, false, "", true}}) {
        // Error and date go in before the status, so the screen finds them when it updates.
        manager->setLastError(c.error);
        manager->setLastSyncing(c.dated ? std::optional<foundation::Date>(when) : std::nullopt);
        screen->setStatus(c.status);
        screen->updateButtons();
        EXPECT_EQ(status(*screen), c.expected) << c.name;
        manual = settingsCell(*screen, 3);
        EXPECT_FALSE(manual->isHidden()) << c.name;
        EXPECT_EQ(manual->isUserInteractionEnabled(), c.manualEnabled) << c.name;
        EXPECT_TRUE(settingsCell(*screen, 1)->rightSwitch()->isOn()) << c.name;
        shoot(std::string("status-") + c.name);
    }
}

TEST_F(SyncScreenTest, OpenedWhileSyncingOrAfterTheEngineForgotItsService) {
    launch();
    auto manager = MoodSyncManager::sharedSyncManager();
    seedSyncOn();
    // Set before the screen exists, so it has to pick the state up on opening rather than from a
    // change.
    manager->setStatus(1);
    auto screen = open();
    ASSERT_TRUE(screen);
    EXPECT_EQ(status(*screen), "Synchronizing...");
    EXPECT_FALSE(settingsCell(*screen, 3)->isUserInteractionEnabled());
    driver->tap("syncingBack");
    driver->advance(1);

    // The engine deleeched itself: the service is gone, the app's switch setting still on.
    manager->setStatus(2);
    // Takes the service from the manager but leaves the delegate's setting on, which is the
    // mismatch the reopened screen has to settle.
    manager->reset();
    manager->setLastError(foundation::Error{"MVNErrorDomain", 203, "gone"});
    // The settings are still presented after going back, so the row is tapped directly; open()
    // would first look for the settings button.
    driver->tap("kSyncRow");
    driver->advance(1);
    auto stack = std::dynamic_pointer_cast<ui::NavigationController>(delegate->navigationController()->presentedViewController());
    screen = std::dynamic_pointer_cast<MoodSyncingViewController>(stack->topViewController());
    ASSERT_TRUE(screen);
    // Opening alone brings the setting in line with the missing service and drops the stale error.
    EXPECT_FALSE(delegate->isSyncingEnabled());
    EXPECT_EQ(delegate->syncingService(), std::nullopt);
    EXPECT_FALSE(manager->lastError());
    EXPECT_FALSE(settingsCell(*screen, 1)->rightSwitch()->isOn());
    EXPECT_TRUE(settingsCell(*screen, 3)->isHidden());
}

TEST_F(SyncScreenTest, TheSwitchWithoutAnAccountAlertsAndChangesNothing) {
    // Has to precede launch(), which copies the flag into the file system.
    signedIn = false;
    launch();
    auto screen = open();
    ASSERT_TRUE(screen);
    // Comparing the whole dictionary later also catches a stray key that the separate checks would
    // miss.
    const auto before = foundation::UserDefaults::standard()->dictionaryRepresentation();
    driver->tap("kSyncingEnabledSwitch");
    driver->advance(1);
    auto shown = alert();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->title(), "Attention!");
    EXPECT_EQ(shown->message(), "You have not logged into iCloud");
    ASSERT_EQ(shown->actions().size(), 1u);
    EXPECT_EQ(shown->actions()[0]->title(), "OK");
    shoot("no-account");
    driver->tap("OK");
    driver->advance(1);
    EXPECT_FALSE(settingsCell(*screen, 1)->rightSwitch()->isOn());
    EXPECT_FALSE(delegate->isSyncingEnabled());
    EXPECT_FALSE(MoodSyncManager::sharedSyncManager()->service());
    EXPECT_EQ(foundation::UserDefaults::standard()->dictionaryRepresentation(), before);
}

TEST_F(SyncScreenTest, OnConnectsAndSyncsOffDisconnectsAndBlanksTheStatus) {
    launch();
    auto manager = MoodSyncManager::sharedSyncManager();
    auto screen = open();
    ASSERT_TRUE(screen);
    driver->tap("kSyncingEnabledSwitch");
    // The setting and the status change with the tap itself, before the engine has finished
    // connecting.
    EXPECT_TRUE(delegate->isSyncingEnabled());
    EXPECT_EQ(delegate->syncingService(), "iCloud");
    EXPECT_EQ(status(*screen), "Synchronizing...");
    // The facade may not exist yet, so it is tested before it is asked; the wait ends once it is
    // leeched and no merge is active.
    ASSERT_TRUE(waitFor([&] { return manager->mervion() && manager->mervion()->isLeeched() && manager->activeMergeCount() == 0; }));
    driver->runUntilIdle();
    EXPECT_TRUE(manager->lastSyncing());
    // The follow-up syncs come 30 s apart and end on the status line.
    driver->advance(31);
    ASSERT_TRUE(waitFor([&] { return manager->status() == 2 && manager->activeMergeCount() == 0; }));
    // rfind with position 0 tests for a prefix, so the date itself is left open.
    EXPECT_EQ(status(*screen).rfind("Last synchronization to iCloud: ", 0), 0u) << status(*screen);
    shoot("on");

    driver->tap("kSyncingManualSync");
    EXPECT_EQ(manager->status(), 1);
    ASSERT_TRUE(waitFor([&] { return manager->status() == 2; }));

    driver->tap("kSyncingEnabledSwitch");
    // Disconnecting finishes later than the tap; the vanished service marks its end, and the rest
    // is checked after that.
    ASSERT_TRUE(waitFor([&] { return !manager->service(); }));
    driver->runUntilIdle();
    EXPECT_FALSE(delegate->isSyncingEnabled());
    EXPECT_EQ(delegate->syncingService(), std::nullopt);
    EXPECT_EQ(manager->mervion(), nullptr);
    EXPECT_EQ(status(*screen), "");
    EXPECT_TRUE(settingsCell(*screen, 3)->isHidden());
    shoot("disconnected");
}

// Quitting while a merge runs: the program's quit cancels it and waits for its last step, so nothing of the
// engine is left running into a store that goes with the process.
TEST_F(SyncScreenTest, QuittingDuringAMergeEndsTheMergeFirst) {
    launch();
    auto manager = MoodSyncManager::sharedSyncManager();
    auto screen = open();
    ASSERT_TRUE(screen);
    driver->tap("kSyncingEnabledSwitch");
    ASSERT_TRUE(waitFor([&] { return manager->mervion() && manager->mervion()->isLeeched() && manager->activeMergeCount() == 0; }));
    driver->runUntilIdle();
    // Keeps the facade alive past the quit, so its state can still be read afterwards.
    auto facade = manager->mervion();
    std::atomic<bool> reached{false};
    // Installed after the connecting merge is over, so the flag can be raised only by the merge
    // started below.
    MVNSetCheckpointHandler([&](std::string_view name) {
        if (name == kMVNCheckpointMergeRebased) reached = true;
    });
    driver->tap("kSyncingManualSync");
    // Steps 14 to 21 are still to come.
    ASSERT_TRUE(waitFor([&] { return reached.load(); }));
    driver->terminate();
    // The handler refers to a local flag that dies with this test body.
    MVNSetCheckpointHandler(nullptr);
    EXPECT_FALSE(facade->isMerging());
    EXPECT_FALSE(facade->eventStore()->containsEventData()) << "the facade is dismantled";
}

// The parameter is the device profile passed to launch(). Tests of the base fixture are not
// repeated here, as TEST_F ties them to their own class.
class SyncScreenshotTest : public SyncScreenTest, public testing::WithParamInterface<const char*> {};

TEST_P(SyncScreenshotTest, OnWithTheLastResult) {
    launch(foundation::ManualClock::kDefaultStart, GetParam());
    auto manager = MoodSyncManager::sharedSyncManager();
    seedSyncOn();
    manager->setStatus(2);
    // The launch's sync, before the seed, found no service.
    manager->setLastError(std::nullopt);
    manager->setLastSyncing(foundation::Date::now());
    auto screen = open();
    ASSERT_TRUE(screen);
    EXPECT_EQ(status(*screen).rfind("Last synchronization to iCloud: ", 0), 0u) << status(*screen);
    shoot(std::string(GetParam()) + "-on");
    // The spacer and the status line stand on the table's paper, as the hub's plain rows do, not on white.
    const double scale = ui::Screen::main().scale();
    const auto shot = driver->screenshot();
    // Vertical middle of a label in window coordinates. A label that is not found gives 0, which
    // the check in the loop below rejects.
    const auto middle = [&](const char* id) {
        auto label = driver->find(id);
        return label ? label->convertRectTo(label->bounds(), nullptr).midY() : 0.0;
    };
    // From here on this local hides the fixture's status() method.
    const double status = middle(MoodSyncingViewController::kSyncingStatus);
    // Going up half of the 48 row and half of the 20 spacer: a label middle at 144 puts the row's
    // top at 120 and the spacer's middle at 110.
    const double spacer = middle(MoodSyncingViewController::kSyncingEnabled) - 24 - 10;  // rows of 20 and 48
    for (double y : {status, spacer}) {
        ASSERT_GT(y, 0);
        // Sampled 4 points from the left edge, converted to pixels: at scale 3, y 110 reads column
        // 12, row 330.
        const auto pixel = shot.premultipliedColorAt(int(4 * scale), int(y * scale));
        // Counts as white only when all three channels exceed 0.98, so a light tint in one of them
        // is enough to pass.
        EXPECT_FALSE(pixel.red > 0.98 && pixel.green > 0.98 && pixel.blue > 0.98)
            << "at " << y << ": " << pixel.red << " " << pixel.green << " " << pixel.blue;
    }
}

// The profile also starts the picture's name, as in Sync-iphonese-on.png, so the two runs do not
// overwrite each other.
INSTANTIATE_TEST_SUITE_P(Profiles, SyncScreenshotTest, testing::Values("iphone12pro", "iphonese"));

}  // namespace
