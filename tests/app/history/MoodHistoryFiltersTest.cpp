#include "tests/app/history/HistoryFixture.h"

#include "app/core/support/MoodDateHelpers.h"
#include "app/history/MoodCalendarMonthView.h"
#include "app/history/MoodDayView.h"
#include "app/history/MoodTagSelectTableViewCell.h"

namespace historytest {
namespace {

using foundation::Date;

class HistoryFiltersTest : public HistoryFixture {
protected:
    // From and To picked on the wheels as a person does, then Done.
    void pickPeriod(Date from, Date to) {
        auto screen = history();
        screen->filterPeriodButtonClicked();
        screen->datePicker()->setDate(from);
        screen->timePickerValueChanged();
        screen->endDateSelected();
        screen->datePicker()->setDate(to);
        screen->timePickerValueChanged();
        screen->filterDoneClicked();
        ui::finishAllAnimations();
        driver->runUntilIdle();
    }
    std::vector<std::string> shownNotes() {
        std::vector<std::string> notes;
        for (const auto& record : history()->moodRecords()) notes.push_back(record->moodDescription()->comment().value_or(""));
        return notes;
    }
};

// One-day filters on the days the clock changes: the 25-hour day keeps its last hour, the 23-hour day does
// not run into the next, and To on that day still reads "Today".
TEST_F(HistoryFiltersTest, OneDayFiltersOnDaylightSavingDays) {
    struct Case {
        const char* name;
        Date now;
        Date day;
        std::vector<std::pair<Date, std::string>> entries;
        std::vector<std::string> shown;
    };
    const std::vector<Case> cases = {
        {"25 h, 27 Oct 2024", helsinki(2024, 10, 27, 23, 50, 2), helsinki(2024, 10, 27, 12, 0, 2),
         {{helsinki(2024, 10, 26, 10, 0, 3), "before"}, {helsinki(2024, 10, 27, 0, 10, 3), "first"},
          {helsinki(2024, 10, 27, 23, 30, 2), "last hour"}},
         {"first", "last hour"}},
        {"23 h, 31 Mar 2024", helsinki(2024, 3, 31, 23, 0, 3), helsinki(2024, 3, 31, 12, 0, 3),
         {{helsinki(2024, 3, 30, 10, 0, 2), "before"}, {helsinki(2024, 3, 31, 23, 30, 3), "late"},
          {helsinki(2024, 4, 1, 0, 30, 3), "next day"}},
         {"late"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        launch(c.now);
        for (const auto& [date, note] : c.entries) addEntry(5, date, note);
        showHistory();
        pickPeriod(c.day, c.day);
        EXPECT_TRUE(history()->isFiltered());
        EXPECT_EQ(shownNotes(), c.shown);
        ASSERT_TRUE(history()->dateTo());
        EXPECT_EQ(*history()->dateTo(), startOfNextDay(c.day).addingTimeInterval(-1));
        EXPECT_EQ(history()->dateToLabel()->text(), "Today");
        EXPECT_EQ(history()->filterImageName(), "FilterBlack");
    }
}

TEST_F(HistoryFiltersTest, OpeningApplyingClearingAndTappingBeside) {
    const Date now = helsinki(2021, 6, 10, 12, 0, 3);
    launch(now);
    addEntry(4, helsinki(2021, 6, 1, 9, 0, 3), "old");
    addEntry(6, helsinki(2021, 6, 5, 9, 0, 3), "middle");
    addEntry(8, helsinki(2021, 6, 10, 9, 0, 3), "today");
    showHistory();
    auto screen = history();
    const int fetches = screen->fetchCount();

    // Opening fills the default period and applies nothing.
    screen->filterPeriodButtonClicked();
    ui::finishAllAnimations();
    EXPECT_FALSE(screen->isFiltered());
    EXPECT_EQ(screen->fetchCount(), fetches);
    EXPECT_EQ(screen->moodRecords().size(), 3u);
    EXPECT_FALSE(screen->backgroundView()->isHidden());
    EXPECT_EQ(screen->dateFromLabel()->text(), "June 1, 2021");
    EXPECT_EQ(screen->dateToLabel()->text(), "Today");
    // Done on the whole range clears instead of filtering.
    screen->filterDoneClicked();
    EXPECT_FALSE(screen->isFiltered());
    EXPECT_EQ(screen->filterImageName(), "filterEmpty");

    // A From after To becomes To's day.
    pickPeriod(helsinki(2021, 6, 5, 0, 0, 3), helsinki(2021, 6, 5, 0, 0, 3));
    EXPECT_EQ(shownNotes(), (std::vector<std::string>{"middle"}));
    EXPECT_NE(screen->dateToLabel()->text(), "Today");

    // Clear shows everything again.
    screen->filterResetClicked();
    EXPECT_FALSE(screen->isFiltered());
    EXPECT_EQ(screen->moodRecords().size(), 3u);

    // Dates picked and the panel left by a tap beside: nothing is narrowed.
    screen->filterPeriodButtonClicked();
    screen->datePicker()->setDate(helsinki(2021, 6, 9, 0, 0, 3));
    screen->timePickerValueChanged();
    EXPECT_EQ(screen->moodRecords().size(), 3u);
    screen->backgroundClick();
    ui::finishAllAnimations();
    EXPECT_FALSE(screen->isFiltered());
    EXPECT_EQ(screen->moodRecords().size(), 3u);
    EXPECT_TRUE(screen->backgroundView()->isHidden());
    // The panel slid down out of sight.
    EXPECT_GE(screen->filterContainer()->y(), screen->view()->bounds().height());
}

TEST_F(HistoryFiltersTest, APeriodEndingTodayFollowsTheDate) {
    const Date now = helsinki(2021, 6, 10, 22, 0, 3);
    launch(now);
    addEntry(4, helsinki(2021, 6, 1, 9, 0, 3), "old");
    addEntry(6, helsinki(2021, 6, 9, 9, 0, 3), "yesterday");
    showHistory();
    pickPeriod(helsinki(2021, 6, 9, 0, 0, 3), helsinki(2021, 6, 10, 0, 0, 3));
    ASSERT_TRUE(history()->isFilteredOnToday());
    EXPECT_EQ(shownNotes(), (std::vector<std::string>{"yesterday"}));
    driver->advance(4 * 3600);  // past midnight
    ui::finishAllAnimations();
    addEntry(9, foundation::Date::now(), "after midnight");
    EXPECT_EQ(shownNotes(), (std::vector<std::string>{"yesterday", "after midnight"}));
}

// "To Today" applied, the clock past midnight, the panel opened again and Done: the period still ends today,
// the To label still reads "Today" and the entry of the new day stays listed. All by taps on the screen; the
// wheel turned as a person's turn reports it.
TEST_F(HistoryFiltersTest, APeriodToTodayReopenedAfterMidnightStillEndsToday) {
    launch(helsinki(2021, 6, 10, 22, 0, 3));
    addEntry(4, helsinki(2021, 6, 1, 9, 0, 3), "old");
    addEntry(6, helsinki(2021, 6, 9, 9, 0, 3), "yesterday");
    showHistory();
    auto screen = history();
    auto turnWheel = [&](Date date) {
        screen->datePicker()->setDate(date);
        screen->datePicker()->sendActions(ui::ControlEventValueChanged);
        driver->runUntilIdle();
    };
    driver->tap("historyFilter");
    settle();
    turnWheel(helsinki(2021, 6, 9, 12, 0, 3));
    driver->tap("historyTo");
    turnWheel(helsinki(2021, 6, 10, 12, 0, 3));
    driver->tap("historyPeriodDone");
    settle();
    ASSERT_TRUE(screen->isFilteredOnToday());
    ASSERT_EQ(shownNotes(), (std::vector<std::string>{"yesterday"}));

    driver->advance(4 * 3600);  // 02:00 on 11 June
    addEntry(9, foundation::Date::now(), "after midnight");
    ASSERT_EQ(shownNotes(), (std::vector<std::string>{"yesterday", "after midnight"}));
    driver->tap("historyFilter");
    settle();
    EXPECT_EQ(screen->dateToLabel()->text(), "Today");
    EXPECT_TRUE(screen->isFilteredOnToday());
    driver->tap("historyPeriodDone");
    settle();
    EXPECT_TRUE(screen->isFilteredOnToday());
    ASSERT_TRUE(screen->dateTo());
    EXPECT_EQ(*screen->dateTo(), lastSecondOfDay(foundation::Date::now()));
    EXPECT_EQ(shownNotes(), (std::vector<std::string>{"yesterday", "after midnight"}));
}

// Calendar, a tag ticked and Done, list, calendar again: the switch emptied the selection, and the calendar
// shows every day's entries again, not only those of the tag it was given before.
TEST_F(HistoryFiltersTest, CalendarListCalendarDropsTheTagFilterFromTheCalendarToo) {
    launch(helsinki(2021, 6, 10, 12, 0, 3));
    addEntry(4, helsinki(2021, 6, 1, 9, 0, 3), "#run morning");
    addEntry(6, helsinki(2021, 6, 5, 9, 0, 3), "#read #run");
    addEntry(8, helsinki(2021, 6, 9, 9, 0, 3), "#read");
    showHistory();
    auto screen = history();
    driver->tap("historyCalendarMode");
    settle();
    driver->tap("historyFilter");
    settle();
    auto table = screen->tagsTableView();
    std::shared_ptr<MoodTagSelectTableViewCell> read;
    for (std::size_t row = 0; row < table->numberOfRowsInSection(0); ++row) {
        auto cell = std::dynamic_pointer_cast<MoodTagSelectTableViewCell>(table->cellForRowAtIndexPath({0, row}));
        if (cell && cell->moodTag()->tagName() == "read") read = cell;
    }
    ASSERT_TRUE(read);
    driver->tap(driver->pointOf(*read));
    driver->tap("historyTagsDone");
    settle();
    const int64_t june = monthFrom1970(foundation::Date::now());
    auto entriesOnDay = [&](int day) {
        return screen->calendarView()->monthViewDictionary().at(june)->dayViewsDictionary().at(day - 1)->records().size();
    };
    ASSERT_EQ(entriesOnDay(1), 0u) << "the tag filter did not reach the calendar";
    ASSERT_EQ(entriesOnDay(9), 1u);

    driver->tap("historyListMode");
    settle();
    driver->tap("historyCalendarMode");
    settle();
    EXPECT_TRUE(screen->selectedTags().empty());
    EXPECT_TRUE(screen->calendarView()->tagIDs().empty());
    EXPECT_EQ(entriesOnDay(1), 1u);
    EXPECT_EQ(entriesOnDay(5), 1u);
    EXPECT_EQ(entriesOnDay(9), 1u);
    EXPECT_EQ(screen->filterImageName(), "filterEmpty");
}

// Done on the capture screen asks the History for the new entry (-2); a period that ends before today hides
// it. The request is served once: showing the tab again fetches nothing, and no bar is ever raised without
// its detail (the raised bar is the selected entry, whose note the detail shows, or there is none of either).
TEST_F(HistoryFiltersTest, ANewEntryOutsideThePeriodIsLookedForOnceAndRaisesNoBarWithoutItsDetail) {
    launch(helsinki(2021, 6, 10, 12, 0, 3));
    addEntry(4, helsinki(2021, 6, 1, 9, 0, 3), "old");
    addEntry(6, helsinki(2021, 6, 5, 9, 0, 3), "middle");
    showHistory();
    pickPeriod(helsinki(2021, 6, 1, 0, 0, 3), helsinki(2021, 6, 5, 0, 0, 3));
    ASSERT_EQ(shownNotes(), (std::vector<std::string>{"old", "middle"}));
    driver->tap("captureTab");
    settle();
    driver->tap("moodLevel8");
    settle();
    driver->type("new");
    driver->tap("editorDone");
    settle();
    auto screen = history();
    ASSERT_EQ(delegate->tabBarController()->currentController(), screen);
    ASSERT_EQ(shownNotes(), (std::vector<std::string>{"old", "middle"}));
    auto barsAgreeWithTheDetail = [&] {
        driver->screenshot();
        std::vector<int64_t> raised;
        auto table = bars()->tableView();
        for (std::size_t section = 0; section < table->numberOfSections(); ++section) {
            auto cell = std::dynamic_pointer_cast<MoodHistoryTableCell>(table->cellForRowAtIndexPath({section, 0}));
            if (cell && cell->visuallySelected()) raised.push_back(int64_t(section));
        }
        const int64_t selected = screen->selectedMoodRecordIndex();
        const std::string detail = screen->taggedTextView()->taggedText().value_or("");
        if (selected >= 0) {
            EXPECT_EQ(raised, std::vector<int64_t>{selected});
            EXPECT_EQ(bars()->selectedRecordIndex(), selected);
            EXPECT_EQ(detail, shownNotes().at(std::size_t(selected)));
        } else {
            EXPECT_EQ(raised, std::vector<int64_t>{}) << "a bar raised without a detail";
            EXPECT_EQ(detail, "");
        }
    };
    barsAgreeWithTheDetail();
    const int fetches = screen->fetchCount();
    driver->tap("captureTab");
    settle();
    showHistory();
    EXPECT_EQ(screen->fetchCount(), fetches) << "the request was served again";
    barsAgreeWithTheDetail();
}

// The list takes the main context's saves in place (no read for an insert, a move in time or a delete, and
// the period's filter holds for what comes), and reads again after another context's save; at every step it
// is what a read gives.
TEST_F(HistoryFiltersTest, TheListTakesSavesInPlaceAsAReadWouldGiveThem) {
    launch(helsinki(2021, 6, 30, 12, 0, 3));
    auto a = addEntry(4, helsinki(2021, 6, 1, 9, 0, 3), "a");
    auto b = addEntry(6, helsinki(2021, 6, 5, 9, 0, 3), "b");
    addEntry(8, helsinki(2021, 6, 9, 9, 0, 3), "c");
    showHistory();
    auto screen = history();
    auto asARead = [&] {
        data::FetchRequest request(kMoodRecordEntityName);
        request.predicate = screen->recordsFilterPredicate();
        request.sortDescriptors = {{"date", true}};
        foundation::Error error;
        std::vector<std::string> notes;
        for (const auto& record : moodObjectsOfClass<MoodRecord>(delegate->managedObjectContext()->executeFetchRequest(request, &error)))
            notes.push_back(record->moodDescription()->comment().value_or(""));
        return notes;
    };
    const int reads = screen->fetchCount();
    addEntry(5, helsinki(2021, 6, 3, 9, 0, 3), "d");
    EXPECT_EQ(shownNotes(), (std::vector<std::string>{"a", "d", "b", "c"}));
    b->setDate(helsinki(2021, 6, 10, 9, 0, 3));
    delegate->saveContext();
    EXPECT_EQ(shownNotes(), (std::vector<std::string>{"a", "d", "c", "b"}));
    delegate->managedObjectContext()->deleteObject(a);
    delegate->saveContext();
    EXPECT_EQ(shownNotes(), (std::vector<std::string>{"d", "c", "b"}));
    EXPECT_EQ(shownNotes(), asARead());
    EXPECT_EQ(screen->fetchCount(), reads) << "a save of the list's own context needs no read";
    EXPECT_EQ(screen->taggedTextView()->taggedText().value_or(""), shownNotes().at(std::size_t(screen->selectedMoodRecordIndex())));

    pickPeriod(helsinki(2021, 6, 3, 0, 0, 3), helsinki(2021, 6, 9, 0, 0, 3));
    ASSERT_EQ(shownNotes(), (std::vector<std::string>{"d", "c"}));
    const int filtered = screen->fetchCount();
    addEntry(7, helsinki(2021, 6, 20, 9, 0, 3), "outside");
    addEntry(3, helsinki(2021, 6, 4, 9, 0, 3), "inside");
    EXPECT_EQ(shownNotes(), (std::vector<std::string>{"d", "inside", "c"}));
    EXPECT_EQ(shownNotes(), asARead());
    EXPECT_EQ(screen->fetchCount(), filtered);

    // Another device's entry, saved through a coordinator of its own: the next model change reads.
    auto other = otherCoordinator();
    auto record = other->context->insert<MoodRecord>(kMoodRecordEntityName);
    auto description = other->context->insert<MoodDescription>(kMoodDescriptionEntityName);
    record->setMoodDescription(description);
    record->setMoodLevel(2);
    record->setDate(helsinki(2021, 6, 6, 9, 0, 3));
    description->setComment(std::string("merged"));
    foundation::Error error;
    ASSERT_TRUE(other->context->save(&error)) << error.description;
    foundation::NotificationCenter::defaultCenter()->post(kMoodModelHasChangedNotification);
    driver->runUntilIdle();
    EXPECT_EQ(screen->fetchCount(), filtered + 1);
    EXPECT_EQ(shownNotes(), (std::vector<std::string>{"d", "inside", "merged", "c"}));
    EXPECT_EQ(shownNotes(), asARead());
}

TEST_F(HistoryFiltersTest, TagsReachOnlyTheCalendarAndAModeSwitchEmptiesThem) {
    launch(helsinki(2021, 6, 10, 12, 0, 3));
    addEntry(4, helsinki(2021, 6, 1, 9, 0, 3), "#run morning");
    addEntry(6, helsinki(2021, 6, 5, 9, 0, 3), "#read #run");
    addEntry(8, helsinki(2021, 6, 9, 9, 0, 3), "#read");
    showHistory();
    auto screen = history();
    screen->calendarButtonClicked();
    EXPECT_EQ(screen->selectedHistoryViewType(), 1);
    EXPECT_FALSE(screen->monthButton()->isHidden());
    screen->filterButtonClicked();
    ui::finishAllAnimations();
    driver->runUntilIdle();
    ASSERT_FALSE(screen->filterTagsContainer()->isHidden());
    auto table = screen->tagsTableView();
    ASSERT_EQ(table->numberOfRowsInSection(0), 2u);
    auto row = std::dynamic_pointer_cast<MoodTagSelectTableViewCell>(table->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->moodTag()->frequency(), 2);  // most frequent first
    screen->didSelectRowAtIndexPath(*table, {0, 0});
    EXPECT_TRUE(row->isSelected());
    EXPECT_FALSE(row->checkImageView()->isHidden());
    screen->filterTagsDoneClicked();
    ui::finishAllAnimations();
    EXPECT_TRUE(screen->isFiltered());
    EXPECT_EQ(screen->filterImageName(), "FilterBlack");
    ASSERT_EQ(screen->calendarView()->tagIDs().size(), 1u);
    EXPECT_EQ(screen->calendarView()->tagIDs()[0], row->moodTag()->objectID());
    EXPECT_EQ(screen->moodRecords().size(), 3u);  // the list is not narrowed by tags
    screen->tableButtonClicked();
    EXPECT_TRUE(screen->selectedTags().empty());
    EXPECT_EQ(screen->filterImageName(), "filterEmpty");
}

TEST_F(HistoryFiltersTest, TheMonthPickerStopsAtTheCurrentMonth) {
    launch(helsinki(2021, 6, 10, 12, 0, 3));
    addEntry(4, helsinki(2021, 6, 1, 9, 0, 3), "one");
    showHistory();
    auto screen = history();
    screen->calendarButtonClicked();
    EXPECT_EQ(screen->monthButton()->titleForState(ui::ControlStateNormal).value_or(""), "June 2021");
    screen->monthButtonClicked();
    ui::finishAllAnimations();
    ASSERT_TRUE(screen->monthPicker());
    screen->monthPicker()->setDate(helsinki(2020, 2, 1, 0, 0, 2));
    screen->onDatePicked();
    EXPECT_EQ(screen->calendarView()->currentMonthIndex(), monthFrom1970(helsinki(2020, 2, 1, 0, 0, 2)));
    EXPECT_EQ(screen->monthButton()->titleForState(ui::ControlStateNormal).value_or(""), "February 2020");
    // Later than now is the current month.
    screen->monthPicker()->setMaximumDate(std::nullopt);
    screen->monthPicker()->setDate(helsinki(2022, 1, 1, 0, 0, 2));
    screen->onDatePicked();
    EXPECT_EQ(screen->calendarView()->currentMonthIndex(), monthFrom1970(foundation::Date::now()));
}

TEST_F(HistoryFiltersTest, ARestoreLeavesNoFilterAndNoOldObjects) {
    launch(helsinki(2021, 6, 10, 12, 0, 3));
    addEntry(4, helsinki(2021, 6, 1, 9, 0, 3), "#run");
    addEntry(6, helsinki(2021, 6, 5, 9, 0, 3), "two");
    showHistory();
    auto screen = history();
    pickPeriod(helsinki(2021, 6, 5, 0, 0, 3), helsinki(2021, 6, 5, 0, 0, 3));
    ASSERT_TRUE(screen->isFiltered());
    foundation::NotificationCenter::defaultCenter()->post(kMoodBackupWasLoadedNotification);
    EXPECT_FALSE(screen->isFiltered());
    EXPECT_FALSE(screen->dateFrom());
    EXPECT_TRUE(screen->moodRecords().empty());
    EXPECT_TRUE(screen->selectedTags().empty());
    EXPECT_EQ(screen->filterImageName(), "filterEmpty");
    // A frame now shows no rows of the old store.
    driver->screenshot();
    EXPECT_EQ(bars()->tableView()->numberOfSections(), 0u);
    EXPECT_EQ(screen->taggedTextView()->taggedText().value_or(""), "");
    foundation::NotificationCenter::defaultCenter()->post(kMoodModelHasChangedNotification);
    driver->runUntilIdle();
    EXPECT_EQ(screen->moodRecords().size(), 2u);
}

}  // namespace
}  // namespace historytest
