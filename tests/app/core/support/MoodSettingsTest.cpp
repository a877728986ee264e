/*
 * Checks that the delegate's settings, its two secrets and the reminder-texts operator keep what
 * they are given, by going through the real accessors and then looking beneath them. Round-trip
 * cases write with a setter, drop the in-memory store with restart() and read again, so a value
 * held only in memory would fail. Secrets go to a keychain instead, and the fixture installs a
 * fake one whose items can be listed and whose reads and writes can be made to fail. Tables of
 * keys and member functions let one test body run over several settings that share the same rules.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "app/core/support/MoodUserDefaultsOperator.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/graphics/ColorArchive.h"
#include "platform/services/Keychain.h"
#include "tests/support/AppDelegateFixture.h"
#include "tests/support/SecretSearch.h"

namespace {

using foundation::UserDefaults;
using foundation::Value;

class MoodSettingsTest : public AppDelegateFixture {
protected:
    void SetUp() override {
        AppDelegateFixture::SetUp();
        // The fixture keeps its own pointer to the keychain it installs, so a test can list the
        // items the delegate wrote and switch on failures in the middle of a test.
        services::setDefaultKeychain(keychain);
    }
    void TearDown() override {
        services::setDefaultKeychain(nullptr);
        // A test may install a sink that captures its local variables by reference. Clearing it
        // here, which also happens after a failed ASSERT, keeps a later message from being written
        // into a vector that is gone.
        foundation::setLogSink({});
        AppDelegateFixture::TearDown();
    }

    // Drops the store from memory so the next call reads the file afresh, as after a restart.
    static void restart() { UserDefaults::resetStandard(); }

    // GoogleTest builds a new fixture object for each test, so stored items and failure switches
    // never carry over from one test to the next.
    std::shared_ptr<services::FakeKeychain> keychain = std::make_shared<services::FakeKeychain>();
};

// Ties a stored key to its accessors, so the raw value in the file and the getter's answer can be
// checked separately. The member functions are called with the delegate as first argument.
struct BoolSetting {
    const char* key;
    std::function<void(MoodAppDelegate&, bool)> set;
    std::function<bool(MoodAppDelegate&)> get;
};

// The table is built on the first call and handed out by reference afterwards. A setting added as
// a row here is covered by the write and restart test without further code.
const std::vector<BoolSetting>& boolSettings() {
    static const std::vector<BoolSetting> settings = {
        {kMoodDropboxReminderEnabledKey, &MoodAppDelegate::setIsDropboxReminderEnabled,
         &MoodAppDelegate::isDropboxReminderEnabled},
        {kIsMapAutomaticSelectLocationKey, &MoodAppDelegate::setIsMapAutomaticSelectLocation,
         &MoodAppDelegate::isMapAutomaticSelectLocation},
        {kMoodSyncingEnabledKey, &MoodAppDelegate::setIsSyncingEnabled, &MoodAppDelegate::isSyncingEnabled},
        {kMoodGradientEnabledKey, &MoodAppDelegate::setGradientColorEnabled, &MoodAppDelegate::gradientColorEnabled},
        {kMoodGraphSmoothedKey, &MoodAppDelegate::setGraphSmoothed, &MoodAppDelegate::graphSmoothed},
        {kGraphIncreaseWidthKey, &MoodAppDelegate::setGraphIncreaseWidth, &MoodAppDelegate::graphIncreaseWidth},
    };
    return settings;
}

// Takes components on the 0 to 255 scale, as doubles so that half steps work: 178.5 is compared as
// 178.5 / 255 = 0.7. The tolerance only absorbs rounding in the division, while alpha must be
// exactly 1.
void expectColor(const graphics::Color& color, double red, double green, double blue) {
    EXPECT_NEAR(color.red(), red / 255, 1e-12);
    EXPECT_NEAR(color.green(), green / 255, 1e-12);
    EXPECT_NEAR(color.blue(), blue / 255, 1e-12);
    EXPECT_EQ(color.alpha(), 1);
}

}  // namespace

TEST_F(MoodSettingsTest, EveryBooleanSettingIsWrittenAtOnceAndSurvivesARestart) {
    for (const BoolSetting& setting : boolSettings()) {
        // True goes first so that false has to overwrite a stored true. Starting with false would
        // prove little for settings that already read as false when nothing is stored.
        for (bool value : {true, false}) {
            setting.set(*delegate, value);
            // Written to the file by the setter itself: a second store over the same file sees it.
            UserDefaults other(UserDefaults::standardPath());
            EXPECT_EQ(other.objectForKey(setting.key), Value(value)) << setting.key;
            restart();
            EXPECT_EQ(setting.get(*delegate), value) << setting.key;
        }
    }
}

// The smoothed-graph setting is left out because reading it has a side effect on the store, and it
// has a test of its own below.
TEST_F(MoodSettingsTest, FreshStoreGivesTheDefaults) {
    EXPECT_FALSE(delegate->isDropboxReminderEnabled());
    EXPECT_FALSE(delegate->isMapAutomaticSelectLocation());
    EXPECT_TRUE(delegate->isMapAutomaticSelectLocationObject().isNull());
    EXPECT_FALSE(delegate->isSyncingEnabled());
    EXPECT_EQ(delegate->syncingService(), std::nullopt);
    EXPECT_FALSE(delegate->gradientColorEnabled());
    EXPECT_FALSE(delegate->graphIncreaseWidth());
    EXPECT_EQ(delegate->chartType(), 0);
    EXPECT_EQ(delegate->passCode(), std::nullopt);
    EXPECT_EQ(delegate->secretKey(), std::nullopt);
}

TEST_F(MoodSettingsTest, ObjectAndIntegerSettingsRoundTrip) {
    delegate->setChartType(3);
    delegate->setSyncingService("iCloud");
    restart();
    EXPECT_EQ(delegate->chartType(), 3);
    EXPECT_EQ(delegate->syncingService(), "iCloud");
    // The second round uses a negative number, which shows that the sign survives the file, and a
    // null service, which has to undo the first one.
    delegate->setChartType(-2);
    delegate->setSyncingService(std::nullopt);
    restart();
    EXPECT_EQ(delegate->chartType(), -2);
    EXPECT_EQ(delegate->syncingService(), std::nullopt);
    // The getter's empty answer is not proof enough, since a stored value of the wrong kind might
    // read the same way. Looking for the key shows that setting null removes the entry.
    EXPECT_FALSE(UserDefaults::standard()->hasObjectForKey(kMoodSyncingServiceKey));
}

// There are three states here: yes, no and never chosen. The plain getter folds the last two into
// false, so code that must tell them apart has to use the object getter, which gives null only for
// the last.
TEST_F(MoodSettingsTest, MapAutomaticSelectionTellsNeverChosenFromNo) {
    delegate->setIsMapAutomaticSelectLocation(false);
    EXPECT_EQ(delegate->isMapAutomaticSelectLocationObject(), Value(false));
    EXPECT_TRUE(delegate->isMapAutomaticSelectLocationObject().isBool());
    // True is stored before the clear so that there is something to remove that differs from the
    // default. If the clear did nothing, both checks after the restart would fail.
    delegate->setIsMapAutomaticSelectLocation(true);
    delegate->clearIsMapAutomaticSelectLocation();
    restart();
    EXPECT_TRUE(delegate->isMapAutomaticSelectLocationObject().isNull());
    EXPECT_FALSE(delegate->isMapAutomaticSelectLocation());
}

// The first read stores the default without the change notice (the graph reads it while drawing, and the
// notice reloads the graph); only the setter posts.
TEST_F(MoodSettingsTest, GraphSmoothedStartsOnAndStoresItOnFirstReadWithoutPosting) {
    // The recorder has to exist before the first read, otherwise a notice posted by that read
    // would go unseen.
    Posts smooth(kMoodGraphSmoothChangedNotification);
    EXPECT_TRUE(delegate->graphSmoothed());
    EXPECT_EQ(UserDefaults::standard()->objectForKey(kMoodGraphSmoothedKey), Value(true));
    EXPECT_TRUE(delegate->graphSmoothed());
    EXPECT_TRUE(smooth.received.empty());

    delegate->setGraphSmoothed(false);
    EXPECT_FALSE(delegate->graphSmoothed());
    // One post in total: the setter's. The reads before and after it add none.
    EXPECT_EQ(smooth.received.size(), 1u);
}

TEST_F(MoodSettingsTest, LineWidthSetterPostsItsNotification) {
    Posts width(kMoodGraphLineWidthChangedNotification);
    delegate->setGraphIncreaseWidth(true);
    delegate->setGraphIncreaseWidth(false);
    // One post for each call, including the second, which puts the setting back to the value a
    // fresh store gives.
    EXPECT_EQ(width.received.size(), 2u);
}

TEST_F(MoodSettingsTest, DefaultColoursAreAnsweredWithoutBeingStored) {
    expectColor(delegate->fromColor(), 233, 55, 0);
    expectColor(delegate->middleColor(), 189, 178.5, 0.5);
    expectColor(delegate->toColor(), 133, 134, 110);
    EXPECT_EQ(MoodAppDelegate::defaultFromColor(), delegate->fromColor());
    // After all three getters have run, none of the keys may exist. This differs from the
    // smoothed-graph setting, whose first read writes its default.
    for (const char* key : {kMoodGradientFromColorKey, kMoodGradientMiddleColorKey, kMoodGradientToColorKey})
        EXPECT_FALSE(UserDefaults::standard()->hasObjectForKey(key)) << key;
}

TEST_F(MoodSettingsTest, ColoursAreStoredAsKeyedArchivesAndSurviveARestart) {
    // The middle colour is half transparent, so an archive that dropped the alpha component would
    // not compare equal.
    const graphics::Color from(0.1, 0.2, 0.3), middle(0.4, 0.5, 0.6, 0.5), to(1, 0, 0.75);
    delegate->setFromColor(from);
    delegate->setMiddleColor(middle);
    delegate->setToColor(to);

    // A separate store over the same file is read before the restart, which shows that the setters
    // have already written. Decoding the bytes directly also checks their format without relying
    // on the delegate's getter.
    UserDefaults fresh(UserDefaults::standardPath());
    std::optional<foundation::Bytes> stored = fresh.dataForKey(kMoodGradientMiddleColorKey);
    ASSERT_TRUE(stored);
    EXPECT_EQ(graphics::unarchivedColor(*stored), middle);

    restart();
    EXPECT_EQ(delegate->fromColor(), from);
    EXPECT_EQ(delegate->middleColor(), middle);
    EXPECT_EQ(delegate->toColor(), to);
}

TEST_F(MoodSettingsTest, DamagedColourGivesTheDefaultAndIsLeftAlone) {
    // Two kinds of damage are covered: data of the right kind that breaks off after six bytes and
    // cannot be decoded, and a string where data belongs. Both must lead to the default colour.
    const Value damaged(foundation::Bytes{'b', 'p', 'l', 'i', 's', 't'});
    UserDefaults::standard()->setObject(kMoodGradientToColorKey, damaged);
    UserDefaults::standard()->setObject(kMoodGradientFromColorKey, Value("red"));
    EXPECT_EQ(delegate->toColor(), MoodAppDelegate::defaultToColor());
    EXPECT_EQ(delegate->fromColor(), MoodAppDelegate::defaultFromColor());
    // Reading must not repair or erase the entry; the damaged bytes are still there after the
    // getter has fallen back.
    EXPECT_EQ(UserDefaults::standard()->objectForKey(kMoodGradientToColorKey), damaged);
}

// The passcode and the recovery key follow the same rules.
struct SecretAccessors {
    const char* account;
    // An empty text and a null both remove the item. The setters' success result is dropped by
    // this signature; the test of failed writes calls them directly to see it.
    std::function<void(MoodAppDelegate&, const std::optional<std::string>&)> set;
    // A stored secret gives a non-empty text that is not the secret itself, so the result only
    // tells whether one is set. Comparing it with what a user typed would never work; that is the
    // job of verify.
    std::function<std::optional<std::string>(MoodAppDelegate&)> get;
    std::function<MoodSecretCheck(MoodAppDelegate&, const std::string&)> verify;
};

constexpr MoodSecretCheck kMatch = MoodSecretCheck::Match;
constexpr MoodSecretCheck kMismatch = MoodSecretCheck::Mismatch;

const std::vector<SecretAccessors>& secretAccessors() {
    static const std::vector<SecretAccessors> accessors = {
        {"Tarvessa", &MoodAppDelegate::setPassCode, &MoodAppDelegate::passCode, &MoodAppDelegate::verifyPassCode},
        {"SecretKey", &MoodAppDelegate::setSecretKey, &MoodAppDelegate::secretKey, &MoodAppDelegate::verifySecretKey},
    };
    return accessors;
}

TEST_F(MoodSettingsTest, SecretsAreStoredAsOneHashedItemAndComparedThroughVerify) {
    // Each round has to leave the keychain empty, because the next one expects to find exactly one
    // item after its own writes.
    for (const SecretAccessors& secret : secretAccessors()) {
        secret.set(*delegate, "1234");
        secret.set(*delegate, "5678");  // replaces the first
        std::vector<services::KeychainItem> items = keychain->items();
        ASSERT_EQ(items.size(), 1u) << secret.account;
        EXPECT_EQ(items[0].service, "Tarvessa");
        EXPECT_EQ(items[0].account, secret.account);
        EXPECT_EQ(items[0].label, "Tarvessa");
        // The hash fields are taken out before searching, since their random characters could
        // contain the four digits by chance and fail the test for no reason.
        EXPECT_EQ(testsupport::withoutHashFields(items[0].value).find("5678"), std::string::npos) << items[0].value;
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix test: the scheme name, then the iteration count, each closed by a dollar sign.
        EXPECT_EQ(items[0].value.rfind("pbkdf2-sha256$" + std::to_string(services::kSecretHashIterations) + "$", 0), 0u);

        std::optional<std::string> shown = secret.get(*delegate);
        ASSERT_TRUE(shown && !shown->empty()) << secret.account;
        EXPECT_NE(*shown, "5678");
        EXPECT_EQ(secret.verify(*delegate, "5678"), kMatch);
        EXPECT_EQ(secret.verify(*delegate, "1234"), kMismatch);

        secret.set(*delegate, "");
        EXPECT_EQ(secret.get(*delegate), std::nullopt);
        // With no item stored, verify answers mismatch, not match and not CannotCheck, which is
        // kept for items that exist but cannot be read.
        EXPECT_EQ(secret.verify(*delegate, "5678"), kMismatch);
        EXPECT_TRUE(keychain->items().empty());

        secret.set(*delegate, "abc");
        secret.set(*delegate, std::nullopt);
        EXPECT_TRUE(keychain->items().empty()) << secret.account;
    }
}

TEST_F(MoodSettingsTest, PasscodeEnabledFollowsTheStoredPasscode) {
    EXPECT_FALSE(MoodAppDelegate::passcodeEnabled());
    delegate->setPassCode("1234");
    EXPECT_TRUE(MoodAppDelegate::passcodeEnabled());
    delegate->setPassCode("");
    EXPECT_FALSE(MoodAppDelegate::passcodeEnabled());

    delegate->setPassCode("1234");
    // The static query finds the delegate through the shared application. The passcode is still
    // stored at this point, yet the answer turns to false once no delegate is set.
    ui::Application::shared().setDelegate(nullptr);
    EXPECT_FALSE(MoodAppDelegate::passcodeEnabled());  // no delegate, no answer
}

TEST_F(MoodSettingsTest, UnreadableItemKeepsTheDiaryLockedAndIsLoggedWithoutTheCode) {
    std::vector<std::string> errors;
    foundation::setLogSink([&](foundation::LogLevel level, std::string_view, std::string_view message) {
        if (level == foundation::LogLevel::Error) errors.emplace_back(message);
    });
    delegate->setPassCode("4321");
    // Reads fail only after the code was stored. An item that cannot be read must count as a
    // passcode that is set, and even the right code gives CannotCheck, so a keychain error never
    // opens the diary.
    keychain->setReadFails("Tarvessa", "Tarvessa", true);
    EXPECT_TRUE(delegate->passCode().has_value());
    EXPECT_TRUE(MoodAppDelegate::passcodeEnabled());
    EXPECT_EQ(delegate->verifyPassCode("4321"), MoodSecretCheck::CannotCheck);
    // Without at least one logged error the loop below would pass having checked nothing.
    ASSERT_FALSE(errors.empty());
    for (const std::string& message : errors) EXPECT_EQ(message.find("4321"), std::string::npos) << message;
}

TEST_F(MoodSettingsTest, FailedWritesAreReportedAndAFirstCodeDropsALeftoverKey) {
    keychain->setWritesFail(true);
    EXPECT_FALSE(delegate->setPassCode("1357"));
    EXPECT_FALSE(delegate->setSecretKey("heron"));
    // A failed write leaves no lock behind: the user was told that the code was not saved, so it
    // must not be asked for.
    EXPECT_FALSE(MoodAppDelegate::passcodeEnabled());
    keychain->setWritesFail(false);

    // A recovery key is stored while no passcode exists. Setting the first passcode then removes
    // it, whereas changing an existing passcode further down leaves the key in place, so the order
    // of these calls decides the outcome.
    ASSERT_TRUE(delegate->setSecretKey("stale"));
    ASSERT_TRUE(delegate->setPassCode("1357"));
    EXPECT_FALSE(delegate->secretKey());  // a key from before could reset the new code
    ASSERT_TRUE(delegate->setSecretKey("heron"));
    EXPECT_TRUE(delegate->secretKeyCanBeChecked());
    ASSERT_TRUE(delegate->setPassCode("2468"));  // a change keeps it
    EXPECT_EQ(delegate->verifySecretKey("heron"), kMatch);
    EXPECT_EQ(delegate->verifySecretKey("Heron"), kMismatch);

    keychain->setDamaged(true);
    EXPECT_EQ(delegate->verifyPassCode("2468"), MoodSecretCheck::CannotCheck);
    EXPECT_EQ(delegate->verifySecretKey("heron"), MoodSecretCheck::CannotCheck);
    EXPECT_FALSE(delegate->secretKeyCanBeChecked());
    EXPECT_TRUE(MoodAppDelegate::passcodeEnabled());  // still locked
    // The reset is what lifts the lock after damage. The two items, passcode and recovery key, are
    // set aside and can still be counted afterwards.
    ASSERT_TRUE(delegate->resetDamagedKeychain());
    EXPECT_FALSE(MoodAppDelegate::passcodeEnabled());
    EXPECT_EQ(keychain->setAsideItems().size(), 2u);
}

TEST_F(MoodSettingsTest, ThePasscodeGoesToTheFileKeychainOfTheDataRoot) {
    // Without an installed keychain the delegate falls back to the one kept in a file, so this
    // test bypasses the fake and looks at the file on disk.
    services::setDefaultKeychain(nullptr);
    delegate->setPassCode("2468");
    EXPECT_EQ(delegate->verifyPassCode("2468"), kMatch);
    ASSERT_TRUE(foundation::fileExists(services::FileKeychain::defaultPath()));
    // Four digits turn up by chance in the random hash fields and their base64 about once in 700 runs.
    EXPECT_EQ(testsupport::keychainTextOutsideHashes(services::FileKeychain::defaultPath()).find("2468"),
              std::string::npos);
    // A lookup that fails has no value and counts as not found, so an error cannot pass for a
    // stored item.
    EXPECT_TRUE(services::FileKeychain().exists("Tarvessa", "Tarvessa").value_or(false));
}

// ---- the reminder-texts operator ----

class MoodUserDefaultsOperatorTest : public MoodSettingsTest {
protected:
    void TearDown() override {
        // The shared operator outlives a single test, so it is dropped before the inherited
        // teardown and the next test gets a new one.
        MoodUserDefaultsOperator::resetSharedOperator();
        MoodSettingsTest::TearDown();
    }
};

TEST_F(MoodUserDefaultsOperatorTest, SharedOperatorIsMadeOnceEvenWhenAskedFromSeveralThreads) {
    MoodUserDefaultsOperator::resetSharedOperator();
    // The vector has its full size before the threads start and each thread writes only its own
    // slot, so no lock is needed. The results are read after all threads have been joined.
    std::vector<std::shared_ptr<MoodUserDefaultsOperator>> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = MoodUserDefaultsOperator::sharedOperator(); });
    for (auto& thread : threads) thread.join();
    for (const auto& one : seen) EXPECT_EQ(one, seen[0]);
    EXPECT_EQ(seen[0]->userDefaults(), UserDefaults::standard());

    MoodUserDefaultsOperator::resetSharedOperator();
    // The old operator is still held in seen, so its address cannot be reused and unequal pointers
    // really mean a new object.
    EXPECT_NE(MoodUserDefaultsOperator::sharedOperator(), seen[0]);
}

TEST_F(MoodUserDefaultsOperatorTest, TextAndDateKeysRoundTripAndTellPresence) {
    auto op = MoodUserDefaultsOperator::sharedOperator();
    struct TextKey {
        const char* key;
        void (MoodUserDefaultsOperator::*set)(const std::optional<std::string>&);
        std::optional<std::string> (MoodUserDefaultsOperator::*get)() const;
        bool (MoodUserDefaultsOperator::*exists)() const;  // null where the key has no test
    };
    const TextKey texts[] = {
        {kRemindersTextKey, &MoodUserDefaultsOperator::setRemindersText, &MoodUserDefaultsOperator::remindersText,
         &MoodUserDefaultsOperator::remindersTextExists},
        {kTemplateKey, &MoodUserDefaultsOperator::setTemplateText, &MoodUserDefaultsOperator::templateText,
         &MoodUserDefaultsOperator::templateTextExists},
        {kReminderTemplateKey, &MoodUserDefaultsOperator::setReminderTemplateText,
         &MoodUserDefaultsOperator::reminderTemplateText, nullptr},
    };
    for (const TextKey& text : texts) {
        ((*op).*text.set)("");  // an empty text is a stored text
        // Presence is tested while the stored text is empty, which shows that the test looks for
        // the key and not for a non-empty text. Rows with a null pointer skip it.
        if (text.exists) {
            EXPECT_TRUE(((*op).*text.exists)()) << text.key;
        }
        ((*op).*text.set)("How are you?");
        restart();
        EXPECT_EQ(((*op).*text.get)(), "How are you?") << text.key;
        ((*op).*text.set)(std::nullopt);
        EXPECT_EQ(((*op).*text.get)(), std::nullopt) << text.key;
        if (text.exists) {
            EXPECT_FALSE(((*op).*text.exists)()) << text.key;
        }
    }

    struct DateKey {
        const char* key;
        void (MoodUserDefaultsOperator::*set)(const std::optional<foundation::Date>&);
        std::optional<foundation::Date> (MoodUserDefaultsOperator::*get)() const;
        bool (MoodUserDefaultsOperator::*exists)() const;
    };
    const DateKey dates[] = {
        {kLastBackupDateKey, &MoodUserDefaultsOperator::setLastBackupDate, &MoodUserDefaultsOperator::lastBackupDate,
         &MoodUserDefaultsOperator::lastBackupDateExists},
        {kRecentBackupMissedLastNotificationDateKey,
         &MoodUserDefaultsOperator::setRecentBackupMissedLastNotificationDate,
         &MoodUserDefaultsOperator::recentBackupMissedLastNotificationDate,
         &MoodUserDefaultsOperator::recentBackupMissedLastNotificationDateExists},
    };
    // A whole number of this size is exact in a double, so the date read back can be compared for
    // equality.
    const foundation::Date when = foundation::Date::fromReferenceInterval(800'000'000);
    for (const DateKey& date : dates) {
        EXPECT_FALSE(((*op).*date.exists)()) << date.key;
        ((*op).*date.set)(when);
        restart();
        EXPECT_EQ(((*op).*date.get)(), when) << date.key;
        EXPECT_TRUE(((*op).*date.exists)()) << date.key;
        ((*op).*date.set)(std::nullopt);
        EXPECT_FALSE(((*op).*date.exists)()) << date.key;
    }
}

TEST_F(MoodUserDefaultsOperatorTest, AlarmsComeFromTheRegisteredDefaultsUntilStored) {
    auto op = MoodUserDefaultsOperator::sharedOperator();
    EXPECT_FALSE(op->remindersAlarmsExists());
    foundation::Array registered{Value(foundation::Dictionary{{"on", Value(true)}})};
    // Registering a default makes the alarms exist although nothing has been stored, so the
    // presence test also counts registered values.
    UserDefaults::standard()->registerDefaults({{kRemindersAlarmsKey, Value(registered)}});
    EXPECT_TRUE(op->remindersAlarmsExists());
    EXPECT_EQ(op->remindersAlarms(), registered);

    // Differs from the registered list in length and content, so the final check can only pass if
    // the stored list wins. It also carries a date nested in a dictionary inside an array through
    // the file.
    foundation::Array mine{Value(foundation::Dictionary{{"on", Value(false)}}),
                           Value(foundation::Dictionary{{"date", Value(foundation::Date::fromReferenceInterval(0))}})};
    op->setRemindersAlarms(mine);
    restart();
    EXPECT_EQ(op->remindersAlarms(), mine);
}

TEST_F(MoodUserDefaultsOperatorTest, ValuesOfAnotherKindReadAsAbsentAndAnotherStoreCanBeUsed) {
    auto op = MoodUserDefaultsOperator::sharedOperator();
    // Values are not converted between kinds: the number 12 is not read as the text "12", and a
    // string is not parsed as a date.
    UserDefaults::standard()->setObject(kTemplateKey, Value(12));
    UserDefaults::standard()->setObject(kLastBackupDateKey, Value("yesterday"));
    EXPECT_EQ(op->templateText(), std::nullopt);
    EXPECT_EQ(op->lastBackupDate(), std::nullopt);

    auto other = std::make_shared<UserDefaults>(root.path() + "/other.plist");
    op->setUserDefaults(other);
    op->setTemplateText("Slept: ");
    EXPECT_EQ(other->stringForKey(kTemplateKey), "Slept: ");
    // The standard store still holds its number under the same key, so the write went only to the
    // store set on the operator.
    EXPECT_EQ(UserDefaults::standard()->objectForKey(kTemplateKey), Value(12));
    op->setUserDefaults(nullptr);
    EXPECT_EQ(op->templateText(), std::nullopt);  // the standard store again, holding a number
}
