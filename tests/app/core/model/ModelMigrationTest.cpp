/*
 * Builds a SQLite store with an older model version, fills it, reopens it with the current model
 * and automatic migration, and checks the rows and image files that result. makeStore writes
 * through a context and coordinator of its own, openCurrent then opens the same path, and the
 * typed fetches read what the migration left. Both depend on the model directory and store path
 * that are resolved before each test. The last test opens no store and calls the migration
 * policies' named operations directly with edge-case arguments.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/core/support/MobileUsable.h"
#include "app/core/model/ModelMapping2to3Policy.h"
#include "app/core/model/ModelMapping4to5Policy.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/core/model/MoodTag.h"
#include "platform/data/Context.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "platform/graphics/ImageCodec.h"
#include "tests/support/ManualTime.h"
#include "tests/support/TempDataRoot.h"

namespace {

// "Model.sqlite" made by one of the bundled older versions of "Model", then opened as the app opens it.
class ModelMigrationTest : public testing::Test {
protected:
    void SetUp() override {
        testsupport::resetProcessState();
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests may
        // rely on the data root, modelDirectory and storePath.
        ASSERT_TRUE(foundation::ensureDataRoot());
        MoodModel::registerEntityClasses();
        auto directory = MoodModel::path();
        ASSERT_TRUE(directory);
        modelDirectory = *directory;
        storePath = foundation::joinPath(foundation::libraryDirectoryPath(), "Model.sqlite");
    }
    void TearDown() override { testsupport::resetProcessState(); }

    // A store of an older version, filled by `fill` through a context of that version.
    void makeStore(const std::string& version, const std::function<void(data::Context&)>& fill) {
        // A failed ASSERT here leaves only makeStore, not the calling test, which goes on to
        // openCurrent.
        foundation::Error error;
        auto model = data::Model::fromFile(foundation::joinPath(modelDirectory, version + ".json"), &error);
        ASSERT_TRUE(model) << error.localizedDescription();
        // Comparing the version string makes a wrong model file fail here instead of passing as a
        // store of another version.
        ASSERT_EQ(model->versionIdentifier(), version);
        // This local hides the member of the same name, so the old version's coordinator is not
        // kept by the fixture when openCurrent adds the same file.
        auto coordinator = data::PersistentStoreCoordinator::make(model);
        // Empty options ask for no migration, so the file is created with exactly the old model.
        ASSERT_TRUE(coordinator->addPersistentStore(data::kSQLiteStoreType, storePath, {}, &error))
            << error.localizedDescription();
        auto context = data::Context::make();
        context->setPersistentStoreCoordinator(coordinator);
        fill(*context);
        ASSERT_TRUE(context->save(&error)) << error.localizedDescription();
        context->reset();
    }

    // The current model, added with the options of the app's own stack.
    std::shared_ptr<data::Context> openCurrent() {
        foundation::Error error;
        // EXPECT with an explicit return, because GoogleTest's ASSERT macros need a function
        // returning void. Callers assert on the returned pointer.
        auto model = MoodModel::load(&error);
        EXPECT_TRUE(model) << error.localizedDescription();
        if (!model) return nullptr;
        // Held in the fixture so that it outlives this call and a test can release it at a chosen
        // moment, as the version 4 test does before its plain open.
        coordinator = data::PersistentStoreCoordinator::make(model);
        data::StoreOptions options;
        options.migratePersistentStoresAutomatically = true;
        options.inferMappingModelAutomatically = true;
        // This is where the migration runs. A failure is recorded with its error, but the context
        // is still returned, so a non-null result alone does not prove that the store opened.
        EXPECT_TRUE(coordinator->addPersistentStore(data::kSQLiteStoreType, storePath, options, &error))
            << error.localizedDescription();
        auto context = data::Context::make(data::Context::ConcurrencyType::MainQueue);
        context->setPersistentStoreCoordinator(coordinator);
        return context;
    }

    // Sorts ascending by sortKey so that tests can address results by index: levels 3 and 7 come
    // back as elements 0 and 1. Callers check the size before indexing.
    template <class T>
    std::vector<std::shared_ptr<T>> fetchAll(const std::shared_ptr<data::Context>& context, const std::string& entity,
                                             const std::string& sortKey) {
        data::FetchRequest request(entity);
        request.sortDescriptors = {{sortKey, true}};
        foundation::Error error;
        auto objects = context->executeFetchRequest(request, &error);
        // Failure is read from the error's domain, since an empty result may also be a valid
        // answer.
        EXPECT_TRUE(error.domain.empty()) << error.localizedDescription();
        return moodObjectsOfClass<T>(objects);
    }

    // Sets values by key rather than through typed accessors, so one helper fills both version 2
    // and version 4 stores. The level also fixes the date: level 3 gives a reference interval of
    // 3000, so different levels get different dates.
    static data::ObjectPtr insertEntry(data::Context& context, int64_t level, const std::string& comment) {
        auto record = context.insertNewObject(kMoodRecordEntityName);
        auto description = context.insertNewObject(kMoodDescriptionEntityName);
        record->setValueForKey("moodLevel", level);
        record->setValueForKey("date", foundation::Date::fromReferenceInterval(1000.0 * static_cast<double>(level)));
        description->setValueForKey("comment", comment);
        record->setObjectForKey("moodDescription", description);
        return record;
    }

    static foundation::Value jpegOf(int width, int height, const graphics::Color& color) {
        auto bytes = graphics::encodeJPEG(graphics::Image::filled(width, height, color), 0.9);
        return foundation::Value::data(bytes.data(), bytes.size());
    }

    // As the first member it exists before SetUp runs and is destroyed last, after the coordinator
    // that may still have the store open.
    testsupport::TempDataRoot root;
    std::string modelDirectory;
    std::string storePath;
    std::shared_ptr<data::PersistentStoreCoordinator> coordinator;
};

TEST_F(ModelMigrationTest, ImagesKeptInsideAVersion2StoreBecomeFilesOfTheImageStore) {
    makeStore("Model 2", [&](data::Context& context) {
        auto withPhoto = insertEntry(context, 3, "#walk in the park");
        auto description = withPhoto->objectForKey("moodDescription");
        // Version 2 keeps the encoded bytes in the row itself. The widths differ, 40 against 8, so
        // that a swap of the two images would show later.
        description->setValueForKey("photo", jpegOf(40, 30, graphics::Color(0.8, 0.1, 0.1, 1)));
        description->setValueForKey("thumb", jpegOf(8, 6, graphics::Color(0.8, 0.1, 0.1, 1)));
        description->setValueForKey("latitude", 52.5);
        auto tag = context.insertNewObject(kMoodTagEntityName);
        tag->setValueForKey("tagName", "walk");
        withPhoto->addObjectForKey("moodTags", tag);
        // An entry without images checks that the migration invents no names, checksums or files.
        insertEntry(context, 7, "no picture");
    });

    auto context = openCurrent();
    ASSERT_TRUE(context);
    auto records = fetchAll<MoodRecord>(context, kMoodRecordEntityName, "moodLevel");
    ASSERT_EQ(records.size(), 2u);

    auto first = records[0]->moodDescription();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->comment(), "#walk in the park");
    EXPECT_DOUBLE_EQ(first->latitude(), 52.5);
    // Longitude was never set on the old row, so it reads as -1, the value of an absent
    // coordinate.
    EXPECT_DOUBLE_EQ(first->longitude(), -1);
    auto photoName = first->photoName(), thumbName = first->thumbName();
    // Asserted rather than expected, because both names are dereferenced below.
    ASSERT_TRUE(photoName && MoodDescription::isImageStoreName(*photoName));
    ASSERT_TRUE(thumbName && MoodDescription::isImageStoreName(*thumbName));
    EXPECT_NE(*photoName, *thumbName);
    EXPECT_EQ(first->photo().pixelWidth(), 40);
    EXPECT_EQ(first->thumb().pixelWidth(), 8);
    // The later steps run too: the files' checksums and the identifiers are there.
    EXPECT_EQ(first->photoChecksum(), MobileUsable::md5HashOfPath(*MoodDescription::imageURLForName(photoName)));
    // An MD5 in hex has 32 characters, so this rules out that the comparison above held between
    // two empty strings.
    EXPECT_EQ(first->photoChecksum()->size(), 32u);
    EXPECT_TRUE(records[0]->uniqueIdentifier());
    ASSERT_EQ(records[0]->moodTags().size(), 1u);
    EXPECT_EQ(records[0]->moodTags()[0]->tagName(), "walk");

    auto second = records[1]->moodDescription();
    EXPECT_FALSE(second->photoName());
    EXPECT_FALSE(second->thumbName());
    EXPECT_FALSE(second->photoChecksum());
    // Exactly the two files named.
    auto files = foundation::contentsOfDirectory(MoodDescription::imagesURL());
    ASSERT_TRUE(files);
    // Compared as sets because the order of a directory listing is not fixed. A leftover file
    // fails this as surely as a lost one.
    EXPECT_EQ(std::set<std::string>(files->begin(), files->end()), (std::set<std::string>{*photoName, *thumbName}));
}

TEST_F(ModelMigrationTest, Version4RecordsAndDescriptionsGainIdentifiersAndDescriptionsTheChecksumsOfTheirFiles) {
    // Written before the old store is made, so the file is in place when the migration computes
    // checksums.
    auto stored = MoodDescription::newNameForImage(graphics::Image::filled(10, 10, graphics::Color(0, 0, 1, 1)));
    ASSERT_TRUE(stored);
    // Has the store's form, 24 lowercase hex digits and ".jpg", but no file is written for it, so
    // it exercises the missing file and not a malformed name.
    const std::string missing = "0000000100000002000000ff.jpg";
    makeStore("Model 4", [&](data::Context& context) {
        auto a = insertEntry(context, 2, "#sleep well");
        auto da = a->objectForKey("moodDescription");
        da->setValueForKey("photoName", *stored);
        da->setValueForKey("thumbName", missing);
        da->setValueForKey("wasEdited", true);
        auto b = insertEntry(context, 5, "#sleep #run");
        // The photo name is empty and the thumb name stays unset, which covers both ways of having
        // no image.
        b->objectForKey("moodDescription")->setValueForKey("photoName", "");
        for (const char* name : {"sleep", "run"}) {
            auto tag = context.insertNewObject(kMoodTagEntityName);
            tag->setValueForKey("tagName", name);
            tag->setValueForKey("tagUnit", std::string(name) == "run" ? foundation::Value("km") : foundation::Value());
            // "run" goes to b alone and "sleep" to both entries, so afterwards b must have two
            // tags and "sleep" two records, which checks the relationship from both ends.
            b->addObjectForKey("moodTags", tag);
            if (std::string(name) == "sleep") a->addObjectForKey("moodTags", tag);
        }
    });

    auto context = openCurrent();
    ASSERT_TRUE(context);
    auto records = fetchAll<MoodRecord>(context, kMoodRecordEntityName, "moodLevel");
    ASSERT_EQ(records.size(), 2u);
    std::set<std::string> identifiers;
    for (const auto& record : records) {
        ASSERT_TRUE(record->uniqueIdentifier());
        ASSERT_TRUE(record->moodDescription()->uniqueIdentifier());
        identifiers.insert(*record->uniqueIdentifier());
        identifiers.insert(*record->moodDescription()->uniqueIdentifier());
    }
    // Two records and two descriptions give four values; fewer would mean that a record or
    // description shares an identifier.
    EXPECT_EQ(identifiers.size(), 4u);

    auto a = records[0]->moodDescription();
    EXPECT_EQ(a->photoChecksum(),
              MobileUsable::md5HashOfPath(foundation::joinPath(MoodDescription::imagesURL(), *stored)));
    EXPECT_EQ(a->photoChecksum()->size(), 32u);
    EXPECT_EQ(a->thumbChecksum(), "");  // named, but the file is gone
    EXPECT_TRUE(a->wasEdited());
    auto b = records[1]->moodDescription();
    EXPECT_FALSE(b->photoChecksum());  // an empty name has no checksum
    EXPECT_FALSE(b->thumbChecksum());

    auto tags = fetchAll<MoodTag>(context, kMoodTagEntityName, "tagName");
    ASSERT_EQ(tags.size(), 2u);
    // A tag's identifier is its name, unlike the generated ones above. "run" sorts before "sleep".
    EXPECT_EQ(tags[0]->uniqueIdentifier(), "run");
    EXPECT_EQ(tags[0]->tagUnit(), "km");
    EXPECT_EQ(tags[1]->uniqueIdentifier(), "sleep");
    EXPECT_EQ(tags[1]->moodRecords().size(), 2u);
    EXPECT_EQ(records[1]->moodTags().size(), 2u);

    // The migrated store is the current version's: a plain open without migrating takes it.
    context->reset();
    // The migrating context and coordinator are let go first, so the plain open below starts from
    // the file and not beside the stack that migrated it.
    context.reset();
    coordinator.reset();
    foundation::Error error;
    auto plain = data::PersistentStoreCoordinator::make(MoodModel::load());
    EXPECT_TRUE(plain->addPersistentStore(data::kSQLiteStoreType, storePath, {}, &error)) << error.localizedDescription();
}

TEST(ModelMappingPolicyTest, OperationsAnswerNilForNothingAndStopOnNothingElse) {
    // No store is opened here, so a data root and the registered classes are enough and the
    // fixture is not used.
    testsupport::TempDataRoot root;
    ASSERT_TRUE(foundation::ensureDataRoot());
    MoodModel::registerEntityClasses();
    // Policy and operation are both looked up by string, so renaming either one breaks the lookup.
    auto policy = data::EntityMigrationPolicy::makePolicy("ModelMapping2to3Policy");
    ASSERT_TRUE(policy && policy->operationNamed("storeImage"));
    const auto& storeImage = *policy->operationNamed("storeImage");
    EXPECT_TRUE(storeImage({foundation::Value()}).isNull());
    // Thirteen bytes that are no image give null, just as a null value does, so one unreadable
    // picture is dropped without an error value.
    EXPECT_TRUE(storeImage({foundation::Value::data("not a picture", 13)}).isNull());
    // Neither call may leave a file behind.
    EXPECT_FALSE(foundation::contentsOfDirectory(MoodDescription::imagesURL())->size());

    auto steps = data::EntityMigrationPolicy::makePolicy("ModelMapping4to5Policy");
    ASSERT_TRUE(steps);
    const auto& generate = *steps->operationNamed("generateIdentifier");
    auto one = generate({}), two = generate({});
    ASSERT_TRUE(one.isString());
    // The value is new on each call, so only its length and its difference from a second one can
    // be checked.
    EXPECT_EQ(one.asString()->size(), 36u);
    EXPECT_NE(one, two);
    EXPECT_EQ((*steps->operationNamed("generateTagIdentifier"))({foundation::Value("Work")}), foundation::Value("Work"));
    const auto& checksum = *steps->operationNamed("checksumWithName");
    // Two outcomes are kept apart: a null or empty name gives null, while a name that leads to no
    // image file gives an empty string.
    EXPECT_TRUE(checksum({foundation::Value()}).isNull());
    EXPECT_TRUE(checksum({foundation::Value("")}).isNull());
    EXPECT_EQ(checksum({foundation::Value("../Model.sqlite")}), foundation::Value(""));
}

}  // namespace
