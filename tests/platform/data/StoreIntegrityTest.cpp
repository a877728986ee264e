/*
 * Opens SQLite stores with the integrity check on, at once or deferred, and checks that damaged
 * files are refused unchanged, that saves wait for a deferred verdict, and that two coordinators
 * racing to make one file end up with the same store. Most tests fill the fixture's store, close
 * it, and then work on the bare file, by bytes or by raw SQL, before reopening it through
 * coordinators of their own. Comparing the file's bytes before and after shows whether anything
 * was written.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <future>
#include <random>
#include <thread>

#include "tests/platform/data/StoreFixture.h"

namespace {

using storetest::readAll;
using storetest::writeAll;

class StoreIntegrityTest : public StoreFixture {
protected:
    // Enough rows (with their links) for the file to span many pages, then every handle on it let go.
    void fillAndClose() {
        // Needs an open `context`, and leaves both `context` and `coordinator` null, so a test
        // that goes on has to open its own.
        auto label = context->insertNewObject("Label");
        label->setValueForKey("name", "l");
        // The blobs alone come to 400 * 300 = 120,000 bytes, about 29 pages of 4096, well above
        // the 8 that the page damage below asks for. The one shared label gives a link for each
        // record.
        for (int i = 0; i < 400; ++i) {
            auto record = context->insertNewObject("Record");
            record->setValueForKey("uid", "record " + std::to_string(i));
            record->setValueForKey("blob", foundation::Value(foundation::Bytes(300, static_cast<uint8_t>(i))));
            record->addObjectForKey("labels", label);
        }
        save(context);
        context.reset();
        coordinator.reset();
    }

    // Runs a statement on the file behind the store's back, on a separate connection. A failed
    // open returns from this helper alone; the calling test goes on.
    static void sql(const std::string& path, const std::string& statement) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
        // sqlite3_exec allocates the message on an error and leaves it null otherwise, which
        // sqlite3_free accepts.
        sqlite3_free(message);
        sqlite3_close(db);
    }

    data::StoreOptions checked() const {
        data::StoreOptions options;
        options.checkIntegrity = true;
        return options;
    }
    // Deferring adds to checkIntegrity and does not replace it: the open returns without a
    // verdict, which then comes from startIntegrityCheck or from the first save, whichever is
    // earlier.
    data::StoreOptions deferred() const {
        data::StoreOptions options = checked();
        options.deferIntegrityCheck = true;
        return options;
    }

    // A new record saved through a fresh context of `c`; the save's error (code 0: saved).
    static foundation::Error saveRecord(const std::shared_ptr<data::PersistentStoreCoordinator>& c, const std::string& uid) {
        auto late = contextOn(c);
        auto record = late->insertNewObject("Record");
        record->setValueForKey("uid", uid);
        foundation::Error error;
        // The returned value is not needed: the error's code tells the outcome, and hasChanges has
        // to agree with it.
        late->save(&error);
        EXPECT_EQ(late->hasChanges(), error.code != 0) << "a refused save keeps its changes";
        return error;
    }
    // Opens with the check on, so reading the uids also shows that the file is whole. A record
    // without a uid is listed as "", which keeps the size equal to the number of records.
    std::vector<std::string> uidsOnDisk() {
        auto c = openCoordinator(checked());
        std::vector<std::string> uids;
        if (!c) return uids;
        auto reader = contextOn(c);
        for (const auto& record : fetch(reader, request("Record")))
            uids.push_back(record->valueForKey("uid").asString() ? *record->valueForKey("uid").asString() : "");
        return uids;
    }
};

// The baseline for the damage cases: the same contents, undamaged, have to pass, or a refusal
// there would prove nothing.
TEST_F(StoreIntegrityTest, AHealthyStorePassesTheCheck) {
    fillAndClose();
    auto c = openCoordinator(checked());
    ASSERT_TRUE(c);
    EXPECT_EQ(fetch(contextOn(c), request("Record")).size(), 400u);
}

// Damage SQLite still opens without a word: the checked store is refused and the file stays byte for byte.
TEST_F(StoreIntegrityTest, DamageThatSQLiteStillOpensIsRefusedAndTheFileIsLeftAsItWas) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> damage;
    };
    // The first case breaks pages beneath SQL. The others use valid statements, so the file stays
    // a well-formed database that merely lacks a table or column of the model; a check of the page
    // structure alone would not notice.
    const std::vector<Case> cases = {
        {"four pages overwritten",
         [](const std::string& path) {
             std::string bytes = readAll(path);
             // A fixed seed, so a file of the same size gets the same damage on each run.
             std::mt19937 random(21);
             const size_t pages = bytes.size() / 4096;
             // Also keeps `pages - 2` below from reaching zero or wrapping around, as both are
             // unsigned.
             ASSERT_GT(pages, 8u);
             for (int n = 0; n < 4; ++n) {
                 // Counted from 0, this picks 2 to pages - 1, for example 2 to 39 of 40. Page 0
                 // holds SQLite's header and the root of its schema; with it overwritten the file
                 // would no longer open as a database.
                 const size_t page = 2 + random() % (pages - 2);
                 for (size_t i = 0; i < 4096; ++i) bytes[page * 4096 + i] = static_cast<char>(random());
             }
             writeAll(path, bytes);
         }},
        {"a table dropped", [](const std::string& path) { sql(path, "DROP TABLE \"L_Record_labels\""); }},
        {"an entity's table dropped", [](const std::string& path) { sql(path, "DROP TABLE \"T_Detail\""); }},
        {"a column dropped", [](const std::string& path) { sql(path, "ALTER TABLE \"T_Record\" DROP COLUMN \"A_blob\""); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new file, so damage does not add up, and needs a new coordinator
        // and context because fillAndClose drops them.
        std::filesystem::remove(path);
        coordinator = openCoordinator();
        ASSERT_TRUE(coordinator);
        context = contextOn(coordinator);
        fillAndClose();
        c.damage(path);
        // Taken after the damage: the damaged bytes are what has to survive.
        const std::string before = readAll(path);

        auto refused = data::PersistentStoreCoordinator::make(model);
        foundation::Error error;
        EXPECT_FALSE(refused->addPersistentStore(data::kSQLiteStoreType, path, checked(), &error));
        // Which code comes depends on how far the open gets: the damage may stop it before the
        // check runs, or the check itself finds it.
        EXPECT_TRUE(error.code == data::PersistentStoreCorrupt || error.code == data::PersistentStoreInvalidType)
            << error.code << " " << error.localizedDescription();
        EXPECT_EQ(readAll(path), before);
        EXPECT_FALSE(std::filesystem::exists(path + "-journal"));

        // Checked later, on its own connection: the same damage is found (unless the open already refuses the
        // file), and the saves issued before and after the verdict are refused without a byte written.
        auto later = data::PersistentStoreCoordinator::make(model);
        foundation::Error openError;
        auto store = later->addPersistentStore(data::kSQLiteStoreType, path, deferred(), &openError);
        if (!store) {
            EXPECT_EQ(openError.code, data::PersistentStoreInvalidType) << openError.localizedDescription();
            continue;
        }
        // No check has been started yet, so this save has to bring about the verdict that refuses
        // it.
        EXPECT_EQ(saveRecord(later, "before the check").code, data::PersistentStoreCorrupt);
        std::optional<foundation::Error> failure;
        // The verdict is already known, so the callback runs before this call returns; that is why
        // `failure` can be read next without waiting.
        store->startIntegrityCheck([&](const std::optional<foundation::Error>& result) { failure = result; });
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->code, data::PersistentStoreCorrupt) << failure->localizedDescription();
        EXPECT_EQ(saveRecord(later, "after the check").code, data::PersistentStoreCorrupt);
        EXPECT_EQ(readAll(path), before);
        EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
    }
}

// A deferred check writes nothing until it has passed; saves made before or while it runs wait for it and
// are all kept.
TEST_F(StoreIntegrityTest, SavesWaitForADeferredCheckAndAreKept) {
    fillAndClose();
    const std::string before = readAll(path);
    auto c = openCoordinator(deferred());
    ASSERT_TRUE(c);
    auto store = c->persistentStores().front();
    EXPECT_EQ(fetch(contextOn(c), request("Record")).size(), 400u);
    EXPECT_EQ(readAll(path), before) << "the open and the reads wrote to the file before its check";

    // Not started yet: the save runs the check itself, then saves.
    EXPECT_EQ(saveRecord(c, "before the check").code, 0);
    // The result is the failure, if there was one, so false means the check passed.
    EXPECT_FALSE(store->waitForIntegrityCheck());

    // Started on its thread, with a save from another thread issued at once.
    auto second = openCoordinator(deferred());
    ASSERT_TRUE(second);
    auto secondStore = second->persistentStores().front();
    // Carries the verdict over from the checking thread. A promise can be set once only, so a
    // second call of the callback would throw.
    std::promise<std::optional<foundation::Error>> verdict;
    secondStore->startIntegrityCheck(
        [&](const std::optional<foundation::Error>& result) { verdict.set_value(result); });
    foundation::Error concurrent;
    std::thread saver([&] { concurrent = saveRecord(second, "while the check runs"); });
    // The join comes before `concurrent` is read, so the two threads never touch it at the same
    // time.
    saver.join();
    EXPECT_EQ(concurrent.code, 0) << concurrent.localizedDescription();
    // Blocks until the callback has run, which also keeps the captured promise alive for it. An
    // empty result means the check passed.
    EXPECT_FALSE(verdict.get_future().get());
    // Once run, a later start answers at once.
    bool answered = false;
    secondStore->startIntegrityCheck([&](const std::optional<foundation::Error>& result) { answered = !result; });
    EXPECT_TRUE(answered);
    second.reset();
    c.reset();

    const auto uids = uidsOnDisk();
    // The 400 records of the fill and one from each of the two saves.
    EXPECT_EQ(uids.size(), 402u);
    for (const char* uid : {"before the check", "while the check runs"})
        EXPECT_EQ(std::count(uids.begin(), uids.end(), uid), 1) << uid;
}

// Coordinators that make one new file at the same moment: one makes it, the others read what it made.
TEST_F(StoreIntegrityTest, ANewStoreMadeByTwoAtOnceIsMadeOnceAndWhole) {
    // Whether the threads really collide is up to the scheduler, so the race is repeated, each
    // round on a path not used before.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const std::string fresh = root.path() + "/Race" + std::to_string(round) + ".sqlite";
        // One slot for each thread, sized beforehand, so the threads write without a lock. The
        // index is captured by value because the loop changes it while they run.
        std::vector<std::string> identifiers(2), errors(2);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < 2; ++i)
            threads.emplace_back([&, i] {
                auto c = data::PersistentStoreCoordinator::make(model);
                foundation::Error error;
                if (auto store = c->addPersistentStore(data::kSQLiteStoreType, fresh, {}, &error))
                    identifiers[i] = store->identifier();
                else
                    errors[i] = error.localizedDescription();
            });
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(errors, std::vector<std::string>(2));
        EXPECT_FALSE(identifiers[0].empty());
        // Equal identifiers show that the slower coordinator took over the existing store and did
        // not write one of its own.
        EXPECT_EQ(identifiers[0], identifiers[1]);
        auto c = data::PersistentStoreCoordinator::make(model);
        foundation::Error error;
        EXPECT_TRUE(c->addPersistentStore(data::kSQLiteStoreType, fresh, checked(), &error)) << error.localizedDescription();
    }
}

}  // namespace
