// The facade's heavy steps against the bare work underneath. The first leech of 10,000 entries (500 with
// photos) against reading them and writing them through one context into a fresh binary store (4; the split
// between the leech's steps is printed). The rebase of 2,000 save events into a 10,000-entry baseline, and the
// consolidation of two concurrent 10,000-entry baselines, each against writing the resulting baseline into an
// empty event store in one save (2).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/sync/engine/MVNBaselineConsolidator.h"
#include "app/sync/engine/MVNCheckpoint.h"
#include "app/sync/engine/MVNEventStore.h"
#include "app/sync/engine/MVNFoundation.h"
#include "app/sync/engine/MVNLocalCloudFileSystem.h"
#include "app/sync/engine/MVNPersistentStoreMervion.h"
#include "app/sync/engine/MVNRebaser.h"
#include "bench/BenchResources.h"
#include "bench/RatioReporter.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/DiaryBuilder.h"
#include "tests/support/SyncDevice.h"

namespace {

namespace fs = std::filesystem;
using foundation::Value;

constexpr int kEntries = 10000;
constexpr int kSaves = 2000;
std::string gRoot;
// Raised before each use and shared by the benchmarks and freshStore, so no two runs get the same
// directory or file name.
int gRun = 0;

// The one diary file that both the leech and the bare copy read, which keeps their input
// identical.
std::string entryStorePath() { return gRoot + "/device/Library/Model.sqlite"; }

// The diary every leech starts from, made once.
void makeDiary() {
    testsupport::ScopedDataRoot scope(gRoot + "/device");
    foundation::ensureDataRoot();
    auto model = MoodModel::load();
    auto coordinator = data::PersistentStoreCoordinator::make(model);
    foundation::Error error;
    coordinator->addPersistentStore(data::kSQLiteStoreType, entryStorePath(), {}, &error);
    auto context = data::Context::make();
    context->setPersistentStoreCoordinator(coordinator);
    testsupport::DiaryOptions options;
    options.years = 15;
    // A fixed last day instead of the current time, so the diary doesn't shift with the day the
    // benchmark is run.
    options.lastDay = foundation::Date::fromReferenceInterval(800000000.0);
    auto plan = testsupport::diaryEntries(options);
    // Cuts the plan to exactly 10,000 entries. The fifteen years above have to yield at least that
    // many, since resize would otherwise fill up with default entries.
    plan.resize(kEntries);
    // Every twentieth entry gets a picture: 10,000 / 20 = 500.
    for (size_t i = 0; i < plan.size(); ++i) plan[i].picture = i % 20 == 0 ? std::optional<int>(static_cast<int>(i % 4)) : std::nullopt;
    testsupport::insertDiary(*context, plan);
    // Without the diary neither the leech nor the bare copy has input, so a failed save ends the
    // program.
    if (!context->save(&error)) {
        std::fprintf(stderr, "diary: %s\n", error.localizedDescription().c_str());
        std::exit(1);
    }
}

std::map<std::string, double> gSplit;  // seconds from the leech's start to each checkpoint

void BM_Leech(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        // A new cloud directory and event data path for each run, so each leech is a first one and
        // finds nothing from an earlier run.
        const std::string run = gRoot + "/leech" + std::to_string(++gRun);
        fs::create_directories(run + "/cloud");
        testsupport::ScopedDataRoot scope(gRoot + "/device");
        auto center = std::make_shared<foundation::NotificationCenter>();
        auto delegate = std::make_shared<testsupport::UniqueIdentifierDelegate>();
        auto mervion = MVNPersistentStoreMervion::make(
            "MainStore", entryStorePath(), std::nullopt, *MoodModel::path(),
            std::make_shared<MVNLocalCloudFileSystem>(run + "/cloud"), run + "/eventdata",
            MVNMervionEnvironment{center, nullptr, MoodDescription::imagesURL()}, delegate);
        // Clears work queued by creating the object before the clock starts.
        foundation::RunLoop::runUntilIdle();
        const auto start = std::chrono::steady_clock::now();
        // The handler notes the seconds since start under each checkpoint's name. It copies start,
        // so it doesn't depend on this frame's locals; a later run overwrites the earlier values.
        MVNSetCheckpointHandler([start](std::string_view name) {
            gSplit[std::string(name)] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        });
        state.ResumeTiming();
        bool done = false;
        // Completion may come from the run loop later, so it just sets a flag. The flag is set on
        // failure as well, otherwise the wait below would last until its limit.
        mervion->leechPersistentStoreWithCompletion([&](std::optional<foundation::Error> error) {
            if (error) std::fprintf(stderr, "leech: %s\n", error->localizedDescription().c_str());
            done = true;
        });
        foundation::RunLoop::runUntil([&] { return done; }, 600);
        state.PauseTiming();
        gSplit["done"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The handler is set globally, so it is cleared here; later benchmarks then don't write
        // into gSplit.
        MVNSetCheckpointHandler({});
        // The object is dismantled and released before its directory is deleted.
        mervion->dismantle();
        mervion.reset();
        fs::remove_all(run);
        state.ResumeTiming();
    }
}
// Measured in real time, which is also the clock the ratio rows in main ask for.
BENCHMARK(BM_Leech)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_BareReadAndWriteBinary(benchmark::State& state) {
    auto model = MoodModel::load();
    for (auto _ : state) {
        state.PauseTiming();
        const std::string target = gRoot + "/copy" + std::to_string(++gRun) + ".store";
        state.ResumeTiming();
        // Building both coordinators and contexts is part of the measured work. Their release is
        // as well, since they end with the loop body, after timing resumes.
        auto source = data::PersistentStoreCoordinator::make(model);
        foundation::Error error;
        source->addPersistentStore(data::kSQLiteStoreType, entryStorePath(), {}, &error);
        auto reading = data::Context::make();
        reading->setPersistentStoreCoordinator(source);
        auto sink = data::PersistentStoreCoordinator::make(model);
        sink->addPersistentStore(data::kBinaryStoreType, target, {}, &error);
        auto writing = data::Context::make();
        writing->setPersistentStoreCoordinator(sink);
        // Maps each source object to its copy. The raw pointers stay valid because the vector
        // below holds the source objects.
        std::map<const data::ManagedObject*, data::ObjectPtr> copies;
        std::vector<data::ObjectPtr> all;
        for (const auto* entity : model->entities()) {
            data::FetchRequest request(entity->name());
            // The loop visits each entity by itself. With subentities included, an object of a
            // subentity would be fetched again under its parent and copied twice.
            request.includesSubentities = false;
            for (auto& object : reading->executeFetchRequest(request, &error)) {
                auto copy = writing->insertNewObject(entity->name());
                for (const auto* attribute : entity->attributes())
                    if (!attribute->transient) copy->setPrimitiveValueForKey(attribute->name, object->valueForKey(attribute->name));
                copies[object.get()] = copy;
                all.push_back(object);
            }
        }
        // A second pass, because a relationship can point to an object of an entity that is read
        // later; by now each fetched object has its copy.
        for (const auto& object : all)
            for (const auto* relationship : object->entity()->relationships()) {
                // Links are copied from their to-one end; a missing target is simply skipped.
                if (relationship->toMany) continue;
                if (auto related = object->objectForKey(relationship->name))
                    copies[object.get()]->setObjectForKey(relationship->name, copies[related.get()]);
            }
        // The photos are read as the leech reads them.
        for (const auto& object : all)
            if (object->entity()->name() != kMoodDescriptionEntityName) continue;
            else if (auto name = object->valueForKey("photoName").stringValue(); name && !name->empty())
                benchmark::DoNotOptimize(foundation::contentsOfFile(gRoot + "/device/Library/imageStore/" + *name));
        if (!writing->save(&error)) std::fprintf(stderr, "copy: %s\n", error.localizedDescription().c_str());
        // Deleting the file isn't part of the comparison, so the clock stops for it.
        state.PauseTiming();
        fs::remove(target);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BareReadAndWriteBinary)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Event stores of synthetic history -----------------------------------------------------------------------------

std::shared_ptr<MVNEventStore> freshStore(const std::string& name) {
    MVNEventStoreEnvironment environment;
    environment.mainQueue = foundation::Queue::main();
    auto store = MVNEventStore::make("MainStore", gRoot + "/" + name + std::to_string(++gRun), environment);
    foundation::Error error;
    // A store that can't be made or prepared ends the program, so callers get a usable one and
    // don't check.
    if (!store || !store->prepareNewEventStore(&error)) std::exit(1);
    // Makes the store's own identifier "A", the name the events below use for the local device.
    store->setPersistentStoreIdentifier("A");
    return store;
}

// Inserts one event with its own store's revision and, in others, the revisions of other stores it
// had seen when it was made. Call it inside the context's performAndWait, as the callers here do.
MVNEventPtr event(data::Context& ctx, int16_t type, const std::string& store, int64_t revision, int64_t count,
                  const std::vector<std::pair<std::string, int64_t>>& others = {}) {
    auto e = ctx.insert<MVNStoreModificationEvent>("MVNStoreModificationEvent");
    e->setType(type);
    e->setGlobalCount(count);
    // Rises with the global count, so ordering by time and ordering by count agree.
    e->setTimestamp(1000.0 + static_cast<double>(count));
    auto own = MVNEventRevision::makeEventRevision(store, revision, ctx);
    own->setObjectForKey("storeModificationEvent", e);
    MVNRevisionSet set;
    for (const auto& [s, n] : others) set.addRevision(MVNRevision(s, n));
    e->setRevisionSetOfOtherStoresAtCreation(set);
    return e;
}

// Adds one change of a MoodRecord to event e, always with two attribute values, moodLevel and
// note. Inserts and updates are thus the same size.
void change(data::Context& ctx, const MVNEventPtr& e, int16_t type, const MVNGlobalIdentifierPtr& gid, int64_t level,
            const std::string& note) {
    auto c = ctx.insert<MVNObjectChange>("MVNObjectChange");
    c->setType(type);
    c->setNameOfEntity("MoodRecord");
    c->setGlobalIdentifier(gid);
    c->setStoreModificationEvent(e);
    auto a = std::make_shared<MVNPropertyChangeValue>(MVNPropertyChangeValue::Attribute, "moodLevel");
    a->value = Value(level);
    auto b = std::make_shared<MVNPropertyChangeValue>(MVNPropertyChangeValue::Attribute, "note");
    b->value = Value(note);
    c->setPropertyChangeValues({a, b});
}

// The index makes the names distinct, entry-0 and up. The result is in index order, so callers can
// pick an entry by number.
std::vector<MVNGlobalIdentifierPtr> identifiers(data::Context& ctx, int count) {
    std::vector<MVNGlobalIdentifierPtr> out;
    for (int i = 0; i < count; ++i) {
        auto gid = ctx.insert<MVNGlobalIdentifier>("MVNGlobalIdentifier");
        gid->setNameOfEntity("MoodRecord");
        gid->setGlobalIdentifier("entry-" + std::to_string(i));
        out.push_back(gid);
    }
    return out;
}

void saveOrExit(data::Context& ctx) {
    foundation::Error error;
    if (!ctx.save(&error)) {
        std::fprintf(stderr, "event store: %s\n", error.localizedDescription().c_str());
        std::exit(1);
    }
}

// The baseline the rebase and the consolidation leave: 10,000 inserts in one save of an empty store.
void writeResultingBaseline() {
    auto store = freshStore("result");
    auto ctx = store->managedObjectContext();
    // Blocks until the body is done, which is why it can capture locals by reference.
    ctx->performAndWait([&] {
        // The global count equals that of the last save event in BM_Rebase, 2,000.
        auto base = event(*ctx, MVNStoreModificationEventTypeBaseline, "A", 0, kSaves);
        auto gids = identifiers(*ctx, kEntries);
        for (int i = 0; i < kEntries; ++i) change(*ctx, base, MVNObjectChangeTypeInsert, gids[i], i % 9, "note " + std::to_string(i));
        saveOrExit(*ctx);
    });
    store->dismantle();
}

// Turns a call with a completion into a blocking one: start gets a callback that raises the flag,
// and the run loop turns until it is up or the limit is reached. An error is printed but still
// ends the wait, so a failed run shows up on stderr and not in the timing.
template <class F>
void runAndWait(F start) {
    bool done = false;
    start([&](std::optional<foundation::Error> error) {
        if (error) std::fprintf(stderr, "%s\n", error->localizedDescription().c_str());
        done = true;
    });
    foundation::RunLoop::runUntil([&] { return done; }, 600);
}

void BM_Rebase(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto store = freshStore("rebase");
        auto ctx = store->managedObjectContext();
        ctx->performAndWait([&] {
            auto base = event(*ctx, MVNStoreModificationEventTypeBaseline, "A", 0, 0);
            auto gids = identifiers(*ctx, kEntries);
            // The baseline inserts all entries with the same level and note, so the later updates
            // stand out from it.
            for (int i = 0; i < kEntries; ++i) change(*ctx, base, MVNObjectChangeTypeInsert, gids[i], 1, "first");
            for (int n = 1; n <= kSaves; ++n) {
                auto save = event(*ctx, MVNStoreModificationEventTypeSave, "A", n, n);
                // Steps through the entries by five: save 1 changes entry 5, save 1,999 entry
                // 9,995 and save 2,000 wraps to entry 0. That makes 2,000 different entries, each
                // changed once.
                change(*ctx, save, MVNObjectChangeTypeUpdate, gids[static_cast<size_t>(n * 5) % kEntries], n % 9, "edit");
            }
            saveOrExit(*ctx);
            // Drops the objects from the context after saving, so the rebase has to load them from
            // the store instead of finding them in memory.
            ctx->reset();
        });
        // Created while the clock is stopped; only the rebase itself is measured.
        auto rebaser = MVNRebaser::make(store);
        state.ResumeTiming();
        runAndWait([&](auto done) { rebaser->rebaseWithCompletion(done); });
        state.PauseTiming();
        store->dismantle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Rebase)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_Consolidate(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto store = freshStore("consolidate");
        auto ctx = store->managedObjectContext();
        ctx->performAndWait([&] {
            // Neither baseline has seen the other: A stands at revision 5 while the other knows A
            // up to 3, and B stands at 4 while this one knows B up to 2. That makes them
            // concurrent.
            auto mine = event(*ctx, MVNStoreModificationEventTypeBaseline, "A", 5, 9, {{"B", 2}});
            auto theirs = event(*ctx, MVNStoreModificationEventTypeBaseline, "B", 4, 7, {{"A", 3}});
            auto gids = identifiers(*ctx, kEntries);
            for (int i = 0; i < kEntries; ++i) {
                // Both baselines insert the same identifiers with different values, so all 10,000
                // entries are in conflict and the store holds 20,000 changes.
                change(*ctx, mine, MVNObjectChangeTypeInsert, gids[i], 2, "mine");
                change(*ctx, theirs, MVNObjectChangeTypeInsert, gids[i], 3, "theirs");
            }
            saveOrExit(*ctx);
            // As in BM_Rebase, the events are to be read from the store and not from memory.
            ctx->reset();
        });
        auto consolidator = MVNBaselineConsolidator::make(store);
        state.ResumeTiming();
        runAndWait([&](auto done) { consolidator->consolidateBaselineWithCompletion(done); });
        state.PauseTiming();
        store->dismantle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Consolidate)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_WriteResultingBaseline(benchmark::State& state) {
    // The clock isn't paused, so making the empty store and dismantling it count as well. This is
    // the base for both the rebase and the consolidation ratio.
    for (auto _ : state) writeResultingBaseline();
}
BENCHMARK(BM_WriteResultingBaseline)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    char pattern[] = "/tmp/mooddiary-syncfacade-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    // Set before anything else, because the diary, the stores and the copies all build their paths
    // from it.
    gRoot = pattern;
    ::setenv("MOODDIARY_HOME", (gRoot + "/device").c_str(), 1);
    benchsupport::useBundledResources();
    MVNSetLoggingLevel(0);
    // Has to come before the event stores are used, since event() and change() insert objects by
    // these classes.
    MVNRegisterEventModelClasses();
    makeDiary();
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The times are cumulative: with prepared at 0.50 and imported at 2.00 the import took 1.50 s.
    // A checkpoint that was never reached, for instance when a filter leaves out BM_Leech, reads
    // as 0.00.
    std::printf("leech split (s, from the start): prepared %.2f, imported %.2f, published %.2f, done %.2f\n",
                gSplit["leech.prepared"], gSplit["leech.imported"], gSplit["leech.published"], gSplit["done"]);
    // The bare copy is the divisor and 4 the limit given for the ratio; the two rows below use 2.
    reporter.ratioRow("sync/leech 10000 entries / bare read and binary write", "BM_Leech", "BM_BareReadAndWriteBinary", 4,
                      benchsupport::Clock::Real);
    reporter.ratioRow("sync/rebase 2000 saves / resulting baseline written", "BM_Rebase", "BM_WriteResultingBaseline", 2,
                      benchsupport::Clock::Real);
    reporter.ratioRow("sync/consolidate two 10000-entry baselines / resulting baseline written", "BM_Consolidate",
                      "BM_WriteResultingBaseline", 2, benchsupport::Clock::Real);
    benchmark::Shutdown();
    std::error_code ignored;
    // The overload with an error code doesn't throw, so a failed cleanup can't change the result
    // of the run.
    fs::remove_all(gRoot, ignored);
    return 0;
}
