#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/core/MoodAppDelegate.h"
#include "app/main/MoodTabBarController.h"
#include "app/core/MoodTutorialViewController.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/core/model/MoodTag.h"
#include "app/history/MoodHistoryViewController.h"
#include "app/recording/MoodRecordState.h"
#include "platform/data/FetchRequest.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/shell/HeadlessDriver.h"
#include "tests/desktop/DesktopSession.h"
#include "tests/desktop/HeadlessLayout.h"
#include "tests/support/AppServicesReset.h"
#include "tests/support/ScreenTestReset.h"
#include "tests/support/TempDataRoot.h"

namespace {

using desktoptest::DesktopSession;
using desktoptest::keep;

// A diary whose tour has been seen, with one entry carrying "#walk:1km" (so walk has the unit km).
void seed(const std::string& home) {
    desktoptest::seeTutorial();
    desktoptest::launchHeadless(home, [](shell::HeadlessDriver&, MoodAppDelegate& delegate) {
        auto context = delegate.managedObjectContext();
        auto record = context->insert<MoodRecord>(kMoodRecordEntityName);
        record->setMoodLevel(6);
        record->setDate(foundation::Date::now().addingTimeInterval(-86400));
        record->setMoodDescription(context->insert<MoodDescription>(kMoodDescriptionEntityName));
        MoodRecordState state(record);
        state.setComment(std::string("Morning #walk:1km by the sea"));
        state.applyToRecord(record);
        delegate.saveContext();
    });
}

// Where a person finds what the walk taps, in screen points: the same program on the same profile over a
// copy of the seeded diary, walked headless.
struct Places {
    graphics::Point seven, walkRow, done, tagInHistory;
};

Places locate() {
    testsupport::TempDataRoot scratch;
    seed(scratch.path());
    Places places;
    desktoptest::launchHeadless(scratch.path(), [&](shell::HeadlessDriver& driver, MoodAppDelegate& delegate) {
        places.seven = driver.pointOf(*driver.find("moodLevel7"));
        driver.tap("moodLevel7");
        driver.advance(1);
        places.done = driver.pointOf(*driver.find("editorDone"));
        driver.type("Ran #wa");
        driver.advance(1);
        places.walkRow = driver.pointOf(*driver.find("tagRow-walk"));
        driver.tap("tagRow-walk");
        driver.type(":5");
        driver.tap("editorDone");
        driver.advance(2);
        auto history = std::dynamic_pointer_cast<MoodHistoryViewController>(delegate.tabBarController()->currentController());
        if (history && !history->taggedTextView()->visibleButtons().empty())
            places.tagInHistory = driver.pointOf(*history->taggedTextView()->visibleButtons().front());
    });
    return places;
}

// Both main roads of tags in the window: the editor completes "#wa" to walk from its list, ":" brings the
// unit and "5" goes before it; Done shows History with the note's tag label, whose tap opens that tag's
// history.
TEST(TagsWindowTest, ATagPickedFromTheListGetsItsUnitAndItsLabelInHistoryOpensItsHistory) {
    const Places places = locate();
    ASSERT_GT(places.tagInHistory.x, 0) << "the headless walk showed no tag label";
    testsupport::TempDataRoot home;
    seed(home.path());
    // The program in the window reads its settings from the home: the tour has been seen there too.
    foundation::UserDefaults::resetStandard();
    auto defaults = foundation::UserDefaults::standard();
    defaults->setBool(kMoodTutorialCompletedKey, true);
    defaults->setBool(kMoodTutorialSyncCompletedKey, true);
    defaults->synchronize();
    foundation::UserDefaults::resetStandard();

    DesktopSession session(home.path());
    session.start();
    keep(session.shot(), "tags-window-capture.png");
    session.tap(places.seven.x, places.seven.y);
    desktoptest::pause(1);
    session.type("Ran #wa");
    desktoptest::pause(1);
    const graphics::Image list = session.shot();
    keep(list, "tags-window-completion.png");
    session.tap(places.walkRow.x, places.walkRow.y);
    desktoptest::pause(0.5);
    session.type(":5");
    desktoptest::pause(0.8);
    keep(session.shot(), "tags-window-unit.png");
    session.tap(places.done.x, places.done.y);
    desktoptest::pause(1.5);
    const graphics::Image history = session.shot();
    keep(history, "tags-window-history.png");
    session.tap(places.tagInHistory.x, places.tagInHistory.y);
    desktoptest::pause(1.5);
    const graphics::Image tagHistory = session.shot();
    keep(tagHistory, "tags-window-tag-history.png");
    EXPECT_GT(desktoptest::differingPixels(history, tagHistory), 10000) << "the tag's tap opened nothing";
    EXPECT_EQ(session.stop(SIGTERM), 0);

    // The store as the program left it: the new note linked to walk.
    desktoptest::launchHeadless(home.path(), [](shell::HeadlessDriver&, MoodAppDelegate& delegate) {
        auto walk = delegate.tagNamed("walk");
        ASSERT_TRUE(walk);
        auto records = walk->moodRecords();
        EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const std::shared_ptr<MoodRecord>& r) {
            return r->moodDescription() && r->moodDescription()->comment() == std::optional<std::string>("Ran #walk:5km");
        }));
    });
}

// Typed key by key into the real window after ":" on tags with a unit: the value goes before the offered
// unit, a letter replaces it, a space goes after it; the store holds exactly what was meant.
TEST(TagsWindowTest, TheUnitAfterAColonIsNeitherTypedOverNorCarriedOn) {
    const Places places = locate();
    testsupport::TempDataRoot home;
    seed(home.path());
    foundation::UserDefaults::resetStandard();
    auto defaults = foundation::UserDefaults::standard();
    defaults->setBool(kMoodTutorialCompletedKey, true);
    defaults->setBool(kMoodTutorialSyncCompletedKey, true);
    defaults->synchronize();
    foundation::UserDefaults::resetStandard();

    DesktopSession session(home.path());
    session.start();
    session.tap(places.seven.x, places.seven.y);
    desktoptest::pause(1);
    session.type("#walk:3mi #walk:6 woke");
    desktoptest::pause(1);
    keep(session.shot(), "tags-window-units.png");
    session.tap(places.done.x, places.done.y);
    desktoptest::pause(1.5);
    EXPECT_EQ(session.stop(SIGTERM), 0);

    desktoptest::launchHeadless(home.path(), [](shell::HeadlessDriver&, MoodAppDelegate& delegate) {
        foundation::Error error;
        data::FetchRequest request(kMoodRecordEntityName);
        request.sortDescriptors = {{"date", false}};
        auto records = moodObjectsOfClass<MoodRecord>(delegate.managedObjectContext()->executeFetchRequest(request, &error));
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records.front()->moodDescription()->comment(), std::optional<std::string>("#walk:3mi #walk:6km woke"));
        EXPECT_FALSE(delegate.tagNamed("walkkm"));
        EXPECT_EQ(delegate.tagNamed("walk")->tagUnit(), std::optional<std::string>("km"));
    });
}

}  // namespace
