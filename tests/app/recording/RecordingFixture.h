#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/core/MoodAppDelegate.h"
#include "app/main/MoodTabBarController.h"
#include "app/core/MoodTutorialViewController.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/core/model/MoodTag.h"
#include "app/core/support/KeyboardInfo.h"
#include "app/recording/MoodCaptureViewController.h"
#include "app/recording/MoodRecordEditViewController.h"
#include "platform/data/FetchRequest.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/shell/HeadlessDriver.h"
#include "platform/ui/AlertController.h"
#include "tests/support/AppServicesReset.h"
#include "tests/support/TempDataRoot.h"

namespace testsupport {

// The diary launched headless on the real delegate over one data root, tutorial seen, the backup reminder
// on; relaunch() ends the program and starts it again on the same data, as a person quitting would.
class RecordingTest : public testing::Test {
protected:
    void SetUp() override {
        resetAppServices();
        KeyboardInfo::resetShared();  // it observes the centre of the driver it was made under
    }
    void TearDown() override {
        driver.reset();
        delegate.reset();
        resetAppServices();
        KeyboardInfo::resetShared();
    }

    // Up to the tab bar; with `untilTabBar` false only the launch itself, the splash still showing.
    void launch(const std::string& profile = ui::kDefaultDeviceProfile, bool untilTabBar = true) {
        if (!driver) {
            shell::HeadlessOptions options;
            options.dataRoot = root.path();
            options.profile = profile;
            driver = std::make_unique<shell::HeadlessDriver>(options);
            auto defaults = foundation::UserDefaults::standard();
            defaults->setBool(kMoodTutorialCompletedKey, true);
            defaults->setBool(kMoodTutorialSyncCompletedKey, true);
            defaults->setBool(kMoodDropboxReminderEnabledKey, true);
            defaults->synchronize();
        }
        delegate = std::make_shared<MoodAppDelegate>();
        ASSERT_TRUE(driver->launch(delegate, {}));
        if (!untilTabBar) return;
        driver->advance(1);
        ASSERT_TRUE(delegate->tabBarController());
    }
    // Terminates, forgets every process-wide object and launches again on the same data root.
    void relaunch(const std::string& profile = ui::kDefaultDeviceProfile, bool untilTabBar = true) {
        driver->terminate();
        restart(profile, untilTabBar);
    }
    // A fresh process on the same data root, without the old one's goodbye (or after it).
    void restart(const std::string& profile = ui::kDefaultDeviceProfile, bool untilTabBar = true) {
        driver.reset();
        delegate.reset();
        resetAppServices();
        KeyboardInfo::resetShared();
        launch(profile, untilTabBar);
    }

    std::shared_ptr<MoodRecordEditViewController> editor() const {
        auto root = delegate ? delegate->navigationController() : nullptr;
        return root ? std::dynamic_pointer_cast<MoodRecordEditViewController>(root->presentedViewController()) : nullptr;
    }
    // Taps a level row and lets the editor come on screen.
    std::shared_ptr<MoodRecordEditViewController> openEditor(int level) {
        driver->tap("moodLevel" + std::to_string(level));
        driver->advance(1);
        return editor();
    }
    // The alert shown over the editor, if any.
    std::shared_ptr<ui::AlertController> alert() const {
        auto shown = editor();
        return shown ? std::dynamic_pointer_cast<ui::AlertController>(shown->presentedViewController()) : nullptr;
    }

    // Taps a button of the alert over the editor, as a finger would.
    void tapAlertButton(const std::string& title) {
        auto shown = alert();
        ASSERT_TRUE(shown) << "no alert";
        for (const auto& action : shown->actions())
            if (action->title() == title) return driver->tap(driver->pointOf(*shown->buttonFor(*action)));
        FAIL() << "no button " << title;
    }
    // Cancel, then the alert's "Yes" (or its "Cancel").
    void cancelEditor(const std::string& answer = "Yes") {
        driver->tap("editorCancel");
        driver->advance(1);
        tapAlertButton(answer);
        driver->advance(1);
    }

    template <class T = MoodRecord>
    std::vector<std::shared_ptr<T>> stored(const char* entity = kMoodRecordEntityName) const {
        foundation::Error error;
        return moodObjectsOfClass<T>(delegate->managedObjectContext()->executeFetchRequest(data::FetchRequest(entity), &error));
    }
    static bool hasKeys() {
        auto defaults = foundation::UserDefaults::standard();
        return defaults->hasObjectForKey(kMoodRecordInCreationKey) ||
               defaults->hasObjectForKey(kMoodRecordInCreationUniqueIdentifierKey);
    }

    TempDataRoot root;
    std::unique_ptr<shell::HeadlessDriver> driver;
    std::shared_ptr<MoodAppDelegate> delegate;
};

}  // namespace testsupport
