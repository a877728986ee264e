/*
 * Exercises an event store on disk: the metadata it keeps in store.plist, its revision queries
 * over saved event records, and the data files in "data" and "newdata". The fixture gives a test
 * its own temporary root, so a store object can be dropped and another built over the same folder
 * to see what was really persisted. makeStore() merely constructs the object, while leechedStore()
 * also prepares it, which the tests on records and data files need. Records are inserted inside
 * the store's context and have to pass through save() before the revision queries or the sweep are
 * asked about them.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include "app/sync/engine/MVNEventStore.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"
#include "tests/app/sync/engine/EngineFixture.h"
#include "tests/support/SpecialFiles.h"

namespace {

namespace fs = std::filesystem;
using foundation::Value;

// The two shapes of data file name used as valid ones here: an upper-case UUID without extension,
// and 24 lower-case hex digits with ".jpg".
const std::string kUUIDName = "0F6B6E2A-1C3D-4E5F-8A9B-0C1D2E3F4A5B";
const std::string kPhotoName = "00a1b2c3d4e5f60718293a4b.jpg";

// Every file under a folder with its bytes.
std::map<std::string, std::string> tree(const std::string& folder) {
    std::map<std::string, std::string> out;
    // A missing folder gives an empty map, because the iterator below would throw on it.
    if (!fs::exists(folder)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string relative = fs::relative(entry.path(), folder).string();
        // A directory is entered as "/", so a folder that appears or vanishes changes the map even
        // when it holds no files.
        out[relative] = entry.is_regular_file() ? *foundation::stringWithContentsOfFile(entry.path().string()) : "/";
    }
    return out;
}

// Stores made here share the name "MainStore", so successive objects in one test work on the same
// folder, eventRoot + "/MainStore".
class MVNEventStoreTest : public testing::Test {
protected:
    void SetUp() override {
        MVNRegisterEventModelClasses();
        // Just a path at this point. The folder is left uncreated so that a test can tell whether
        // constructing a store makes it.
        eventRoot = root.path() + "/events";
    }
    std::shared_ptr<MVNEventStore> makeStore() { return MVNEventStore::make("MainStore", eventRoot); }
    std::shared_ptr<MVNEventStore> leechedStore() {
        auto store = makeStore();
        foundation::Error error;
        // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a
        // function that returns one. After a failed preparation the store is still handed back and
        // the test goes on with it.
        EXPECT_TRUE(store->prepareNewEventStore(&error)) << error.localizedDescription();
        return store;
    }
    // Reads the file and not the object, so it shows what was written. An unreadable file is
    // recorded as a failure and gives an empty dictionary, which keeps the caller from
    // dereferencing nothing.
    foundation::Dictionary storeInfo(const MVNEventStore& store) {
        auto info = foundation::propertyListDictionaryFromFile(store.pathToStoreInfoFile());
        EXPECT_TRUE(info);
        return info ? *info : foundation::Dictionary();
    }
    static void save(const std::shared_ptr<data::Context>& context) {
        context->performAndWait([&] {
            foundation::Error error;
            // ASSERT leaves just the lambda here: a failed save marks the test as failed, but the
            // caller carries on.
            ASSERT_TRUE(context->save(&error)) << error.localizedDescription();
        });
    }
    // A data-file record of a change (or of none).
    static void record(data::Context& context, const std::string& name, bool withChange) {
        // The caller has to be inside performAndWait on this context, and has to save afterwards.
        auto file = context.insert<MVNDataFile>("MVNDataFile");
        file->setFilename(name);
        // Without a change the file record still exists but nothing refers to it, which is the
        // orphan the sweep test needs.
        if (withChange) {
            auto change = context.insert<MVNObjectChange>("MVNObjectChange");
            change->setType(MVNObjectChangeTypeDelete);
            file->setObjectChange(change);
        }
    }

    testsupport::TempDataRoot root;
    std::string eventRoot;
};

TEST_F(MVNEventStoreTest, NeverLeechedStoreAnswersEmptyAndLeavesNothingOnDisk) {
    auto store = makeStore();
    ASSERT_TRUE(store);
    EXPECT_FALSE(store->containsEventData());
    // -1 means no revision at all. 0 could not serve for that, as it is the revision of the first
    // save in the revision test below.
    EXPECT_EQ(store->lastRevisionSaved(), -1);
    EXPECT_EQ(store->lastMergeRevisionSaved(), -1);
    EXPECT_FALSE(store->currentBaselineIdentifier());
    EXPECT_FALSE(store->persistentStoreIdentifier());
    EXPECT_TRUE(store->verifiesStoreRegistrationInCloud());  // a fresh install
    // Checked last, so that it covers the construction and the queries above it: none of them may
    // create the folder.
    EXPECT_FALSE(fs::exists(eventRoot));
}

TEST_F(MVNEventStoreTest, DefaultRootLiesInApplicationSupportAndCanBeSet) {
    // The default root is a static setting that outlives this test, so its first value is kept
    // here and put back at the end.
    const std::string original = MVNEventStore::defaultPathToEventDataRootDirectory();
    EXPECT_NE(original.find("/Library/Application Support/"), std::string::npos);
    EXPECT_TRUE(original.ends_with("/com.mooddiary.engine.mervions.eventdata")) << original;
    MVNEventStore::setDefaultPathToEventDataRootDirectory(eventRoot);
    // No root is passed, so the store has to take the default that was just set.
    auto store = MVNEventStore::make("MainStore");
    EXPECT_EQ(store->pathToEventStoreRootDirectory(), eventRoot + "/MainStore");
    MVNEventStore::setDefaultPathToEventDataRootDirectory(original);
}

// Runs in stages over one folder: prepare and look at the files, set values and rebuild the
// object, change the baseline identifier, then prepare again. Later stages rely on the values set
// in earlier ones.
TEST_F(MVNEventStoreTest, PreparedStoreHasTheTreeAndKeysAndARebuiltObjectRestoresThem) {
    auto store = leechedStore();
    ASSERT_TRUE(store->containsEventData());
    // Names are looked up one by one and not compared as a whole set, so side files that SQLite
    // may keep next to events.sqlite do no harm.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(store->pathToEventStoreRootDirectory()))
        names.insert(entry.path().filename().string());
    EXPECT_TRUE(names.count("events.sqlite"));
    for (const char* name : {"store.plist", "data", "newdata"}) EXPECT_TRUE(names.count(name)) << name;
    EXPECT_TRUE(fs::is_directory(store->pathToDataFileDirectory()));
    EXPECT_TRUE(fs::is_directory(store->pathToNewlyImportedDataFileDirectory()));
    std::set<std::string> keys;
    for (const auto& [key, value] : storeInfo(*store)) keys.insert(key);
    // Here the whole set is compared. The token and the registry have their keys before anything
    // is set in them, while the baseline identifier has no key until it gets a value.
    EXPECT_EQ(keys, (std::set<std::string>{"persistentStoreIdentifier", "cloudFileSystemIdentity",
                                           "incompleteEventIdentifiers", "verifiesStoreRegistrationInCloud"}));
    EXPECT_EQ(storeInfo(*store).get("persistentStoreIdentifier"), Value(*store->persistentStoreIdentifier()));

    store->setCloudFileSystemIdentityToken("token-1");
    // The flag says whether the event is mandatory. Both identifiers must come back in the full
    // list, and e1 alone in the mandatory one.
    store->registerIncompleteEventIdentifier("e1", true);
    store->registerIncompleteEventIdentifier("e2", false);
    store->setIdentifierOfBaselineUsedToConstructStore("base");
    const auto identifier = store->persistentStoreIdentifier();
    // The first object is let go before the second is made, so whatever "again" answers was read
    // from disk.
    store.reset();

    auto again = makeStore();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->containsEventData());
    EXPECT_EQ(again->persistentStoreIdentifier(), identifier);
    EXPECT_EQ(again->cloudFileSystemIdentityToken(), "token-1");
    EXPECT_EQ(again->incompleteEventIdentifiers(), (std::vector<std::string>{"e1", "e2"}));
    EXPECT_EQ(again->incompleteMandatoryEventIdentifiers(), std::vector<std::string>{"e1"});
    EXPECT_EQ(again->identifierOfBaselineUsedToConstructStore(), "base");
    EXPECT_TRUE(again->verifiesStoreRegistrationInCloud());  // kept from the first construction

    // The token's archive is one "$value".
    auto archive = storeInfo(*again).get("cloudFileSystemIdentity");
    ASSERT_TRUE(archive.asData());
    EXPECT_EQ(foundation::KeyedUnarchiver::unarchivedValue(*archive.asData()), Value("token-1"));

    // The baseline identifier: the same value writes nothing, none removes the key.
    fs::remove(again->pathToStoreInfoFile());
    again->setIdentifierOfBaselineUsedToConstructStore("base");
    EXPECT_FALSE(fs::exists(again->pathToStoreInfoFile()));
    again->setIdentifierOfBaselineUsedToConstructStore(std::nullopt);
    EXPECT_FALSE(storeInfo(*again).contains("identifierOfBaselineUsedToConstructStore"));

    // A new preparation keeps the token and the flag and gives a new identifier over an empty store.
    foundation::Error error;
    ASSERT_TRUE(again->prepareNewEventStore(&error));
    EXPECT_NE(again->persistentStoreIdentifier(), identifier);
    EXPECT_EQ(again->cloudFileSystemIdentityToken(), "token-1");
    EXPECT_TRUE(again->incompleteEventIdentifiers().empty());
    EXPECT_FALSE(again->identifierOfBaselineUsedToConstructStore());
}

// A file that does not parse to a dictionary ("damaged", "another root") counts like no file at
// all: verification on, no identifier, as for a fresh install. A dictionary that parses but lacks
// the verification key turns verification off, so the empty dictionary expects false where the
// damaged file expects true.
TEST_F(MVNEventStoreTest, RestoreTable) {
    struct Case {
        const char* name;
        std::optional<std::string> file;  // nothing: no file
        bool verifies;
        bool identified;
    } cases[] = {
        {"no file", std::nullopt, true, false},
        {"empty dictionary", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>", false, false},
        {"no verification key",
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>persistentStoreIdentifier</key>"
         "<string>S</string></dict></plist>",
         false, true},
        {"verification off",
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>verifiesStoreRegistrationInCloud</key><false/>"
         "</dict></plist>",
         false, false},
        {"damaged", "<plist><dict><key>persistentStoreIdentifier</key>", true, false},
        {"another root", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous row's file, which the "no file" case and the others must not
        // inherit.
        fs::remove_all(eventRoot);
        fs::create_directories(eventRoot + "/MainStore");
        if (c.file) {
            ASSERT_TRUE(foundation::writeFileAtomically(eventRoot + "/MainStore/store.plist", *c.file));
        }
        EngineLogCapture log;
        auto store = makeStore();
        ASSERT_TRUE(store);
        EXPECT_EQ(store->verifiesStoreRegistrationInCloud(), c.verifies);
        EXPECT_EQ(store->persistentStoreIdentifier().has_value(), c.identified);
        EXPECT_TRUE(store->incompleteEventIdentifiers().empty());
        // No row puts an events.sqlite in place, yet the row with an identifier counts as holding
        // event data. The answer thus follows the restored identifier and not the presence of the
        // database.
        EXPECT_EQ(store->containsEventData(), c.identified);
    }
}

TEST_F(MVNEventStoreTest, ANotLeechedStoreWritesAnEmptyDictionaryADismantledOneNothing) {
    auto fresh = makeStore();
    // Constructing a store does not make its folder, so it is made by hand to give the save a
    // place to write.
    std::filesystem::create_directories(fresh->pathToEventStoreRootDirectory());
    fresh->saveStoreMetadata();
    EXPECT_TRUE(storeInfo(*fresh).empty());

    // Writes that come after a dismantle (work finishing on other queues as the app quits) leave the file as
    // the leeched store wrote it.
    auto store = leechedStore();
    const auto identifier = store->persistentStoreIdentifier();
    store->registerIncompleteEventIdentifier("finishing", false);
    // From here on the object reports no event data while its file still has the identifier. The
    // three calls that follow would each be a reason to save; if one did, the identifier would be
    // lost from the file and the rebuilt store below would no longer count as leeched.
    store->dismantle();
    EXPECT_FALSE(store->containsEventData());
    store->deregisterIncompleteEventIdentifier("finishing");
    store->saveStoreMetadata();
    store->registerIncompleteEventIdentifier("late", true);
    EXPECT_EQ(storeInfo(*store).get("persistentStoreIdentifier"), Value(*identifier));
    auto again = makeStore();
    EXPECT_TRUE(again->containsEventData());
    EXPECT_EQ(again->persistentStoreIdentifier(), identifier);
    again->dismantle();
    // Takes the metadata away, so that the next store starts with nothing to restore and its
    // identifier can come from the setter alone.
    std::filesystem::remove_all(again->pathToEventStoreRootDirectory());
    // Dismantling a store without a context keeps what it holds.
    auto plain = makeStore();
    plain->setPersistentStoreIdentifier("kept");
    plain->dismantle();
    EXPECT_EQ(plain->persistentStoreIdentifier(), "kept");
}

TEST_F(MVNEventStoreTest, FailedRemovalFailsThePreparation) {
    auto store = leechedStore();
    const auto identifier = store->persistentStoreIdentifier();
    // Gives the data folder an entry. While the folder is immutable its entries cannot be
    // unlinked, so removing the old store has to fail.
    ASSERT_TRUE(foundation::writeFileAtomically(store->pathToDataFileDirectory() + "/" + kUUIDName, std::string("old")));
    // Setting the flag needs both the privilege and a file system that supports it; without them
    // the failure cannot be provoked and the test is skipped.
    if (!testsupport::setImmutable(store->pathToDataFileDirectory(), true)) GTEST_SKIP() << "no immutable flag here";
    EngineLogCapture log;
    foundation::Error error;
    bool prepared = store->prepareNewEventStore(&error);
    // Cleared before any check runs, so that the temporary root can be deleted whatever the
    // outcome.
    testsupport::setImmutable(store->pathToDataFileDirectory(), false);
    EXPECT_FALSE(prepared);
    EXPECT_FALSE(error.domain.empty());
    EXPECT_FALSE(store->containsEventData());
    EXPECT_TRUE(log.contains("Could not remove the old event store"));
    // No new store was opened over the leftovers: what stays of the old one is not taken for a leeched store.
    EXPECT_TRUE(fs::exists(store->pathToDataFileDirectory() + "/" + kUUIDName));
    // A rebuilt object tells what the failed preparation left in the metadata: the old identifier
    // must not come back from it.
    store.reset();
    auto again = makeStore();
    ASSERT_TRUE(again);
    EXPECT_NE(again->persistentStoreIdentifier(), identifier);
    EXPECT_FALSE(again->containsEventData());
}

// One thread parses the file over and over while eight others change the registry, each change
// being saved. A reader that ever met a missing or half-written file would raise the counter.
TEST_F(MVNEventStoreTest, RegistryFromEightThreadsLeavesAFileThatAlwaysParses) {
    auto store = leechedStore();
    std::atomic<bool> done{false};
    std::atomic<int> unreadable{0};
    std::thread reader([&] {
        while (!done) {
            if (!foundation::propertyListDictionaryFromFile(store->pathToStoreInfoFile())) ++unreadable;
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                // The thread number is part of the identifier, so no two writers touch the same
                // entry and the final count is fixed.
                std::string identifier = "t" + std::to_string(t) + "-" + std::to_string(i);
                store->registerIncompleteEventIdentifier(identifier, i % 2 == 0);
                // Of the 40 identifiers, i = 0, 3, ..., 39 are taken out again. That is 14, so 26
                // stay per thread and 8 * 26 = 208 in all.
                if (i % 3 == 0) store->deregisterIncompleteEventIdentifier(identifier);
            }
        });
    }
    for (auto& writer : writers) writer.join();
    // Set once the writers have ended, so that the reader runs beside them to the last write.
    // Joining it then makes the counter final.
    done = true;
    reader.join();
    EXPECT_EQ(unreadable, 0);
    auto registry = storeInfo(*store).get("incompleteEventIdentifiers");
    ASSERT_TRUE(registry.asDictionary());
    std::map<std::string, bool> fromFile;
    for (const auto& [key, value] : *registry.asDictionary()) fromFile[key] = value.boolOr(false);
    std::map<std::string, bool> inMemory;
    // The full list goes in first as not mandatory and the mandatory ones overwrite it. The other
    // way round every flag would end up false.
    for (const auto& identifier : store->incompleteEventIdentifiers()) inMemory[identifier] = false;
    for (const auto& identifier : store->incompleteMandatoryEventIdentifiers()) inMemory[identifier] = true;
    EXPECT_EQ(fromFile, inMemory);
    EXPECT_EQ(inMemory.size(), 8u * 26u);
}

// The steps pile up in one context, so the expected numbers are running maxima. For example, the
// fourth step is another store's event of revision 3 that lists this store at 4: the last revision
// goes from 1 to 4, the 3 is not counted, and the last merge stays 1. The unfinished events with 9
// and 8 move neither number.
TEST_F(MVNEventStoreTest, RevisionQuestionsCountSavedFinishedRecordsOnly) {
    auto store = leechedStore();
    auto context = store->managedObjectContext();
    const std::string self = *store->persistentStoreIdentifier();
    struct Step {
        const char* what;
        int16_t type;
        std::string ownStore;
        int64_t ownRevision;
        std::optional<int64_t> selfAmongOthers;  // this store's revision among the event's other stores
        bool saved;
        int64_t lastRevision, lastMerge;
    } steps[] = {
        {"a save", MVNStoreModificationEventTypeSave, self, 0, std::nullopt, true, 0, -1},
        {"a merge", MVNStoreModificationEventTypeMerge, self, 1, std::nullopt, true, 1, 1},
        {"an unfinished event", MVNStoreModificationEventTypeIncomplete, self, 9, std::nullopt, true, 1, 1},
        {"another device's record of this store", MVNStoreModificationEventTypeSave, "OTHER", 3, 4, true, 4, 1},
        {"another device's unfinished record", MVNStoreModificationEventTypeIncomplete, "OTHER", 4, 8, true, 4, 1},
        {"an unsaved event", MVNStoreModificationEventTypeMerge, self, 6, std::nullopt, false, 4, 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        context->performAndWait([&] {
            MVNRevisionSet others;
            if (step.selfAmongOthers) others.addRevision(MVNRevision(self, *step.selfAmongOthers));
            EventModelFixture::event(*context, step.type, step.ownStore, step.ownRevision, 0, others);
        });
        // save() writes everything pending in the context, so the unsaved step has to be the last
        // one; a later save would store its event too.
        if (step.saved) save(context);
        EXPECT_EQ(store->lastRevisionSaved(), step.lastRevision);
        EXPECT_EQ(store->lastMergeRevisionSaved(), step.lastMerge);
    }
    // A finished event's own record stays counted once the event is changed but not saved.
    context->performAndWait([&] {
        auto merges = MVNStoreModificationEvent::fetchStoreModificationEventsWithTypes({300}, self, *context);
        ASSERT_TRUE(merges);
        for (const auto& e : *merges) e->setType(MVNStoreModificationEventTypeIncomplete);
    });
    // The saved row of revision 1 still has the merge type. The answer comes from saved rows and
    // not from the objects changed in memory.
    EXPECT_EQ(store->lastMergeRevisionSaved(), 1);
}

TEST_F(MVNEventStoreTest, DataFilesMoveOnFirstReadAndMissingOnesGiveNothing) {
    auto store = leechedStore();
    // Without a name the store picks one itself, and it has to pass the same check as names from
    // elsewhere. In the call with kPhotoName the given name is kept and returned.
    auto name = store->storeDataInFile(foundation::Bytes{1, 2, 3});
    ASSERT_TRUE(name);
    EXPECT_TRUE(MVNIsValidDataFileName(*name));
    EXPECT_EQ(store->dataForFile(*name), (foundation::Bytes{1, 2, 3}));
    EXPECT_EQ(store->storeDataInFile(foundation::Bytes{9}, kPhotoName), kPhotoName);

    // A file in "newdata" only moves to "data" when first read.
    const std::string transit = root.path() + "/" + kUUIDName;
    // The file starts outside the store. Importing takes its path and files it in "newdata" under
    // the last path component.
    ASSERT_TRUE(foundation::writeFileAtomically(transit, std::string("abc")));
    ASSERT_TRUE(store->importDataFile(transit));
    EXPECT_EQ(store->newlyImportedDataFilenames(), std::set<std::string>{kUUIDName});
    EXPECT_EQ(store->dataForFile(kUUIDName), (foundation::Bytes{'a', 'b', 'c'}));
    // The read above moved the file, so "newdata" is empty and the name is now listed with the
    // files in "data". The second read finds it there.
    EXPECT_TRUE(store->newlyImportedDataFilenames().empty());
    EXPECT_EQ(store->previouslyReferencedDataFilenames(), (std::set<std::string>{*name, kPhotoName, kUUIDName}));
    EXPECT_EQ(store->dataForFile(kUUIDName), (foundation::Bytes{'a', 'b', 'c'}));

    const std::string exportDirectory = root.path() + "/out";
    fs::create_directories(exportDirectory);
    EXPECT_TRUE(store->exportDataFile(kUUIDName, exportDirectory));
    EXPECT_TRUE(fs::exists(exportDirectory + "/" + kUUIDName));
    // Export copies: the store's own file stays in place.
    EXPECT_TRUE(fs::exists(store->pathToDataFileDirectory() + "/" + kUUIDName));

    EngineLogCapture log;
    EXPECT_TRUE(store->removePreviouslyReferencedDataFile(kUUIDName));
    EXPECT_FALSE(store->dataForFile(kUUIDName));
    EXPECT_TRUE(log.contains("Failed to get file data for file " + kUUIDName));
    EXPECT_FALSE(store->removePreviouslyReferencedDataFile(kUUIDName));
    EXPECT_FALSE(store->exportDataFile(kUUIDName, exportDirectory + "/missing"));
    EXPECT_TRUE(log.contains("Could not move file to event store data directory"));
}

// Three files lie in "data", but just one is named by a record that has a change. The sweep has to
// drop both the file whose record has no change and the file with no record.
TEST_F(MVNEventStoreTest, SweepRemovesWhatNoChangeNamesAndSparesASaveInFlight) {
    auto store = leechedStore();
    auto context = store->managedObjectContext();
    const std::string referenced = "11111111-1111-1111-1111-111111111111";
    const std::string orphaned = "22222222-2222-2222-2222-222222222222";  // its record has no change
    const std::string unrecorded = "33333333-3333-3333-3333-333333333333";
    for (const auto& name : {referenced, orphaned, unrecorded}) ASSERT_TRUE(store->storeDataInFile({1}, name));
    // Puts a file with the same name in "newdata" too. The sweep leaves that folder alone, so this
    // copy survives while the one in "data" goes.
    ASSERT_TRUE(foundation::writeFileAtomically(store->pathToNewlyImportedDataFileDirectory() + "/" + unrecorded,
                                                std::string("new")));
    context->performAndWait([&] {
        record(*context, referenced, true);
        record(*context, orphaned, false);
    });
    save(context);

    {
        // A save whose file is written and whose record is not made yet.
        auto inFlight = store->beginSaveInFlight();
        store->removeUnreferencedDataFiles();
        EXPECT_EQ(store->previouslyReferencedDataFilenames(), (std::set<std::string>{referenced, orphaned, unrecorded}));
    }
    store->removeUnreferencedDataFiles();
    EXPECT_EQ(store->previouslyReferencedDataFilenames(), std::set<std::string>{referenced});
    EXPECT_EQ(store->newlyImportedDataFilenames(), std::set<std::string>{unrecorded});
    // The union of both folders: "referenced" comes from "data", "unrecorded" from "newdata".
    EXPECT_EQ(store->allDataFilenames(), (std::set<std::string>{referenced, unrecorded}));
}

TEST_F(MVNEventStoreTest, HostileNamesAreRefusedAndNothingOutsideTheStoreChanges) {
    auto store = leechedStore();
    // A real file under the valid name, so that kUUIDName + "/.." begins with something that
    // exists on disk.
    ASSERT_TRUE(store->storeDataInFile({7}, kUUIDName));
    // Files a joined name could reach: the store's own, a neighbour's, the data root's.
    fs::create_directories(root.path() + "/Library");
    ASSERT_TRUE(foundation::writeFileAtomically(root.path() + "/Library/Model.sqlite", std::string("entries")));
    ASSERT_TRUE(foundation::writeFileAtomically(eventRoot + "/Model.sqlite", std::string("neighbour")));
    // Taken over the whole temporary root and not just the store, so that a write, move or removal
    // beside the store shows up as well.
    const auto before = tree(root.path());
    // The length 3 keeps the NUL inside the string; without it the name would end at "a". The 300
    // letters exceed the usual limit of 255 bytes for a file name. The last entry has the shape of
    // kPhotoName and differs in the case of its hex digits alone.
    const std::string hostile[] = {"", ".", "..", "../x", "a/b", "/etc/passwd", std::string("a\0b", 3),
                                   std::string(300, 'a'), "X.JPG", "../../Library/Model.sqlite",
                                   "../store.plist", kUUIDName + "/..", "00A1B2C3D4E5F60718293A4B.jpg"};
    for (const auto& name : hostile) {
        SCOPED_TRACE(name);
        // A new capture for each name, so that a refusal logged for an earlier name cannot satisfy
        // the check at the end of the loop.
        EngineLogCapture log;
        EXPECT_FALSE(store->dataForFile(name));
        EXPECT_FALSE(store->storeDataInFile({6, 6, 6}, name));
        EXPECT_FALSE(store->exportDataFile(name, root.path()));
        EXPECT_FALSE(store->removePreviouslyReferencedDataFile(name));
        EXPECT_FALSE(store->removeNewlyImportedDataFile(name));
        // Import takes a path and not a name, so the name is joined to a real folder first.
        EXPECT_FALSE(store->importDataFile(root.path() + "/Library/" + name));
        EXPECT_TRUE(log.contains("Refused data file name"));
    }
    EXPECT_EQ(tree(root.path()), before);
}

}  // namespace
