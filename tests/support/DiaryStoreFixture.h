#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/core/model/MoodTag.h"
#include "platform/data/Context.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "platform/graphics/Image.h"
#include "tests/support/ManualTime.h"
#include "tests/support/TempDataRoot.h"

// The diary's model from the bundle, an SQLite store "Model.sqlite" in the Library of a temporary data root,
// and a main-queue context on it (the test's thread is the main one). For the app's tests only: it needs app_core.
class DiaryStoreFixture : public testing::Test {
protected:
    void SetUp() override {
        testsupport::resetProcessState();
        ASSERT_TRUE(foundation::ensureDataRoot());
        foundation::Error error;
        model = MoodModel::load(&error);
        ASSERT_TRUE(model) << error.localizedDescription();
        coordinator = data::PersistentStoreCoordinator::make(model);
        ASSERT_TRUE(coordinator->addPersistentStore(data::kSQLiteStoreType, storePath(), {}, &error))
            << error.localizedDescription();
        context = newContext();
    }

    void TearDown() override {
        context.reset();
        coordinator.reset();
        testsupport::resetProcessState();
    }

    static std::string storePath() { return foundation::joinPath(foundation::libraryDirectoryPath(), "Model.sqlite"); }
    static std::string imagePath(const std::string& name) {
        return foundation::joinPath(foundation::joinPath(foundation::libraryDirectoryPath(), kMoodImageStoreDirectoryName),
                                    name);
    }

    // Another main-queue context on the same coordinator: sees only what was saved.
    std::shared_ptr<data::Context> newContext() const {
        auto c = data::Context::make(data::Context::ConcurrencyType::MainQueue);
        c->setPersistentStoreCoordinator(coordinator);
        return c;
    }

    std::shared_ptr<MoodRecord> insertRecord(int64_t level, const std::string& note = {}) {
        auto record = context->insert<MoodRecord>(kMoodRecordEntityName);
        auto description = context->insert<MoodDescription>(kMoodDescriptionEntityName);
        record->setMoodLevel(level);
        record->setMoodDescription(description);
        if (!note.empty()) description->setComment(note);
        return record;
    }

    std::shared_ptr<MoodTag> insertTag(const std::string& name) {
        auto tag = context->insert<MoodTag>(kMoodTagEntityName);
        tag->setTagName(name);
        return tag;
    }

    void save(const std::shared_ptr<data::Context>& ctx) {
        foundation::Error error;
        ASSERT_TRUE(ctx->save(&error)) << error.localizedDescription();
    }
    void save() { save(context); }

    template <class T>
    std::vector<std::shared_ptr<T>> fetchAll(const std::shared_ptr<data::Context>& ctx, const std::string& entity) {
        foundation::Error error;
        auto objects = ctx->executeFetchRequest(data::FetchRequest(entity), &error);
        EXPECT_TRUE(error.domain.empty()) << error.localizedDescription();
        return moodObjectsOfClass<T>(objects);
    }

    // A small photo of one colour, which the image store writes as a real JPEG.
    static graphics::Image solidImage(const graphics::Color& color, int width = 12, int height = 8) {
        return graphics::Image::filled(width, height, color);
    }

    testsupport::TempDataRoot root;
    std::shared_ptr<const data::Model> model;
    std::shared_ptr<data::PersistentStoreCoordinator> coordinator;
    std::shared_ptr<data::Context> context;
};
