// Event files and photos of the sync engine against the bare work underneath: importing 1,000 event files of
// ten changes against reading the same binary stores bare and one save of the same objects (1.5, peak memory
// flat in the count of files), exporting them against writing the files straight (1.5), and the photo rule on
// a 12-megapixel photo against a bare decode, scale and encode (1.2).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/sync/engine/MVNCloudManager.h"
#include "app/sync/engine/MVNEventMigrator.h"
#include "app/sync/engine/MVNEventStore.h"
#include "app/sync/engine/MVNFoundation.h"
#include "app/sync/engine/MVNLocalCloudFileSystem.h"
#include "bench/BenchResources.h"
#include "bench/HeapTally.h"
#include "bench/RatioReporter.h"
#include "platform/data/FetchRequest.h"
#include "platform/data/PersistentStoreCoordinator.h"
#include "platform/foundation/Crypto.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/ImageCodec.h"

namespace {

namespace fs = std::filesystem;
using foundation::Value;

// How many saves source() makes, and so how many files there are to import and export. An index
// into Source::files has to stay below it.
constexpr int kFiles = 1000;
// The smaller import that main() sets against the full one. 1,000 files are four times 250, so a
// peak that grew in step with the files would give a ratio near 4, while a flat one gives about 1.
constexpr int kSmallCount = 250;
constexpr int kChanges = 10;
// The store the source events belong to. It appears in the revisions insertSave() makes and in the
// names of the exported files, and the two have to agree.
const std::string kStore = "AAAAAAAA-1111-2222-3333-444444444444";

// Set by main() before a benchmark runs. Stores, exported files and the cloud folder lie beneath
// it, and removing this one directory at the end clears them together.
std::string gRoot;

// Makes a fresh event store in its own directory or ends the program, so callers need no null
// check. The name goes into the paths and the queue label and must be new for each store. The
// benchmark thread blocks on futures and runs no loop here, so mainQueue is a serial queue of the
// store's own.
std::shared_ptr<MVNEventStore> makeStore(const std::string& name, const std::string& identifier) {
    MVNEventStoreEnvironment environment;
    environment.mainQueue = foundation::Queue::makeSerial("bench.sync." + name);
    environment.imageStoreDirectory = gRoot + "/" + name + "-images";
    fs::create_directories(environment.imageStoreDirectory);
    auto store = MVNEventStore::make("MainStore", gRoot + "/" + name, environment);
    foundation::Error error;
    if (!store || !store->prepareNewEventStore(&error)) {
        std::fprintf(stderr, "no event store: %s\n", error.localizedDescription().c_str());
        std::exit(1);
    }
    // The source gets kStore, which insertSave() also writes into the revisions. The import
    // targets get another identifier, so the files come to them from a foreign store.
    store->setPersistentStoreIdentifier(identifier);
    return store;
}

// One save of `count` at revision `count` with ten changes of ten records.
void insertSave(data::Context& ctx, int count) {
    // Leaves saving to the caller, and has to run where `ctx` may be used: on a store's context
    // that means inside performAndWait(). What it makes follows from `count` alone, so a second
    // call with the same count, in any context, gives equal contents.
    auto event = ctx.insert<MVNStoreModificationEvent>("MVNStoreModificationEvent");
    event->setType(MVNStoreModificationEventTypeSave);
    event->setGlobalCount(count);
    event->setTimestamp(1000 + count);
    event->setModelVersion(std::string("<plist/>"));
    // The revision carries the same number as the event's global count, and the link between them
    // is set from the revision's side.
    MVNEventRevision::makeEventRevision(kStore, count, ctx)->setObjectForKey("storeModificationEvent", event);
    for (int i = 0; i < kChanges; ++i) {
        auto gid = ctx.insert<MVNGlobalIdentifier>("MVNGlobalIdentifier");
        gid->setNameOfEntity("MoodRecord");
        // Save 7 gets rec-7-0 to rec-7-9. No two saves share a record, so 1,000 saves make 10,000
        // separate identifiers.
        gid->setGlobalIdentifier("rec-" + std::to_string(count) + "-" + std::to_string(i));
        auto change = ctx.insert<MVNObjectChange>("MVNObjectChange");
        change->setType(MVNObjectChangeTypeUpdate);
        change->setNameOfEntity("MoodRecord");
        change->setGlobalIdentifier(gid);
        change->setStoreModificationEvent(event);
        auto level = std::make_shared<MVNPropertyChangeValue>(MVNPropertyChangeValue::Attribute, "level");
        level->value = Value(int64_t{i});
        auto note = std::make_shared<MVNPropertyChangeValue>(MVNPropertyChangeValue::Attribute, "note");
        note->value = Value(std::string("a note of some length for entry ") + std::to_string(i));
        change->setPropertyChangeValues({level, note});
    }
}

struct Source {
    // Kept for the whole program, because the export benchmarks read their events and their model
    // from it again.
    std::shared_ptr<MVNEventStore> store;
    // files[0] is save 1, since the counts start at 1 and the index at 0.
    std::vector<std::string> files;  // one exported event file a save
};

// Built once, on the first call. The benchmarks call it ahead of their timed loops, so that
// filling the store and writing the first 1,000 files is not measured.
Source& source() {
    static Source made = [] {
        Source s;
        s.store = makeStore("source", kStore);
        auto ctx = s.store->managedObjectContext();
        // The context belongs to the store's own queue, so the inserts and the one save of all
        // 1,000 events run there while this thread waits.
        ctx->performAndWait([&] {
            for (int count = 1; count <= kFiles; ++count) insertSave(*ctx, count);
            foundation::Error error;
            ctx->save(&error);
        });
        fs::create_directories(gRoot + "/files");
        MVNEventMigrator migrator(s.store);
        for (int count = 1; count <= kFiles; ++count) {
            // For save 7 the name is 7_AAAAAAAA-1111-2222-3333-444444444444_7.mvnevent. Both
            // numbers are `count`, as insertSave() uses it for the global count and for the
            // revision. importFiles() parses these names, so the pattern must stay one that
            // MVNEventFile reads.
            const std::string path = gRoot + "/files/" + std::to_string(count) + "_" + kStore + "_" + std::to_string(count) + ".mvnevent";
            // Turns the callback into a plain wait. The lambda holds `done` by reference, so the
            // wait must end before the promise leaves scope; it also means one file is finished
            // before the next is begun.
            std::promise<void> done;
            migrator.migrateLocalEventWithRevision(count, path, {200}, [&](auto) { done.set_value(); });
            done.get_future().wait();
            s.files.push_back(path);
        }
        return s;
    }();
    return made;
}

// Numbers the directories of the import, bare and export runs. Sharing one counter is enough, as
// it never gives the same number twice.
int gRun = 0;

// One run of downloaded files, as the cloud manager hands them over.
void importFiles(int count) {
    // Takes the first `count` exported files, which may be at most kFiles. The target is new for
    // each call, so no import meets events that an earlier one left behind.
    auto target = makeStore("import-" + std::to_string(gRun++), "CCCCCCCC-1111-2222-3333-444444444444");
    MVNEventMigrator migrator(target);
    std::vector<MVNEventMigrator::DownloadedFile> files;
    for (int i = 0; i < count; ++i) {
        const auto& path = source().files[static_cast<size_t>(i)];
        // The parser is given the bare file name, without the directory, and the folder the file
        // counts as coming from.
        auto name = MVNEventFile::fromFilename(fs::path(path).filename().string(), MVNEventFileFolder::Events);
        files.push_back({path, *name});
    }
    std::promise<void> done;
    // A failed import, or a file with another outcome than Imported, shows up on stderr, and the
    // run goes on. The promise is set last, after the results have been looked through.
    migrator.importDownloadedEventFiles(files, MVNEventFileFolder::Events, nullptr, [&](auto error, auto results) {
        if (error) std::fprintf(stderr, "import failed: %s\n", error->localizedDescription().c_str());
        for (const auto& result : results)
            if (result.outcome != MVNEventMigrator::Outcome::Imported) std::fprintf(stderr, "a file was not imported\n");
        done.set_value();
    });
    done.get_future().wait();
    // Inside the timed run, as it is in the bare benchmark, so both sides pay for closing their
    // store.
    target->dismantle();
}

void BM_ImportEventFiles(benchmark::State& state) {
    source();
    for (auto _ : state) importFiles(kFiles);
}
// A single pass is enough, as it already covers 1,000 files. Real time is needed because this
// thread sleeps on a future during the import, and its CPU time would leave out that wait.
BENCHMARK(BM_ImportEventFiles)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The same objects bare: every file read by the data layer, and one save of copies into a fresh event store.
void BM_BareReadAndOneSave(benchmark::State& state) {
    source();
    for (auto _ : state) {
        auto target = makeStore("bare-" + std::to_string(gRun++), "CCCCCCCC-1111-2222-3333-444444444444");
        // The files are opened with the event store's own model, so the entities read and the
        // entities inserted are the same.
        auto model = target->managedObjectContext()->model();
        auto ctx = target->managedObjectContext();
        ctx->performAndWait([&] {
            for (const auto& path : source().files) {
                // A coordinator and a context for one file, both dropped at the end of the pass,
                // so the files are not held open together.
                auto coordinator = data::PersistentStoreCoordinator::make(model);
                foundation::Error error;
                coordinator->addPersistentStore(data::kBinaryStoreType, path, {}, &error);
                auto file = data::Context::make();
                file->setPersistentStoreCoordinator(coordinator);
                data::FetchRequest request("MVNStoreModificationEvent");
                for (const auto& object : file->executeFetchRequest(request, &error)) {
                    auto e = std::dynamic_pointer_cast<MVNStoreModificationEvent>(object);
                    // The objects are made anew instead of being copied across: the global count
                    // read from the file is all insertSave() needs to build the same contents. The
                    // file of save 7 yields 7, and insertSave(7) gives its ten changes again.
                    insertSave(*ctx, static_cast<int>(e->globalCount()));
                    // Fetches the stored values of each change and keeps the compiler from
                    // dropping the read, whose result is not used otherwise.
                    for (const auto& change : e->objectChanges()) benchmark::DoNotOptimize(change->propertyChangeValuesArchive());
                }
            }
            foundation::Error error;
            // One save for the objects of all the files, where the import has them arrive file by
            // file.
            ctx->save(&error);
        });
        target->dismantle();
    }
}
BENCHMARK(BM_BareReadAndOneSave)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_ExportEventFiles(benchmark::State& state) {
    auto& s = source();
    for (auto _ : state) {
        // The names inside hold just the count, as nothing parses them; a new folder for each run
        // keeps them from meeting files of an earlier one.
        const std::string folder = gRoot + "/export-" + std::to_string(gRun++);
        fs::create_directories(folder);
        MVNEventMigrator migrator(s.store);
        for (int count = 1; count <= kFiles; ++count) {
            std::promise<void> done;
            migrator.migrateLocalEventWithRevision(count, folder + "/" + std::to_string(count) + ".mvnevent", {200},
                                                   [&](auto) { done.set_value(); });
            done.get_future().wait();
        }
    }
}
BENCHMARK(BM_ExportEventFiles)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The files written straight: one binary store a save with the same objects made in it.
void BM_WriteFilesStraight(benchmark::State& state) {
    auto& s = source();
    auto model = s.store->managedObjectContext()->model();
    for (auto _ : state) {
        const std::string folder = gRoot + "/straight-" + std::to_string(gRun++);
        fs::create_directories(folder);
        for (int count = 1; count <= kFiles; ++count) {
            auto coordinator = data::PersistentStoreCoordinator::make(model);
            foundation::Error error;
            coordinator->addPersistentStore(data::kBinaryStoreType, folder + "/" + std::to_string(count) + ".mvnevent", {}, &error);
            auto file = data::Context::make();
            file->setPersistentStoreCoordinator(coordinator);
            // The same count as the file's name, so file 7 holds the objects the export writes for
            // save 7. The context was made on this thread and is used by it alone, hence no
            // performAndWait().
            insertSave(*file, count);
            file->save(&error);
        }
    }
}
BENCHMARK(BM_WriteFilesStraight)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A 12-megapixel photo as a camera writes it.
const std::string& photo() {
    // Encoded once and shared, so both photo benchmarks work on identical bytes. 4032 by 3024 is
    // 12,192,768 pixels. Each benchmark first asks for it ahead of its loop, which leaves the
    // encoding untimed.
    static const std::string bytes = [] {
        auto image = graphics::Image::filled(4032, 3024, graphics::Color(0.4, 0.5, 0.6));
        auto jpeg = graphics::encodeJPEG(image, 0.9);
        return std::string(jpeg.begin(), jpeg.end());
    }();
    return bytes;
}

void BM_PhotoRule(benchmark::State& state) {
    auto store = makeStore("photos", kStore);
    auto manager = std::make_unique<MVNCloudManager>(store, std::make_shared<MVNLocalCloudFileSystem>(gRoot + "/cloud"));
    const std::string name = "00a1b2c3d4e5f60718293a4b.jpg";
    const std::string thumb = "11a1b2c3d4e5f60718293a4b.jpg";
    const std::string download = manager->localDownloadDirectory() + "/" + name;
    foundation::writeFileAtomically(download, photo());
    // What the cloud is said to hold for this photo. The photo's checksum is the real MD5 of the
    // bytes written above; "x" can match no thumbnail, since an MD5 in hex has 32 digits.
    foundation::Dictionary entry{{"photoName", Value(name)}, {"thumbName", Value(thumb)},
                                 {"photoChecksum", Value(foundation::md5Hex(photo().data(), photo().size()))},
                                 {"thumbChecksum", Value(std::string("x"))}};
    // The key must be the name later handed to applyPhotoRule().
    manager->photoAndThumbDictrionary = foundation::Dictionary{{name, Value(entry)}};
    for (auto _ : state) {
        // Both results are removed with the clock stopped, so each pass begins with neither
        // picture in the image store and the deleting is not counted.
        state.PauseTiming();
        foundation::removeItem(store->imageStoreDirectory() + "/" + name);
        foundation::removeItem(store->imageStoreDirectory() + "/" + thumb);
        state.ResumeTiming();
        manager->applyPhotoRule(name, download);
    }
}
// No fixed number of passes here: one is short enough for the library to choose how many it needs.
BENCHMARK(BM_PhotoRule)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareDecodeScaleEncode(benchmark::State& state) {
    const auto& bytes = photo();
    for (auto _ : state) {
        // A view of the string's bytes; the decoder gets them without a copy.
        auto image = graphics::decodeImage(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        auto thumbnail = graphics::scaledToFill(image, graphics::Size{264, 264});
        // The cast keeps the value of the float, about 0.9900000095, which differs slightly from
        // the double 0.99. The thumbnail stays in memory and is not written to disk.
        benchmark::DoNotOptimize(graphics::encodeJPEG(thumbnail, static_cast<double>(0.99f)));
    }
}
BENCHMARK(BM_BareDecodeScaleEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

// Peak heap of an import of `count` files, measured outside the timed runs.
std::size_t peakOfImport(int count) {
    // Built first, so that making the source events does not count towards the peak.
    source();
    const std::size_t base = benchsupport::startPeak();
    importFiles(count);
    // The rise above the value startPeak() gave, so memory already in use, such as the source
    // store, is left out.
    return benchsupport::gPeakBytes - base;
}

}  // namespace

int main(int argc, char** argv) {
    char pattern[] = "/tmp/mooddiary-syncfiles-bench-XXXXXX";
    // Replaces the six X in place with a name not yet in use, so runs side by side do not share a
    // directory. gRoot can be set only after this.
    if (!mkdtemp(pattern)) return 1;
    gRoot = pattern;
    ::setenv("MOODDIARY_HOME", gRoot.c_str(), 1);
    benchsupport::useBundledResources();
    MVNSetLoggingLevel(0);
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The rows find their figures by benchmark name, so renaming a function means changing the
    // string here too.
    reporter.ratioRow("sync/import 1000 event files / bare read and one save", "BM_ImportEventFiles",
                      "BM_BareReadAndOneSave", 1.5, benchsupport::Clock::Real);
    reporter.ratioRow("sync/export 1000 event files / files written straight", "BM_ExportEventFiles",
                      "BM_WriteFilesStraight", 1.5, benchsupport::Clock::Real);
    reporter.ratioRow("sync/photo rule on 12 MP / bare decode, scale, encode", "BM_PhotoRule", "BM_BareDecodeScaleEncode",
                      1.2, benchsupport::Clock::Real);
    const double small = static_cast<double>(peakOfImport(kSmallCount));
    const double large = static_cast<double>(peakOfImport(kFiles));
    // Peaks of 40 MB and 50 MB, say, would give 1.25 and pass. If the small import shows no rise,
    // growth is 0, which the row counts as a failure instead of dividing by zero.
    const double growth = small > 0 ? large / small : 0;
    benchsupport::RatioReporter::valueRow("sync/import peak heap, 1000 files / 250 files", growth, "at most 1.50",
                                          growth > 0 && growth <= 1.5);
    benchmark::Shutdown();
    // The error code overload does not throw, so a file that cannot be removed does not change how
    // the program ends.
    std::error_code ignored;
    fs::remove_all(gRoot, ignored);
    return 0;
}
