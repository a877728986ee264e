#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/TwoSyncDevicesTest.h"

namespace {

using testsupport::SyncDevice;

// A tag is known on every device by its name: renamed in place, it is another tag to the others, and a new
// tag of the old name is a third one. Both must reach the other devices whole, each with its own links.
class SyncTagRenameTest : public testsupport::TwoSyncDevicesTest {
protected:
    void deliver() { TwoSyncDevicesTest::deliver(*a, *b); }
};

TEST_F(SyncTagRenameTest, ARenamedTagAndANewTagOfItsOldNameBothArriveWithTheirLinks) {
    auto first = insert(*a, "r1");
    auto run = a->context->insert<MoodTag>(kMoodTagEntityName);
    run->setTagName("run");
    first->addMoodTagsObject(run);
    ASSERT_TRUE(a->save());
    deliver();

    run->setTagName("walk");
    ASSERT_TRUE(a->save());
    auto second = insert(*a, "r2");
    auto again = a->context->insert<MoodTag>(kMoodTagEntityName);
    again->setTagName("run");
    second->addMoodTagsObject(again);
    ASSERT_TRUE(a->save());
    // A later change of the renamed tag must find its identity too.
    run->setTagUnit("km");
    ASSERT_TRUE(a->save());
    deliver();

    const auto there = testsupport::syncSnapshot(*b);
    EXPECT_EQ(there, testsupport::syncSnapshot(*a));
    const std::string tags = kMoodTagEntityName;
    ASSERT_TRUE(there.count(tags + ":walk"));
    ASSERT_TRUE(there.count(tags + ":run"));
    EXPECT_NE(there.at(tags + ":walk").find("tagUnit=[\"km\"]"), std::string::npos) << there.at(tags + ":walk");
    EXPECT_NE(there.at(tags + ":walk").find("moodRecords=[r1,]"), std::string::npos) << there.at(tags + ":walk");
    EXPECT_NE(there.at(tags + ":run").find("moodRecords=[r2,]"), std::string::npos) << there.at(tags + ":run");
    for (const auto& [key, value] : there) EXPECT_EQ(value.find("TWICE"), std::string::npos) << key;

    // And back on A from B's side: a rename on B travels the same way.
    auto walkOnB = tag(*b, "walk");
    ASSERT_TRUE(walkOnB);
    walkOnB->setTagName("stroll");
    ASSERT_TRUE(b->save());
    testsupport::handOver(*b, *a);
    auto error = a->merge();
    ASSERT_FALSE(error) << error->localizedDescription();
    EXPECT_EQ(testsupport::syncSnapshot(*a), testsupport::syncSnapshot(*b));
    EXPECT_FALSE(tag(*a, "walk"));
    auto stroll = tag(*a, "stroll");
    ASSERT_TRUE(stroll);
    EXPECT_EQ(stroll->moodRecords().size(), 1u);
}

}  // namespace
