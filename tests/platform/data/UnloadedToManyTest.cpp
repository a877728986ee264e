#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "tests/platform/data/StoreFixture.h"

// A to-many of a saved object that is changed before it is loaded keeps only the change: a count, a read and a
// save give what the same changes give on the loaded set, and the members nobody touched are never read.
namespace {

using data::ObjectPtr;

std::vector<std::string> uids(const std::vector<ObjectPtr>& objects, const char* key = "uid") {
    std::vector<std::string> out;
    for (const auto& object : objects) {
        auto value = object->valueForKey(key);
        out.push_back(value.isString() ? *value.asString() : "?");
    }
    return out;
}

class UnloadedToManyTest : public StoreFixture, public testing::WithParamInterface<const char*> {
protected:
    // The label "work" with r1..r4 in that order; s1 and s2 stored without it.
    void SetUp() override {
        storeType = GetParam();
        StoreFixture::SetUp();
        auto work = context->insertNewObject("Label");
        work->setValueForKey("name", "work");
        for (const char* uid : {"r1", "r2", "r3", "r4", "s1", "s2"}) {
            auto r = context->insertNewObject("Record");
            r->setValueForKey("uid", uid);
            if (uid[0] == 'r') work->addObjectForKey("records", r);
            made.emplace_back(uid, r);
        }
        save(context);
        for (const auto& [uid, r] : made) ids[uid] = r->objectID();
    }
    std::vector<std::pair<std::string, ObjectPtr>> made;
    std::map<std::string, data::ObjectID> ids;

    // One context's view: the label, and each record as it is first named (fetched, or inserted for "new").
    struct View {
        std::shared_ptr<data::Context> ctx;
        const std::map<std::string, data::ObjectID>* ids;
        ObjectPtr label;
        std::map<std::string, ObjectPtr> records;
        ObjectPtr record(const std::string& uid) {
            auto& r = records[uid];
            if (r) return r;
            if (uid == "new") {
                r = ctx->insertNewObject("Record");
                r->setValueForKey("uid", "new");
            } else {
                // By ID, so that nothing else is read.
                r = ctx->existingObjectWithID(ids->at(uid), nullptr);
            }
            return r;
        }
    };
    View view(bool loaded) {
        View v{contextOn(coordinator), &ids, nullptr, {}};
        v.label = only(v.ctx, "Label");
        if (loaded) v.label->objectsForKey("records");
        return v;
    }

    // "+x" / "-x": the label takes x in or lets it go; "x+" / "x-": x takes the label or drops it.
    static void run(View& v, const std::vector<std::string>& steps) {
        for (const auto& step : steps) {
            const bool labelSide = step[0] == '+' || step[0] == '-';
            const bool adds = labelSide ? step[0] == '+' : step.back() == '+';
            const std::string uid = labelSide ? step.substr(1) : step.substr(0, step.size() - 1);
            auto r = v.record(uid);
            if (labelSide) {
                if (adds) v.label->addObjectForKey("records", r);
                else v.label->removeObjectForKey("records", r);
            } else {
                if (adds) r->addObjectForKey("labels", v.label);
                else r->removeObjectForKey("labels", v.label);
            }
        }
    }

    // What the file holds, read from both sides by a fresh context.
    std::vector<std::string> storedMembers() {
        auto ctx = contextOn(coordinator);
        auto label = only(ctx, "Label");
        const auto members = uids(label->objectsForKey("records"));
        for (const auto& r : fetch(ctx, request("Record"))) {
            const bool listed = std::find(members.begin(), members.end(), *r->valueForKey("uid").asString()) != members.end();
            EXPECT_EQ(r->objectsForKey("labels").size(), listed ? 1u : 0u) << *r->valueForKey("uid").asString();
        }
        EXPECT_EQ(contextOn(coordinator)->executeFetchRequest(request("Label"), nullptr).front()->countOfObjectsForKey("records"),
                  members.size());
        return members;
    }
    // Back to r1..r4, "new" gone.
    void resetMembers() {
        auto reset = contextOn(coordinator);
        std::vector<ObjectPtr> members;
        for (const auto& r : fetch(reset, request("Record"))) {
            const std::string uid = *r->valueForKey("uid").asString();
            if (uid == "new") reset->deleteObject(r);
            else if (uid[0] == 'r') members.push_back(r);
        }
        std::sort(members.begin(), members.end(), [](const ObjectPtr& a, const ObjectPtr& b) {
            return *a->valueForKey("uid").asString() < *b->valueForKey("uid").asString();
        });
        only(reset, "Label")->setObjectsForKey("records", {});
        save(reset);
        only(reset, "Label")->setObjectsForKey("records", members);
        save(reset);
        ASSERT_EQ(storedMembers(), (std::vector<std::string>{"r1", "r2", "r3", "r4"}));
    }
};

TEST_P(UnloadedToManyTest, CountReadAndSaveAgreeWithTheLoadedSet) {
    const std::vector<std::vector<std::string>> cases = {
        {"+new"},                          // an entry recorded with the tag
        {"+s1"},                           // a stored record joins
        {"+r2"},                           // a member again: nothing changes
        {"-r2"},                           // a member leaves
        {"-s1"},                           // no member: nothing changes
        {"-r2", "+r2"},                    // leaves and comes back: at the end
        {"+new", "-new"},                  // joins and leaves before the save
        {"+s1", "-s1", "+s1"},
        {"-r1", "-r3", "+new", "+r1", "-r4"},
        {"r3-", "s2+", "new+", "r1-", "r1+"},  // from the records' side
    };
    for (const auto& steps : cases) {
        std::string name;
        for (const auto& step : steps) name += step + " ";
        SCOPED_TRACE(name);
        View loaded = view(true);
        run(loaded, steps);
        const auto expected = uids(loaded.label->objectsForKey("records"));
        const bool changes = loaded.ctx->hasChanges();

        View unloaded = view(false);
        run(unloaded, steps);
        EXPECT_EQ(unloaded.label->countOfObjectsForKey("records"), expected.size());
        EXPECT_EQ(unloaded.ctx->hasChanges(), changes);
        EXPECT_EQ(unloaded.label->isUpdated(), loaded.label->isUpdated());
        // Nothing but the label and the records the steps named was read.
        EXPECT_EQ(unloaded.ctx->registeredObjects().size(), 1 + unloaded.records.size());
        save(unloaded.ctx);
        EXPECT_EQ(unloaded.ctx->registeredObjects().size(), 1 + unloaded.records.size());
        EXPECT_EQ(storedMembers(), expected);
        EXPECT_EQ(uids(unloaded.label->objectsForKey("records")), expected);

        // A read before the save merges the same way.
        View again = view(false);
        run(again, {"-r4", "r4+", "+new"});
        View reference = view(true);
        run(reference, {"-r4", "r4+", "+new"});
        EXPECT_EQ(uids(again.label->objectsForKey("records")), uids(reference.label->objectsForKey("records")));

        resetMembers();
    }
}

TEST_P(UnloadedToManyTest, CommittedValuesRefreshAndMergedSavesSeeThePendingChange) {
    View v = view(false);
    run(v, {"+new", "-r2"});
    auto committed = v.label->committedValuesForKeys({"records"});
    EXPECT_EQ(uids(committed["records"].objects), (std::vector<std::string>{"r1", "r2", "r3", "r4"}));
    auto changed = v.label->changedValues();
    ASSERT_TRUE(changed.count("records"));
    EXPECT_EQ(uids(changed["records"].objects), (std::vector<std::string>{"r1", "r3", "r4", "new"}));

    // Refreshed without merging, the change is gone.
    View dropped = view(false);
    run(dropped, {"-r2", "+s1"});
    dropped.ctx->refreshObject(dropped.label, false);
    EXPECT_FALSE(dropped.label->isUpdated());
    EXPECT_EQ(dropped.label->countOfObjectsForKey("records"), 4u);
    EXPECT_EQ(uids(dropped.label->objectsForKey("records")), (std::vector<std::string>{"r1", "r2", "r3", "r4"}));

    // Another context's save comes in first: the pending change lies on top of what it stored.
    View mine = view(false);
    run(mine, {"+new", "-r1"});
    View other = view(false);
    run(other, {"+s2"});
    std::optional<data::SaveInfo> info;
    auto observer = foundation::NotificationCenter::defaultCenter()->addObserver(
        data::kContextDidSaveNotification, other.ctx.get(),
        [&](const foundation::Notification& n) { info = data::Context::saveInfoFromNotification(n); });
    save(other.ctx);
    foundation::NotificationCenter::defaultCenter()->removeObserver(observer);
    ASSERT_TRUE(info);
    mine.ctx->mergeChangesFromContextDidSave(*info);
    EXPECT_EQ(mine.label->countOfObjectsForKey("records"), 5u);
    save(mine.ctx);
    EXPECT_EQ(storedMembers(), (std::vector<std::string>{"r2", "r3", "r4", "s2", "new"}));
    EXPECT_EQ(uids(mine.label->objectsForKey("records")), (std::vector<std::string>{"r2", "r3", "r4", "s2", "new"}));
}

// Another context's save merged in beneath a set changed here: the save after it writes this context's change on
// top of what the other stored, never the set as it was read before (which would put back what the other took
// out and drop what it added), and records as committed what the other stored.
TEST_P(UnloadedToManyTest, AChangeKeptThroughAMergeLiesOnTheOtherSave) {
    struct Case {
        std::vector<std::string> mine, other, stored;
    };
    const std::vector<Case> cases = {
        {{"+new"}, {"-r2"}, {"r1", "r3", "r4", "new"}},
        {{"-r1"}, {"+s2"}, {"r2", "r3", "r4", "s2"}},
        {{"r3-", "s1+"}, {"-r2", "+s2"}, {"r1", "r4", "s1", "s2"}},
        {{"-r2", "+s1"}, {"-r2", "+s1"}, {"r1", "r3", "r4", "s1"}},
        {{"+s1", "-s1"}, {"-r4"}, {"r1", "r2", "r3"}},
    };
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    for (const bool loaded : {true, false}) {
        for (const auto& c : cases) {
            std::string name = loaded ? "loaded: " : "unloaded: ";
            for (const auto& step : c.mine) name += step + " ";
            SCOPED_TRACE(name);
            View mine = view(loaded);
            run(mine, c.mine);
            View other = view(true);
            run(other, c.other);
            std::optional<data::SaveInfo> info;
            auto observer = foundation::NotificationCenter::defaultCenter()->addObserver(
                data::kContextDidSaveNotification, other.ctx.get(),
                [&](const foundation::Notification& n) { info = data::Context::saveInfoFromNotification(n); });
            save(other.ctx);
            foundation::NotificationCenter::defaultCenter()->removeObserver(observer);
            const auto theirs = uids(other.label->objectsForKey("records"));
            ASSERT_TRUE(info);
            mine.ctx->mergeChangesFromContextDidSave(*info);
            if (mine.label->isUpdated()) {
                EXPECT_EQ(sorted(uids(mine.label->committedValuesForKeys({"records"})["records"].objects)),
                          sorted(theirs));
            }
            EXPECT_EQ(sorted(uids(mine.label->objectsForKey("records"))), sorted(c.stored));
            save(mine.ctx);
            EXPECT_EQ(sorted(storedMembers()), sorted(c.stored));
            resetMembers();
        }
    }
}

TEST_P(UnloadedToManyTest, ChildrenAndDeletesKeepTheUnloadedSideRight) {
    // The parent's pending change is what its child starts from; the child's save lands on it.
    View parent = view(false);
    run(parent, {"+s1"});
    auto child = childOf(parent.ctx);
    auto childLabel = only(child, "Label");
    EXPECT_EQ(childLabel->countOfObjectsForKey("records"), 5u);
    auto fresh = child->insertNewObject("Record");
    fresh->setValueForKey("uid", "new");
    childLabel->addObjectForKey("records", fresh);
    childLabel->removeObjectForKey("records", only(child, "Record", "uid == 'r3'"));
    save(child);
    EXPECT_EQ(parent.label->countOfObjectsForKey("records"), 5u);
    save(parent.ctx);
    EXPECT_EQ(storedMembers(), (std::vector<std::string>{"r1", "r2", "r4", "s1", "new"}));

    // A deleted member leaves the label it was in, counted before the save and gone after it.
    View deleting = view(false);
    deleting.ctx->deleteObject(deleting.record("r2"));
    EXPECT_TRUE(deleting.label->isUpdated());
    EXPECT_EQ(deleting.label->countOfObjectsForKey("records"), 4u);
    save(deleting.ctx);
    EXPECT_EQ(storedMembers(), (std::vector<std::string>{"r1", "r4", "s1", "new"}));
}

INSTANTIATE_TEST_SUITE_P(Stores, UnloadedToManyTest, testing::Values(data::kSQLiteStoreType, data::kBinaryStoreType));

// Folders own notes through the notes' to-one; at most three a folder.
const std::string kFolderModelJSON = R"({
  "version": "Folders 1",
  "entities": [
    {"name": "Folder", "attributes": [{"name": "name", "type": "string"}],
     "relationships": [
        {"name": "notes", "destination": "Note", "inverse": "folder", "toMany": true, "maxCount": 3}]},
    {"name": "Note", "attributes": [{"name": "title", "type": "string"}],
     "relationships": [{"name": "folder", "destination": "Folder", "inverse": "notes"}]}
  ]
})";

class UnloadedOneToManyTest : public StoreFixture, public testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        storeType = GetParam();
        openWithModel(kFolderModelJSON, "Folders.store");
        if (HasFatalFailure()) return;
        auto ctx = contextOn(coordinator);
        auto a = folder(ctx, "a", true), b = folder(ctx, "b", true);
        for (const char* title : {"n1", "n2", "n3"}) {
            auto note = ctx->insertNewObject("Note");
            note->setValueForKey("title", title);
            note->setObjectForKey("folder", title[1] == '3' ? b : a);
            notes.push_back(note);
        }
        save(ctx);
    }
    std::vector<ObjectPtr> notes;  // n1..n3, as saved
    static ObjectPtr folder(const std::shared_ptr<data::Context>& ctx, const std::string& name, bool make = false) {
        if (make) {
            auto f = ctx->insertNewObject("Folder");
            f->setValueForKey("name", name);
            return f;
        }
        return only(ctx, "Folder", "name == %@", {data::PredicateArgument(name)});
    }
    std::vector<std::string> stored(const std::string& name) {
        return uids(folder(contextOn(coordinator), name)->objectsForKey("notes"), "title");
    }
};

TEST_P(UnloadedOneToManyTest, AMoveBetweenUnloadedFoldersIsCountedReadAndSaved) {
    auto ctx = contextOn(coordinator);
    auto a = folder(ctx, "a"), b = folder(ctx, "b");
    auto n3 = ctx->existingObjectWithID(notes[2]->objectID(), nullptr);
    n3->setObjectForKey("folder", a);
    EXPECT_EQ(a->countOfObjectsForKey("notes"), 3u);
    EXPECT_EQ(b->countOfObjectsForKey("notes"), 0u);
    EXPECT_TRUE(a->isUpdated());
    EXPECT_TRUE(b->isUpdated());
    EXPECT_EQ(ctx->registeredObjects().size(), 3u);  // n1 and n2 never read
    save(ctx);
    EXPECT_EQ(stored("a"), (std::vector<std::string>{"n1", "n2", "n3"}));
    EXPECT_TRUE(stored("b").empty());
    EXPECT_EQ(uids(a->objectsForKey("notes"), "title"), (std::vector<std::string>{"n1", "n2", "n3"}));

    // A fourth note is one too many, counted without loading the folder.
    auto later = contextOn(coordinator);
    auto full = folder(later, "a");
    auto n4 = later->insertNewObject("Note");
    n4->setValueForKey("title", "n4");
    full->addObjectForKey("notes", n4);
    EXPECT_EQ(n4->objectForKey("folder"), full);
    foundation::Error error;
    EXPECT_FALSE(later->save(&error));
    EXPECT_EQ(error.code, data::ValidationRelationshipExceedsMaximumCount);
    full->removeObjectForKey("notes", only(later, "Note", "title == 'n1'"));
    save(later);
    EXPECT_EQ(stored("a"), (std::vector<std::string>{"n2", "n3", "n4"}));
}

// Notes leaving and joining a folder are written in the notes' rows: the folder's row stays as it was, version and
// all, so a folder read before them is not stale for them. A change of its own column, or its removal, still is.
TEST_P(UnloadedOneToManyTest, AMembershipChangeLeavesTheOwnersRowAsItIs) {
    if (storeType != data::kSQLiteStoreType) GTEST_SKIP() << "a binary store file takes one coordinator's saves";
    auto other = openCoordinator();
    auto theirs = contextOn(other);
    auto theirA = folder(theirs, "a");
    auto early = contextOn(other);
    auto earlyB = folder(early, "b");
    {
        auto ctx = contextOn(coordinator);
        ctx->deleteObject(ctx->existingObjectWithID(notes[0]->objectID(), nullptr));
        ctx->existingObjectWithID(notes[2]->objectID(), nullptr)->setObjectForKey("folder", folder(ctx, "a"));
        save(ctx);
    }
    theirA->setValueForKey("name", "renamed");
    save(theirs);
    EXPECT_EQ(stored("renamed"), (std::vector<std::string>{"n2", "n3"}));

    {
        auto ctx = contextOn(coordinator);
        folder(ctx, "renamed")->setValueForKey("name", "again");
        ctx->deleteObject(folder(ctx, "b"));
        save(ctx);
    }
    foundation::Error error;
    theirA->setValueForKey("name", "mine");
    EXPECT_FALSE(theirs->save(&error));
    EXPECT_EQ(error.code, data::MergeConflict);
    auto note = early->insertNewObject("Note");
    note->setValueForKey("title", "n4");
    note->setObjectForKey("folder", earlyB);
    EXPECT_FALSE(early->save(&error));
    EXPECT_EQ(error.code, data::MergeConflict);
    EXPECT_EQ(stored("again"), (std::vector<std::string>{"n2", "n3"}));
}

// An owner whose save writes nothing of its row has its version checked once the save's other changes are
// written. A stale one still fails the whole save, before any store commits and ahead of a conflict met later in
// the save, with the same details as a stale write.
TEST_P(UnloadedOneToManyTest, AStaleOwnerOfMembersAloneFailsTheWholeSaveFirst) {
    if (storeType != data::kSQLiteStoreType) GTEST_SKIP() << "a binary store file takes one coordinator's saves";
    // Another file first, so that the save's insert goes there and that store would commit first.
    const std::string side = root.path() + "/Side.store";
    auto both = data::PersistentStoreCoordinator::make(model);
    foundation::Error error;
    ASSERT_TRUE(both->addPersistentStore(storeType, side, {}, &error)) << error.localizedDescription();
    ASSERT_TRUE(both->addPersistentStore(storeType, path, {}, &error)) << error.localizedDescription();
    struct Case {
        const char* what;
        bool laterConflict;  // a stale delete after the owners' updates
        std::shared_ptr<data::Context> ctx = nullptr;
        ObjectPtr a, b, n1, n3;
    };
    Case cases[] = {{"alone", false}, {"before a stale delete", true}};
    for (auto& c : cases) {  // all read before the other save
        c.ctx = contextOn(both);
        c.a = folder(c.ctx, "a"), c.b = folder(c.ctx, "b");
        c.n1 = only(c.ctx, "Note", "title == 'n1'"), c.n3 = only(c.ctx, "Note", "title == 'n3'");
    }
    const std::string staleURI = cases[0].b->objectID().URIRepresentation();
    {
        auto ctx = contextOn(coordinator);
        folder(ctx, "b")->setValueForKey("name", "b2");
        only(ctx, "Note", "title == 'n1'")->setValueForKey("title", "n1 again");
        save(ctx);
    }
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        folder(c.ctx, "side", true);
        c.n3->setObjectForKey("folder", c.a);  // b loses a member, unloaded: its row is not written
        EXPECT_TRUE(c.b->isUpdated());
        if (c.laterConflict) c.ctx->deleteObject(c.n1);
        EXPECT_FALSE(c.ctx->save(&error));
        EXPECT_EQ(error.code, data::MergeConflict);
        EXPECT_EQ(error.userInfo["objectID"], staleURI);
        EXPECT_EQ(error.userInfo["storedVersion"], "2");
        EXPECT_EQ(error.userInfo["readVersion"], "1");
    }

    data::FetchRequest sideFolders("Folder");
    sideFolders.predicate = data::Predicate::parse("name == 'side'");
    EXPECT_TRUE(fetch(contextOn(both), sideFolders).empty());
    EXPECT_EQ(stored("a"), (std::vector<std::string>{"n1 again", "n2"}));
    EXPECT_EQ(stored("b2"), (std::vector<std::string>{"n3"}));

    // Written over under property-object-trump, the owner takes the stored version: not stale afterwards.
    auto& trump = cases[0];
    trump.ctx->setMergePolicy(data::MergePolicy::PropertyObjectTrump);
    save(trump.ctx);
    trump.ctx->setMergePolicy(data::MergePolicy::Error);
    trump.b->setValueForKey("name", "b3");
    save(trump.ctx);
    EXPECT_EQ(stored("a"), (std::vector<std::string>{"n1 again", "n2", "n3"}));
    EXPECT_TRUE(stored("b3").empty());
}

INSTANTIATE_TEST_SUITE_P(Stores, UnloadedOneToManyTest, testing::Values(data::kSQLiteStoreType, data::kBinaryStoreType));

}  // namespace
