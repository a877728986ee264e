// Opening a version-4 diary store of 20,000 entries, each with a photo and a thumbnail named in the image store,
// with the current model: the store is migrated to version 5 in the add (identifiers for records and descriptions,
// MD5 checksums of both files of every description). Against it: copying the same store file.
// Run: bin/bench/migration_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "bench/RatioReporter.h"
#include "platform/data/Context.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "platform/graphics/Image.h"

namespace {

constexpr int kEntries = 20000;

// The exit skips locals' destructors but runs those of statics, so a failure in a benchmark still
// removes the finished Setup's folder.
[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(1);
}

// A data root of its own with the bundled model; the version-4 store is made once and copied for each run.
struct Setup {
    std::string root;
    std::string modelDirectory;
    std::string templatePath;
    std::string storePath;

    Setup() {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array.
        char pattern[] = "/tmp/migration-bench-XXXXXX";
        root = mkdtemp(pattern);
        // Set before ensureDataRoot and the path calls below, which are to resolve inside this
        // root.
        setenv("MOODDIARY_HOME", root.c_str(), 1);
        if (!foundation::ensureDataRoot()) die("no data root");
        std::error_code ec;
        // Two parents up from bin/bench/migration_bench is bin, so the model is found in
        // bin/resources whatever the working directory.
        auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
        modelDirectory = (executable.parent_path().parent_path() / "resources" / kMoodModelResourceName).string();
        MoodModel::registerEntityClasses();
        storePath = foundation::joinPath(foundation::libraryDirectoryPath(), "Model.sqlite");
        // Kept apart from storePath, which placeStore deletes and refills from here.
        templatePath = root + "/Model 4.sqlite";
        // Comes last because it needs modelDirectory, templatePath and the image folder.
        makeVersion4Store();
    }
    ~Setup() { std::filesystem::remove_all(root); }

    // Loads the single file "Model 4.json" rather than the model directory, so the store is
    // written in the old shape.
    void makeVersion4Store() {
        foundation::Error error;
        auto model = data::Model::fromFile(foundation::joinPath(modelDirectory, "Model 4.json"), &error);
        if (!model) die(error.localizedDescription());
        auto coordinator = data::PersistentStoreCoordinator::make(model);
        if (!coordinator->addPersistentStore(data::kSQLiteStoreType, templatePath, {}, &error))
            die(error.localizedDescription());
        auto context = data::Context::make();
        context->setPersistentStoreCoordinator(coordinator);
        auto photo = graphics::Image::filled(64, 48, graphics::Color(0.2, 0.5, 0.8, 1));
        auto thumb = graphics::Image::filled(16, 12, graphics::Color(0.2, 0.5, 0.8, 1));
        // Each picture is encoded once and its file read back; the loop then writes the same bytes
        // under every entry's name, which spares 20,000 encodings of each kind.
        const std::string photoBytes = *foundation::stringWithContentsOfFile(
            foundation::joinPath(MoodDescription::imagesURL(), *MoodDescription::newNameForImage(photo)));
        const std::string thumbBytes = *foundation::stringWithContentsOfFile(
            foundation::joinPath(MoodDescription::imagesURL(), *MoodDescription::newNameForImage(thumb)));
        std::vector<data::ObjectPtr> tags;
        for (const char* name : {"work", "sleep", "run", "family", "sun"}) {
            auto tag = context->insertNewObject(kMoodTagEntityName);
            tag->setValueForKey("tagName", name);
            tags.push_back(tag);
        }
        char name[40];
        for (int i = 0; i < kEntries; ++i) {
            auto record = context->insertNewObject(kMoodRecordEntityName);
            // Levels cycle through 1 to 10: entry 9 gets 10, entry 10 gets 1 again.
            record->setValueForKey("moodLevel", int64_t{1 + i % 10});
            // One entry an hour, so no two dates are equal and the diary spans about 833 days.
            record->setValueForKey("date", foundation::Date::fromReferenceInterval(700000000.0 + 3600.0 * i));
            // The five tags are shared in turn: entry 7 gets tags[2], "run".
            record->addObjectForKey("moodTags", tags[static_cast<size_t>(i) % tags.size()]);
            auto description = context->insertNewObject(kMoodDescriptionEntityName);
            description->setValueForKey("comment", "Feeling fine after a walk #walk #sun");
            // The leading 1 for photos and 2 for thumbnails keeps the two names of an entry apart:
            // photo 255 is 0000000100000000000000ff.jpg.
            std::snprintf(name, sizeof name, "%08x%08x%08x.jpg", 1u, 0u, static_cast<unsigned>(i));
            // The temporary stream closes at the end of the statement, so the file is complete
            // before a migration reads it for its checksum.
            std::ofstream(foundation::joinPath(MoodDescription::imagesURL(), name), std::ios::binary) << photoBytes;
            description->setValueForKey("photoName", std::string(name));
            std::snprintf(name, sizeof name, "%08x%08x%08x.jpg", 2u, 0u, static_cast<unsigned>(i));
            std::ofstream(foundation::joinPath(MoodDescription::imagesURL(), name), std::ios::binary) << thumbBytes;
            description->setValueForKey("thumbName", std::string(name));
            record->setObjectForKey("moodDescription", description);
        }
        // One save writes 40,005 objects: 20,000 records, as many descriptions and five tags.
        if (!context->save(&error)) die(error.localizedDescription());
        context->reset();
    }

    // The old file goes first because copy_file refuses an existing target. Without a fresh copy,
    // the second run would open the store that the first had already migrated.
    void placeStore() {
        std::filesystem::remove(storePath);
        std::filesystem::copy_file(templatePath, storePath);
    }
};

// Built on the first call, which both benchmarks make before their timed loop, so making the
// template is never timed. They share the one instance and its storePath.
Setup& setup() {
    static Setup instance;
    return instance;
}

void BM_MigrateVersion4To5(benchmark::State& state) {
    auto& s = setup();
    foundation::Error error;
    // Loaded outside the loop, so reading the model files is not part of the measured time.
    auto model = data::Model::fromDirectory(s.modelDirectory, &error);
    if (!model) die(error.localizedDescription());
    data::StoreOptions options;
    options.migratePersistentStoresAutomatically = true;
    options.inferMappingModelAutomatically = true;
    for (auto _ : state) {
        // Leaves the file copy out of the migration's time; releasing the coordinator at the end
        // of the loop body is still counted.
        state.PauseTiming();
        s.placeStore();
        state.ResumeTiming();
        auto coordinator = data::PersistentStoreCoordinator::make(model);
        if (!coordinator->addPersistentStore(data::kSQLiteStoreType, s.storePath, options, &error))
            die(error.localizedDescription());
        benchmark::DoNotOptimize(coordinator);
    }
}
BENCHMARK(BM_MigrateVersion4To5)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

// Does the same two steps as placeStore, but with the clock running, so the removal counts too.
void BM_CopyStoreFile(benchmark::State& state) {
    auto& s = setup();
    for (auto _ : state) {
        std::filesystem::remove(s.storePath);
        std::filesystem::copy_file(s.templatePath, s.storePath);
    }
}
// Keep the unit equal to the migration's: the reporter divides times already converted to each
// benchmark's unit.
BENCHMARK(BM_CopyStoreFile)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Prints 0.0 when a command-line filter left out either benchmark, since ratio then returns 0.
    std::printf("migration of %d entries / copying the store file = %.1f\n", kEntries,
                reporter.ratio("BM_MigrateVersion4To5", "BM_CopyStoreFile"));
    benchmark::Shutdown();
    return 0;
}
