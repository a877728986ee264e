#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>
#include <string>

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
        EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name LIKE 'L\\_%' "
                                         "ESCAPE '\\'",
                                     -1, &s, nullptr),
                  SQLITE_OK);
        while (sqlite3_step(s) == SQLITE_ROW) names.insert(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
        sqlite3_close(db);
        return names;
    }

    // What a file from before the owner-and-member index looked like.
    void dropPairIndexes() const {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        for (const auto& name : pairIndexes(linkIndexes())) {
            EXPECT_EQ(sqlite3_exec(db, ("DROP INDEX \"" + name + "\"").c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        }
        sqlite3_close(db);
    }

    static std::set<std::string> pairIndexes(const std::set<std::string>& all) {
        std::set<std::string> pairs;
        for (const auto& name : all)
            if (name.ends_with("_PAIR")) pairs.insert(name);
        return pairs;
    }

    // Two records sharing one label, a second label on the first record only.
    void makeLinks() {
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

    static std::set<std::string> namesOf(const std::vector<data::ObjectPtr>& objects, const std::string& key) {
        std::set<std::string> names;
        for (const auto& o : objects) names.insert(*o->valueForKey(key).asString());
        return names;
    }
};

TEST_F(LinkIndexTest, NewFilesIndexEachLinkTableByOwnerAndMember) {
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
    auto fresh = contextOn(openCoordinator());
    auto reread = only(fresh, "Label", "name == 'shared'");
    ASSERT_TRUE(reread);
    EXPECT_EQ(namesOf(reread->objectsForKey("records"), "uid"), (std::set<std::string>{"second"}));
}

}  // namespace
