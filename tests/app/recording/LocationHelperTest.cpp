/*
 * Drives LocationHelper against a fake location service and a hand-moved clock, to pin which fixes
 * reach a record, when updates run and how an authorisation change alters the automatic-place
 * setting. The usual path is to set up the fake, obtain the shared helper, attach a record,
 * request a location, deliver a fix and read the record's description. The helper, application,
 * defaults and current service are shared by the whole process, so the fixture renews them around
 * each test, and the table-driven tests renew them per case. Effects of a delivery or failure are
 * read after time->advance(0), which runs the work that is due.
 */
#include "app/recording/LocationHelper.h"

#include <gtest/gtest.h>

#include "app/core/MoodAppDelegate.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/DiaryStoreFixture.h"

using services::LocationAuthorizationStatus;
using services::Coordinate;
using services::FakeLocationService;

namespace {

// In the attempts table kEarlier is the fix held beforehand and kHere the one arriving during the
// attempt, so the coordinates found in a record tell which of the two was written.
constexpr Coordinate kHere{60.16952, 24.93545};
constexpr Coordinate kEarlier{48.85, 2.35};

class LocationHelperTest : public DiaryStoreFixture {
protected:
    // The clock exists before anything that may schedule on it. The delegate and the fake service
    // are installed before the shared helper is reset, so the helper obtained next works with
    // these and not with those of an earlier case.
    void SetUp() override {
        DiaryStoreFixture::SetUp();
        time.emplace();
        foundation::UserDefaults::resetStandard();
        ui::Application::resetShared();
        delegate = std::make_shared<MoodAppDelegate>();
        ui::Application::shared().setDelegate(delegate);
        fake = std::make_shared<FakeLocationService>();
        services::LocationService::setCurrent(fake);
        LocationHelper::resetSharedInstance();
    }
    // The helper goes first, while the service, application and clock it works with still exist.
    // Tests also call this in mid-body, each time followed by SetUp(), so the closing call by the
    // framework again meets a fixture that is set up.
    void TearDown() override {
        LocationHelper::resetSharedInstance();
        services::LocationService::setCurrent(nullptr);
        ui::Application::resetShared();
        delegate.reset();
        foundation::UserDefaults::resetStandard();
        time.reset();
        DiaryStoreFixture::TearDown();
    }
    // Returns the helper after its first authorisation report has been handled. Whatever should
    // influence that report, such as the fake's answer or a stored setting, has to be in place
    // before this call.
    std::shared_ptr<LocationHelper> helper() {
        auto helper = LocationHelper::sharedInstance();
        time->advance(0);  // the request and the first authorisation report
        return helper;
    }

    // Optional, so that TearDown can end the clock and the next SetUp can start a new one within a
    // single test.
    std::optional<testsupport::ManualTime> time;
    std::shared_ptr<MoodAppDelegate> delegate;
    std::shared_ptr<FakeLocationService> fake;
};

TEST_F(LocationHelperTest, AttemptsWriteOnlyGoodFreshFixesAndSettle) {
    struct Fix {
        double accuracy;
        double age;
    };
    // The defaults describe a granted request with no fix at all and a record whose coordinates
    // are both -1, the value for no place. An expected pair left at -1 therefore means that
    // nothing was written.
    struct Case {
        const char* name;
        FakeLocationService::Answer answer = FakeLocationService::Answer::Grant;
        std::optional<Fix> kept;      // held before the record is attached
        std::optional<Fix> arriving;  // delivered during the attempt
        std::pair<double, double> place{-1, -1};
        bool deleteRecord = false;
        bool otherHold = false;  // a screen shows the own position meanwhile
        // Seconds run after any delivery. At 1 an attempt that nothing has settled is still open;
        // at 60 it has timed out.
        double wait = 1;
        std::pair<double, double> expected{-1, -1};
        bool attachedAfter = false;
        bool updatingAfter = false;
    };
    // The limits are pinned from both sides: accuracy 99.9 passes and 100 does not, age 100 passes
    // and 101 does not, and a fix dated 100 s ahead still counts as fresh.
    const Case cases[] = {
        {.name = "denied: nothing written, never started", .answer = FakeLocationService::Answer::Deny,
         .arriving = Fix{10, 0}},
        {.name = "a kept fix ten minutes old is not written", .kept = Fix{65, 600}, .attachedAfter = true,
         .updatingAfter = true},
        {.name = "a kept fresh fix is", .kept = Fix{65, 5}, .expected = {kEarlier.latitude, kEarlier.longitude}},
        {.name = "100 m is refused", .arriving = Fix{100, 0}, .attachedAfter = true, .updatingAfter = true},
        {.name = "99.9 m is written", .arriving = Fix{99.9, 0}, .expected = {kHere.latitude, kHere.longitude}},
        {.name = "100 s old is written", .arriving = Fix{10, 100}, .expected = {kHere.latitude, kHere.longitude}},
        {.name = "100 s ahead is written", .arriving = Fix{10, -100}, .expected = {kHere.latitude, kHere.longitude}},
        {.name = "101 s old is refused", .arriving = Fix{10, 101}, .attachedAfter = true, .updatingAfter = true},
        {.name = "negative accuracy is refused", .arriving = Fix{-1, 0}, .attachedAfter = true, .updatingAfter = true},
        {.name = "no fix: detached at 60 s, updates stop", .wait = 60},
        {.name = "no fix, a screen's hold keeps updates", .otherHold = true, .wait = 60, .updatingAfter = true},
        {.name = "half a place is written whole", .arriving = Fix{10, 0}, .place = {12, -1},
         .expected = {kHere.latitude, kHere.longitude}},
        {.name = "a whole place stays", .arriving = Fix{10, 0}, .place = {12, 13}, .expected = {12, 13}},
        {.name = "a deleted record is left alone", .arriving = Fix{10, 0}, .deleteRecord = true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        fake->setAnswer(c.answer);
        auto helper = this->helper();
        // The hold ends with this block, so the attempt starts with a remembered fix but without a
        // hold left over from obtaining it.
        if (c.kept) {
            auto hold = helper->startUpdatingLocation();
            fake->deliver(kEarlier, c.kept->accuracy, c.kept->age);
            time->advance(0);
        }
        LocationHelper::UpdatesHold screen = c.otherHold ? helper->startUpdatingLocation() : nullptr;
        // Read after the optional screen hold, so the later comparison covers only starts caused
        // by the attempt.
        const int startsBefore = fake->starts();
        auto record = insertRecord(5);
        // Held on its own because the deletion case still reads the coordinates after its record
        // has been deleted.
        const auto description = record->moodDescription();
        description->setLatitude(c.place.first);
        description->setLongitude(c.place.second);
        helper->setRecord(record);
        helper->requestLocation();
        time->advance(0);
        // The deletion falls between the start of the attempt and the arrival of the fix, so a
        // good fix meets an attached record that is already gone.
        if (c.deleteRecord) context->deleteObject(record);
        if (c.arriving) {
            fake->deliver(kHere, c.arriving->accuracy, c.arriving->age);
            time->advance(0);
        }
        time->advance(c.wait);
        EXPECT_EQ(description->latitude(), c.expected.first);
        EXPECT_EQ(description->longitude(), c.expected.second);
        // Settling detaches the record. The 99.9 m fix is written, so neither record nor updates
        // remain; the 100 m fix is refused, so both stay and wait for a better one.
        EXPECT_EQ(helper->record() == record, c.attachedAfter);
        EXPECT_EQ(fake->isUpdating(), c.updatingAfter);
        if (c.answer == FakeLocationService::Answer::Deny) {
            EXPECT_EQ(fake->starts(), startsBefore);
            EXPECT_TRUE(delegate->isMapAutomaticSelectLocationObject().isNull());
        }
        // Whatever happened, the attempt's task ends with it, at 60 s at the latest.
        time->advance(LocationHelper::kAttemptTimeout);
        EXPECT_EQ(helper->bgTask(), ui::kInvalidBackgroundTask);
        EXPECT_EQ(ui::Application::shared().backgroundTaskCount(), 0u);
        EXPECT_FALSE(helper->record());
    }
}

// One helper runs through the whole sequence, so each block starts from the fix and the holds that
// the block before it left behind.
TEST_F(LocationHelperTest, FixesFailuresAndTheOwnPosition) {
    auto helper = this->helper();
    EXPECT_FALSE(helper->hasUsableFix());
    EXPECT_EQ(helper->latitude(), 0);
    auto hold = helper->startUpdatingLocation();
    fake->deliver(kHere, -1);
    time->advance(0);
    EXPECT_FALSE(helper->hasUsableFix());  // the latest fix, but not a usable one
    EXPECT_EQ(helper->accuracy(), -1);
    fake->deliver({0, 0}, 20);  // a fix at 0, 0 is a place like any other
    time->advance(0);
    EXPECT_TRUE(helper->hasUsableFix());

    // A transient failure only resets the fix; the attached record gets the next good one.
    auto record = insertRecord(7);
    helper->setRecord(record);
    helper->requestLocation();
    // No clock step comes before this check: a remembered fix that is good and fresh is written
    // within requestLocation() itself.
    EXPECT_EQ(record->moodDescription()->latitude(), 0);  // the kept fresh fix at 0, 0
    fake->fail(services::kLocationErrorLocationUnknown);
    time->advance(0);
    auto second = insertRecord(3);
    helper->setRecord(second);
    helper->requestLocation();
    time->advance(0);
    EXPECT_FALSE(helper->hasUsableFix());
    // The state after a failure differs from the one before any fix, where latitude read 0. Since
    // 0 is also a real latitude, hasUsableFix() is what tells a place from none.
    EXPECT_EQ(helper->latitude(), -1);
    EXPECT_EQ(helper->accuracy(), 0);
    EXPECT_EQ(helper->record(), second);
    fake->deliver(kHere, 30);
    time->advance(0);
    EXPECT_EQ(second->moodDescription()->latitude(), kHere.latitude);

    // Holds: stopping one leaves the others; in the background only attempts run.
    auto other = helper->startUpdatingLocation();
    helper->stopUpdatingLocation(hold);
    EXPECT_TRUE(fake->isUpdating());
    // Forgets the fix at kHere. Were it still remembered, it would settle the third record's
    // attempt at once and no running updates could be observed in the background.
    fake->fail(services::kLocationErrorLocationUnknown);
    time->advance(0);
    foundation::NotificationCenter::defaultCenter()->post(ui::kApplicationDidEnterBackgroundNotification);
    time->advance(0);
    EXPECT_FALSE(fake->isUpdating());
    auto third = insertRecord(4);
    helper->setRecord(third);
    helper->requestLocation();
    EXPECT_TRUE(fake->isUpdating());
    helper->setRecord(nullptr);  // a detach settles the attempt
    EXPECT_FALSE(fake->isUpdating());
    foundation::NotificationCenter::defaultCenter()->post(ui::kApplicationWillEnterForegroundNotification);
    time->advance(0);
    // The hold in other outlived the background, so updates resume without a new request.
    EXPECT_TRUE(fake->isUpdating());
    // Dropping the last reference to a hold releases it just as stopUpdatingLocation() does.
    other.reset();
    EXPECT_FALSE(fake->isUpdating());
}

// A grant fills in YES only where no choice is stored, while losing the authorisation removes a
// stored YES and a stored NO alike. The optional keeps "no choice" apart from NO.
TEST_F(LocationHelperTest, AuthorisationKeepsTheAutomaticPlaceSetting) {
    struct Case {
        const char* name;
        std::optional<bool> stored;
        LocationAuthorizationStatus status;
        std::optional<bool> after;
    } cases[] = {
        {"granted, never chosen: YES", std::nullopt, LocationAuthorizationStatus::AuthorizedWhenInUse, true},
        {"granted, chosen NO: stays", false, LocationAuthorizationStatus::AuthorizedAlways, false},
        {"withdrawn: removed", true, LocationAuthorizationStatus::Denied, std::nullopt},
        {"restricted: removed", false, LocationAuthorizationStatus::Restricted, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // Authorised when the helper comes (its first report keeps a choice), then changed.
        fake->setAuthorizationStatus(LocationAuthorizationStatus::AuthorizedWhenInUse);
        if (c.stored) delegate->setIsMapAutomaticSelectLocation(*c.stored);
        auto helper = this->helper();
        // With nothing stored the first report has already written YES, hence value_or(true); a
        // stored NO comes through that report unchanged.
        EXPECT_EQ(delegate->isMapAutomaticSelectLocationObject().boolValue(), c.stored.value_or(true));
        fake->setAuthorizationStatus(c.status);
        time->advance(0);
        EXPECT_EQ(delegate->isMapAutomaticSelectLocationObject().boolValue(), c.after);
    }
    // Not determined at creation: the first report removes a choice; the request at creation grants.
    TearDown();
    SetUp();
    delegate->setIsMapAutomaticSelectLocation(false);
    // The request stays unanswered, so the removal checked below comes from the first report and
    // not from a refusal.
    fake->setAnswer(FakeLocationService::Answer::Never);
    auto waiting = this->helper();
    EXPECT_EQ(fake->requests(), 1);
    EXPECT_TRUE(delegate->isMapAutomaticSelectLocationObject().isNull());
    TearDown();
    SetUp();
    auto helper = this->helper();
    EXPECT_EQ(fake->authorizationStatus(), LocationAuthorizationStatus::AuthorizedWhenInUse);
    EXPECT_EQ(delegate->isMapAutomaticSelectLocationObject().boolValue(), std::optional<bool>(true));
    EXPECT_TRUE(LocationHelper::isEnabled());
    fake->setServicesEnabled(false);
    time->advance(0);
    EXPECT_FALSE(LocationHelper::isEnabled());
}

}  // namespace
