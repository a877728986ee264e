/*
 * Exercises the persistent stores end to end, mostly on SQLite files under the fixture's root
 * folder. The usual path is to change objects in one context, save, and then read through a fresh
 * context or a newly opened coordinator, so that what is checked comes from the file and not from
 * objects still in memory. Where the file itself matters, a raw sqlite3 handle or a byte
 * comparison looks at it, or holds a lock on it, behind the store's back. Error cases check the
 * code as well as the failure, and what must survive it: the file's bytes or the context's unsaved
 * changes.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/data/ValueTransformer.h"
#include "tests/platform/data/StoreFixture.h"

namespace {

using storetest::readAll;
using storetest::writeAll;

using foundation::Value;

class StoreTest : public StoreFixture {};

TEST_F(StoreTest, AttributesRoundTripThroughTheFile) {
    auto r = context->insertNewObject("Record");
    // The defaults have to be read before setEveryAttribute is called, while nothing has been
    // assigned to the new object.
    EXPECT_EQ(r->valueForKey("level"), Value(5));  // model defaults
    EXPECT_EQ(r->valueForKey("flagged"), Value(false));
    setEveryAttribute(r);
    save(context);

    auto other = contextOn(openCoordinator());
    auto found = fetch(other, request("Record"));
    ASSERT_EQ(found.size(), 1u);
    const auto& o = found[0];
    expectEveryAttribute(o);
    // Two coordinators opened separately, so equal IDs mean that the identity is stored with the
    // file and not made up on each opening.
    EXPECT_EQ(o->objectID(), r->objectID());
}

TEST_F(StoreTest, NamedValueTransformerEncodesTheColumn) {
    // The first function encodes and the second decodes. Encoding "abc" gives the bytes "cba", and
    // decoding reverses them again. An empty optional is how the encoder says that it cannot
    // represent a value, here anything but a string.
    data::registerValueTransformer("Reversed", {[](const Value& v) -> std::optional<foundation::Bytes> {
                                                    const auto* s = v.asString();
                                                    if (!s) return std::nullopt;
                                                    return foundation::Bytes(s->rbegin(), s->rend());
                                                },
                                                [](const foundation::Bytes& b) -> std::optional<Value> {
                                                    return Value(std::string(b.rbegin(), b.rend()));
                                                }});
    auto m = data::Model::fromJSON(R"({"version": "T", "entities": [{"name": "Box", "attributes": [
        {"name": "word", "type": "transformable", "transformer": "Reversed"}]}]})");
    ASSERT_TRUE(m);
    auto c = data::PersistentStoreCoordinator::make(m);
    foundation::Error error;
    ASSERT_TRUE(c->addPersistentStore(data::kSQLiteStoreType, root.path() + "/Box.sqlite", {}, &error));
    auto ctx = contextOn(c);
    ctx->insertNewObject("Box")->setValueForKey("word", "abc");
    save(ctx);
    // Setting the value succeeds; the refusal only shows at the save, where asString() gives null
    // for 7 and the encoder returns nullopt.
    ctx->insertNewObject("Box")->setValueForKey("word", 7);  // the transformer refuses it
    EXPECT_FALSE(ctx->save(&error));
    EXPECT_EQ(error.code, data::PersistentStoreSaveFailed);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((root.path() + "/Box.sqlite").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    // Reading the column without the store shows the encoded form. Through the store, a
    // transformer that was skipped in both directions would still give "abc" back.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT \"A_word\" FROM \"T_Box\"", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    // A blob has no terminating zero, so the length 3 is passed explicitly. The string copies the
    // bytes while the statement is still alive, since finalizing it ends the pointer's validity.
    EXPECT_EQ(std::string(static_cast<const char*>(sqlite3_column_blob(s, 0)), 3), "cba");
    sqlite3_finalize(s);
    sqlite3_close(db);
    auto again = contextOn(data::PersistentStoreCoordinator::make(m));
    ASSERT_TRUE(again->persistentStoreCoordinator()->addPersistentStore(data::kSQLiteStoreType,
                                                                        root.path() + "/Box.sqlite", {}, &error));
    auto boxes = fetch(again, request("Box"));
    // One box and not two: the save that failed on 7 left no row behind.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]->valueForKey("word"), Value("abc"));
}

TEST_F(StoreTest, FilesThatAreNotOurStoresAreRefusedAndLeftAlone) {
    // Builds a model with the same entity and attribute names as the test model but a chosen
    // attribute type. With "integer64" it differs from the test model's "uid", which is a string,
    // so matching names alone must not be enough to open the file.
    auto entity = [](const char* attributeType) {
        return std::string(R"({"version": "X", "entities": [{"name": "Record", "attributes": [{"name": "uid", "type": ")") +
               attributeType + R"("}]}]})";
    };
    // Our own store, of another model.
    {
        auto m = data::Model::fromJSON(entity("integer64"));
        auto c = data::PersistentStoreCoordinator::make(m);
        foundation::Error error;
        ASSERT_TRUE(c->addPersistentStore(data::kSQLiteStoreType, root.path() + "/other.sqlite", {}, &error));
    }
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((root.path() + "/foreign.sqlite").c_str(), &db), SQLITE_OK);
        // A valid SQLite database, but with only a table that no store made. It must be told apart
        // both from plain text and from a store of another model.
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (x); INSERT INTO t VALUES (1)", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    writeAll(root.path() + "/text.sqlite", "just some text, long enough to look like a page header............");
    struct Case {
        std::string file;
        long long code;
    };
    const Case cases[] = {
        {"text.sqlite", data::PersistentStoreInvalidType},
        {"foreign.sqlite", data::PersistentStoreInvalidType},
        {"other.sqlite", data::PersistentStoreIncompatibleModel},
    };
    for (const auto& test : cases) {
        const std::string file = root.path() + "/" + test.file;
        // The bytes are taken before the attempt and compared after it, so a refused open may not
        // even add a table or touch the header.
        const std::string before = readAll(file);
        auto c = data::PersistentStoreCoordinator::make(model);
        foundation::Error error;
        EXPECT_FALSE(c->addPersistentStore(data::kSQLiteStoreType, file, {}, &error)) << test.file;
        EXPECT_EQ(error.domain, data::kDataErrorDomain) << test.file;
        EXPECT_EQ(error.code, test.code) << test.file;
        EXPECT_FALSE(error.description.empty());
        EXPECT_TRUE(c->persistentStores().empty());
        EXPECT_EQ(readAll(file), before) << test.file;
    }
    // A model that differs only in class names and user info has the same structure.
    auto relabelled = std::string(kTestModelJSON);
    // The 12 is the length of "TestRecord" with its two quotes. If the class name in the test
    // model changes, find returns npos and replace throws, so both have to change together.
    relabelled.replace(relabelled.find("\"TestRecord\""), 12, "\"OtherClass\"");
    auto c = data::PersistentStoreCoordinator::make(data::Model::fromJSON(relabelled));
    foundation::Error error;
    EXPECT_TRUE(c->addPersistentStore(data::kSQLiteStoreType, path, {}, &error)) << error.localizedDescription();
    EXPECT_FALSE(coordinator->addPersistentStore(data::kSQLiteStoreType, path, {}, &error));  // already added

    // A model that failed to load (its resources missing) opens nothing and touches no file.
    for (const char* type : {data::kSQLiteStoreType, data::kBinaryStoreType}) {
        // A coordinator can be made without a model; the error is reported when a store is added.
        auto none = data::PersistentStoreCoordinator::make(nullptr);
        const std::string file = root.path() + "/no-model-" + type;
        foundation::Error noModel;
        EXPECT_FALSE(none->addPersistentStore(type, file, {}, &noModel)) << type;
        EXPECT_EQ(noModel.code, data::PersistentStoreOpenFailed) << type;
        EXPECT_FALSE(std::filesystem::exists(file)) << type;
    }
}

TEST_F(StoreTest, JournalModeIsTheOneAskedFor) {
    // The coordinator hands out the base type, and the journal mode is read from SQLiteStore. The
    // cast gives null for a failed open, which the ASSERT_TRUE below relies on.
    auto sqliteStore = [](const std::shared_ptr<data::PersistentStore>& store) {
        return std::dynamic_pointer_cast<data::SQLiteStore>(store);
    };
    EXPECT_EQ(sqliteStore(coordinator->persistentStores().front())->journalMode(), "delete");
    data::StoreOptions wal;
    wal.journalMode = "WAL";
    auto c = data::PersistentStoreCoordinator::make(model);
    foundation::Error error;
    auto store = sqliteStore(c->addPersistentStore(data::kSQLiteStoreType, root.path() + "/wal.sqlite", wal, &error));
    ASSERT_TRUE(store);
    EXPECT_EQ(store->journalMode(), "wal");
    // Text that merely begins with a valid mode must be refused as a whole, not cut at the
    // semicolon.
    wal.journalMode = "DELETE; DROP TABLE x";
    EXPECT_FALSE(c->addPersistentStore(data::kSQLiteStoreType, root.path() + "/bad.sqlite", wal, &error));
}

TEST_F(StoreTest, ObjectIDsAreTemporaryUntilSavedThenPermanent) {
    auto r = context->insertNewObject("Record");
    auto d = context->insertNewObject("Detail");
    EXPECT_TRUE(r->objectID().isTemporaryID());
    foundation::Error error;
    ASSERT_TRUE(context->obtainPermanentIDs({d}, &error));
    EXPECT_FALSE(d->objectID().isTemporaryID());
    const data::ObjectID early = d->objectID();
    // The ID changed while the object was registered, so the context must find the same object
    // under the new one.
    EXPECT_EQ(context->objectRegisteredForID(early), d);
    save(context);
    EXPECT_FALSE(r->objectID().isTemporaryID());
    // The save must keep an ID obtained early, since other code may already have stored it.
    EXPECT_EQ(d->objectID(), early);
    EXPECT_EQ(r->objectID().storeIdentifier(), coordinator->persistentStores().front()->identifier());
    // Keys are never handed out twice, also to another coordinator on the file.
    auto other = contextOn(openCoordinator());
    auto r2 = other->insertNewObject("Record");
    save(other);
    EXPECT_NE(r2->objectID().primaryKey(), r->objectID().primaryKey());
}

TEST_F(StoreTest, URIsResolveAfterReopeningAndNotInAnotherStore) {
    auto r = context->insertNewObject("Record");
    r->setValueForKey("uid", "kept");
    auto t = context->insertNewObject("Task");
    save(context);
    const std::string uri = r->objectID().URIRepresentation();
    // Searching backwards from position 0 can only match at the start, so this is a prefix test:
    // rfind gives 0 or npos.
    EXPECT_EQ(uri.rfind("x-mood-data://" + coordinator->persistentStores().front()->identifier() + "/Record/p", 0), 0u);
    const std::string taskURI = t->objectID().URIRepresentation();
    // Dropping both leaves the URI strings as the only input to the lookups below.
    context.reset();
    coordinator.reset();

    auto reopened = openCoordinator();
    auto id = reopened->managedObjectIDForURIRepresentation(uri);
    ASSERT_TRUE(id);
    auto ctx = contextOn(reopened);
    foundation::Error error;
    auto object = ctx->existingObjectWithID(*id, &error);
    ASSERT_TRUE(object) << error.localizedDescription();
    EXPECT_EQ(object->valueForKey("uid"), Value("kept"));
    auto task = reopened->managedObjectIDForURIRepresentation(taskURI);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->entity()->name(), "Task");

    // Another store file: the URI names nothing there.
    auto elsewhere = data::PersistentStoreCoordinator::make(model);
    ASSERT_TRUE(elsewhere->addPersistentStore(data::kSQLiteStoreType, root.path() + "/Else.sqlite", {}, &error));
    EXPECT_FALSE(elsewhere->managedObjectIDForURIRepresentation(uri));
    // In order: empty text, a scheme with nothing after it, no store identifier, another scheme,
    // and a key that is not a number.
    for (const char* bad : {"", "x-mood-data://", "x-mood-data:///Record/t3", "http://a/Record/p1", "x-mood-data://u/Record/px"})
        EXPECT_FALSE(reopened->managedObjectIDForURIRepresentation(bad)) << bad;

    // A deleted row: the ID still parses, but the object is not found.
    ctx->deleteObject(object);
    save(ctx);
    // A new context is needed, because the one that deleted the object has had it registered.
    auto fresh = contextOn(reopened);
    EXPECT_FALSE(fresh->existingObjectWithID(*id, &error));
    EXPECT_EQ(error.code, data::ObjectNotFound);
}

TEST_F(StoreTest, ASaveThatMeetsAnotherWritersLockFailsAndKeepsItsChanges) {
    data::StoreOptions impatient;
    // With one millisecond to wait, the blocked save fails almost at once instead of holding up
    // the test.
    impatient.busyTimeoutMilliseconds = 1;
    auto c = openCoordinator(impatient);
    auto ctx = contextOn(c);
    ctx->insertNewObject("Record")->setValueForKey("uid", "waiting");
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes SQLite's write lock straight away, without writing anything. A plain
    // BEGIN would take no lock until its first statement, and the save would go through.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    foundation::Error error;
    EXPECT_FALSE(ctx->save(&error));
    EXPECT_EQ(error.domain, data::kDataErrorDomain);
    EXPECT_TRUE(ctx->hasChanges());
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    // Nothing is set again here: the insert kept by the failed save is what gets written once the
    // lock is gone.
    save(ctx);
    EXPECT_EQ(fetch(contextOn(coordinator), request("Record", "uid == 'waiting'")).size(), 1u);
}

TEST_F(StoreTest, OneToManyMembershipFollowsTheMembersOwnColumn) {
    auto m = data::Model::fromJSON(R"({"version": "E", "entities": [
        {"name": "Event", "attributes": [{"name": "name", "type": "string"}],
         "relationships": [{"name": "changes", "destination": "Change", "inverse": "event", "toMany": true}]},
        {"name": "Change", "attributes": [{"name": "name", "type": "string"}],
         "relationships": [{"name": "event", "destination": "Event", "inverse": "changes"}]}]})");
    ASSERT_TRUE(m);
    auto c = data::PersistentStoreCoordinator::make(m);
    foundation::Error error;
    ASSERT_TRUE(c->addPersistentStore(data::kSQLiteStoreType, root.path() + "/Events.sqlite", {}, &error));
    auto named = [](const std::shared_ptr<data::Context>& ctx, const char* entity, const char* name) {
        auto found = ctx->executeFetchRequest(request(entity, "name == %@", {name}), nullptr);
        return found.empty() ? nullptr : found[0];
    };
    // A set, because this to-many is not ordered and the order of its members is no part of the
    // result. Each object needs a name, as the string pointer is dereferenced unchecked.
    auto names = [](const std::vector<data::ObjectPtr>& objects) {
        std::set<std::string> out;
        for (const auto& o : objects) out.insert(*o->valueForKey("name").asString());
        return out;
    };
    {
        auto ctx = contextOn(c);
        auto e = ctx->insertNewObject("Event");
        e->setValueForKey("name", "e");
        ctx->insertNewObject("Event")->setValueForKey("name", "e2");
        for (const char* name : {"c1", "c2"}) {
            auto change = ctx->insertNewObject("Change");
            change->setValueForKey("name", name);
            change->setObjectForKey("event", e);
        }
        save(ctx);
    }
    auto first = contextOn(c), second = contextOn(c);
    auto stale = named(second, "Event", "e");
    // This read matters beyond its check: it loads {c1, c2} into the second context before the
    // first one moves c1 away, which is what makes the set stale.
    EXPECT_EQ(names(stale->objectsForKey("changes")), (std::set<std::string>{"c1", "c2"}));
    named(first, "Change", "c1")->setObjectForKey("event", named(first, "Event", "e2"));
    save(first);
    second->setMergePolicy(data::MergePolicy::PropertyObjectTrump);
    auto c3 = second->insertNewObject("Change");
    c3->setValueForKey("name", "c3");
    // In memory the stale set is now {c1, c2, c3}. Saving it as a whole would pull c1 back from
    // e2; only c3, the member added here, may have its "event" written.
    stale->addObjectForKey("changes", c3);
    save(second);

    auto reader = contextOn(c);
    // c1 stays where the first save put it and c3 joins, so "e" holds {c2, c3} and "e2" holds
    // {c1}. The last check reads the same link from the member's side.
    EXPECT_EQ(names(named(reader, "Event", "e")->objectsForKey("changes")), (std::set<std::string>{"c2", "c3"}));
    EXPECT_EQ(names(named(reader, "Event", "e2")->objectsForKey("changes")), std::set<std::string>{"c1"});
    EXPECT_EQ(named(reader, "Change", "c1")->objectForKey("event")->valueForKey("name"), Value("e2"));
}

}  // namespace
