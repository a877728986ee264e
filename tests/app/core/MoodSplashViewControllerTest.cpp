#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "app/core/MoodAppDelegate.h"
#include "app/core/support/MoodColors.h"
#include "app/core/MoodSplashViewController.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "tests/support/ManualTime.h"
#include "tests/support/ScreenTestReset.h"
#include "tests/support/TempDataRoot.h"

namespace {

using foundation::UserDefaults;
using ui::Screen;

class MoodSplashViewControllerTest : public ::testing::Test {
protected:
    // A splash as start-up makes it, with a block that counts its runs.
    std::shared_ptr<MoodSplashViewController> makeSplash(bool withBlock = true) {
        auto splash = std::make_shared<MoodSplashViewController>();
        if (withBlock) splash->setBlock([this] { ++blockRuns; });
        return splash;
    }
    void show(const std::shared_ptr<ui::ViewController>& controller) {
        if (!window) {
            window = std::make_shared<ui::Window>(Screen::main().bounds());
            window->makeKeyAndVisible();
        }
        ui::setRootViewController(window, controller);
    }
    static void post(const char* name) { foundation::NotificationCenter::defaultCenter()->post(name); }
    static bool migrationStored() {
        UserDefaults::resetStandard();  // read back what reached the file
        return UserDefaults::standard()->objectForKey(kMoodMigration2in3Key) == foundation::Value(true);
    }
    void choose(const std::shared_ptr<ui::AlertController>& alert) {
        auto button = alert->buttonFor(*alert->actions().at(0));
        window->tap(button->convertPointTo({5, 5}, nullptr));
        time.advance(1);
    }

    testsupport::TempDataRoot root;
    testsupport::ManualTime time;
    testsupport::ScreenTestReset reset;
    std::shared_ptr<ui::Window> window;
    int blockRuns = 0;
};

TEST_F(MoodSplashViewControllerTest, NoticeShowsAtTheFirstStartUntilTheStoreIsOpenedAndNeverAgain) {
    auto first = makeSplash();
    EXPECT_TRUE(first->ismigration2in3().isNull());
    show(first);
    ASSERT_TRUE(first->migrationLabel());
    EXPECT_FALSE(first->migrationLabel()->isHidden());
    EXPECT_NE(first->migrationLabel()->text(), "");
    EXPECT_EQ(first->migrationLabel()->font().pointSize, 16);
    EXPECT_FALSE(migrationStored());

    post(kMoodStopMigrationNotification);
    EXPECT_TRUE(first->migrationLabel()->isHidden());
    EXPECT_TRUE(migrationStored());

    // A later start: the notice never shows, and the store's report changes nothing.
    auto later = makeSplash();
    EXPECT_EQ(later->ismigration2in3(), foundation::Value(true));
    show(later);
    EXPECT_TRUE(later->migrationLabel()->isHidden());
    post(kMoodStopMigrationNotification);
    EXPECT_TRUE(later->migrationLabel()->isHidden());
    EXPECT_TRUE(migrationStored());
}

TEST_F(MoodSplashViewControllerTest, AStoreOpenedBeforeTheSplashShowsHidesTheNotice) {
    // A first start opens the store before the splash is on screen.
    auto splash = makeSplash();
    post(kMoodStopMigrationNotification);
    show(splash);
    ASSERT_TRUE(splash->migrationLabel());
    EXPECT_TRUE(splash->migrationLabel()->isHidden());
    EXPECT_TRUE(migrationStored());
}

TEST_F(MoodSplashViewControllerTest, BackgroundTakesTheThemeColourAndLosesItsImage) {
    auto splash = makeSplash();
    show(splash);
    ASSERT_TRUE(splash->imageView());
    EXPECT_TRUE(splash->imageView()->image().isNull());
    EXPECT_EQ(splash->imageView()->backgroundColor(), MoodColors::background7());
    EXPECT_EQ(splash->imageView()->frame(), window->bounds());
}

TEST_F(MoodSplashViewControllerTest, BlockRunsOnceWhenTheIconHasFadedIn) {
    auto splash = makeSplash();
    show(splash);
    auto icon = splash->iconImageView();
    ASSERT_TRUE(icon);
    EXPECT_FALSE(icon->isHidden());
    EXPECT_EQ(icon->alpha(), 1);  // the model value; the fade is in the presentation

    time.advance(0.2);
    EXPECT_EQ(blockRuns, 0);
    EXPECT_LT(std::get<double>(icon->layer()->presentedValue(ui::LayerProperty::Opacity)), 1.0);
    time.advance(0.1);
    EXPECT_EQ(blockRuns, 1);

    // Appearing again fades the icon again but never repeats the block.
    show(std::make_shared<ui::ViewController>());
    show(splash);
    time.advance(1);
    EXPECT_EQ(blockRuns, 1);
}

TEST_F(MoodSplashViewControllerTest, WithoutABlockTheSplashStays) {
    auto splash = makeSplash(false);
    show(splash);
    time.advance(2);
    EXPECT_EQ(window->rootViewController(), splash);
    EXPECT_EQ(splash->iconImageView()->alpha(), 1);
    // A block set afterwards waits for the next appearance.
    splash->setBlock([this] { ++blockRuns; });
    EXPECT_EQ(blockRuns, 0);
}

TEST_F(MoodSplashViewControllerTest, StoreThatCannotBeOpenedIsReportedAndTheAppWaitsForTheUser) {
    auto splash = makeSplash();
    show(splash);
    foundation::NotificationCenter::defaultCenter()->post(
        kMoodFailMigrationNotification, nullptr,
        {{"error", foundation::Error("StoreDomain", 1, "damaged file")}});
    post(kMoodStopMigrationNotification);
    EXPECT_TRUE(splash->migrationLabel()->isHidden());
    // Not opened, so the notice must show again at the next start.
    EXPECT_FALSE(migrationStored());

    auto alert = splash->failureAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(splash->presentedViewController(), alert);
    EXPECT_EQ(alert->title(), foundation::localizedString(kMoodStoreFailedTitleKey));
    EXPECT_NE(alert->title(), kMoodStoreFailedTitleKey);  // translated
    EXPECT_FALSE(alert->message().empty());

    time.advance(1);
    EXPECT_EQ(blockRuns, 0);  // the icon is in, but the user has not read the alert yet
    choose(alert);
    EXPECT_EQ(blockRuns, 1);
    EXPECT_FALSE(splash->presentedViewController());
    // A second report does not bring a second alert.
    post(kMoodFailMigrationNotification);
    EXPECT_FALSE(splash->presentedViewController());
}

TEST_F(MoodSplashViewControllerTest, FailureBeforeTheSplashShowsIsReportedOnceItAppears) {
    auto splash = makeSplash();
    post(kMoodFailMigrationNotification);
    EXPECT_FALSE(splash->failureAlert());
    show(splash);
    EXPECT_TRUE(splash->migrationLabel()->isHidden());
    ASSERT_TRUE(splash->failureAlert());
    time.advance(1);
    choose(splash->failureAlert());
    EXPECT_EQ(blockRuns, 1);
}

// Start-up keeps the splash (as `splash` here) while its alert may be up; the alert holds it only weakly.
TEST_F(MoodSplashViewControllerTest, FailureWhileTheBlockReplacesTheSplashStillReachesTheUser) {
    auto splash = makeSplash(false);
    auto next = std::make_shared<ui::ViewController>();
    std::weak_ptr<MoodSplashViewController> weakSplash = splash;
    splash->setBlock([this, next] {
        // Start-up opens the store first, then puts the shell in the window.
        post(kMoodFailMigrationNotification);
        show(next);
        ++blockRuns;
    });
    show(splash);
    time.advance(1);
    EXPECT_EQ(blockRuns, 1);
    EXPECT_EQ(window->rootViewController(), next);
    std::weak_ptr<ui::AlertController> alert = splash->failureAlert();
    ASSERT_TRUE(alert.lock());
    EXPECT_TRUE(alert.lock()->view()->window());
    EXPECT_EQ(window->subviews().back(), alert.lock()->view());  // above the new root
    choose(alert.lock());
    EXPECT_FALSE(splash->presentedViewController());
    EXPECT_TRUE(alert.expired());
    splash.reset();
    EXPECT_TRUE(weakSplash.expired());
}

// An alert never answered: letting the splash go lets the alert go too.
TEST_F(MoodSplashViewControllerTest, AnUnansweredAlertDoesNotKeepItsSplashAlive) {
    auto splash = makeSplash();
    show(splash);
    post(kMoodFailMigrationNotification);
    time.advance(1);  // the presentation's animation, which holds both, has ended
    std::weak_ptr<ui::AlertController> alert = splash->failureAlert();
    ASSERT_TRUE(alert.lock());
    std::weak_ptr<MoodSplashViewController> weakSplash = splash;
    show(std::make_shared<ui::ViewController>());
    splash.reset();
    EXPECT_TRUE(weakSplash.expired());
    EXPECT_TRUE(alert.expired());
}

TEST_F(MoodSplashViewControllerTest, ScreenshotsOfThreeScreenFamilies) {
    for (const char* profile : {"iphone12pro", "iphone8plus", "iphonese"}) {
        SCOPED_TRACE(profile);
        Screen::main().selectProfile(profile);
        window.reset();
        UserDefaults::standard()->removeObjectForKey(kMoodMigration2in3Key);
        auto splash = makeSplash(false);
        show(splash);
        time.advance(1);
        const double scale = Screen::main().scale();
        auto image = window->renderImage(scale);
        foundation::Error error;
        ASSERT_TRUE(graphics::writePNGFile(image, testsupport::artifactPath(std::string("splash-") + profile + ".png"), &error))
            << error.localizedDescription();
        // A corner shows the theme colour; the icon is in its place.
        auto corner = image.premultipliedColorAt(int(10 * scale), int((window->bounds().height() - 10) * scale));
        auto theme = MoodColors::background7();
        EXPECT_NEAR(corner.red, theme.red(), 0.02);
        EXPECT_NEAR(corner.green, theme.green(), 0.02);
        EXPECT_NEAR(corner.blue, theme.blue(), 0.02);
        auto icon = splash->iconImageView()->frame();
        EXPECT_EQ(icon.size, (graphics::Size{160, 160}));
        EXPECT_DOUBLE_EQ(icon.origin.x, (window->bounds().width() - 160) * 0.5);
        EXPECT_EQ(icon.origin.y, 120);
        auto centre = image.premultipliedColorAt(int((icon.midX()) * scale), int((icon.origin.y + 12) * scale));
        EXPECT_GT(centre.green, 0.8);  // the cream tile, not the orange behind it
        EXPECT_FALSE(splash->migrationLabel()->isHidden());
    }
}

}  // namespace
