/*
 * Drives the settings hub through simulated taps and checks its rows, the screens they push and
 * the Dropbox link shown at its end. State the hub reads at start, such as the paired watch, the
 * keychain tokens and the account source, is put in place by steps chained onto beforeLaunch, so
 * pairWatch and linkDropbox have to be called before launch. A test then opens the hub, advances
 * the clock so that pushes and answers finish, and scrolls a row into view before it taps the row
 * or reads its cell. The default watch session is shared by the process, so the fixture clears it
 * after each test.
 */
#include "app/settings/MoodSettingsViewController.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/backup/MoodBackupViewController.h"
#include "app/backup/MoodExportViewController.h"
#include "app/core/controls/MoodSettingsCell.h"
#include "app/core/support/MoodUserDefaultsOperator.h"
#include "app/history/MoodMapSettingsViewController.h"
#include "app/lock/MoodPassSettingsViewController.h"
#include "app/recording/MoodCaptureEditViewController.h"
#include "app/recording/MoodTemplateViewController.h"
#include "app/recording/MoodWatchHelper.h"
#include "app/recording/MoodWatchViewController.h"
#include "app/reminders/MoodRemindersViewController.h"
#include "app/statistics/MoodGraphSettingsViewController.h"
#include "app/sync/MoodSyncingViewController.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/services/DropboxClient.h"
#include "platform/services/Keychain.h"
#include "platform/services/ServiceSettings.h"
#include "platform/services/WatchSession.h"
#include "platform/ui/AlertController.h"
#include "tests/support/HeadlessDiaryTest.h"
#include "tests/support/ScreenTestReset.h"

namespace {

constexpr const char* kAppKey = "testkey";

// Adds to the headless diary the two outside services the hub depends on, a watch and a Dropbox
// account, and short ways to reach its rows. The helpers that go through hubStack look the stack
// up afresh on each call, so they keep working after a relaunch has replaced the screens.
class SettingsHubTest : public HeadlessDiaryTest {
protected:
    // The base class is torn down first, while the session is still set; only then is the default
    // session dropped, so a paired watch can't leak into the next test.
    void TearDown() override {
        HeadlessDiaryTest::TearDown();
        services::WatchSession::setDefaultSession(nullptr);
    }

    // Before the launch: a watch session that reports a pair, and a Dropbox link with an account source.
    void pairWatch() {
        // The earlier step is copied and run first, so several preparations can be combined in one
        // test. A plain assignment would drop whatever had been set up before.
        auto previous = beforeLaunch;
        beforeLaunch = [previous] {
            if (previous) previous();
            auto session = std::make_shared<services::FakeWatchSession>();
            session->setPaired(true);
            services::WatchSession::setDefaultSession(session);
        };
    }
    // Wraps the current beforeLaunch step, so a second call adds to the first one unless
    // beforeLaunch is reset in between. The configure callback may be empty; otherwise it shapes
    // the fake account before the client gets it.
    void linkDropbox(std::function<void(services::FakeDropboxAccountSource&)> configure) {
        auto previous = beforeLaunch;
        beforeLaunch = [previous, configure, this] {
            if (previous) previous();
            auto defaults = foundation::UserDefaults::standard();
            defaults->setBool("MoodFirstStart", true);
            defaults->setObject("ServiceDropboxAppKey", foundation::Value(kAppKey));
            // Linked: the tokens in the keychain. Unlink's revocation goes to a closed loopback port.
            defaults->setObject(services::kDropboxAPIBaseURLSetting, foundation::Value(std::string("http://127.0.0.1:9")));
            // An assertion in here only leaves this lambda: the failure is recorded, but the
            // launch that runs the step still goes on.
            ASSERT_TRUE(services::defaultKeychain()->store({services::kDropboxKeychainService, kAppKey,
                                                            services::kDropboxKeychainService,
                                                            services::OAuthTokens{"token", "refresh", 0}.json()}));
            // The source is fully configured before the client receives it, so not even the first
            // request can see a half-prepared account. The member keeps it for tests that later
            // change the name, release a held answer or count requests.
            account = std::make_shared<services::FakeDropboxAccountSource>();
            if (configure) configure(*account);
            services::DropboxClient::shared().setAccountSource(account);
        };
    }
    // The pairing is not taken for granted once launch returns, so the run loop turns until the
    // helper reports it, with a limit of 10. Opening the hub earlier could show it with the watch
    // row still collapsed.
    void launchAndWaitForWatch(const std::string& profile = ui::kDefaultDeviceProfile) {
        launch(foundation::ManualClock::kDefaultStart, profile);
        ASSERT_TRUE(foundation::RunLoop::runUntil([] { return MoodWatchHelper::sharedHelper()->isPaired(); }, 10));
    }

    // Null when nothing is presented or when the presented controller is not a navigation stack.
    // Tests use the null as proof that the hub is closed.
    std::shared_ptr<ui::NavigationController> hubStack() {
        return std::dynamic_pointer_cast<ui::NavigationController>(delegate->navigationController()->presentedViewController());
    }
    // Taps the button on the main screen and takes the bottom of the presented stack, which is the
    // hub even if other screens lie above it. Gives null if no stack came up or its first screen
    // is of another class.
    std::shared_ptr<MoodSettingsViewController> openHub() {
        driver->tap("settingsButton");
        driver->advance(1);
        auto stack = hubStack();
        return stack ? std::dynamic_pointer_cast<MoodSettingsViewController>(stack->viewControllers().front()) : nullptr;
    }
    // Finds the first row with this key; a key that is absent gives the row count, one past the
    // last row. The blank keys at the end can't be told apart this way, so tests address those
    // rows by number.
    static std::size_t rowOf(const MoodSettingsViewController& hub, const std::string& key) {
        const auto& keys = hub.sections();
        return static_cast<std::size_t>(std::find(keys.begin(), keys.end(), key) - keys.begin());
    }
    template <class Cell>
    static std::shared_ptr<Cell> cellAt(MoodSettingsViewController& hub, std::size_t row) {
        // Pending layout is applied first, so the cell belongs to the current rows and not to
        // those before a reload. The cast gives null for a cell of another class, which makes a
        // non-null result a check of the cell's type as well.
        hub.settingsTable()->layoutIfNeeded();
        return std::dynamic_pointer_cast<Cell>(hub.settingsTable()->cellForRowAtIndexPath({0, row}));
    }
    double height(MoodSettingsViewController& hub, const std::string& key) {
        return hub.heightForRowAtIndexPath(*hub.settingsTable(), {0, rowOf(hub, key)});
    }
    // Moves without animation and lays out at once, so the row's cell can be read or tapped
    // without advancing the clock.
    void scrollTo(MoodSettingsViewController& hub, std::size_t row) {
        hub.settingsTable()->scrollToRowAtIndexPath({0, row}, ui::TableViewScrollPosition::Middle, false);
        hub.settingsTable()->layoutIfNeeded();
    }
    // Follows the chain of presentations to its top, so the sheet is found whichever controller
    // presented it. The hub must be open, since the stack is used without a check; the result is
    // null if the topmost screen is not an alert.
    std::shared_ptr<ui::AlertController> presentedSheet() {
        auto presented = hubStack()->presentedViewController();
        while (presented && presented->presentedViewController()) presented = presented->presentedViewController();
        return std::dynamic_pointer_cast<ui::AlertController>(presented);
    }
    std::string accountText(MoodSettingsViewController& hub) {
        const std::size_t row = rowOf(hub, kDropboxAccountRow);
        scrollTo(hub, row);
        auto cell = cellAt<MoodSettingsNoneCell>(hub, row);
        // The marker keeps a missing cell apart from a cell with empty text, which matters to the
        // tests that expect an empty string.
        return cell ? cell->label()->text() : "<no cell>";
    }

    // Created when the launch step runs, so it is null until a launch that follows linkDropbox,
    // and each such launch replaces it.
    std::shared_ptr<services::FakeDropboxAccountSource> account;
};

// One row of the hub with what must follow a tap on it: the class of the pushed screen, the base
// name of its nib file, whether a notched phone gets the variant with "X" at the end, and the
// control that leads back.
struct RowCase {
    const char* key;
    std::function<bool(const std::shared_ptr<ui::ViewController>&)> isItsClass;
    const char* file;
    bool notchedVariant;
    const char* back;
};

// Makes a predicate that hides T, so screens of different classes fit into one table of cases. A
// null screen fails it, and a class derived from T passes.
template <class T>
std::function<bool(const std::shared_ptr<ui::ViewController>&)> is() {
    return [](const std::shared_ptr<ui::ViewController>& screen) { return std::dynamic_pointer_cast<T>(screen) != nullptr; };
}

// Each of the ten rows pushes its class from the file of its name ("X" on this notched phone where the class
// has one) and Back returns to the hub with nothing selected. With a watch paired, Export is a middle row.
TEST_F(SettingsHubTest, EachRowOpensItsScreenAndBackDeselectsIt) {
    pairWatch();
    launchAndWaitForWatch("iphone12pro");
    auto hub = openHub();
    ASSERT_TRUE(hub);
    ASSERT_EQ(hub->sections().size(), MoodSettingsViewController::kRowCount);
    // The order here is the order of the rows in the hub, since the loop compares entry i with
    // section i. The three rows after these ten are left to the tests with and without a Dropbox
    // link.
    const RowCase cases[] = {
        {kMoodsRow, is<MoodCaptureEditViewController>(), "MoodCaptureEditViewController", true, "levelsDone"},
        {kTemplateRow, is<MoodTemplateViewController>(), "MoodTemplateViewController", true, "templateBack"},
        {kChartsRow, is<MoodGraphSettingsViewController>(), "MoodGraphSettingsViewController", true, "graphSettingsBack"},
        {kMapRow, is<MoodMapSettingsViewController>(), "MoodMapSettingsViewController", true, "mapSettingsBack"},
        {kRemindersRow, is<MoodRemindersViewController>(), "MoodRemindersViewController", true, "remindersDone"},
        {kBackupRow, is<MoodBackupViewController>(), "MoodBackupViewController", true, "backupBack"},
        {kSyncRow, is<MoodSyncingViewController>(), "MoodSyncingViewController", true, "syncingBack"},
        {kLockRow, is<MoodPassSettingsViewController>(), "MoodPassSettingsViewController", true, "passSettingsDone"},
        {kExportRow, is<MoodExportViewController>(), "MoodExportViewController", true, "exportBack"},
        {kWatchRow, is<MoodWatchViewController>(), "MoodWatchViewController", false, "watchBack"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const RowCase& row = cases[i];
        SCOPED_TRACE(row.key);
        EXPECT_EQ(hub->sections()[i], row.key);
        // The lower rows may lie outside the visible part of the table, and a tap needs the row on
        // screen.
        scrollTo(*hub, i);
        driver->tap(row.key);
        driver->advance(1);
        auto screen = hubStack()->topViewController();
        // Stops the test here, because the back control named in the case belongs to the expected
        // screen and tapping it on another one would only hide the real failure.
        ASSERT_TRUE(row.isItsClass(screen));
        // The Map row gives "MoodMapSettingsViewControllerX", while the Watch row keeps the plain
        // "MoodWatchViewController" even on this phone.
        EXPECT_EQ(screen->nibName(), std::string(row.file) + (row.notchedVariant ? "X" : ""));
        driver->tap(row.back);
        driver->advance(1);
        ASSERT_EQ(hubStack()->topViewController(), hub);
        EXPECT_FALSE(hub->settingsTable()->indexPathForSelectedRow()) << "deselected on return";
        // The hub still remembers which row was opened last, although the table's own selection
        // has been cleared.
        EXPECT_EQ(hub->indexTable(), (ui::IndexPath{0, i}));
    }
    // A row inside a group is 44 high and the one that closes it 48. Here Watch closes the group,
    // so Export has position 1 and Watch position 2; without a watch Export takes over both the 48
    // and the position 2.
    EXPECT_EQ(height(*hub, kExportRow), 44);
    EXPECT_EQ(height(*hub, kWatchRow), 48);
    scrollTo(*hub, rowOf(*hub, kWatchRow));
    EXPECT_EQ(cellAt<MoodSettingsCell>(*hub, rowOf(*hub, kExportRow))->position(), 1);
    EXPECT_EQ(cellAt<MoodSettingsCell>(*hub, rowOf(*hub, kWatchRow))->position(), 2);
    EXPECT_FALSE(cellAt<MoodSettingsCell>(*hub, rowOf(*hub, kWatchRow))->isHidden());

    driver->tap("settingsClose");
    driver->advance(1);
    EXPECT_FALSE(hubStack()) << "Done closes the hub";
}

// Unpaired and unlinked: still thirteen rows; Watch collapses, Export closes the group, the last three are
// empty and inert.
TEST_F(SettingsHubTest, WithoutWatchOrDropboxTheLastRowsCollapseOrStayEmpty) {
    launch();
    auto hub = openHub();
    ASSERT_TRUE(hub);
    ASSERT_EQ(hub->sections().size(), MoodSettingsViewController::kRowCount);
    EXPECT_EQ(height(*hub, kWatchRow), 0);
    EXPECT_EQ(height(*hub, kExportRow), 48);
    // Going to the last row brings the lower rows into view, so that the cells read below exist.
    scrollTo(*hub, 12);
    EXPECT_EQ(cellAt<MoodSettingsCell>(*hub, rowOf(*hub, kExportRow))->position(), 2);
    // The collapsed row still has a cell. With a height of 0 its content would spill over the
    // neighbouring rows if it were neither hidden nor clipped.
    auto watch = cellAt<MoodSettingsCell>(*hub, rowOf(*hub, kWatchRow));
    ASSERT_TRUE(watch);
    EXPECT_TRUE(watch->isHidden());
    EXPECT_TRUE(watch->clipsToBounds());
    EXPECT_THROW(driver->tap(kWatchRow), std::exception) << "no watch row to tap";
    // All three rows share the empty key, so the height is asked for by index; a lookup by key
    // would return row 10 each time.
    for (std::size_t row = 10; row < 13; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(hub->sections()[row], "");
        EXPECT_EQ(hub->heightForRowAtIndexPath(*hub->settingsTable(), {0, row}), 44);
        auto cell = cellAt<MoodSettingsNoneCell>(*hub, row);
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->label()->text(), "");
        EXPECT_FALSE(cell->isUserInteractionEnabled());
    }
    EXPECT_EQ(services::DropboxClient::shared().isLinked(), false);
}

// The template typed on its screen is stored at Back and shown when the screen opens again.
TEST_F(SettingsHubTest, TemplateIsStoredAtBackAndShownAgain) {
    launch();
    auto hub = openHub();
    ASSERT_TRUE(hub);
    driver->tap(kTemplateRow);
    driver->advance(1);
    auto screen = std::dynamic_pointer_cast<MoodTemplateViewController>(hubStack()->topViewController());
    ASSERT_TRUE(screen);
    driver->type("Slept #sleep:7h");
    driver->tap("templateBack");
    driver->advance(1);
    // Read from the defaults before the screen is opened again, which separates a template that
    // was not stored from one that was stored but not shown.
    EXPECT_EQ(foundation::UserDefaults::standard()->stringForKey(kTemplateKey), "Slept #sleep:7h");
    driver->tap(kTemplateRow);
    driver->advance(1);
    // The second tap pushes a screen again, so the pointer is taken anew from the stack and does
    // not read the text of the one left behind.
    screen = std::dynamic_pointer_cast<MoodTemplateViewController>(hubStack()->topViewController());
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->textView()->text(), "Slept #sleep:7h");
}

// Linked as "Ann Example": the Dropbox header, the unlink row and the account's name; the name is text, a
// "%@" in it stays as it is.
TEST_F(SettingsHubTest, LinkedAccountShowsTheDropboxRows) {
    linkDropbox([](services::FakeDropboxAccountSource& source) { source.setDisplayName("Ann Example"); });
    launch();
    auto hub = openHub();
    ASSERT_TRUE(hub);
    // Gives the account request time to be answered, since the name is not part of the stored link
    // and comes from the source.
    driver->advance(1);
    EXPECT_EQ(hub->sections()[10], kSpaceAndDropboxRow);
    EXPECT_EQ(hub->sections()[11], kDropboxDisconnectRow);
    EXPECT_EQ(hub->sections()[12], kDropboxAccountRow);
    EXPECT_EQ(height(*hub, kDropboxDisconnectRow), 48);
    scrollTo(*hub, 12);
    auto header = cellAt<MoodSettingsHeaderCell>(*hub, 10);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->header()->text(), "Dropbox");
    auto unlink = cellAt<MoodSettingsCell>(*hub, 11);
    ASSERT_TRUE(unlink);
    EXPECT_EQ(unlink->label()->text(), "Unlink this app");
    EXPECT_EQ(unlink->position(), 3);
    EXPECT_EQ(unlink->label()->textAlignment(), graphics::TextAlignment::Center);
    EXPECT_EQ(accountText(*hub), "Linked by Ann Example");

    // A new name arrives with the notification: that row alone is made again.
    account->setDisplayName("Bob %@ 100%");
    // The old cells are held by shared pointers while the row is made again. A new cell therefore
    // can't land at the address of an old one, and comparing pointers really tells a kept cell
    // from a replaced one.
    auto headerBefore = cellAt<MoodSettingsHeaderCell>(*hub, 10);
    auto unlinkBefore = cellAt<MoodSettingsCell>(*hub, 11);
    auto accountBefore = cellAt<MoodSettingsNoneCell>(*hub, 12);
    foundation::NotificationCenter::defaultCenter()->post("DropboxLinkedNotification");
    driver->advance(1);
    EXPECT_EQ(cellAt<MoodSettingsHeaderCell>(*hub, 10), headerBefore);
    EXPECT_EQ(cellAt<MoodSettingsCell>(*hub, 11), unlinkBefore);
    EXPECT_NE(cellAt<MoodSettingsNoneCell>(*hub, 12), accountBefore);
    EXPECT_EQ(accountText(*hub), "Linked by Bob %@ 100%");
    // One request for the first name and one for the notification. A higher count would mean that
    // the hub asks more often than the name can have changed.
    EXPECT_EQ(account->requests(), 2);
}

// An empty name and a failed request both leave the account row empty.
TEST_F(SettingsHubTest, EmptyNameOrFailureLeavesTheAccountRowEmpty) {
    // Both cases launch within one test, so the second also runs after an earlier launch has
    // already come and gone.
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failure" : "empty name");
        linkDropbox([fails](services::FakeDropboxAccountSource& source) {
            if (fails) source.setError(foundation::Error("DropboxErrorDomain", 401, "expired"));
            else source.setDisplayName("");
        });
        launch();
        auto hub = openHub();
        ASSERT_TRUE(hub);
        driver->advance(1);
        // The link alone decides that the row is there; the name only fills its text. A failed
        // request must therefore not take the row away.
        EXPECT_EQ(hub->sections()[12], kDropboxAccountRow);
        EXPECT_EQ(accountText(*hub), "");
        // Without the reset, the second pass would wrap the first one's step and set up the
        // account twice.
        beforeLaunch = nullptr;
    }
}

// The hub gone before the answer comes: nothing is touched.
TEST_F(SettingsHubTest, AnAnswerAfterTheHubHasGoneIsDropped) {
    linkDropbox([](services::FakeDropboxAccountSource& source) {
        source.setDisplayName("Ann Example");
        // The request stays open until answerPending is called, which lets the test close the hub
        // between question and answer.
        source.setHoldsAnswers(true);
    });
    launch();
    // Only a weak pointer is kept, because a shared one in the test would itself keep the hub
    // alive and defeat the check after closing.
    std::weak_ptr<MoodSettingsViewController> weakHub = openHub();
    ASSERT_TRUE(weakHub.lock());
    driver->tap("settingsClose");
    driver->advance(1);
    EXPECT_FALSE(weakHub.lock()) << "the request does not keep the hub";
    // The answer now reaches a callback whose hub no longer exists. There is nothing left to
    // compare, so getting through this call and the following advance is the check.
    account->answerPending();
    driver->advance(1);
}

// Cancel in the sheet keeps the link and the rows; Unlink forgets the link, empties the rows, and a relaunch
// finds it gone.
TEST_F(SettingsHubTest, UnlinkSheetCancelKeepsUnlinkRemoves) {
    linkDropbox([](services::FakeDropboxAccountSource& source) { source.setDisplayName("Ann Example"); });
    launch();
    auto hub = openHub();
    ASSERT_TRUE(hub);
    driver->advance(1);
    scrollTo(*hub, 12);
    driver->tap(kDropboxDisconnectRow);
    driver->advance(1);
    ASSERT_TRUE(presentedSheet());
    // The row is deselected already while the sheet is up, not only after a choice has been made.
    EXPECT_FALSE(hub->settingsTable()->indexPathForSelectedRow());
    driver->tap("Cancel");
    driver->advance(1);
    EXPECT_TRUE(services::DropboxClient::shared().isLinked());
    EXPECT_EQ(hub->sections()[12], kDropboxAccountRow);
    EXPECT_EQ(accountText(*hub), "Linked by Ann Example");

    // The same row is tapped a second time, so this also shows that Cancel leaves it usable.
    driver->tap(kDropboxDisconnectRow);
    driver->advance(1);
    ASSERT_TRUE(presentedSheet());
    driver->tap("Unlink");
    driver->advance(1);
    EXPECT_FALSE(services::DropboxClient::shared().isLinked());
    // The client's own state could change while the tokens stay stored, and the next launch would
    // then link again, so the keychain is checked separately.
    EXPECT_FALSE(services::defaultKeychain()->read(services::kDropboxKeychainService, kAppKey));
    for (std::size_t row = 10; row < 13; ++row) EXPECT_EQ(hub->sections()[row], "");

    // Replaces the whole step and sets only the app key. Running linkDropbox's step again would
    // store new tokens, and the relaunch would be linked whatever Unlink had done.
    beforeLaunch = [] { foundation::UserDefaults::standard()->setObject("ServiceDropboxAppKey", foundation::Value(kAppKey)); };
    launch();
    hub = openHub();
    ASSERT_TRUE(hub);
    EXPECT_FALSE(services::DropboxClient::shared().isLinked());
    for (std::size_t row = 10; row < 13; ++row) EXPECT_EQ(hub->sections()[row], "");
}

// Shots of the hub with and without Dropbox on a notched and a small phone: rows stacked without gaps from
// the table's top, icons in the theme colour.
TEST_F(SettingsHubTest, Screenshots) {
    for (const char* profile : {"iphone12pro", "iphonese"}) {
        for (bool linked : {false, true}) {
            SCOPED_TRACE(std::string(profile) + (linked ? " linked" : ""));
            // Clears the step of the previous pass, so an unlinked pass after a linked one does
            // not inherit its tokens.
            beforeLaunch = nullptr;
            if (linked) linkDropbox([](services::FakeDropboxAccountSource& source) { source.setDisplayName("Ann Example"); });
            launch(foundation::ManualClock::kDefaultStart, profile);
            auto hub = openHub();
            ASSERT_TRUE(hub);
            driver->advance(1);
            // Sums up the heights as the rows go by: the six rows must start at 0, 44, 88, 132,
            // 176 and 220, so a gap or an overlap shows at the first row it touches.
            double y = 0;
            for (std::size_t row = 0; row < 6; ++row) {
                auto cell = cellAt<ui::TableViewCell>(*hub, row);
                ASSERT_TRUE(cell);
                EXPECT_EQ(cell->frame().origin.y, y);
                EXPECT_EQ(cell->frame().size.height, 44);
                y += 44;
            }
            const auto shot = driver->screenshot();
            EXPECT_TRUE(graphics::writePNGFile(shot, testsupport::artifactPath(std::string("settings-hub-") + profile +
                                                                              (linked ? "-dropbox" : "") + ".png")));
            // The first row's icon, in screen pixels: some of it is the theme colour itself.
            auto icon = cellAt<MoodSettingsCell>(*hub, 0)->img();
            // The icon's bounds are converted to window coordinates and then multiplied by the
            // shot's scale, because the screenshot is addressed in pixels and the views are laid
            // out in points.
            const auto frame = icon->convertRectTo(icon->bounds(), nullptr);
            const double scale = shot.scale();
            bool themed = false;
            for (int py = int(frame.origin.y * scale); py < int(frame.maxY() * scale) && !themed; ++py) {
                for (int px = int(frame.origin.x * scale); px < int(frame.maxX() * scale) && !themed; ++px) {
                    // A pixel holds alpha in the top byte, then red, green and blue, so the colour
                    // sought is 0xd55117 at full alpha. Edge pixels are blended with the
                    // background, hence one exact match anywhere in the icon is enough.
                    themed = (shot.pixel(px, py) & 0xffffffu) == ((213u << 16) | (81u << 8) | 23u) && (shot.pixel(px, py) >> 24) == 0xff;
                }
            }
            EXPECT_TRUE(themed) << "an icon pixel of 213/81/23";
            if (linked) {
                scrollTo(*hub, 12);
                driver->advance(1);
                EXPECT_TRUE(graphics::writePNGFile(driver->screenshot(), testsupport::artifactPath(std::string("settings-hub-") +
                                                                                                 profile + "-dropbox-end.png")));
            }
        }
    }
}

}  // namespace
