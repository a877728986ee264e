#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/SyncDevice.h"
#include "tests/support/SyncSnapshot.h"
#include "tests/support/TempDataRoot.h"

namespace {

using testsupport::SyncDevice;

// Events that arrive out of order: a store whose next revision is not here yet waits, whole, while the other
// stores go on; once the missing one arrives, everything is integrated and nothing is skipped.
class SyncLateEventsTest : public testing::Test {
protected:
    void SetUp() override {
        a = std::make_unique<SyncDevice>("A", root.path() + "/A");
        b = std::make_unique<SyncDevice>("B", root.path() + "/B");
        c = std::make_unique<SyncDevice>("C", root.path() + "/C");
    }

    static void insert(SyncDevice& d, const std::string& id, int level) {
        auto scope = d.use();
        auto record = d.context->insert<MoodRecord>(kMoodRecordEntityName);
        auto description = d.context->insert<MoodDescription>(kMoodDescriptionEntityName);
        record->setUniqueIdentifier(id);
        description->setUniqueIdentifier(id + "-d");
        record->setMoodDescription(description);
        record->setMoodLevel(level);
        record->setDate(foundation::Date::fromReferenceInterval(800000000));
        ASSERT_TRUE(d.save());
    }

    static bool has(const SyncDevice& d, const std::string& id) {
        return testsupport::syncSnapshot(d).count(std::string(kMoodRecordEntityName) + ":" + id) > 0;
    }

    static std::function<bool(const MVNRevision&)> only(int64_t revision) {
        return [revision](const MVNRevision& own) { return own.revisionNumber == revision; };
    }

    testsupport::TempDataRoot root;
    std::unique_ptr<SyncDevice> a, b, c;
};

TEST_F(SyncLateEventsTest, AStoreWithItsNextRevisionMissingWaitsAndTheOthersGoOn) {
    insert(*a, "a0", 1);  // revision 0 of A: late
    insert(*a, "a1", 2);  // revision 1 of A: here first
    insert(*c, "c0", 3);
    ASSERT_EQ(testsupport::handOver(*a, *b, only(1)), 1u);
    testsupport::handOver(*c, *b);

    auto error = b->merge();
    ASSERT_FALSE(error) << error->localizedDescription();
    EXPECT_FALSE(has(*b, "a1")) << "revision 1 integrated ahead of revision 0";
    EXPECT_TRUE(has(*b, "c0")) << "the store with nothing missing waited too";

    // B's own save after that merge names only what B integrated of A.
    insert(*b, "b0", 4);
    testsupport::handOver(*a, *b, only(0));
    error = b->merge();
    ASSERT_FALSE(error) << error->localizedDescription();
    EXPECT_TRUE(has(*b, "a0"));
    EXPECT_TRUE(has(*b, "a1"));

    // A third device takes B's events with A's: no dependency of B's points past what A has published.
    testsupport::handOver(*a, *c);
    testsupport::handOver(*b, *c);
    error = c->merge();
    ASSERT_FALSE(error) << error->localizedDescription();
    for (const char* id : {"a0", "a1", "b0", "c0"}) EXPECT_TRUE(has(*c, id)) << id;
}

// An event built over a revision that has not arrived waits, with the rest of its store; what came before it
// in that store goes on, and the run itself does not fail.
TEST_F(SyncLateEventsTest, AnEventOverAMissingRevisionWaitsWithTheRestOfItsStore) {
    insert(*a, "a0", 1);
    insert(*b, "b-before", 2);  // revision 0 of B, built over nothing of A
    testsupport::handOver(*a, *b);
    ASSERT_FALSE(b->merge());   // revision 1 of B, over A's revision 0
    insert(*b, "b-after", 3);   // revision 2 of B
    // C gets B's own events, not A's that B holds.
    const auto bStore = b->eventStore->persistentStoreIdentifier();
    testsupport::handOver(*b, *c, [&](const MVNRevision& own) { return own.persistentStoreIdentifier == bStore; });
    auto error = c->merge();
    ASSERT_FALSE(error) << error->localizedDescription();
    EXPECT_TRUE(has(*c, "b-before"));
    EXPECT_FALSE(has(*c, "a0"));
    EXPECT_FALSE(has(*c, "b-after"));

    testsupport::handOver(*a, *c);
    error = c->merge();
    ASSERT_FALSE(error) << error->localizedDescription();
    for (const char* id : {"a0", "b-before", "b-after"}) EXPECT_TRUE(has(*c, id)) << id;
}

}  // namespace
