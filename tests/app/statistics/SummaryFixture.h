#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/core/MoodAppDelegate.h"
#include "app/main/MoodTabBarController.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/statistics/MoodSummaryTotalViewController.h"
#include "app/statistics/MoodSummaryViewController.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/shell/HeadlessDriver.h"
#include "platform/ui/Animation.h"
#include "tests/support/AppServicesReset.h"
#include "tests/support/DateFixtures.h"
#include "tests/support/DiaryBuilder.h"
#include "tests/support/HeadlessDiaryTest.h"
#include "tests/support/ScopedCalendarSettings.h"
#include "tests/support/TempDataRoot.h"

namespace summarytest {

// The diary launched headless on the real delegate (tutorial seen) in Berlin with an American locale, on a
// manual clock that starts where the test says.
class SummaryFixture : public HeadlessDiaryTest {
protected:
    void launch(foundation::Date start, const std::string& profile = ui::kDefaultDeviceProfile) {
        HeadlessDiaryTest::launch(start, profile);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(delegate->tabBarController());
    }
    std::shared_ptr<MoodSummaryViewController> summary() { return delegate->tabBarController()->summaryController(); }
    std::shared_ptr<MoodSummaryTotalViewController> total() {
        return std::dynamic_pointer_cast<MoodSummaryTotalViewController>(summary()->controllers().at(0));
    }
    // Entries as the builder plans them, saved through the delegate in one save.
    void addDiary(const std::vector<testsupport::DiaryEntry>& entries) {
        testsupport::insertDiary(*delegate->managedObjectContext(), entries, 0);
        delegate->saveContext();
        driver->runUntilIdle();
    }
    void addEntry(foundation::Date date, int64_t level) { addDiary({testsupport::DiaryEntry{date, level, "", {}}}); }
    void settle() {
        ui::finishAllAnimations();
        driver->runUntilIdle();
    }
    void showSummary() {
        driver->tap("summaryTab");
        driver->advance(1);
        settle();
    }
    void setStoredChartType(const foundation::Value& value) {
        foundation::UserDefaults::standard()->setObject(kMoodSummaryChartTypeKey, value);
    }

    testsupport::ScopedCalendarSettings calendar{"Europe/Berlin", "en_US"};
};

// A wall time in Berlin as an instant, given the offset in force then (winter +1, summer +2).
inline foundation::Date berlin(int y, unsigned m, unsigned d, int h, int mi, int utcOffsetHours, double s = 0) {
    return testsupport::utcDate(y, m, d, h - utcOffsetHours, mi, s);
}

}  // namespace summarytest
