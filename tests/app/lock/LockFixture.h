/*
 * Gives the lock tests a diary with entries and the means to find the passcode screen, type on its
 * pad and read what it says. Screens are looked up afresh from the window's root at each call, so
 * the helpers follow screens as they come and go, but launchDiary must run first. Typing only
 * taps; a test advances the clock itself to let a screen move on.
 */
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/core/MoodAppDelegate.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/lock/MoodPassInputViewController.h"
#include "app/lock/MoodPassSettingsViewController.h"
#include "platform/services/Keychain.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Label.h"
#include "tests/support/HeadlessDiaryTest.h"
#include "tests/support/ScreenTestReset.h"

namespace locktest {

// The diary launched headless with a few entries, the file keychain of its temporary root and the
// driver's manual clock; helpers to find the passcode screen and type on its pad.
class LockFixture : public HeadlessDiaryTest {
protected:
    void launchDiary(foundation::Date start = foundation::ManualClock::kDefaultStart,
                     const std::string& profile = ui::kDefaultDeviceProfile) {
        launch(start, profile);
        auto context = delegate->managedObjectContext();
        // Seeds only an empty store, so a restart over the same data keeps its entries and adds
        // none.
        if (context->countForFetchRequest(data::FetchRequest(kMoodRecordEntityName), nullptr) == 0) {
            for (int level : {3, 7, 9}) {
                auto record = context->insert<MoodRecord>(kMoodRecordEntityName);
                record->setMoodLevel(level);
                // The level also sets the age in hours: level 3 is three hours before the clock's
                // now and level 9 nine hours, so the dates differ.
                record->setDate(driver->clock().now().addingTimeInterval(-3600.0 * level));
                record->setMoodDescription(context->insert<MoodDescription>(kMoodDescriptionEntityName));
            }
            delegate->saveContext();
        }
        driver->settle();
    }

    // The screen on top of the window: the last of the presented chain, or the top of a root stack.
    std::shared_ptr<ui::ViewController> topScreen() const {
        auto root = driver->window()->rootViewController();
        std::shared_ptr<ui::ViewController> top = root;
        while (top && top->presentedViewController()) top = top->presentedViewController();
        // A navigation controller is only a container, so its top screen is given instead.
        if (auto stack = std::dynamic_pointer_cast<ui::NavigationController>(top)) return stack->topViewController();
        return top;
    }
    // Finds the passcode screen even when something is presented over it; null means that it is
    // nowhere in the chain.
    std::shared_ptr<MoodPassInputViewController> passScreen() const {
        if (auto screen = std::dynamic_pointer_cast<MoodPassInputViewController>(topScreen())) return screen;
        // An alert over it.
        auto root = driver->window()->rootViewController();
        std::shared_ptr<MoodPassInputViewController> found;
        // Walks from the root outwards without stopping at the first match, so the outermost
        // passcode screen wins.
        for (auto at = root; at; at = at->presentedViewController()) {
            if (auto screen = std::dynamic_pointer_cast<MoodPassInputViewController>(at)) found = screen;
            if (auto stack = std::dynamic_pointer_cast<ui::NavigationController>(at))
                if (auto screen = std::dynamic_pointer_cast<MoodPassInputViewController>(stack->topViewController()))
                    found = screen;
        }
        return found;
    }
    // Null unless the last presented screen is itself an alert, so an alert covered by another
    // screen is not found.
    std::shared_ptr<ui::AlertController> alert() const {
        return std::dynamic_pointer_cast<ui::AlertController>(
            [&] {
                std::shared_ptr<ui::ViewController> top = driver->window()->rootViewController();
                while (top && top->presentedViewController()) top = top->presentedViewController();
                return top;
            }());
    }
    // An empty string can mean no passcode screen, no current label or a label without text.
    std::string currentLabel() const {
        auto screen = passScreen();
        return screen && screen->currentPassLabel() ? screen->currentPassLabel()->text() : "";
    }
    // Taps one key per character: "1357" taps passDigit1, passDigit3, passDigit5 and passDigit7.
    // Only digits have such names.
    void typeCode(const std::string& code) {
        for (char digit : code) driver->tap(std::string("passDigit") + digit);
    }
    // A wrong code and its shake.
    void wrongCode(const std::string& code = "0000") {
        typeCode(code);
        // Lets the shake end before the next code is typed.
        driver->advance(0.8);
    }
    bool keychainHas(const std::string& account) {
        // A failed lookup counts as absent, so false does not tell a missing account from an
        // unreadable one.
        return services::FileKeychain().exists("Tarvessa", account).value_or(false);
    }
    void shoot(const std::string& name) {
        // Ends the animations first, so the picture shows the final state and not a moment on the
        // way.
        ui::finishAllAnimations();
        driver->runUntilIdle();
        driver->writeScreenshot(testsupport::artifactPath("Lock-" + name + ".png"));
    }
    // Every alert message shown so far, to search for secrets.
    void noteAlert() {
        // Does nothing without an alert. Call it while the alert is up, since its text can't be
        // found here once it has closed.
        if (auto shown = alert()) alertTexts.push_back(shown->title() + "\n" + shown->message());
    }
    std::vector<std::string> alertTexts;
};

}  // namespace locktest
