// A headless launch of the diary to its first frame with the tab bar up (the splash done, the tutorial already
// seen), with 10,000 entries in the store, each with a description and three tags, against the same launch
// over an empty store (the store's integrity check runs on its own thread meanwhile and is not waited for).
// Then that check, run when the store is added, on 20,000 entries, against SQLite's own quick check of the
// same file. And the launch with sync on (the store leeched over a local folder, 50 save events since)
// against the same store with sync off: the engine's set-up and start-up checks must not hold up the frame.
// Run: bin/bench/launch_bench [--benchmark_repetitions=3]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/core/MoodAppDelegate.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/main/MoodTabBarController.h"
#include "app/core/model/MoodTag.h"
#include "app/sync/MoodSyncManager.h"
#include "app/sync/engine/MVNLocalCloudFileSystem.h"
#include "tests/support/PastTutorial.h"
#include "bench/BenchDiaryStore.h"
#include "bench/BenchResources.h"
#include "bench/RatioReporter.h"
#include "platform/data/Context.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/CloudDocuments.h"
#include "platform/services/CloudRecords.h"
#include "platform/services/Keychain.h"
#include "platform/shell/HeadlessDriver.h"
#include "tests/support/AppServicesReset.h"

namespace {

constexpr int kEntries = 10000;

using benchdiary::die;

// A data root of its own whose "Model.sqlite" holds `entries` entries, made through a coordinator of the
// diary's model before any launch.
struct DataRoot {
    std::string path;
    bool synced = false;

    explicit DataRoot(int entries) {
        char pattern[] = "/tmp/launch-bench-XXXXXX";
        path = mkdtemp(pattern);
        benchdiary::DiaryStore store(path);
        const auto& context = store.context;
        foundation::Error error;
        std::vector<std::shared_ptr<MoodTag>> tags;
        for (const char* name : {"work", "sleep", "run", "family", "sun", "rain", "friends", "tea"}) {
            auto tag = context->insert<MoodTag>(kMoodTagEntityName);
            tag->setTagName(std::string(name));
            tags.push_back(tag);
        }
        const double start = foundation::ManualClock::kDefaultStart.timeIntervalSinceReferenceDate();
        for (int i = 0; i < entries; ++i) {
            auto record = context->insert<MoodRecord>(kMoodRecordEntityName);
            record->setMoodLevel(1 + i % 10);
            record->setDate(foundation::Date::fromReferenceInterval(start - 6 * 3600.0 * (i + 1)));
            auto description = context->insert<MoodDescription>(kMoodDescriptionEntityName);
            description->setComment("Entry " + std::to_string(i) + ": a walk by the river, then tea #walk #tea");
            record->setMoodDescription(description);
            for (size_t t = 0; t < 3; ++t) record->addMoodTagsObject(tags[(static_cast<size_t>(i) + t * 3) % tags.size()]);
        }
        if (!context->save(&error)) die(error.localizedDescription());
        context->reset();
    }
    ~DataRoot() { std::filesystem::remove_all(path); }
};

// One launch to the tab bar's first frame; only the launch itself is timed when a state is given.
void launchOnce(const DataRoot& root, benchmark::State* state) {
    testsupport::resetAppServices(std::make_shared<services::FakeKeychain>());
    {
        auto driver = std::make_unique<shell::HeadlessDriver>(shell::HeadlessOptions{.dataRoot = root.path});
        testsupport::markTutorialSeen();
        auto delegate = std::make_shared<MoodAppDelegate>();
        if (state) state->ResumeTiming();

        if (!driver->launch(delegate)) die("the launch failed");
        driver->advance(1);  // past the splash
        if (!delegate->tabBarController()) die("no tab bar after the splash");
        benchmark::DoNotOptimize(driver->screenshot());

        if (state) state->PauseTiming();
        MoodAppDelegate::backgroundQueue()->sync([] {});
        driver->runUntilIdle();
        driver.reset();
    }
    testsupport::resetAppServices(std::make_shared<services::FakeKeychain>());
}

void launchToTabBar(benchmark::State& state, const DataRoot& root) {
    // A launch first, untimed, so that no repetition pays for what the process does once (fonts, caches), and
    // whichever store is launched first in a run is not the slower one.
    launchOnce(root, nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        launchOnce(root, &state);
        state.ResumeTiming();
    }
}

DataRoot& fullRoot() {
    static DataRoot root(kEntries);
    return root;
}

DataRoot& emptyRoot() {
    static DataRoot root(0);
    return root;
}

DataRoot& largeRoot() {
    static DataRoot root(2 * kEntries);
    return root;
}

std::string largeStorePath() { return largeRoot().path + "/Library/" + kMoodStoreFileName; }

// Adding the store as the launch does, checked or not (the file is in the page cache either way).
void addLargeStore(benchmark::State& state, bool checked) {
    foundation::Error error;
    auto model = MoodModel::load(&error);
    if (!model) die(error.localizedDescription());
    data::StoreOptions options;
    options.checkIntegrity = checked;
    // The file is made before the timing starts: made inside the first iteration, it was timed with it.
    const std::string path = largeStorePath();
    for (auto _ : state) {
        auto coordinator = data::PersistentStoreCoordinator::make(model);
        if (!coordinator->addPersistentStore(data::kSQLiteStoreType, path, options, &error))
            die(error.localizedDescription());
    }
}

void BM_AddStoreChecked(benchmark::State& state) { addLargeStore(state, true); }
BENCHMARK(BM_AddStoreChecked)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// For the record: what adding costs without the check.
void BM_AddStoreUnchecked(benchmark::State& state) { addLargeStore(state, false); }
BENCHMARK(BM_AddStoreUnchecked)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// The bare library: open the file and run its quick check.
void BM_BareQuickCheck(benchmark::State& state) {
    const std::string path = largeStorePath();
    for (auto _ : state) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &statement, nullptr);
        if (sqlite3_step(statement) != SQLITE_ROW) die("quick_check gave no row");
        benchmark::DoNotOptimize(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
        sqlite3_close(db);
    }
}
BENCHMARK(BM_BareQuickCheck)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// The local folder that stands for the cloud of the synced root, and its wake-up records.
const std::string& cloudFolder() {
    struct Folder {
        std::string path;
        ~Folder() { std::filesystem::remove_all(path); }
    };
    static const Folder folder{[] {
        char pattern[] = "/tmp/launch-bench-cloud-XXXXXX";
        std::string made = mkdtemp(pattern);
        auto fileSystem = std::make_shared<MVNLocalCloudFileSystem>(made);
        MoodSyncManager::setCloudFileSystemFactory([fileSystem](const std::string& service) -> std::shared_ptr<MVNCloudFileSystem> {
            return service == kMoodSyncServiceICloud ? fileSystem : nullptr;
        });
        auto records = std::make_shared<services::FolderCloudRecords>(made, "launch-bench");
        services::CloudRecords::setPrivateDatabaseFactory([records] { return records; });
        return made;
    }()};
    return folder.path;
}

// Runs the main queue until no merge runs (60 s at most).
void waitForSync(shell::HeadlessDriver& driver) {
    auto manager = MoodSyncManager::sharedSyncManager();
    const bool idle = foundation::RunLoop::runUntil(
        [&] { return manager->activeMergeCount() == 0 && !(manager->mervion() && manager->mervion()->isMerging()); }, 60);
    if (!idle) die("the sync did not end");
    driver.runUntilIdle();
}

// Runs what a launch leaves for after its first frame to its end: the engine's set-up, the first sync and the
// event store's sweep of unused identifiers, which outlasts the sync. Left running, they ran into the next
// launches (the driver drops the main queue's blocks, so an unfinished merge never ended) and piled up. Then
// the merge's writes go to the disk: flushed by the kernel meanwhile, they slowed the next launch.
void finishLaunchWork(shell::HeadlessDriver& driver, const DataRoot& root) {
    driver.runUntilIdle();  // the blocks queued behind the first frame
    waitForSync(driver);
    auto manager = MoodSyncManager::sharedSyncManager();
    if (auto mervion = manager->mervion())
        if (auto context = mervion->eventStore()->managedObjectContext()) context->performAndWait([] {});
    driver.runUntilIdle();
    if (root.synced && !(manager->mervion() && manager->mervion()->isLeeched() && !manager->lastError()))
        die("the launch with sync on did not merge");
    if (!root.synced && manager->mervion()) die("the launch with sync off built the sync engine");
    const int folder = open(root.path.c_str(), O_RDONLY | O_DIRECTORY);
    if (folder < 0 || syncfs(folder) != 0) die("the data root could not be flushed");
    close(folder);
}

// The full diary with sync turned on and its first sync done (the leech), then 50 saves, each an event.
DataRoot& syncedRoot() {
    static DataRoot made(kEntries);
    static const bool prepared = [] {
        made.synced = true;
        cloudFolder();
        testsupport::resetAppServices(std::make_shared<services::FakeKeychain>());
        auto driver = std::make_unique<shell::HeadlessDriver>(shell::HeadlessOptions{.dataRoot = made.path});
        testsupport::markTutorialSeen();
        auto delegate = std::make_shared<MoodAppDelegate>();
        if (!driver->launch(delegate)) die("the launch failed");
        driver->advance(1);
        foundation::UserDefaults::standard()->setBool(kMoodSyncingEnabledKey, true);
        bool connected = false;
        std::optional<foundation::Error> failure;
        MoodSyncManager::sharedSyncManager()->connectToSyncService(kMoodSyncServiceICloud,
            [&](const std::optional<foundation::Error>& error) {
                failure = error;
                connected = true;
            });
        if (!foundation::RunLoop::runUntil([&] { return connected; }, 300) || failure) die("the first sync failed");
        waitForSync(*driver);
        const auto context = delegate->managedObjectContext();
        const double start = foundation::ManualClock::kDefaultStart.timeIntervalSinceReferenceDate();
        for (int i = 0; i < 50; ++i) {
            auto record = context->insert<MoodRecord>(kMoodRecordEntityName);
            record->setMoodLevel(1 + i % 10);
            record->setDate(foundation::Date::fromReferenceInterval(start - 600.0 * (i + 1)));
            delegate->saveContext();
            waitForSync(*driver);
        }
        MoodAppDelegate::backgroundQueue()->sync([] {});
        driver->runUntilIdle();
        driver.reset();
        testsupport::resetAppServices(std::make_shared<services::FakeKeychain>());
        return true;
    }();
    benchmark::DoNotOptimize(prepared);
    return made;
}

// The same store and settings as the synced root, with sync turned off.
DataRoot& unsyncedRoot() {
    static DataRoot made(0);
    static const bool copied = [] {
        std::filesystem::remove_all(made.path);
        std::filesystem::copy(syncedRoot().path, made.path, std::filesystem::copy_options::recursive);
        foundation::UserDefaults settings(services::CloudDocuments::settingsPathForHome(made.path));
        settings.setBool(kMoodSyncingEnabledKey, false);
        settings.removeObjectForKey(kTVSCloudServiceUserDefaultKey);
        settings.synchronize();
        return true;
    }();
    benchmark::DoNotOptimize(copied);
    return made;
}

// One launch over the synced root; the sync it starts is waited for outside the timing.
void launchSynced(benchmark::State& state, DataRoot& root) {
    auto once = [&](benchmark::State* timed) {
        testsupport::resetAppServices(std::make_shared<services::FakeKeychain>());
        std::weak_ptr<MVNPersistentStoreMervion> facade;
        {
            auto driver = std::make_unique<shell::HeadlessDriver>(shell::HeadlessOptions{.dataRoot = root.path});
            testsupport::markTutorialSeen();
            auto delegate = std::make_shared<MoodAppDelegate>();
            if (timed) timed->ResumeTiming();
            if (!driver->launch(delegate)) die("the launch failed");
            driver->advance(1);
            if (!delegate->tabBarController()) die("no tab bar after the splash");
            benchmark::DoNotOptimize(driver->screenshot());
            if (timed) timed->PauseTiming();
            finishLaunchWork(*driver, root);
            facade = MoodSyncManager::sharedSyncManager()->mervion();
            MoodAppDelegate::backgroundQueue()->sync([] {});
            driver->runUntilIdle();
            driver.reset();
        }
        testsupport::resetAppServices(std::make_shared<services::FakeKeychain>());
        // The manager's reset retires its facade through the main queue: dismantled and let go here, not in the
        // next launch's turns.
        if (!foundation::RunLoop::runUntil([&] { return facade.expired(); }, 60)) die("the sync engine was not let go");
        // Each launch starts from a heap given back, as a new process's does: a merge's freed memory, kept,
        // spared the next launch its page faults, handed back it cost that launch them (only after sync on).
        malloc_trim(0);
    };
    once(nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        once(&state);
        state.ResumeTiming();
    }
}

void BM_LaunchSyncOn(benchmark::State& state) { launchSynced(state, syncedRoot()); }
BENCHMARK(BM_LaunchSyncOn)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_LaunchSyncOff(benchmark::State& state) { launchSynced(state, unsyncedRoot()); }
BENCHMARK(BM_LaunchSyncOff)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_LaunchWithEntries(benchmark::State& state) { launchToTabBar(state, fullRoot()); }
BENCHMARK(BM_LaunchWithEntries)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_LaunchEmpty(benchmark::State& state) { launchToTabBar(state, emptyRoot()); }
BENCHMARK(BM_LaunchEmpty)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchsupport::useBundledResources();
    MoodModel::registerEntityClasses();
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.ratioRow("launch with 10,000 entries / empty store", "BM_LaunchWithEntries", "BM_LaunchEmpty", 1.15,
                      benchsupport::Clock::Real);
    reporter.ratioRow("launch with sync on (leeched, 10,000 entries, 50 events) / sync off", "BM_LaunchSyncOn",
                      "BM_LaunchSyncOff", 1.1, benchsupport::Clock::Real);
    reporter.ratioRow("store added with its check / bare quick_check, 20,000 entries", "BM_AddStoreChecked",
                      "BM_BareQuickCheck", 1.5, benchsupport::Clock::Real);
    benchmark::Shutdown();
    return 0;
}
