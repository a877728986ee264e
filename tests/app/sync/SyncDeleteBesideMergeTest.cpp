#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/SyncDevice.h"
#include "tests/support/SyncSnapshot.h"
#include "tests/support/TempDataRoot.h"

namespace {

using testsupport::SyncDevice;

// A merge that ran beside a save could find the entry the save deleted already gone, insert it anew, move its
// global identifier's store URI to that insert and then fail its commit over the save: the record named an
// object that was never stored. The save's delete (and a later update) must still find the record by the
// entry's identifier, or the delete never reaches the others and the next merge brings the entry back.
class SyncDeleteBesideMergeTest : public testing::Test {
protected:
    void SetUp() override {
        a = std::make_unique<SyncDevice>("A", root.path() + "/A");
        b = std::make_unique<SyncDevice>("B", root.path() + "/B");
        auto record = b->context->insert<MoodRecord>(kMoodRecordEntityName);
        auto description = b->context->insert<MoodDescription>(kMoodDescriptionEntityName);
        record->setUniqueIdentifier("e1");
        description->setUniqueIdentifier("e1-d");
        record->setMoodDescription(description);
        record->setMoodLevel(3);
        record->setDate(foundation::Date::fromReferenceInterval(800000000));
        ASSERT_TRUE(b->save());
        testsupport::handOver(*b, *a);
        ASSERT_FALSE(a->merge());
        // As the failed merge left them: each record names an insert that was never stored.
        auto events = a->eventStore->managedObjectContext();
        events->performAndWait([&] {
            foundation::Error error;
            for (const auto& object : events->executeFetchRequest(data::FetchRequest("MVNGlobalIdentifier"), &error))
                if (auto id = std::dynamic_pointer_cast<MVNGlobalIdentifier>(object); id && id->storeURI())
                    id->setStoreURI(*id->storeURI() + "999");
            ASSERT_TRUE(events->save(&error)) << error.localizedDescription();
        });
    }

    std::shared_ptr<MoodRecord> entry(SyncDevice& d) {
        foundation::Error error;
        auto found = moodObjectsOfClass<MoodRecord>(d.context->executeFetchRequest(data::FetchRequest(kMoodRecordEntityName), &error));
        return found.empty() ? nullptr : found.front();
    }

    testsupport::TempDataRoot root;
    std::unique_ptr<SyncDevice> a, b;
};

TEST_F(SyncDeleteBesideMergeTest, TheDeleteStillReachesTheOthersAndTheEntryStaysGone) {
    auto record = entry(*a);
    ASSERT_TRUE(record);
    a->context->deleteObject(record->moodDescription());
    a->context->deleteObject(record);
    ASSERT_TRUE(a->save());
    testsupport::handOver(*a, *b);
    ASSERT_FALSE(b->merge());
    EXPECT_FALSE(entry(*b));
    ASSERT_FALSE(a->merge());
    EXPECT_FALSE(entry(*a));
}

TEST_F(SyncDeleteBesideMergeTest, AnUpdateStillReachesTheOthers) {
    auto record = entry(*a);
    ASSERT_TRUE(record);
    record->setMoodLevel(8);
    ASSERT_TRUE(a->save());
    testsupport::handOver(*a, *b);
    ASSERT_FALSE(b->merge());
    ASSERT_TRUE(entry(*b));
    EXPECT_EQ(entry(*b)->moodLevel(), 8);
}

}  // namespace
