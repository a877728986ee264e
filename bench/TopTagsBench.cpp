// The positive top-tags page's reload (view loaded, in the window) over 20,000 entries with 1,000 tags and
// 2,000 photos on the iphone12pro: the tags with their records, the recount, the ranking, the rows and the
// strip, against the bare work: SQLite giving sum and count per tag in one GROUP BY over the link table joined
// to the records, the same filter and sort in plain C++, and the photo query. The results are checked equal
// before timing. Also the reload's split into load, rows and strip. The menu builds the views of the rows
// within reach of what shows only, as it scrolls.
// Run: bin/bench/top_tags_bench [--benchmark_repetitions=3]
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/core/MoodAppDelegate.h"
#include "app/main/MoodTabBarController.h"
#include "app/statistics/MoodSummaryViewController.h"
#include "app/statistics/MoodTopTagRanking.h"
#include "app/statistics/MoodTopTagsViewController.h"
#include "bench/BenchDiaryStore.h"
#include "bench/BenchResources.h"
#include "bench/RatioReporter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/shell/HeadlessDriver.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ImageLoader.h"
#include "tests/support/AppServicesReset.h"
#include "tests/support/DiaryBuilder.h"
#include "tests/support/PastTutorial.h"

namespace {

using benchdiary::die;

// One launched app with its diary, shared by the benchmarks through app(). The constructor leaves
// the positive page on screen with its images loaded, so that the first timed reload starts from a
// settled state.
struct App {
    std::string root;
    std::unique_ptr<shell::HeadlessDriver> driver;
    std::shared_ptr<MoodAppDelegate> delegate;
    std::shared_ptr<MoodTopTagsViewController> page;
    std::size_t entries = 0;

    App() {
        // mkdtemp writes the name it chose over the X's, so the pattern has to be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/top-tags-bench-XXXXXX";
        root = mkdtemp(pattern);
        testsupport::resetAppServices();
        shell::HeadlessOptions options;
        options.dataRoot = root;
        options.profile = "iphone12pro";
        if (!testsupport::startPastTutorial(options, driver, delegate)) die("no launch");
        testsupport::DiaryOptions diary;
        diary.years = 0;
        // At five entries a day, 20,000 entries take 4,000 days: the last day and 3,999 extra
        // ones. A photo on one entry in ten then makes 2,000.
        diary.extraDays = 3999;
        diary.lastDay = foundation::Date::now();
        diary.minPerDay = diary.maxPerDay = 5;
        diary.localTimes = {7 * 60, 10 * 60, 13 * 60, 17 * 60, 21 * 60};
        diary.tagCount = 1000;
        diary.photoEvery = 10;
        const auto plan = testsupport::diaryEntries(diary);
        entries = plan.size();
        testsupport::insertDiary(*delegate->managedObjectContext(), plan, 4);
        // The bare queries read the SQLite file through a connection of their own, so the diary
        // has to be in the file and not just in the context.
        delegate->saveContext();
        driver->runUntilIdle();
        driver->tap("summaryTab");
        driver->advance(1);
        driver->tap("summaryPositiveButton");
        ui::finishAllAnimations();
        driver->runUntilIdle();
        // The cast gives null for a controller of another class, which the check below catches
        // together with a view that has not loaded or has no window.
        page = std::dynamic_pointer_cast<MoodTopTagsViewController>(
            delegate->tabBarController()->summaryController()->controllers().at(1));
        if (!page || !page->isViewLoaded() || !page->view()->window()) die("the positive page is not on screen");
        settleImages();
    }
    // The directory goes last because the store file lies in it. After main has taken the app down
    // by hand, the pointers are null and the directory is gone, so this does nothing more.
    ~App() {
        page.reset();
        driver.reset();
        delegate.reset();
        std::filesystem::remove_all(root);
    }
    // Waits for the image loads still pending, then lets the run loop empty. Without it, loads
    // started by one reload would run on into the time of the next.
    static void settleImages() {
        auto loader = ui::ImageLoader::shared();
        foundation::RunLoop::runUntil([&] { return loader->pendingCount() == 0; }, 30);
        foundation::RunLoop::runUntilIdle();
    }
    std::string storePath() const { return root + "/Library/Model.sqlite"; }
};

// The app is launched on the first call. main makes that call before it runs the benchmarks, so
// neither the launch nor the filling of the diary is timed.
App& app() {
    static App instance;
    return instance;
}

struct BareTag {
    std::string name;
    int64_t sum = 0, count = 0;
};

struct BareResult {
    std::vector<BareTag> tags;
    std::vector<std::string> photos;  // identifiers, oldest first
};

// The bare work on a connection of its own, statements prepared once.
class Bare {
public:
    explicit Bare(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) die("no store");
        // The joins are inner ones, so a tag without records gives no row and the count is at
        // least 1 in each row that comes back. run() reads the columns by position: name, sum,
        // count.
        prepare("SELECT t.A_tagName, SUM(r.A_moodLevel), COUNT(*) FROM L_MoodRecord_moodTags l "
                "JOIN T_MoodTag t ON t.Z_PK = l.Z_MEMBER JOIN T_MoodRecord r ON r.Z_PK = l.Z_OWNER GROUP BY t.Z_PK",
                &tags_);
        prepare("SELECT r.A_uniqueIdentifier, d.A_thumbName FROM T_MoodRecord r JOIN T_MoodDescription d "
                "ON d.Z_PK = r.R_moodDescription WHERE d.A_photoName IS NOT NULL AND d.A_photoName != '' "
                "AND r.A_moodLevel >= 6 ORDER BY r.A_date",
                &photos_);
    }
    ~Bare() {
        // Statements are finalized before the close, since sqlite3_close refuses a connection that
        // still has some.
        sqlite3_finalize(tags_);
        sqlite3_finalize(photos_);
        sqlite3_close(db_);
    }
    BareResult run() {
        BareResult result;
        while (sqlite3_step(tags_) == SQLITE_ROW) {
            BareTag tag{reinterpret_cast<const char*>(sqlite3_column_text(tags_, 0)), sqlite3_column_int64(tags_, 1),
                        sqlite3_column_int64(tags_, 2)};
            // An average above 5, tested in whole numbers: three records with a sum of 16 stay (16
            // > 15), with a sum of 15 they go.
            if (tag.sum > 5 * tag.count) result.tags.push_back(std::move(tag));
        }
        // Rewinds the statement, which is prepared once, so that the next run starts at the first
        // row again.
        sqlite3_reset(tags_);
        std::sort(result.tags.begin(), result.tags.end(), [](const BareTag& a, const BareTag& b) {
            // Compares the averages without dividing: 20 over 3 records against 13 over 2 gives 40
            // against 39, so the first ranks higher. The counts are positive, so multiplying keeps
            // the order.
            const int64_t l = a.sum * b.count, r = b.sum * a.count;
            if (l != r) return l > r;
            // Only equal averages get here. The figure is twice the count times the average's
            // distance from 5.5, so above 5.5 more records rank first: 14 over 2 gives 6, 7 over 1
            // gives 3. Below 5.5 fewer records do: 16 over 3 gives -1, 32 over 6 gives -2. At
            // exactly 5.5 both give 0 and the name decides.
            const int64_t sa = 2 * a.sum - 11 * a.count, sb = 2 * b.sum - 11 * b.count;
            if (sa != sb) return sa > sb;
            return a.name < b.name;
        });
        while (sqlite3_step(photos_) == SQLITE_ROW) {
            result.photos.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(photos_, 0)));
            // The thumbnail name is not kept, but it is read so that fetching the column counts as
            // part of the bare work.
            benchmark::DoNotOptimize(sqlite3_column_text(photos_, 1));
        }
        sqlite3_reset(photos_);
        return result;
    }

private:
    void prepare(const char* sql, sqlite3_stmt** statement) {
        if (sqlite3_prepare_v2(db_, sql, -1, statement, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db_));
    }
    sqlite3* db_ = nullptr;
    sqlite3_stmt* tags_ = nullptr;
    sqlite3_stmt* photos_ = nullptr;
};

// The page and the bare work agree: tags, figures and order, and the strip's entries.
void checkEqual() {
    auto& a = app();
    a.page->reloadMoodRecords();
    Bare bare(a.storePath());
    const BareResult expected = bare.run();
    const auto& rows = a.page->topTags();
    if (rows.size() != expected.tags.size()) die("tag count differs");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& e = expected.tags[i];
        if (rows[i].levelSum != e.sum || rows[i].frequency != e.count) die("figures differ at " + std::to_string(i));
        // Names may differ in order only where both keys tie (the page folds case and accents).
        if (rows[i].tagName != e.name && (i == 0 || MoodTopTagRanksBefore(rows[i - 1], rows[i], false) ==
                                                        MoodTopTagRanksBefore(rows[i], rows[i - 1], false)))
            die("order differs at " + std::to_string(i));
    }
    const auto& photos = a.page->recordsWithPhotos();
    if (photos.size() != expected.photos.size()) die("photo count differs");
    for (std::size_t i = 0; i < photos.size(); ++i)
        if (photos[i].uniqueIdentifier != expected.photos[i]) die("photos differ at " + std::to_string(i));
    // The menu holds every tag as a row; only those within reach of the visible part have views.
    const auto& menu = *a.page->menu();
    if (menu.numberOfRows() != rows.size()) die("menu rows differ");
    // The rows that fit the visible height, the margin above and below, and one more because a
    // scrolled menu can show part of a row at each end.
    const double rowsInReach =
        menu.bounds().height() / MoodTopTagsViewController::moodViewHeight() + 2 * MoodScrollMenu::kRowMargin + 1;
    // No views at all would pass the upper limit, so emptiness is checked on its own.
    if (menu.views().empty() || double(menu.views().size()) > rowsInReach) die("row views not those within reach");
    std::printf("tags shown: %zu, row views: %zu, photos: %zu, item views: %zu\n", rows.size(), menu.views().size(),
                photos.size(), a.page->carousel()->indexesForVisibleItems().size());
}

void BM_Reload(benchmark::State& state) {
    auto& a = app();
    for (auto _ : state) {
        a.page->reloadMoodRecords();
        // Inside the loop, so the time covers the images that the reload asks for.
        App::settleImages();
    }
    state.counters["tags"] = double(a.page->topTags().size());
}

void BM_ReloadLoad(benchmark::State& state) {
    auto& a = app();
    auto context = a.delegate->managedObjectContext();
    for (auto _ : state) {
        // The two loads without any views: the photo records, then the tag figures and their
        // ranking. The flag is the one checkEqual ranks the positive page with.
        benchmark::DoNotOptimize(MoodTopTagsViewController::photosOfKind(*context, false));
        benchmark::DoNotOptimize(MoodTopTagRanking(MoodTopTagLoadFigures(*context), false));
    }
}

void BM_ReloadRows(benchmark::State& state) {
    auto& a = app();
    for (auto _ : state) a.page->updateTopTagViews();
}

void BM_ReloadStrip(benchmark::State& state) {
    auto& a = app();
    for (auto _ : state) {
        a.page->updatePhotoViews();
        App::settleImages();
    }
}

void BM_Bare(benchmark::State& state) {
    // Opening the connection and preparing the statements stay outside the loop. Timed are the two
    // queries, the filter and the sort.
    Bare bare(app().storePath());
    for (auto _ : state) benchmark::DoNotOptimize(bare.run());
}

// A fixed number of passes, so the library does not run trial rounds to choose one for itself.
BENCHMARK(BM_Reload)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Bare)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReloadLoad)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReloadRows)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReloadStrip)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::useBundledResources();
    benchmark::Initialize(&argc, argv);
    std::printf("entries: %zu\n", app().entries);
    // Runs before any timing, so figures are printed only for a page and bare queries that gave
    // the same result.
    checkEqual();
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.ratioRow("top tags reload, rows and strip / bare SQLite GROUP BY, sort and photo query", "BM_Reload",
                      "BM_Bare", 1.5);
    reporter.splitLine("reload", "BM_Reload",
                       {{"load", "BM_ReloadLoad"}, {"rows", "BM_ReloadRows"}, {"strip", "BM_ReloadStrip"}});
    benchmark::Shutdown();
    const std::string root = app().root;
    // Taken down here and not left to ~App, which runs after main, when other statics may already
    // be gone. The store file is removed once nothing here holds the app any longer.
    app().page.reset();
    app().driver.reset();
    app().delegate.reset();
    testsupport::resetAppServices();
    std::filesystem::remove_all(root);
    return 0;
}
