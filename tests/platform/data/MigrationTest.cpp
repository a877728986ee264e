/*
 * Checks automatic migration of a store between model versions kept as JSON files in a directory,
 * for both the SQLite and the binary store type. A test first makes a store with version 1, then
 * writes the version files and perhaps a mapping file, and then opens the store with the current
 * version, which starts the migration. Successful runs are judged by the objects, relationships
 * and metadata that come out; refused runs by the error code, by the store file being unchanged
 * byte for byte, and by nothing being left beside it. A test policy that counts its calls and
 * objects stands for custom mapping code and can be told to fail midway. The last test covers only
 * how a directory lists its versions.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/data/Context.h"
#include "platform/data/MigrationPolicy.h"
#include "platform/data/PersistentStoreCoordinator.h"
#include "platform/foundation/FileManager.h"
#include "tests/support/TempDataRoot.h"

namespace {

// Folders with an ordered list of notes.
const std::string kNotes1 = R"({"version": "Notes 1", "entities": [
  {"name": "Folder", "attributes": [{"name": "name", "type": "string"}],
   "relationships": [{"name": "notes", "destination": "Note", "inverse": "folder", "toMany": true, "ordered": true}]},
  {"name": "Note", "attributes": [
      {"name": "title", "type": "string"},
      {"name": "words", "type": "integer32", "default": 0}],
   "relationships": [{"name": "folder", "destination": "Folder", "inverse": "notes"}]}
]})";

// Replaces every occurrence and goes on searching behind the inserted text, so the new text may
// itself contain the old one, as when an attribute is put after "title". The text searched for
// must not be empty, or the loop would not end. If it is not found, the text comes back unchanged
// and without any sign of it, so the spacing has to match the JSON above exactly.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Additions only: a mandatory attribute with a default, an optional one, and a new entity linked to notes.
const std::string kNotes2 = R"({"version": "Notes 2", "entities": [
  {"name": "Folder", "attributes": [{"name": "name", "type": "string"}],
   "relationships": [{"name": "notes", "destination": "Note", "inverse": "folder", "toMany": true, "ordered": true}]},
  {"name": "Note", "attributes": [
      {"name": "title", "type": "string"},
      {"name": "words", "type": "integer32", "default": 0},
      {"name": "pinned", "type": "boolean", "optional": false, "default": true},
      {"name": "color", "type": "string"}],
   "relationships": [
      {"name": "folder", "destination": "Folder", "inverse": "notes"},
      {"name": "labels", "destination": "Label", "inverse": "notes", "toMany": true}]},
  {"name": "Label", "attributes": [{"name": "name", "type": "string"}],
   "relationships": [{"name": "notes", "destination": "Note", "inverse": "labels", "toMany": true}]}
]})";

// "title" gives way to "heading", which only a policy can fill.
const std::string kNotes3 = replaced(replaced(kNotes2, "Notes 2", "Notes 3"), R"({"name": "title", "type": "string"},)",
                                     R"({"name": "heading", "type": "string"}, {"name": "origin", "type": "string"},)");

// The first raw string ends just after an opening JSON quote and the second begins with the
// closing one, so the operation lands between them, as in "call": "shout". The operation receives
// the title as its first argument and the word count as its second. Only "Note" is mapped here;
// folders and labels have no entry.
std::string mapping2to3(const std::string& operation) {
    return R"({"source": "Notes 2", "destination": "Notes 3", "entities": [
      {"source": "Note", "destination": "Note", "policy": "TestNotePolicy",
       "attributes": {"heading": {"call": ")" +
           operation + R"(", "arguments": [{"source": "title"}, {"source": "words"}]},
                      "origin": {"constant": "migrated"}}}]})";
}


// Calls of the test policy, across the policy objects the migrations make.
std::atomic<int> gPolicyCalls{0};
// Counted in the constructor, which shows whether a migration makes one policy or a new one for
// each note.
std::atomic<int> gPolicyObjects{0};

// "shout": the title in capitals with the word count; "throwOnThird" and "misfitOnThird" do the same but stop the
// migration at the third note, by throwing or by answering a value that fits no string attribute.
class TestNotePolicy : public data::EntityMigrationPolicy {
public:
    // The operations capture this and share calls_, so the object must stay where it is for as
    // long as they can be called.
    TestNotePolicy() {
        ++gPolicyObjects;
        addOperation("shout", [this](const std::vector<foundation::Value>& arguments) { return shout(arguments); });
        // calls_ counts the notes already done, so the value 2 means that the third is being asked
        // for. The throw comes before shout() could count it.
        addOperation("throwOnThird", [this](const std::vector<foundation::Value>& arguments) {
            if (calls_ == 2) throw data::MigrationPolicyError("the third note is refused");
            return shout(arguments);
        });
        // Here the failure is an ordinary return value: the integer 3 is meant for "heading",
        // which is a string, so the migration itself has to notice that it does not fit.
        addOperation("misfitOnThird", [this](const std::vector<foundation::Value>& arguments) {
            return calls_ == 2 ? foundation::Value(int64_t{3}) : shout(arguments);
        });
    }

private:
    // For "plan" and 10 the answer is "PLAN (10)". A title that is no string counts as empty and a
    // word count that is no integer as -1; fewer than two arguments make at() throw.
    foundation::Value shout(const std::vector<foundation::Value>& arguments) {
        ++calls_;
        ++gPolicyCalls;
        std::string title = arguments.at(0).asString() ? *arguments.at(0).asString() : "";
        // toupper is undefined for negative values, which a plain char can have, hence the detour
        // through unsigned char.
        for (char& c : title) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return title + " (" + std::to_string(arguments.at(1).integerOr(-1)) + ")";
    }
    // Belongs to the one policy object, unlike gPolicyCalls, so each migration that makes its own
    // policy counts its notes from zero.
    int calls_ = 0;
};

// Read in binary mode so that the comparison covers the exact bytes. A file that cannot be opened
// gives an empty string.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// With infer set to false, a step between two versions has to come from a mapping file.
data::StoreOptions migrating(bool infer = true) {
    data::StoreOptions options;
    options.migratePersistentStoresAutomatically = true;
    options.inferMappingModelAutomatically = infer;
    return options;
}

class MigrationTest : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        // The name must be the one the mapping file gives under "policy". The counters are globals
        // that outlive a test, so they are set back here.
        data::EntityMigrationPolicy::registerPolicyClass<TestNotePolicy>("TestNotePolicy");
        gPolicyCalls = 0;
        gPolicyObjects = 0;
        type = GetParam();
        modelDirectory = root.path() + "/Notes";
        std::filesystem::create_directories(modelDirectory);
        path = root.path() + "/Notes.store";
    }

    void writeFile(const std::string& name, const std::string& text) {
        // The stream is a temporary, so the file is written and closed by the end of the
        // statement, before a model is read from the directory. An existing file of that name is
        // replaced.
        std::ofstream(modelDirectory + "/" + name) << text;
    }
    // The version files (and a "CurrentVersion" naming the last), each as "<name>.json".
    void writeVersions(const std::vector<std::pair<std::string, std::string>>& versions) {
        // The list must not be empty, as its last entry becomes the current version. Files from an
        // earlier call under other names stay in the directory.
        for (const auto& [name, text] : versions) writeFile(name + ".json", text);
        writeFile("CurrentVersion", versions.back().first + ".json\n");
    }

    // Three notes in "Work" (in this order) and two in "Home", made with the first version.
    void makeVersion1Store() {
        auto model = data::Model::fromJSON(kNotes1);
        ASSERT_TRUE(model);
        auto coordinator = data::PersistentStoreCoordinator::make(model);
        foundation::Error error;
        ASSERT_TRUE(coordinator->addPersistentStore(type, path, {}, &error)) << error.localizedDescription();
        auto context = data::Context::make();
        context->setPersistentStoreCoordinator(coordinator);
        const std::vector<std::pair<std::string, std::vector<std::string>>> folders = {
            {"Work", {"plan", "mail", "call"}}, {"Home", {"cook", "read"}}};
        // The word counts run on across the folders: plan 10, mail 11, call 12, cook 13, read 14.
        // Every note thus has its own number, and sorting by "words" gives the order in which they
        // were made.
        int64_t words = 10;
        for (const auto& [folderName, titles] : folders) {
            auto folder = context->insertNewObject("Folder");
            folder->setValueForKey("name", folderName);
            std::vector<data::ObjectPtr> notes;
            for (const auto& title : titles) {
                auto note = context->insertNewObject("Note");
                note->setValueForKey("title", title);
                note->setValueForKey("words", words++);
                notes.push_back(note);
            }
            // The whole list is set at once, and its order is what the ordered relationship has to
            // keep through a migration.
            folder->setObjectsForKey("notes", notes);
        }
        ASSERT_TRUE(context->save(&error)) << error.localizedDescription();
        context->reset();
        auto metadata = data::PersistentStoreCoordinator::metadataForPersistentStore(path, &error);
        ASSERT_TRUE(metadata) << error.localizedDescription();
        // Kept so that the tests can check that a migrated store still has the identity it was
        // created with.
        storeIdentifier = metadata->identifier;
    }

    // Adds the store with the current version of the model directory.
    std::shared_ptr<data::Context> open(const data::StoreOptions& options, foundation::Error* error) {
        auto model = data::Model::fromDirectory(modelDirectory, error);
        if (!model) return nullptr;
        // Kept in a member because the tests ask it for its stores after a successful open. When
        // the store cannot be added, null is returned with the error filled in, and the next call
        // puts a new coordinator in its place.
        coordinator = data::PersistentStoreCoordinator::make(model);
        if (!coordinator->addPersistentStore(type, path, options, error)) return nullptr;
        auto context = data::Context::make();
        context->setPersistentStoreCoordinator(coordinator);
        return context;
    }

    std::vector<data::ObjectPtr> fetchSorted(const std::shared_ptr<data::Context>& context, const std::string& entity,
                                             const std::string& key) {
        data::FetchRequest request(entity);
        request.sortDescriptors = {{key, true}};
        foundation::Error error;
        auto objects = context->executeFetchRequest(request, &error);
        // An ASSERT can only be used in functions that return nothing, so a failed fetch is
        // recorded here and the objects are returned all the same.
        EXPECT_TRUE(error.domain.empty()) << error.localizedDescription();
        return objects;
    }

    static std::vector<std::string> stringsOf(const std::vector<data::ObjectPtr>& objects, const std::string& key) {
        std::vector<std::string> out;
        // A value without a string form still takes its place in the list, so a lost title shows
        // up as "<nil>" and does not shift the others.
        for (const auto& object : objects) out.push_back(object->valueForKey(key).stringValue().value_or("<nil>"));
        return out;
    }

    // Nothing but the store itself beside it: no half-written migration is left behind.
    void expectNoMigrationLeftovers() {
        // "Notes" is the model directory. A journal that SQLite left beside the store would be
        // reported as well.
        for (const auto& entry : std::filesystem::directory_iterator(root.path())) {
            const auto name = entry.path().filename().string();
            EXPECT_TRUE(name == "Notes.store" || name == "Notes") << "left behind: " << name;
        }
    }

    // Declared first and therefore destroyed last: the coordinator at the end of the list goes
    // before the directory that holds its store.
    testsupport::TempDataRoot root;
    std::string type;
    std::string modelDirectory;
    std::string path;
    std::string storeIdentifier;
    std::shared_ptr<data::PersistentStoreCoordinator> coordinator;
};

TEST_P(MigrationTest, InferredStepKeepsObjectsAndRelationshipsAndGivesNewAttributesTheirDefaults) {
    makeVersion1Store();
    writeVersions({{"Notes 1", kNotes1}, {"Notes 2", kNotes2}});
    // What a migration killed earlier left beside the store is not taken for a result.
    std::ofstream(path + ".migration-0") << "half a store";

    foundation::Error error;
    auto context = open(migrating(), &error);
    ASSERT_TRUE(context) << error.localizedDescription();

    auto notes = fetchSorted(context, "Note", "words");
    EXPECT_EQ(stringsOf(notes, "title"), (std::vector<std::string>{"plan", "mail", "call", "cook", "read"}));
    // "pinned" is mandatory and takes its default, "color" is optional without one and stays null,
    // and the relationship to the new entity starts empty.
    for (const auto& note : notes) {
        EXPECT_EQ(note->valueForKey("pinned"), foundation::Value(true));
        EXPECT_TRUE(note->valueForKey("color").isNull());
        EXPECT_TRUE(note->objectsForKey("labels").empty());
    }
    auto folders = fetchSorted(context, "Folder", "name");
    ASSERT_EQ(stringsOf(folders, "name"), (std::vector<std::string>{"Home", "Work"}));
    // The folders are sorted by name, so index 1 is "Work"; its notes must come in the order given
    // when the store was made.
    EXPECT_EQ(stringsOf(folders[1]->objectsForKey("notes"), "title"), (std::vector<std::string>{"plan", "mail", "call"}));
    EXPECT_EQ(notes[3]->objectForKey("folder"), folders[0]);

    // The store is the same store, now of the new version, and the new entity is usable.
    EXPECT_EQ(coordinator->persistentStores().front()->identifier(), storeIdentifier);
    // Saving an object of the added entity, linked to a migrated note, shows that the store can
    // also be written with the new model.
    auto label = context->insertNewObject("Label");
    label->setValueForKey("name", "urgent");
    notes[0]->addObjectForKey("labels", label);
    ASSERT_TRUE(context->save(&error)) << error.localizedDescription();
    auto metadata = data::PersistentStoreCoordinator::metadataForPersistentStore(path, &error);
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->modelVersionIdentifier, "Notes 2");
    EXPECT_EQ(metadata->identifier, storeIdentifier);
    // The ".migration-0" file planted at the start has to be gone too, not merely ignored.
    expectNoMigrationLeftovers();
}

TEST_P(MigrationTest, StepsThroughEveryVersionAndCallsTheMappingPolicyOncePerSourceObject) {
    makeVersion1Store();
    // One open has to take two steps: 1 to 2 is inferred, 2 to 3 follows the mapping file.
    // "pinned" shows both at work, since it gets its default in the first step and is carried over
    // by name in the second.
    writeVersions({{"Notes 1", kNotes1}, {"Notes 2", kNotes2}, {"Notes 3", kNotes3}});
    writeFile("Mapping 2 to 3.json", mapping2to3("shout"));

    foundation::Error error;
    auto context = open(migrating(), &error);
    ASSERT_TRUE(context) << error.localizedDescription();

    // Five notes make five calls. The two folders do not pass through the policy, and no note is
    // handed to it twice.
    EXPECT_EQ(gPolicyCalls, 5);
    EXPECT_EQ(gPolicyObjects, 1);  // one per entity mapping and migration
    auto notes = fetchSorted(context, "Note", "words");
    EXPECT_EQ(stringsOf(notes, "heading"),
              (std::vector<std::string>{"PLAN (10)", "MAIL (11)", "CALL (12)", "COOK (13)", "READ (14)"}));
    EXPECT_EQ(stringsOf(notes, "origin"), std::vector<std::string>(5, "migrated"));
    // Attributes the mapping leaves out come over by name, and so do relationships.
    EXPECT_EQ(notes[4]->valueForKey("pinned"), foundation::Value(true));
    // The folder is reached through a note and its notes are then listed, so both directions of
    // the relationship are checked after two steps.
    auto work = notes[0]->objectForKey("folder");
    ASSERT_TRUE(work);
    EXPECT_EQ(stringsOf(work->objectsForKey("notes"), "heading"),
              (std::vector<std::string>{"PLAN (10)", "MAIL (11)", "CALL (12)"}));
    EXPECT_EQ(coordinator->persistentStores().front()->identifier(), storeIdentifier);
    expectNoMigrationLeftovers();
}

// The text still calls itself "Notes 1"; the loop that writes it to the directory changes that to
// "Notes 2".
struct Refusal {
    const char* name;
    std::string newVersion;  // the version after "Notes 1"; it must not be inferable from it
};

TEST_P(MigrationTest, StepThatCannotBeMappedGivesAnErrorAndLeavesTheStoreByteForByte) {
    const std::string note = R"({"name": "title", "type": "string"},)";
    // Each entry changes one thing in version 1. In the renamed entity, the capital "Folder" is
    // replaced both as the entity's name and as the destination of the note's relationship, while
    // the relationship "folder" keeps its name, so the new version is consistent in itself.
    const Refusal refusals[] = {
        {"removed attribute", replaced(kNotes1, R"({"name": "words", "type": "integer32", "default": 0})",
                                       R"({"name": "draft", "type": "boolean"})")},
        {"retyped attribute", replaced(kNotes1, R"("words", "type": "integer32", "default": 0)", R"("words", "type": "string")")},
        {"renamed entity", replaced(kNotes1, "Folder", "Box")},
        {"attribute made mandatory", replaced(kNotes1, note, R"({"name": "title", "type": "string", "optional": false},)")},
        {"new mandatory attribute without default",
         replaced(kNotes1, note, note + R"({"name": "kind", "type": "string", "optional": false},)")},
    };
    makeVersion1Store();
    // Read once, before the first attempt, so every later comparison is with the untouched store
    // and small changes cannot add up unnoticed.
    const std::string before = fileBytes(path);
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        std::filesystem::remove_all(modelDirectory);
        std::filesystem::create_directories(modelDirectory);
        writeVersions({{"Notes 1", kNotes1}, {"Notes 2", replaced(refusal.newVersion, "Notes 1", "Notes 2")}});
        foundation::Error error;
        EXPECT_FALSE(open(migrating(), &error));
        // The code must say that no mapping was found, which is a different answer from
        // MigrationFailed, given when a mapping exists but cannot be carried out.
        EXPECT_EQ(error.code, data::MigrationMissingMappingModel) << error.localizedDescription();
        EXPECT_EQ(fileBytes(path), before);
        expectNoMigrationLeftovers();
    }

    // An inferable step is refused too when inferring is not allowed, and so is a store no version matches.
    writeVersions({{"Notes 1", kNotes1}, {"Notes 2", kNotes2}});
    foundation::Error error;
    // The first test migrates between these same two versions, so here the refusal can only come
    // from inferring being switched off.
    EXPECT_FALSE(open(migrating(false), &error));
    EXPECT_EQ(error.code, data::MigrationMissingMappingModel);
    // Without this file, no version in the directory describes the store any more, so the missing
    // source is reported and not a missing mapping.
    std::filesystem::remove(modelDirectory + "/Notes 1.json");
    EXPECT_FALSE(open(migrating(), &error));
    EXPECT_EQ(error.code, data::MigrationMissingSourceModel);
    EXPECT_EQ(fileBytes(path), before);
}

TEST_P(MigrationTest, PolicyFailingAtTheThirdObjectStopsTheMigrationAndLeavesTheStoreByteForByte) {
    makeVersion1Store();
    const std::string before = fileBytes(path);
    // The first two operations fail after two notes have been converted; the third name is one the
    // policy never registers. The failing step is the second of two, so nothing made by the
    // inferred first step may remain either.
    for (const char* operation : {"throwOnThird", "misfitOnThird", "noSuchOperation"}) {
        SCOPED_TRACE(operation);
        writeVersions({{"Notes 1", kNotes1}, {"Notes 2", kNotes2}, {"Notes 3", kNotes3}});
        writeFile("Mapping 2 to 3.json", mapping2to3(operation));
        foundation::Error error;
        EXPECT_FALSE(open(migrating(), &error));
        EXPECT_EQ(error.code, data::MigrationFailed) << error.localizedDescription();
        EXPECT_EQ(fileBytes(path), before);
        expectNoMigrationLeftovers();
    }
    // The store is still the old one, whole.
    auto model = data::Model::fromJSON(kNotes1);
    // Opened with the version 1 model alone and default options, just as the store was made, and
    // all five notes must still be there.
    auto old = data::PersistentStoreCoordinator::make(model);
    foundation::Error error;
    ASSERT_TRUE(old->addPersistentStore(type, path, {}, &error)) << error.localizedDescription();
    auto context = data::Context::make();
    context->setPersistentStoreCoordinator(old);
    EXPECT_EQ(fetchSorted(context, "Note", "words").size(), 5u);
}

// The store type itself becomes the end of the test's name, and GoogleTest accepts only letters,
// digits and underscores there.
INSTANTIATE_TEST_SUITE_P(StoreTypes, MigrationTest, testing::Values(data::kSQLiteStoreType, data::kBinaryStoreType),
                         [](const testing::TestParamInfo<const char*>& param) { return std::string(param.param); });

TEST(ModelVersionsTest, DirectoryListsVersionsInNumericOrderWithoutItsMappingFiles) {
    testsupport::TempDataRoot root;
    const std::string directory = root.path() + "/Versions";
    std::filesystem::create_directories(directory);
    // Sorted as plain text, "Notes 10" would come before "Notes 9", because "1" is less than "9".
    // These two numbers therefore tell numeric order from text order.
    std::ofstream(directory + "/Notes 10.json") << replaced(kNotes2, "Notes 2", "Notes 10");
    std::ofstream(directory + "/Notes 9.json") << replaced(kNotes1, "Notes 1", "Notes 9");
    std::ofstream(directory + "/Mapping 9 to 10.json") << R"({"source": "Notes 9", "destination": "Notes 10"})";

    // Without "CurrentVersion" there must be one version only: two here, whatever the mapping file.
    foundation::Error error;
    EXPECT_FALSE(data::Model::fromDirectory(directory, &error));
    // Written without a line end here, while writeVersions() adds one, so both forms of the file
    // are read in these tests.
    std::ofstream(directory + "/CurrentVersion") << "Notes 10.json";
    auto model = data::Model::fromPath(directory, &error);
    ASSERT_TRUE(model) << error.localizedDescription();
    EXPECT_EQ(model->versionsDirectory(), directory);
    std::vector<std::string> names;
    for (const auto& version : model->versions()) names.push_back(version->versionIdentifier());
    EXPECT_EQ(names, (std::vector<std::string>{"Notes 9", "Notes 10"}));
    // A model made from text has no directory behind it and so lists no versions, not even itself.
    EXPECT_TRUE(data::Model::fromJSON(kNotes1)->versions().empty());
}

}  // namespace
