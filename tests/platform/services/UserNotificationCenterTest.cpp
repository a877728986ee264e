/*
 * Checks the notification centre against a clock that the tests move by hand: requests are added,
 * time is advanced, and the results are read from the application delegate, the centre's delegate,
 * the presenter and the pending and delivered lists. The fixture resets the shared application and
 * centre around its tests, because both are process-wide and would carry state from one test into
 * the next. Answers to authorisation and add calls come through the run loop, so it is drained
 * before they are read. Trigger dates, authorisation and sound lookup are tested without the
 * fixture.
 */
#include "platform/services/UserNotificationCenter.h"

#include <gtest/gtest.h>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/services/AudioPlayer.h"
#include "tests/support/DiskAudio.h"
#include "tests/support/DateFixtures.h"
#include "tests/support/ManualTime.h"
#include "tests/support/ScopedCalendarSettings.h"

using foundation::Date;
using foundation::DateComponents;
using services::NotificationRequest;
using services::NotificationTrigger;
using services::UserNotificationCenter;
using testsupport::utcDate;

namespace {

// The application state is kept at the same index as the notification it belongs to, because a
// test may look after the application has already moved on from the state it had at delivery.
struct AppRecorder : ui::ApplicationDelegate {
    std::vector<ui::LocalNotification> received;
    std::vector<ui::ApplicationState> states;
    void didReceiveLocalNotification(ui::Application& application, const ui::LocalNotification& n) override {
        received.push_back(n);
        states.push_back(application.applicationState());
    }
};

// Stands in for an application that handles presentation itself. Each callback finishes through
// its completion before returning, so the centre is not left waiting on a decision once the clock
// has been advanced.
struct CentreRecorder : services::UserNotificationCenterDelegate {
    std::vector<std::string> presented;
    std::vector<std::string> responses;
    void willPresentNotification(UserNotificationCenter&, const services::DeliveredNotification& n,
                                 std::function<void(unsigned)> completion) override {
        presented.push_back(n.request.identifier);
        completion(services::PresentationOptionList | services::PresentationOptionSound);
    }
    void didReceiveNotificationResponse(UserNotificationCenter&, const services::NotificationResponse& r,
                                        std::function<void()> completion) override {
        // Joining both parts with a space lets one string comparison check which notification was
        // answered and with which action.
        responses.push_back(r.notification.request.identifier + " " + r.actionIdentifier);
        completion();
    }
};

// Leaves day, month, year and weekday unset, so the time matches on whichever day comes next:
// asked at 08:00, 20:00 falls on the same day and 07:59 on the following one.
DateComponents hourMinute(int hour, int minute) {
    DateComponents c;
    c.hour = hour;
    c.minute = minute;
    return c;
}

// The fixed content is there to be followed through delivery: body, sound and userInfo have to
// turn up on the local notification, and the badge of 1 on the application icon.
NotificationRequest request(const std::string& identifier, NotificationTrigger trigger,
                            const std::string& body = "How are you?") {
    NotificationRequest r;
    r.identifier = identifier;
    r.content.body = body;
    r.content.badge = 1;
    // This name resolves to the bundle's default chime, as the table of sounds further down shows,
    // so a test that listens for a different sound has to overwrite it.
    r.content.sound = "Default.mp3";
    r.content.userInfo["template"] = foundation::Value("#walk");
    r.trigger = std::move(trigger);
    return r;
}

// Gives a test a launched, active application with a recording delegate, and an authorised centre
// at 08:00 UTC on 1 January 2021. Tests depend on that start: their calendar triggers at 09:00,
// 20:00 and 21:00 are all still ahead on the first day.
class UserNotificationCenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both shared objects are dropped before anything is built, so a delegate, a pending
        // request or a badge from an earlier test cannot show up here. The delegate is set before
        // launch so that it is in place from the start.
        ui::Application::resetShared();
        UserNotificationCenter::resetCurrent();
        app = std::make_shared<AppRecorder>();
        ui::Application::shared().setDelegate(app);
        ui::Application::shared().launch();
        center = UserNotificationCenter::current();
        center->requestAuthorization(7);
        // The authorisation answer is delivered through the run loop. Without this drain the
        // status could still be undetermined when a test adds its first request.
        foundation::RunLoop::runUntilIdle();
    }
    void TearDown() override {
        // The centre goes first, while the application it delivers to still exists. Both go before
        // the clock and calendar members are destroyed, since gtest runs TearDown ahead of the
        // fixture's destructor.
        UserNotificationCenter::resetCurrent();
        ui::Application::resetShared();
    }
    // Turns the asynchronous add into a call with a result: nullopt means that the request was
    // accepted, a value is the reason it was refused. It has to run the loop before returning,
    // because the completion writes into a local variable through a reference.
    std::optional<foundation::Error> add(NotificationRequest r) {
        std::optional<foundation::Error> result;
        center->addNotificationRequest(std::move(r), [&](std::optional<foundation::Error> e) { result = e; });
        foundation::RunLoop::runUntilIdle();
        return result;
    }

    // Members are constructed before SetUp runs, so the application and the centre are created
    // with the zone, locale and clock already pinned. With the machine's own zone instead, 20:00
    // in a trigger would be a different instant from the utcDate it is compared with.
    testsupport::ScopedCalendarSettings calendar{"UTC", "en_US_POSIX"};
    testsupport::ManualTime time{utcDate(2021, 1, 1, 8, 0)};
    std::shared_ptr<AppRecorder> app;
    std::shared_ptr<UserNotificationCenter> center;
};

// Works on the trigger alone, with no centre or clock, by asking for the next date after a given
// moment. The search is strict, so a match at the very moment asked about does not count, and
// components that cannot match again give nullopt.
TEST(NotificationTriggerTest, NextDateOfCalendarComponents) {
    testsupport::ScopedCalendarSettings calendar("UTC", "en_US_POSIX");
    Date friday = utcDate(2021, 1, 1, 8, 0);  // a Friday
    // Empty optionals leave a field open, so a row states just the fields that matter to it.
    // Weekdays count from Sunday as 1, which makes 2 a Monday: from Friday 1 January the next one
    // is 4 January.
    auto components = [](std::optional<int> year, std::optional<int> month, std::optional<int> day,
                         std::optional<int> weekday, int hour, int minute) {
        DateComponents c = hourMinute(hour, minute);
        c.year = year;
        c.month = month;
        c.day = day;
        c.weekday = weekday;
        return c;
    };
    // The 29 February row has to skip 2022 and 2023, which lack that day, and lands in 2024. The
    // 31 April row checks that the search gives up on a date no year has, instead of running on or
    // rolling over to 1 May.
    struct Case {
        const char* name;
        DateComponents components;
        std::optional<Date> expected;
    } cases[] = {
        {"later today", hourMinute(20, 0), utcDate(2021, 1, 1, 20, 0)},
        {"passed today", hourMinute(7, 59), utcDate(2021, 1, 2, 7, 59)},
        {"this very minute", hourMinute(8, 0), utcDate(2021, 1, 2, 8, 0)},
        {"next Monday", components({}, {}, {}, 2, 9, 30), utcDate(2021, 1, 4, 9, 30)},
        {"29 February", components({}, 2, 29, {}, 12, 0), utcDate(2024, 2, 29, 12, 0)},
        {"a later year", components(2030, 6, 1, {}, 0, 0), utcDate(2030, 6, 1, 0, 0)},
        {"a year gone", components(2020, 6, 1, {}, 0, 0), std::nullopt},
        {"31 April never", components({}, 4, 31, {}, 0, 0), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NotificationTrigger::calendar(c.components, true).nextTriggerDate(friday), c.expected) << c.name;
    }
    // Components read in their own zone: 09:00 in Helsinki is 07:00 UTC in winter.
    auto helsinki = foundation::TimeZone::named("Europe/Helsinki");
    // 07:00 UTC on 1 January is already an hour past at the 08:00 starting point, hence the answer
    // on 2 January. Read in UTC, 09:00 would still have been ahead on the same day.
    EXPECT_EQ(NotificationTrigger::calendar(hourMinute(9, 0), true, helsinki).nextTriggerDate(friday),
              utcDate(2021, 1, 2, 7, 0));
    // A fixed date equal to the moment asked about has no next date, the same strict rule as in
    // the "this very minute" row.
    EXPECT_EQ(NotificationTrigger::atDate(friday).nextTriggerDate(friday), std::nullopt);
}

// Each row starts a separate centre from a given status with a prepared answer. The prepared
// answer counts only while the status is undetermined; in the last two rows it contradicts the
// status, and the status wins.
TEST(UserNotificationAuthorizationTest, TheAnswerIsGivenOnceOnTheMainQueue) {
    testsupport::ManualTime time;
    struct Case {
        bool answer;
        services::AuthorizationStatus before;
        bool granted;
        services::AuthorizationStatus after;
    } cases[] = {
        {true, services::AuthorizationStatus::NotDetermined, true, services::AuthorizationStatus::Authorized},
        {false, services::AuthorizationStatus::NotDetermined, false, services::AuthorizationStatus::Denied},
        {true, services::AuthorizationStatus::Denied, false, services::AuthorizationStatus::Denied},
        {false, services::AuthorizationStatus::Authorized, true, services::AuthorizationStatus::Authorized},
    };
    for (const auto& c : cases) {
        UserNotificationCenter center;
        center.setAuthorizationStatus(c.before);
        center.setAuthorizationAnswer(c.answer);
        std::vector<bool> answers;
        center.requestAuthorization(7, [&](bool granted, std::optional<foundation::Error>) {
            answers.push_back(granted);
        });
        // Nothing may arrive inside the call itself: a caller can rely on the callback running
        // later, from the run loop.
        EXPECT_TRUE(answers.empty());
        foundation::RunLoop::runUntilIdle();
        EXPECT_EQ(answers, std::vector<bool>{c.granted});
        EXPECT_EQ(center.authorizationStatus(), c.after);
        // Asking again does not ask the user again.
        center.setAuthorizationAnswer(!c.answer);
        center.requestAuthorization(7, [&](bool granted, std::optional<foundation::Error>) {
            answers.push_back(granted);
        });
        foundation::RunLoop::runUntilIdle();
        EXPECT_EQ(answers, (std::vector<bool>{c.granted, c.granted}));
    }
}

// Follows one request from pending to delivered. 08:00 plus 3600 seconds is 09:00, so the clock
// stops at 08:59:59 to show that nothing comes early, then takes the last second.
TEST_F(UserNotificationCenterTest, ADateTriggerFiresOnceAtItsTime) {
    ASSERT_EQ(add(request("once", NotificationTrigger::atDate(time.now().addingTimeInterval(3600)))), std::nullopt);
    ASSERT_EQ(center->pendingNotificationRequests().size(), 1u);
    time.advance(3599);
    EXPECT_TRUE(app->received.empty());
    time.advance(1);
    ASSERT_EQ(app->received.size(), 1u);
    const auto& n = app->received[0];
    EXPECT_EQ(n.identifier, "once");
    EXPECT_EQ(n.alertBody, "How are you?");
    EXPECT_EQ(n.soundName, "Default.mp3");
    EXPECT_EQ(n.userInfo.get("template"), foundation::Value("#walk"));
    EXPECT_EQ(n.fireDate, utcDate(2021, 1, 1, 9, 0));
    EXPECT_EQ(app->states[0], ui::ApplicationState::Active);
    EXPECT_TRUE(center->pendingNotificationRequests().empty());
    ASSERT_EQ(center->deliveredNotifications().size(), 1u);
    EXPECT_EQ(ui::Application::shared().applicationIconBadgeNumber(), 1);
    // Three further days pass to show that a fixed date is used up by firing and is not scheduled
    // again.
    time.advance(3 * 86400);
    EXPECT_EQ(app->received.size(), 1u);
}

// From 08:00 on 1 January, three days end at 08:00 on 4 January. The daily trigger therefore fires
// on the 1st, 2nd and 3rd and is next due at 20:00 on the 4th, while the single one fires at 21:00
// on the 1st and leaves the pending list.
TEST_F(UserNotificationCenterTest, ACalendarTriggerRepeatsDaily) {
    add(request("daily", NotificationTrigger::calendar(hourMinute(20, 0), true)));
    add(request("single", NotificationTrigger::calendar(hourMinute(21, 0), false)));
    time.advance(3 * 86400);
    std::vector<std::pair<std::string, Date>> fired;
    // The fire date is the scheduled one, although a single advance covers all the deliveries.
    // Comparing pairs also checks that they come in time order across both requests.
    for (const auto& n : app->received) fired.emplace_back(n.identifier, *n.fireDate);
    EXPECT_EQ(fired, (std::vector<std::pair<std::string, Date>>{{"daily", utcDate(2021, 1, 1, 20, 0)},
                                                                {"single", utcDate(2021, 1, 1, 21, 0)},
                                                                {"daily", utcDate(2021, 1, 2, 20, 0)},
                                                                {"daily", utcDate(2021, 1, 3, 20, 0)}}));
    ASSERT_EQ(center->pendingNotificationRequests().size(), 1u);
    EXPECT_EQ(center->nextFireDate("daily"), utcDate(2021, 1, 4, 20, 0));
    // The repeated one is listed once among the delivered, as its latest delivery.
    ASSERT_EQ(center->deliveredNotifications().size(), 2u);
    // A repeat moves to the end of the list: "daily" was delivered before "single" on the first
    // day, yet stands last after its third delivery.
    EXPECT_EQ(center->deliveredNotifications().back().date, utcDate(2021, 1, 3, 20, 0));
}

// Adding a request under an identifier already pending replaces the earlier one, trigger and
// content together. Here "a" moves from 100 to 200 seconds ahead and its body from "old" to "new".
TEST_F(UserNotificationCenterTest, RemovedRequestsNeverFireAndAReplacedOneFiresAsReplaced) {
    Date soon = time.now().addingTimeInterval(100);
    add(request("a", NotificationTrigger::atDate(soon), "old"));
    add(request("b", NotificationTrigger::atDate(soon)));
    add(request("c", NotificationTrigger::calendar(hourMinute(9, 0), true)));
    add(request("a", NotificationTrigger::atDate(soon.addingTimeInterval(100)), "new"));
    std::vector<std::string> order;
    for (const auto& r : center->pendingNotificationRequests()) order.push_back(r.identifier);
    // The replacement keeps its place in the list, which is not sorted by date: "a" is due at 200
    // seconds and still stands before "b", due at 100.
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));

    // An identifier that is not pending is passed over, and the others in the same call are still
    // removed.
    center->removePendingNotificationRequests({"b", "unknown"});
    // At 150 seconds both the removed "b" and the first version of "a" would have fired, so
    // silence here proves that neither timer survived.
    time.advance(150);
    EXPECT_TRUE(app->received.empty());
    time.advance(50);
    ASSERT_EQ(app->received.size(), 1u);
    EXPECT_EQ(app->received[0].alertBody, "new");

    center->removeAllPendingNotificationRequests();
    // Two days take the clock past 09:00 twice, when the repeating "c" would have fired had its
    // removal not held.
    time.advance(2 * 86400);
    EXPECT_EQ(app->received.size(), 1u);
    EXPECT_TRUE(center->pendingNotificationRequests().empty());
}

// A refusal is reported through the completion, and the request is not left among the pending
// ones.
TEST_F(UserNotificationCenterTest, RefusedRequests) {
    EXPECT_TRUE(add(request("", NotificationTrigger::atDate(time.now().addingTimeInterval(10)))).has_value());
    // A date equal to the current time is refused as well, in line with the strict rule for
    // trigger dates: it could not fire any more.
    EXPECT_TRUE(add(request("past", NotificationTrigger::atDate(time.now()))).has_value());
    // A centre of its own is used, so the refusal of permission does not touch the shared one that
    // the fixture has authorised.
    UserNotificationCenter denied;
    denied.setAuthorizationAnswer(false);
    denied.requestAuthorization(7);
    std::optional<foundation::Error> error;
    denied.addNotificationRequest(request("x", NotificationTrigger::calendar(hourMinute(9, 0), true)),
                                  [&](std::optional<foundation::Error> e) { error = e; });
    foundation::RunLoop::runUntilIdle();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, services::kUserNotificationErrorNotAllowed);
    EXPECT_TRUE(denied.pendingNotificationRequests().empty());
    EXPECT_TRUE(center->pendingNotificationRequests().empty());
}

// With a delegate on the centre, an active application's delegate no longer gets the notification;
// the centre's delegate is asked instead and is also told of the user's response.
TEST_F(UserNotificationCenterTest, ADelegateTakesThePresentationAndTheResponse) {
    auto delegate = std::make_shared<CentreRecorder>();
    center->setDelegate(delegate);
    add(request("r", NotificationTrigger::atDate(time.now().addingTimeInterval(60))));
    time.advance(60);
    EXPECT_EQ(delegate->presented, std::vector<std::string>{"r"});
    EXPECT_TRUE(app->received.empty());
    EXPECT_TRUE(center->respond("r"));
    EXPECT_EQ(delegate->responses, std::vector<std::string>{std::string("r ") + services::kDefaultActionIdentifier});
    EXPECT_FALSE(center->respond("r"));  // opened once, gone from the list
}

// The application is sent to the background before the request falls due. The notification is then
// only listed as delivered, and reaches the application delegate when the user responds, which
// also takes it off the list.
TEST_F(UserNotificationCenterTest, InTheBackgroundANotificationWaitsForTheUsersTap) {
    ui::Application::shared().enterBackground();
    add(request("r", NotificationTrigger::atDate(time.now().addingTimeInterval(60))));
    time.advance(60);
    EXPECT_TRUE(app->received.empty());
    ASSERT_EQ(center->deliveredNotifications().size(), 1u);
    EXPECT_TRUE(center->respond("r"));
    ASSERT_EQ(app->received.size(), 1u);
    EXPECT_TRUE(center->deliveredNotifications().empty());
}

// Goes round the pending list and the clock: the message has arrived when the call returns, with
// no advance or drain in between. The centre supplies what the caller left out, an identifier and
// the current time as fire date.
TEST_F(UserNotificationCenterTest, PresentNowDeliversAtOnce) {
    ui::LocalNotification message;
    message.alertBody = "Operation could not continue in background. Cancelled.";
    message.hasAction = false;
    center->presentNow(message);
    ASSERT_EQ(app->received.size(), 1u);
    EXPECT_EQ(app->received[0].alertBody, message.alertBody);
    EXPECT_FALSE(app->received[0].hasAction);
    EXPECT_FALSE(app->received[0].identifier.empty());
    EXPECT_EQ(app->received[0].fireDate, time.now());

    ui::Application::shared().enterBackground();
    center->presentNow(message);
    EXPECT_EQ(app->received.size(), 1u);
    // The same message sent twice makes two entries, so the second does not replace the first in
    // the way that a repeated request does.
    EXPECT_EQ(center->deliveredNotifications().size(), 2u);
}

// Takes the place of whatever shows notifications outside the application, and notes the
// identifiers handed to it.
struct PresenterRecorder : services::NotificationPresenter {
    void present(UserNotificationCenter&, const services::DeliveredNotification& notification) override {
        shown.push_back(notification.request.identifier);
    }
    std::vector<std::string> shown;
};

// Shown outside the app and heard: the sound the request names, from the bundle's sounds.
TEST_F(UserNotificationCenterTest, InTheBackgroundThePresenterShowsItAndItsSoundPlays) {
    // Set up before the first notification fires, so that the sound played later is captured as
    // samples the test can examine.
    testsupport::DiskAudio audio;
    auto presenter = std::make_shared<PresenterRecorder>();
    center->setPresenter(presenter);
    add(request("front", NotificationTrigger::atDate(time.now().addingTimeInterval(30))));
    time.advance(30);
    EXPECT_TRUE(presenter->shown.empty()) << "a shown window gets the app's own alert";
    ui::Application::shared().enterBackground();
    auto gong = request("back", NotificationTrigger::atDate(time.now().addingTimeInterval(60)));
    // Replaces the helper's default sound, so that hearing this one proves the name in the request
    // was followed and not the fallback.
    gong.content.sound = "Gong big.mp3";
    add(gong);
    time.advance(60);
    EXPECT_EQ(presenter->shown, (std::vector<std::string>{"back"}));
    // Sound builds up while the loop runs, so the test waits for it instead of looking once
    // straight after the advance.
    ASSERT_TRUE(foundation::RunLoop::runUntil(
        [&] {
            // Taken once per check, so that the length and the tone are measured on the same
            // samples.
            const auto heard = audio.samples();
            return heard.size() > 4410 && testsupport::DiskAudio::tone(heard, 0, heard.size(), 150) > 0.02;
        },
        20))
        << "the gong is heard";
    center->setPresenter(nullptr);
}

// A plain file name found among the bundle's sounds is used as it is; other names fall back to the
// chime. The two rows with a folder in front of "Gong big.mp3" get the chime even though the file
// itself exists, so a name in a notification cannot lead to a path of its choosing.
TEST(UserNotificationSoundTest, ASoundIsOneOfTheBundlesSoundsElseTheChime) {
    const auto bundle = foundation::Bundle::main();
    const auto chime = bundle->pathForResource("Default chime", "mp3", "sounds");
    // Stops here if the chime is absent, because the fallback rows would otherwise compare one
    // missing path with another and pass without showing anything.
    ASSERT_TRUE(chime);
    struct Case {
        std::string sound;
        std::optional<std::string> path;
    } cases[] = {
        {"Gong big.mp3", bundle->pathForResource("Gong big", "mp3", "sounds")},
        {services::kDefaultNotificationSoundName, chime},
        {"Default.mp3", chime},
        {"../Gong big.mp3", chime},
        {"sounds/Gong big.mp3", chime},
        {"..", chime},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        services::NotificationContent content;
        content.sound = c.sound;
        EXPECT_EQ(UserNotificationCenter::soundFilePath(content), c.path) << c.sound;
    }
}

}  // namespace
