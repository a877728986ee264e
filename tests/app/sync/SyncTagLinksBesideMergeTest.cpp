#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/SyncDevice.h"
#include "tests/support/SyncSnapshot.h"
#include "tests/support/TempDataRoot.h"

namespace {

using testsupport::SyncDevice;

// A merge lands while the device's context holds an unsaved entry on a tag whose entries it has read (a save
// that failed over the merge keeps its changes so). The merge took another entry off that tag; the device's next
// save must write its own entry onto the tag as the merge left it, not the entries as read before, which would
// link the other entry again on this device alone, with no event to tell the others.
class SyncTagLinksBesideMergeTest : public testing::Test {
protected:
    void SetUp() override {
        a = std::make_unique<SyncDevice>("A", root.path() + "/A");
        b = std::make_unique<SyncDevice>("B", root.path() + "/B");
    }

    static std::shared_ptr<MoodRecord> insert(SyncDevice& d, const std::string& id) {
        auto record = d.context->insert<MoodRecord>(kMoodRecordEntityName);
        auto description = d.context->insert<MoodDescription>(kMoodDescriptionEntityName);
        record->setUniqueIdentifier(id);
        description->setUniqueIdentifier(id + "-d");
        record->setMoodDescription(description);
        record->setMoodLevel(5);
        record->setDate(foundation::Date::fromReferenceInterval(800000000));
        return record;
    }

    static std::shared_ptr<MoodTag> tag(SyncDevice& d, const std::string& name) {
        foundation::Error error;
        for (const auto& t : moodObjectsOfClass<MoodTag>(d.context->executeFetchRequest(data::FetchRequest(kMoodTagEntityName), &error)))
            if (t->tagName() == name) return t;
        return nullptr;
    }

    static std::shared_ptr<MoodRecord> entry(SyncDevice& d, const std::string& id) {
        foundation::Error error;
        for (const auto& r : moodObjectsOfClass<MoodRecord>(d.context->executeFetchRequest(data::FetchRequest(kMoodRecordEntityName), &error)))
            if (r->uniqueIdentifier() == id) return r;
        return nullptr;
    }

    static void deliver(SyncDevice& from, SyncDevice& to) {
        testsupport::handOver(from, to);
        auto error = to.merge();
        ASSERT_FALSE(error) << error->localizedDescription();
    }

    testsupport::TempDataRoot root;
    std::unique_ptr<SyncDevice> a, b;
};

TEST_F(SyncTagLinksBesideMergeTest, AnEntryTakenOffATagElsewhereStaysOffItHere) {
    auto shared = insert(*a, "c2");
    auto kept = insert(*a, "b1");
    auto walk = a->context->insert<MoodTag>(kMoodTagEntityName);
    walk->setTagName("walk");
    shared->addMoodTagsObject(walk);
    kept->addMoodTagsObject(walk);
    ASSERT_TRUE(a->save());
    ASSERT_NO_FATAL_FAILURE(deliver(*a, *b));

    // On B the entry's note no longer names the tag; a new entry there takes it.
    entry(*b, "c2")->removeMoodTagsObject(tag(*b, "walk"));
    insert(*b, "b2")->addMoodTagsObject(tag(*b, "walk"));
    ASSERT_TRUE(b->save());

    // A has read the tag's entries and holds a new one on it, unsaved, when B's change arrives.
    ASSERT_EQ(walk->moodRecords().size(), 2u);
    insert(*a, "a8")->addMoodTagsObject(walk);
    ASSERT_NO_FATAL_FAILURE(deliver(*b, *a));
    ASSERT_TRUE(a->save());
    ASSERT_NO_FATAL_FAILURE(deliver(*a, *b));

    const auto there = testsupport::syncSnapshot(*b);
    EXPECT_EQ(testsupport::syncSnapshot(*a), there);
    const std::string key = std::string(kMoodTagEntityName) + ":walk";
    ASSERT_TRUE(there.count(key));
    EXPECT_NE(there.at(key).find("moodRecords=[a8,b1,b2,]"), std::string::npos) << there.at(key);
}

}  // namespace
