#include <gtest/gtest.h>

#include <memory>

#include "app/core/MoodAppDelegate.h"
#include "app/core/MoodSplashViewController.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "platform/shell/HeadlessDriver.h"
#include "platform/ui/AlertController.h"
#include "tests/support/AppServicesReset.h"
#include "tests/support/TempDataRoot.h"

// A launch over a store that cannot be opened, quit while the alert about it is still up: the splash and the
// alert go with the program. ctest also runs this binary under valgrind, which fails on any definite leak.
namespace {

TEST(StoreFailureLeakTest, TheSplashAndItsUnansweredAlertGoWithTheProgram) {
    testsupport::TempDataRoot root;
    std::weak_ptr<MoodSplashViewController> splash;
    std::weak_ptr<ui::AlertController> alert;
    {
        testsupport::resetAppServices(std::make_shared<services::FakeKeychain>());
        shell::HeadlessDriver driver({.dataRoot = root.path()});
        ASSERT_TRUE(foundation::ensureDataRoot());
        ASSERT_TRUE(foundation::writeFileAtomically(
            foundation::joinPath(foundation::libraryDirectoryPath(), kMoodStoreFileName), std::string("no store")));
        auto delegate = std::make_shared<MoodAppDelegate>();
        ASSERT_TRUE(driver.launch(delegate));
        driver.advance(1);
        auto shown = std::dynamic_pointer_cast<MoodSplashViewController>(delegate->window()->rootViewController());
        ASSERT_TRUE(shown);
        ASSERT_TRUE(shown->failureAlert());
        splash = shown;
        alert = shown->failureAlert();
        shown.reset();
        delegate.reset();
    }
    testsupport::resetAppServices();
    EXPECT_TRUE(splash.expired());
    EXPECT_TRUE(alert.expired());
}

}  // namespace
