/*
 * Checks how data::Model is built from JSON text, a single file or a directory of versions, and
 * what it answers once loaded. Good input is read back through entities, properties, inheritance,
 * defaults and inverses. Edited copies of the test JSON then show which changes alter an entity's
 * version hash. The remaining tests cover choosing the current version in a directory and the
 * error reported for input that must be refused. The tests share no mutable state, so they can run
 * in any order.
 */
#include "platform/data/Model.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/platform/data/TestModel.h"

namespace {

// The source tree, not __FILE__: a compiler cache may hand the compiler a relative path.
const std::string kFixtures = std::string(MOODDIARY_SOURCE_DIR) + "/tests/platform/data/fixtures";

TEST(ModelTest, ReadsEntitiesPropertiesAndHierarchy) {
    foundation::Error error;
    auto model = data::Model::fromJSON(kTestModelJSON, &error);
    // Fatal, because everything below dereferences the model; the message carries the parser's own
    // explanation.
    ASSERT_TRUE(model) << error.localizedDescription();
    EXPECT_EQ(model->versionIdentifier(), "Test 1");
    const auto* record = model->entityNamed("Record");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->className(), "TestRecord");
    EXPECT_EQ(record->attributeNamed("level")->type, data::AttributeType::Integer16);
    EXPECT_EQ(record->attributeNamed("level")->defaultValue, foundation::Value(5));
    EXPECT_TRUE(record->attributeNamed("scratch")->transient);
    EXPECT_EQ(model->entityNamed("Detail")->attributeNamed("lat")->defaultValue, foundation::Value(-1.0));

    // The pointer and its inverse are checked together, since the lines below read through both.
    const auto* labels = record->relationshipNamed("labels");
    ASSERT_TRUE(labels && labels->inverse);
    EXPECT_TRUE(labels->toMany);
    EXPECT_EQ(labels->inverse->name, "records");
    EXPECT_EQ(labels->inverse->deleteRule, data::DeleteRule::Deny);
    EXPECT_EQ(record->relationshipNamed("detail")->deleteRule, data::DeleteRule::Cascade);
    EXPECT_EQ(record->relationshipNamed("detail")->destination, model->entityNamed("Detail"));

    // Inheritance is checked from both ends: the child names its parent, the parent counts its two
    // children, and kind-of holds upwards only.
    const auto* item = model->entityNamed("Item");
    const auto* task = model->entityNamed("Task");
    EXPECT_TRUE(item->isAbstract());
    EXPECT_EQ(task->superentity(), item);
    EXPECT_EQ(item->subentities().size(), 2u);
    EXPECT_TRUE(task->isKindOfEntity(item));
    EXPECT_FALSE(item->isKindOfEntity(task));
    // Inherited properties come first and keep their indexes.
    EXPECT_EQ(task->propertyNames(), (std::vector<std::string>{"title", "done", "children", "parent"}));
    // Counting from zero in the list above: title 0, done 1, children 2, parent 3.
    EXPECT_EQ(task->propertyIndex("parent"), 3);
    EXPECT_TRUE(task->relationshipNamed("children")->ordered);
    EXPECT_EQ(task->relationshipNamed("nothing"), nullptr);
}

// Replaces the first occurrence only. Text that isn't found is recorded as a failure and comes
// back unchanged; without that check, a hash comparison expecting equality would pass while
// comparing the model with itself. The check is EXPECT because gtest's fatal ASSERT can't be used
// in a function that returns a value.
std::string withReplaced(std::string text, const std::string& from, const std::string& to) {
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(ModelTest, VersionHashesFollowStructureOnly) {
    auto base = data::Model::fromJSON(kTestModelJSON);
    ASSERT_TRUE(base);
    // Parses the edited JSON and returns a copy of one entity's hash, which outlives the temporary
    // model. A failed parse gives an empty vector, which would satisfy every EXPECT_NE below, so
    // the parse is checked here as well.
    auto hashOf = [](const std::string& json, const char* entity) {
        auto model = data::Model::fromJSON(json);
        EXPECT_TRUE(model);
        return model ? model->entityNamed(entity)->versionHash() : std::vector<uint8_t>{};
    };
    // A fixed, non-zero length also rules out the equalities below holding between two empty
    // hashes.
    EXPECT_EQ(base->entityNamed("Record")->versionHash().size(), 32u);
    // Class names, user info, defaults and delete rules do not change how rows are stored.
    EXPECT_EQ(hashOf(withReplaced(kTestModelJSON, R"("class": "TestRecord")", R"("class": "Other")"), "Record"),
              base->entityNamed("Record")->versionHash());
    // Two edits in one: the default goes from 5 to 7 and user info is added. The closing brace is
    // part of the searched text so that the new key lands inside the same attribute.
    EXPECT_EQ(hashOf(withReplaced(kTestModelJSON, R"("default": 5})", R"("default": 7, "userInfo": {"a": "b"}})"),
                     "Record"),
              base->entityNamed("Record")->versionHash());
    // Types, names and relationships do.
    EXPECT_NE(hashOf(withReplaced(kTestModelJSON, R"("name": "weight", "type": "double")",
                                  R"("name": "weight", "type": "integer64")"), "Record"),
              base->entityNamed("Record")->versionHash());
    EXPECT_NE(hashOf(withReplaced(kTestModelJSON, R"("name": "photo")", R"("name": "picture")"), "Detail"),
              base->entityNamed("Detail")->versionHash());
    // Only the ordered flag is dropped and toMany stays, so ordering alone has to change the hash.
    EXPECT_NE(hashOf(withReplaced(kTestModelJSON, R"("toMany": true, "ordered": true,)", R"("toMany": true,)"),
                     "Task"),
              base->entityNamed("Task")->versionHash());
    EXPECT_NE(base->entityNamed("Task")->versionHash(), base->entityNamed("Photo")->versionHash());
}

TEST(ModelTest, DirectoryOfVersionsUsesTheCurrentMarker) {
    foundation::Error error;
    auto current = data::Model::fromPath(kFixtures + "/Versions", &error);
    ASSERT_TRUE(current) << error.localizedDescription();
    EXPECT_EQ(current->versionIdentifier(), "V2");
    auto all = data::Model::allVersionsAtPath(kFixtures + "/Versions");
    // Fatal, as both elements are indexed below.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]->versionIdentifier(), "V1");
    // The current version is V2, so the first entry must differ from it in structure and the
    // second must match. This also pins the order of the list: V1, then V2.
    EXPECT_FALSE(all[0]->isStructurallyEqual(current->entityVersionHashes()));
    EXPECT_TRUE(all[1]->isStructurallyEqual(current->entityVersionHashes()));
}

TEST(ModelTest, DirectoryWithoutMarkerAndSeveralVersionsIsRefused) {
    // The process ID keeps test processes running at the same time out of each other's directory.
    // The copies below use no overwrite option, so they throw if a file of that name is already
    // there.
    auto dir = std::filesystem::temp_directory_path() / ("model-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::copy(kFixtures + "/Versions/V1.json", dir / "V1.json");
    std::filesystem::copy(kFixtures + "/Versions/V2.json", dir / "V2.json");
    foundation::Error error;
    EXPECT_FALSE(data::Model::fromDirectory(dir.string(), &error));
    EXPECT_EQ(error.code, data::ModelReadFailed);
    // With one version left the same directory loads without a marker, which shows that the
    // refusal above came from having to choose between two.
    std::filesystem::remove(dir / "V2.json");
    EXPECT_TRUE(data::Model::fromDirectory(dir.string()));
    std::filesystem::remove_all(dir);
}

TEST(ModelTest, BrokenModelFilesGiveErrors) {
    // ATTR and REL are slots for the contents of the two arrays. The search is case-sensitive, so
    // the keys "attributes" and "relationships" aren't hit, and an empty string leaves a valid
    // empty array.
    const std::string entity = R"({"entities": [{"name": "A", "attributes": [ATTR], "relationships": [REL]}]})";
    auto make = [&](const std::string& attr, const std::string& rel) {
        return withReplaced(withReplaced(entity, "ATTR", attr), "REL", rel);
    };
    // Each input is meant to have a single defect, so that nothing else explains the refusal. For
    // example, "missing inverse" points at entity A itself, which exists, and only the
    // relationship "back" is absent.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"not JSON", "{\"entities\": ["},
        {"no entities", "{}"},
        {"unknown type", make(R"({"name": "x", "type": "uuid"})", "")},
        {"default of the wrong type", make(R"({"name": "x", "type": "integer32", "default": "one"})", "")},
        {"name that is no identifier", make(R"({"name": "x; DROP", "type": "string"})", "")},
        {"same property twice", make(R"({"name": "x", "type": "string"}, {"name": "x", "type": "double"})", "")},
        {"missing destination", make("", R"({"name": "r", "destination": "Nowhere"})")},
        {"missing inverse", make("", R"({"name": "r", "destination": "A", "inverse": "back"})")},
        {"ordered to-one", make("", R"({"name": "r", "destination": "A", "ordered": true})")},
        {"unknown delete rule", make("", R"({"name": "r", "destination": "A", "deleteRule": "explode"})")},
        {"unknown parent", R"({"entities": [{"name": "A", "parent": "B"}]})"},
        {"inheritance cycle", R"({"entities": [{"name": "A", "parent": "B"}, {"name": "B", "parent": "A"}]})"},
    };
    for (const auto& [what, json] : cases) {
        // A fresh error for each case, so a code left by an earlier one can't satisfy the checks.
        foundation::Error error;
        EXPECT_FALSE(data::Model::fromJSON(json, &error)) << what;
        EXPECT_EQ(error.domain, data::kDataErrorDomain) << what;
        EXPECT_EQ(error.code, data::ModelReadFailed) << what;
    }
    foundation::Error error;
    // A file that doesn't exist reports the same code as one with bad contents.
    EXPECT_FALSE(data::Model::fromFile(kFixtures + "/none.json", &error));
    EXPECT_EQ(error.code, data::ModelReadFailed);
}

}  // namespace
