/*
 * Drives a base screen, its alerts and its orientation subclasses inside a real window, on a clock
 * that moves only when a test advances it. The fixture rebuilds the shared application, main
 * screen, window and root screen for each test, so a device profile or presented alert from one
 * test does not reach the next. Alert tests show an alert, advance the clock, tap a button through
 * the window and then read what the handler recorded. The interface file tests switch the main
 * screen's profile before asking for a name or loading a screen, since the choice follows the
 * current profile.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/core/support/MobileUsableDevice.h"
#include "app/core/MoodViewController.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "tests/support/ManualTime.h"
#include "tests/support/TempDataRoot.h"

namespace {

using ui::AlertActionStyle;
using ui::Screen;

// Holds the window and the screen under test. The screen has to be the window's root before a test
// presents anything, because taps are sent to the window and must find the presented alert there.
class MoodViewControllerTest : public ::testing::Test {
protected:
    // The resets come first: the window takes its size from the main screen, so a profile selected
    // by an earlier test must be gone before the bounds are read.
    void SetUp() override {
        ui::Application::resetShared();
        Screen::resetMain();
        window = std::make_shared<ui::Window>(Screen::main().bounds());
        window->makeKeyAndVisible();
        screen = std::make_shared<MoodViewController>();
        ui::setRootViewController(window, screen);
    }
    // Runs while the window and screen members are still alive. Shared state is cleared here
    // rather than left to the next SetUp, so tests of other fixtures in the same process start
    // from it too.
    void TearDown() override {
        ui::resetAnimations();
        ui::Application::resetShared();
        Screen::resetMain();
    }
    // Taps the button of the action as the user would and lets the alert go away.
    void choose(const std::shared_ptr<ui::AlertController>& alert, std::size_t index) {
        // Looks the button up by action, not by position on screen, so index means the order in
        // actions(). An index past the end throws from at() and fails the test.
        auto button = alert->buttonFor(*alert->actions().at(index));
        // The point 5, 5 lies in the button's own coordinates and is converted for the window, so
        // the tap goes through hit testing instead of calling the handler directly.
        window->tap(button->convertPointTo({5, 5}, nullptr));
        time.advance(1);
    }
    // Keeps the order of the actions, so one comparison with an expected vector checks count,
    // order and style together.
    std::vector<AlertActionStyle> styles(const ui::AlertController& alert) {
        std::vector<AlertActionStyle> result;
        for (const auto& action : alert.actions()) result.push_back(action->style());
        return result;
    }

    // Declared first, so it exists before SetUp builds the window and is destroyed after the
    // window and the screen.
    testsupport::ManualTime time;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<MoodViewController> screen;
};

TEST_F(MoodViewControllerTest, NotchedPhonesGetTheXFileOfTheListedScreens) {
    // Counts both outcomes, so that the loop cannot pass with a profile list that has only one
    // kind of device.
    int notched = 0, plain = 0;
    for (const auto& profile : ui::deviceProfiles()) {
        SCOPED_TRACE(profile.name);
        Screen::main().setProfile(profile);
        // Families 0 to 4 take the X files; a negative family or one of 5 and above keeps the
        // plain name.
        const int family = MoodDeviceClass();
        const bool isNotched = family >= 0 && family <= 4;
        (isNotched ? notched : plain)++;
        for (const char* name : MoodViewController::notchedVariantNames()) {
            EXPECT_EQ(MoodViewController::interfaceFileName(name), isNotched ? std::string(name) + "X" : name);
        }
        // Names outside the list come back unchanged on every profile, including one that already
        // ends in X, which must not gain a second one.
        for (const char* name : {"MoodCaptureViewController", "MoodGalleryViewControllerX",
                                 "MoodGraphSettingsViewControllerX2", "MoodTabBarController6P", ""}) {
            EXPECT_EQ(MoodViewController::interfaceFileName(name), name);
        }
    }
    EXPECT_GE(notched, 5);
    EXPECT_GE(plain, 3);
    Screen::main().selectProfile("iphonex");
    EXPECT_EQ(MoodViewController::interfaceFileName("MoodGalleryViewController"), "MoodGalleryViewControllerX");
    Screen::main().selectProfile("iphone8plus");
    EXPECT_EQ(MoodViewController::interfaceFileName("MoodGalleryViewController"), "MoodGalleryViewController");
}

// A screen with one outlet, loaded from its interface file.
class GalleryScreen : public MoodViewController {
public:
    using MoodViewController::MoodViewController;
    // Filled through the binding below when the interface file is loaded; null until then.
    std::shared_ptr<ui::View> strip;
    // The base class binds first, so its own outlets stay connected and this screen only adds one.
    void bindInterface(ui::InterfaceBindings& bindings) override {
        MoodViewController::bindInterface(bindings);
        bindings.outlet("strip", strip);
    }
};

TEST_F(MoodViewControllerTest, ScreenLoadsTheChosenFileWithItsOutlets) {
    testsupport::TempDataRoot root;
    std::filesystem::create_directories(root.path() + "/interfaces");
    std::ofstream(root.path() + "/interfaces/MoodGalleryViewController.json")
        << R"({"objects": [{"class": "View", "id": "root", "frame": [0, 0, 375, 667],
               "subviews": [{"class": "View", "id": "strip", "outlet": "strip", "frame": [0, 567, 375, 100]}]}]})";
    // States only the frames that differ and takes the rest from the base file, so finding the
    // strip here also proves that the base was merged in.
    std::ofstream(root.path() + "/interfaces/MoodGalleryViewControllerX.json")
        << R"({"base": "MoodGalleryViewController",
               "overrides": {"root": {"frame": [0, 0, 375, 812]}, "strip": {"frame": [0, 678, 375, 100]}}})";
    auto bundle = std::make_shared<foundation::Bundle>(root.path());
    // The strip's y tells which file was used: 678 comes only from the X overrides, 567 only from
    // the plain file.
    for (const auto& [profile, stripY] : {std::pair{"iphonex", 678.0}, std::pair{"iphone8", 567.0}}) {
        SCOPED_TRACE(profile);
        Screen::main().selectProfile(profile);
        // A new screen for each profile, since the file must be chosen after the profile is
        // selected. The view is requested before the outlet is examined.
        auto gallery = std::make_shared<GalleryScreen>("MoodGalleryViewController", bundle);
        ASSERT_TRUE(gallery->view());
        ASSERT_TRUE(gallery->strip);
        EXPECT_EQ(gallery->strip->y(), stripY);
        EXPECT_EQ(gallery->strip->superview(), gallery->view());
    }
}

TEST_F(MoodViewControllerTest, AlertsReportOneForDoneAndZeroForCancel) {
    std::vector<int64_t> results;
    // Shared by several alerts below, so results grows across them and also shows when a handler
    // ran twice or not at all.
    auto record = [&](int64_t result) { results.push_back(result); };

    auto both = screen->showAlert("Title", "Message", "Yes", "No", record);
    EXPECT_EQ(screen->presentedViewController(), both);
    EXPECT_EQ(both->preferredStyle(), ui::AlertControllerStyle::Alert);
    ASSERT_EQ(both->actions().size(), 2u);
    EXPECT_EQ(both->actions()[0]->title(), "Yes");  // done first
    EXPECT_EQ(styles(*both), (std::vector{AlertActionStyle::Default, AlertActionStyle::Cancel}));
    // Gives the presentation time to finish before the button is tapped.
    time.advance(1);
    choose(both, 0);
    EXPECT_EQ(results, (std::vector<int64_t>{1}));
    EXPECT_FALSE(screen->presentedViewController());

    // Without a done title there is no done button, so Cancel moves to index 0 and still reports
    // 0.
    auto cancelOnly = screen->showAlert("Title", "Message", std::nullopt, "Cancel", record);
    EXPECT_EQ(styles(*cancelOnly), (std::vector{AlertActionStyle::Cancel}));
    time.advance(1);
    choose(cancelOnly, 0);
    EXPECT_EQ(results, (std::vector<int64_t>{1, 0}));

    // No handler: the buttons only close the alert.
    auto silent = screen->showAlert("Title", "Message", "OK", "Cancel", nullptr);
    time.advance(1);
    choose(silent, 1);
    EXPECT_FALSE(screen->presentedViewController());

    auto single = screen->showAlert("Title", "Message", "OK");
    EXPECT_EQ(styles(*single), (std::vector{AlertActionStyle::Default}));
    time.advance(1);
    choose(single, 0);
    EXPECT_FALSE(screen->presentedViewController());
    // Still the two results from before: the alerts without a handler added nothing.
    EXPECT_EQ(results.size(), 2u);

    // This alert is inspected but never answered, so record is not called for it.
    auto coloured = screen->showAlert("Title", "", "Delete", graphics::Color::black(), AlertActionStyle::Destructive,
                                      "Keep", graphics::Color::white(), record);
    EXPECT_EQ(styles(*coloured), (std::vector{AlertActionStyle::Destructive, AlertActionStyle::Cancel}));
    EXPECT_EQ(coloured->actions()[0]->titleTextColor(), graphics::Color::black());
    EXPECT_EQ(coloured->actions()[1]->titleTextColor(), graphics::Color::white());
}

TEST_F(MoodViewControllerTest, ActionSheetButtonsFollowTheItemsAndReportTheirResults) {
    // The results skip from 1 to 4, so a sheet that reported the button's index instead of the
    // item's result would fail: index 2 must give 4.
    const std::vector<std::shared_ptr<MoodActionItem>> items = {
        MoodActionItem::actionItem("Photo", 0), MoodActionItem::actionItem("Camera", 1),
        MoodActionItem::actionItem("Delete", 4), MoodActionItem::actionItem("Cancel", 5)};
    const std::vector<AlertActionStyle> expected = {AlertActionStyle::Default, AlertActionStyle::Default,
                                                    AlertActionStyle::Destructive, AlertActionStyle::Cancel};
    // Each choice closes its sheet, so every item gets a new sheet and an empty results vector.
    for (std::size_t chosen = 0; chosen < items.size(); ++chosen) {
        SCOPED_TRACE(chosen);
        std::vector<int64_t> results;
        auto sheet = screen->showActionSheet(std::nullopt, "Choose", items, [&](int64_t r) { results.push_back(r); });
        EXPECT_EQ(sheet->preferredStyle(), ui::AlertControllerStyle::ActionSheet);
        EXPECT_EQ(styles(*sheet), expected);
        ASSERT_EQ(sheet->actions().size(), items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(sheet->actions()[i]->title(), items[i]->title());
            EXPECT_EQ(std::dynamic_pointer_cast<MoodAlertAction>(sheet->actions()[i])->result(), items[i]->result());
        }
        time.advance(1);
        choose(sheet, chosen);
        EXPECT_EQ(results, (std::vector<int64_t>{items[chosen]->result()}));
    }
    // With no handler, choosing an item must still close the sheet.
    auto sheet = screen->showActionSheet("T", std::nullopt, items, nullptr, nullptr);
    time.advance(1);
    choose(sheet, 2);
    EXPECT_FALSE(screen->presentedViewController());
}

TEST_F(MoodViewControllerTest, OrientationClassesAnswerTheirQueries) {
    auto portrait = std::make_shared<MoodPortraitOnlyViewController>();
    auto rootStack = std::make_shared<MoodPortraitOnlyNavigationController>(std::make_shared<MoodViewController>());
    auto graphStack = std::make_shared<MoodLandscpeOnlyNavigationController>(std::make_shared<MoodViewController>());
    EXPECT_EQ(screen->modalPresentationStyle(), ui::ModalPresentationStyle::FullScreen);
    EXPECT_EQ(screen->preferredStatusBarStyle(), ui::StatusBarStyle::Default);

    EXPECT_FALSE(portrait->shouldAutorotate());
    // The value is a bit mask: 2 is 1 << 1, a single orientation, while the 24 expected of the
    // graph stack is 8 + 16, bits 3 and 4. Its preferred orientation, 4, matches the higher of
    // those bits.
    EXPECT_EQ(portrait->supportedInterfaceOrientations(), 2u);
    EXPECT_EQ(portrait->preferredStatusBarStyle(), ui::StatusBarStyle::Default);
    EXPECT_EQ(rootStack->supportedInterfaceOrientations(), 2u);
    EXPECT_EQ(rootStack->preferredInterfaceOrientationForPresentation(), ui::InterfaceOrientation::Portrait);
    EXPECT_EQ(rootStack->preferredStatusBarStyle(), ui::StatusBarStyle::LightContent);
    EXPECT_FALSE(rootStack->shouldAutorotate());
    EXPECT_TRUE(graphStack->shouldAutorotate());
    EXPECT_EQ(graphStack->supportedInterfaceOrientations(), 24u);
    EXPECT_EQ(static_cast<int>(graphStack->preferredInterfaceOrientationForPresentation()), 4);
    EXPECT_EQ(graphStack->preferredStatusBarStyle(), ui::StatusBarStyle::Default);

    // Presented screens decide the style of the portrait classes.
    ui::setRootViewController(window, rootStack);
    // Presented without animation, so the style is checked at once, with no clock advance.
    rootStack->presentViewController(portrait, false);
    EXPECT_EQ(rootStack->preferredStatusBarStyle(), ui::StatusBarStyle::Default);
    portrait->dismissViewController(false);
    EXPECT_EQ(rootStack->preferredStatusBarStyle(), ui::StatusBarStyle::LightContent);

    // Presenting the graph stack turns the interface to landscape; the root stack may only turn back to
    // portrait, which the dismissal does.
    rootStack->presentViewController(graphStack, false);
    EXPECT_EQ(ui::Application::shared().statusBarOrientation(), ui::InterfaceOrientation::LandscapeLeft);
    EXPECT_TRUE(ui::rotateInterface(ui::InterfaceOrientation::LandscapeRight));
    time.advance(1);
    // The same stack answered false while the interface was upright; it allows rotation now
    // because the interface is in landscape and has to be able to return.
    EXPECT_TRUE(rootStack->shouldAutorotate());
    graphStack->dismissViewController(false);
    EXPECT_EQ(ui::Application::shared().statusBarOrientation(), ui::InterfaceOrientation::Portrait);
    // With the graph stack gone, landscape is refused again and the root stack is back to its
    // first answer.
    EXPECT_FALSE(ui::canRotateInterface(ui::InterfaceOrientation::LandscapeRight));
    EXPECT_FALSE(rootStack->shouldAutorotate());
}

}  // namespace
