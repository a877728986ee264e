// The whole engine over the local cloud folder against the bare work of its result. A device joining a set
// whose baseline holds 10,000 entries (1,000 with photos), its first sync (the leech, then the merge that brings
// the entries in), against the same rows saved straight into its entry store through one context and the same
// photos written with thumbnails made from them (5). And 100 event files of 100 changes each arriving at a
// device that holds those entries, its merge against the same changes made through one context and saved once
// (8). Each run prints the time of its steps and its longest main-thread block (100 ms).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/sync/engine/MVNCheckpoint.h"
#include "app/sync/engine/MVNEventStore.h"
#include "app/sync/engine/MVNFoundation.h"
#include "app/sync/engine/MVNLocalCloudFileSystem.h"
#include "app/sync/engine/MVNPersistentStoreMervion.h"
#include "bench/BenchResources.h"
#include "bench/RatioReporter.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/ImageCodec.h"
#include "tests/support/DiaryBuilder.h"
#include "tests/support/SyncDevice.h"

namespace {

namespace fs = std::filesystem;
using foundation::Value;

constexpr int kEntries = 10000;
// Entry 0, 10, 20 and so on has a photo. With a thumbnail for each, a full image store holds 2,000
// files.
constexpr int kPhotoEvery = 10;  // 1,000 photos
constexpr int kFiles = 100;
// 100 files of 50 edits touch 5,000 entries. The product must not exceed kEntries: makeEdits()
// would run past the last record, and the check after the merge would fall short.
constexpr int kEditsPerFile = 50;  // a record and its description each: 100 changes a file

std::string gRoot;
// Raised before each use, so the folders of all the benchmarks differ.
int gRun = 0;

// Replaces `to` with a copy of `from`. The parent is made first because the copy creates just the
// last folder itself. Links are copied as links and not followed. Whatever writes to `from` has to
// be finished before the call.
void copyTree(const std::string& from, const std::string& to) {
    std::error_code ignored;
    fs::remove_all(to, ignored);
    fs::create_directories(fs::path(to).parent_path());
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

// The main thread's loop while the engine works: every block it runs is timed.
struct MainThread {
    // The worst block since this object was made. Each run has its own, so the set-up in
    // templates() does not count towards a run's figure.
    double longestMs = 0;
    // Runs the main queue's blocks on the calling thread until `done` holds. The limit is looked
    // at between blocks, so a long block can overrun it; if `done` holds by then, the result is
    // still true.
    bool runUntil(const std::function<bool()>& done, double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            const auto start = std::chrono::steady_clock::now();
            // Timed only when a block ran, so an empty poll never counts as a block.
            if (foundation::RunLoop::runOnce()) {
                longestMs = std::max(longestMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            } else {
                // Keeps the wait from using a whole core. The price is that a new block may be
                // noticed about 0.2 ms late.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        return true;
    }
    // What the main queue holds once the engine is done (the merged changes reaching the context).
    void drain() {
        for (;;) {
            const auto start = std::chrono::steady_clock::now();
            // Ends as soon as the queue is empty; it does not wait for blocks another thread may
            // post later.
            if (!foundation::RunLoop::runOnce()) return;
            longestMs = std::max(longestMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
    }
};

// One device: its data root with the entry store and image store, its context (the app's main context, which
// takes in what the engine merged, on the main thread), and the facade over the shared folder.
class Device : public testsupport::UniqueIdentifierDelegate {
public:
    // Just keeps the paths. The work is in open(), which hands the device out as a delegate and so
    // needs selfRef_ set first; makeDevice() sees to that order.
    Device(const std::string& root, const std::string& cloud) : root_(root), cloud_(cloud) {}

    void open() {
        testsupport::ScopedDataRoot scope(root_);
        foundation::ensureDataRoot();
        foundation::Error error;
        model_ = MoodModel::load(&error);
        // Shared by this device's context and its mervion, but not between devices: in templates()
        // A and B are alive together, and neither should hear the other's saves.
        center_ = std::make_shared<foundation::NotificationCenter>();
        auto coordinator = data::PersistentStoreCoordinator::make(model_);
        if (!coordinator->addPersistentStore(data::kSQLiteStoreType, storePath(), {}, &error)) fail("entry store", error);
        context = data::Context::make();
        context->setPersistentStoreCoordinator(coordinator);
        context->setNotificationCenter(center_);
        // The cloud folder is what devices have in common; the event data lies under the device's
        // own root.
        mervion_ = MVNPersistentStoreMervion::make("MainStore", storePath(), std::nullopt, *MoodModel::path(),
                                                   std::make_shared<MVNLocalCloudFileSystem>(cloud_), root_ + "/eventdata",
                                                   MVNMervionEnvironment{center_, nullptr, MoodDescription::imagesURL()},
                                                   std::static_pointer_cast<MVNPersistentStoreMervionDelegate>(self()));
        if (!mervion_) fail("mervion", error);
        // Runs what opening left on the main queue, so it is not charged to the first timed sync.
        foundation::RunLoop::runUntilIdle();
    }
    void close() {
        // Dismantled first, then the queue is run while the facade still exists, and only then are
        // the facade and the context let go. This has to happen before the device's folder is
        // copied as a template or removed.
        if (mervion_) mervion_->dismantle();
        foundation::RunLoop::runUntilIdle();
        mervion_.reset();
        context.reset();
    }

    // The save events of the context's saves are built on the event store's queue.
    void flush() {
        // An empty block that is waited for: when it has run, the blocks queued before it have run
        // too, so the events of earlier saves are built.
        if (auto events = mervion_->eventStore()->managedObjectContext()) events->performAndWait([] {});
    }
    // Both calls block until the engine has reported completion and the main queue is empty, so
    // the next line sees the result.
    void leech(MainThread& main) { run(main, [&](auto done) { mervion_->leechPersistentStoreWithCompletion(done); }); }
    void merge(MainThread& main) { run(main, [&](auto done) { mervion_->mergeWithCompletion(done); }); }

    void persistentStoreMervionDidSaveMergeChanges(MVNPersistentStoreMervion&, const foundation::Notification& n) override {
        // As the app brings merged changes into its main context.
        auto info = data::Context::saveInfoFromNotification(n);
        // Weak, so that a block still queued does not keep the context of a closed device alive;
        // it then does nothing. The save's info is taken out before the block is queued. The merge
        // itself runs inside runUntil() or drain() and counts towards the longest block.
        std::weak_ptr<data::Context> weak = context;
        foundation::Queue::main()->async([weak, info] {
            if (auto main = weak.lock()) main->mergeChangesFromContextDidSave(info);
        });
    }

    std::string storePath() const { return root_ + "/Library/Model.sqlite"; }
    std::string imageStore() const { return root_ + "/Library/imageStore"; }
    const std::string& root() const { return root_; }
    std::shared_ptr<const data::Model> model() const { return model_; }
    std::shared_ptr<data::Context> context;

    std::shared_ptr<Device> self() { return std::static_pointer_cast<Device>(selfRef_.lock()); }
    // Set by makeDevice(). It is weak because a device holding itself strongly would never be
    // freed.
    std::weak_ptr<Device> selfRef_;

private:
    [[noreturn]] static void fail(const char* what, const foundation::Error& error) {
        std::fprintf(stderr, "%s: %s\n", what, error.localizedDescription().c_str());
        std::exit(1);
    }
    template <class Start>
    void run(MainThread& main, Start start) {
        // Devices have different data roots within one process, so the root is set for just as
        // long as this device's sync runs.
        testsupport::ScopedDataRoot scope(root_);
        // A plain bool, polled by runUntil(), so the completion has to come on the thread that
        // runs the loop.
        bool done = false;
        start([&](std::optional<foundation::Error> error) {
            if (error) fail("sync", *error);
            done = true;
        });
        // Twenty minutes. Running out of time ends the program, as an error from the engine does.
        if (!main.runUntil([&] { return done; }, 1200)) {
            std::fprintf(stderr, "sync did not finish\n");
            std::exit(1);
        }
        // The merged changes may still be queued when completion is reported. Without this,
        // countOf() could look at the context before they arrived.
        main.drain();
    }

    std::string root_, cloud_;
    std::shared_ptr<const data::Model> model_;
    std::shared_ptr<foundation::NotificationCenter> center_;
    std::shared_ptr<MVNPersistentStoreMervion> mervion_;
};

// How many rows of an entity the device's context sees, and how many of its descriptions match `filter`.
size_t countOf(Device& device, const std::string& entity, const char* filter = nullptr) {
    // Asks the main context, so it is meant for the time after leech() or merge() has returned.
    // With no filter it counts all rows of the entity.
    data::FetchRequest request(entity);
    if (filter) request.predicate = data::Predicate::parse(filter, {});
    foundation::Error error;
    return device.context->countForFetchRequest(request, &error);
}

// A run that did not bring in what it should measures nothing: it is reported and the figures are not taken.
bool holds(benchmark::State& state, bool condition, const char* what) {
    // SkipWithError() does not leave the benchmark, hence the result: the caller breaks out of its
    // loop on false.
    if (!condition) state.SkipWithError(what);
    return condition;
}

std::shared_ptr<Device> makeDevice(const std::string& root, const std::string& cloud) {
    auto device = std::make_shared<Device>(root, cloud);
    // Must come before open(), which passes self() to the engine as its delegate.
    device->selfRef_ = device;
    device->open();
    return device;
}

void saveOrExit(data::Context& context) {
    foundation::Error error;
    if (!context.save(&error)) {
        std::fprintf(stderr, "save: %s\n", error.localizedDescription().c_str());
        std::exit(1);
    }
}

// The edits of one file: records `file * 50 ...` get a new level and their descriptions a new note.
void makeEdits(data::Context& context, int file) {
    data::FetchRequest request(kMoodRecordEntityName);
    // The order makes the windows repeatable. File 3 takes records 150 to 199 by date, and as an
    // edit leaves the date alone, the windows of later files do not shift. A's store and the bare
    // copy therefore have the same records edited.
    request.sortDescriptors = {{"date", true}};
    request.fetchOffset = static_cast<size_t>(file * kEditsPerFile);
    request.fetchLimit = kEditsPerFile;
    foundation::Error error;
    for (const auto& object : context.executeFetchRequest(request, &error)) {
        auto record = std::dynamic_pointer_cast<MoodRecord>(object);
        // Stays within 1 to 10. For file 3 a level of 4 becomes 1 + 7 % 10 = 8.
        record->setMoodLevel(1 + (file + static_cast<int>(record->moodLevel())) % 10);
        // The text set here is what BM_HundredEventFiles searches for, so its beginning must match
        // the filter there.
        if (auto description = record->moodDescription())
            description->setComment("edited in file " + std::to_string(file));
    }
}

// The folders every run starts from, made once: the cloud holding A's baseline and photos; B as it stands after
// joining, with the cloud at that moment; and the cloud once A has published 100 saves more.
struct Templates {
    std::string seedCloud, joinedB, joinedCloud, editedCloud;
};

// Built on the first call, which each benchmark makes ahead of its loop. The runs work on copies,
// so the result of one cannot affect the next.
Templates& templates() {
    static Templates made = [] {
        Templates t{gRoot + "/t-seed-cloud", gRoot + "/t-joined-b", gRoot + "/t-joined-cloud", gRoot + "/t-edited-cloud"};
        const std::string cloud = gRoot + "/cloud";
        fs::create_directories(cloud);
        MainThread main;
        // A's folder stays until the program ends, because BM_BareJoin reads its store and photos.
        auto a = makeDevice(gRoot + "/a", cloud);
        {
            testsupport::ScopedDataRoot scope(a->root());
            testsupport::DiaryOptions options;
            options.years = 15;
            // A fixed last day, so the diary does not depend on the day the benchmark is run.
            options.lastDay = foundation::Date::fromReferenceInterval(800000000.0);
            auto plan = testsupport::diaryEntries(options);
            // Fifteen years of entries cut down to the first 10,000. The pictures are then set
            // anew: entry 0 gets picture 0, entry 10 picture 1, up to entry 9990 with picture 999,
            // and the rest get none.
            plan.resize(kEntries);
            for (size_t i = 0; i < plan.size(); ++i)
                plan[i].picture = i % kPhotoEvery == 0 ? std::optional<int>(static_cast<int>(i / kPhotoEvery)) : std::nullopt;
            testsupport::insertDiary(*a->context, plan, kEntries / kPhotoEvery);
            saveOrExit(*a->context);
        }
        a->leech(main);
        // Taken before B joins, so a run of the join finds a cloud that only A has written to.
        copyTree(cloud, t.seedCloud);

        auto b = makeDevice(gRoot + "/b", cloud);
        b->leech(main);
        b->merge(main);
        // B is closed before its folder is copied, so that the copy is of files nobody is writing.
        b->close();
        copyTree(b->root(), t.joinedB);
        a->merge(main);
        copyTree(cloud, t.joinedCloud);

        {
            testsupport::ScopedDataRoot scope(a->root());
            // One save for each round gives one save event for each file. flush() waits for that
            // event before the next round edits more records.
            for (int file = 0; file < kFiles; ++file) {
                makeEdits(*a->context, file);
                saveOrExit(*a->context);
                a->flush();
            }
        }
        a->merge(main);
        // B was closed before these edits, so its saved folder lacks them, and a run that pairs it
        // with this cloud has all 100 files still to merge.
        copyTree(cloud, t.editedCloud);
        a->close();
        return t;
    }();
    return made;
}

std::map<std::string, double> gSteps;  // seconds from a run's start to each named point
double gJoinLongest = 0, gEventsLongest = 0;

void recordSteps(std::chrono::steady_clock::time_point start) {
    // Otherwise a step that did not occur this time would be printed with the figure of an earlier
    // run.
    gSteps.clear();
    // The handler is one for the whole process, so the benchmarks take it off again after their
    // run. It holds `start` by value. Names outside leech and merge are passed over, and a name
    // reached twice keeps its later time.
    MVNSetCheckpointHandler([start](std::string_view name) {
        if (name.rfind("leech.", 0) == 0 || name.rfind("merge.", 0) == 0)
            gSteps[std::string(name)] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
}

// The order is given by the caller, since the map would list the names alphabetically. Names
// without a time are left out, and they are tested with count() because [] would add them.
void printSteps(const char* what, const std::vector<std::string>& order) {
    std::printf("%s steps (s, from the start):", what);
    for (const auto& name : order)
        if (gSteps.count(name)) std::printf(" %s %.2f", name.c_str(), gSteps[name]);
    std::printf("\n");
}

void BM_JoinFirstSync(benchmark::State& state) {
    const auto& t = templates();
    for (auto _ : state) {
        state.PauseTiming();
        const std::string run = gRoot + "/join" + std::to_string(++gRun);
        // Joining writes to the cloud as well, so each run gets a copy of its own.
        copyTree(t.seedCloud, run + "/cloud");
        auto b = makeDevice(run + "/b", run + "/cloud");
        MainThread main;
        const auto start = std::chrono::steady_clock::now();
        recordSteps(start);
        state.ResumeTiming();
        // Both steps of the first sync are timed. Making the device and copying the cloud came
        // before, with the clock stopped.
        b->leech(main);
        gSteps["leech.done"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        b->merge(main);
        state.PauseTiming();
        gSteps["merge.done"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Taken off before the checks, so nothing after the timed part can add a step.
        MVNSetCheckpointHandler({});
        size_t photos = 0;
        // Photos and thumbnails lie in the same folder, so 1,000 photos must give 2 * 10000 / 10 =
        // 2,000 files.
        for (const auto& entry : fs::directory_iterator(b->imageStore())) photos += entry.is_regular_file() ? 1 : 0;
        if (!holds(state, countOf(*b, kMoodRecordEntityName) == kEntries && photos == 2 * kEntries / kPhotoEvery,
                   "the join did not bring every entry and photo"))
            break;
        // Taken after the check, so a join that fell short does not enter the figure main()
        // reports.
        gJoinLongest = std::max(gJoinLongest, main.longestMs);
        printSteps("join", {"leech.prepared", "leech.imported", "leech.published", "leech.done", "merge.consolidated",
                            "merge.rebased", "merge.integrated", "merge.done"});
        std::printf("join longest main-thread block: %.1f ms\n", main.longestMs);
        b->close();
        b.reset();
        fs::remove_all(run);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_JoinFirstSync)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The join's result made bare: A's rows copied into a fresh entry store through one context and saved once, each
// photo written with a thumbnail made from it.
void BM_BareJoin(benchmark::State& state) {
    // Needed for A's folder, which is read below. A is closed by then and has its 100 rounds of
    // edits in it; these changed levels and comments, so the number of rows and photos is the one
    // B received.
    templates();
    auto model = MoodModel::load();
    for (auto _ : state) {
        state.PauseTiming();
        const std::string run = gRoot + "/barejoin" + std::to_string(++gRun);
        const std::string images = run + "/Library/imageStore";
        fs::create_directories(images);
        state.ResumeTiming();
        foundation::Error error;
        auto source = data::PersistentStoreCoordinator::make(model);
        source->addPersistentStore(data::kSQLiteStoreType, gRoot + "/a/Library/Model.sqlite", {}, &error);
        auto reading = data::Context::make();
        reading->setPersistentStoreCoordinator(source);
        auto sink = data::PersistentStoreCoordinator::make(model);
        sink->addPersistentStore(data::kSQLiteStoreType, run + "/Library/Model.sqlite", {}, &error);
        auto writing = data::Context::make();
        writing->setPersistentStoreCoordinator(sink);
        // From a source row to its copy. The keys are plain pointers, which stay valid because
        // `all` holds the source objects. Finding a related row this way needs `reading` to give
        // one object for one row.
        std::map<const data::ManagedObject*, data::ObjectPtr> copies;
        std::vector<data::ObjectPtr> all;
        for (const auto* entity : model->entities()) {
            data::FetchRequest request(entity->name());
            // Every entity of the model has a turn of its own, so rows of a subentity would be
            // copied a second time if its parent's fetch brought them along.
            request.includesSubentities = false;
            for (auto& object : reading->executeFetchRequest(request, &error)) {
                auto copy = writing->insertNewObject(entity->name());
                // Transient attributes are not stored, so they are not copied.
                for (const auto* attribute : entity->attributes())
                    if (!attribute->transient) copy->setPrimitiveValueForKey(attribute->name, object->valueForKey(attribute->name));
                copies[object.get()] = copy;
                all.push_back(object);
            }
        }
        // A second pass, because a relationship can point to a row whose copy is made later in the
        // first one. By now every row has its copy.
        for (const auto& object : all)
            for (const auto* relationship : object->entity()->relationships()) {
                if (relationship->toMany) {
                    std::vector<data::ObjectPtr> members;
                    for (const auto& member : object->objectsForKey(relationship->name)) members.push_back(copies[member.get()]);
                    if (!members.empty()) copies[object.get()]->setObjectsForKey(relationship->name, members);
                } else if (auto related = object->objectForKey(relationship->name)) {
                    copies[object.get()]->setObjectForKey(relationship->name, copies[related.get()]);
                }
            }
        saveOrExit(*writing);
        for (const auto& object : all) {
            if (object->entity()->name() != kMoodDescriptionEntityName) continue;
            const auto name = object->valueForKey("photoName").stringValue();
            const auto thumb = object->valueForKey("thumbName").stringValue();
            // A description without a photo, or one whose file cannot be read, is passed over.
            if (!name || name->empty()) continue;
            auto bytes = foundation::contentsOfFile(gRoot + "/a/Library/imageStore/" + *name);
            if (!bytes) continue;
            // The photo goes over byte for byte; it is decoded just to make the thumbnail.
            foundation::writeFileAtomically(images + "/" + *name, *bytes);
            auto image = graphics::decodeImage(std::span<const std::uint8_t>(
                reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
            auto jpeg = graphics::encodeJPEG(graphics::scaledToFill(image, graphics::Size{264, 264}), static_cast<double>(0.99f));
            if (thumb) foundation::writeFileAtomically(images + "/" + *thumb, std::string(jpeg.begin(), jpeg.end()));
        }
        state.PauseTiming();
        // The contexts are released before the folder is removed. A's own store is read only and
        // stays.
        writing.reset();
        reading.reset();
        fs::remove_all(run);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BareJoin)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_HundredEventFiles(benchmark::State& state) {
    const auto& t = templates();
    for (auto _ : state) {
        state.PauseTiming();
        const std::string run = gRoot + "/events" + std::to_string(++gRun);
        copyTree(t.editedCloud, run + "/cloud");
        // B as it was after joining, together with the cloud that has A's later saves. Both are
        // copies, since a merge changes both sides.
        copyTree(t.joinedB, run + "/b");
        auto b = makeDevice(run + "/b", run + "/cloud");
        MainThread main;
        const auto start = std::chrono::steady_clock::now();
        recordSteps(start);
        state.ResumeTiming();
        b->merge(main);
        state.PauseTiming();
        gSteps["merge.done"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        MVNSetCheckpointHandler({});
        // 100 * 50 = 5,000 descriptions must bear the text of makeEdits(). They are counted in the
        // main context, so this also shows that the merged changes arrived there.
        if (!holds(state,
                   countOf(*b, kMoodDescriptionEntityName, "comment BEGINSWITH 'edited in file'") ==
                       static_cast<size_t>(kFiles * kEditsPerFile),
                   "the merge did not bring every edit"))
            break;
        gEventsLongest = std::max(gEventsLongest, main.longestMs);
        printSteps("100 event files", {"merge.consolidated", "merge.rebased", "merge.integrated", "merge.done"});
        std::printf("100 event files longest main-thread block: %.1f ms\n", main.longestMs);
        b->close();
        b.reset();
        fs::remove_all(run);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HundredEventFiles)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The same changes made bare: B's entry store as it stood after joining, the edits through one context, one save.
void BM_BareHundredEdits(benchmark::State& state) {
    const auto& t = templates();
    auto model = MoodModel::load();
    for (auto _ : state) {
        state.PauseTiming();
        const std::string run = gRoot + "/bareevents" + std::to_string(++gRun);
        fs::create_directories(run);
        // The bare edits need the entry store alone; photos and event data stay behind.
        fs::copy_file(t.joinedB + "/Library/Model.sqlite", run + "/Model.sqlite");
        state.ResumeTiming();
        auto coordinator = data::PersistentStoreCoordinator::make(model);
        foundation::Error error;
        coordinator->addPersistentStore(data::kSQLiteStoreType, run + "/Model.sqlite", {}, &error);
        auto context = data::Context::make();
        context->setPersistentStoreCoordinator(coordinator);
        // The same windows and values A used, one context for all of them and a single save, where
        // A saved 100 times.
        for (int file = 0; file < kFiles; ++file) makeEdits(*context, file);
        saveOrExit(*context);
        state.PauseTiming();
        context.reset();
        fs::remove_all(run);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BareHundredEdits)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    char pattern[] = "/tmp/mooddiary-syncproof-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    // Set after mkdtemp() has filled in the name, and before anything that builds a path from it.
    gRoot = pattern;
    ::setenv("MOODDIARY_HOME", (gRoot + "/home").c_str(), 1);
    benchsupport::useBundledResources();
    MVNSetLoggingLevel(0);
    MVNRegisterEventModelClasses();
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.ratioRow("sync/join a 10000-entry set, first sync / bare rows and photos", "BM_JoinFirstSync", "BM_BareJoin", 5,
                      benchsupport::Clock::Real);
    reporter.ratioRow("sync/100 event files of 100 changes, merge / bare edits", "BM_HundredEventFiles",
                      "BM_BareHundredEdits", 8, benchsupport::Clock::Real);
    // With a filter on the command line a benchmark may not have run. Its longest block would then
    // still be 0 and pass the limit, so the row is left out when there is no time for it.
    if (reporter.medianTime("BM_JoinFirstSync", benchsupport::Clock::Real) > 0)
        benchsupport::RatioReporter::valueRow("sync/join, longest main-thread block (ms)", gJoinLongest, "at most 100 ms",
                                              gJoinLongest <= 100);
    if (reporter.medianTime("BM_HundredEventFiles", benchsupport::Clock::Real) > 0)
        benchsupport::RatioReporter::valueRow("sync/100 event files, longest main-thread block (ms)", gEventsLongest,
                                              "at most 100 ms", gEventsLongest <= 100);
    benchmark::Shutdown();
    // Failing to remove the folder is no reason to fail the run, and this overload does not throw.
    std::error_code ignored;
    fs::remove_all(gRoot, ignored);
    return 0;
}
