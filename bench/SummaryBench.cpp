// The Summary's reload of "From first record" over ten years of entries (about 20,000) on the iphone12pro at
// scale 3: fetch, averages, the three trend fits and the three chart images, against the bare libraries doing
// the same work: one prepared SQLite statement (date, level, ordered) with SQL AVGs for the bars, the same fit
// functions called directly, and bare Cairo and Pango drawing the same marks into three surfaces. Also the
// reload's own split into fetch, fit and drawing.
// Run: bin/bench/summary_bench [--benchmark_repetitions=3]
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/core/MoodAppDelegate.h"
#include "app/main/MoodTabBarController.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/statistics/MoodDrawChart.h"
#include "app/statistics/MoodSummaryTotalViewController.h"
#include "app/statistics/MoodSummaryViewController.h"
#include "app/statistics/numerics/MoodSpline.h"
#include "bench/BarePango.h"
#include "bench/BenchResources.h"
#include "bench/RatioReporter.h"
#include "platform/foundation/TimeZone.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/RecordingCanvas.h"
#include "platform/shell/HeadlessDriver.h"
#include "tests/support/AppServicesReset.h"
#include "tests/support/DiaryBuilder.h"
#include "tests/support/PastTutorial.h"

namespace {

// Leaves through std::exit with status 1, so a caller's script can tell a failed setup from a
// finished run. The noreturn mark lets callers go straight on without handling a return.
[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(1);
}

// Pixels per point for the bare surfaces. BM_Bare multiplies the surface size by it and scales the
// context by the same factor, so bareDraw can work in points.
constexpr double kScale = 3;

// The app launched once over a ten-year diary; the totals page loaded.
struct App {
    std::string root;
    std::unique_ptr<shell::HeadlessDriver> driver;
    std::shared_ptr<MoodAppDelegate> delegate;
    std::shared_ptr<MoodSummaryTotalViewController> page;
    std::size_t entries = 0;

    // The order matters: time zone first, then clean services, then the launch, and the diary only
    // after it because inserting needs the delegate's context. The page's view comes last, when
    // the records are there to be shown.
    App() {
        // mkdtemp writes the final name into this buffer, so it has to be a writable array and not
        // a string literal.
        char pattern[] = "/tmp/summary-bench-XXXXXX";
        root = mkdtemp(pattern);
        // Sets the zone of the C library, which BM_Bare's localtime_r reads; the call after tzset
        // sets the zone of the app's own date code. The two must agree, or the bare charts would
        // place entries at other hours and weekdays.
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        foundation::TimeZone::setCurrent(foundation::TimeZone::named("Europe/Berlin").value());
        testsupport::resetAppServices();
        shell::HeadlessOptions options;
        options.dataRoot = root;
        options.profile = "iphone12pro";
        if (!testsupport::startPastTutorial(options, driver, delegate)) die("no launch");
        testsupport::DiaryOptions diary;
        diary.years = 10;
        diary.lastDay = foundation::Date::now();
        diary.minPerDay = 4;
        diary.maxPerDay = 7;
        // Minutes after midnight: 9 * 60 + 30 is 570, or 09:30. There are seven times, as many as
        // maxPerDay asks for.
        diary.localTimes = {7 * 60, 9 * 60 + 30, 12 * 60 + 10, 14 * 60 + 45, 17 * 60 + 20, 19 * 60 + 50, 22 * 60 + 15};
        diary.tagCount = 8;
        const auto plan = testsupport::diaryEntries(diary);
        entries = plan.size();
        testsupport::insertDiary(*delegate->managedObjectContext(), plan, 0);
        // BM_Bare reads the database file through its own connection, so the entries have to be
        // saved there and not just held in the context.
        delegate->saveContext();
        // Lets work queued by the insert and the save finish here, so that it doesn't run inside
        // the first timed loop.
        driver->runUntilIdle();
        foundation::UserDefaults::standard()->setInteger(kMoodSummaryChartTypeKey, 0);
        page = std::dynamic_pointer_cast<MoodSummaryTotalViewController>(
            delegate->tabBarController()->summaryController()->controllers().at(0));
        // Called for its effect: it loads the view now, so the first timed reload doesn't pay for
        // that.
        page->view();
    }
    // Releases the app's objects before deleting the directory they use. main has normally done
    // both already; resetting an empty pointer and removing a missing directory do nothing, so the
    // second pass at exit is harmless.
    ~App() {
        page.reset();
        driver.reset();
        delegate.reset();
        std::filesystem::remove_all(root);
    }
    std::string storePath() const { return root + "/Library/Model.sqlite"; }
};

// The static is built on the first call and shared afterwards. Benchmarks call this ahead of their
// loops, so the launch and the diary stay out of the measured time.
App& app() {
    static App instance;
    return instance;
}

std::vector<MoodChartSample> fetchSamples() {
    data::FetchRequest request(kMoodRecordEntityName);
    // Ascending by date. BM_ReloadFit takes front() and back() as the earliest and latest entry
    // and would get a wrong span from any other order.
    request.sortDescriptors = {{"date", true}};
    foundation::Error error;
    return MoodChartSamples(
        moodObjectsOfClass<MoodRecord>(app().delegate->managedObjectContext()->executeFetchRequest(request, &error)));
}

// The three fits of a reload, as the images make them.
void fitAll(const std::vector<double>& trendX, const std::vector<double>& weekX, const std::vector<double>& dayX,
            const std::vector<double>& y) {
    const int m = int(y.size());
    // Sized for the largest fit, 14 coefficients; the fits with 10 use the front of the same
    // buffers.
    std::vector<double> c(14), e(14), r(y.size());
    double mean = 0;
    for (const auto* x : {&trendX, &weekX, &dayX}) {
        // The pointer comparison picks out the trend, which gets 14 coefficients; the weekly and
        // daily positions get 10.
        const int n = x == &trendX ? 14 : 10;
        MoodSplineFitCentered(m, x->data(), y.data(), n, c.data(), &mean);
        // Distance of each entry from its fitted curve, without sign. The second fit runs over
        // these distances and so gives the typical spread around the curve, which is drawn as the
        // band.
        for (int i = 0; i < m; ++i) r[size_t(i)] = std::fabs(y[size_t(i)] - MoodSplineEvaluate(n, c.data(), (*x)[size_t(i)], mean));
        MoodSplineFit(m, x->data(), r.data(), n, e.data());
        benchmark::DoNotOptimize(e.data());
    }
}

void BM_Reload(benchmark::State& state) {
    auto& a = app();
    // Times the page's complete reload; BM_ReloadFetch, BM_ReloadFit and BM_ReloadDraw time parts
    // of it separately.
    for (auto _ : state) a.page->reloadMoodRecords();
    state.counters["entries"] = double(a.page->recordCount());
}

void BM_ReloadFetch(benchmark::State& state) {
    app();
    for (auto _ : state) benchmark::DoNotOptimize(fetchSamples());
}

void BM_ReloadFit(benchmark::State& state) {
    app();
    const auto samples = fetchSamples();
    const auto calendar = foundation::Calendar::current();
    for (auto _ : state) {
        std::vector<double> trendX, weekX, dayX, y;
        const double t0 = samples.front().date.timeIntervalSince1970();
        // The extra 0.02 here and the 0.01 below keep positions strictly between 0 and 10 and the
        // divisor above zero. With a span of 100 seconds the first entry lands near 0.001 and the
        // last near 9.999; a single entry gives 10 * 0.01 / 0.02 = 5, the middle.
        const double P = samples.back().date.timeIntervalSince1970() - t0 + 0.02;
        for (const auto& s : samples) {
            trendX.push_back(10 * (s.date.timeIntervalSince1970() - t0 + 0.01) / P);
            weekX.push_back(10 * MoodChartWeeklyPosition(s.date, calendar));
            dayX.push_back(10 * MoodChartDailyPosition(s.date, calendar));
            // Puts a level in the middle of its tenth of the height: level 1 becomes 0.05 and
            // level 10 becomes 0.95.
            y.push_back((s.level - 0.5) / 10);
        }
        fitAll(trendX, weekX, dayX, y);
    }
}

void BM_ReloadDraw(benchmark::State& state) {
    app();
    const auto samples = fetchSamples();
    const graphics::Size size = MoodSummaryTotalViewController::frameForFirstChart().size;
    // The images are given samples, not fitted curves, so their own fits count here too. This time
    // therefore overlaps BM_ReloadFit, and the parts of the split needn't add up to the reload.
    for (auto _ : state) {
        benchmark::DoNotOptimize(MoodDrawChart::drawAlltimeChartImage(samples, size));
        benchmark::DoNotOptimize(MoodDrawChart::drawWeeklyChartImage(samples, size, false));
        benchmark::DoNotOptimize(MoodDrawChart::drawDailyChartImage(samples, size, false));
    }
}

// The bare work: SQLite, the fits, Cairo and Pango.
struct BareMarks {
    std::vector<double> x, trend, band;  // 100 trend positions, values and half-widths
    // One dot per entry, in the same units as the trend: x from 0 to 10, y as a fraction of the
    // height.
    std::vector<double> dotX, dotY;
};

// Fits the curve with n coefficients, fits the absolute distances from it, then samples both at
// 100 positions for bareDraw.
BareMarks bareMarks(const std::vector<double>& x, const std::vector<double>& y, int n) {
    const int m = int(y.size());
    std::vector<double> c(static_cast<size_t>(n)), e(static_cast<size_t>(n)), r(y.size());
    double mean = 0;
    MoodSplineFitCentered(m, x.data(), y.data(), n, c.data(), &mean);
    for (int i = 0; i < m; ++i) r[size_t(i)] = std::fabs(y[size_t(i)] - MoodSplineEvaluate(n, c.data(), x[size_t(i)], mean));
    MoodSplineFit(m, x.data(), r.data(), n, e.data());
    BareMarks marks;
    double s = 0;
    // The step is 10 / 99, so 100 positions run from 0 to 10 with both ends included.
    for (int k = 0; k < 100; ++k, s += 0.10101010101010101) {
        marks.x.push_back(s);
        marks.trend.push_back(MoodSplineEvaluate(n, c.data(), s, mean));
        double band = MoodSplineEvaluate(n, e.data(), s, 0);
        // Keeps the half-width positive where the fitted spread comes near zero or below it. The
        // replacement meets the plain value at the threshold, 0.0004 / 0.02 = 0.02, then shrinks
        // smoothly: a spread of 0 gives 0.01 and one of -0.02 about 0.0067.
        if (band < 0.02) band = 0.0004 / (0.04 - band);
        marks.band.push_back(band);
    }
    marks.dotX = x;
    marks.dotY = y;
    return marks;
}

void bareDraw(cairo_t* cr, benchsupport::BarePango& pango, const BareMarks& marks, double W, double H,
              const std::vector<std::string>& labels, int lines) {
    cairo_set_source_rgba(cr, 199 / 255.0, 202 / 255.0, 157 / 255.0, 1);
    PangoLayout* layout = pango_layout_new(pango.context);
    pango_layout_set_font_description(layout, pango.font);
    // The text is drawn before the axis is flipped below; after the flip it would come out
    // mirrored.
    for (size_t i = 0; i < labels.size(); ++i) {
        pango_layout_set_text(layout, labels[i].c_str(), -1);
        cairo_move_to(cr, W / double(labels.size()) * double(i), H - 20);
        pango_cairo_show_layout(cr, layout);
    }
    g_object_unref(layout);
    cairo_set_source_rgb(cr, 0, 0, 0);
    // Positions are rounded down to a tenth of a point. Six lines cut the width into seven equal
    // columns.
    for (int i = 1; i <= lines; ++i) cairo_rectangle(cr, std::floor(W * i / (lines + 1) / 0.1) * 0.1, 0, 0.1, H);
    // Shifted up by half a row, so the lines run through the middle of the ten rows, where the
    // levels lie: the first is at about 0.05 H from the top, the height of level 10.
    for (int i = 1; i <= 10; ++i) cairo_rectangle(cr, 0, std::floor(H / 10 * i / 0.1) * 0.1 - H / 20, W, 0.1);
    cairo_fill(cr);
    cairo_save(cr);
    // Turns the y axis upwards with its origin at the bottom, so a value of 0.95 is drawn at 0.05
    // H from the top.
    cairo_translate(cr, 0, H);
    cairo_scale(cr, 1, -1);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // Side 1 outlines the area above the band's upper edge, side -1 the area below its lower edge.
    // The corners lie 100 points outside the chart, so the closing edges of the outline aren't
    // seen when it is stroked.
    for (int side : {1, -1}) {
        cairo_move_to(cr, -100, side > 0 ? H + 100 : -100);
        for (size_t k = 0; k < marks.x.size(); ++k)
            cairo_line_to(cr, W / 10 * marks.x[k], H * (marks.trend[k] + side * marks.band[k]));
        cairo_line_to(cr, W + 100, side > 0 ? H + 100 : -100);
        cairo_close_path(cr);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.05);
        // Preserve keeps the path, which the white stroke that follows needs again.
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_set_line_width(cr, 0.2);
        cairo_stroke(cr);
    }
    // No colour is set here: the trend line and the dots keep the white left by the loop above.
    cairo_move_to(cr, 0, H * marks.trend[0]);
    for (size_t k = 1; k < marks.x.size(); ++k) cairo_line_to(cr, W / 10 * marks.x[k], H * marks.trend[k]);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    // One fill a dot, as the chart paints them.
    for (size_t i = 0; i < marks.dotX.size(); ++i) {
        cairo_arc(cr, W / 10 * marks.dotX[i], H * marks.dotY[i], 1, 0, 2 * M_PI);
        cairo_fill(cr);
    }
    // Drops the flip, so the horizontal lines below are again measured from the top. They are
    // repeated to lie over the dots.
    cairo_restore(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    for (int i = 1; i <= 10; ++i) cairo_rectangle(cr, 0, std::floor(H / 10 * i / 0.1) * 0.1 - H / 20, W, 0.1);
    cairo_fill(cr);
}

void BM_Bare(benchmark::State& state) {
    auto& a = app();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(a.storePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) die("no store");
    sqlite3_stmt* rows = nullptr;
    sqlite3_stmt* averages = nullptr;
    // Prepared once outside the loop; iterations pay for stepping and not for parsing.
    sqlite3_prepare_v2(db, "SELECT A_date, A_moodLevel FROM T_MoodRecord ORDER BY A_date", -1, &rows, nullptr);
    // A CASE without ELSE yields NULL for older rows, and AVG skips NULL, so one pass over the
    // table gives the average of everything and of both recent spans.
    sqlite3_prepare_v2(db,
                       "SELECT AVG(A_moodLevel), AVG(CASE WHEN A_date > ?1 THEN A_moodLevel END), "
                       "AVG(CASE WHEN A_date > ?2 THEN A_moodLevel END) FROM T_MoodRecord",
                       -1, &averages, nullptr);
    const graphics::Size size = MoodSummaryTotalViewController::frameForFirstChart().size;
    benchsupport::BarePango pango(13);
    const std::vector<std::string> weekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    const std::vector<std::string> hours = {"09:00", "12:00", "15:00", "18:00", "21:00", "00:00", "03:00", "06:00"};
    const std::vector<std::string> years = {"2016", "2017", "2018", "2019", "2020", "2021", "2022", "2023", "2024"};
    for (auto _ : state) {
        const double now = foundation::Date::now().timeIntervalSinceReferenceDate();
        sqlite3_bind_double(averages, 1, now - 7 * 86400.0);
        sqlite3_bind_double(averages, 2, now - 31 * 86400.0);
        // One step is enough, since an aggregate without GROUP BY returns exactly one row.
        sqlite3_step(averages);
        benchmark::DoNotOptimize(sqlite3_column_double(averages, 0));
        // SQLite refuses new bindings on a statement that is still mid-run, so it is reset before
        // the next iteration binds again.
        sqlite3_reset(averages);
        std::vector<double> dates, levels;
        while (sqlite3_step(rows) == SQLITE_ROW) {
            dates.push_back(sqlite3_column_double(rows, 0));
            levels.push_back(double(sqlite3_column_int64(rows, 1)));
        }
        sqlite3_reset(rows);
        std::vector<double> trendX, weekX, dayX, y;
        const double P = dates.back() - dates.front() + 0.02;
        for (size_t i = 0; i < dates.size(); ++i) {
            trendX.push_back(10 * (dates[i] - dates.front() + 0.01) / P);
            // Stored dates count from the reference date in 2001; adding 978307200 seconds moves
            // them to the 1970 epoch that localtime_r expects.
            const std::time_t t = std::time_t(std::floor(dates[i] + 978307200.0));
            std::tm local{};
            localtime_r(&t, &local);
            const double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec;
            // Sunday is day 0. Wednesday at noon gives 10 * 3.5 / 7 = 5, the middle of the week.
            weekX.push_back(10 * (local.tm_wday + seconds / 86400) / 7);
            // The day starts at 06:00. 09:00 gives 1.25; 03:00 belongs to the end, (10800 - 21600
            // + 86400) / 86400 * 10 = 8.75. Adding a day keeps the fmod argument from going
            // negative.
            dayX.push_back(10 * std::fmod(seconds - 6 * 3600.0 + 86400, 86400) / 86400);
            y.push_back((levels[i] - 0.5) / 10);
        }
        const BareMarks marks[] = {bareMarks(trendX, y, 14), bareMarks(weekX, y, 10), bareMarks(dayX, y, 10)};
        // Same order as marks: trend, week, day. The index k picks from both arrays.
        const std::vector<std::string>* labels[] = {&years, &weekdays, &hours};
        for (int k = 0; k < 3; ++k) {
            cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(std::ceil(size.width * kScale)),
                                                                  int(std::ceil(size.height * kScale)));
            cairo_t* cr = cairo_create(surface);
            cairo_scale(cr, kScale, kScale);
            // One line fewer than labels, 8 for 9, 6 for 7 and 7 for 8, so each line falls where a
            // label starts.
            bareDraw(cr, pango, marks[k], size.width, size.height, *labels[k], k == 0 ? 8 : (k == 1 ? 6 : 7));
            cairo_destroy(cr);
            // Cairo asks for a flush before the pixel data is read directly.
            cairo_surface_flush(surface);
            benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
            cairo_surface_destroy(surface);
        }
    }
    // Statements go before the connection, because sqlite3_close refuses to close while any are
    // left.
    sqlite3_finalize(rows);
    sqlite3_finalize(averages);
    sqlite3_close(db);
}

BENCHMARK(BM_Reload)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Bare)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReloadFetch)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReloadFit)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReloadDraw)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    // Done before the first app() call, so the resources are set up when the app launches.
    benchsupport::useBundledResources();
    benchmark::Initialize(&argc, argv);
    // This first call to app() launches the app and fills the diary, before any benchmark starts.
    std::printf("entries: %zu\n", app().entries);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The strings must match the names of the benchmark functions registered above.
    reporter.ratioRow("summary reload, from first record / bare SQLite, fits, Cairo and Pango", "BM_Reload", "BM_Bare",
                      2.0);
    reporter.splitLine("reload", "BM_Reload",
                       {{"fetch", "BM_ReloadFetch"}, {"fit", "BM_ReloadFit"}, {"drawing", "BM_ReloadDraw"}});
    benchmark::Shutdown();
    // The app goes before the process does, with its data root.
    const std::string root = app().root;
    app().page.reset();
    app().driver.reset();
    app().delegate.reset();
    testsupport::resetAppServices();
    std::filesystem::remove_all(root);
    return 0;
}
