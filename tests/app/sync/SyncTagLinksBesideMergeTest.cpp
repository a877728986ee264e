#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/TwoSyncDevicesTest.h"

namespace {

using testsupport::SyncDevice;

// A merge lands while the device's context holds an unsaved entry on a tag whose entries it has read (a save
// that failed over the merge keeps its changes so). The merge took another entry off that tag; the device's next
// save must write its own entry onto the tag as the merge left it, not the entries as read before, which would
// link the other entry again on this device alone, with no event to tell the others.
class SyncTagLinksBesideMergeTest : public testsupport::TwoSyncDevicesTest {};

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
