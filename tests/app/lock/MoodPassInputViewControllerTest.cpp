/*
 * Tests passcode entry from the single digit field up to whole flows: the guard that asks for a
 * code, setting and changing one, the waits after wrong codes, the recovery key, and a keychain
 * that is damaged or refuses writes. The fixture starts the diary and a driver moves its clock, so
 * tests advance time after steps that animate or wait before they look again. Screens report
 * through blocks, while the stored code, the unlocked flag and the attempt count are read back
 * from the app delegate or the keychain.
 */
#include "app/lock/MoodPassInputViewController.h"

#include <gtest/gtest.h>

#include "app/core/MoodPassCodeAttempts.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "tests/app/lock/LockFixture.h"
#include "tests/support/SecretSearch.h"

namespace locktest {
namespace {

// ---- the digit field ----

TEST(MoodPassInputViewTest, TakesFourAsciiDigitsAndTellsOfEachChange) {
    testsupport::ScreenTestReset reset;
    MoodPassInputView field({0, 0, 236, 52});
    int events = 0;
    field.addAction(ui::ControlEventValueChanged, [&](ui::Control&) { ++events; });
    // code and events give the state after act; events is the total since the start, not the
    // number for this step.
    struct Step {
        const char* what;
        std::function<void()> act;
        const char* code;
        int events;
    };
    // The steps share one field and build on each other, so their order matters. Input is taken
    // whole or not at all: "2b" leaves the code at 1, while "234" turns 1 into 1234 and raises one
    // event for the three digits. Input that changes nothing raises no event.
    const std::vector<Step> steps = {
        {"delete on empty", [&] { field.deleteBackward(); }, "", 0},
        {"a digit", [&] { field.insertText("1"); }, "1", 1},
        {"a letter", [&] { field.insertText("a"); }, "1", 1},
        {"another script's three", [&] { field.insertText("\xd9\xa3"); }, "1", 1},
        {"an emoji", [&] { field.insertText("\xf0\x9f\x98\x80"); }, "1", 1},
        {"digits with a letter", [&] { field.insertText("2b"); }, "1", 1},
        {"three more at once", [&] { field.insertText("234"); }, "1234", 2},
        {"a fifth", [&] { field.insertText("5"); }, "1234", 2},
        {"delete", [&] { field.deleteBackward(); }, "123", 3},
        {"set without event", [&] { field.setPassCode(std::string("98")); }, "98", 3},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(field.passCode(), step.code) << step.what;
        EXPECT_EQ(events, step.events) << step.what;
        // A screen reader speaks this label, so it may tell how many digits there are but not
        // which. 98 is the code set in the last step.
        EXPECT_EQ(field.accessibilityLabel().find("98"), std::string::npos);
    }
    EXPECT_TRUE(field.hasText());
    field.layoutIfNeeded();
    // One view for each position, filled or not: the code has two digits here and there are still
    // four views.
    ASSERT_EQ(field.viewsOn().size(), 4u);
    EXPECT_TRUE(field.hasDots());
    EXPECT_EQ(field.accessibilityLabel(), "2 of 4 digits");
}

// ---- the guard ----

class GuardTest : public LockFixture {};

TEST_F(GuardTest, FourOutcomesInTheirOrderAndTime) {
    launchDiary();
    auto presenter = delegate->navigationController();
    std::vector<std::string> events;
    // Each callback leaves a string, so the vector shows the order as well as the outcome. The
    // dismissal callback also notes whether the prompt is still up, so a call that came too early
    // would not compare equal.
    auto request = [&] {
        MoodPassInputViewController::requestPassCodeFromViewController(
            presenter, true,
            [&](bool granted, bool withoutPrompt) {
                events.push_back(std::string("completion ") + (granted ? "granted" : "refused") +
                                 (withoutPrompt ? " without prompt" : " with prompt"));
            },
            [&] { events.push_back(passScreen() ? "afterDismiss, prompt up" : "afterDismiss"); });
    };
    // No passcode: at once, before returning, and never afterDismiss.
    request();
    EXPECT_EQ(events, std::vector<std::string>{"completion granted without prompt"});
    // Time passes so that a late dismissal callback would still be caught.
    driver->advance(2);
    EXPECT_EQ(events.size(), 1u);

    ASSERT_TRUE(delegate->setPassCode("1357"));
    // A code exists now, but the unlocked flag answers for it, and the result is the same as with
    // no code at all.
    delegate->setPassCodeUnlocked(true);
    events.clear();
    request();
    EXPECT_EQ(events, std::vector<std::string>{"completion granted without prompt"});

    // The right code: the completion while the prompt is up, dismissal 0.5 s later, then afterDismiss.
    delegate->setPassCodeUnlocked(false);
    events.clear();
    request();
    driver->advance(1);
    ASSERT_TRUE(passScreen());
    typeCode("1357");
    EXPECT_EQ(events, std::vector<std::string>{"completion granted with prompt"});
    EXPECT_TRUE(delegate->passCodeUnlocked());
    // 0.45 s is just short of the 0.5 s after which the dismissal begins, so the prompt must still
    // be there; the next second takes in the rest.
    driver->advance(0.45);
    EXPECT_TRUE(passScreen());
    driver->advance(1);
    EXPECT_FALSE(passScreen());
    EXPECT_EQ(events, (std::vector<std::string>{"completion granted with prompt", "afterDismiss"}));

    // Cancel: the same steps, the flag untouched.
    delegate->setPassCodeUnlocked(false);
    events.clear();
    request();
    driver->advance(1);
    driver->tap("passCancel");
    EXPECT_EQ(events, std::vector<std::string>{"completion refused with prompt"});
    driver->advance(1.5);
    EXPECT_EQ(events, (std::vector<std::string>{"completion refused with prompt", "afterDismiss"}));
    EXPECT_FALSE(delegate->passCodeUnlocked());
}

// ---- flows ----

class FlowTest : public LockFixture {
protected:
    // Shows the pass screen and lets it settle for a second. With changeMode the screen sets or
    // changes a code, without it the screen asks for the stored one. The done block keeps the
    // pointer, so the bool must outlive the screen; null is allowed.
    std::shared_ptr<MoodPassInputViewController> present(bool changeMode, bool* done = nullptr) {
        auto screen = std::make_shared<MoodPassInputViewController>();
        screen->setChangeCodeMode(changeMode);
        screen->setDoneBlock([done] {
            if (done) *done = true;
        });
        screen->setCancelBlock([] {});
        delegate->navigationController()->presentViewController(screen, false);
        driver->advance(1);
        return screen;
    }
};

// Stage 0 asks for the current code, stage 1 for a new one and stage 2 for its repeat. The screen
// starts at 1 when no code is stored and at 0 when there is one.
TEST_F(FlowTest, FirstCodeChangeSameCodeAndRepeatMismatch) {
    launchDiary();
    bool done = false;
    auto screen = present(true, &done);
    EXPECT_EQ(screen->changeCodeStage(), 1);  // a first code
    typeCode("1357");
    driver->advance(1.5);
    EXPECT_EQ(screen->changeCodeStage(), 2);
    typeCode("1358");  // a repeat that differs: back to stage 1, both new fields emptied
    driver->advance(1.5);
    EXPECT_EQ(screen->changeCodeStage(), 1);
    EXPECT_EQ(screen->theNewPassLabel()->text(), "Pass code didn't match. Try again.");
    EXPECT_EQ(screen->anewPassInputView()->passCode(), "");
    EXPECT_EQ(screen->againPassInputView()->passCode(), "");
    typeCode("1357");
    driver->advance(1.5);
    typeCode("1357");
    // The fourth digit of the repeat stores the code and runs the done block at once; no time is
    // advanced in between.
    EXPECT_TRUE(done);
    EXPECT_TRUE(delegate->passCodeUnlocked());
    EXPECT_EQ(delegate->verifyPassCode("1357"), MoodSecretCheck::Match);
    delegate->navigationController()->dismissViewController(false);
    driver->advance(1);

    // Change: the current code, then the same code is refused.
    done = false;
    screen = present(true, &done);
    EXPECT_EQ(screen->changeCodeStage(), 0);
    typeCode("1357");
    driver->advance(1.5);
    EXPECT_EQ(screen->changeCodeStage(), 1);
    typeCode("1357");
    driver->advance(1);
    EXPECT_EQ(screen->changeCodeStage(), 1);
    // The refused digits must be gone by now, since the field takes no fifth digit and 2468 is
    // typed next.
    EXPECT_EQ(screen->theNewPassLabel()->text(), "Enter new passcode");
    typeCode("2468");
    driver->advance(1.5);
    typeCode("2468");
    EXPECT_TRUE(done);
    EXPECT_EQ(delegate->verifyPassCode("2468"), MoodSecretCheck::Match);
    EXPECT_EQ(delegate->verifyPassCode("1357"), MoodSecretCheck::Mismatch);
}

TEST_F(FlowTest, WithoutAKeyNoPromptComesAtTheFifthOrTheTenthAndAKeyIsExact) {
    launchDiary();
    ASSERT_TRUE(delegate->setPassCode("1357"));
    auto screen = present(false);
    for (int i = 1; i <= 10; ++i) {
        wrongCode();
        EXPECT_FALSE(alert()) << i;
        driver->advance(MoodPassCodeAttempts::kLongestDelay);  // past each wait
    }
    EXPECT_EQ(screen->tryOldCount(), 10);

    ASSERT_TRUE(delegate->setSecretKey("blue heron 42"));
    // The count goes on from the ten above. The check stands before the wrong code, because the
    // fifth round ends with the alert up.
    for (int i = 1; i <= 5; ++i) {
        EXPECT_FALSE(alert()) << i;
        wrongCode();
        driver->advance(MoodPassCodeAttempts::kLongestDelay);
    }
    ASSERT_TRUE(alert());  // the fifteenth: a multiple of five
    EXPECT_EQ(screen->tryOldCount(), 0);
    // Only the case of the first letter differs from the stored key, and that is enough for a
    // refusal. The stage stays at 0, so no new code can be entered.
    alert()->textFields().front()->setText("Blue heron 42");
    driver->tap("Done");
    driver->advance(1);
    ASSERT_TRUE(alert());
    EXPECT_EQ(alert()->message(), "You entered the wrong password recovery key");
    EXPECT_EQ(screen->changeCodeStage(), 0);
}

// The count is in the keychain before the stored code is read for the compare.
class OrderKeychain : public services::FakeKeychain {
public:
    // Whenever the passcode itself is read, the count stored at that moment is noted first, with 0
    // for no count. The look-up uses the base class, so it does not pass through this override.
    std::optional<std::string> read(const std::string& service, const std::string& account,
                                    foundation::Error* error = nullptr) override {
        if (account == "Tarvessa") {
            auto count = services::FakeKeychain::read(service, MoodPassCodeAttempts::kAccount);
            countsSeenAtCompare.push_back(count ? MoodPassCodeAttempts::parse(*count)->count : 0);
        }
        return services::FakeKeychain::read(service, account, error);
    }
    std::vector<long long> countsSeenAtCompare;
};

TEST_F(FlowTest, TheCountIsWrittenBeforeTheCompareAndAWaitRefusesUncounted) {
    auto keychain = std::make_shared<OrderKeychain>();
    // Installed before the launch so that the delegate starts on it, and again afterwards so that
    // later calls reach it whatever the launch put in place.
    beforeLaunch = [keychain] { services::setDefaultKeychain(keychain); };
    launchDiary();
    services::setDefaultKeychain(keychain);
    ASSERT_TRUE(delegate->setPassCode("1357"));
    auto screen = present(false);
    // Drops the reads made while the code was set and the screen opened, so that what remains
    // comes from the wrong codes.
    keychain->countsSeenAtCompare.clear();
    for (int i = 0; i < 5; ++i) wrongCode();
    // Each compare read the code after its own failure was counted (the passcode's other reads see it too).
    ASSERT_FALSE(keychain->countsSeenAtCompare.empty());
    // If the count were written after the compare, the fifth compare would have seen 4.
    EXPECT_EQ(keychain->countsSeenAtCompare.back(), 5);
    EXPECT_EQ(currentLabel(), "Try again in 1:00");
    EXPECT_TRUE(screen->isShowingDelay());
    // Refused: nothing typed stays, nothing is counted.
    typeCode("1");
    EXPECT_EQ(screen->enteredDigitCount(), 0u);
    driver->type("1357");
    EXPECT_EQ(screen->enteredDigitCount(), 0u);
    // Even the right code is dropped during the wait, and it costs no attempt: the count is still
    // the 5 of the loop.
    EXPECT_EQ(delegate->passCodeAttempts().count, 5);
    driver->advance(29.2 + 1e-3);  // just past the second's turn, which lies within rounding of the clock
    EXPECT_EQ(currentLabel(), "Try again in 0:30");
    // The wait ends by the clock alone: the label and the delay flag go back without a key being
    // pressed.
    driver->advance(30);
    EXPECT_EQ(currentLabel(), "Enter current passcode");
    EXPECT_FALSE(screen->isShowingDelay());
    typeCode("1357");
    EXPECT_FALSE(keychain->read("Tarvessa", MoodPassCodeAttempts::kAccount));  // a right code clears it
}

// ---- a damaged keychain ----

TEST_F(FlowTest, ADamagedKeychainCannotBeCheckedAndIsSetAsideOnReset) {
    launchDiary();
    ASSERT_TRUE(delegate->setPassCode("1357"));
    const std::string path = services::FileKeychain::defaultPath();
    // Cut off inside a key, so the file is there but cannot be parsed.
    const std::string damaged = "<?xml version=\"1.0\"?><plist><array><dict><key>serv";
    ASSERT_TRUE(foundation::writeFileAtomically(path, damaged));
    const std::string folder = foundation::deletingLastPathComponent(path);
    const auto entriesBefore = delegate->managedObjectContext()->countForFetchRequest(
        data::FetchRequest(kMoodRecordEntityName), nullptr);

    bool done = false;
    auto screen = present(false, &done);
    // This is the right code, but there is nothing to compare it with. The screen says so instead
    // of calling it wrong, and then offers the reset.
    typeCode("1357");
    EXPECT_EQ(currentLabel(), "The passcode cannot be checked");
    EXPECT_FALSE(done);
    driver->advance(1);
    ASSERT_TRUE(alert());
    EXPECT_EQ(alert()->title(), "Reset Pass Code");
    // A code that cannot be read still counts as a code; taken for none, it would let the diary
    // open without a check.
    EXPECT_TRUE(MoodAppDelegate::passcodeEnabled());  // still locked until the reset
    driver->tap("Reset");
    driver->advance(2);
    // The reset goes past stage 0, as no current code can be asked for.
    EXPECT_EQ(screen->changeCodeStage(), 1);
    typeCode("8080");
    driver->advance(1.5);
    typeCode("8080");
    EXPECT_TRUE(done);
    EXPECT_EQ(delegate->verifyPassCode("8080"), MoodSecretCheck::Match);

    // The damaged file kept byte for byte beside the new one; the entries stay.
    std::vector<std::string> setAside;
    // A folder that cannot be listed gives an empty list, which then fails the size check. rfind
    // from position 0 matches the prefix only.
    for (const std::string& name : foundation::contentsOfDirectory(folder).value_or(std::vector<std::string>{}))
        if (name.rfind("keychain.plist.corrupt-", 0) == 0) setAside.push_back(name);
    ASSERT_EQ(setAside.size(), 1u);
    EXPECT_EQ(foundation::stringWithContentsOfFile(folder + "/" + setAside[0]), damaged);
    EXPECT_EQ(delegate->managedObjectContext()->countForFetchRequest(data::FetchRequest(kMoodRecordEntityName), nullptr),
              entriesBefore);
}

TEST_F(FlowTest, ACodeTheKeychainWillNotTakeClaimsNothing) {
    auto keychain = std::make_shared<services::FakeKeychain>();
    beforeLaunch = [keychain] { services::setDefaultKeychain(keychain); };
    launchDiary();
    services::setDefaultKeychain(keychain);
    bool done = false;
    auto screen = present(true, &done);
    // Writes fail only from here on, after the launch and the presentation, so it is the save
    // after the repeat that fails.
    keychain->setWritesFail(true);
    typeCode("1357");
    driver->advance(1.5);
    typeCode("1357");
    driver->advance(1);
    // A failed save must leave no half state: no done block, no unlocked flag and no passcode in
    // force, only the message.
    EXPECT_FALSE(done);
    EXPECT_FALSE(delegate->passCodeUnlocked());
    EXPECT_FALSE(MoodAppDelegate::passcodeEnabled());
    ASSERT_TRUE(alert());
    EXPECT_EQ(alert()->message(), "The passcode could not be saved.");
}

}  // namespace
}  // namespace locktest
