/*
 * Gives engine tests a log capture and a SQLite event store to build events in. SetUp loads the
 * event model and opens a context on a file under a temporary root; event() inserts into whichever
 * context it is given and save() persists that context. The capture is independent of the fixture
 * and works by taking over the log sink.
 */
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/sync/engine/MVNEventModel.h"
#include "app/sync/engine/MVNFoundation.h"
#include "platform/data/PersistentStoreCoordinator.h"
#include "platform/foundation/Log.h"
#include "tests/support/TempDataRoot.h"

// Engine lines of one level or more, captured for the test's life.
class EngineLogCapture {
public:
    // A level passes when its number is at or below atMost, so the default keeps Error and
    // anything numbered lower.
    explicit EngineLogCapture(foundation::LogLevel atMost = foundation::LogLevel::Error) {
        foundation::setLogSink([this, atMost](foundation::LogLevel level, std::string_view category, std::string_view message) {
            if (category == "MVN" && static_cast<int>(level) <= static_cast<int>(atMost)) lines.emplace_back(message);
        });
    }
    // Leaves an empty sink, not the one that was set before, so captures must not be nested.
    ~EngineLogCapture() { foundation::setLogSink({}); }
    bool contains(const std::string& part) const {
        for (const auto& line : lines)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> lines;
};

// An event store file of the event model in a temporary data root, with a confined context on it.
class EventModelFixture : public testing::Test {
protected:
    void SetUp() override {
        foundation::Error error;
        model = MVNLoadEventStoreModel(&error);
        ASSERT_TRUE(model) << error.localizedDescription();
        path = root.path() + "/events.sqlite";
        context = openContext();
    }

    // Each call puts a new coordinator on the same file, so two contexts share what has been saved
    // and not each other's pending objects.
    std::shared_ptr<data::Context> openContext() {
        auto coordinator = data::PersistentStoreCoordinator::make(model);
        foundation::Error error;
        EXPECT_TRUE(coordinator->addPersistentStore(data::kSQLiteStoreType, path, {}, &error)) << error.localizedDescription();
        auto ctx = data::Context::make();
        ctx->setPersistentStoreCoordinator(coordinator);
        return ctx;
    }

    // A failed assertion returns from this helper alone; the calling test goes on.
    static void save(const std::shared_ptr<data::Context>& ctx) {
        foundation::Error error;
        ASSERT_TRUE(ctx->save(&error)) << error.localizedDescription();
    }

public:
    // An event of the type with its own revision and the other stores' revisions.
    static MVNEventPtr event(data::Context& ctx, int16_t type, const std::string& store, int64_t revision,
                             int64_t globalCount, const MVNRevisionSet& others = {}, double timestamp = 0) {
        auto e = ctx.insert<MVNStoreModificationEvent>("MVNStoreModificationEvent");
        e->setType(type);
        e->setGlobalCount(globalCount);
        e->setTimestamp(timestamp);
        auto own = MVNEventRevision::makeEventRevision(store, revision, ctx);
        own->setObjectForKey("storeModificationEvent", e);
        e->setRevisionSetOfOtherStoresAtCreation(others);
        return e;
    }

    static MVNRevisionSet setOf(std::initializer_list<std::pair<const char*, int64_t>> entries) {
        MVNRevisionSet set;
        for (const auto& [store, number] : entries) set.addRevision(MVNRevision(store, number));
        return set;
    }

    // Each entry ends in a space: A at 3 and B at 5 give "A:3 B:5 ". Every revision needs a store
    // identifier.
    static std::string numbers(const MVNRevisionSet& set) {
        std::string out;
        for (const auto& revision : set.revisions())
            out += *revision.persistentStoreIdentifier + ":" + std::to_string(revision.revisionNumber) + " ";
        return out;
    }

protected:
    // Declared before the context, and so destroyed after it: the context is released before the
    // directory that holds its file.
    testsupport::TempDataRoot root;
    std::shared_ptr<const data::Model> model;
    std::string path;
    std::shared_ptr<data::Context> context;
};
