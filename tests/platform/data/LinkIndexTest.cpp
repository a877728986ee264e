/*
 * Checks how the SQLite store keeps the link tables behind to-many relationships, and the "_PAIR"
 * index over owner and member on each of them. The tests make and save objects through the
 * fixture's context, then look at the same file from outside with plain sqlite3 connections, so
 * that what the store wrote is judged by its rows and not by the store's own answers. For older
 * files they go the other way: the store is let go, plain SQL puts the file into its former shape,
 * and a new coordinator has to repair it on open. Links are then read back through new contexts,
 * from both sides of the relationship.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/Log.h"

#include "tests/platform/data/StoreFixture.h"

namespace {

class LinkIndexTest : public StoreFixture {
protected:
    // The indexes of the link tables in the file, read with a plain connection.
    std::set<std::string> linkIndexes() const {
        std::set<std::string> names;
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        sqlite3_stmt* s = nullptr;
        // An underscore is a wildcard in LIKE, so it is escaped to match only itself:
        // "L_Record_labels" matches, a table named "Labels" does not. The C++ literal doubles each
        // backslash, and SQLite receives one.
        EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name LIKE 'L\\_%' "
                                         "ESCAPE '\\'",
                                     -1, &s, nullptr),
                  SQLITE_OK);
        while (sqlite3_step(s) == SQLITE_ROW) names.insert(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        // The statement has to go before the connection, since sqlite3_close refuses to close
        // while a statement is still open on it.
        sqlite3_finalize(s);
        sqlite3_close(db);
        return names;
    }

    // What a file from before the owner-and-member index looked like.
    void dropPairIndexes() const {
        // linkIndexes() opens and closes a connection of its own before the loop body runs, so no
        // reading statement is open on the file when the first DROP INDEX is executed.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        for (const auto& name : pairIndexes(linkIndexes())) {
            EXPECT_EQ(sqlite3_exec(db, ("DROP INDEX \"" + name + "\"").c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        }
        sqlite3_close(db);
    }

    static std::set<std::string> pairIndexes(const std::set<std::string>& all) {
        // linkIndexes() returns whatever index a link table has; the suffix picks out those over
        // owner and member, which the tests count and compare.
        std::set<std::string> pairs;
        for (const auto& name : all)
            if (name.ends_with("_PAIR")) pairs.insert(name);
        return pairs;
    }

    // Two records sharing one label, a second label on the first record only.
    void makeLinks() {
        // This gives three pairs, first-shared, first-own and second-shared, so three rows in each
        // of the two link tables. Tests that call this rely on that number.
        auto first = context->insertNewObject("Record"), second = context->insertNewObject("Record");
        first->setValueForKey("uid", "first");
        second->setValueForKey("uid", "second");
        auto shared = context->insertNewObject("Label"), own = context->insertNewObject("Label");
        shared->setValueForKey("name", "shared");
        own->setValueForKey("name", "own");
        first->addObjectForKey("labels", shared);
        first->addObjectForKey("labels", own);
        second->addObjectForKey("labels", shared);
        save(context);
    }

    // Runs statements on the file with a plain connection, beside any coordinator.
    void sql(const std::string& statements) const {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        // sqlite3_exec allocates the message only when a statement fails, and it must be released
        // with sqlite3_free, which accepts null. Several statements separated by semicolons run in
        // order, up to the first one that fails.
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &message), SQLITE_OK)
            << (message ? message : "") << " in " << statements;
        sqlite3_free(message);
        sqlite3_close(db);
    }
    // Each row of a link table as "owner>member@position" with how often it is there.
    std::map<std::string, int> linkRows(const std::string& table) const {
        // The position is part of the key, so a copy of a pair at another position becomes an
        // entry of its own, while an exact copy raises the count of the entry already there.
        std::map<std::string, int> rows;
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, ("SELECT Z_OWNER, Z_MEMBER, Z_POS FROM \"" + table + "\"").c_str(), -1, &s,
                                     nullptr),
                  SQLITE_OK);
        while (sqlite3_step(s) == SQLITE_ROW)
            ++rows[std::to_string(sqlite3_column_int64(s, 0)) + ">" + std::to_string(sqlite3_column_int64(s, 1)) + "@" +
                   std::to_string(sqlite3_column_int64(s, 2))];
        sqlite3_finalize(s);
        sqlite3_close(db);
        return rows;
    }
    // Counts rows with their copies, where the size of the map counts different rows only. Two
    // entries with counts 1 and 2 give a total of 3.
    static int total(const std::map<std::string, int>& rows) {
        int n = 0;
        for (const auto& [row, count] : rows) n += count;
        return n;
    }
    // The two sides of the one relationship between records and labels. Each link stands in both
    // tables, with owner and member exchanged.
    static constexpr const char* kTables[] = {"L_Record_labels", "L_Label_records"};

    // A set drops order and repetition, so a caller that cares about doubles compares its size
    // with the size of the list. Every object must hold a string under the key, as the result is
    // dereferenced unchecked.
    static std::set<std::string> namesOf(const std::vector<data::ObjectPtr>& objects, const std::string& key) {
        std::set<std::string> names;
        for (const auto& o : objects) names.insert(*o->valueForKey(key).asString());
        return names;
    }
};

TEST_F(LinkIndexTest, NewFilesIndexEachLinkTableByOwnerAndMember) {
    // The whole sets are compared, so a missing index fails the test and so does one on a table
    // that should have none. The third table belongs to the children of "Item" in the fixture's
    // model.
    const auto pairs = pairIndexes(linkIndexes());
    EXPECT_EQ(pairs, (std::set<std::string>{"L_Item_children_PAIR", "L_Label_records_PAIR", "L_Record_labels_PAIR"}));
}

TEST_F(LinkIndexTest, AnOlderFileGetsTheIndexOnOpenAndKeepsItsLinksAndMetadata) {
    makeLinks();
    coordinator.reset();
    context.reset();
    dropPairIndexes();
    ASSERT_TRUE(pairIndexes(linkIndexes()).empty());
    foundation::Error error;
    // Read after the indexes are gone and before the store is opened again, so a difference found
    // later can only come from that opening. Adding an index must not make the file look like a
    // different store or another model version.
    const auto before = data::PersistentStoreCoordinator::metadataForPersistentStore(path, &error);
    ASSERT_TRUE(before) << error.localizedDescription();

    coordinator = openCoordinator();
    ASSERT_TRUE(coordinator);
    context = contextOn(coordinator);
    EXPECT_EQ(pairIndexes(linkIndexes()).size(), 3u);
    const auto after = data::PersistentStoreCoordinator::metadataForPersistentStore(path, &error);
    ASSERT_TRUE(after) << error.localizedDescription();
    EXPECT_EQ(after->identifier, before->identifier);
    EXPECT_EQ(after->modelVersionIdentifier, before->modelVersionIdentifier);
    EXPECT_EQ(after->entityVersionHashes, before->entityVersionHashes);

    auto first = only(context, "Record", "uid == 'first'");
    ASSERT_TRUE(first);
    EXPECT_EQ(namesOf(first->objectsForKey("labels"), "name"), (std::set<std::string>{"shared", "own"}));
    auto shared = only(context, "Label", "name == 'shared'");
    ASSERT_TRUE(shared);
    EXPECT_EQ(namesOf(shared->objectsForKey("records"), "uid"), (std::set<std::string>{"first", "second"}));

    // Unlinking through the indexed lookup keeps both sides in step.
    first->removeObjectForKey("labels", shared);
    save(context);
    // A new coordinator and context read the saved rows, not the objects this test has just
    // changed in memory.
    auto fresh = contextOn(openCoordinator());
    auto reread = only(fresh, "Label", "name == 'shared'");
    ASSERT_TRUE(reread);
    EXPECT_EQ(namesOf(reread->objectsForKey("records"), "uid"), (std::set<std::string>{"second"}));
}

// Whichever side is saved and whether either end is new, a pair is one row in each of the two tables.
TEST_F(LinkIndexTest, EachPairIsWrittenOnceFromEitherSideNewOrOld) {
    // The old record and label are saved without a link, so both tables start empty and each case
    // below adds exactly one pair.
    auto oldRecord = context->insertNewObject("Record");
    oldRecord->setValueForKey("uid", "old");
    auto oldLabel = context->insertNewObject("Label");
    oldLabel->setValueForKey("name", "old");
    save(context);
    struct Case {
        bool newRecord, newLabel, fromLabel;
    };
    // Seven of the eight combinations. The missing one, both ends old and linked from the label,
    // would name the pair that the last case already links and could not add a row.
    const Case cases[] = {{true, true, false}, {true, true, true},  {true, false, false}, {true, false, true},
                          {false, true, false}, {false, true, true}, {false, false, false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        // Both start as the old objects and are replaced only where the case asks for a new one;
        // makeLabel captures by reference and assigns to this label.
        auto record = oldRecord, label = oldLabel;
        // The side inserted first is written first.
        auto makeLabel = [&] {
            if (!c.newLabel) return;
            label = context->insertNewObject("Label");
            label->setValueForKey("name", "label " + std::to_string(n));
        };
        if (c.fromLabel) makeLabel();
        if (c.newRecord) {
            record = context->insertNewObject("Record");
            record->setValueForKey("uid", "record " + std::to_string(n));
        }
        if (!c.fromLabel) makeLabel();
        if (c.fromLabel) label->addObjectForKey("records", record);
        else record->addObjectForKey("labels", label);
        save(context);
        // Raised before the checks, so n is the number of pairs linked so far: after the third
        // case each table must hold 3 rows, all different.
        ++n;
        for (const char* table : kTables) {
            const auto rows = linkRows(table);
            EXPECT_EQ(total(rows), n) << table;
            EXPECT_EQ(rows.size(), static_cast<size_t>(n)) << table;
        }
    }
    // The unique index refuses a second copy loudly.
    sqlite3* db = nullptr;
    // The statement copies an existing row unchanged, so owner and member repeat and the insert
    // has to fail with a constraint error.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "INSERT INTO L_Record_labels SELECT * FROM L_Record_labels LIMIT 1", nullptr, nullptr,
                           nullptr),
              SQLITE_CONSTRAINT);
    sqlite3_close(db);
}

// A label's members change by their difference: a record more writes one row and leaves the others as they
// were; a record less and one more the same; the order read back is the list's in every case, also when a
// member leaves and comes back last (written whole then), and the records' side agrees.
TEST_F(LinkIndexTest, AMembershipChangesByItsDifferenceAndReadsBackInItsOrder) {
    auto label = context->insertNewObject("Label");
    label->setValueForKey("name", "busy");
    std::vector<data::ObjectPtr> records;
    // The uid comes from the length of the list, which never shrinks, not even when the label
    // loses a member. So the record added after "r5" is "r6", although "r2" has left by then.
    auto addRecord = [&] {
        auto record = context->insertNewObject("Record");
        record->setValueForKey("uid", "r" + std::to_string(records.size()));
        records.push_back(record);
        label->addObjectForKey("records", record);
        return record;
    };
    for (int i = 0; i < 5; ++i) addRecord();
    save(context);
    // The label's own rows by rowid, read with a plain connection.
    auto ownRows = [&] {
        std::map<int64_t, std::string> rows;
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT rowid, Z_MEMBER FROM L_Label_records", -1, &s, nullptr), SQLITE_OK);
        while (sqlite3_step(s) == SQLITE_ROW) rows[sqlite3_column_int64(s, 0)] = std::to_string(sqlite3_column_int64(s, 1));
        sqlite3_finalize(s);
        sqlite3_close(db);
        return rows;
    };
    // Each call uses a new context, so the order is the one the store returns and not the one held
    // by the label object changed here.
    auto readBack = [&] {
        auto fresh = contextOn(coordinator);
        std::vector<std::string> uids;
        for (const auto& record : only(fresh, "Label")->objectsForKey("records")) uids.push_back(*record->valueForKey("uid").asString());
        return uids;
    };
    auto labelsOf = [&](const std::string& uid) {
        auto fresh = contextOn(coordinator);
        return namesOf(only(fresh, "Record", "uid == %@", {uid})->objectsForKey("labels"), "name");
    };
    const auto before = ownRows();
    addRecord();
    save(context);
    auto after = ownRows();
    // The size is checked before the loop because after[rowid] adds an empty entry for a rowid
    // that is gone. That empty string then differs from the member and fails the comparison.
    EXPECT_EQ(after.size(), 6u);
    for (const auto& [rowid, member] : before) EXPECT_EQ(after[rowid], member) << "row " << rowid << " written again";
    EXPECT_EQ(readBack(), (std::vector<std::string>{"r0", "r1", "r2", "r3", "r4", "r5"}));

    // One member leaves and one comes in the same save, so the count stays at 6. The row of "r2"
    // is left out of the comparison below; those of "r0", "r1", "r3" and "r4" must be as they were
    // before.
    label->removeObjectForKey("records", records[2]);
    addRecord();
    save(context);
    after = ownRows();
    EXPECT_EQ(after.size(), 6u);
    for (const auto& [rowid, member] : before) {
        if (member != std::to_string(records[2]->objectID().primaryKey())) {
            EXPECT_EQ(after[rowid], member) << rowid;
        }
    }
    EXPECT_EQ(readBack(), (std::vector<std::string>{"r0", "r1", "r3", "r4", "r5", "r6"}));
    EXPECT_TRUE(labelsOf("r2").empty());
    EXPECT_EQ(labelsOf("r6"), (std::set<std::string>{"busy"}));

    // Removed and added again before one save: the members are the same as before, only the place
    // of "r0" changes, from first to last.
    label->removeObjectForKey("records", records[0]);
    label->addObjectForKey("records", records[0]);
    save(context);
    EXPECT_EQ(readBack(), (std::vector<std::string>{"r1", "r3", "r4", "r5", "r6", "r0"}));
    EXPECT_EQ(labelsOf("r0"), (std::set<std::string>{"busy"}));
    for (const char* table : kTables) EXPECT_EQ(total(linkRows(table)), 6) << table;
}

// A file written before the fix: every pair twice in one table (one copy at a later position), a plain index.
TEST_F(LinkIndexTest, DoubledPairsOfAnOlderFileAreRemovedOnceWhenOpened) {
    makeLinks();
    coordinator.reset();
    context.reset();
    const std::string table = "L_Record_labels";
    // The snapshot holds positions too, so comparing with it after the repair shows which copy of
    // a pair was kept, not just how many rows are left.
    const auto original = linkRows(table);
    ASSERT_EQ(total(original), 3);
    // The new index has the old name but is not unique, which lets the copies in and means the
    // name alone does not show that the file needs repair. Each copy lies 5 positions later, so a
    // row at position 0 gets a twin at 5 and 3 rows become 6. The other table just loses its
    // index.
    sql("DROP INDEX L_Record_labels_PAIR; CREATE INDEX L_Record_labels_PAIR ON L_Record_labels (Z_OWNER, Z_MEMBER);"
        "INSERT INTO L_Record_labels SELECT Z_OWNER, Z_MEMBER, Z_MEMBER_ENT, Z_POS + 5 FROM L_Record_labels;"
        "DROP INDEX L_Label_records_PAIR;");
    ASSERT_EQ(total(linkRows(table)), 6);

    std::vector<std::string> logged;
    // Only messages of the "data" category are kept, each copied into a string because the sink is
    // handed a view.
    foundation::setLogSink([&](foundation::LogLevel, std::string_view category, std::string_view message) {
        if (category == "data") logged.emplace_back(message);
    });
    coordinator = openCoordinator();
    ASSERT_TRUE(coordinator);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "removed 3 doubled links from " + path);
    EXPECT_EQ(linkRows(table), original);  // each pair kept at its first position
    EXPECT_EQ(pairIndexes(linkIndexes()).size(), 3u);

    logged.clear();
    coordinator = openCoordinator();  // repaired once: nothing more to do
    EXPECT_TRUE(logged.empty());
    foundation::setLogSink({});

    context = contextOn(coordinator);
    // The labels have different names, so a label listed twice would make the list longer than its
    // set of names.
    for (const auto& record : fetch(context, request("Record"))) {
        const auto labels = record->objectsForKey("labels");
        EXPECT_EQ(labels.size(), namesOf(labels, "name").size()) << *record->valueForKey("uid").asString();
    }
    auto first = only(context, "Record", "uid == 'first'");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->objectsForKey("labels").size(), 2u);

    // Should a copy still get in behind the store's back (a file that could not be repaired), the store counts
    // each member once.
    sql("DROP INDEX L_Record_labels_PAIR; INSERT INTO L_Record_labels SELECT * FROM L_Record_labels;");
    // The store is asked directly, without a context in between. The first record now has four
    // rows for its two labels, and the answer must still be two members.
    auto store = coordinator->persistentStoreForObjectID(first->objectID());
    ASSERT_TRUE(store);
    foundation::Error error;
    const auto members =
        store->relatedObjectIDs(first->objectID(), *model->entityNamed("Record")->relationshipNamed("labels"), &error);
    ASSERT_TRUE(members) << error.localizedDescription();
    EXPECT_EQ(members->size(), 2u);
}

}  // namespace
