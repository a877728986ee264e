// The diary builder other tests and the benchmarks stand on: the same plan every time, entries at their
// local times across a daylight-saving change, tags linked once per name, photos written.
#include <gtest/gtest.h>

#include <set>

#include "tests/support/DateFixtures.h"
#include "tests/support/DiaryBuilder.h"
#include "tests/support/DiaryStoreFixture.h"
#include "tests/support/ScopedCalendarSettings.h"

namespace {

using testsupport::DiaryOptions;

TEST(DiaryBuilderPlanTest, SameOptionsSamePlanAndLocalTimesAcrossDaylightSaving) {
    testsupport::ScopedCalendarSettings settings("Europe/Berlin", "en_US");
    DiaryOptions options;
    // Zero years and nine extra days, counted back from lastDay with that day included, make ten
    // days; at two to three entries each, the plan holds 20 to 30, the bounds checked at the end.
    options.years = 0;
    options.extraDays = 9;
    options.lastDay = testsupport::utcDate(2021, 11, 3, 12);  // 25 Oct .. 3 Nov, over the 31 October change
    options.minPerDay = 2;
    options.maxPerDay = 3;
    const auto plan = testsupport::diaryEntries(options);
    const auto again = testsupport::diaryEntries(options);
    ASSERT_EQ(plan.size(), again.size());
    for (size_t i = 0; i < plan.size(); ++i) {
        EXPECT_EQ(plan[i].date, again[i].date);
        EXPECT_EQ(plan[i].level, again[i].level);
        EXPECT_EQ(plan[i].note, again[i].note);
    }
    options.seed = 2;
    const auto other = testsupport::diaryEntries(options);
    bool differs = other.size() != plan.size();
    // When the sizes already differ the loop body never runs, so other[i] is not read past the end
    // of a shorter plan.
    for (size_t i = 0; !differs && i < plan.size(); ++i) differs = other[i].note != plan[i].note;
    EXPECT_TRUE(differs);

    const auto calendar = foundation::Calendar::current();
    // Day-of-month numbers are enough to count the days because the span is shorter than a month:
    // 25 to 31 and 1 to 3 never collide.
    std::set<int> days;
    for (size_t i = 0; i < plan.size(); ++i) {
        const auto& entry = plan[i];
        EXPECT_GE(entry.level, 1);
        EXPECT_LE(entry.level, 10);
        // The calendar gives Berlin time. Had the plan stepped by fixed 24-hour days, an entry at
        // 9:30 would read 8:30 once the clocks go back on 31 October.
        const int hour = calendar.component(foundation::CalendarUnit::Hour, entry.date);
        const int minute = calendar.component(foundation::CalendarUnit::Minute, entry.date);
        EXPECT_TRUE((hour == 9 && minute == 30) || (hour == 13 && minute == 15) || (hour == 20 && minute == 45))
            << i << ": " << hour << ":" << minute;
        days.insert(calendar.component(foundation::CalendarUnit::Day, entry.date));
        // Strictly rising dates mean the plan is in time order and no two entries share a moment.
        if (i > 0) {
            EXPECT_LT(plan[i - 1].date, entry.date);
        }
    }
    EXPECT_EQ(days.size(), 10u);
    EXPECT_GE(plan.size(), 20u);
    EXPECT_LE(plan.size(), 30u);
    // 9:30 on the first day is 8:30 UTC in summer time.
    EXPECT_EQ(plan.front().date, testsupport::utcDate(2021, 10, 25, 7, 30));
}

class DiaryBuilderStoreTest : public DiaryStoreFixture {};

TEST_F(DiaryBuilderStoreTest, InsertLinksEachNameOnceAndWritesPhotos) {
    DiaryOptions options;
    options.years = 0;
    options.extraDays = 60;
    options.lastDay = testsupport::utcDate(2024, 6, 30, 12);
    options.tagCount = 5;
    options.valuedTags = true;
    options.photoEvery = 7;
    const auto plan = testsupport::diaryEntries(options);
    const auto records = testsupport::insertDiary(*context, plan, 3);
    save();

    // Reading through a second context checks what the save handed on, not the objects the insert
    // left in the first one.
    auto fresh = newContext();
    const auto tags = fetchAll<MoodTag>(fresh, kMoodTagEntityName);
    std::set<std::string> names;
    int64_t links = 0;
    for (const auto& tag : tags) {
        // Names are compared in lower case, so two tags that differ only in case fail the insert
        // into the set.
        EXPECT_TRUE(names.insert(foundation::lowercased(tag->tagName().value_or(""))).second) << *tag->tagName();
        // The stored count must agree with the relationship itself; only then does the sum of
        // frequencies stand for the number of links.
        EXPECT_EQ(tag->frequency(), static_cast<int64_t>(tag->moodRecords().size()));
        links += tag->frequency();
    }
    EXPECT_TRUE(names.count("sleep"));
    EXPECT_TRUE(names.count("tag0"));
    int64_t tokens = 0, photos = 0;
    for (const auto& entry : plan) {
        tokens += static_cast<int64_t>(MoodRecordState::findTagsInText(entry.note).size());
        photos += entry.picture.has_value();
    }
    EXPECT_GT(tokens, 0);
    // A note never names a tag twice, so each token is one link.
    EXPECT_EQ(links, tokens);

    int64_t written = 0;
    for (const auto& record : fetchAll<MoodRecord>(fresh, kMoodRecordEntityName)) {
        auto description = record->moodDescription();
        ASSERT_TRUE(description);
        if (!description->photoName()) continue;
        ++written;
        EXPECT_FALSE(description->photo().isNull());
        EXPECT_FALSE(description->thumb().isNull());
    }
    EXPECT_EQ(written, photos);
    // Without a lower bound, the equality above would also hold for a diary with no photos at all.
    EXPECT_GT(photos, 5);
}

}  // namespace
