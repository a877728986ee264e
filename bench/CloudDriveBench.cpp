// The cloud drive's file system against the bare work underneath: listing 10,000 files (its log lines
// included, as in the app) against a bare walk with lstat (2), and an upload and a download of 20 MB against
// the same copy, flush and rename done bare (1.2). Printed beside them, without a target: the time from a
// rename into one device's folder to the update notice on its peer (syncthing's time plus 5 s by design).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/sync/engine/MVNFoundation.h"
#include "app/sync/engine/MVNICloudFileSystem.h"
#include "bench/BenchResources.h"
#include "bench/RatioReporter.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/SyncthingDevices.h"

namespace {

namespace fs = std::filesystem;
constexpr int kFiles = 10000;
constexpr size_t kTransferBytes = 20u << 20;

std::string gRoot;
std::shared_ptr<MVNICloudFileSystem> gCloud;
std::string gStore;  // the listed folder inside the root

void wait(const bool& done) { foundation::RunLoop::runUntil([&] { return done; }, 120); }

void setUp() {
    const std::string home = gRoot + "/home";
    const std::string folder = home + "/CloudDocuments";
    fs::create_directories(folder);
    auto documents = services::CloudDocuments::forHome(home);
    // Nothing answers there: every item counts as current, as for a device whose syncthing is idle.
    documents->setAccount("bench", folder, "http://127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort()), "key");
    gCloud = MVNICloudFileSystem::make(std::nullopt, std::nullopt, documents);
    bool done = false;
    gCloud->connect([&](auto) { done = true; });
    wait(done);
    gStore = folder + "/" + kMVNICloudDefaultRootName + "/MainStore/events";
    fs::create_directories(gStore);
    for (int i = 0; i < kFiles; ++i) testsupport::writeWholeFile(gStore + "/" + std::to_string(i) + "_S_1.mvnevent", "e");
    testsupport::writeWholeFile(gRoot + "/big.bin", std::string(kTransferBytes, 'x'));
    testsupport::writeWholeFile(gStore + "/../big.bin", std::string(kTransferBytes, 'y'));
}

void BM_ListThroughFileSystem(benchmark::State& state) {
    for (auto _ : state) {
        bool done = false;
        size_t count = 0;
        gCloud->contentsOfDirectoryAtPath("/MainStore/events", [&](const auto& items, auto) {
            count = items ? items->size() : 0;
            done = true;
        });
        wait(done);
        if (count != kFiles) state.SkipWithError("listing incomplete");
    }
}
BENCHMARK(BM_ListThroughFileSystem)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareWalk(benchmark::State& state) {
    for (auto _ : state) {
        size_t count = 0;
        foundation::walkDirectory(gStore, [&](const foundation::DirectoryWalkItem& item) {
            if (item.type == foundation::FileItemType::RegularFile) ++count;
            return foundation::WalkStep::SkipDescendants;
        });
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_BareWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Upload20MB(benchmark::State& state) {
    for (auto _ : state) {
        bool done = false;
        gCloud->uploadLocalFile(gRoot + "/big.bin", "/MainStore/up.bin", [&](auto) { done = true; });
        wait(done);
    }
}
BENCHMARK(BM_Upload20MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Download20MB(benchmark::State& state) {
    for (auto _ : state) {
        bool done = false;
        gCloud->downloadFromPath("/MainStore/big.bin", gRoot + "/down.bin", [&](auto) { done = true; });
        wait(done);
    }
}
BENCHMARK(BM_Download20MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareCopy20MB(benchmark::State& state) {
    for (auto _ : state) foundation::copyRegularFile(gRoot + "/big.bin", gStore + "/../bare.bin", true);
}
BENCHMARK(BM_BareCopy20MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// Seconds from a rename into A's folder to B's update notice, over two syncthing instances.
double renameToNotice() {
    testsupport::SyncthingDevices devices(gRoot + "/pair", 2);
    if (!devices.startAll() || !devices.waitAllConnected()) return 0;
    auto b = MVNICloudFileSystem::make(std::nullopt, std::nullopt, services::CloudDocuments::forHome(devices[1].home));
    bool done = false;
    b->connect([&](auto) { done = true; });
    wait(done);
    const std::string rootA = devices[0].folder + "/" + kMVNICloudDefaultRootName;
    fs::create_directories(rootA);
    devices.waitInSync();
    bool told = false;
    auto observer = b->documents()->center()->addObserver(kMVNICloudFileSystemDidUpdateFilesNotification, b.get(),
                                                          [&](const auto&) { told = true; });
    foundation::RunLoop::runUntil([] { return false; }, 6);  // what the set-up itself stirred up is told first
    told = false;
    testsupport::writeWholeFile(rootA + "/.x.tmp-abc123", std::string(200 * 1024, 'z'));
    const auto start = std::chrono::steady_clock::now();
    fs::rename(rootA + "/.x.tmp-abc123", rootA + "/x.bin");
    foundation::RunLoop::runUntil([&] { return told; }, 60);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    b->stopMonitoring();
    return told ? seconds : 0;
}

}  // namespace

int main(int argc, char** argv) {
    char pattern[] = "/tmp/mooddiary-clouddrive-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    gRoot = pattern;
    ::setenv("MOODDIARY_HOME", gRoot.c_str(), 1);
    benchsupport::useBundledResources();
    MVNSetLoggingLevel(0);
    // The app's log goes to stderr; here to /dev/null, with the same formatting work.
    FILE* sink = std::fopen("/dev/null", "w");
    foundation::setLogSink([sink](foundation::LogLevel, std::string_view category, std::string_view message) {
        std::fprintf(sink, "[%.*s] %.*s\n", static_cast<int>(category.size()), category.data(),
                     static_cast<int>(message.size()), message.data());
    });
    setUp();
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.ratioRow("cloud drive/list 10000 files / bare walk with lstat", "BM_ListThroughFileSystem", "BM_BareWalk", 2.0,
                      benchsupport::Clock::Real);
    reporter.ratioRow("cloud drive/upload 20 MB / bare copy, flush, rename", "BM_Upload20MB", "BM_BareCopy20MB", 1.2,
                      benchsupport::Clock::Real);
    reporter.ratioRow("cloud drive/download 20 MB / bare copy, flush, rename", "BM_Download20MB", "BM_BareCopy20MB", 1.2,
                      benchsupport::Clock::Real);
    const double seconds = renameToNotice();
    benchsupport::RatioReporter::valueRow("cloud drive/rename on A to update notice on B, seconds", seconds,
                                          "none (syncthing + 5 s)", seconds > 0);
    gCloud.reset();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(gRoot, ignored);
    return 0;
}
