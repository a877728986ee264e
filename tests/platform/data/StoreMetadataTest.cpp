/*
 * Reads the type, identifier and model version of a store from its path alone, and checks that
 * doing so changes neither the file nor its folder. The tests make a store inside a block, so that
 * it is closed at the block's end, and then compare bytes or folder listings from before and after
 * metadataForPersistentStore. Files of neither store type have to give an error, and an unknown
 * type has to be refused without a file being made.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/data/BinaryStore.h"
#include "tests/platform/data/StoreFixture.h"

namespace {

using storetest::readAll;
using storetest::writeAll;

// Takes the model and the temporary folder from the fixture; the tests make files of their own
// beside the store that SetUp opens.
class StoreMetadataTest : public StoreFixture {};

TEST_F(StoreMetadataTest, EitherTypeTellsItsTypeIdentityAndModelWithoutBeingOpened) {
    for (const char* type : {data::kSQLiteStoreType, data::kBinaryStoreType}) {
        const std::string file = root.path() + "/meta-" + type;
        std::string identifier;
        {
            auto c = data::PersistentStoreCoordinator::make(model);
            foundation::Error error;
            auto store = c->addPersistentStore(type, file, {}, &error);
            ASSERT_TRUE(store) << type << ": " << error.localizedDescription();
            EXPECT_STREQ(store->type(), type);
            identifier = store->identifier();
            auto ctx = contextOn(c);
            ctx->insertNewObject("Label")->setValueForKey("name", "one");
            save(ctx);
        }
        // Read once the coordinator and context of the block are gone, so no later write of theirs
        // can be taken for one by the metadata call.
        const std::string before = readAll(file);
        foundation::Error error;
        auto metadata = data::PersistentStoreCoordinator::metadataForPersistentStore(file, &error);
        ASSERT_TRUE(metadata) << type << ": " << error.localizedDescription();
        EXPECT_EQ(metadata->storeType, type);
        EXPECT_EQ(metadata->identifier, identifier);
        EXPECT_EQ(metadata->modelVersionIdentifier, "Test 1");
        EXPECT_EQ(metadata->entityVersionHashes, model->entityVersionHashes());
        EXPECT_EQ(readAll(file), before) << type;
    }
}

// A store last used in WAL mode and closed: reading what it is leaves nothing beside it, even under a name
// that would mean something in a URI.
TEST_F(StoreMetadataTest, AStoreLeftInWalModeIsReadWithoutMakingFilesBesideIt) {
    // In an SQLite URI `?` starts the parameters, `#` the fragment and `%` an escape. Put into one
    // unescaped, "store?x=1#y" would name a file "store".
    const std::string folder = root.path() + "/wal ?#%folder";
    std::filesystem::create_directories(folder);
    const std::string file = folder + "/store?x=1#y";
    std::string identifier;
    {
        auto c = data::PersistentStoreCoordinator::make(model);
        data::StoreOptions options;
        options.journalMode = "WAL";
        foundation::Error error;
        auto store = c->addPersistentStore(data::kSQLiteStoreType, file, options, &error);
        ASSERT_TRUE(store) << error.localizedDescription();
        identifier = store->identifier();
        auto ctx = contextOn(c);
        ctx->insertNewObject("Label")->setValueForKey("name", "one");
        save(ctx);
    }
    // Sorted, because directory_iterator gives its entries in no set order.
    auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    };
    // SQLite removes the "-wal" and "-shm" files when the last connection closes cleanly. This has
    // to hold first, or the same listing after the call would tell nothing.
    ASSERT_EQ(listing(), std::vector<std::string>{"store?x=1#y"});
    // Byte 18 of an SQLite header is the write version, 2 for WAL. Without this check the test
    // could pass on a store that never entered the mode.
    ASSERT_EQ(readAll(file).at(18), 2) << "not in WAL mode";
    const std::string before = readAll(file);
    foundation::Error error;
    auto metadata = data::PersistentStoreCoordinator::metadataForPersistentStore(file, &error);
    ASSERT_TRUE(metadata) << error.localizedDescription();
    EXPECT_EQ(metadata->identifier, identifier);
    EXPECT_EQ(listing(), std::vector<std::string>{"store?x=1#y"});
    EXPECT_EQ(readAll(file), before);
}

TEST_F(StoreMetadataTest, AFileThatIsNeitherTypeGivesAnError) {
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((root.path() + "/foreign.sqlite").c_str(), &db), SQLITE_OK);
        // SQLite writes nothing to a new file until something is created in it. The table makes
        // this a real database, but one with none of a store's own tables.
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (x)", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    writeAll(root.path() + "/text", "neither an SQLite database nor a binary store, but long enough to be read");
    // SQLite opens a file of no bytes as a new, empty database, so a successful open does not make
    // it a store.
    writeAll(root.path() + "/empty", "");
    // The binary signature followed by nothing of worth.
    writeAll(root.path() + "/signature-only", std::string("MOODBINS") + std::string(40, '\0'));
    for (const char* name : {"foreign.sqlite", "text", "empty", "signature-only", "missing"}) {
        const std::string file = root.path() + "/" + name;
        foundation::Error error;
        EXPECT_FALSE(data::PersistentStoreCoordinator::metadataForPersistentStore(file, &error)) << name;
        EXPECT_EQ(error.domain, data::kDataErrorDomain) << name;
        // The cases may fail for different reasons, so the domain is fixed but the code only has
        // to differ from 0.
        EXPECT_NE(error.code, 0) << name;
    }
    EXPECT_FALSE(std::ifstream(root.path() + "/missing").good());  // asking made no file
}

TEST_F(StoreMetadataTest, AnUnknownStoreTypeIsRefused) {
    auto c = data::PersistentStoreCoordinator::make(model);
    foundation::Error error;
    EXPECT_FALSE(c->addPersistentStore("InMemory", root.path() + "/x", {}, &error));
    EXPECT_EQ(error.code, data::PersistentStoreInvalidType);
    // A refused store must leave no trace, neither in the coordinator's list nor on disk.
    EXPECT_TRUE(c->persistentStores().empty());
    EXPECT_FALSE(std::ifstream(root.path() + "/x").good());
}

}  // namespace
