/*
 * Checks how revisions and sets of revisions identify themselves, compare and combine. Sets are
 * built by setOf() or by hand and flattened by numbers(), so one string comparison covers stores,
 * numbers, counts and their order. Two tests are built around tables whose rows all go through the
 * same checks; the other two follow merging and editing step by step. The duplicate test also
 * replaces the log sink, which has to be undone before the vector it captures goes away.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "app/sync/engine/MVNFoundation.h"
#include "app/sync/engine/MVNRevision.h"
#include "platform/foundation/Log.h"

namespace {

// {store: revision number} with global count 10 * number.
MVNRevisionSet setOf(std::initializer_list<std::pair<const char*, int64_t>> entries) {
    MVNRevisionSet set;
    for (const auto& [store, number] : entries) set.addRevision(MVNRevision(store, number, number * 10));
    return set;
}

// The store is dereferenced unchecked, which holds because a set does not take in a revision
// without one. An empty set gives an empty string, and each entry ends in a space that the
// expected strings must carry too.
std::string numbers(const MVNRevisionSet& set) {
    std::string out;
    for (const auto& revision : set.revisions())
        out += *revision.persistentStoreIdentifier + ":" + std::to_string(revision.revisionNumber) + "/" +
               std::to_string(revision.globalCount) + " ";
    return out;
}

TEST(MVNRevisionTest, RevisionIdentityAndOrder) {
    MVNRevision none;
    EXPECT_FALSE(none.persistentStoreIdentifier);
    EXPECT_EQ(none.revisionNumber, -1);
    EXPECT_EQ(none.globalCount, -1);
    EXPECT_EQ(none.uniqueIdentifier(), "-1_-1_");
    EXPECT_EQ(MVNRevision("A", 3, 7).uniqueIdentifier(), "7_3_A");
    EXPECT_EQ(MVNRevision("A", 3, 7).description(), "store id: A\nrevision: 3\nglobal count: 7");

    struct Case {
        MVNRevision a, b;
        // Zero does not mean equal: A at revision 3 with count 1 and with count 9 compare as 0,
        // yet equality also looks at the count.
        int compare;
        bool equal;
    } cases[] = {
        {{"A", 3, 1}, {"A", 3, 9}, 0, false},    // same store and number, other counts
        {{"A", 2, 9}, {"A", 3, 1}, -1, false},   // one store: numbers
        {{"A", 9, 1}, {"B", 1, 2}, -1, false},   // two stores: counts only
        {{"A", 1, 5}, {"B", 9, 5}, 0, false},
        {{std::nullopt, 1, 2}, {std::nullopt, 9, 1}, 1, false},  // two absent stores are not one store
        {{"A", 3, 4}, {"A", 3, 4}, 0, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.compare(c.b), c.compare) << c.a.uniqueIdentifier() << " vs " << c.b.uniqueIdentifier();
        EXPECT_EQ(c.a == c.b, c.equal) << c.a.uniqueIdentifier() << " vs " << c.b.uniqueIdentifier();
        // Stricter than a hash has to be: unequal pairs must hash apart as well, so a new row
        // whose hashes happen to collide would fail here.
        EXPECT_EQ(c.a.hash() == c.b.hash(), c.equal);
    }
}

TEST(MVNRevisionTest, SetOperationsAsATable) {
    struct Case {
        MVNRevisionSet a, b;
        // A set is behind when no store of it is ahead and some store is lower or absent. Zero
        // covers equal sets and also sets that are each ahead somewhere: A5 B1 against A4 B2 gives
        // 0 both ways.
        int compare;          // a.compare(b)
        int reverse;          // b.compare(a)
        bool equal;
        // A store held by one set only is kept in the minimum too, so A5 with A5 B0 still yields
        // B:0/0.
        std::string minimum, maximum;
    } cases[] = {
        {{}, {}, 0, 0, true, "", ""},
        {setOf({{"A", 5}}), setOf({{"A", 5}, {"B", 0}}), -1, 1, false, "A:5/50 B:0/0 ", "A:5/50 B:0/0 "},
        {setOf({{"A", 5}, {"B", 1}}), setOf({{"A", 4}, {"B", 2}}), 0, 0, false, "A:4/40 B:1/10 ", "A:5/50 B:2/20 "},
        {setOf({{"A", 5}, {"B", 2}}), setOf({{"A", 3}, {"C", 7}}), 0, 0, false, "A:3/30 B:2/20 C:7/70 ",
         "A:5/50 B:2/20 C:7/70 "},
        {setOf({{"A", 1}, {"B", 1}}), setOf({{"A", 2}, {"B", 1}}), -1, 1, false, "A:1/10 B:1/10 ", "A:2/20 B:1/10 "},
        {setOf({{"A", 2}}), setOf({{"A", 2}}), 0, 0, true, "A:2/20 ", "A:2/20 "},
        {setOf({{"A", 2}}), {}, 1, -1, false, "A:2/20 ", "A:2/20 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(numbers(c.a) + "| " + numbers(c.b));
        EXPECT_EQ(c.a.compare(c.b), c.compare);
        EXPECT_EQ(c.b.compare(c.a), c.reverse);
        EXPECT_EQ(c.a.isEqualToRevisionSet(c.b), c.equal);
        EXPECT_EQ(numbers(c.a.revisionSetByTakingStoreWiseMinimumWithRevisionSet(c.b)), c.minimum);
        EXPECT_EQ(numbers(c.a.revisionSetByTakingStoreWiseMaximumWithRevisionSet(c.b)), c.maximum);
    }
}

TEST(MVNRevisionTest, CombinationsTakeNumberAndCountIndependentlyAndLeaveTheOperandsWhole) {
    // Built by hand because setOf() ties the count to the number. Here the minimum takes 3 from b
    // and 1 from a, a pair neither operand held.
    MVNRevisionSet a, b;
    a.addRevision(MVNRevision("A", 5, 1));
    b.addRevision(MVNRevision("A", 3, 8));
    EXPECT_EQ(numbers(a.revisionSetByTakingStoreWiseMinimumWithRevisionSet(b)), "A:3/1 ");
    EXPECT_EQ(numbers(a.revisionSetByTakingStoreWiseMaximumWithRevisionSet(b)), "A:5/8 ");
    EXPECT_EQ(numbers(a), "A:5/1 ");
    EXPECT_EQ(numbers(b), "A:3/8 ");
    EXPECT_EQ(numbers(MVNRevisionSet::revisionSetByTakingStoreWiseMaximumOfRevisionSets({})), "");
    EXPECT_EQ(numbers(MVNRevisionSet::revisionSetByTakingStoreWiseMaximumOfRevisionSets(
                  {setOf({{"A", 1}}), setOf({{"A", 4}, {"B", 2}}), setOf({{"B", 1}, {"C", 3}})})),
              "A:4/40 B:2/20 C:3/30 ");
    // Equal sets with other global counts are still equal.
    EXPECT_TRUE(a.isEqualToRevisionSet(setOf({{"A", 5}})));
}

TEST(MVNRevisionTest, DuplicateAddReplacesAndLogsAndRemovalsGoByStore) {
    std::vector<std::string> errors;
    // The message is copied into a string, as the view need not outlive the call.
    foundation::setLogSink([&](foundation::LogLevel level, std::string_view, std::string_view message) {
        if (level == foundation::LogLevel::Error) errors.emplace_back(message);
    });
    MVNRevisionSet set = setOf({{"A", 1}, {"B", 2}});
    set.addRevision(MVNRevision("A", 7, 70));
    // Put back before the checks, since a failed ASSERT returns early and the sink refers to a
    // local.
    foundation::setLogSink({});
    EXPECT_EQ(set.numberOfRevisions(), 2u);
    EXPECT_EQ(set.revisionForPersistentStoreIdentifier("A")->revisionNumber, 7);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Found duplicate store in revision set. Existing Set: "), std::string::npos);
    // The logged set still shows A at 1, so the text is made before the replacement.
    EXPECT_NE(errors[0].find("Store: A, Global Count: 10, Revision: 1"), std::string::npos);
    EXPECT_NE(errors[0].find("\rNew Rev: store id: A\nrevision: 7"), std::string::npos);

    set.addRevision(MVNRevision(std::nullopt, 3, 3));  // cannot be filed
    EXPECT_EQ(set.numberOfRevisions(), 2u);
    set.removeRevision(MVNRevision("A", 99, 99));  // whatever its numbers
    EXPECT_EQ(set.persistentStoreIdentifiers(), std::set<std::string>{"B"});
    set.removeRevisionForPersistentStoreIdentifier("B");
    // Removing a store the set does not hold changes nothing.
    set.removeRevisionForPersistentStoreIdentifier("Z");
    EXPECT_EQ(set.numberOfRevisions(), 0u);
    EXPECT_EQ(set.revisionForPersistentStoreIdentifier("B"), nullptr);
}

}  // namespace
