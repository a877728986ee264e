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
#include "app/history/MoodHistoryTableCell.h"
#include "app/history/MoodHistoryView.h"
#include "app/history/MoodHistoryViewController.h"
#include "app/recording/MoodRecordState.h"
#include "platform/data/FetchRequest.h"
#include "platform/data/PersistentStoreCoordinator.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/shell/HeadlessDriver.h"
#include "platform/ui/Animation.h"
#include "tests/support/AppServicesReset.h"
#include "tests/support/DateFixtures.h"
#include "tests/support/ScopedCalendarSettings.h"
#include "tests/support/TempDataRoot.h"
#include "tests/support/HeadlessDiaryTest.h"

namespace historytest {

// The diary launched headless on the real delegate (tutorial seen) in Helsinki with an American locale, on
// a manual clock that starts where the test says.
class HistoryFixture : public HeadlessDiaryTest {
protected:
    void launch(foundation::Date start, const std::string& profile = ui::kDefaultDeviceProfile) {
        HeadlessDiaryTest::launch(start, profile);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(delegate->tabBarController());
    }
    std::shared_ptr<MoodHistoryViewController> history() { return delegate->tabBarController()->historyController(); }
    std::shared_ptr<MoodHistoryView> bars() { return history()->historyView(); }
    // An entry written as the editor writes it: the note's tags parsed, saved through the delegate.
    std::shared_ptr<MoodRecord> addEntry(int level, foundation::Date date, const std::string& note) {
        auto context = delegate->managedObjectContext();
        auto record = context->insert<MoodRecord>(kMoodRecordEntityName);
        auto description = context->insert<MoodDescription>(kMoodDescriptionEntityName);
        record->setMoodDescription(description);
        record->setMoodLevel(level);
        record->setDate(date);
        auto state = MoodRecordState::initWithStateOfRecord(record);
        state->setComment(note);
        state->applyToRecord(record);
        driver->runUntilIdle();
        return record;
    }
    std::vector<std::shared_ptr<MoodRecord>> storedRecords() {
        data::FetchRequest request(kMoodRecordEntityName);
        request.sortDescriptors = {{"date", true}};
        foundation::Error error;
        return moodObjectsOfClass<MoodRecord>(delegate->managedObjectContext()->executeFetchRequest(request, &error));
    }
    // Time passes, animations end, the main queue is drained.
    void settle(double seconds = 1) {
        driver->advance(seconds);
        ui::finishAllAnimations();
        driver->runUntilIdle();
    }
    // A context on a coordinator of its own over the same store file, as another device's merge works.
    struct OtherCoordinator {
        std::shared_ptr<data::Context> context;
        std::optional<data::SaveInfo> saved;
        foundation::NotificationObserver observer;
    };
    std::unique_ptr<OtherCoordinator> otherCoordinator() {
        auto other = std::make_unique<OtherCoordinator>();
        auto coordinator = data::PersistentStoreCoordinator::make(delegate->managedObjectModel());
        data::StoreOptions options;
        options.journalMode = "DELETE";
        foundation::Error error;
        EXPECT_TRUE(coordinator->addPersistentStore(data::kSQLiteStoreType, delegate->storeURL(), options, &error)) << error.description;
        other->context = data::Context::make();
        other->context->setPersistentStoreCoordinator(coordinator);
        auto* raw = other.get();
        other->observer = foundation::NotificationCenter::defaultCenter()->addObserver(
            data::kContextDidSaveNotification, other->context.get(),
            [raw](const foundation::Notification& n) { raw->saved = data::Context::saveInfoFromNotification(n); });
        return other;
    }
    void showHistory() {
        driver->tap("historyTab");
        driver->advance(1);
        ui::finishAllAnimations();
        driver->runUntilIdle();
    }
    // The window point over a record's bar, near its base.
    graphics::Point barPoint(int64_t index) {
        auto path = bars()->indexPathForIndex(index);
        EXPECT_TRUE(path);
        auto cell = bars()->tableView()->cellForRowAtIndexPath(*path);
        EXPECT_TRUE(cell) << "row not on screen";
        return cell->convertPointTo({MoodHistoryTableCell::kBarBase + 4, 11}, nullptr);
    }

    testsupport::ScopedCalendarSettings calendar{"Europe/Helsinki", "en_US"};
};

// A local wall time in Helsinki as an instant (winter UTC+2, summer UTC+3 from the given offset).
inline foundation::Date helsinki(int y, unsigned m, unsigned d, int h, int mi, int utcOffsetHours) {
    return testsupport::utcDate(y, m, d, h - utcOffsetHours, mi);
}

}  // namespace historytest
