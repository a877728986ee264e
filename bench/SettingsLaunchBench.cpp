// A headless launch of the diary to its first frame with the tab bar up over a settings file of 1,000,000
// keys (strings, numbers and dates, besides the launch's own keys), from the settings' first read on,
// against reading the same file bare (its bytes and our one-pass property-list reader). The launch changes no
// setting there, so it must not write the file: the benchmark stops if a timed launch replaced it.
// Run: bin/bench/settings_launch_bench [--benchmark_repetitions=3]
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/core/MoodAppDelegate.h"
#include "app/main/MoodTabBarController.h"
#include "app/core/model/MoodModel.h"
#include "bench/BenchDiaryStore.h"
#include "bench/BenchResources.h"
#include "bench/RatioReporter.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/Keychain.h"
#include "platform/shell/HeadlessDriver.h"
#include "tests/support/AppServicesReset.h"
#include "tests/support/PastTutorial.h"

namespace {

constexpr int kKeys = 1'000'000;

using benchdiary::die;

ino_t inodeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// A data root whose settings file holds kKeys keys, written as XML by hand (the library's writer would take
// minutes), then launched once so that the launch's own keys are in it too.
struct DataRoot {
    std::string path;
    std::string settings;

    DataRoot() {
        char pattern[] = "/tmp/settings-launch-bench-XXXXXX";
        path = mkdtemp(pattern);
        setenv("MOODDIARY_HOME", path.c_str(), 1);
        settings = foundation::UserDefaults::standardPath();
        if (!foundation::createDirectory(foundation::deletingLastPathComponent(settings), true)) die("no Preferences");
        std::string xml =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n";
        // The rating prompt has counted its uses, as in a diary used for a while.
        xml += "\t<key>RatingPromptUses</key>\n\t<integer>5</integer>\n";
        for (int i = 0; i < kKeys; ++i) {
            xml += "\t<key>setting." + std::to_string(i) + "</key>\n";
            switch (i % 4) {
                case 0: xml += "\t<string>value of setting " + std::to_string(i) + "</string>\n"; break;
                case 1: xml += "\t<integer>" + std::to_string(i * 7) + "</integer>\n"; break;
                case 2: xml += i % 8 == 2 ? "\t<true/>\n" : "\t<false/>\n"; break;
                default: xml += "\t<date>2021-06-01T09:30:00Z</date>\n"; break;
            }
        }
        xml += "</dict>\n</plist>\n";
        if (!foundation::writeFileAtomically(settings, xml)) die("the settings file was not written");
        launchOnce(nullptr);
    }
    ~DataRoot() { std::filesystem::remove_all(path); }

    // One launch to the tab bar's first frame; with a state, timed from the settings' first read.
    void launchOnce(benchmark::State* state) const {
        testsupport::resetAppServices(std::make_shared<services::FakeKeychain>());
        const ino_t before = inodeOf(settings);
        {
            auto driver = std::make_unique<shell::HeadlessDriver>(shell::HeadlessOptions{.dataRoot = path});
            if (state) state->ResumeTiming();
            testsupport::markTutorialSeen();
            auto delegate = std::make_shared<MoodAppDelegate>();
            if (!driver->launch(delegate)) die("the launch failed");
            driver->advance(1);  // past the splash
            if (!delegate->tabBarController()) die("no tab bar after the splash");
            benchmark::DoNotOptimize(driver->screenshot());
            if (state) state->PauseTiming();
            MoodAppDelegate::backgroundQueue()->sync([] {});
            driver->runUntilIdle();
        }
        testsupport::resetAppServices(std::make_shared<services::FakeKeychain>());
        if (state && inodeOf(settings) != before) die("a launch that changes no setting wrote the settings file");
    }
};

DataRoot& root() {
    static DataRoot data;
    return data;
}

void BM_LaunchWithMillionSettings(benchmark::State& state) {
    const DataRoot& data = root();
    for (auto _ : state) {
        state.PauseTiming();
        data.launchOnce(&state);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LaunchWithMillionSettings)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The bare work: the file's bytes parsed into values, the values freed untimed.
void BM_ReadMillionSettingsBare(benchmark::State& state) {
    const DataRoot& data = root();
    for (auto _ : state) {
        auto settings = foundation::propertyListFromFile(data.settings);
        if (!settings || !settings->isDictionary()) die("the settings file did not read");
        state.PauseTiming();
        settings.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ReadMillionSettingsBare)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchsupport::useBundledResources();
    MoodModel::registerEntityClasses();
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.ratioRow("launch over 1,000,000 settings / reading them bare", "BM_LaunchWithMillionSettings",
                      "BM_ReadMillionSettingsBare", 1.5, benchsupport::Clock::Real);
    benchmark::Shutdown();
    return 0;
}
