#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "app/recording/MoodRecordState.h"
#include "app/recording/MoodTagEditing.h"
#include "tests/support/TwoSyncDevicesTest.h"

namespace {

using testsupport::SyncDevice;

// A rename that merges "tea" into "walk" and whose save fails leaves its changes in the context: the entry moved
// to "walk" and "tea" deleted. When the next save also names "tea" in a note, the tag must stay one object of that
// name: a delete and an insert of one identity in one save cannot both reach the other devices.
class SyncTagNamedAgainTest : public testsupport::TwoSyncDevicesTest {
protected:
    // Both devices anew under `folder`, with "e1" on "tea" and a tag "walk".
    void start(const std::string& folder) {
        a.reset();
        b.reset();
        a = std::make_unique<SyncDevice>("A", root.path() + "/" + folder + "/A");
        b = std::make_unique<SyncDevice>("B", root.path() + "/" + folder + "/B");
        auto moved = insert(*a, "e1");
        auto tea = a->context->insert<MoodTag>(kMoodTagEntityName);
        tea->setTagName("tea");
        moved->addMoodTagsObject(tea);
        a->context->insert<MoodTag>(kMoodTagEntityName)->setTagName("walk");
        ASSERT_TRUE(a->save());
        ASSERT_NO_FATAL_FAILURE(deliver(*a, *b));
    }

    // The failed rename's leftovers, unsaved on A.
    void renameUnsaved() {
        auto result = MoodTagEditing::renameTag(a->context, tag(*a, "tea"), "walk", "", nullptr);
        ASSERT_EQ(result, MoodTagEditing::RenameResult::Renamed);
        ASSERT_TRUE(tag(*a, "walk"));
    }

    static std::string tagRow(const std::map<std::string, std::string>& snapshot, const std::string& name) {
        auto found = snapshot.find(std::string(kMoodTagEntityName) + ":" + name);
        return found == snapshot.end() ? "(none)" : found->second;
    }

    // Both devices hold the same rows, no identity twice; B's snapshot for the caller's own checks.
    std::map<std::string, std::string> expectAlike() {
        const auto here = testsupport::syncSnapshot(*a);
        const auto there = testsupport::syncSnapshot(*b);
        EXPECT_EQ(here, there);
        for (const auto& [key, value] : there) EXPECT_EQ(value.find("TWICE"), std::string::npos) << key;
        return there;
    }
};

TEST_F(SyncTagNamedAgainTest, AnEntryMovedOffATagNamedAgainInTheSameSaveLeavesItEverywhere) {
    ASSERT_NO_FATAL_FAILURE(start("one"));
    ASSERT_NO_FATAL_FAILURE(renameUnsaved());
    MoodRecordState::applyTagsOfNote(*insert(*a, "f1"), "#tea");
    ASSERT_TRUE(a->save());
    ASSERT_NO_FATAL_FAILURE(deliver(*a, *b));

    const auto there = expectAlike();
    EXPECT_NE(tagRow(there, "tea").find("moodRecords=[f1,]"), std::string::npos) << tagRow(there, "tea");
    EXPECT_NE(tagRow(there, "walk").find("moodRecords=[e1,]"), std::string::npos) << tagRow(there, "walk");
}

// B links an entry to "tea" while A holds the unsaved delete; A merges it, then saves. The link B made is no
// change of A's save: named again, the tag keeps it on both devices; left deleted, it goes on both.
TEST_F(SyncTagNamedAgainTest, ALinkMergedInToAPendingDeletedTagEndsAlikeOnBothDevices) {
    struct Case {
        bool namedAgain;
        const char* tea;  // the tag's row on both devices afterwards
    };
    for (const Case& c : {Case{true, "moodRecords=[f1,g1,]"}, Case{false, "(none)"}}) {
        SCOPED_TRACE(c.namedAgain ? "named again" : "left deleted");
        ASSERT_NO_FATAL_FAILURE(start(c.namedAgain ? "again" : "deleted"));
        ASSERT_NO_FATAL_FAILURE(renameUnsaved());
        insert(*b, "g1")->addMoodTagsObject(tag(*b, "tea"));
        ASSERT_TRUE(b->save());
        ASSERT_NO_FATAL_FAILURE(deliver(*b, *a));
        MoodRecordState::applyTagsOfNote(*insert(*a, "f1"), c.namedAgain ? "#tea" : "#walk");
        ASSERT_TRUE(a->save());
        ASSERT_NO_FATAL_FAILURE(deliver(*a, *b));

        const auto here = testsupport::syncSnapshot(*a);
        const auto there = testsupport::syncSnapshot(*b);
        EXPECT_EQ(here, there);
        EXPECT_NE(tagRow(there, "tea").find(c.tea), std::string::npos) << tagRow(there, "tea");
        EXPECT_NE(tagRow(here, "tea").find(c.tea), std::string::npos) << tagRow(here, "tea");
    }
}

// Another context on A's store deletes a tag for good, and its notice has not reached A's context, which holds an
// unsaved delete of it: the tag cannot come back, so the note makes a new one and the save goes through.
TEST_F(SyncTagNamedAgainTest, ATagRemovedFromTheStoreMeanwhileIsMadeAnewAndTheSaveSucceeds) {
    ASSERT_NO_FATAL_FAILURE(start("gone"));
    auto mint = a->context->insert<MoodTag>(kMoodTagEntityName);
    mint->setTagName("mint");
    ASSERT_TRUE(a->save());
    a->context->deleteObject(mint);
    auto other = data::Context::make();
    other->setPersistentStoreCoordinator(a->context->persistentStoreCoordinator());
    foundation::Error error;
    for (const auto& object : other->executeFetchRequest(data::FetchRequest(kMoodTagEntityName), &error))
        if (auto found = std::dynamic_pointer_cast<MoodTag>(object); found && found->tagName() == "mint") other->deleteObject(found);
    ASSERT_TRUE(other->save(&error)) << error.localizedDescription();

    MoodRecordState::applyTagsOfNote(*insert(*a, "f1"), "#mint");
    ASSERT_TRUE(a->context->save(&error)) << error.localizedDescription();
    auto made = tag(*a, "mint");
    ASSERT_TRUE(made);
    EXPECT_NE(made, mint);
    EXPECT_EQ(made->moodRecords().size(), 1u);
}

// The failed rename renamed "tea" in place; the next save names "tea" again. The name is still that tag's on the
// other devices, so the tag takes it back and the save links the new entry to it: one tag, alike everywhere.
TEST_F(SyncTagNamedAgainTest, ATagRenamedInPlaceTakesItsNameBackWhenTheSameSaveNamesIt) {
    ASSERT_NO_FATAL_FAILURE(start("inplace"));
    ASSERT_EQ(MoodTagEditing::renameTag(a->context, tag(*a, "tea"), "chai", "", nullptr),
              MoodTagEditing::RenameResult::Renamed);
    MoodRecordState::applyTagsOfNote(*insert(*a, "f1"), "#tea");
    ASSERT_TRUE(a->save());
    ASSERT_NO_FATAL_FAILURE(deliver(*a, *b));

    const auto there = expectAlike();
    EXPECT_NE(tagRow(there, "tea").find("moodRecords=[e1,f1,]"), std::string::npos) << tagRow(there, "tea");
}

// An entry deleted in A's context and not saved (its save refused over a merge's change) while a merge links it
// to a new tag: the save that then deletes it must cut that link too, so the tag counts its entries alike on
// both devices.
class SyncPendingDeleteBesideMergeTest : public testsupport::TwoSyncDevicesTest {};

TEST_F(SyncPendingDeleteBesideMergeTest, ALinkMergedInToAnEntryPendingDeletionGoesWithIt) {
    auto e1 = insert(*a, "e1");
    insert(*a, "e2");
    ASSERT_TRUE(a->save());
    ASSERT_NO_FATAL_FAILURE(deliver(*a, *b));
    a->context->deleteObject(e1->moodDescription());
    a->context->deleteObject(e1);
    auto walk = b->context->insert<MoodTag>(kMoodTagEntityName);
    walk->setTagName("walk");
    entry(*b, "e1")->addMoodTagsObject(walk);
    entry(*b, "e2")->addMoodTagsObject(walk);
    ASSERT_TRUE(b->save());
    ASSERT_NO_FATAL_FAILURE(deliver(*b, *a));
    ASSERT_TRUE(a->save());
    ASSERT_NO_FATAL_FAILURE(deliver(*a, *b));
    for (SyncDevice* d : {a.get(), b.get()}) {
        SCOPED_TRACE(d == a.get() ? "A" : "B");
        auto fresh = data::Context::make();
        fresh->setPersistentStoreCoordinator(d->context->persistentStoreCoordinator());
        foundation::Error error;
        auto tags = moodObjectsOfClass<MoodTag>(fresh->executeFetchRequest(data::FetchRequest(kMoodTagEntityName), &error));
        ASSERT_EQ(tags.size(), 1u);
        EXPECT_EQ(tags[0]->moodRecords().size(), 1u);
        EXPECT_EQ(tags[0]->frequency(), 1);
    }
}

}  // namespace
