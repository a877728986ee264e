// A merge of 10,000 save events of another store into an empty entry store: each event inserts a record, its
// description and a tag (one in ten edits an earlier record instead, one in fifty deletes one), against the same
// changes made straight through one context and saved once.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/sync/engine/MVNRevisionManager.h"
#include "bench/BenchResources.h"
#include "bench/RatioReporter.h"
#include "tests/support/SyncDevice.h"

namespace {

constexpr int kEvents = 10000;
// The names repeat every 20 records. Records with a number ending in 9 are never inserted, so tag9
// and tag19 do not occur and 18 tags are made.
constexpr int kTags = 20;

using foundation::Value;

// One event's worth of work, as both sides carry it out.
struct Step {
    // An Insert also brings the record's description and its tag; Edit and Delete act on the
    // record and its description.
    enum Kind { Insert, Edit, Delete } kind;
    int index;   // the record inserted, edited or deleted
    // From 1 to 9 for an Insert or Edit; a Delete carries 0 and nobody reads it.
    int level;
};

// Uses no random numbers, so the template's events and the bare run get the same steps. Of the
// 10,000 steps, 9,000 insert, 800 edit and 200 delete, which leaves 8,800 records.
std::vector<Step> plan() {
    std::vector<Step> steps;
    // The records inserted and not yet deleted. Edits and deletes choose from it, so no step names
    // a record that is gone, and the bare run can look its records up without a check.
    std::vector<int> live;
    for (int i = 0; i < kEvents; ++i) {
        // Has to come before the test for edits: a number that leaves 49 by 50 also leaves 9 by
        // 10, and would otherwise become an edit. At i = 49 there are 45 live records, 49 % 45 is
        // 4, and record 4 is deleted.
        if (i % 50 == 49 && !live.empty()) {
            const size_t at = static_cast<size_t>(i) % live.size();
            steps.push_back({Step::Delete, live[at], 0});
            live.erase(live.begin() + static_cast<long>(at));
        } else if (i % 10 == 9 && !live.empty()) {
            // At i = 19 there are 18 live records and 133 % 18 is 7, so record 7, inserted with
            // level 8, gets level 1 + 19 % 9 = 2.
            steps.push_back({Step::Edit, live[static_cast<size_t>(i * 7) % live.size()], 1 + i % 9});
        } else {
            steps.push_back({Step::Insert, i, 1 + i % 9});
            live.push_back(i);
        }
    }
    return steps;
}

// These three name things from the step's index alone, so both sides use the same identifiers and
// no table has to be passed around.
std::string recordID(int i) { return "R-" + std::to_string(i); }
std::string descriptionID(int i) { return "D-" + std::to_string(i); }
std::string tagName(int i) { return "tag" + std::to_string(i % kTags); }

MVNPropertyChangeValuePtr attribute(const std::string& name, Value value) {
    auto v = std::make_shared<MVNPropertyChangeValue>(MVNPropertyChangeValue::Attribute, name);
    v->value = std::move(value);
    return v;
}
MVNPropertyChangeValuePtr toOne(const std::string& name, const std::string& target) {
    auto v = std::make_shared<MVNPropertyChangeValue>(MVNPropertyChangeValue::ToOne, name);
    v->relatedIdentifier = MVNIdentifier(target);
    return v;
}
// Describes an addition to the relationship. The removed set is given as empty instead of being
// left unset.
MVNPropertyChangeValuePtr toMany(const std::string& name, const std::string& added) {
    auto v = std::make_shared<MVNPropertyChangeValue>(MVNPropertyChangeValue::ToMany, name);
    v->addedIdentifiers = MVNIdentifierSet{MVNIdentifier(added)};
    v->removedIdentifiers = MVNIdentifierSet{};
    return v;
}

// The events, written into the device's event store as another store's history.
void writeEvents(testsupport::SyncDevice& d, const std::vector<Step>& steps) {
    auto ctx = d.eventStore->managedObjectContext();
    // Worked out once from the device's own model and put on all the events, so they state the
    // same model version as the device that merges them.
    const auto version = MVNEntityHashesPropertyList(*d.model());
    ctx->performAndWait([&] {
        std::map<std::pair<std::string, std::string>, MVNGlobalIdentifierPtr> records;
        auto record = [&](const std::string& entity, const std::string& id) {
            // A reference to the map's slot, which is null when the pair is first asked for and is
            // filled below. All changes to one record therefore share a single
            // MVNGlobalIdentifier, even when they lie in different events.
            auto& found = records[{entity, id}];
            if (!found) {
                found = ctx->insert<MVNGlobalIdentifier>("MVNGlobalIdentifier");
                found->setNameOfEntity(entity);
                found->setGlobalIdentifier(id);
            }
            return found;
        };
        // The step's position, 0 to 9999. It serves as global count, timestamp and revision number
        // alike, so the history has the order of the plan; it is raised only after all three are
        // set.
        int64_t n = 0;
        for (const auto& step : steps) {
            auto event = ctx->insert<MVNStoreModificationEvent>("MVNStoreModificationEvent");
            event->setType(MVNStoreModificationEventTypeSave);
            event->setGlobalCount(n);
            event->setTimestamp(static_cast<double>(n));
            event->setModelVersion(version);
            // This name makes the history another store's and not the device's own.
            MVNEventRevision::makeEventRevision(std::string("OTHER-STORE"), n, *ctx)->setObjectForKey("storeModificationEvent", event);
            ++n;
            auto change = [&](int16_t type, const char* entity, const std::string& id, std::vector<MVNPropertyChangeValuePtr> values) {
                auto c = ctx->insert<MVNObjectChange>("MVNObjectChange");
                c->setType(type);
                c->setNameOfEntity(entity);
                c->setGlobalIdentifier(record(entity, id));
                c->setStoreModificationEvent(event);
                // A delete has no values to carry, and the empty list its callers pass is dropped.
                if (type != MVNObjectChangeTypeDelete) c->setPropertyChangeValues(std::move(values));
            };
            const int i = step.index;
            if (step.kind == Step::Insert) {
                // One insert is three changes in one event, and both ends of each relationship are
                // written: the record names its description and tag, and each of them names the
                // record. Over the whole plan this makes 27,000 insert changes, next to 1,600
                // updates and 400 deletes.
                change(MVNObjectChangeTypeInsert, kMoodRecordEntityName, recordID(i),
                       {attribute("uniqueIdentifier", Value(recordID(i))), attribute("moodLevel", Value(step.level)),
                        attribute("date", Value(foundation::Date::fromReferenceInterval(800000000 + 60.0 * i))),
                        toOne("moodDescription", descriptionID(i)), toMany("moodTags", tagName(i))});
                change(MVNObjectChangeTypeInsert, kMoodDescriptionEntityName, descriptionID(i),
                       {attribute("uniqueIdentifier", Value(descriptionID(i))),
                        attribute("comment", Value("Entry " + std::to_string(i) + " #" + tagName(i))),
                        toOne("moodRecord", recordID(i))});
                // Written with every inserted record, not just the first that uses the tag. tag3
                // is inserted by the events of records 3, 23, 43 and so on, all under one
                // identifier, and each adds its own record.
                change(MVNObjectChangeTypeInsert, kMoodTagEntityName, tagName(i),
                       {attribute("tagName", Value(tagName(i))), toMany("moodRecords", recordID(i))});
            } else if (step.kind == Step::Edit) {
                change(MVNObjectChangeTypeUpdate, kMoodRecordEntityName, recordID(i), {attribute("moodLevel", Value(step.level))});
                change(MVNObjectChangeTypeUpdate, kMoodDescriptionEntityName, descriptionID(i),
                       {attribute("comment", Value("Edited " + std::to_string(i)))});
            } else {
                // The tag gets no change, as other records may still use it.
                change(MVNObjectChangeTypeDelete, kMoodRecordEntityName, recordID(i), {});
                change(MVNObjectChangeTypeDelete, kMoodDescriptionEntityName, descriptionID(i), {});
            }
        }
        foundation::Error error;
        if (!ctx->save(&error)) throw std::runtime_error(error.localizedDescription());
    });
}

struct Paths {
    // The process id keeps two runs of the program apart.
    Paths() : root(std::filesystem::temp_directory_path() / ("sync-merge-bench-" + std::to_string(::getpid()))) {
        // main() does not call this, so it happens here, before the first device is made. The bare
        // benchmark also depends on it, and calls paths() before loading its model.
        benchsupport::useBundledResources();
        // Lives until the constructor ends, so the template's stores are closed before a run
        // copies the folder.
        auto device = std::make_unique<testsupport::SyncDevice>("template", (root / "template").string());
        writeEvents(*device, plan());
    }
    ~Paths() { std::filesystem::remove_all(root); }
    std::filesystem::path root;
    int runs = 0;
};

// The first call builds the template with its 10,000 events. Both benchmarks make their calls
// while the clock is stopped, so this is not measured.
Paths& paths() {
    static Paths shared;
    return shared;
}

void mergeTenThousandEvents(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const auto path = paths().root / ("run-" + std::to_string(paths().runs++));
        // A merge changes the device's files, so each run works on its own copy and the template
        // stays as it was written.
        std::filesystem::copy(paths().root / "template", path, std::filesystem::copy_options::recursive);
        auto device = std::make_unique<testsupport::SyncDevice>("run", path.string(), false);
        state.ResumeTiming();
        // The one timed step: copying and opening come before it, closing and deleting after it.
        auto error = device->merge();
        state.PauseTiming();
        // Marks the run as failed but does not leave the loop body, so the cleaning up below still
        // happens.
        if (error) state.SkipWithError(error->localizedDescription().c_str());
        // The device goes before its files do, so nothing has them open when the folder is
        // removed.
        device.reset();
        std::filesystem::remove_all(path);
        // The next pass starts by pausing, which needs a running clock.
        state.ResumeTiming();
    }
}

// The same changes straight through one context, saved once.
void bareChangesAndOneSave(benchmark::State& state) {
    const auto steps = plan();
    for (auto _ : state) {
        state.PauseTiming();
        const auto path = paths().root / ("bare-" + std::to_string(paths().runs++));
        std::filesystem::create_directories(path / "Library");
        // Lasts to the end of the pass, so that the work below has this run's folder as its data
        // root.
        testsupport::ScopedDataRoot scope(path.string());
        auto model = MoodModel::load();
        auto coordinator = data::PersistentStoreCoordinator::make(model);
        coordinator->addPersistentStore(data::kSQLiteStoreType, (path / "Library" / "Model.sqlite").string(), {}, nullptr);
        auto context = data::Context::make();
        context->setPersistentStoreCoordinator(coordinator);
        state.ResumeTiming();
        // Stands in for fetching: an edit or delete reaches its record directly by index, and the
        // timed part makes no query of its own.
        std::map<int, std::shared_ptr<MoodRecord>> records;
        std::map<std::string, std::shared_ptr<MoodTag>> tags;
        for (const auto& step : steps) {
            const int i = step.index;
            if (step.kind == Step::Insert) {
                auto record = context->insert<MoodRecord>(kMoodRecordEntityName);
                auto description = context->insert<MoodDescription>(kMoodDescriptionEntityName);
                record->setValueForKey("uniqueIdentifier", Value(recordID(i)));
                record->setMoodLevel(step.level);
                record->setDate(foundation::Date::fromReferenceInterval(800000000 + 60.0 * i));
                description->setValueForKey("uniqueIdentifier", Value(descriptionID(i)));
                description->setComment("Entry " + std::to_string(i) + " #" + tagName(i));
                record->setMoodDescription(description);
                // Null on first use of the name, and then filled. One tag object thus serves all
                // the records that carry it.
                auto& tag = tags[tagName(i)];
                if (!tag) {
                    tag = context->insert<MoodTag>(kMoodTagEntityName);
                    tag->setTagName(tagName(i));
                }
                record->addMoodTagsObject(tag);
                records[i] = record;
            } else if (step.kind == Step::Edit) {
                records[i]->setMoodLevel(step.level);
                records[i]->moodDescription()->setComment("Edited " + std::to_string(i));
            } else {
                context->deleteObject(records[i]);
                // Lets go of the deleted object. The plan never names that index again.
                records.erase(i);
            }
        }
        foundation::Error error;
        // Within the timed part, since the merge it is compared with also has to write its result.
        if (!context->save(&error)) state.SkipWithError(error.localizedDescription().c_str());
        state.PauseTiming();
        // The maps' hold on the objects is dropped first, then the context and the coordinator,
        // and the files go last, when nothing uses them any more.
        records.clear();
        tags.clear();
        context.reset();
        coordinator.reset();
        std::filesystem::remove_all(path);
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(mergeTenThousandEvents)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(bareChangesAndOneSave)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Both strings are the names the BENCHMARK lines register, and must follow if a function is
    // renamed.
    reporter.ratioRow("merge of 10,000 save events / the same changes in one save", "mergeTenThousandEvents",
                      "bareChangesAndOneSave", 5, benchsupport::Clock::Real);
    benchmark::Shutdown();
    return 0;
}
