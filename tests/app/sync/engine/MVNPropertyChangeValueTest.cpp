/*
 * Tests how one property's change is captured, merged, archived and read back. Values are taken
 * from managed objects with an event store at hand for large data and photos; changes then hold
 * lists of them, merge a subordinate's list into their own and keep data file records in step.
 * Archives are checked from both sides: exact keys and bytes on writing, refusal of damage on
 * reading, and the same answers from the batch and in-place paths as from the plain ones. One
 * fixture supplies a small model, its context and an event store; another works on the event model
 * itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "app/sync/engine/MVNEventModel.h"
#include "app/sync/engine/MVNEventStore.h"
#include "app/sync/engine/MVNPropertyChangeValue.h"
#include "platform/data/PersistentStoreCoordinator.h"
#include "platform/data/ValueTransformer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "tests/app/sync/engine/EngineFixture.h"

namespace {

namespace fs = std::filesystem;
using foundation::Bytes;
using foundation::Value;
using data::ObjectPtr;

// Binary, transformable, to-one, to-many and ordered to-many properties.
const std::string kValuesModelJSON = R"({
  "version": "Values 1",
  "entities": [
    {"name": "Item", "attributes": [
        {"name": "title", "type": "string"},
        {"name": "blob", "type": "binary"},
        {"name": "mirrored", "type": "transformable", "transformer": "MVNTestMirror"},
        {"name": "lost", "type": "transformable", "transformer": "MVNTestNobody"}],
     "relationships": [
        {"name": "owner", "destination": "Item", "inverse": "owned"},
        {"name": "owned", "destination": "Item", "inverse": "owner", "toMany": true},
        {"name": "tags", "destination": "Tag", "inverse": "items", "toMany": true},
        {"name": "parts", "destination": "Tag", "inverse": "partOf", "toMany": true, "ordered": true}]},
    {"name": "Tag", "attributes": [{"name": "name", "type": "string"}],
     "relationships": [
        {"name": "items", "destination": "Item", "inverse": "tags", "toMany": true},
        {"name": "partOf", "destination": "Item", "inverse": "parts", "toMany": true}]}
  ]
})";

// Has the form photoURL accepts in these tests: 24 lowercase hexadecimal digits and ".jpg". The
// same digits with capital letters are among the names it must refuse.
const std::string kPhotoName = "0123456789abcdef01234567.jpg";

// Identifier sets and fetch results are compared without regard to order, so both sides are
// brought into one order first.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Each test gets its own temporary directory with a SQLite store of the Values model and a new
// event store. The images directory is only named here; a test that needs photos creates it.
class MVNPropertyChangeValueTest : public testing::Test {
protected:
    void SetUp() override {
        // The forward function turns text into its bytes in reverse order and refuses anything
        // else; the other function reverses them again. "abc" is stored as "cba", so a value that
        // skipped the transformer is easy to tell from one that went through it. The model also
        // names "MVNTestNobody", which is never registered here.
        data::registerValueTransformer("MVNTestMirror", {[](const Value& v) -> std::optional<Bytes> {
                                                             if (!v.isString()) return std::nullopt;
                                                             Bytes b(v.asString()->rbegin(), v.asString()->rend());
                                                             return b;
                                                         },
                                                         [](const Bytes& b) -> std::optional<Value> {
                                                             return Value(std::string(b.rbegin(), b.rend()));
                                                         }});
        model = data::Model::fromJSON(kValuesModelJSON);
        ASSERT_TRUE(model);
        context = contextFor(model, root.path() + "/values.sqlite");
        images = root.path() + "/Library/imageStore";
        MVNEventStoreEnvironment environment;
        // Must be set before the event store is made, since the environment is handed over in that
        // call. Photo names are later joined to this directory.
        environment.imageStoreDirectory = images;
        store = MVNEventStore::make("MainStore", root.path() + "/events", environment);
        foundation::Error error;
        ASSERT_TRUE(store->prepareNewEventStore(&error)) << error.localizedDescription();
    }

    // Also used for the application's own model, with a second store file in the same root. A
    // failure to add the store is an EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    static std::shared_ptr<data::Context> contextFor(const std::shared_ptr<const data::Model>& m, const std::string& path) {
        auto coordinator = data::PersistentStoreCoordinator::make(m);
        foundation::Error error;
        EXPECT_TRUE(coordinator->addPersistentStore(data::kSQLiteStoreType, path, {}, &error)) << error.localizedDescription();
        auto ctx = data::Context::make();
        ctx->setPersistentStoreCoordinator(coordinator);
        return ctx;
    }
    void save(const std::shared_ptr<data::Context>& ctx) {
        foundation::Error error;
        ASSERT_TRUE(ctx->save(&error)) << error.localizedDescription();
    }
    ObjectPtr tag(const char* name) {
        auto t = context->insertNewObject("Tag");
        t->setValueForKey("name", name);
        return t;
    }
    // The saved value of one property, as the save monitor stores it after a save.
    MVNPropertyChangeValuePtr stored(const ObjectPtr& object, const std::string& name) {
        // Asks for a single name and takes the first value, so the name must be one that gives a
        // value. The first flag is false because the saved state is wanted and not the unsaved
        // changes, so callers save first.
        return MVNPropertyChangeValue::propertyChangesForObject(object, store, {name}, false, true).front();
    }
    // The members' names of an identifier set of object IDs.
    std::vector<std::string> names(const std::optional<MVNIdentifierSet>& set) {
        // An absent set and an empty one must not look alike: the absent one gives the single
        // entry "(none)", the empty one gives no entries. It resolves object IDs through the
        // fixture's context, so it cannot be used for identifiers that hold strings.
        std::vector<std::string> out;
        if (!set) return {"(none)"};
        for (const auto& identifier : *set)
            out.push_back(*context->objectWithID(*identifier.objectID())->valueForKey("name").asString());
        return sorted(out);
    }

    testsupport::TempDataRoot root;
    std::shared_ptr<const data::Model> model;
    std::shared_ptr<data::Context> context;
    std::shared_ptr<MVNEventStore> store;
    std::string images;
};

TEST_F(MVNPropertyChangeValueTest, BinaryValuesOverTheLimitGoToDataFiles) {
    auto item = context->insertNewObject("Item");
    // The two sizes sit on either side of the limit: 10000 bytes stay in the value and 10001 go to
    // a data file. The same item is used for both, so the second save replaces the first blob.
    for (size_t size : {size_t(10000), size_t(10001)}) {
        SCOPED_TRACE(size);
        item->setValueForKey("blob", Value(Bytes(size, 7)));
        save(context);
        auto value = stored(item, "blob");
        EXPECT_EQ(value->type, MVNPropertyChangeValue::Attribute);
        if (size == 10000) {
            EXPECT_EQ(value->value, Value(Bytes(size, 7)));
            EXPECT_FALSE(value->filename);
        } else {
            ASSERT_TRUE(value->filename);
            // A value holds its data in one place only. With a file name set, the value itself is
            // null, and a reader has to go through the attribute description to get the bytes.
            EXPECT_TRUE(value->value.isNull());
            EXPECT_TRUE(MVNIsValidDataFileName(*value->filename));
            // The same call serves both storage forms, so this shows that the bytes were written
            // to the file and are found again through the event store.
            EXPECT_EQ(value->attributeValueForAttributeDescription(model->entityNamed("Item")->attributeNamed("blob")),
                      Value(Bytes(size, 7)));
        }
    }
}

TEST_F(MVNPropertyChangeValueTest, TransformersRunBothWaysAndAMissingOneGivesNothing) {
    auto item = context->insertNewObject("Item");
    item->setValueForKey("mirrored", "abc");
    save(context);
    // The level is not part of the fixture and would carry over to later tests, so the last line
    // of this test sets it to 1 again.
    MVNSetLoggingLevel(2);
    const auto* entity = model->entityNamed("Item");
    auto mirrored = stored(item, "mirrored");
    // The captured value is the transformed form, bytes, and not the text the object holds. The
    // line after it runs the transformer the other way and gets the text back.
    EXPECT_EQ(mirrored->value, Value(Bytes{'c', 'b', 'a'}));
    EXPECT_EQ(mirrored->attributeValueForAttributeDescription(entity->attributeNamed("mirrored")), Value("abc"));
    EngineLogCapture log(foundation::LogLevel::Warning);
    // Built by hand and not read from a saved object, because saving "lost" would itself need the
    // transformer that is not registered.
    auto lost = MVNPropertyChangeValue(MVNPropertyChangeValue::Attribute, "lost");
    lost.storeAttributeChange(entity->attributeNamed("lost"), Value("x"));
    EXPECT_TRUE(lost.value.isNull());  // no registered transformer of that name
    // The failed store left the value null, which would read back as null for that reason alone.
    // Putting bytes in makes the reading side look for the transformer too.
    lost.value = Value(Bytes{1});
    EXPECT_TRUE(lost.attributeValueForAttributeDescription(entity->attributeNamed("lost")).isNull());
    EXPECT_TRUE(log.contains("Failed to retrieve value transformer: MVNTestNobody"));
    MVNSetLoggingLevel(1);
}

TEST_F(MVNPropertyChangeValueTest, RelationshipCasesOfThePart) {
    // The tags are shared by the cases below, and their names are what the expectations list,
    // since object IDs differ from run to run.
    auto a = tag("A"), b = tag("B"), c = tag("C"), x = tag("X"), y = tag("Y"), z = tag("Z");
    auto item = context->insertNewObject("Item");
    item->setObjectsForKey("tags", {a, b});
    auto lone = context->insertNewObject("Item");
    lone->setObjectsForKey("tags", {a});
    save(context);

    // Here captured tells whether the members known before the change are still there when the
    // value is brought up to date. The cases run in order on shared objects, so the third starts
    // with item already holding B and C from the first.
    struct Case {
        const char* what;
        ObjectPtr object;
        std::vector<ObjectPtr> after;
        bool captured;
        std::vector<std::string> added, removed;
    } cases[] = {
        {"{A, B} to {B, C}", item, {b, c}, true, {"C"}, {"A"}},
        {"{A} to nothing", lone, {}, true, {}, {"A"}},
        {"no capture", item, {b, c}, false, {"B", "C"}, {}},
    };
    for (auto& c0 : cases) {
        SCOPED_TRACE(c0.what);
        // Taken before the change: the related object IDs recorded now are the old members against
        // which the new ones are compared after the save.
        auto values = MVNPropertyChangeValue::propertyChangesForObject(c0.object, store, {"tags"}, true, false);
        auto value = values.front();
        EXPECT_EQ(value->type, MVNPropertyChangeValue::ToMany);
        // Forgetting the old members leaves nothing to compare with. All present members then
        // count as added and none as removed, so {B, C} gives B and C added even though item held
        // both already.
        if (!c0.captured) value->relatedObjectIDs.reset();
        c0.object->setObjectsForKey("tags", c0.after);
        save(context);
        // Takes the members again after the save and keeps the difference. From {A, B} to {B, C},
        // B is on both sides and drops out, C is added and A is removed.
        value->updateWithObject(c0.object, false, true);
        EXPECT_EQ(names(value->addedIdentifiers), c0.added);
        EXPECT_EQ(names(value->removedIdentifiers), c0.removed);
        // Positions belong to ordered relationships only. For a plain to-many value the map must
        // be absent and not merely empty.
        EXPECT_FALSE(value->movedIdentifiersByIndex);
    }

    item->setObjectsForKey("parts", {x, y, z});
    save(context);
    // Read after the save with no earlier members, so the whole relationship is described: each
    // member is added and has a position, counted from 0.
    auto ordered = stored(item, "parts");
    EXPECT_EQ(ordered->type, MVNPropertyChangeValue::OrderedToMany);
    ASSERT_TRUE(ordered->movedIdentifiersByIndex);
    std::map<int64_t, std::string> moved;
    for (const auto& [position, identifier] : *ordered->movedIdentifiersByIndex)
        moved[position] = *context->objectWithID(*identifier.objectID())->valueForKey("name").asString();
    EXPECT_EQ(moved, (std::map<int64_t, std::string>{{0, "X"}, {1, "Y"}, {2, "Z"}}));
    EXPECT_EQ(names(ordered->addedIdentifiers), (std::vector<std::string>{"X", "Y", "Z"}));

    auto toOne = stored(item, "owner");
    EXPECT_EQ(toOne->type, MVNPropertyChangeValue::ToOne);
    // An empty to-one relationship still gives a value of its kind, with no related identifier.
    // That is how a cleared owner can be recorded as a change.
    EXPECT_FALSE(toOne->relatedIdentifier);
    item->setObjectForKey("owner", lone);
    save(context);
    EXPECT_EQ(*stored(item, "owner")->relatedIdentifier->objectID(), lone->objectID());
}

TEST_F(MVNPropertyChangeValueTest, MergingToManyValues) {
    MVNPropertyChangeValue receiver(MVNPropertyChangeValue::ToMany, "tags");
    // The receiver is the dominant side: it adds A and removes B, while the other adds B and C. B
    // is removed by one and added by the other, so it ends in neither set; A and C remain as
    // added.
    receiver.addedIdentifiers = MVNIdentifierSet{"A"};
    receiver.removedIdentifiers = MVNIdentifierSet{"B"};
    MVNPropertyChangeValue other(MVNPropertyChangeValue::ToMany, "tags");
    // The last identifier is empty. The merge must skip it and log it, so it may not show up in
    // the result.
    other.addedIdentifiers = MVNIdentifierSet{"B", "C", MVNIdentifier()};
    EngineLogCapture log;
    receiver.mergeToManyRelationshipFromSubordinatePropertyChangeValue(other);
    EXPECT_EQ(*receiver.addedIdentifiers, (MVNIdentifierSet{"A", "C"}));
    EXPECT_TRUE(receiver.removedIdentifiers->empty());
    EXPECT_TRUE(log.contains("Encountered NSNull in relationship merge"));

    // Ordered: the receiver's positions win, equal positions go by identifier.
    MVNPropertyChangeValue first(MVNPropertyChangeValue::OrderedToMany, "parts");
    // P has position 1 in the receiver and 5 in the other, and 1 stands. Q and R both ask for
    // position 0 and are ordered by identifier, Q before R. The order is then Q, R, P, and P
    // appears once although both sides list it.
    first.addedIdentifiers = MVNIdentifierSet{"Q", "P"};
    first.movedIdentifiersByIndex = std::map<int64_t, MVNIdentifier>{{0, "Q"}, {1, "P"}};
    MVNPropertyChangeValue second(MVNPropertyChangeValue::OrderedToMany, "parts");
    second.addedIdentifiers = MVNIdentifierSet{"R", "P"};
    second.movedIdentifiersByIndex = std::map<int64_t, MVNIdentifier>{{0, "R"}, {5, "P"}};
    first.mergeToManyRelationshipFromSubordinatePropertyChangeValue(second);
    std::vector<std::string> order;
    // The map is walked in the order of its positions. Only the resulting order is compared, not
    // the numbers, because two members that wanted the same position cannot both keep it.
    for (const auto& [position, identifier] : *first.movedIdentifiersByIndex) order.push_back(*identifier.string());
    EXPECT_EQ(order, (std::vector<std::string>{"Q", "R", "P"}));
}

TEST_F(MVNPropertyChangeValueTest, PhotosPresentMissingAndHostile) {
    // "photoData" is not tried on the small Values model: photos belong to MoodDescription in the
    // application's own model, which is loaded from the main bundle.
    auto appModel = data::Model::fromDirectory(*foundation::Bundle::main()->pathForResource("Model", ""));
    ASSERT_TRUE(appModel);
    auto app = contextFor(appModel, root.path() + "/Model.sqlite");
    fs::create_directories(images);
    ASSERT_TRUE(foundation::writeFileAtomically(images + "/" + kPhotoName, std::string("jpeg bytes")));
    // This file really exists at the place one of the names below leads to. A refusal of that name
    // is therefore due to the name and not to a missing file.
    fs::create_directories(root.path() + "/Library/Keychains");
    ASSERT_TRUE(foundation::writeFileAtomically(root.path() + "/Library/Keychains/keychain.plist", std::string("secret")));

    // The second name has the right form but no file. The last one leads back to the existing
    // photo by way of a parent directory, and is refused all the same because only a bare file
    // name is accepted.
    struct Case {
        std::string photoName;
        bool carried;
    } cases[] = {{kPhotoName, true}, {"ffffffffffffffffffffffff.jpg", false}, {"../Keychains/keychain.plist", false},
                 {"../imageStore/" + kPhotoName, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.photoName);
        auto description = app->insertNewObject("MoodDescription");
        description->setValueForKey("photoName", c.photoName);
        save(app);
        // Asks for "photoData" on an object whose stored attribute is "photoName". The value is
        // made from the name, by finding the file in the image store.
        auto value = MVNPropertyChangeValue::propertyChangesForObject(description, store, {"photoData"}, false, true).front();
        EXPECT_EQ(value->type, MVNPropertyChangeValue::Attribute);
        EXPECT_EQ(value->propertyName, "photoData");
        if (c.carried) {
            // The data file keeps the photo's own name instead of getting a new one, so the same
            // photo is stored under one name however many descriptions use it.
            EXPECT_EQ(value->filename, kPhotoName);
            EXPECT_TRUE(value->value.isNull());
            EXPECT_EQ(store->dataForFile(kPhotoName), (Bytes{'j', 'p', 'e', 'g', ' ', 'b', 'y', 't', 'e', 's'}));
        } else {
            EXPECT_FALSE(value->filename);
            // When no photo can be carried, the value holds the photo name as text and there is no
            // file name. A reader can so tell "named but without data" from "nothing recorded".
            EXPECT_EQ(value->value, Value(c.photoName));
        }
        // Unsaved changes hold no "photoData": nothing is read.
        description->setValueForKey("comment", "changed");
        auto unsaved = MVNPropertyChangeValue::propertyChangesForObject(description, store, {"photoData"}, true, true).front();
        EXPECT_TRUE(unsaved->value.isNull());
        EXPECT_FALSE(unsaved->filename);
        // Saves the comment as well, so no unsaved change is left in the context when the next
        // case adds its own description.
        save(app);
    }
    // Four descriptions were captured but only one file name was recorded. The refused names left
    // no trace among the referenced files.
    EXPECT_EQ(store->previouslyReferencedDataFilenames(), std::set<std::string>{kPhotoName});
    // Only the photo-name form is joined to the image store of the value's own event store.
    MVNPropertyChangeValue probe(MVNPropertyChangeValue::Attribute, "photoData");
    EXPECT_FALSE(probe.photoURL(kPhotoName));  // no event store, no image store
    // The event store is what leads to the image directory. The same photo name gave no path one
    // line earlier and gives one now.
    probe.eventStore = store;
    EXPECT_EQ(probe.imageStore(), images);
    EXPECT_EQ(probe.photoURL(kPhotoName), images + "/" + kPhotoName);
    // The list holds a parent path, an empty name, a bare parent reference, a name with a
    // directory in it and a name with capital digits. Each must be turned down by its form, before
    // a path is built from it.
    for (const char* hostile : {"../Keychains/keychain.plist", "", "..", "a/b.jpg", "0123456789ABCDEF01234567.jpg"})
        EXPECT_FALSE(probe.photoURL(hostile)) << hostile;
    EXPECT_EQ(*foundation::stringWithContentsOfFile(root.path() + "/Library/Keychains/keychain.plist"), "secret");
}

// The values of saved objects read all at once by index are those of each property asked by name: committed
// values where an object has unsaved changes, nothing committed for an unsaved insert, the photo where asked.
TEST_F(MVNPropertyChangeValueTest, SavedObjectsGiveTheValuesOfEachNameAskedAlone) {
    auto a = tag("A"), b = tag("B"), x = tag("X"), y = tag("Y");
    // Gives this one item a value of several kinds: text, short binary data, a transformed value,
    // a plain and an ordered to-many relationship, and an inverse that is filled through the other
    // item's "owner".
    auto item = context->insertNewObject("Item");
    item->setValueForKey("title", "saved title");
    item->setValueForKey("blob", Value(Bytes(64, 3)));
    item->setValueForKey("mirrored", "abc");
    item->setObjectsForKey("tags", {a, b});
    item->setObjectsForKey("parts", {y, x});
    auto owned = context->insertNewObject("Item");
    owned->setObjectForKey("owner", item);
    std::vector<ObjectPtr> many;  // more values than share one allocation
    for (int i = 0; i < 1500; ++i) many.push_back(tag(("T" + std::to_string(i)).c_str()));
    save(context);
    // Changed since the save: the saved state is what is read.
    item->setValueForKey("title", "unsaved title");
    // From here on, the objects and the store disagree on title, tags and owner. Reading the
    // objects' present values in the batch would show up in the checks at the end.
    item->setObjectsForKey("tags", {b});
    owned->setObjectForKey("owner", nullptr);
    // Inserted after the save, so it has no saved state at all. Its title is set, but the value
    // read for it must be null.
    auto fresh = context->insertNewObject("Item");
    fresh->setValueForKey("title", "never saved");

    auto appModel = data::Model::fromDirectory(*foundation::Bundle::main()->pathForResource("Model", ""));
    ASSERT_TRUE(appModel);
    auto app = contextFor(appModel, root.path() + "/Model.sqlite");
    fs::create_directories(images);
    ASSERT_TRUE(foundation::writeFileAtomically(images + "/" + kPhotoName, std::string("jpeg bytes")));
    auto description = app->insertNewObject("MoodDescription");
    description->setValueForKey("photoName", kPhotoName);
    save(app);

    // The checks below use fixed places: 0 item, 1 owned, 2 fresh, 3 tag A, 4 and 5 the same
    // description, then the many tags from 6 on. The list mixes objects of two models and two
    // contexts, so the batch cannot take the first object's entity for the others.
    std::vector<ObjectPtr> objects = {item, owned, fresh, a, description, description};
    objects.insert(objects.end(), many.begin(), many.end());
    // One flag per object, matched by position. The description is listed twice and only the entry
    // at 5 asks for the photo, so the flag must follow the place in the list and not the object.
    std::vector<bool> withPhoto(objects.size(), false);
    withPhoto[5] = true;
    const auto lists = MVNPropertyChangeValue::propertyChangesForSavedObjects(objects, store, withPhoto);
    ASSERT_EQ(lists.size(), objects.size());
    for (size_t i = 0; i < objects.size(); ++i) {
        SCOPED_TRACE(i);
        // The order of names matters: the lists are compared place by place, with the entity's own
        // properties first and "photoData" last.
        auto names = objects[i]->entity()->propertyNames();
        if (withPhoto[i]) names.emplace_back("photoData");
        const auto alone = MVNPropertyChangeValue::propertyChangesForObject(objects[i], store, names, false, true);
        ASSERT_EQ(lists[i].size(), alone.size());
        for (size_t k = 0; k < alone.size(); ++k) {
            // The description text leaves out attribute values, so the value is compared on its
            // own in the next line.
            EXPECT_EQ(lists[i][k]->description(), alone[k]->description());
            EXPECT_EQ(lists[i][k]->value, alone[k]->value);
            // The value does not keep the event store alive, so it has to be locked to be
            // compared. A value without it could not find its data file later.
            EXPECT_EQ(lists[i][k]->eventStore.lock(), store);
        }
    }
    // Gives a null pointer when the list has no value of that name, which the check for the
    // description without a photo relies on.
    auto valueNamed = [&](size_t i, const std::string& name) {
        for (const auto& value : lists[i])
            if (value->propertyName == name) return value;
        return MVNPropertyChangeValuePtr();
    };
    EXPECT_EQ(valueNamed(0, "title")->value, Value("saved title"));
    // Both tags are expected although B alone is set on the object now, and in the next line the
    // owned item still counts although its owner was cleared without saving.
    EXPECT_EQ(names(valueNamed(0, "tags")->addedIdentifiers), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(valueNamed(0, "owned")->addedIdentifiers->size(), 1u);
    EXPECT_EQ(valueNamed(0, "parts")->movedIdentifiersByIndex->size(), 2u);
    EXPECT_EQ(*valueNamed(1, "owner")->relatedIdentifier->objectID(), item->objectID());
    EXPECT_TRUE(valueNamed(2, "title")->value.isNull());
    EXPECT_FALSE(valueNamed(4, "photoData"));
    EXPECT_EQ(valueNamed(5, "photoData")->filename, kPhotoName);
    // Nothing set "items" on the tag; it was filled as the inverse when item got its tags. The
    // unsaved change that took A away again must not show.
    EXPECT_EQ(valueNamed(3, "items")->addedIdentifiers, (MVNIdentifierSet{item->objectID()}));
    EXPECT_EQ(valueNamed(6, "name")->value, Value("T0"));
}

// An archived value's entry in the object table.
foundation::Dictionary entryOf(const Bytes& archive) {
    // Meant for archives that archivedData has just made: the list and its object table are
    // dereferenced without a test. The first entry of the class is returned, so with several
    // values only one of them is seen. None at all gives an empty dictionary.
    auto plist = foundation::propertyListFromData(archive);
    const auto& objects = *(*plist)["$objects"].asArray();
    for (const auto& object : objects)
        if (const auto* entry = object.asDictionary(); entry && entry->get("$class") == Value("MVNPropertyChangeValue"))
            return *entry;
    return {};
}

std::set<std::string> keysOf(const foundation::Dictionary& entry) {
    std::set<std::string> keys;
    for (const auto& [key, value] : entry) keys.insert(key);
    return keys;
}

TEST_F(MVNPropertyChangeValueTest, EachKindRoundTripsWithExactlyItsKeys) {
    // The keys listed are only those a case adds to the four that are present in each entry.
    // "bare" adds none, which shows that an empty field is left out and not written as null.
    struct Case {
        const char* what;
        std::function<void(MVNPropertyChangeValue&)> fill;
        std::set<std::string> keys;
    } cases[] = {
        {"bare", [](MVNPropertyChangeValue&) {}, {}},
        {"attribute", [](MVNPropertyChangeValue& v) { v.value = Value(foundation::Array{Value(1), Value("two")}); },
         {"value"}},
        {"data file", [](MVNPropertyChangeValue& v) { v.filename = "0F6B6E2A-1C3D-4E5F-8A9B-0C1D2E3F4A5B"; }, {"filename"}},
        {"to-one", [](MVNPropertyChangeValue& v) { v.relatedIdentifier = MVNIdentifier("g1"); }, {"relatedIdentifier"}},
        {"to-many",
         [](MVNPropertyChangeValue& v) {
             v.type = MVNPropertyChangeValue::ToMany;
             // An empty removed set is still written, as the expected keys show: known to be empty
             // is different from not known.
             v.addedIdentifiers = MVNIdentifierSet{"b", "a"};
             v.removedIdentifiers = MVNIdentifierSet{};
         },
         {"addedIdentifiers", "removedIdentifiers"}},
        {"ordered",
         [](MVNPropertyChangeValue& v) {
             v.type = MVNPropertyChangeValue::OrderedToMany;
             v.addedIdentifiers = MVNIdentifierSet{"x"};
             v.removedIdentifiers = MVNIdentifierSet{"y"};
             // The gap between 0 and 12 must survive, so positions cannot be rebuilt by counting.
             // A two-digit position also has to come back as one number.
             v.movedIdentifiersByIndex = std::map<int64_t, MVNIdentifier>{{0, "x"}, {12, "z"}};
         },
         {"addedIdentifiers", "removedIdentifiers", "movedIdentifiersByIndex"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts out as an attribute; a case that needs another kind sets the type itself.
        auto value = std::make_shared<MVNPropertyChangeValue>(MVNPropertyChangeValue::Attribute, "prop");
        c.fill(*value);
        auto archive = MVNPropertyChangeValue::archivedData({value});
        ASSERT_TRUE(archive);
        std::set<std::string> expected = c.keys;
        for (const char* always : {"$class", "classVersion", "propertyName", "type"}) expected.insert(always);
        auto entry = entryOf(*archive);
        // Compares the whole set of keys, so an extra key fails just as a missing one does.
        EXPECT_EQ(keysOf(entry), expected);
        EXPECT_EQ(entry.get("classVersion"), Value(1));
        auto back = MVNPropertyChangeValue::valuesFromArchivedData(*archive);
        ASSERT_TRUE(back);
        ASSERT_EQ(back->size(), 1u);
        const auto& v = *back->front();
        EXPECT_EQ(v.type, value->type);
        EXPECT_EQ(v.propertyName, "prop");
        EXPECT_EQ(v.value, value->value);
        EXPECT_EQ(v.filename, value->filename);
        EXPECT_EQ(v.relatedIdentifier, value->relatedIdentifier);
        // The set of several added identifiers may come back in another order than it was given,
        // so both sides are sorted before they are compared. The removed set has at most one
        // member here and needs no sorting.
        auto sortedSet = [](std::optional<MVNIdentifierSet> s) {
            if (s) std::sort(s->begin(), s->end(), [](auto& a, auto& b) { return a.sortKey() < b.sortKey(); });
            return s;
        };
        EXPECT_EQ(sortedSet(v.addedIdentifiers), sortedSet(value->addedIdentifiers));
        EXPECT_EQ(v.removedIdentifiers, value->removedIdentifiers);
        EXPECT_EQ(v.movedIdentifiersByIndex, value->movedIdentifiersByIndex);
        // Written again, the same bytes.
        EXPECT_EQ(MVNPropertyChangeValue::archivedData(*back), archive);
    }
    // Identifiers not converted to global identifiers cannot travel.
    auto unconverted = std::make_shared<MVNPropertyChangeValue>(MVNPropertyChangeValue::ToOne, "owner");
    // This identifier holds an object ID, which has a meaning only in the store it came from, and
    // no string. The archive as a whole is refused instead of being written without the
    // identifier.
    unconverted->relatedIdentifier = MVNIdentifier(context->insertNewObject("Tag")->objectID());
    EXPECT_FALSE(MVNPropertyChangeValue::archivedData({unconverted}));
}

// A baseline's archives are made on several threads: each must be the one archivedData gives alone, in its
// place, and a list that cannot be archived gives nothing there only.
TEST(MVNPropertyChangeValueArchives, ManyListsArchivedTogetherAreEachListsOwnArchive) {
    // Needs no store or model, so it stands outside the fixture. The text and its number differ
    // from list to list, so an archive that landed in the wrong place would not equal the one made
    // alone.
    std::vector<std::vector<MVNPropertyChangeValuePtr>> lists;
    for (int i = 0; i < 1500; ++i) {
        auto note = std::make_shared<MVNPropertyChangeValue>(MVNPropertyChangeValue::Attribute, "note");
        note->value = Value("entry " + std::to_string(i));
        auto tags = std::make_shared<MVNPropertyChangeValue>(MVNPropertyChangeValue::ToMany, "tags");
        // Many lists share the same few tag names, seven in turn plus "tag-x", while the notes
        // remain distinct. List 9, for example, adds "tag-2" and "tag-x".
        tags->addedIdentifiers = MVNIdentifierSet{"tag-" + std::to_string(i % 7), "tag-x"};
        tags->removedIdentifiers = MVNIdentifierSet{};
        lists.push_back({note, tags});
    }
    auto unconverted = std::make_shared<MVNPropertyChangeValue>(MVNPropertyChangeValue::ToOne, "record");
    // An identifier with an object ID and no string cannot be archived. It is added to list 700
    // after two good values, so a single bad value must make the whole list give nothing.
    unconverted->relatedIdentifier = MVNIdentifier(data::ObjectID());
    lists[700].push_back(unconverted);

    auto archives = MVNPropertyChangeValue::archivedDataOfEach(lists);
    ASSERT_EQ(archives.size(), lists.size());
    for (size_t i = 0; i < lists.size(); ++i) {
        auto alone = MVNPropertyChangeValue::archivedData(lists[i]);
        // Compares first whether there is an archive at all, so that the contents are only looked
        // at where both sides have one.
        ASSERT_EQ(archives[i].has_value(), alone.has_value()) << i;
        if (alone) {
            ASSERT_EQ(*archives[i], *alone) << i;
        }
    }
    EXPECT_FALSE(archives[700]);

    // Handed over in order, each list taken by its consumer while later ones are archived; a consumer that
    // throws stops the rest and the exception reaches the caller.
    auto copies = lists;
    // The copies share the value objects with the original lists but are vectors of their own. The
    // consumer empties them while the originals remain for comparison.
    std::vector<size_t> order;
    MVNPropertyChangeValue::archivedDataOfEachInOrder(copies, [&](size_t i, std::optional<foundation::Bytes> archive) {
        // The consumer may take list i as soon as it is called for it. The archiving of later
        // lists must therefore never go back to an entry already handed over.
        auto taken = std::move(copies[i]);
        ASSERT_EQ(taken.size(), lists[i].size());
        EXPECT_EQ(archive, archives[i]) << i;
        order.push_back(i);
    });
    // The list that cannot be archived is handed over too, with no archive, so the consumer is
    // called once for each list and its own counting does not slip at 700.
    ASSERT_EQ(order.size(), lists.size());
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    // The first run moved the lists out, so they are filled again before the second.
    copies = lists;
    size_t handed = 0;
    EXPECT_THROW(MVNPropertyChangeValue::archivedDataOfEachInOrder(copies,
                                                                   [&](size_t i, std::optional<foundation::Bytes>) {
                                                                       ++handed;
                                                                       // The call for 300 is counted before it throws.
                                                                       // Calls 0 to 300 make 301, so the later check also
                                                                       // shows that no further list was handed over after
                                                                       // the exception.
                                                                       if (i == 300) throw std::runtime_error("stop");
                                                                   }),
                 std::runtime_error);
    EXPECT_EQ(handed, 301u);
}

// A merge decodes its archives on several threads: each result must be what valuesFromArchivedData reads alone,
// in its place, and a damaged archive fails there only, with its own error.
TEST(MVNPropertyChangeValueArchives, ManyArchivesDecodedTogetherAreEachReadAlone) {
    // Owns the bytes; the batch gets pointers into this vector. It must not grow or be changed
    // once those pointers are taken.
    std::vector<foundation::Bytes> bytes;
    for (int i = 0; i < 3000; ++i) {
        auto note = std::make_shared<MVNPropertyChangeValue>(MVNPropertyChangeValue::Attribute, "note");
        note->value = Value("entry " + std::to_string(i));
        auto tags = std::make_shared<MVNPropertyChangeValue>(MVNPropertyChangeValue::ToMany, "tags");
        tags->addedIdentifiers = MVNIdentifierSet{"tag-" + std::to_string(i % 7)};
        // Each archive removes a tag of its own number. This is what tells two lists apart by
        // their description, since the note's text is not part of it.
        tags->removedIdentifiers = MVNIdentifierSet{"tag-" + std::to_string(i)};
        auto archive = MVNPropertyChangeValue::archivedData({note, tags});
        ASSERT_TRUE(archive);
        bytes.push_back(std::move(*archive));
    }
    // The damage is at both ends of the list and at two neighbours in the middle, so an error that
    // slips by one place would land on a sound archive and be noticed.
    const std::set<size_t> damaged = {0, 1023, 1024, 2999};
    // Cuts the chosen archives to half their length. Number 1024 is also changed in its first byte
    // below, so it is wrong at the start as well as at the end.
    for (size_t i : damaged) bytes[i].resize(bytes[i].size() / 2);
    bytes[1024][0] ^= 0xff;
    std::vector<const foundation::Bytes*> archives;
    for (const auto& b : bytes) archives.push_back(&b);

    std::vector<foundation::Error> errors;
    // Both results have one place per archive. A sound archive leaves its error with an empty
    // domain, so a caller can go by either.
    auto values = MVNPropertyChangeValue::valuesFromArchivedDataOfEach(archives, &errors);
    ASSERT_EQ(values.size(), bytes.size());
    ASSERT_EQ(errors.size(), bytes.size());
    auto describe = [](const std::vector<MVNPropertyChangeValuePtr>& list) {
        std::string out;
        for (const auto& value : list) out += value->description() + "\n";
        return out;
    };
    for (size_t i = 0; i < bytes.size(); ++i) {
        foundation::Error aloneError;
        auto alone = MVNPropertyChangeValue::valuesFromArchivedData(bytes[i], &aloneError);
        ASSERT_EQ(values[i].has_value(), !damaged.count(i)) << i;
        ASSERT_EQ(values[i].has_value(), alone.has_value()) << i;
        if (alone) {
            EXPECT_EQ(describe(*values[i]), describe(*alone)) << i;
            EXPECT_TRUE(errors[i].domain.empty()) << i;
        } else {
            EXPECT_FALSE(errors[i].domain.empty()) << i;
            // The batch must keep the error that belongs to each archive. Reporting the first
            // failure for all of them would pass the check for a domain but not this one.
            EXPECT_EQ(errors[i].localizedDescription(), aloneError.localizedDescription()) << i;
        }
    }
    // The description names no attribute value: the values themselves show the place.
    for (size_t i : {size_t(5), size_t(1500), size_t(2998)}) {
        ASSERT_EQ(values[i]->size(), 2u) << i;
        EXPECT_EQ((*values[i])[0]->value, Value("entry " + std::to_string(i))) << i;
        EXPECT_EQ((*values[i])[1]->removedIdentifiers, (MVNIdentifierSet{"tag-" + std::to_string(i)})) << i;
    }
    // With no archives there is nothing to decode, and the error list may be left out.
    EXPECT_TRUE(MVNPropertyChangeValue::valuesFromArchivedDataOfEach({}).empty());
}

TEST_F(MVNPropertyChangeValueTest, DamagedArchivesAreRefused) {
    // Builds the entry that each case then damages. The name is only a placeholder here, because
    // its reference has to point into the object table that is put together below.
    auto good = [] {
        foundation::Dictionary entry{{"$class", Value("MVNPropertyChangeValue")},
                                     {"classVersion", Value(1)},
                                     {"propertyName", Value::array({})},  // replaced below
                                     {"type", Value(2)}};
        return entry;
    };
    // A reference to an entry of the object table is written as a dictionary with one special key,
    // the form the property list writer uses for references.
    auto uid = [](int64_t i) { return Value(foundation::Dictionary{{foundation::kPropertyListUIDKey, Value(i)}}); };
    auto valueEntry = [](Value v) { return Value(foundation::Dictionary{{"$class", Value("$value")}, {"$value", v}}); };
    // objects: 0 $null, 1 the root array, 2 the value, 3 its name, 4 a field's value.
    auto archive = [&](std::function<void(foundation::Dictionary&)> edit, Value field = Value()) {
        // Each call starts from a new sound entry, so the edits of one case cannot reach the next.
        // The name's reference is set before the edit, which lets a case remove or redirect it.
        foundation::Dictionary entry = good();
        entry.set("propertyName", uid(3));
        edit(entry);
        // The places in this table are fixed, since the references are written as plain numbers. A
        // field left null becomes the text "x", so the case of a type that is text needs no field
        // of its own.
        foundation::Array objects{Value("$null"),
                                  Value(foundation::Dictionary{{"$class", Value("$array")}, {"$items", Value(foundation::Array{uid(2)})}}),
                                  Value(entry), valueEntry(Value("tags")), valueEntry(field.isNull() ? Value("x") : field)};
        foundation::Dictionary top{{"$archiver", Value(foundation::kKeyedArchiverName)},
                                   {"$version", Value(foundation::kKeyedArchiveVersion)},
                                   {"$top", Value(foundation::Dictionary{{"root", uid(1)}})},
                                   {"$objects", Value(std::move(objects))}};
        return *foundation::dataFromPropertyList(Value(std::move(top)), foundation::PropertyListFormat::Binary);
    };
    // The unedited archive must be accepted. Otherwise the refusals below could come from a
    // mistake in the building and not from the edit.
    ASSERT_TRUE(MVNPropertyChangeValue::valuesFromArchivedData(archive([](auto&) {})));
    // A missing key other than the name leaves its property empty.
    auto typeless = MVNPropertyChangeValue::valuesFromArchivedData(archive([](auto& e) { e.remove("type"); }));
    ASSERT_TRUE(typeless);
    // The sound entry has type 2, so getting Attribute shows that the missing key falls back to
    // the default kind.
    EXPECT_EQ(typeless->front()->type, MVNPropertyChangeValue::Attribute);
    // An edit either changes the entry directly or points one key at object 4, whose content is
    // field. In "a name that is a number" the name refers to object 4, which holds 5. The table
    // ends at 4, so the reference to 40 leads outside it. Position keys must be plain decimal and
    // not negative, which rules out "0x1" and "-1".
    struct Case {
        const char* what;
        std::function<void(foundation::Dictionary&)> edit;
        Value field;
    } cases[] = {
        {"no name", [](auto& e) { e.remove("propertyName"); }, Value()},
        {"a name that is a number", [&](auto& e) { e.set("propertyName", uid(4)); }, Value(5)},
        {"type 4", [](auto& e) { e.set("type", Value(4)); }, Value()},
        {"type -1", [](auto& e) { e.set("type", Value(-1)); }, Value()},
        {"a type that is text", [&](auto& e) { e.set("type", uid(4)); }, Value()},
        {"a file name that is a number", [&](auto& e) { e.set("filename", uid(4)); }, Value(3)},
        {"added identifiers not an array", [&](auto& e) { e.set("addedIdentifiers", uid(4)); }, Value("a")},
        {"a non-string identifier", [&](auto& e) { e.set("removedIdentifiers", uid(4)); }, Value::array({Value(1)})},
        {"a related identifier that is data", [&](auto& e) { e.set("relatedIdentifier", uid(4)); }, Value(Bytes{1})},
        {"a position that is not decimal", [&](auto& e) { e.set("movedIdentifiersByIndex", uid(4)); },
         Value(foundation::Dictionary{{"0x1", Value("a")}})},
        {"a negative position", [&](auto& e) { e.set("movedIdentifiersByIndex", uid(4)); },
         Value(foundation::Dictionary{{"-1", Value("a")}})},
        {"a moved identifier that is a number", [&](auto& e) { e.set("movedIdentifiersByIndex", uid(4)); },
         Value(foundation::Dictionary{{"0", Value(1)}})},
        {"a reference outside the table", [&](auto& e) { e.set("value", uid(40)); }, Value()},
        {"another class", [](auto& e) { e.set("$class", Value("MVNEvilValue")); }, Value()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        foundation::Error error;
        EXPECT_FALSE(MVNPropertyChangeValue::valuesFromArchivedData(archive(c.edit, c.field), &error));
        // All cases give the same code, whether the fault is a broken reference or a sound archive
        // with a field of the wrong kind, so callers need only one check for a damaged archive.
        EXPECT_EQ(error.code, foundation::KeyedArchiveCorrupt);
    }
}

// Works on change objects in the event model, where setting values also makes and removes data
// file records. The helpers build changes and values directly, without a source object or a save
// to capture from.
class MVNObjectChangeValuesTest : public EventModelFixture {
protected:
    // The values go in through the setter and not straight into the archive field, because the
    // setter is what brings the data file records in line.
    MVNObjectChangePtr change(std::vector<MVNPropertyChangeValuePtr> values) {
        auto c = context->insert<MVNObjectChange>("MVNObjectChange");
        c->setType(MVNObjectChangeTypeUpdate);
        c->setPropertyChangeValues(std::move(values));
        return c;
    }
    // With a file name given, the tests pass a null value, which matches the way a captured value
    // keeps its data in one place only.
    static MVNPropertyChangeValuePtr attribute(const char* name, Value v, std::optional<std::string> file = {}) {
        auto value = std::make_shared<MVNPropertyChangeValue>(MVNPropertyChangeValue::Attribute, name);
        value->value = std::move(v);
        value->filename = std::move(file);
        return value;
    }
    static MVNPropertyChangeValuePtr toMany(const char* name, MVNIdentifierSet added) {
        auto value = std::make_shared<MVNPropertyChangeValue>(MVNPropertyChangeValue::ToMany, name);
        value->addedIdentifiers = std::move(added);
        // Sets an empty removed set and does not leave it absent, so a merge has both sets to work
        // with.
        value->removedIdentifiers = MVNIdentifierSet{};
        return value;
    }
    std::vector<std::string> recordNames() {
        // Lists one name per record and keeps repeats, so two changes that use the same file show
        // as two entries.
        std::vector<std::string> out;
        for (const auto& o : context->executeFetchRequest(data::FetchRequest("MVNDataFile"), nullptr))
            out.push_back(*o->valueForKey("filename").asString());
        return sorted(out);
    }
};

TEST_F(MVNObjectChangeValuesTest, ValuesSurviveTheStoreAndDataFileRecordsFollowThem) {
    const std::string f1 = "AAAAAAAA-1111-1111-1111-111111111111", f2 = "22222222-2222-2222-2222-222222222222";
    auto first = change({attribute("blob", Value(), f1), attribute("title", Value("t"))});
    auto second = change({attribute("other", Value(), f1)});
    save(context);
    // Two changes name the same file and each has a record of its own.
    EXPECT_EQ(recordNames(), (std::vector<std::string>{f1, f1}));

    // A second context has none of the objects made above, so the values are decoded from what was
    // saved and not taken from memory.
    auto fresh = openContext();
    auto fetched = std::dynamic_pointer_cast<MVNObjectChange>(fresh->existingObjectWithID(first->objectID(), nullptr));
    auto values = fetched->propertyChangeValues();
    ASSERT_TRUE(values);
    ASSERT_EQ(values->size(), 2u);
    EXPECT_EQ((*values)[0]->filename, f1);
    EXPECT_EQ((*values)[1]->value, Value("t"));

    // The first change names another file now: every record named like the old one goes, whatever its change,
    // letter case aside.
    auto lower = context->insert<MVNDataFile>("MVNDataFile");
    // This record belongs to no change and differs from f1 only in its letter case. It must go as
    // well when the first change stops naming f1.
    lower->setFilename("aaaaaaaa-1111-1111-1111-111111111111");
    // Replaces the whole list, so the title goes too. Three records go in this step, the two for
    // f1 and the lowercase one, and one for f2 is made.
    first->setPropertyChangeValues({attribute("blob", Value(), f2)});
    save(context);
    EXPECT_EQ(recordNames(), std::vector<std::string>{f2});
    // The second change was not touched itself, yet its record for f1 is gone, because old records
    // are found by name and not by owner.
    EXPECT_TRUE(second->dataFiles().empty());
}

TEST_F(MVNObjectChangeValuesTest, MergingASubordinateChange) {
    auto tags = toMany("tags", {"A"});
    // The two sides overlap in part: title is in both, tags is in both with different members, and
    // note is in the subordinate alone.
    auto dominant = change({attribute("title", Value("mine")), tags});
    auto subordinate = change({attribute("title", Value("theirs")), toMany("tags", {"B"}), attribute("note", Value("n"))});
    dominant->mergeValuesFromSubordinateObjectChange(*subordinate);
    auto values = *dominant->propertyChangeValues();
    // The dominant's values keep their places and a value only the subordinate has is added at the
    // end. An attribute in both stays the dominant's, so "mine" wins, while to-many sets are
    // joined.
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0]->value, Value("mine"));
    EXPECT_EQ(*values[1]->addedIdentifiers, (MVNIdentifierSet{"A", "B"}));
    EXPECT_EQ(values[2]->propertyName, "note");

    // Nothing to add: the values are not set again (a record the values do not name stays), and the merged
    // value objects are what the change stores.
    auto plain = change({toMany("tags", {"C"})});
    auto stale = context->insert<MVNDataFile>("MVNDataFile");
    // The values of plain do not name this file. Setting them again would bring the records in
    // line and remove it, so its survival shows that the setter was not called.
    stale->setFilename("33333333-3333-3333-3333-333333333333");
    stale->setObjectChange(plain);
    save(context);
    // Tags is in both changes, so nothing is added to the list and only the value object already
    // in it is changed.
    plain->mergeValuesFromSubordinateObjectChange(*change({toMany("tags", {"D"})}));
    EXPECT_FALSE(stale->isDeleted());
    save(context);
    auto fresh = openContext();
    auto fetched = std::dynamic_pointer_cast<MVNObjectChange>(fresh->existingObjectWithID(plain->objectID(), nullptr));
    // D got in without the values being set again, so the save must write the value objects as
    // they are then and not as they were when they were first set.
    EXPECT_EQ(*fetched->propertyChangeValues()->front()->addedIdentifiers, (MVNIdentifierSet{"C", "D"}));
}

// A photo's data goes with the photo name the merge keeps: a note edited where the old photo still stood
// (its change carries that photo's data) must not pair the new photo's name with the old photo's file.
TEST_F(MVNObjectChangeValuesTest, MergingKeepsAPhotoNameWithItsOwnFile) {
    const auto photo = [](const char* name) { return attribute("photoName", Value(name)); };
    const auto data = [](const char* file) { return attribute("photoData", Value(), std::string(file)); };
    // For the expected name, an empty string means the photo was removed and an absent value means
    // the merged change does not mention the name. An expected file that is absent means no photo
    // data and no data file record may remain.
    struct Case {
        const char* why;
        std::vector<MVNPropertyChangeValuePtr> dominant, subordinate;
        std::optional<std::string> name, file;
    };
    const std::vector<Case> cases = {
        {"the new photo came with the subordinate", {attribute("comment", Value("n")), data("old.jpg")},
         {photo("new.jpg"), data("new.jpg")}, "new.jpg", "new.jpg"},
        {"the subordinate removed the photo", {attribute("comment", Value("n")), data("old.jpg")}, {photo("")}, "", {}},
        {"the dominant removed the photo", {photo("")}, {photo("old.jpg"), data("old.jpg")}, "", {}},
        {"the dominant's photo stands", {photo("b.jpg"), data("b.jpg")}, {photo("a.jpg"), data("a.jpg")}, "b.jpg", "b.jpg"},
        {"neither names the photo", {data("same.jpg")}, {attribute("comment", Value("n")), data("same.jpg")}, {}, "same.jpg"},
    };
    for (const auto& c : cases) {
        // Removes records a previous case may have left, so the names compared below belong to
        // this case alone.
        for (const auto& o : context->executeFetchRequest(data::FetchRequest("MVNDataFile"), nullptr)) context->deleteObject(o);
        auto dominant = change(c.dominant);
        auto subordinate = change(c.subordinate);
        dominant->mergeValuesFromSubordinateObjectChange(*subordinate);
        // The subordinate's own records have to go with it. In the last case both changes name
        // "same.jpg", and a single record is expected after the merge.
        context->deleteObject(subordinate);
        save(context);
        std::optional<std::string> name, file;
        const auto values = dominant->propertyChangeValues();
        ASSERT_TRUE(values) << c.why;
        for (const auto& value : *values) {
            // Read from the merged list by name and not by place, since the position of an added
            // value depends on what the dominant already had.
            if (value->propertyName == "photoName") name = value->value.stringValue();
            if (value->propertyName == "photoData") file = value->filename;
        }
        EXPECT_EQ(name, c.name) << c.why;
        EXPECT_EQ(file, c.file) << c.why;
        // Checks the records as well as the values: when the new photo replaces the old one, no
        // record for "old.jpg" may be left behind.
        EXPECT_EQ(recordNames(), c.file ? std::vector<std::string>{*c.file} : std::vector<std::string>{}) << c.why;
        context->deleteObject(dominant);
        save(context);
    }
}

TEST_F(MVNObjectChangeValuesTest, AnUnreadableArchiveMakesTheChangeDamaged) {
    auto damaged = change({});
    // Only the first six bytes of a binary property list, with nothing after them, so decoding
    // fails early.
    damaged->setPropertyChangeValuesArchive(Value(Bytes{'b', 'p', 'l', 'i', 's', 't'}));
    EngineLogCapture log;
    foundation::Error error;
    // A damaged archive gives no list at all, which differs from a change with an empty list. The
    // error is filled in and the failure is logged as well.
    EXPECT_FALSE(damaged->propertyChangeValues(&error));
    EXPECT_FALSE(error.domain.empty());
    EXPECT_TRUE(log.contains("Unreadable property change values"));
    // Here the field holds text where bytes belong. It must be refused in the same way, and the
    // error argument may be left out.
    damaged->setPropertyChangeValuesArchive(Value("not bytes"));
    EXPECT_FALSE(damaged->propertyChangeValues());
}

}  // namespace

// Peers read the bytes older versions wrote and compare archives by their bytes: an archive of each kind,
// written by the earlier writer and kept as it was, reads back and is written again to the same bytes, and the
// same values made afresh archive to them too.
TEST_F(MVNPropertyChangeValueTest, AnArchiveOfTheEarlierWriterReadsAndIsWrittenAlike) {
    // Read from the source tree through a path set at build time, so the test needs the sources in
    // place when it runs.
    auto stored = foundation::contentsOfFile(std::string(MOODDIARY_SOURCE_DIR) + "/tests/app/sync/engine/fixtures/kinds.archive");
    ASSERT_TRUE(stored);
    auto back = MVNPropertyChangeValue::valuesFromArchivedData(*stored);
    ASSERT_TRUE(back);
    // Six values in a fixed order: text, data file, to-one, to-many, ordered to-many and an empty
    // attribute. The values made below follow the same order, because the place in the list is
    // part of the bytes.
    ASSERT_EQ(back->size(), 6u);
    const auto& values = *back;
    EXPECT_EQ(values[0]->propertyName, "comment");
    EXPECT_EQ(values[0]->value, Value("a note"));
    EXPECT_EQ(values[1]->filename, "0123456789abcdef01234567.jpg");
    EXPECT_EQ(values[2]->relatedIdentifier, MVNIdentifier("6F1C2D3E-0000-4000-8000-000000000001"));
    EXPECT_EQ(values[3]->type, MVNPropertyChangeValue::ToMany);
    EXPECT_EQ(values[3]->removedIdentifiers, (MVNIdentifierSet{"gym"}));
    ASSERT_TRUE(values[4]->movedIdentifiersByIndex);
    EXPECT_EQ(values[4]->movedIdentifiersByIndex->at(1), MVNIdentifier("y"));
    EXPECT_EQ(values[5]->propertyName, "date");
    EXPECT_TRUE(values[5]->value.isNull());
    // Reading and writing again must lose nothing, not even a difference that comparing the values
    // would miss.
    EXPECT_EQ(MVNPropertyChangeValue::archivedData(values), stored);

    // From here on nothing comes from the stored bytes. This guards against a reader that would
    // carry over some detail that newly made values lack.
    auto make = [](int64_t type, const char* name) { return std::make_shared<MVNPropertyChangeValue>(type, name); };
    auto attribute = make(MVNPropertyChangeValue::Attribute, "comment");
    attribute->value = Value("a note");
    auto file = make(MVNPropertyChangeValue::Attribute, "photoData");
    file->filename = "0123456789abcdef01234567.jpg";
    auto toOne = make(MVNPropertyChangeValue::ToOne, "moodDescription");
    toOne->relatedIdentifier = MVNIdentifier("6F1C2D3E-0000-4000-8000-000000000001");
    auto toMany = make(MVNPropertyChangeValue::ToMany, "moodTags");
    toMany->addedIdentifiers = MVNIdentifierSet{"work", "sleep"};
    toMany->removedIdentifiers = MVNIdentifierSet{"gym"};
    auto ordered = make(MVNPropertyChangeValue::OrderedToMany, "parts");
    ordered->addedIdentifiers = MVNIdentifierSet{"x", "y"};
    // The empty removed set must be given. Leaving it absent would drop its key from the archive
    // and change the bytes.
    ordered->removedIdentifiers = MVNIdentifierSet{};
    ordered->movedIdentifiersByIndex = std::map<int64_t, MVNIdentifier>{{0, "x"}, {1, "y"}};
    EXPECT_EQ(MVNPropertyChangeValue::archivedData(
                  {attribute, file, toOne, toMany, ordered, make(MVNPropertyChangeValue::Attribute, "date")}),
              stored);
}

namespace {

// Field by field, the value compared through its binary form (a real read from damaged bytes may be NaN).
bool sameValues(const std::vector<MVNPropertyChangeValuePtr>& a, const std::vector<MVNPropertyChangeValuePtr>& b) {
    if (a.size() != b.size()) return false;
    // A NaN is not equal to itself, so comparing the values directly would call two equal readings
    // different. Their binary forms have the same bytes. A value is first compared by its type,
    // then by this form.
    auto form = [](const Value& v) { return foundation::dataFromPropertyList(v, foundation::PropertyListFormat::Binary); };
    for (size_t i = 0; i < a.size(); ++i) {
        const auto& x = *a[i];
        const auto& y = *b[i];
        // Identifier sets are compared in the order they were read, without sorting, because both
        // readers work on the same bytes and should come to the same order.
        if (x.type != y.type || x.propertyName != y.propertyName || x.value.type() != y.value.type() ||
            form(x.value) != form(y.value) || x.filename != y.filename || x.relatedIdentifier != y.relatedIdentifier ||
            x.addedIdentifiers != y.addedIdentifiers || x.removedIdentifiers != y.removedIdentifiers ||
            x.movedIdentifiersByIndex != y.movedIdentifiersByIndex)
            return false;
        // One entry named twice is one value, both ways.
        for (size_t j = 0; j < i; ++j)
            if ((a[i] == a[j]) != (b[i] == b[j])) return false;
    }
    return true;
}

}  // namespace

// Archives are read in place from the list's bytes; whatever that reading answers, the unarchiver's walk of the
// list's value tree must answer the same, and damage anywhere either leaves it to that walk or changes both alike.
TEST_F(MVNPropertyChangeValueTest, ArchivesReadInPlaceAsTheUnarchiverReadsThem) {
    auto make = [](int64_t type, const char* name, Value v = Value()) {
        auto value = std::make_shared<MVNPropertyChangeValue>(type, name);
        value->value = std::move(v);
        return value;
    };
    auto toMany = make(MVNPropertyChangeValue::ToMany, "tags");
    // The last identifier has accented letters, so the in-place reader must also handle text that
    // is not plain ASCII.
    toMany->addedIdentifiers = MVNIdentifierSet{"b", "a", "\u00e9t\u00e9"};
    toMany->removedIdentifiers = MVNIdentifierSet{};
    auto ordered = make(MVNPropertyChangeValue::OrderedToMany, "parts");
    ordered->addedIdentifiers = MVNIdentifierSet{"x"};
    ordered->removedIdentifiers = MVNIdentifierSet{"y"};
    ordered->movedIdentifiersByIndex = std::map<int64_t, MVNIdentifier>{{0, "x"}, {12, "z"}};
    auto toOne = make(MVNPropertyChangeValue::ToOne, "owner");
    toOne->relatedIdentifier = MVNIdentifier("6F1C2D3E-0000-4000-8000-000000000001");
    auto file = make(MVNPropertyChangeValue::Attribute, "blob");
    file->filename = "0F6B6E2A-1C3D-4E5F-8A9B-0C1D2E3F4A5B";
    // The emoji lies outside the range one UTF-16 unit can hold: U+1F600 becomes the pair D83D
    // DE00. A reader that turned units into characters one by one would get it wrong.
    auto text = make(MVNPropertyChangeValue::Attribute, "title", Value("Entr\u00e9e \U0001F600"));
    // Covers the kinds of content an archive can meet here: text, a negative integer, a real, a
    // date, a flag, bytes, a nested list and each relationship kind. The value text is both first
    // and last, as one shared object, so the archive has an entry named from two places.
    const std::vector<MVNPropertyChangeValuePtr> values = {
        text, make(MVNPropertyChangeValue::Attribute, "count", Value(-7)),
        make(MVNPropertyChangeValue::Attribute, "ratio", Value(0.25)),
        make(MVNPropertyChangeValue::Attribute, "when", Value(foundation::Date::fromReferenceInterval(800000000.5))),
        make(MVNPropertyChangeValue::Attribute, "flag", Value(true)),
        make(MVNPropertyChangeValue::Attribute, "bytes", Value(Bytes{0, 1, 255})),
        make(MVNPropertyChangeValue::Attribute, "list", Value::array({1, "two", Value(foundation::Dictionary{{"k", 3}})})),
        file, toOne, toMany, ordered, make(MVNPropertyChangeValue::Attribute, "bare"), text};
    auto archive = MVNPropertyChangeValue::archivedData(values);
    ASSERT_TRUE(archive);
    auto stored = foundation::contentsOfFile(std::string(MOODDIARY_SOURCE_DIR) + "/tests/app/sync/engine/fixtures/kinds.archive");
    ASSERT_TRUE(stored);
    // Counts the damaged archives that were still read in place. Without it the comparison inside
    // the loop could be skipped every time and the test would pass without having compared
    // anything.
    int readInPlace = 0;
    for (const Bytes& sound : {*archive, *stored}) {
        auto inPlace = MVNPropertyChangeValue::valuesReadInPlace(sound);
        // Goes round the in-place reader on purpose, so that there is an independent answer to
        // compare with.
        auto tree = MVNPropertyChangeValue::valuesFromArchivedDataThroughValueTree(sound);
        ASSERT_TRUE(inPlace) << "an archive as written is read in place";
        ASSERT_TRUE(tree);
        EXPECT_TRUE(sameValues(*inPlace, *tree));
        // Each byte is damaged in turn with five patterns, from a single low bit to all eight. A
        // byte 0x41, for example, becomes 0x40, 0x43, 0x51, 0xC1 and 0xBE.
        for (size_t at = 0; at < sound.size(); ++at) {
            for (int change : {0x01, 0x02, 0x10, 0x80, 0xFF}) {
                // A new copy for each change keeps the damage to one byte at a time.
                Bytes damaged = sound;
                damaged[at] = static_cast<uint8_t>(damaged[at] ^ change);
                foundation::Error error;
                auto general = MVNPropertyChangeValue::valuesFromArchivedDataThroughValueTree(damaged, &error);
                auto read = MVNPropertyChangeValue::valuesFromArchivedData(damaged);
                // The ordinary entry point must accept and refuse exactly what the value tree
                // does, whichever way it takes inside.
                ASSERT_EQ(read.has_value(), general.has_value()) << "byte " << at << " ^ " << change;
                auto direct = MVNPropertyChangeValue::valuesReadInPlace(damaged);
                // No answer from the in-place reader is allowed and means the archive is left to
                // the other one. What is not allowed is an answer where the value tree refuses, or
                // a different one.
                if (!direct) continue;
                ++readInPlace;
                ASSERT_TRUE(general) << "byte " << at << " ^ " << change << ": " << error.localizedDescription();
                EXPECT_TRUE(sameValues(*direct, *general)) << "byte " << at << " ^ " << change;
            }
        }
    }
    EXPECT_GT(readInPlace, 0) << "some damage leaves a readable archive, read alike";
    // The values of the shared entry are one object.
    auto back = MVNPropertyChangeValue::valuesReadInPlace(*archive);
    // Compares the pointers, not the contents: the entry named at both ends must be read into one
    // object, as it was before archiving.
    EXPECT_EQ(back->front(), back->back());
}
