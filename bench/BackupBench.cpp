// A backup and a restore of a diary of 1,000 entries, each with a photo (real JPEGs of 480 by 360, made once),
// against bare minizip: writing the same photos at level 1 (target at most 1.2), and unpacking them plus
// saving the same entries into a new store (target at most 1.5). The archive is checked to hold every photo
// before anything is timed, and the restored diary to hold every entry.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/backup/MoodDropboxHelper.h"
#include "app/backup/MoodJSONUtil.h"
#include "bench/BenchDiaryStore.h"
#include "bench/BenchResources.h"
#include "bench/RatioReporter.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/TimeZone.h"
#include "platform/foundation/Zip.h"
#include "platform/graphics/ImageCodec.h"

namespace {

// Entries and photos share this count, one photo to an entry. It drives the loops here and the
// checks in check(), but the row titles in main() spell out 1,000 and have to be changed along
// with it.
constexpr int kPhotos = 1000;

// The number is i + 1 in hexadecimal, padded with zeros to 24 digits, so i = 254 ends in
// "0ff.jpg". With ".jpg" that makes 28 characters, well within the buffer. The image store, the
// entries and both bare runs build their names here, which is what ties a photo to its entry.
std::string photoName(int i) {
    char name[40];
    std::snprintf(name, sizeof name, "%024x.jpg", i + 1);
    return name;
}

// A photo-like picture: soft gradients with a fine texture, different for each i.
std::vector<std::uint8_t> jpeg(int i) {
    const int w = 480, h = 360;
    std::vector<std::uint8_t> pixels(static_cast<size_t>(w) * h * 4);
    // The seed depends on i alone, so each run of the bench makes the same pictures. It must not
    // be zero, since the xorshift steps below would then yield zero for ever; for i below 1,000
    // the sum stays under 2^32 and cannot wrap round to it.
    uint32_t noise = 2463534242u + static_cast<uint32_t>(i) * 7919u;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            noise ^= noise << 13; noise ^= noise >> 17; noise ^= noise << 5;
            auto* p = &pixels[(static_cast<size_t>(y) * w + x) * 4];
            // The low four bits give 0 to 15, so the grain runs from -8 to 7. One value serves all
            // three colours of a pixel, which changes its brightness rather than its hue.
            const int grain = static_cast<int>(noise & 15) - 8;
            // The remainder keeps the gradient within 0 to 255, but the grain can still push it
            // out at either end, hence the clamp. For i = 1 and x = 240 the gradient is 127 + 37 =
            // 164, and a grain of -8 makes it 156.
            p[0] = static_cast<std::uint8_t>(std::clamp((x * 255 / w + i * 37) % 256 + grain, 0, 255));
            p[1] = static_cast<std::uint8_t>(std::clamp((y * 255 / h + i * 11) % 256 + grain, 0, 255));
            p[2] = static_cast<std::uint8_t>(std::clamp(((x + y) * 128 / (w + h) + i * 5) % 256 + grain, 0, 255));
            p[3] = 255;
        }
    auto bytes = graphics::encodeJPEG(graphics::Image::fromPixels(w, h, w * 4, pixels), 0.9);
    if (bytes.empty()) benchdiary::die("no JPEG");
    return bytes;
}

// Member order matters: photos reads root.path in its initialiser, so root comes first, and app
// comes last so that it is destroyed before the folder it was launched on.
struct Diary {
    benchdiary::EntriesRoot root{"backup-bench", kPhotos, 86400, [](int i, MoodDescription& d) {
                                     d.setComment("Day " + std::to_string(i) + " #walk");
                                     d.setPhotoName(photoName(i));
                                 }};
    std::string photos = foundation::joinPath(root.path, "photos");
    std::string archive;
    uint64_t photoBytes = 0;
    std::unique_ptr<benchdiary::LaunchedApp> app;

    Diary() {
        // The photos once, into the image store and a copy beside it for the bare runs.
        std::filesystem::create_directories(photos);
        const auto store = foundation::joinPath(root.path, std::string("Library/") + kMoodImageStoreDirectoryName);
        std::filesystem::create_directories(store);
        for (int i = 0; i < kPhotos; ++i) {
            // Each photo is encoded once and the same bytes go to both folders, so the app and the
            // bare runs compress identical input. photoBytes counts them once.
            const auto bytes = jpeg(i);
            photoBytes += bytes.size();
            const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            if (!foundation::writeFileAtomically(foundation::joinPath(store, photoName(i)), view) ||
                !foundation::writeFileAtomically(foundation::joinPath(photos, photoName(i)), view))
                benchdiary::die("cannot write the photos");
        }
        // The app is launched only when the image store is complete.
        app = std::make_unique<benchdiary::LaunchedApp>(root.path);
    }
};

// Built on the first call, which check() makes, so the costly setup stays out of the timed loops.
// Whatever the diary needs, such as the resources and the time zone, must be set before that call.
Diary& diary() {
    static Diary d;
    return d;
}

// The path is returned as soon as createBackup returns, and the callback writes to a local by
// reference. This therefore relies on the callback having run by then.
std::string backup() {
    std::string made;
    MoodDropboxHelper::sharedHelper()->createBackup(false, [&](const std::optional<std::string>& path,
                                                               const std::optional<foundation::Error>& error) {
        if (!path) benchdiary::die("no backup: " + (error ? error->description : std::string()));
        made = *path;
    });
    return made;
}

// Only a failure is handled here. Work that goes on after a restore is left to the callers:
// check() runs the driver until idle, and BM_Restore waits on the clean-up queue.
void restore(const std::string& path) {
    MoodDropboxHelper::sharedHelper()->restoreWithBackupFilePath(path, [](const std::optional<foundation::Error>& error) {
        if (error) benchdiary::die("no restore: " + error->description);
    });
}

std::string readAll(const std::string& path) {
    return foundation::stringWithContentsOfFile(path).value_or(std::string());
}

// The photos of the copy, each read whole and written at level 1, as the backup does.
void bareZip(const std::string& path) {
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip) benchdiary::die("bare zip");
    for (int i = 0; i < kPhotos; ++i) {
        const auto bytes = readAll(foundation::joinPath(diary().photos, photoName(i)));
        zip_fileinfo info{};
        // The prefix, leading slash included, is the one check() looks for in the app's own
        // archive.
        const std::string name = "/imageStore/" + photoName(i);
        // The chain stops at the first step that fails, so nothing is written to an entry that did
        // not open. The last two arguments are the compression level and the zip64 flag.
        if (zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 1, 1) != ZIP_OK ||
            zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size())) != ZIP_OK ||
            zipCloseFileInZip(zip) != ZIP_OK)
            benchdiary::die("bare zip entry");
    }
    // Closing writes the archive's central directory, without which the file cannot be read, so
    // its result counts as much as that of the writes.
    if (zipClose(zip, nullptr) != ZIP_OK) benchdiary::die("bare zip close");
}

// Every entry of the archive unpacked into a fresh folder, then the same entries saved into a new store.
void bareRestore(const std::string& archive, const std::string& folder) {
    // Each run starts from nothing; a Model.sqlite kept from the run before would be opened again
    // and gain another 1,000 entries.
    std::filesystem::remove_all(folder);
    // Only this subfolder is made, so an entry in any other folder would fail at the open below.
    std::filesystem::create_directories(folder + "/imageStore");
    unzFile zip = unzOpen64(archive.c_str());
    if (!zip) benchdiary::die("bare unzip");
    std::vector<char> buffer(64 * 1024);
    for (int status = unzGoToFirstFile(zip); status == UNZ_OK; status = unzGoToNextFile(zip)) {
        char name[512];
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
            unzOpenCurrentFile(zip) != UNZ_OK)
            benchdiary::die("bare unzip entry");
        // The photos' names begin with a slash, so they are appended without a separator.
        const std::string target = folder + name;
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) benchdiary::die("bare unzip write " + target);
        int got;
        while ((got = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0)
            if (::write(fd, buffer.data(), static_cast<size_t>(got)) != got) benchdiary::die("bare unzip write");
        ::close(fd);
        // The loop above ends on 0 at the end of the entry or on a negative error, told apart
        // here. Closing an entry that was read to its end also reports a checksum mismatch.
        if (got < 0 || unzCloseCurrentFile(zip) != UNZ_OK) benchdiary::die("bare unzip read");
    }
    unzClose(zip);
    foundation::Error error;
    auto model = MoodModel::load(&error);
    auto coordinator = data::PersistentStoreCoordinator::make(model);
    if (!coordinator->addPersistentStore(data::kSQLiteStoreType, folder + "/Model.sqlite", {}, &error))
        benchdiary::die(error.localizedDescription());
    auto context = data::Context::make(data::Context::ConcurrencyType::Confinement);
    context->setPersistentStoreCoordinator(coordinator);
    for (int i = 0; i < kPhotos; ++i) {
        auto record = context->insert<MoodRecord>(kMoodRecordEntityName);
        // Levels run from 1 to 10. Entries 0, 1 and 2 get 1, 8 and 5, and any ten in a row use
        // each level once, because 7 and 10 share no factor.
        record->setMoodLevel(1 + (i * 7) % 10);
        // Entry 0 is the newest and each later one lies 86,400 seconds further back, the step also
        // given to the diary's root.
        record->setDate(foundation::Date::fromReferenceInterval(benchdiary::newestEntry() - 86400.0 * i));
        auto description = context->insert<MoodDescription>(kMoodDescriptionEntityName);
        description->setComment("Day " + std::to_string(i) + " #walk");
        description->setPhotoName(photoName(i));
        record->setMoodDescription(description);
    }
    if (!context->save(&error)) benchdiary::die(error.localizedDescription());
}

// The delegate is asked for its context on each call, so no pointer from before a restore is kept.
size_t entryCount() {
    return diary().app->delegate->managedObjectContext()->countForFetchRequest(data::FetchRequest(kMoodRecordEntityName),
                                                                               nullptr);
}

// Must run before the benchmarks, as it sets the archive path that both restore benchmarks read.
void check() {
    diary().archive = foundation::joinPath(diary().root.path, "kept.backup");
    foundation::removeItem(diary().archive);
    if (!foundation::moveItem(backup(), diary().archive)) benchdiary::die("cannot keep the archive");
    auto reader = foundation::ZipReader::open(diary().archive);
    size_t images = 0;
    // An archive that cannot be opened counts as one without entries, so it ends in the message
    // about 0 photos.
    for (const auto& entry : reader ? reader->entries() : std::vector<foundation::ZipEntryInfo>{})
        if (entry.name.rfind("/imageStore/", 0) == 0) ++images;
    if (images != kPhotos) benchdiary::die("the archive holds " + std::to_string(images) + " photos");
    restore(diary().archive);
    // Lets the work waiting on the app's driver run before the entries are counted.
    diary().app->driver->runUntilIdle();
    if (entryCount() != kPhotos) benchdiary::die("the restore holds " + std::to_string(entryCount()) + " entries");
    std::printf("photos: %d, %.1f MB; archive %.1f MB\n", kPhotos, diary().photoBytes / 1e6,
                std::filesystem::file_size(diary().archive) / 1e6);
}

void BM_Backup(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(backup());
}

void BM_BareZip(benchmark::State& state) {
    const auto path = foundation::joinPath(diary().root.path, "bare.zip");
    for (auto _ : state) {
        foundation::removeItem(path);
        bareZip(path);
    }
}

// Until "Restore completed!"; the replaced diary's removal that follows on its own queue is waited for
// between the runs, untimed, so that runs do not overlap.
void BM_Restore(benchmark::State& state) {
    for (auto _ : state) {
        restore(diary().archive);
        state.PauseTiming();
        MoodDropboxHelper::cleanUpQueue()->sync([] {});
        state.ResumeTiming();
    }
}

void BM_BareRestore(benchmark::State& state) {
    const auto folder = foundation::joinPath(diary().root.path, "bare-restore");
    for (auto _ : state) bareRestore(diary().archive, folder);
}

// The count is fixed at three because a single run is long. Wall time is measured, which includes
// waiting for files and other threads, and the ratio rows in main() compare the same clock.
BENCHMARK(BM_Backup)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BareZip)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Restore)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BareRestore)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchsupport::useBundledResources();
    // A fixed zone keeps the runs independent of the machine's setting. It has to precede check(),
    // which builds the diary.
    foundation::TimeZone::setCurrent(foundation::TimeZone::named("Europe/Berlin").value());
    benchmark::Initialize(&argc, argv);
    check();
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.ratioRow("Backup of 1,000 photos / bare minizip at level 1", "BM_Backup", "BM_BareZip", 1.2,
                      benchsupport::Clock::Real);
    reporter.ratioRow("Restore of 1,000 photos / bare unpack and a new store", "BM_Restore", "BM_BareRestore", 1.5,
                      benchsupport::Clock::Real);
    benchmark::Shutdown();
    // The diary is a static, so without this the app would be torn down only during static
    // destruction, after main() has returned.
    diary().app.reset();
    return 0;
}
