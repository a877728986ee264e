/*
 * Takes the shared application object through launch, activation, backgrounding, background tasks,
 * incoming entries and window changes, and checks what a delegate and a notification observer see
 * of it. The delegate logs each lifecycle callback together with the state reported at that
 * moment, so comparing one list checks order and state at once. The fixture resets the shared
 * application and the main screen around each test and attaches a new delegate, since both objects
 * are global. Time moves only when a test advances it, which makes expiry limits exact. The last
 * test looks at the screen profiles alone and does its own resets.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "tests/support/ManualTime.h"

namespace {

using ui::Application;
using ui::ApplicationState;

struct LoggingDelegate : ui::ApplicationDelegate {
    std::vector<std::string> log;
    // Read inside the callback, the state shows on which side of the change it runs: "resign
    // active" is logged before the state changes, "background background" after it.
    std::string state(ui::Application& app) {
        switch (app.applicationState()) {
            case ApplicationState::Active: return "active";
            case ApplicationState::Inactive: return "inactive";
            case ApplicationState::Background: return "background";
        }
        return "?";
    }
    bool didFinishLaunching(Application& app, const ui::LaunchOptions&) override {
        log.push_back("launch " + state(app));
        return true;
    }
    void didBecomeActive(Application& app) override { log.push_back("active " + state(app)); }
    void willResignActive(Application& app) override { log.push_back("resign " + state(app)); }
    void didEnterBackground(Application& app) override { log.push_back("background " + state(app)); }
    void willEnterForeground(Application& app) override { log.push_back("foreground " + state(app)); }
    void willTerminate(Application& app) override { log.push_back("terminate " + state(app)); }
    bool openURL(Application&, const std::string& url, const foundation::Dictionary&) override {
        // With start position 0, rfind can match only at the beginning, so this is a prefix test.
        return url.rfind("db-", 0) == 0;
    }
    void didReceiveRemoteNotification(Application&, const foundation::Dictionary&,
                                      std::function<void(ui::BackgroundFetchResult)> completion) override {
        completion(ui::BackgroundFetchResult::NewData);
        completion(ui::BackgroundFetchResult::Failed);  // a second call must not reach the caller
    }
};

class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset has to come before setDelegate, which acts on the object shared() returns at
        // that moment.
        Application::resetShared();
        ui::Screen::resetMain();
        delegate = std::make_shared<LoggingDelegate>();
        Application::shared().setDelegate(delegate);
    }
    void TearDown() override {
        Application::resetShared();
        ui::Screen::resetMain();
    }
    testsupport::ManualTime time;
    std::shared_ptr<LoggingDelegate> delegate;
};

TEST_F(ApplicationTest, TransitionsCallTheDelegateInThePlatformsOrder) {
    Application& app = Application::shared();
    std::vector<std::string> posted;
    auto observer = foundation::NotificationCenter::defaultCenter()->addObserver(
        "", nullptr, [&](const foundation::Notification& n) { posted.push_back(n.name); });

    app.enterBackground();  // not launched yet: nothing
    EXPECT_TRUE(delegate->log.empty());
    EXPECT_TRUE(app.launch());
    // A second launch is refused and leaves no trace: the expected log holds a single "launch
    // inactive".
    EXPECT_FALSE(app.launch());
    app.becomeActive();  // already active: nothing
    // From the active state this gives two entries, "resign active" and then "background
    // background". Repeating the call adds none.
    app.enterBackground();
    app.enterBackground();
    // Also two entries: the foreground callback still sees the background state, then the
    // application becomes active without a further call.
    app.enterForeground();
    app.resignActive();
    app.becomeActive();
    // Terminating while active resigns first, so willTerminate already sees the inactive state.
    app.terminate();
    EXPECT_EQ(delegate->log, (std::vector<std::string>{
                                 "launch inactive", "active active", "resign active", "background background",
                                 "foreground background", "active active", "resign active", "active active",
                                 "resign active", "terminate inactive"}));
    EXPECT_EQ(posted.front(), ui::kApplicationDidFinishLaunchingNotification);
    EXPECT_EQ(posted.at(1), ui::kApplicationDidBecomeActiveNotification);
    EXPECT_EQ(posted.at(3), ui::kApplicationDidEnterBackgroundNotification);
    EXPECT_EQ(posted.back(), ui::kApplicationWillTerminateNotification);
}

TEST_F(ApplicationTest, BackgroundTasksExpireOnlyAfterTheLimitInTheBackground) {
    Application& app = Application::shared();
    app.launch();
    app.setBackgroundTaskTimeLimit(30);
    int expired = 0;
    // Declared ahead of the call because the handler captures it by reference: the identifier is
    // known only once beginBackgroundTask has returned, long before the handler runs.
    ui::BackgroundTaskIdentifier ended = 0;
    ended = app.beginBackgroundTask([&] {
        ++expired;
        app.endBackgroundTask(ended);
    });
    auto careless = app.beginBackgroundTask([&] { ++expired; });  // does not end itself
    auto finished = app.beginBackgroundTask([&] { ADD_FAILURE() << "an ended task expired"; });
    EXPECT_NE(ended, ui::kInvalidBackgroundTask);
    EXPECT_NE(careless, ended);
    app.endBackgroundTask(finished);
    // Ending a task twice counts once. Three were begun and one is over, so 2 remain.
    app.endBackgroundTask(finished);
    EXPECT_EQ(app.backgroundTaskCount(), 2u);

    time.advance(100);  // in the foreground nothing expires
    EXPECT_EQ(expired, 0);
    app.enterBackground();
    // One second short of the limit of 30. The next second reaches it, and both open tasks expire
    // together, taking the count from 0 to 2.
    time.advance(29);
    EXPECT_EQ(expired, 0);
    time.advance(1);
    EXPECT_EQ(expired, 2);
    EXPECT_EQ(app.backgroundTaskCount(), 0u);  // the careless one was ended for it

    // Going back to the foreground stops the countdown.
    auto later = app.beginBackgroundTask([&] { ++expired; });
    time.advance(10);
    app.enterForeground();
    // 10 seconds in the background and 60 in the foreground are well past 30, so a countdown still
    // running would have raised the count to 3.
    time.advance(60);
    EXPECT_EQ(expired, 2);
    app.endBackgroundTask(later);
}

TEST_F(ApplicationTest, EntriesReachTheDelegate) {
    Application& app = Application::shared();
    app.launch();
    EXPECT_TRUE(app.openURL("db-key://1/connect"));
    EXPECT_FALSE(app.openURL("https://example.org"));

    std::vector<ui::BackgroundFetchResult> results;
    app.receiveRemoteNotification({}, [&](ui::BackgroundFetchResult r) { results.push_back(r); });
    // One result only: the delegate's second call of the completion, with Failed, is dropped on
    // the way.
    EXPECT_EQ(results, (std::vector<ui::BackgroundFetchResult>{ui::BackgroundFetchResult::NewData}));

    // Without a delegate the application answers by itself with NoData, so the sender still gets
    // its completion.
    app.setDelegate(nullptr);
    app.receiveRemoteNotification({}, [&](ui::BackgroundFetchResult r) { results.push_back(r); });
    EXPECT_EQ(results.back(), ui::BackgroundFetchResult::NoData);

    app.setApplicationIconBadgeNumber(3);
    EXPECT_EQ(app.applicationIconBadgeNumber(), 3);
}

TEST_F(ApplicationTest, WindowsKeyWindowAndRotation) {
    // Selected before any window exists, because a window made without a frame takes the bounds of
    // the screen.
    ASSERT_TRUE(ui::Screen::main().selectProfile("iphone8"));
    Application& app = Application::shared();
    auto first = std::make_shared<ui::Window>();
    auto second = std::make_shared<ui::Window>();
    EXPECT_EQ(first->frame(), graphics::Rect(0, 0, 375, 667));
    first->makeKeyAndVisible();
    second->makeKeyAndVisible();
    // Making a window key again moves the key status back but does not list the window twice.
    first->makeKeyAndVisible();
    EXPECT_EQ(app.windows().size(), 2u);
    EXPECT_EQ(app.windows().front(), first);
    EXPECT_TRUE(first->isKeyWindow());
    EXPECT_FALSE(second->isKeyWindow());

    auto root = std::make_shared<ui::View>();
    first->setRootView(root);
    app.setStatusBarOrientation(ui::InterfaceOrientation::LandscapeLeft);
    EXPECT_EQ(app.statusBarOrientation(), ui::InterfaceOrientation::LandscapeLeft);
    EXPECT_EQ(ui::Screen::main().bounds(), graphics::Rect(0, 0, 667, 375));
    EXPECT_EQ(second->frame(), graphics::Rect(0, 0, 667, 375));
    // The screen and the windows change at once, but the root view takes its new size in the
    // layout pass, so that is forced before its frame is read.
    first->layoutIfNeeded();
    EXPECT_EQ(root->frame(), graphics::Rect(0, 0, 667, 375));
    app.setStatusBarOrientation(ui::InterfaceOrientation::PortraitUpsideDown);
    EXPECT_EQ(ui::Screen::main().bounds(), graphics::Rect(0, 0, 375, 667));

    // Removing the key window leaves none: the second window is not promoted in its place.
    app.removeWindow(first.get());
    EXPECT_EQ(app.keyWindow(), nullptr);
    EXPECT_EQ(app.windows().size(), 1u);
}

TEST(Screen, ProfilesHaveUniqueNamesAndSensibleMetrics) {
    ui::Screen::resetMain();
    std::vector<std::string> names;
    for (const auto& profile : ui::deviceProfiles()) {
        EXPECT_GT(profile.portraitSize.height, profile.portraitSize.width) << profile.name;
        EXPECT_GE(profile.scale, 2) << profile.name;
        // Counted before the name is added, so a profile never meets itself. Lookup goes by name
        // and needs each one to be unique.
        EXPECT_EQ(std::count(names.begin(), names.end(), profile.name), 0) << profile.name;
        names.push_back(profile.name);
    }
    EXPECT_EQ(ui::findDeviceProfile("no-such-phone"), nullptr);
    ui::Screen& screen = ui::Screen::main();
    // A failed selection keeps the profile in force, here the default one after the reset.
    EXPECT_FALSE(screen.selectProfile("no-such-phone"));
    EXPECT_EQ(screen.profile().name, ui::kDefaultDeviceProfile);
    ASSERT_TRUE(screen.selectProfile("iphone8plus-zoomed"));
    EXPECT_EQ(screen.bounds(), graphics::Rect(0, 0, 375, 667));
    EXPECT_LT(screen.nativeScale(), screen.scale());
    ASSERT_TRUE(screen.selectProfile("ipad"));
    EXPECT_EQ(screen.idiom(), ui::UserInterfaceIdiom::Pad);
    ui::Screen::resetMain();
}

}  // namespace
