/*
 * Checks how location managers pass on what the current location service reports: authorisation
 * changes, fixes and failures. A fake or fixed service is installed as the current one, managers
 * are created on top of it, and a recording delegate collects what arrives. Delivery goes through
 * the run loop, so a test acts, runs the headless driver until idle and then looks at the
 * recorder. The last test also covers the text form of a fixed location, both parsed directly and
 * taken from the command line.
 */
#include "platform/services/LocationManager.h"

#include <gtest/gtest.h>

#include "platform/shell/CommandLine.h"
#include "platform/shell/HeadlessDriver.h"
#include "platform/shell/ShellSupport.h"
#include "tests/support/ScreenTestReset.h"

using services::LocationAuthorizationStatus;
using services::FakeLocationService;
using services::Location;
using services::LocationManager;

namespace {

// Keeps each delivery as one entry, so tests can tell one call with two fixes from two calls with
// one.
struct Recorder : services::LocationManagerDelegate {
    std::vector<LocationAuthorizationStatus> statuses;
    std::vector<std::vector<Location>> fixes;
    std::vector<long long> failures;
    void didUpdateLocations(LocationManager&, const std::vector<Location>& locations) override { fixes.push_back(locations); }
    void didChangeAuthorization(LocationManager&, LocationAuthorizationStatus status) override { statuses.push_back(status); }
    void didFailWithError(LocationManager&, const foundation::Error& error) override { failures.push_back(error.code); }
};

// Members are built in the order declared, so the reset and the driver exist before the fake, and
// the fake before SetUp installs it.
class LocationManagerTest : public ::testing::Test {
protected:
    void SetUp() override { services::LocationService::setCurrent(fake); }
    // The status report comes later through the run loop, so a delegate set right after creation
    // still receives the first one.
    std::shared_ptr<LocationManager> make(const std::shared_ptr<Recorder>& recorder) {
        auto manager = LocationManager::create();
        manager->setDelegate(recorder);
        return manager;
    }

    testsupport::ScreenTestReset reset;
    shell::HeadlessDriver driver;
    std::shared_ptr<FakeLocationService> fake = std::make_shared<FakeLocationService>();
};

// A new manager reports its status once unasked. A request is put to the user just while the
// status is undetermined.
TEST_F(LocationManagerTest, AuthorisationIsReportedAfterCreationAndAnsweredOnce) {
    auto recorder = std::make_shared<Recorder>();
    auto manager = make(recorder);
    EXPECT_TRUE(recorder->statuses.empty());  // never inline
    driver.runUntilIdle();
    EXPECT_EQ(recorder->statuses, std::vector{LocationAuthorizationStatus::NotDetermined});

    fake->setAnswer(FakeLocationService::Answer::Grant);
    manager->requestWhenInUseAuthorization();
    driver.runUntilIdle();
    EXPECT_EQ(LocationManager::authorizationStatus(), LocationAuthorizationStatus::AuthorizedWhenInUse);
    // The prepared answer is now Deny, yet the status stays as granted: the question was settled
    // and is not asked again.
    fake->setAnswer(FakeLocationService::Answer::Deny);
    manager->requestWhenInUseAuthorization();
    driver.runUntilIdle();
    EXPECT_EQ(LocationManager::authorizationStatus(), LocationAuthorizationStatus::AuthorizedWhenInUse);
    // The two entries are NotDetermined and the grant; the second request added none.
    EXPECT_EQ(recorder->statuses.size(), 2u);

    // Withdrawn in the settings: a change and a "denied" failure.
    fake->setAuthorizationStatus(LocationAuthorizationStatus::Denied);
    driver.runUntilIdle();
    EXPECT_EQ(recorder->statuses.back(), LocationAuthorizationStatus::Denied);
    EXPECT_EQ(recorder->failures, std::vector<long long>{services::kLocationErrorDenied});

    // The system-wide switch is separate from the app's authorisation and is queried separately.
    fake->setServicesEnabled(false);
    EXPECT_FALSE(LocationManager::locationServicesEnabled());
}

// Several managers share one service, which runs from the first start until no manager needs it.
TEST_F(LocationManagerTest, FixesReachStartedManagersUntilTheLastStops) {
    auto first = std::make_shared<Recorder>(), second = std::make_shared<Recorder>();
    auto a = make(first), b = make(second);
    fake->deliver({60, 25}, 20);
    driver.runUntilIdle();
    EXPECT_TRUE(first->fixes.empty());  // not started

    a->startUpdatingLocation();
    b->startUpdatingLocation();
    EXPECT_TRUE(fake->isUpdating());
    // Two fixes handed over together arrive as one call, so the recorder gains one entry whose
    // last element is the second fix.
    fake->deliver({Location{{1, 1}, 50, foundation::Date::now()}, Location{{60.1, 24.9}, 12, foundation::Date::now()}});
    fake->fail(services::kLocationErrorLocationUnknown);
    driver.runUntilIdle();
    ASSERT_EQ(first->fixes.size(), 1u);
    EXPECT_EQ(first->fixes[0].back().coordinate, (services::Coordinate{60.1, 24.9}));
    EXPECT_EQ(second->fixes.size(), 1u);
    EXPECT_EQ(first->failures, std::vector<long long>{services::kLocationErrorLocationUnknown});

    a->stopUpdatingLocation();
    // One manager has stopped, but the other still needs fixes, so the service must keep running.
    EXPECT_TRUE(fake->isUpdating());
    fake->deliver({60, 25}, 20, 5);
    driver.runUntilIdle();
    EXPECT_EQ(first->fixes.size(), 1u);
    EXPECT_EQ(second->fixes.size(), 2u);
    // The last argument of deliver is the age in seconds: a fix delivered with 5 is stamped five
    // seconds before now.
    EXPECT_NEAR(second->fixes[1][0].timestamp.timeIntervalSinceReferenceDate(),
                foundation::Date::now().timeIntervalSinceReferenceDate() - 5, 1e-6);
    b.reset();  // the last updating manager gone stops the service
    EXPECT_FALSE(fake->isUpdating());
    // Just one stop reached the service: stopping the first manager did not count, as the second
    // was still updating.
    EXPECT_EQ(fake->stops(), 1);
}

// The text is latitude, longitude and an optional accuracy, which is 10 when left out. The limits
// themselves are valid, as in "-90,180,0", while 91 degrees, a negative accuracy, an empty field,
// a fourth field and "nan" are refused.
TEST_F(LocationManagerTest, FixedServiceFromTheCommandLine) {
    struct Case {
        const char* text;
        bool valid;
        double accuracy;
    } cases[] = {{"60.17,24.94", true, 10}, {"60.17,24.94,35", true, 35}, {"-90,180,0", true, 0},
                 {"60.17", false, 0},      {"91,0", false, 0},         {"0,0,-1", false, 0},
                 {"0,0,1,2", false, 0},    {"a,b", false, 0},          {"0,,1", false, 0},
                 {"0,0,", false, 0},       {"", false, 0},             {"nan,0", false, 0}};
    for (const Case& c : cases) {
        const auto fix = services::FixedLocationService::parse(c.text);
        EXPECT_EQ(fix.has_value(), c.valid) << c.text;
        if (fix && c.valid) {
            EXPECT_EQ(fix->horizontalAccuracy, c.accuracy) << c.text;
        }
        // The command line keeps the text as given once it has passed the check, and throws for
        // the same texts that the parser refuses.
        const char* argv[] = {"mooddiary", "--location", c.text};
        if (c.valid) {
            EXPECT_EQ(shell::parseCommandLine(3, argv).location, c.text);
        } else {
            EXPECT_THROW(shell::parseCommandLine(3, argv), shell::ShellError) << c.text;
        }
    }

    services::LocationService::setCurrent(std::make_shared<services::FixedLocationService>(services::Coordinate{60.17, 24.94}, 35));
    EXPECT_TRUE(LocationManager::locationServicesEnabled());
    EXPECT_EQ(LocationManager::authorizationStatus(), LocationAuthorizationStatus::AuthorizedWhenInUse);
    auto recorder = std::make_shared<Recorder>();
    auto manager = make(recorder);
    manager->startUpdatingLocation();
    driver.runUntilIdle();
    driver.advance(30);
    // Started again without a stop in between. Each start yields one fix and the 30 seconds in
    // between yield none, hence two in all.
    manager->startUpdatingLocation();
    driver.runUntilIdle();
    ASSERT_EQ(recorder->fixes.size(), 2u);
    EXPECT_EQ(recorder->fixes[1][0].horizontalAccuracy, 35);
    EXPECT_EQ(recorder->fixes[1][0].timestamp, foundation::Date::now());  // fresh at every start

    // The driver's state reset installs no service.
    shell::resetInterfaceState();
    // With no service installed the static query answers false.
    EXPECT_FALSE(LocationManager::locationServicesEnabled());
}

}  // namespace
