// The app's save while sync records it: one entry with a photo, and 100 entries, saved through the main
// context until save returns, with the save monitor recording against the same device with sync off. The
// event itself is written afterwards on the event store's queue and is not part of the save's time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench/BenchResources.h"
#include "bench/RatioReporter.h"
#include "tests/support/DiaryBuilder.h"
#include "tests/support/SyncDevice.h"

namespace {

// Measures what the save monitor adds to a context save by timing the same inserts on two test
// devices. Both live in one temporary folder, are built once on first use and are shared by the
// four benchmarks, so entries pile up in them from one benchmark to the next. The save function
// flushes events and inserts entries with the clock paused, then times the context's save alone.
// At the end main prints the recording device's times against the other's.
struct Devices {
    Devices() : root(std::filesystem::temp_directory_path() / ("sync-save-bench-" + std::to_string(::getpid()))) {
        benchsupport::useBundledResources();
        recording = std::make_unique<testsupport::SyncDevice>("recording", (root / "recording").string());
        off = std::make_unique<testsupport::SyncDevice>("off", (root / "off").string());
        // Sync off: the monitor sees no event store, as before a leech.
        off->monitor->setEventStore(nullptr);
    }
    ~Devices() {
        // Both devices go before their folder is removed, so that neither still holds files under
        // root.
        recording.reset();
        off.reset();
        std::filesystem::remove_all(root);
    }
    std::filesystem::path root;
    std::unique_ptr<testsupport::SyncDevice> recording, off;
};

Devices& devices() {
    static Devices shared;
    return shared;
}

void insertEntries(testsupport::SyncDevice& d, int count, bool photo, int round) {
    for (int i = 0; i < count; ++i) {
        auto record = d.context->insert<MoodRecord>(kMoodRecordEntityName);
        auto description = d.context->insert<MoodDescription>(kMoodDescriptionEntityName);
        record->setMoodDescription(description);
        record->setMoodLevel(1 + (i + round) % 9);
        // Dates run on by one minute across rounds: with count 100, entry 5 of round 2 lies 205
        // minutes after the base. Levels stay within 1 to 9.
        record->setDate(foundation::Date::fromReferenceInterval(800000000 + 60.0 * (round * count + i)));
        description->setComment("Entry " + std::to_string(round) + "." + std::to_string(i) + " #bench");
        if (photo) description->setPhoto(testsupport::diaryPicture(round % 7, 640, 480));
    }
}

void save(benchmark::State& state, testsupport::SyncDevice& d, int count, bool photo) {
    auto scope = d.use();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The event of the previous save may still be on the queue; waiting for it here, with the
        // clock paused, keeps that work from overlapping the next timed save.
        d.flushEvents();
        insertEntries(d, count, photo, round++);
        state.ResumeTiming();
        foundation::Error error;
        if (!d.context->save(&error)) state.SkipWithError(error.localizedDescription().c_str());
    }
    // The last save has no following round to flush its event, which would otherwise run on into
    // the next benchmark.
    d.flushEvents();
}

void saveOnePhotoRecording(benchmark::State& state) { save(state, *devices().recording, 1, true); }
void saveOnePhotoSyncOff(benchmark::State& state) { save(state, *devices().off, 1, true); }
void saveHundredRecording(benchmark::State& state) { save(state, *devices().recording, 100, false); }
void saveHundredSyncOff(benchmark::State& state) { save(state, *devices().off, 100, false); }

}  // namespace

// Fixed iteration counts give both devices the same number of saves, so their stores grow alike.
BENCHMARK(saveOnePhotoRecording)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();
BENCHMARK(saveOnePhotoSyncOff)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();
BENCHMARK(saveHundredRecording)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(saveHundredSyncOff)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.ratioRow("save of one entry with a photo, recorded / sync off", "saveOnePhotoRecording", "saveOnePhotoSyncOff", 3,
                      benchsupport::Clock::Real);
    reporter.ratioRow("save of 100 entries, recorded / sync off", "saveHundredRecording", "saveHundredSyncOff", 1.5,
                      benchsupport::Clock::Real);
    benchmark::Shutdown();
    return 0;
}
