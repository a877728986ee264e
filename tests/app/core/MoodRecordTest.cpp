/*
 * Checks the diary's data model and what its objects keep once they are saved. One test compares
 * the bundled model with a fixed table of entities, properties and inverses. The others insert
 * objects through the fixture, save, and fetch them in a second context, so that the values
 * compared come from the store and not from the objects just edited.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/core/MoodRecord.h"
#include "tests/support/DiaryStoreFixture.h"
#include "tests/support/DateFixtures.h"

namespace {

class MoodRecordTest : public DiaryStoreFixture {};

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
    ASSERT_EQ(model->entities().size(), 3u);
    for (const auto& e : expected) {
        const auto* entity = model->entityNamed(e.entity);
        ASSERT_NE(entity, nullptr) << e.entity;
        EXPECT_EQ(entity->className(), e.entity);
        auto names = entity->propertyNames();
        // Whole sets are compared, so an added property fails here just as a missing one does,
        // while their order does not matter.
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), e.properties) << e.entity;
    }
    const auto* record = model->entityNamed("MoodRecord");
    EXPECT_EQ(record->relationshipNamed("moodDescription")->inverse->name, "moodRecord");
    EXPECT_EQ(record->relationshipNamed("moodTags")->inverse->name, "moodRecords");
    EXPECT_TRUE(record->relationshipNamed("moodTags")->toMany);
}

TEST_F(MoodRecordTest, InsertedRecordsAndDescriptionsGetIdentifiersThatInsertingCodeMayReplace) {
    std::set<std::string> seen;
    for (int i = 0; i < 3; ++i) {
        auto record = insertRecord(5);
        // Both identifiers go into the same set, so a record that shared one with its own
        // description would fail too.
        for (auto identifier : {record->uniqueIdentifier(), record->moodDescription()->uniqueIdentifier()}) {
            ASSERT_TRUE(identifier);
            EXPECT_EQ(identifier->size(), 36u) << *identifier;
            EXPECT_TRUE(seen.insert(*identifier).second) << "repeated " << *identifier;
        }
    }
    auto restored = insertRecord(7);
    // Replaced before the save, which must not bring back the identifiers given at insertion.
    restored->setUniqueIdentifier("record-from-backup");
    restored->moodDescription()->setUniqueIdentifier("description-from-backup");
    save();

    int found = 0;
    auto reader = newContext();
    for (const auto& record : fetchAll<MoodRecord>(reader, kMoodRecordEntityName)) {
        // The save also wrote the three records from the loop above; they are passed over here.
        if (record->uniqueIdentifier() != "record-from-backup") continue;
        // Counts on instead of stopping at the first match, so that a duplicate would show.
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
    // Only the record's side is set. The tag's list of records, checked at the end, has to be
    // filled through the inverse relationship.
    record->addMoodTagsObject(tag);
    EXPECT_EQ(description->latitude(), 48.2);
    // This inserts a second record that is saved as well, which is why the search below picks its
    // record by mood level 9.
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
    // Compares pointers: within one context, the way back from the description must lead to the
    // same object, not to another copy.
    EXPECT_EQ(storedDescription->moodRecord(), stored);
    EXPECT_EQ(storedDescription->comment(), "#run:5km in the park");
    EXPECT_TRUE(storedDescription->wasEdited());
    EXPECT_EQ(storedDescription->longitude(), 16.4);
    // The photo name was never set, so it must come back as no value rather than as an empty
    // string.
    EXPECT_EQ(storedDescription->photoName(), std::nullopt);
    ASSERT_EQ(stored->moodTags().size(), 1u);
    auto storedTag = stored->moodTags().front();
    EXPECT_EQ(storedTag->tagUnit(), "km");
    ASSERT_EQ(storedTag->moodRecords().size(), 1u);
    EXPECT_EQ(storedTag->moodRecords().front(), stored);
}

}  // namespace
