/*
 * Exercises the tab bar shell inside a real window on a manually driven clock: a small delegate
 * builds the shell, taps land at window coordinates, and the assertions read the shell's state and
 * what its root stack presents. launch() creates the delegate that most helpers reach through, so
 * it comes before them, and a second launch() in one test replaces window, shell and root. The
 * tests move time with time.advance(), so a check placed before an advance sees an animation under
 * way and one placed after it sees the outcome. Screen, application, defaults and watch helper are
 * shared objects, which is why reset() clears them before a launch and again at teardown.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/core/support/MobileUsable.h"
#include "app/core/support/MobileUsableDevice.h"
#include "app/core/MoodAppDelegate.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/main/MoodTabBarController.h"
#include "app/core/MoodTutorialViewController.h"
#include "app/core/controls/TabBarButton.h"
#include "app/history/MoodHistoryViewController.h"
#include "app/history/MoodMapViewController.h"
#include "app/lock/MoodPassInputViewController.h"
#include "app/recording/MoodCaptureViewController.h"
#include "app/recording/MoodWatchHelper.h"
#include "app/settings/MoodHelpViewController.h"
#include "app/settings/MoodSettingsViewController.h"
#include "app/statistics/MoodSummaryViewController.h"
#include "app/sync/MoodSyncManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/services/LocalEventLog.h"
#include "platform/services/TrackingAuthorization.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Window.h"
#include "tests/support/ManualTime.h"
#include "tests/support/TempDataRoot.h"

namespace {

using graphics::Rect;

// The start-up's part for these tests: the shell inside the root stack of a window.
class ShellDelegate : public MoodAppDelegate {
public:
    // Keeps the interface name until launch, because the shell itself is not made before
    // didFinishLaunching.
    explicit ShellDelegate(std::string nibName) : nibName_(std::move(nibName)) {}
    // Builds from the inside out: the shell goes into the root stack, the stack into the window,
    // and the window is shown last, when its content is in place.
    bool didFinishLaunching(ui::Application&, const ui::LaunchOptions&) override {
        shellWindow = std::make_shared<ui::Window>(ui::Screen::main().bounds());
        shell = MoodTabBarController::make(nibName_);
        root = std::make_shared<MoodPortraitOnlyNavigationController>(shell);
        root->setNavigationBarHidden(true, false);
        ui::setRootViewController(shellWindow, root);
        shellWindow->makeKeyAndVisible();
        return true;
    }

    // Public because the fixture taps through the window, reads the shell's state and looks for
    // presented screens on the root stack.
    std::shared_ptr<ui::Window> shellWindow;
    std::shared_ptr<MoodTabBarController> shell;
    std::shared_ptr<MoodPortraitOnlyNavigationController> root;

private:
    std::string nibName_;
};

// Picks the interface file for a device class: 0 to 4 share the X layout, 5 and 6 have their own,
// and any other value, negative ones included, falls back to the plain layout.
std::string shellFileForFamily(int family) {
    if (family >= 0 && family <= 4) return "MoodTabBarControllerX";
    if (family == 5) return "MoodTabBarController6P";
    if (family == 6) return "MoodTabBarController6";
    return "MoodTabBarController";
}

// Holds one launched application at a time. The helpers dereference delegate without a check, so a
// test calls launch() before using them.
class MoodTabBarControllerTest : public ::testing::Test {
protected:
    // System version, tracking and analytics are cleared here and not in reset(), because the
    // analytics test sets them before launch(), and launch() calls reset(). Moving them there
    // would wipe that test's setup.
    void TearDown() override {
        reset();
        MobileUsable::setSystemVersion(MobileUsable::kDefaultSystemVersion);
        services::TrackingAuthorization::reset();
        services::Analytics::shared().reset();
    }

    // Lets go of the fixture's delegate first, then replaces the shared objects it worked with.
    // The screen profile goes back to its default as well, so a test that needs a certain device
    // has to select it afterwards.
    void reset() {
        delegate.reset();
        ui::resetAnimations();
        ui::Application::resetShared();
        ui::Screen::resetMain();
        foundation::UserDefaults::resetStandard();
        MoodWatchHelper::resetShared();
    }

    // Launches on the profile with the tutorial already seen unless told otherwise; then lets what the
    // launch started run to its end unless asked not to.
    void launch(const std::string& profile = "iphone12pro", bool tutorialCompleted = true,
                bool tutorialSyncCompleted = true, bool settle = true) {
        // Starting from a clean state is what lets a test call launch() repeatedly in a loop.
        // Profile and defaults are then set before the application launches, since the window
        // takes its size from the main screen and the tutorial flags decide what launch presents.
        reset();
        ui::Screen::main().selectProfile(profile);
        auto defaults = foundation::UserDefaults::standard();
        defaults->setBool(kMoodTutorialCompletedKey, tutorialCompleted);
        defaults->setBool(kMoodTutorialSyncCompletedKey, tutorialSyncCompleted);
        delegate = std::make_shared<ShellDelegate>(shellFileForFamily(MoodDeviceClass()));
        ui::Application::shared().setDelegate(delegate);
        // A failed ASSERT returns from launch() only; the calling test carries on.
        ASSERT_TRUE(ui::Application::shared().launch());
        if (settle) time.advance(1);
    }

    // The shown view with that accessibility identifier, searched from the top of the window.
    static std::shared_ptr<ui::View> findIn(const std::shared_ptr<ui::View>& view, const std::string& name) {
        // A hidden view cuts off its whole subtree, so a named view inside a hidden parent is not
        // found either.
        if (view->isHidden()) return nullptr;
        const auto& subviews = view->subviews();
        // Goes through the subviews from last to first, so when two shown views share a name, the
        // one lying on top wins.
        for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
            if (auto found = findIn(*it, name)) return found;
        }
        // Reached only when no descendant matched, so a child takes precedence over a parent with
        // the same identifier.
        return view->accessibilityIdentifier() == name ? view : nullptr;
    }
    // Records a failure but does not stop the test, and still returns null, so a caller has to
    // check the result before using it.
    std::shared_ptr<ui::View> find(const std::string& name) {
        auto view = findIn(delegate->shellWindow, name);
        if (!view) ADD_FAILURE() << "no view named " << name;
        return view;
    }
    // A tap at the centre of the named view, as a finger would land there.
    void tap(const std::string& name) {
        auto view = find(name);
        if (!view) return;
        // The frame is converted to window coordinates because the tap is given to the window and
        // not to the view. A 60 by 49 button at (100, 700) is tapped at (130, 724.5). Going
        // through the window means that disabled buttons, covering screens and a closed window
        // take part as they would for a user.
        const auto frame = view->convertRectTo(view->bounds(), nullptr);
        delegate->shellWindow->tap({frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2});
        // Advancing by zero leaves the clock where it is, so tests can look at a prompt or page
        // turn that the tap has just started.
        time.advance(0);
    }

    // The reference belongs to the current delegate and dangles after the next launch() or
    // reset(), so fetch it anew after each launch.
    MoodTabBarController& shell() { return *delegate->shell; }

    // Inserts a record with its description and saves. No notification is posted here, so a change
    // in the shell after this call comes from the insert and save alone.
    std::shared_ptr<MoodRecord> addEntry() {
        auto context = delegate->managedObjectContext();
        auto record = context->insert<MoodRecord>(kMoodRecordEntityName);
        record->setMoodLevel(7);
        record->setMoodDescription(context->insert<MoodDescription>(kMoodDescriptionEntityName));
        delegate->saveContext();
        return record;
    }
    // With notify false the caller posts a notification of its own choice afterwards, which is how
    // the sync case is told apart from an ordinary deletion.
    void deleteEntry(const std::shared_ptr<MoodRecord>& record, bool notify) {
        auto context = delegate->managedObjectContext();
        context->deleteObject(record);
        foundation::Error error;
        ASSERT_TRUE(context->save(&error)) << error.localizedDescription();
        if (notify) foundation::NotificationCenter::defaultCenter()->post(kMoodModelHasChangedNotification);
    }

    // What the root stack presents (the shell presents through it).
    std::shared_ptr<ui::ViewController> presented() { return delegate->root->presentedViewController(); }
    // Looks at the bottom of the presented stack, not its top, so screens pushed later do not
    // change the answer. The result is null when nothing is presented, when what is presented is
    // not a navigation stack, or when its first screen is not a T.
    template <class T>
    std::shared_ptr<T> presentedRootOfStack() {
        auto stack = std::dynamic_pointer_cast<ui::NavigationController>(presented());
        return stack ? std::dynamic_pointer_cast<T>(stack->viewControllers().front()) : nullptr;
    }
    // Turns each character into a key name, so '2' taps "passDigit2". The prompt must have
    // finished sliding in, or the taps miss the keys.
    void typeCode(const std::string& code) {
        for (char digit : code) tap(std::string("passDigit") + digit);
    }
    bool windowTakesTouches() { return delegate->shellWindow->isUserInteractionEnabled(); }

    // Declared ahead of delegate, so the clock and the data root are constructed before it and
    // destroyed after it.
    testsupport::ManualTime time;
    // A different thing from the delegate's own root, which is the navigation stack.
    testsupport::TempDataRoot root;
    std::shared_ptr<ShellDelegate> delegate;
};

TEST_F(MoodTabBarControllerTest, StartsOnCaptureWithTheFourScreensInTabOrder) {
    launch();
    auto& tabs = shell();
    // Fatal, because the next lines index the list up to 3.
    ASSERT_EQ(tabs.controllers().size(), 4u);
    EXPECT_EQ(tabs.controllers()[0], tabs.captureController());
    EXPECT_EQ(tabs.controllers()[1], tabs.historyController());
    EXPECT_EQ(tabs.controllers()[2], tabs.summaryController());
    EXPECT_EQ(tabs.controllers()[3], tabs.mapController());
    EXPECT_EQ(tabs.currentController(), tabs.captureController());
    EXPECT_EQ(tabs.captureController()->title(), "Capture");
    EXPECT_EQ(tabs.mapController()->title(), "Map");
    EXPECT_EQ(tabs.buttonGroupController()->selectedButtonIndex(), 0);
    EXPECT_EQ(tabs.pageController()->transitionStyle(), ui::PageTransitionStyle::PageCurl);
    EXPECT_EQ(tabs.pageController()->spineLocation(), ui::PageSpineLocation::Min);
    // The page fills the content area above the bar.
    EXPECT_EQ(tabs.pageController()->view()->superview(), tabs.contentView());
    EXPECT_EQ(tabs.pageController()->view()->frame(), tabs.contentView()->bounds());
    EXPECT_TRUE(tabs.captureController()->isVisible());
    EXPECT_TRUE(windowTakesTouches());
}

// The shell has to notice the first entry by itself: the test neither relaunches nor posts
// anything between addEntry() and the checks.
TEST_F(MoodTabBarControllerTest, EmptyDiaryDisablesHistoryAndSummaryUntilTheFirstEntry) {
    launch();
    auto& tabs = shell();
    EXPECT_FALSE(tabs.isSummaryAvailable());
    EXPECT_FALSE(tabs.historyButton()->isEnabled());
    EXPECT_FALSE(tabs.summaryButton()->isEnabled());

    // Map and Capture still work; a tap on a disabled tab does nothing.
    tap("mapTab");
    time.advance(1);
    EXPECT_EQ(tabs.currentController(), tabs.mapController());
    // Map is the current tab at this point, so an accepted tap would show up as a change to
    // History.
    tap("historyTab");
    time.advance(1);
    EXPECT_EQ(tabs.currentController(), tabs.mapController());
    tap("captureTab");
    time.advance(1);
    EXPECT_EQ(tabs.currentController(), tabs.captureController());

    addEntry();
    EXPECT_TRUE(tabs.isSummaryAvailable());
    EXPECT_TRUE(tabs.historyButton()->isEnabled());
    EXPECT_TRUE(tabs.summaryButton()->isEnabled());
    tap("historyTab");
    time.advance(1);
    EXPECT_EQ(tabs.currentController(), tabs.historyController());
}

// Contrasts two ways of emptying the diary while History is shown. A model change notification
// moves the user to Capture; the two sync notifications leave the tab alone and just disable the
// buttons.
TEST_F(MoodTabBarControllerTest, DeletingTheLastEntrySwitchesToCaptureButASyncOnlyDisablesTheButtons) {
    launch();
    auto& tabs = shell();
    auto record = addEntry();
    // Without the second argument the switch is not animated, so the transition seen after the
    // deletion can only come from the shell's own reaction.
    tabs.setCurrentController(tabs.historyController());
    deleteEntry(record, true);
    EXPECT_EQ(tabs.currentController(), tabs.captureController());
    EXPECT_TRUE(tabs.pageController()->isTransitioning()) << "the switch is animated";
    EXPECT_FALSE(tabs.historyButton()->isEnabled());
    time.advance(1);
    EXPECT_EQ(tabs.buttonGroupController()->selectedButtonIndex(), 0);

    // A second entry and a sync that empties the store: the tab stays.
    for (const char* name : {kTVSSyncActivityDidEndNotification, kTVSSyncActivityDidDataMergingEndNotification}) {
        SCOPED_TRACE(name);
        // The previous record is already deleted, so each pass needs a fresh one to make History
        // and Summary available again.
        record = addEntry();
        tabs.setCurrentController(tabs.historyController());
        deleteEntry(record, false);
        foundation::NotificationCenter::defaultCenter()->post(name);
        EXPECT_EQ(tabs.currentController(), tabs.historyController());
        EXPECT_FALSE(tabs.historyButton()->isEnabled());
        EXPECT_FALSE(tabs.summaryButton()->isEnabled());
        EXPECT_FALSE(tabs.isSummaryAvailable());
        // The two flags disagree on purpose: the entry had made the summary available, and after
        // the sync only the "before" flag still says so.
        EXPECT_TRUE(tabs.isSummaryAvailableBefore());
    }
}

// Direction follows tab order: 0 to 2 runs forward, 3 to 1 in reverse. The last case ends on tab
// 0, which is why asking for Capture after the loop is a request for the screen already shown.
TEST_F(MoodTabBarControllerTest, TransitionsRunForwardOnlyToALaterTabAndTheWindowIgnoresTouchesMeanwhile) {
    launch();
    auto& tabs = shell();
    struct Case {
        long from, to;
        bool forward;
    };
    // A forward curl uncovers the new page from below the old one; a reverse one lays it on top.
    for (const Case& c : {Case{3, 1, false}, Case{0, 2, true}, Case{1, 2, true}, Case{2, 0, false}}) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        // Sets the starting tab unanimated, so the turn examined below is the only one running.
        tabs.setCurrentController(tabs.controllers()[std::size_t(c.from)]);
        auto arriving = tabs.controllers()[std::size_t(c.to)];
        auto leaving = tabs.controllers()[std::size_t(c.from)];
        tabs.setCurrentController(arriving, true);
        ASSERT_TRUE(tabs.pageController()->isTransitioning());
        EXPECT_FALSE(windowTakesTouches());
        const auto& pages = tabs.pageController()->view()->subviews();
        ASSERT_EQ(pages.size(), 2u);
        // With two pages in the view, front is the lower and back the upper. For 0 to 2 the
        // arriving page is in front() and both comparisons are true; for 3 to 1 the order is
        // swapped and both are false, matching c.forward either way.
        EXPECT_EQ(pages.front() == arriving->view(), c.forward);
        EXPECT_EQ(pages.back() == leaving->view(), c.forward);
        // The button selection moves when the turn starts, not when it ends.
        EXPECT_EQ(tabs.buttonGroupController()->selectedButtonIndex(), c.to);
        time.advance(1);
        EXPECT_TRUE(windowTakesTouches());
        EXPECT_EQ(tabs.pageController()->viewControllers().front(), arriving);
    }
    // The screen already shown: nothing turns and the window keeps its touches.
    tabs.setCurrentController(tabs.captureController(), true);
    EXPECT_FALSE(tabs.pageController()->isTransitioning());
    EXPECT_TRUE(windowTakesTouches());
}

// No time passes between the two requests, so the second turn begins while the first is still
// running. The window must stay closed across both, and the page that remains is the last one
// asked for.
TEST_F(MoodTabBarControllerTest, AnInterruptedTurnKeepsTheWindowClosedUntilTheLastOneEnds) {
    launch();
    auto& tabs = shell();
    tabs.setCurrentController(tabs.mapController(), true);
    tabs.setCurrentController(tabs.historyController(), true);
    EXPECT_FALSE(windowTakesTouches());
    time.advance(1);
    EXPECT_TRUE(windowTakesTouches());
    EXPECT_EQ(tabs.pageController()->viewControllers().front(), tabs.historyController());
}

TEST_F(MoodTabBarControllerTest, APasscodeGuardsEveryTabButCapture) {
    launch();
    auto& tabs = shell();
    delegate->setPassCode(std::string("2468"));
    // Without an entry the Summary button would be disabled and the later tap on it would never
    // reach the passcode prompt.
    addEntry();

    // Cancel stays on Capture.
    tap("mapTab");
    auto prompt = std::dynamic_pointer_cast<MoodPassInputViewController>(presented());
    ASSERT_TRUE(prompt);
    EXPECT_EQ(tabs.currentController(), tabs.captureController());
    EXPECT_EQ(tabs.buttonGroupController()->selectedButtonIndex(), 0);
    time.advance(1);  // the prompt takes touches once it has slid in
    tap("passCancel");
    time.advance(1);
    EXPECT_FALSE(presented());
    EXPECT_EQ(tabs.currentController(), tabs.captureController());
    EXPECT_EQ(tabs.buttonGroupController()->selectedButtonIndex(), 0);
    // Cancelling does not unlock, so the next guarded tab asks again.
    EXPECT_FALSE(delegate->passCodeUnlocked());

    // A wrong code empties the entry and keeps the prompt; the right one switches at once, unanimated.
    tap("summaryTab");
    prompt = std::dynamic_pointer_cast<MoodPassInputViewController>(presented());
    ASSERT_TRUE(prompt);
    time.advance(1);
    typeCode("1111");
    time.advance(1);  // the field shakes, then empties
    EXPECT_EQ(prompt->enteredDigitCount(), 0u);
    EXPECT_EQ(tabs.currentController(), tabs.captureController());
    typeCode("2468");
    // Checked without advancing: the unlock and the switch happen within the tap on the last
    // digit, while the prompt is still up.
    EXPECT_TRUE(delegate->passCodeUnlocked());
    EXPECT_EQ(tabs.currentController(), tabs.summaryController());
    EXPECT_FALSE(tabs.pageController()->isTransitioning());
    EXPECT_EQ(tabs.buttonGroupController()->selectedButtonIndex(), 2);
    // The prompt lingers half a second, then slides away.
    time.advance(0.4);
    EXPECT_EQ(presented(), prompt);
    // Together with the 0.4 before, 1.4 has passed since the code was accepted, which covers the
    // half second of waiting and leaves 0.9 for the slide.
    time.advance(1);
    EXPECT_FALSE(presented());

    // Once unlocked, tabs switch without asking.
    tap("mapTab");
    EXPECT_FALSE(presented());
    EXPECT_EQ(tabs.currentController(), tabs.mapController());
}

TEST_F(MoodTabBarControllerTest, CaptureNeverAsksForThePasscode) {
    launch();
    auto& tabs = shell();
    delegate->setPassCode(std::string("2468"));
    // Goes to Map by a direct call, which does not pass through the prompt. No code has been typed
    // when Capture is tapped, so the missing prompt is due to the tab and not to an earlier
    // unlock.
    tabs.setCurrentController(tabs.mapController());
    tap("captureTab");
    EXPECT_FALSE(presented());
    EXPECT_EQ(tabs.currentController(), tabs.captureController());
}

// Prompt and hub are both presented through the root stack, so the hub can appear only after the
// prompt has left. The test covers no passcode, a cancelled prompt and an accepted code in turn.
TEST_F(MoodTabBarControllerTest, SettingsOpenAfterThePromptHasClosedOrAtOnceWithoutAPasscode) {
    launch();
    // Without a passcode the hub comes at once; its close button takes the stack away.
    tap("settingsButton");
    auto hub = presentedRootOfStack<MoodSettingsViewController>();
    ASSERT_TRUE(hub);
    EXPECT_TRUE(std::dynamic_pointer_cast<MoodPortraitOnlyNavigationController>(presented()));
    EXPECT_TRUE(std::dynamic_pointer_cast<ui::NavigationController>(presented())->isNavigationBarHidden());
    time.advance(1);
    tap("settingsClose");
    time.advance(1);
    EXPECT_FALSE(presented());

    delegate->setPassCode(std::string("2468"));
    // Cancel: nothing follows the prompt.
    tap("settingsButton");
    ASSERT_TRUE(std::dynamic_pointer_cast<MoodPassInputViewController>(presented()));
    time.advance(1);
    tap("passCancel");
    // Waits longer than the prompt needs to leave, so a hub that followed late would be caught.
    time.advance(2);
    EXPECT_FALSE(presented());

    // The right code: the hub waits until the prompt has gone.
    tap("settingsButton");
    time.advance(1);
    typeCode("2468");
    EXPECT_TRUE(std::dynamic_pointer_cast<MoodPassInputViewController>(presented()));
    // The first half brings the clock to the end of the prompt's waiting time; the second covers
    // its slide and the opening of the hub.
    time.advance(0.5);
    time.advance(0.5);
    EXPECT_TRUE(presentedRootOfStack<MoodSettingsViewController>());
}

TEST_F(MoodTabBarControllerTest, HelpOpensAsAStackWithAHiddenBarAndBackClosesIt) {
    launch();
    tap("helpButton");
    auto help = presentedRootOfStack<MoodHelpViewController>();
    ASSERT_TRUE(help);
    // Kept for the rest of the test, because the tutorial is pushed on this same stack and its top
    // screen is followed from here.
    auto stack = std::dynamic_pointer_cast<ui::NavigationController>(presented());
    EXPECT_TRUE(stack->isNavigationBarHidden());
    time.advance(1);
    // Its Tutorial row pushes the tour on the same stack, reporting to the menu; Back comes home.
    tap("helpTutorial");
    time.advance(1);
    auto tutorial = std::dynamic_pointer_cast<MoodTutorialViewController>(stack->topViewController());
    ASSERT_TRUE(tutorial);
    // Opened from the menu, the tutorial reports to the help screen; shown at launch, it reports
    // to the shell.
    EXPECT_EQ(tutorial->delegate(), help);
    tutorial->back();
    time.advance(1);
    EXPECT_EQ(stack->topViewController(), help);
    tap("helpBack");
    time.advance(1);
    EXPECT_FALSE(presented());
}

TEST_F(MoodTabBarControllerTest, TheTutorialCoversTheShellAtOnceUntilItsPagesHaveBeenSeen) {
    struct Case {
        bool completed, syncCompleted;
        bool shown, syncPage;
    };
    // A new user (false, false) gets the tour without the sync page, someone who has seen the tour
    // but not the sync page (true, false) gets it with that page, and with both flags set nothing
    // appears.
    for (const Case& c : {Case{false, false, true, false}, Case{true, false, true, true}, Case{true, true, false, false}}) {
        SCOPED_TRACE(testing::Message() << c.completed << " " << c.syncCompleted);
        // Launches without settling, since the tutorial has to be in place before the clock moves.
        launch("iphone12pro", c.completed, c.syncCompleted, false);
        auto tutorial = std::dynamic_pointer_cast<MoodTutorialViewController>(presented());
        // Compares presence with expectation, so the case with no tutorial passes here and leaves
        // the loop body below, before the pointer is used.
        ASSERT_EQ(tutorial != nullptr, c.shown);
        if (!tutorial) {
            EXPECT_FALSE(presented());
            continue;
        }
        // Without animation: in place and on screen before any time has passed.
        EXPECT_FALSE(tutorial->isBeingPresented());
        EXPECT_EQ(tutorial->view()->frame(), ui::Screen::main().bounds());
        EXPECT_EQ(tutorial->showSyncPage(), c.syncPage);
        EXPECT_EQ(tutorial->delegate(), delegate->shell);
        // Done hands it back to the shell, which takes it away.
        tutorial->done();
        time.advance(1);
        EXPECT_FALSE(presented());
    }
}

// Starting analytics here depends on three things: the system version, the status held before
// launch and the answer given if the user is asked.
TEST_F(MoodTabBarControllerTest, AnalyticsStartOnlyWhenTrackingIsGrantedHereOrOnOlderSystems) {
    using services::TrackingAuthorizationStatus;
    struct Case {
        const char* system;
        TrackingAuthorizationStatus status, answer;
        bool configured;
        TrackingAuthorizationStatus statusAfter;
    };
    const auto undecided = TrackingAuthorizationStatus::NotDetermined;
    const auto granted = TrackingAuthorizationStatus::Authorized;
    const auto denied = TrackingAuthorizationStatus::Denied;
    // The answer matters only while the status is undecided. In the third case the stored answer
    // is "granted" but the status stays "denied", which shows that no question was asked. On 13.7
    // analytics are configured even with a denied status.
    for (const Case& c : {Case{"14.0", undecided, granted, true, granted}, Case{"14.0", undecided, denied, false, denied},
                          // Decided before: start-up's business, nothing is asked again.
                          Case{"14.0", denied, granted, false, denied}, Case{"15.2", granted, granted, false, granted},
                          Case{"13.7", denied, denied, true, denied}}) {
        SCOPED_TRACE(testing::Message() << c.system << " " << int(c.status) << " " << int(c.answer));
        // Done by hand in each pass, because launch() does not clear these and TearDown runs only
        // after the whole loop.
        services::Analytics::shared().reset();
        services::TrackingAuthorization::reset();
        services::TrackingAuthorization::setStatus(c.status);
        services::TrackingAuthorization::setAnswer(c.answer);
        MobileUsable::setSystemVersion(c.system);
        launch();
        EXPECT_EQ(services::Analytics::shared().isConfigured(), c.configured);
        EXPECT_EQ(delegate->trackingConfigured(), c.configured);
        EXPECT_EQ(services::TrackingAuthorization::trackingAuthorizationStatus(), c.statusAfter);
    }
}

TEST_F(MoodTabBarControllerTest, EveryVariantLoadsWithItsOutletsAndTheTabsInOrder) {
    launch();
    const std::vector<std::string> titles = {"Capture", "History", "Summary", "Map"};
    for (const char* name :
         {"MoodTabBarController", "MoodTabBarControllerX", "MoodTabBarController6P", "MoodTabBarController6"}) {
        SCOPED_TRACE(name);
        foundation::Error error;
        // Loads the interface directly into a bare controller so that a broken file reports its
        // error text. The controller examined below is a separate one from make(). This local name
        // hides the fixture's shell() inside the loop.
        auto shell = std::make_shared<MoodTabBarController>(name, nullptr);
        auto objects = ui::InterfaceLoader::load(name, shell.get(), &error);
        ASSERT_TRUE(objects) << error.localizedDescription();
        auto tabs = MoodTabBarController::make(name);
        // The result is not used; the view is requested so that the outlets are connected before
        // they are read.
        tabs->view();
        ASSERT_TRUE(tabs->contentView());
        ASSERT_TRUE(tabs->barBorderImageView());
        EXPECT_FALSE(tabs->barBorderImageView()->image().isNull());
        const auto& buttons = tabs->buttonGroupController()->buttons();
        ASSERT_EQ(buttons.size(), 4u);
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            EXPECT_EQ(buttons[i]->titleForState(ui::ControlStateNormal), titles[i]);
            EXPECT_FALSE(buttons[i]->imageForState(ui::ControlStateNormal).isNull());
            EXPECT_FALSE(buttons[i]->imageForState(ui::ControlStateSelected).isNull());
        }
        // Ties the two outlets that get disabled for an empty diary to positions 1 and 2 of the
        // bar.
        EXPECT_EQ(tabs->historyButton(), buttons[1]);
        EXPECT_EQ(tabs->summaryButton(), buttons[2]);
    }
}

// Needs no launch: the sizes depend on the selected screen profile, and the button is built by
// hand.
TEST_F(MoodTabBarControllerTest, TabButtonsSizeTheirTitleAndStackTheImageAboveIt) {
    struct Case {
        const char* profile;
        double fontSize, gap;
    };
    for (const Case& c : {Case{"iphone8", 11, 5}, Case{"iphone8plus", 13, 5}, Case{"iphonese", 10, 1},
                          Case{"iphone12pro", 10, 1}}) {
        SCOPED_TRACE(c.profile);
        ui::Screen::main().selectProfile(c.profile);
        EXPECT_EQ(TabBarButton::pointSizeForFont(), c.fontSize);
        EXPECT_EQ(TabBarButton::verticalDistanceBetweenImageAndTitle(), c.gap);
        auto button = std::make_shared<TabBarButton>(Rect(0, 0, 60, 49));
        // 52 pixels at scale 2 make an image of 26 points, the size used in the expected frames.
        button->setImage(graphics::Image::filled(52, 52, graphics::Color::black(), 2));
        button->setTitle(std::string("Map"));
        // The button does not come from an interface file, so this step of its setup has to be
        // called explicitly before layout.
        button->awakeFromInterface();
        button->layoutIfNeeded();
        // Image 26 + gap + title (font size + 2), centred in 49 points.
        const double top = (49 - (26 + c.gap + c.fontSize + 2)) / 2;
        // Horizontally (60 - 26) / 2 = 17. On iphone8 the stack is 26 + 5 + 13 = 44 high, so top
        // is (49 - 44) / 2 = 2.5; on iphone12pro it is 26 + 1 + 12 = 39 and top is 5.
        EXPECT_EQ(button->imageView()->frame(), Rect(17, top, 26, 26));
        // The title keeps 2 points free on either side, 60 - 4 = 56. On iphone8 it starts at 2.5 +
        // 26 + 5 = 33.5 and, 13 high, ends at 46.5, leaving the same 2.5 below as above.
        EXPECT_EQ(button->titleLabel()->frame(), Rect(2, top + 26 + c.gap, 56, c.fontSize + 2));
        EXPECT_EQ(button->titleLabel()->font().pointSize, c.fontSize);
        EXPECT_EQ(button->titleLabel()->textAlignment(), graphics::TextAlignment::Center);
    }
    ui::Screen::resetMain();
}

// Checks the geometry of the bar and writes a picture for each profile. The images are not
// compared with anything; only the writing has to succeed.
TEST_F(MoodTabBarControllerTest, ScreenshotsOfTheBarOnThreeFamilies) {
    const char* folder = std::getenv("TEST_ARTIFACTS");
    // An unset variable and an empty one both lead to /tmp; the null check has to come before the
    // dereference.
    const std::filesystem::path out = folder && *folder ? folder : "/tmp";
    for (const char* profile : {"iphone12pro", "iphone8plus", "iphonese"}) {
        SCOPED_TRACE(profile);
        launch(profile);
        // Enables History and Summary, so the picture shows the bar with all its tabs usable.
        addEntry();
        const auto bounds = ui::Screen::main().bounds();
        auto& tabs = shell();
        EXPECT_EQ(tabs.view()->frame(), bounds);
        const auto content = tabs.contentView()->convertRectTo(tabs.contentView()->bounds(), nullptr);
        // Because the content starts at the very top, its height is also its bottom edge, and the
        // button checks below rely on that.
        EXPECT_EQ(content.origin, graphics::Point(0, 0));
        EXPECT_EQ(content.size.width, bounds.size.width);
        for (const auto& button : tabs.buttonGroupController()->buttons()) {
            const auto frame = button->convertRectTo(button->bounds(), nullptr);
            EXPECT_GE(frame.origin.y, content.size.height) << "below the content";
            EXPECT_LE(frame.origin.y + frame.size.height, bounds.size.height);
            EXPECT_GE(frame.origin.x, 0);
            EXPECT_LE(frame.origin.x + frame.size.width, bounds.size.width);
        }
        foundation::Error error;
        const auto path = (out / (std::string("tabbar-") + profile + ".png")).string();
        EXPECT_TRUE(graphics::writePNGFile(delegate->shellWindow->renderImage(), path, &error))
            << error.localizedDescription();
    }
}

}  // namespace
