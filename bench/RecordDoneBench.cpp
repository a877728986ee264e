// Done in the record editor, headless on the real delegate: a level tapped on the capture screen, a note with a
// tag typed, then Done timed from the tap to the History tab's first frame with the new entry selected, in a
// diary of about 100,000 entries against the same in an empty one. The launch (with the store's check), the level
// tap and the typing are not timed; each repetition launches afresh (so each Done adds one entry to a diary of the
// same size).
// Run: bin/bench/record_done_bench [--benchmark_repetitions=3]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/core/MoodAppDelegate.h"
#include "app/main/MoodTabBarController.h"
#include "app/core/model/MoodModel.h"
#include "app/history/MoodHistoryViewController.h"
#include "app/recording/MoodRecordEditViewController.h"
#include "bench/BenchResources.h"
#include "bench/RatioReporter.h"
#include "platform/services/Keychain.h"
#include "platform/shell/HeadlessDriver.h"
#include "platform/ui/Animation.h"
#include "tests/support/AppServicesReset.h"
#include "tests/support/DiaryBuilder.h"
#include "tests/support/PastTutorial.h"

namespace {

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(1);
}

// A data root of its own; with `years` of five to seven entries a day and tagged notes (0: an empty diary).
struct Diary {
    std::string path;
    std::size_t entries = 0;

    explicit Diary(int years) {
        char pattern[] = "/tmp/record-done-bench-XXXXXX";
        if (!mkdtemp(pattern)) die("no temporary folder");
        path = pattern;
        if (years == 0) return;
        testsupport::resetAppServices(std::make_shared<services::FakeKeychain>());
        {
            std::unique_ptr<shell::HeadlessDriver> driver;
            std::shared_ptr<MoodAppDelegate> delegate;
            shell::HeadlessOptions options;
            options.dataRoot = path;
            if (!testsupport::startPastTutorial(options, driver, delegate)) die("no launch to fill the diary");
            testsupport::DiaryOptions diary;
            diary.years = years;
            diary.lastDay = foundation::Date::now().addingTimeInterval(-86400);
            diary.minPerDay = 5;
            diary.maxPerDay = 7;
            diary.localTimes = {7 * 60, 9 * 60 + 30, 12 * 60 + 10, 14 * 60 + 45, 17 * 60 + 20, 19 * 60 + 50, 22 * 60 + 15};
            diary.tagCount = 12;
            const auto plan = testsupport::diaryEntries(diary);
            entries = plan.size();
            testsupport::insertDiary(*delegate->managedObjectContext(), plan, 0);
            foundation::Error error;
            if (!delegate->saveContext(&error)) die(error.localizedDescription());
            MoodAppDelegate::backgroundQueue()->sync([] {});
            driver->runUntilIdle();
            driver->terminate();
        }
        testsupport::resetAppServices(std::make_shared<services::FakeKeychain>());
    }
    ~Diary() { std::filesystem::remove_all(path); }
};

// One launch, one entry recorded; only its Done is timed when a state is given.
void recordOnce(const Diary& diary, benchmark::State* state) {
    testsupport::resetAppServices(std::make_shared<services::FakeKeychain>());
    {
        std::unique_ptr<shell::HeadlessDriver> driver;
        std::shared_ptr<MoodAppDelegate> delegate;
        shell::HeadlessOptions options;
        options.dataRoot = diary.path;
        if (!testsupport::startPastTutorial(options, driver, delegate)) die("the launch failed");
        // The launch's own work ends first: the store's check (its own thread, a while on a large store) and
        // the background queue.
        if (!delegate->waitForStoreCheck()) die("the store did not pass its check");
        MoodAppDelegate::backgroundQueue()->sync([] {});
        driver->runUntilIdle();
        driver->tap("moodLevel6");
        driver->advance(1);
        ui::finishAllAnimations();
        driver->type("#tag1 a walk by the river");
        driver->runUntilIdle();
        auto history = delegate->tabBarController()->historyController();
        auto editor = std::dynamic_pointer_cast<MoodRecordEditViewController>(delegate->navigationController()->presentedViewController());
        if (!editor || !editor->recordInEdit()) die("no editor after the level tap");
        const auto recorded = editor->recordInEdit()->uniqueIdentifier();
        editor.reset();

        if (state) state->ResumeTiming();
        driver->tap("editorDone");
        driver->advance(1);
        ui::finishAllAnimations();
        driver->runUntilIdle();
        benchmark::DoNotOptimize(driver->screenshot());
        if (state) state->PauseTiming();

        if (delegate->tabBarController()->currentController() != history) die("Done did not show the History");
        if (!history->selectedMoodRecord() || history->selectedMoodRecord()->uniqueIdentifier() != recorded)
            die("the new entry is not the one selected");
        MoodAppDelegate::backgroundQueue()->sync([] {});
        driver->runUntilIdle();
        driver->terminate();
    }
    testsupport::resetAppServices(std::make_shared<services::FakeKeychain>());
}

void recordDone(benchmark::State& state, const Diary& diary) {
    // One untimed round first, so no repetition pays for what the process does once (fonts, caches).
    recordOnce(diary, nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        recordOnce(diary, &state);
        state.ResumeTiming();
    }
    state.counters["entries"] = double(diary.entries);
}

Diary& fullDiary() {
    static Diary diary(46);
    return diary;
}

Diary& emptyDiary() {
    static Diary diary(0);
    return diary;
}

void BM_DoneInFullDiary(benchmark::State& state) { recordDone(state, fullDiary()); }
BENCHMARK(BM_DoneInFullDiary)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_DoneInEmptyDiary(benchmark::State& state) { recordDone(state, emptyDiary()); }
BENCHMARK(BM_DoneInEmptyDiary)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchsupport::useBundledResources();
    MoodModel::registerEntityClasses();
    benchmark::Initialize(&argc, argv);
    // Both diaries exist before the first timing.
    fullDiary();
    emptyDiary();
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.ratioRow("Done in a 100,000-entry diary / an empty one", "BM_DoneInFullDiary", "BM_DoneInEmptyDiary", 1.5,
                      benchsupport::Clock::Real);
    benchmark::Shutdown();
    return 0;
}
