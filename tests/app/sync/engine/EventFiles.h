/*
 * Lets a test fill event stores by hand and then compare them as text. leechedStore() prepares a
 * store, the builders insert identifiers, events and changes that link to one another, and save()
 * commits the store's own context. dump() and countOf() read back through that same context. The
 * functions that take a store enter its context with performAndWait, while the builders insert
 * directly, so their caller must already be where that context may be used.
 */
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/sync/engine/MVNEventModel.h"
#include "app/sync/engine/MVNEventStore.h"
#include "app/sync/engine/MVNPropertyChangeValue.h"
#include "platform/data/FetchRequest.h"
#include "platform/foundation/Crypto.h"
#include "platform/foundation/RunLoop.h"

// Events as devices record them, and a canonical dump of an event store to compare stores by.
namespace eventfiles {

// A store that cannot be made or prepared fails the test but is still returned, so the result can
// be null.
inline std::shared_ptr<MVNEventStore> leechedStore(const std::string& root, const std::string& mervion = "MainStore",
                                                   MVNEventStoreEnvironment environment = {}) {
    MVNRegisterEventModelClasses();
    auto store = MVNEventStore::make(mervion, root, std::move(environment));
    foundation::Error error;
    EXPECT_TRUE(store && store->prepareNewEventStore(&error)) << error.localizedDescription();
    return store;
}

inline MVNGlobalIdentifierPtr globalIdentifier(data::Context& context, const std::string& entity, const std::string& id) {
    auto gid = context.insert<MVNGlobalIdentifier>("MVNGlobalIdentifier");
    gid->setNameOfEntity(entity);
    gid->setGlobalIdentifier(id);
    return gid;
}

// An update of `entity` with one attribute value and, when given, a data file.
inline MVNObjectChangePtr change(data::Context& context, const MVNEventPtr& event, const MVNGlobalIdentifierPtr& gid,
                                 const std::string& attribute, foundation::Value value,
                                 const std::optional<std::string>& dataFile = std::nullopt) {
    auto change = context.insert<MVNObjectChange>("MVNObjectChange");
    change->setType(MVNObjectChangeTypeUpdate);
    // The name is copied from the identifier, so the two agree; the identifier must already have
    // one, as globalIdentifier() ensures.
    change->setNameOfEntity(*gid->nameOfEntity());
    change->setGlobalIdentifier(gid);
    change->setStoreModificationEvent(event);
    auto v = std::make_shared<MVNPropertyChangeValue>(MVNPropertyChangeValue::Attribute, attribute);
    v->value = std::move(value);
    std::vector<MVNPropertyChangeValuePtr> values{v};
    if (dataFile) {
        // The file travels as a second attribute value that carries a filename and no value, so a
        // change with a data file has two property values and one without has a single value.
        auto file = std::make_shared<MVNPropertyChangeValue>(MVNPropertyChangeValue::Attribute, "photoData");
        file->filename = *dataFile;
        values.push_back(file);
    }
    change->setPropertyChangeValues(values);
    return change;
}

// An event with its own revision and the others' revisions.
inline MVNEventPtr event(data::Context& ctx, int16_t type, const std::string& store, int64_t revision,
                         int64_t globalCount, const std::vector<std::pair<std::string, int64_t>>& others = {}) {
    auto e = ctx.insert<MVNStoreModificationEvent>("MVNStoreModificationEvent");
    e->setType(type);
    e->setGlobalCount(globalCount);
    // Derived from the global count instead of the clock, so repeated runs give the same dump:
    // count 5 becomes 1005.0.
    e->setTimestamp(1000.0 + static_cast<double>(globalCount));
    e->setModelVersion(std::string("<plist/>"));
    auto own = MVNEventRevision::makeEventRevision(store, revision, ctx);
    own->setObjectForKey("storeModificationEvent", e);
    MVNRevisionSet set;
    for (const auto& [s, n] : others) set.addRevision(MVNRevision(s, n));
    e->setRevisionSetOfOtherStoresAtCreation(set);
    return e;
}

// Keeps a missing string apart from an empty one in the dump, where the empty one would print as
// nothing.
inline std::string text(const std::optional<std::string>& s) { return s ? *s : "(nil)"; }

// Everything of every event that travels: fields, revisions, changes with their global identifiers, values
// and data-file names, one line per event, sorted.
inline std::vector<std::string> dump(MVNEventStore& store) {
    std::vector<std::string> lines;
    auto context = store.managedObjectContext();
    context->performAndWait([&] {
        data::FetchRequest request("MVNStoreModificationEvent");
        foundation::Error error;
        for (const auto& object : context->executeFetchRequest(request, &error)) {
            auto e = std::dynamic_pointer_cast<MVNStoreModificationEvent>(object);
            std::string line = e->uniqueIdentifier() + " type " + std::to_string(e->type()) + " count " +
                               std::to_string(e->globalCount()) + " at " + std::to_string(e->timestamp()) + " model " +
                               text(e->modelVersion());
            // An event without a revision of its own simply lacks this part, so that difference
            // shows up when two dumps are compared.
            if (auto own = e->eventRevision())
                line += " own " + text(own->persistentStoreIdentifier()) + ":" + std::to_string(own->revisionNumber());
            std::vector<std::string> others;
            for (const auto& r : e->eventRevisionsOfOtherStores())
                others.push_back(text(r->persistentStoreIdentifier()) + ":" + std::to_string(r->revisionNumber()));
            // Sorted so that the order in which the store hands out revisions does not show. With
            // its own revision A:3 and the others C:2 and B:1, the line reads "own A:3 other B:1
            // other C:2".
            std::sort(others.begin(), others.end());
            for (const auto& o : others) line += " other " + o;
            std::vector<std::string> changes;
            for (const auto& c : e->objectChanges()) {
                std::string cl = " change " + std::to_string(c->type()) + " " + text(c->nameOfEntity());
                if (auto gid = c->globalIdentifier()) cl += " gid " + text(gid->nameOfEntity()) + "/" + text(gid->globalIdentifier());
                auto archive = c->propertyChangeValuesArchive();
                // Values are compared by a digest of their archive, so two changes match when the
                // archived bytes are identical. A change whose archive holds no data gets no
                // values part.
                if (const auto* bytes = archive.asData()) cl += " values " + foundation::md5Hex(bytes->data(), bytes->size());
                std::vector<std::string> files;
                for (const auto& f : c->dataFiles()) files.push_back(text(f->filename()));
                std::sort(files.begin(), files.end());
                for (const auto& f : files) cl += " file " + f;
                changes.push_back(cl);
            }
            // Sorted as finished text, after the files within each change, so neither the order of
            // changes nor that of files can make equal events differ.
            std::sort(changes.begin(), changes.end());
            for (const auto& c : changes) line += c;
            lines.push_back(line);
        }
        EXPECT_TRUE(error.domain.empty()) << error.localizedDescription();
    });
    // Each line begins with the event's unique identifier, so sorting brings the same event to the
    // same place in the dumps of two stores that hold the same events.
    std::sort(lines.begin(), lines.end());
    return lines;
}

inline size_t countOf(MVNEventStore& store, const std::string& entity) {
    size_t count = 0;
    auto context = store.managedObjectContext();
    context->performAndWait([&] {
        data::FetchRequest request(entity);
        foundation::Error error;
        count = context->executeFetchRequest(request, &error).size();
    });
    return count;
}

inline void save(MVNEventStore& store) {
    auto context = store.managedObjectContext();
    context->performAndWait([&] {
        foundation::Error error;
        // The assertion leaves the lambda, not the test, so a failed save is recorded and the
        // caller carries on.
        ASSERT_TRUE(context->save(&error)) << error.localizedDescription();
    });
}

// Waits on the main queue for a completion that sets `done`.
inline void waitFor(const bool& done) { ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return done; }, 60)); }

}  // namespace eventfiles
