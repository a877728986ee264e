/*
 * Checks the import of an existing SQLite store into an event store as one baseline event. A test
 * usually fills a store with makeStore, calls runImport and reads the event store back with
 * readBaseline, so what is compared is what was saved and not what the importer still holds. The
 * fixture owns the temporary directory, the event store and the delegate that answers identifiers,
 * and keeps the last importer for questions after the run. makeStore uses the first model whatever
 * the model directory holds, which is how a store older than the current model arises.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "app/sync/engine/MVNCloudManager.h"
#include "app/sync/engine/MVNEventFile.h"
#include "app/sync/engine/MVNEventModel.h"
#include "app/sync/engine/MVNPersistentStoreImporter.h"
#include "app/sync/engine/MVNPersistentStoreMervion.h"
#include "platform/data/BinaryStore.h"
#include "platform/data/PersistentStoreCoordinator.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/FileManager.h"
#include "tests/app/sync/engine/EngineFixture.h"
#include "tests/app/sync/engine/EventFiles.h"

using foundation::Error;
using foundation::Value;

namespace {

// A note, a memo that is a kind of note, and a tag; each has the "uid" the delegate answers.
std::string modelText(bool withColour) {
    // The flag changes two things together: the version string, "Notes1" or "Notes2", and whether
    // Tag has the "colour" attribute. A store made from the first text therefore does not match
    // the second model until it is migrated.
    return std::string(R"({"version": "Notes)") + (withColour ? "2" : "1") + R"(", "entities": [
    {"name": "Note", "attributes": [{"name": "uid", "type": "string"}, {"name": "text", "type": "string"}],
     "relationships": [{"name": "tags", "destination": "Tag", "inverse": "notes", "toMany": true}]},
    {"name": "Memo", "parent": "Note", "attributes": [{"name": "due", "type": "double"}]},
    {"name": "Tag", "attributes": [{"name": "uid", "type": "string"}, {"name": "name", "type": "string"})" +
           (withColour ? R"(, {"name": "colour", "type": "string"})" : "") + R"(],
     "relationships": [{"name": "notes", "destination": "Note", "inverse": "tags", "toMany": true}]}]})";
}

// Answers one string per object in the order the objects were given, so the caller can pair them
// by position. The "uid" is dereferenced without a test, so each object a test puts in the store
// must have one.
class UidDelegate : public MVNPersistentStoreMervionDelegate {
public:
    std::optional<MVNGlobalIdentifierStrings> persistentStoreMervionGlobalIdentifiersForManagedObjects(
        MVNPersistentStoreMervion&, const std::vector<data::ObjectPtr>& objects) override {
        MVNGlobalIdentifierStrings strings;
        for (const auto& object : objects) strings.push_back(*object->valueForKey("uid").asString());
        return strings;
    }
};

// A file that cannot be read gives empty bytes, the same as an empty file. A test that compares
// two readings should first make sure the earlier one is not empty, or two failures would count as
// equal.
foundation::Bytes fileBytes(const std::string& path) {
    auto bytes = foundation::contentsOfFile(path);
    return bytes ? *bytes : foundation::Bytes();
}

class MVNPersistentStoreImporterTest : public testing::Test {
protected:
    // Only the first model version and an event store exist after this. The file at storePath is
    // not made here, so a test can also start with the store missing.
    void SetUp() override {
        modelDirectory = root.path() + "/Notes";
        std::filesystem::create_directories(modelDirectory);
        std::ofstream(modelDirectory + "/Notes1.json") << modelText(false);
        storePath = root.path() + "/Model.sqlite";
        eventStore = eventfiles::leechedStore(root.path() + "/events");
    }

    // Adds the second model beside the first and names it as the current one. A later runImport
    // reads the directory again and so gets the model with "colour", while a store already made
    // keeps the first version.
    void useSecondVersion() {
        std::ofstream(modelDirectory + "/Notes2.json") << modelText(true);
        std::ofstream(modelDirectory + "/CurrentVersion") << "Notes2.json\n";
    }

    // Two plain notes, one memo, two tags, made with the first version; the stack is gone afterwards.
    void makeStore(bool empty = false) {
        auto model = data::Model::fromJSON(modelText(false));
        ASSERT_TRUE(model);
        auto coordinator = data::PersistentStoreCoordinator::make(model);
        Error error;
        ASSERT_TRUE(coordinator->addPersistentStore(data::kSQLiteStoreType, storePath, {}, &error)) << error.localizedDescription();
        auto context = data::Context::make();
        context->setPersistentStoreCoordinator(coordinator);
        if (!empty) {
            // Tag t-a ends up on both notes and the memo, while t-b is on the memo alone. Objects
            // reached over several relationships are what could be recorded twice, so the sharing
            // matters to the test that counts them.
            auto tagA = context->insertNewObject("Tag");
            tagA->setValueForKey("uid", Value("t-a"));
            auto tagB = context->insertNewObject("Tag");
            tagB->setValueForKey("uid", Value("t-b"));
            for (const char* uid : {"n-1", "n-2"}) {
                auto note = context->insertNewObject("Note");
                note->setValueForKey("uid", Value(uid));
                note->setObjectsForKey("tags", {tagA});
            }
            auto memo = context->insertNewObject("Memo");
            memo->setValueForKey("uid", Value("m-1"));
            memo->setValueForKey("due", Value(12.5));
            memo->setObjectsForKey("tags", {tagA, tagB});
        }
        ASSERT_TRUE(context->save(&error)) << error.localizedDescription();
    }

    // Runs one whole import and waits for it. Success gives nullopt, which is why the tests write
    // ASSERT_FALSE(runImport()) for an import that must work. Passing no options and passing empty
    // options are different cases for the importer.
    std::optional<Error> runImport(const std::optional<data::StoreOptions>& options = std::nullopt,
                                   bool preparesBaselineFile = false) {
        Error error;
        auto model = data::Model::fromPath(modelDirectory, &error);
        EXPECT_TRUE(model) << error.localizedDescription();
        // Making this must succeed even when there is no file at storePath, as in the test of bad
        // store files; the missing file is then reported by the import itself.
        mervion = MVNPersistentStoreMervion::make("MainStore", storePath, modelDirectory, {}, &error);
        EXPECT_TRUE(mervion) << error.localizedDescription();
        // The delegate has to be in place before the import starts, because the recorded global
        // identifiers are expected to be its "uid" strings.
        mervion->setDelegate(delegate);
        auto importer = MVNPersistentStoreImporter::make(storePath, model, eventStore);
        importer->setMervion(mervion);
        importer->setPersistentStoreOptions(options);
        importer->setPreparesBaselineFile(preparesBaselineFile);
        lastImporter = importer;
        bool done = false;
        std::optional<Error> result;
        // The completion writes to locals of this method by reference, so the method must not
        // return before it has run. The wait below holds it here until done is set.
        importer->importWithCompletion([&](std::optional<Error> e) {
            result = e;
            done = true;
        });
        eventfiles::waitFor(done);
        return result;
    }

    // The defaults differ from a good result where they can: a baseline that was never read has
    // count -1 and not the expected 0, and no events instead of one.
    struct Baseline {
        int events = 0;
        int16_t type = 0;
        int64_t globalCount = -1;
        double timestamp = 0;
        std::multiset<std::string> inserted;  // "<entity> <uid>"
        std::set<int16_t> changeTypes;
    };
    // Counts the events and gathers changes over all of them, but type, count and timestamp are
    // those of the last event fetched. They describe "the baseline" only when events is 1.
    Baseline readBaseline() {
        Baseline b;
        auto context = eventStore->managedObjectContext();
        context->performAndWait([&] {
            // Drops the objects the context already holds, so the fetch builds them from what is
            // saved. Without it, a second reading in one test could show objects left from the
            // first.
            context->reset();
            data::FetchRequest request("MVNStoreModificationEvent");
            Error error;
            for (const auto& object : context->executeFetchRequest(request, &error)) {
                auto event = std::dynamic_pointer_cast<MVNStoreModificationEvent>(object);
                ++b.events;
                b.type = event->type();
                b.globalCount = event->globalCount();
                b.timestamp = event->timestamp();
                for (const auto& change : event->objectChanges()) {
                    b.changeTypes.insert(change->type());
                    // A multiset keeps repeats, so an object recorded twice shows as an extra
                    // entry. A change whose identifier has no string is listed with "?", which
                    // makes the comparison fail visibly.
                    b.inserted.insert(*change->nameOfEntity() + " " + change->globalIdentifier()->globalIdentifier().value_or("?"));
                }
            }
        });
        return b;
    }

    testsupport::TempDataRoot root;
    std::string modelDirectory, storePath;
    std::shared_ptr<MVNEventStore> eventStore;
    std::shared_ptr<MVNPersistentStoreMervion> mervion;
    std::shared_ptr<MVNPersistentStoreImporter> lastImporter;
    std::shared_ptr<UidDelegate> delegate = std::make_shared<UidDelegate>();
};

}  // namespace

TEST_F(MVNPersistentStoreImporterTest, AnEmptyStoreGivesASavedBaselineWithNoChanges) {
    makeStore(true);
    ASSERT_FALSE(runImport());
    const Baseline b = readBaseline();
    EXPECT_EQ(b.events, 1);
    EXPECT_EQ(b.type, MVNStoreModificationEventTypeBaseline);
    EXPECT_EQ(b.globalCount, 0);
    // With no changes to date it by, the baseline still has a definite timestamp, the distant
    // past, and count 0.
    EXPECT_EQ(b.timestamp, foundation::Date::distantPast().timeIntervalSinceReferenceDate());
    EXPECT_TRUE(b.inserted.empty());
}

TEST_F(MVNPersistentStoreImporterTest, EveryObjectIsRecordedOnceUnderItsOwnEntityAndTheStoreIsUntouched) {
    makeStore();
    // Taken after makeStore has released its stack and before the import, so a difference later
    // can only come from the import.
    const foundation::Bytes before = fileBytes(storePath);
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(runImport());
    // Used alone, the importer makes no event file.
    EXPECT_FALSE(lastImporter->preparedBaselineFile());
    const Baseline b = readBaseline();
    EXPECT_EQ(b.type, MVNStoreModificationEventTypeBaseline);
    EXPECT_EQ(b.globalCount, 0);
    // Memo inherits from Note, and m-1 must appear once as a Memo and not again as a Note.
    // Fetching Note together with its children and then Memo would give six entries in place of
    // these five.
    EXPECT_EQ(b.inserted, (std::multiset<std::string>{"Note n-1", "Note n-2", "Memo m-1", "Tag t-a", "Tag t-b"}));
    EXPECT_EQ(b.changeTypes, (std::set<int16_t>{MVNObjectChangeTypeInsert}));
    EXPECT_EQ(fileBytes(storePath), before);
}

// The baseline's file is made only for a caller that will export it; it is named for the stored baseline.
TEST_F(MVNPersistentStoreImporterTest, TheBaselineFileIsPreparedOnlyWhenAskedFor) {
    makeStore();
    ASSERT_FALSE(runImport(std::nullopt, true));
    const auto file = lastImporter->preparedBaselineFile();
    ASSERT_TRUE(file);
    std::string expectedName;
    auto context = eventStore->managedObjectContext();
    context->performAndWait([&] {
        context->reset();
        data::FetchRequest request("MVNStoreModificationEvent");
        request.predicate = data::Predicate::parse("type == %@", {data::PredicateArgument(Value(int64_t{MVNStoreModificationEventTypeBaseline}))});
        Error error;
        auto baselines = context->executeFetchRequest(request, &error);
        ASSERT_EQ(baselines.size(), 1u);
        expectedName = MVNEventFile(*std::dynamic_pointer_cast<MVNStoreModificationEvent>(baselines.front())).preferredFilename();
    });
    // The file is named from the event as stored, not from the importer's own copy, so the two
    // must agree on whatever the name is built from.
    EXPECT_EQ(file->filename(), expectedName);
    bool ready = false;
    std::shared_ptr<const std::string> contents;
    // The contents may still be in the making when the import completes. They are handed over on
    // the event store's main queue, so the test has to wait before it looks at them.
    file->whenReady(eventStore->mainQueue(), [&](std::shared_ptr<const std::string> bytes) {
        contents = std::move(bytes);
        ready = true;
    });
    eventfiles::waitFor(ready);
    ASSERT_TRUE(contents);
    const std::string written = root.path() + "/" + expectedName;
    // The metadata reader takes a path, so the bytes are first written out. Reading the metadata
    // shows that they form a binary store file.
    ASSERT_TRUE(foundation::writeFileAtomically(written, *contents));
    Error error;
    EXPECT_TRUE(data::BinaryStore::readMetadata(written, &error)) << error.localizedDescription();
}

TEST_F(MVNPersistentStoreImporterTest, WithoutOptionsAnOlderStoreIsMigratedWithGivenOptionsExactlyThoseApply) {
    makeStore();
    useSecondVersion();
    // Options that do not migrate: the older store is refused and nothing is recorded.
    const auto refused = runImport(data::StoreOptions{});
    // An engaged but empty options value was passed here. It stands for "use exactly these", so no
    // migration is added and the first-version store does not fit the second model.
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, data::PersistentStoreIncompatibleModel) << refused->localizedDescription();
    EXPECT_EQ(readBaseline().events, 0);
    // None: migrated and inferred.
    ASSERT_FALSE(runImport());
    // The five are two notes, one memo and two tags. The refused run before this one left nothing
    // behind, otherwise the count could differ.
    EXPECT_EQ(readBaseline().inserted.size(), 5u);
}

TEST_F(MVNPersistentStoreImporterTest, BadStoreFilesAreErrorsAndNothingIsCreated) {
    // No file: an error, and no empty store made in its place.
    auto missing = runImport();
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->code, MVNErrorCodeMissingStore);
    // Opening a SQLite path usually creates the file, so the importer has to look for it before it
    // adds the store.
    EXPECT_FALSE(foundation::fileExists(storePath));
    // A damaged file is refused by the check the importer adds, and left as it was.
    std::ofstream(storePath) << "SQLite format 3 but not really a database at all";
    // The text starts like a SQLite header but no database follows. The bytes are kept so that the
    // refusal can be shown to leave the file unchanged.
    const foundation::Bytes damaged = fileBytes(storePath);
    auto refused = runImport();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->domain, data::kDataErrorDomain);
    EXPECT_EQ(fileBytes(storePath), damaged);
    EXPECT_EQ(readBaseline().events, 0);
}
