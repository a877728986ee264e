/*
 * Drives the binary store from outside: a fixture saves a small object graph to a file, and the
 * tests then read that file through new coordinators and contexts, so what they see comes from the
 * bytes on disk and not from objects still in memory. Other tests change the bytes themselves,
 * either plainly or with the closing SHA-256 digest worked out again, to reach the checks behind
 * the digest. The rest cover saves that compete, the replacement of the file during a save, and
 * files written straight from rows. Most tests start with fillStore, and their predicates and
 * counts rest on exactly the graph it saves.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/data/BinaryStore.h"
#include "tests/platform/data/StoreFixture.h"

namespace {

using storetest::readAll;
using storetest::writeAll;

using data::ObjectPtr;
using foundation::Value;

// A store file with the byte at `at` set to `value` and the closing digest made to match again.
std::string forgedWithDigest(const std::string& good, size_t at, char value) {
    // The last 32 bytes are the SHA-256 digest, so a file of 1000 bytes has a body of 968. The
    // position must lie within that body: it indexes the shortened string without a check.
    std::string forged = good.substr(0, good.size() - 32);
    forged[at] = value;
    // Taken after the byte is changed, over everything before the digest. With the old digest the
    // file would be refused for the mismatch, and the checks on its contents would not be reached.
    auto digest = data::sha256(forged.data(), forged.size());
    forged.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    return forged;
}

// Holds the graph and the open check that the tests share. Queries find the full record by level
// 32767, the bare one by uid 'plain' and the parent task by its missing title, so changing those
// values breaks tests far from here.
class BinaryStoreTest : public StoreFixture {
protected:
    void SetUp() override {
        // Set before the base SetUp runs, so the base already has this type when it does its work.
        storeType = data::kBinaryStoreType;
        StoreFixture::SetUp();
    }
    // Opening the file as it stands now.
    foundation::Error openError(const std::string& file) {
        // A new coordinator for each call, so no store opened earlier takes part. The expectation
        // below does not stop the test: if the file opens after all, the caller gets an error that
        // may say nothing.
        auto c = data::PersistentStoreCoordinator::make(model);
        foundation::Error error;
        EXPECT_FALSE(c->addPersistentStore(data::kBinaryStoreType, file, {}, &error));
        return error;
    }
    // A small graph with something of every kind in it.
    void fillStore() {
        // Saves two Records, one Detail, two Labels, one Task and three Photos. The first Record
        // has a detail and both labels; the second has neither, which gives the tests an empty
        // to-one and an empty to-many to read.
        auto r = context->insertNewObject("Record");
        setEveryAttribute(r);
        auto d = context->insertNewObject("Detail");
        d->setObjectForKey("record", r);
        for (const char* name : {"work", "home"}) {
            auto l = context->insertNewObject("Label");
            l->setValueForKey("name", name);
            // The largest 32-bit signed value, so a narrower or unsigned reading of the field
            // would show.
            l->setValueForKey("count", 2147483647);
            l->addObjectForKey("records", r);
        }
        auto plain = context->insertNewObject("Record");
        plain->setValueForKey("uid", "plain");
        auto parent = context->insertNewObject("Task");
        std::vector<ObjectPtr> children;
        // Deliberately not alphabetical: a store that sorted the children, or lost their order,
        // could not give back c3, c1, c2.
        for (const char* title : {"c3", "c1", "c2"}) {
            auto child = context->insertNewObject("Photo");
            child->setValueForKey("title", title);
            // 2 to the 40th, 1099511627776, does not fit in 32 bits, so a truncated integer would
            // not compare equal.
            child->setValueForKey("size", int64_t(1) << 40);
            children.push_back(child);
        }
        parent->setObjectsForKey("children", children);
        save(context);
    }
};

// Reads the saved graph through a second coordinator, then changes it there and reads it through a
// third, so both the first write and a rewrite of loaded data are checked.
TEST_F(BinaryStoreTest, EveryAttributeTypeAndRelationshipKindRoundTrips) {
    fillStore();
    auto original = only(context, "Record", "uid == 'plain'");
    auto other = contextOn(openCoordinator());
    auto r = only(other, "Record", "level == 32767");
    ASSERT_TRUE(r);
    expectEveryAttribute(r);
    ASSERT_TRUE(r->objectForKey("detail"));
    // The link was set from the detail's side alone; this follows it from the record and back, and
    // must end at the same object.
    EXPECT_EQ(r->objectForKey("detail")->objectForKey("record"), r);
    // A set, because the order of the labels is not part of what is checked, unlike that of the
    // children below.
    std::set<std::string> names;
    for (const auto& l : r->objectsForKey("labels")) {
        names.insert(*l->valueForKey("name").asString());
        EXPECT_EQ(l->valueForKey("count"), Value(2147483647));
        EXPECT_EQ(l->objectsForKey("records"), (std::vector<ObjectPtr>{r}));
    }
    EXPECT_EQ(names, (std::set<std::string>{"work", "home"}));
    auto plain = only(other, "Record", "uid == 'plain'");
    // The two objects belong to different coordinators, yet their ids must be equal: identity
    // comes from the stored data, not from the coordinator that loaded it.
    EXPECT_EQ(plain->objectID(), original->objectID());
    EXPECT_FALSE(plain->objectForKey("detail"));
    EXPECT_TRUE(plain->objectsForKey("labels").empty());
    std::vector<std::string> order;
    for (const auto& child : only(other, "Task")->objectsForKey("children")) {
        order.push_back(*child->valueForKey("title").asString());
        EXPECT_EQ(child->valueForKey("size"), Value(int64_t(1) << 40));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"c3", "c1", "c2"}));

    // Sorted, windowed and counted fetches are judged over what the file held.
    auto sorted = request("Item", "title BEGINSWITH 'c'");
    // Ascending by title. The three photos match, so sorting before the limit gives c1 and c2;
    // limiting first, in stored order, would give c3 and c1.
    sorted.sortDescriptors = {{"title", true}};
    sorted.fetchLimit = 2;
    auto items = fetch(other, sorted);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->valueForKey("title"), Value("c1"));
    EXPECT_EQ(items[1]->valueForKey("title"), Value("c2"));
    foundation::Error error;
    EXPECT_EQ(other->countForFetchRequest(request("Record"), &error), 2u);

    // Changes, deletions and new keys after reopening: nothing collides, memberships follow.
    other->deleteObject(r->objectForKey("detail"));
    // Replaces the whole label list with 'home' alone. The 'work' label is not touched here, but
    // its own list must lose this record, which is checked after reopening.
    r->setObjectsForKey("labels", {only(other, "Label", "name == 'home'")});
    plain->setValueForKey("level", 1);
    auto added = other->insertNewObject("Record");
    added->setValueForKey("uid", "added");
    save(other);
    // The new record's key must not repeat one read from the file, or it would take the place of a
    // stored row.
    EXPECT_NE(added->objectID(), original->objectID());
    auto third = contextOn(openCoordinator());
    EXPECT_EQ(third->countForFetchRequest(request("Record"), &error), 3u);
    EXPECT_EQ(third->countForFetchRequest(request("Detail"), &error), 0u);
    EXPECT_EQ(only(third, "Label", "name == 'work'")->objectsForKey("records").size(), 0u);
    EXPECT_EQ(only(third, "Record", "uid == 'plain'")->valueForKey("level"), Value(1));
    EXPECT_EQ(only(third, "Record", "level == 32767")->objectsForKey("labels").size(), 1u);
}

// Changes relationships from one side and checks both after reopening. Two saves are used, so the
// deletion meets links that the first save has already moved.
TEST_F(BinaryStoreTest, MovesAndDeletesKeepBothSidesOfEveryRelationshipInStep) {
    fillStore();
    auto other = contextOn(openCoordinator());
    // A child moves to a new parent (ordered, with a to-one inverse), a detail to another record (one-to-one), a
    // record is deleted (its detail cascades, its labels are nullified).
    auto newTask = other->insertNewObject("Task");
    newTask->setValueForKey("title", "new");
    // Set from the child's side: c1 has to leave the old task's list without disturbing c3 and c2,
    // and join the new task's list.
    only(other, "Photo", "title == 'c1'")->setObjectForKey("parent", newTask);
    auto plain = only(other, "Record", "uid == 'plain'");
    auto full = only(other, "Record", "level == 32767");
    // A detail belongs to one record, so giving it to plain takes it from full. The extra detail
    // then fills the gap, leaving two details until plain's deletion takes one with it.
    plain->setObjectForKey("detail", full->objectForKey("detail"));
    auto extraDetail = other->insertNewObject("Detail");
    extraDetail->setObjectForKey("record", full);
    save(other);
    other->deleteObject(plain);
    save(other);

    auto third = contextOn(openCoordinator());
    std::vector<std::string> order;
    // The original task was saved without a title, which tells it from the one titled 'new'.
    for (const auto& child : only(third, "Task", "title == nil")->objectsForKey("children"))
        order.push_back(*child->valueForKey("title").asString());
    EXPECT_EQ(order, (std::vector<std::string>{"c3", "c2"}));
    auto moved = only(third, "Task", "title == 'new'")->objectsForKey("children");
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0]->objectForKey("parent")->valueForKey("title"), Value("new"));
    // With plain deleted, the full record is the one left, so no predicate is needed.
    auto record = only(third, "Record");
    ASSERT_TRUE(record->objectForKey("detail"));
    EXPECT_EQ(record->objectForKey("detail")->objectForKey("record"), record);
    foundation::Error error;
    EXPECT_EQ(third->countForFetchRequest(request("Detail"), &error), 1u);  // the moved one went with plain
    for (const auto& l : fetch(third, request("Label")))
        EXPECT_EQ(l->objectsForKey("records"), (std::vector<ObjectPtr>{record}));
}

// Both contexts share one coordinator, so the conflict arises between two views of the same open
// store and not between two readings of the file.
TEST_F(BinaryStoreTest, StaleWritesFailUnderTheErrorPolicyAndTrumpKeepsBothSidesInStep) {
    fillStore();
    auto first = contextOn(coordinator), second = contextOn(coordinator);
    auto r1 = only(first, "Record", "uid == 'plain'"), r2 = only(second, "Record", "uid == 'plain'");
    EXPECT_TRUE(r2->objectsForKey("labels").empty());  // second reads the labels before first's save
    r1->addObjectForKey("labels", only(first, "Label", "name == 'work'"));
    r1->setValueForKey("weight", 4.0);
    save(first);

    r2->addObjectForKey("labels", only(second, "Label", "name == 'home'"));
    // A label with no link to the record. It shows that a new object in the refused save is still
    // stored by the second attempt, and it must come back unlinked.
    auto extra = second->insertNewObject("Label");
    extra->setValueForKey("name", "extra");
    foundation::Error error;
    // The failed save leaves the pending changes in the context, so the save after the policy
    // change sends the same edits again.
    EXPECT_FALSE(second->save(&error));
    EXPECT_EQ(error.code, data::MergeConflict);
    second->setMergePolicy(data::MergePolicy::PropertyObjectTrump);
    save(second);

    auto reader = contextOn(openCoordinator());
    auto stored = only(reader, "Record", "uid == 'plain'");
    EXPECT_EQ(stored->valueForKey("weight"), Value(4.0));  // first's change that second did not touch
    std::set<std::string> fromRecord;
    for (const auto& l : stored->objectsForKey("labels")) fromRecord.insert(*l->valueForKey("name").asString());
    // Labels are taken as a whole list, not joined: the first context's 'work' is dropped although
    // the second never removed it.
    EXPECT_EQ(fromRecord, std::set<std::string>{"home"});  // second's view of the labels won
    for (const auto& l : fetch(reader, request("Label"))) {
        // The full record is also in the lists of 'work' and 'home', so the test looks for this
        // record among the members instead of comparing whole lists.
        const auto members = l->objectsForKey("records");
        const bool linked = std::find(members.begin(), members.end(), stored) != members.end();
        EXPECT_EQ(linked, fromRecord.count(*l->valueForKey("name").asString()) > 0) << *l->valueForKey("name").asString();
    }
}

// The refusals must come from opening alone and must not rewrite the file, so a damaged store
// stays available as it was.
TEST_F(BinaryStoreTest, TruncatedOrDamagedFilesAreRefusedAndLeftAsTheyAre) {
    fillStore();
    const std::string good = readAll(path);
    ASSERT_GT(good.size(), 100u);
    const std::string file = root.path() + "/damaged.store";
    // Every shorter length (an empty file is a new store, so it starts at one byte).
    for (size_t length = 1; length < good.size(); ++length) {
        writeAll(file, good.substr(0, length));
        auto error = openError(file);
        // Stops at the first wrong domain, since the same failure would probably repeat for
        // thousands of lengths.
        ASSERT_EQ(error.domain, data::kDataErrorDomain) << length;
        EXPECT_EQ(error.code, data::PersistentStoreInvalidType) << length;
        EXPECT_EQ(readAll(file), good.substr(0, length)) << length;
    }
    // Every byte changed.
    for (size_t at = 0; at < good.size(); ++at) {
        std::string bad = good;
        // XOR with a value other than zero changes any byte, so no pass writes the good file by
        // accident. The loop also covers the 32 digest bytes.
        bad[at] = static_cast<char>(bad[at] ^ 0x5A);
        writeAll(file, bad);
        EXPECT_EQ(openError(file).code, data::PersistentStoreInvalidType) << at;
    }
    // One byte too many moves the place where the digest is looked for, so a longer file is
    // refused like a shorter one.
    writeAll(file, good + "x");
    EXPECT_EQ(openError(file).code, data::PersistentStoreInvalidType);
}

// The digest catches accidents but fits any body it was computed from, so the reader must still
// judge each length, count and reference it meets.
TEST_F(BinaryStoreTest, LengthsAndCountsAreCheckedEvenWhenTheDigestFits) {
    fillStore();
    const std::string good = readAll(path);
    const size_t body = good.size() - 32;
    const std::string file = root.path() + "/forged.store";
    size_t refused = 0;
    // Each byte set to 0xFF in turn, with a digest that matches: huge lengths, counts, tags and keys.
    for (size_t at = 8; at < body; ++at) {
        // Forging this byte to the value it has would give back the good file, which opens.
        if (good[at] == '\xFF') continue;
        writeAll(file, forgedWithDigest(good, at, '\xFF'));
        auto c = data::PersistentStoreCoordinator::make(model);
        foundation::Error error;
        if (c->addPersistentStore(data::kBinaryStoreType, file, {}, &error)) continue;  // a value that is still a value
        ++refused;
        EXPECT_EQ(error.domain, data::kDataErrorDomain) << at;
        EXPECT_TRUE(error.code == data::PersistentStoreInvalidType || error.code == data::PersistentStoreIncompatibleModel)
            << at << ": " << error.localizedDescription();
    }
    // Guards against a test that passes because nearly everything opens: with a body of 968 bytes,
    // more than 484 positions must be refused.
    EXPECT_GT(refused, body / 2);
}

TEST_F(BinaryStoreTest, WhatOpensFromAForgedFileCanBeWrittenAgain) {
    fillStore();
    const std::string good = readAll(path);
    const size_t body = good.size() - 32;
    const std::string file = root.path() + "/forged.store";
    size_t opened = 0;
    // Each byte set to each value tag in turn, with a digest that matches: a value read under another tag than
    // its attribute is written with (a transformable's bytes read as a string) must not open as healthy.
    for (size_t at = 8; at < body; ++at) {
        // Tags 0 to 7 are tried at each position, whether or not a tag stands there, so the test
        // needs no knowledge of the layout.
        for (char tag = 0; tag < 8; ++tag) {
            if (good[at] == tag) continue;
            writeAll(file, forgedWithDigest(good, at, tag));
            foundation::Error error;
            // Opened without a coordinator, so the save steps can be called directly. Each pass
            // writes its own file first, so an earlier commit does not affect it.
            auto store = data::BinaryStore::open(file, model, {}, &error);
            if (!store) continue;
            ++opened;
            // An empty save: nothing changes between the two calls, so a failure can come only
            // from what was loaded.
            ASSERT_TRUE(store->beginSave(&error)) << at << "/" << int(tag) << ": " << error.localizedDescription();
            ASSERT_TRUE(store->commitSave(&error)) << at << "/" << int(tag) << ": " << error.localizedDescription();
        }
    }
    // Without one file that opens, the assertions in the loop would never have run.
    EXPECT_GT(opened, 0u);
}

TEST_F(BinaryStoreTest, TheFileIsReplacedOnlyWhenTheNewOneIsWhole) {
    fillStore();
    const std::string before = readAll(path);
    // The coordinator hands out its stores by a general type; the hook belongs to the binary
    // store.
    auto store = std::dynamic_pointer_cast<data::BinaryStore>(coordinator->persistentStores().front());
    ASSERT_TRUE(store);
    std::string atRename;
    std::vector<std::string> besideAtRename;
    // Runs inside the save below, at the last moment before the new file takes the old one's
    // place. It records what is on disk then, for the checks after the save.
    store->setBeforeRenameHook([&] {
        atRename = readAll(path);
        for (const auto& entry : std::filesystem::directory_iterator(root.path()))
            if (entry.path().string() != path) besideAtRename.push_back(entry.path().string());
    });
    only(context, "Record", "uid == 'plain'")->setValueForKey("level", 3);
    save(context);
    EXPECT_EQ(atRename, before);  // the old file stood until the rename
    ASSERT_EQ(besideAtRename.size(), 1u);
    // The temporary file must share the store's folder: a rename replaces a file in one step only
    // within one file system.
    EXPECT_EQ(std::filesystem::path(besideAtRename[0]).parent_path(), std::filesystem::path(path).parent_path());
    EXPECT_FALSE(std::filesystem::exists(besideAtRename[0]));  // renamed into place, nothing left over
    EXPECT_NE(readAll(path), before);
}

TEST_F(BinaryStoreTest, ASecondCoordinatorReadsTheFileAsItStandsAndAStaleSaveIsRefused) {
    fillStore();
    // Opened before the first coordinator saves again, so its view of the file becomes out of
    // date.
    auto second = openCoordinator();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->persistentStores().front()->identifier(), coordinator->persistentStores().front()->identifier());
    auto theirs = contextOn(second);
    auto plain = only(theirs, "Record", "uid == 'plain'");

    only(context, "Record", "uid == 'plain'")->setValueForKey("level", 7);
    save(context);
    const std::string saved = readAll(path);

    // Changes weight where the other save changed level. No value clashes, but the save is still
    // refused, since writing from the old view could undo the other change.
    plain->setValueForKey("weight", 2.5);
    foundation::Error error;
    EXPECT_FALSE(theirs->save(&error));
    EXPECT_EQ(error.code, data::MergeConflict);
    EXPECT_EQ(readAll(path), saved);  // the other save stands

    // Adding the file again reads the newer state, and then a save goes through.
    auto third = openCoordinator();
    auto fresh = contextOn(third);
    auto mine = only(fresh, "Record", "uid == 'plain'");
    EXPECT_EQ(mine->valueForKey("level"), Value(7));
    mine->setValueForKey("weight", 2.5);
    save(fresh);
    auto reader = contextOn(openCoordinator());
    auto check = only(reader, "Record", "uid == 'plain'");
    // Both edits are there: the reload picked up level 7 before weight was written.
    EXPECT_EQ(check->valueForKey("level"), Value(7));
    EXPECT_EQ(check->valueForKey("weight"), Value(2.5));
}

}  // namespace

namespace {

// Long member lists are kept in step through a set within a save: a hundred and fifty children set one by one
// from their side (an owner of hundreds), some moved to another parent, some deleted, some set again to the
// parent they have, in one save and over several.
TEST_F(BinaryStoreTest, LongListsSetFromTheMembersSideStayExact) {
    // Two parents, so that children can leave one long list and join another in the same save.
    auto parent = context->insertNewObject("Task");
    parent->setValueForKey("title", "first");
    auto second = context->insertNewObject("Task");
    second->setValueForKey("title", "second");
    std::vector<ObjectPtr> children;
    for (int i = 0; i < 150; ++i) {
        auto child = context->insertNewObject("Photo");
        child->setValueForKey("title", "c" + std::to_string(i));
        child->setObjectForKey("parent", parent);
        children.push_back(child);
    }
    save(context);
    // Indices 0, 3 up to 147 move, 50 children. The next loop sets 50 others to the parent they
    // already have, which must not list them twice. The last deletes 2, 5 up to 29, ten children.
    for (int i = 0; i < 150; i += 3) children[static_cast<size_t>(i)]->setObjectForKey("parent", second);
    for (int i = 1; i < 150; i += 3) children[static_cast<size_t>(i)]->setObjectForKey("parent", parent);
    for (int i = 2; i < 30; i += 3) context->deleteObject(children[static_cast<size_t>(i)]);
    save(context);

    auto other = contextOn(openCoordinator());
    auto titles = [&](const char* title) {
        // A multiset, because a child listed twice would vanish in a plain set.
        std::multiset<std::string> out;
        for (const auto& child : only(other, "Task", std::string("title == '") + title + "'")->objectsForKey("children"))
            out.insert(*child->valueForKey("title").asString());
        return out;
    };
    // Works out the expected lists from the index alone: 50 moved, and 90 left with the first
    // parent, 50 set again and 40 neither moved nor deleted.
    std::multiset<std::string> first, moved;
    for (int i = 0; i < 150; ++i) {
        if (i % 3 == 0) moved.insert("c" + std::to_string(i));
        else if (!(i % 3 == 2 && i < 30)) first.insert("c" + std::to_string(i));
    }
    EXPECT_EQ(titles("first"), first);
    EXPECT_EQ(titles("second"), moved);
    foundation::Error error;
    EXPECT_EQ(other->countForFetchRequest(request("Photo"), &error), 140u);
}

}  // namespace

// Rows written straight to a new file read back as the store of those rows; a row a store could not hold
// writes nothing, and leaves a file already standing there as it was.
TEST_F(BinaryStoreTest, AFileWrittenFromRowsOpensAsThoseRowsAndAFaultyRowWritesNothing) {
    using Table = data::BinaryStore::Table;
    // Rows are built by hand here, with no context to fill in defaults or inverses, so they must
    // be complete and agree with each other.
    const auto* record = model->entityNamed("Record");
    const auto* label = model->entityNamed("Label");
    auto store = std::make_shared<const std::string>();
    auto id = [&](const data::EntityDescription* entity, int64_t key) { return data::ObjectID::permanent(entity, store, key); };
    // Gives a row with a slot for each property. Both relationship vectors have the full
    // relationship count, so one position serves for either kind and the slot of the other kind
    // stays empty.
    auto rowOf = [](const data::EntityDescription* entity) {
        data::BinaryStore::Row row;
        row.entity = entity;
        row.version = 1;
        row.attributes.resize(entity->attributes().size());
        row.toOne.resize(entity->relationships().size());
        row.toMany.resize(entity->relationships().size());
        return row;
    };
    auto set = [](data::BinaryStore::Row& row, const std::string& name, Value value) {
        // The name must belong to the row's entity, for the index is used without a check.
        row.attributes[static_cast<size_t>(row.entity->propertyIndex(name))] = std::move(value);
    };
    auto members = [](data::BinaryStore::Row& row, const std::string& name) -> std::vector<data::ObjectID>& {
        // Property indexes count attributes first, then relationships. With five attributes, index
        // 6 is the second relationship, slot 1.
        return row.toMany[static_cast<size_t>(row.entity->propertyIndex(name)) - row.entity->attributes().size()];
    };
    std::map<std::string, Table> tables;
    auto r = rowOf(record);
    set(r, "uid", Value("r\u00e9\u0000x"));
    set(r, "level", Value(32767));
    set(r, "blob", Value(foundation::Bytes{0, 1, 255}));
    set(r, "extras", Value(sampleExtras()));  // a transformable, held decoded
    // Both sides of the link are written by hand: record 3 names label 7, and label 7 names record
    // 3 below.
    members(r, "labels") = {id(label, 7)};
    tables["Record"].rows.emplace(3, r);
    // Higher than the one key in use, 3, so the later insert shows whether the counter or the
    // highest key decides the next key.
    tables["Record"].lastKey = 5;
    auto l = rowOf(label);
    set(l, "name", Value("work"));
    members(l, "records") = {id(record, 3)};
    tables["Label"].rows.emplace(7, l);
    // A counter equal to the highest key is allowed; the case below that lowers it to 6 is not.
    tables["Label"].lastKey = 7;

    const std::string file = root.path() + "/rows.store";
    data::StoreOptions options;
    options.identifierForNewStore = "11111111-2222-3333-4444-555555555555";
    foundation::Error error;
    ASSERT_TRUE(data::BinaryStore::writeNewFile(file, *model, tables, options, &error)) << error.localizedDescription();
    // Read from the file before any coordinator opens it.
    auto metadata = data::BinaryStore::readMetadata(file, &error);
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->identifier, options.identifierForNewStore);
    auto c = data::PersistentStoreCoordinator::make(model);
    ASSERT_TRUE(c->addPersistentStore(data::kBinaryStoreType, file, {}, &error)) << error.localizedDescription();
    auto reading = contextOn(c);
    auto read = only(reading, "Record");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->objectID().primaryKey(), 3);
    EXPECT_EQ(read->valueForKey("uid"), Value("r\u00e9\u0000x"));
    EXPECT_EQ(read->valueForKey("blob"), Value(foundation::Bytes{0, 1, 255}));
    EXPECT_EQ(read->valueForKey("extras"), Value(sampleExtras()));
    ASSERT_EQ(read->objectsForKey("labels").size(), 1u);
    EXPECT_EQ(read->objectsForKey("labels")[0]->objectsForKey("records"), (std::vector<ObjectPtr>{read}));
    // Its key counters go on from the given ones.
    auto added = reading->insertNewObject("Record");
    save(reading);
    // The counter was 5, so the next key is 6; going on from the highest stored key would give 4.
    EXPECT_EQ(added->objectID().primaryKey(), 6);

    // Taken after the save above, so the refused writes are compared with the file as it now
    // stands.
    const std::string before = readAll(file);
    struct Case {
        const char* what;
        std::function<void(std::map<std::string, Table>&)> spoil;
    };
    // Each case breaks one rule and keeps the others: the stray row, for instance, uses key 4,
    // which is free and within the counter of 5, so its entity is what is wrong.
    const Case cases[] = {
        {"a reference to a row it does not hold", [&](auto& t) { members(t["Record"].rows.at(3), "labels").push_back(id(label, 8)); }},
        {"a key beyond its table's counter", [&](auto& t) { t["Label"].lastKey = 6; }},
        {"a row in another entity's table", [&](auto& t) { t["Record"].rows.emplace(4, rowOf(label)); }},
        {"a row without all its properties", [&](auto& t) { t["Label"].rows.at(7).toMany.clear(); }},
        {"a value its attribute cannot hold", [&](auto& t) { set(t["Label"].rows.at(7), "name", Value(foundation::Array{})); }},
    };
    for (const auto& spoiling : cases) {
        // A new copy for each case, so one fault does not carry over and hide whether the next is
        // noticed.
        auto spoiled = tables;
        spoiling.spoil(spoiled);
        foundation::Error refused;
        EXPECT_FALSE(data::BinaryStore::writeNewFile(file, *model, spoiled, {}, &refused)) << spoiling.what;
        EXPECT_FALSE(refused.domain.empty()) << spoiling.what;
        EXPECT_EQ(readAll(file), before) << spoiling.what;
    }
}
