/*
 * Runs the diary's object model against a real store set up by the fixture. The tests insert
 * records, descriptions and tags into the fixture's context, save it, and where a value has to
 * survive the store they read it back through a second context, so the checks see stored data and
 * not the objects still in memory. One test compares the bundled model with the entity and
 * property names the classes rely on, and another parses predicate formats and runs them as
 * fetches.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/core/model/MoodRecord.h"
#include "tests/support/DiaryStoreFixture.h"
#include "tests/support/DateFixtures.h"

namespace {

class MoodRecordTest : public DiaryStoreFixture {};

// Each entity must carry the name of its class. The property lists mix attributes and
// relationships, so moodRecord, moodTags and moodRecords stand beside plain values such as
// comment, and renaming either kind in the model fails here.
TEST_F(MoodRecordTest, TheBundledModelHasTheThreeEntitiesWithTheirClasses) {
    EXPECT_EQ(model->versionIdentifier(), "Model 5");
    struct Expected {
        const char* entity;
        std::set<std::string> properties;
    };
    const Expected expected[] = {
        {"MoodRecord", {"uniqueIdentifier", "date", "moodLevel", "moodDescription", "moodTags"}},
        {"MoodDescription",
         {"uniqueIdentifier", "comment", "photoName", "thumbName", "photoChecksum", "thumbChecksum", "wasEdited",
          "latitude", "longitude", "moodRecord"}},
        {"MoodTag", {"tagName", "tagUnit", "frequency", "moodRecords"}},
    };
    // The loop below looks only at the expected names, so an extra entity would slip past it
    // without this count.
    ASSERT_EQ(model->entities().size(), 3u);
    for (const auto& e : expected) {
        const auto* entity = model->entityNamed(e.entity);
        ASSERT_NE(entity, nullptr) << e.entity;
        EXPECT_EQ(entity->className(), e.entity);
        auto names = entity->propertyNames();
        // Compared as sets, so the order of properties in the model is free, but a missing or an
        // additional one fails.
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), e.properties) << e.entity;
    }
    const auto* record = model->entityNamed("MoodRecord");
    EXPECT_EQ(record->relationshipNamed("moodDescription")->inverse->name, "moodRecord");
    EXPECT_EQ(record->relationshipNamed("moodTags")->inverse->name, "moodRecords");
    EXPECT_TRUE(record->relationshipNamed("moodTags")->toMany);
}

// A record arrives from insertRecord with its description already attached. Three records
// therefore give six identifiers, and all six share one set, so a description may not reuse its
// record's identifier either.
TEST_F(MoodRecordTest, InsertedRecordsAndDescriptionsGetIdentifiersThatInsertingCodeMayReplace) {
    std::set<std::string> seen;
    for (int i = 0; i < 3; ++i) {
        auto record = insertRecord(5);
        for (auto identifier : {record->uniqueIdentifier(), record->moodDescription()->uniqueIdentifier()}) {
            ASSERT_TRUE(identifier);
            EXPECT_EQ(identifier->size(), 36u) << *identifier;
            EXPECT_TRUE(seen.insert(*identifier).second) << "repeated " << *identifier;
        }
    }
    // The replacement happens before the first save of these objects, and the save must not put
    // generated identifiers back.
    auto restored = insertRecord(7);
    restored->setUniqueIdentifier("record-from-backup");
    restored->moodDescription()->setUniqueIdentifier("description-from-backup");
    save();

    // The store holds four records here. Without the count, the test would pass even if the
    // renamed record had vanished, because the check inside the loop would never run.
    int found = 0;
    auto reader = newContext();
    for (const auto& record : fetchAll<MoodRecord>(reader, kMoodRecordEntityName)) {
        if (record->uniqueIdentifier() != "record-from-backup") continue;
        ++found;
        EXPECT_EQ(record->moodDescription()->uniqueIdentifier(), "description-from-backup");
    }
    EXPECT_EQ(found, 1);
}

TEST_F(MoodRecordTest, ValuesAndRelationshipsSurviveTheStore) {
    const auto when = testsupport::utcDate(2024, 3, 9, 18, 30);
    auto record = insertRecord(9, "#run:5km in the park");
    record->setDate(when);
    auto description = record->moodDescription();
    description->setWasEdited(true);
    description->setLatitude(48.2);
    description->setLongitude(16.4);
    auto tag = insertTag("run");
    tag->setTagUnit("km");
    record->addMoodTagsObject(tag);
    EXPECT_EQ(description->latitude(), 48.2);
    // This also puts a second record in the store, which is why the stored one is picked by its
    // level of 9 below.
    EXPECT_EQ(insertRecord(1)->moodDescription()->latitude(), -1) << "no place by default";
    save();

    auto other = newContext();
    std::shared_ptr<MoodRecord> stored;
    for (const auto& r : fetchAll<MoodRecord>(other, kMoodRecordEntityName))
        if (r->moodLevel() == 9) stored = r;
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->date(), when);
    auto storedDescription = stored->moodDescription();
    ASSERT_TRUE(storedDescription);
    // This compares pointers: within one context, following the relationship back must lead to the
    // same object that the fetch returned.
    EXPECT_EQ(storedDescription->moodRecord(), stored);
    EXPECT_EQ(storedDescription->comment(), "#run:5km in the park");
    EXPECT_TRUE(storedDescription->wasEdited());
    EXPECT_EQ(storedDescription->longitude(), 16.4);
    // A photo name that was never set comes back as no value, not as an empty string.
    EXPECT_EQ(storedDescription->photoName(), std::nullopt);
    ASSERT_EQ(stored->moodTags().size(), 1u);
    auto storedTag = stored->moodTags().front();
    EXPECT_EQ(storedTag->tagUnit(), "km");
    // Only the record's side was set with addMoodTagsObject, so the tag's side must have been
    // filled in as the inverse.
    ASSERT_EQ(storedTag->moodRecords().size(), 1u);
    EXPECT_EQ(storedTag->moodRecords().front(), stored);
}

TEST_F(MoodRecordTest, TheScreensFetchesRunOnTheModel) {
    auto work = insertTag("work");
    auto sleep = insertTag("sleep");
    const auto day = testsupport::utcDate(2024, 5, 1);
    struct Entry {
        int level;
        double hours;  // after the start of the day
        bool placed;
        std::vector<std::shared_ptr<MoodTag>> tags;
    };
    // Levels 1, 2 and 4 lie one to three hours into the day, while level 3 at 30 hours falls on
    // the next one. Level 2 gets no place and so keeps the default coordinates of -1.
    const std::vector<Entry> entries = {
        {1, 1, true, {work}}, {2, 2, false, {work, sleep}}, {3, 30, true, {sleep}}, {4, 3, true, {}}};
    for (const auto& e : entries) {
        auto record = insertRecord(e.level);
        record->setDate(day.addingTimeInterval(e.hours * 3600));
        if (e.placed) {
            record->moodDescription()->setLatitude(48.2);
            record->moodDescription()->setLongitude(16.4);
        }
        for (const auto& tag : e.tags) record->addMoodTagsObject(tag);
    }
    save();

    struct Case {
        std::string format;
        std::vector<data::PredicateArgument> arguments;
        std::set<int64_t> levels;
    };
    // The range ends at 86399 seconds, the last whole second of the day, which drops level 3.
    // Asking for either tag within that day also drops the untagged level 4 and leaves 1 and 2.
    // The place test removes only level 2, whose coordinates are both -1. The subqueries find
    // sleep on levels 2 and 3, and the name nothing adds no record to them.
    const std::vector<Case> cases = {
        {"date >= %@ && date <= %@", {day, day.addingTimeInterval(86399)}, {1, 2, 4}},
        {"date >= %@ && date <= %@ && (ANY moodTags IN %@)",
         {day, day.addingTimeInterval(86399), std::vector<data::ObjectPtr>{work, sleep}}, {1, 2}},
        {"moodDescription.longitude != %@ AND moodDescription.latitude != %@", {-1, -1}, {1, 3, 4}},
        {"SUBQUERY(moodTags, $x, $x.tagName == %@).@count > 0 OR SUBQUERY(moodTags, $x, $x.tagName == %@).@count > 0",
         {"sleep", "nothing"}, {2, 3}},
    };
    for (const auto& c : cases) {
        data::FetchRequest request(kMoodRecordEntityName);
        // One error serves both the parse and the fetch, so a message from either shows up in the
        // failure text.
        foundation::Error error;
        request.predicate = data::Predicate::parse(c.format, c.arguments, &error);
        ASSERT_TRUE(request.predicate) << c.format << ": " << error.localizedDescription();
        request.sortDescriptors = {{"date", true}};
        // Collecting into a set leaves the order unchecked; the sort descriptor is there only to
        // be run along with the predicate.
        std::set<int64_t> levels;
        for (const auto& record : moodObjectsOfClass<MoodRecord>(context->executeFetchRequest(request, &error)))
            levels.insert(record->moodLevel());
        EXPECT_TRUE(error.domain.empty()) << c.format << ": " << error.localizedDescription();
        EXPECT_EQ(levels, c.levels) << c.format;
    }
}

}  // namespace
