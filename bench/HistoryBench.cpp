// The History tab over 10,000 entries of about nine years: opening it to its first frame (the fetch, the day
// groups, the bar list and the whole screen drawn), and one frame per scroll step of the bar list, against
// the same fetch through data::Context on a fresh context, the same day groups, and bare Cairo and Pango
// drawing into a new surface of the screen's size: the paper once over the screen, the list's grid lines,
// and the same visible bars (outline, gradient, level number) and day headings (see BareDrawing for what it
// leaves out). Both sides draw the same rows at each step (checked). Prints both ratios (target at most 2)
// and the times.
// Run: bin/bench/history_bench [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>
#include <unicode/datefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "app/core/MoodAppDelegate.h"
#include "app/main/MoodTabBarController.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/history/MoodHistoryView.h"
#include "app/history/MoodHistoryViewController.h"
#include "bench/BarePango.h"
#include "bench/BenchDiaryStore.h"
#include "bench/BenchResources.h"
#include "bench/RatioReporter.h"
#include "platform/data/FetchRequest.h"
#include "platform/data/PersistentStoreCoordinator.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "platform/shell/HeadlessDriver.h"
#include "platform/ui/Screen.h"

namespace {

constexpr int kEntries = 10000;
constexpr double kSpacing = 7.9 * 3600;  // 10,000 entries over nine years
constexpr double kRow = MoodHistoryView::kRowHeight, kHeader = MoodHistoryView::kHeaderHeight;
constexpr double kScrollStep = 30;

using benchdiary::die;

// 10,000 entries, each note with a valued tag.
benchdiary::EntriesRoot& root() {
    static benchdiary::EntriesRoot instance("history-bench", kEntries, kSpacing, [](int i, MoodDescription& description) {
        description.setComment("Entry " + std::to_string(i) + " #walk:2km by the river");
    });
    return instance;
}

// The app launched past the tutorial, on the capture tab.
struct App : benchdiary::LaunchedApp {
    App() : LaunchedApp(root().path) {}
    std::shared_ptr<MoodHistoryViewController> history() const {
        return std::dynamic_pointer_cast<MoodHistoryViewController>(delegate->tabBarController()->currentController());
    }
    std::shared_ptr<ui::TableView> bars() const {
        auto screen = history();
        return screen && screen->historyView() ? screen->historyView()->tableView() : nullptr;
    }
};

// Where the bar list lies on the screen and where its table rests once History has opened; read from the app
// once, so the bare side draws the same region.
struct Geometry {
    graphics::Rect list;      // the bar list on the screen
    double openOffset = 0;    // the table's content offset after the first frame
    double contentLength = 0;
    double scale = 1;
    graphics::Size screen;
};

Geometry& geometry() {
    static Geometry g = [] {
        App app;
        app.driver->tap("historyTab");
        benchmark::DoNotOptimize(app.driver->screenshot());
        auto table = app.bars();
        if (!table) die("no bar list");
        Geometry out;
        out.list = app.history()->historyView()->convertRectTo(app.history()->historyView()->bounds(), nullptr);
        out.openOffset = table->contentOffset().y;
        out.contentLength = table->contentSize().height;
        out.scale = ui::Screen::main().scale();
        out.screen = ui::Screen::main().bounds().size;
        return out;
    }();
    return g;
}

// What a frame showed: rows and headings by index, to compare the two sides.
std::vector<long> shownOurs, shownBare;

void noteShown(std::vector<long>& into, const ui::TableView& table) {
    into.clear();
    for (const auto& path : table.indexPathsForVisibleRows()) into.push_back(long(path.section) * 100000 + long(path.row));
    std::sort(into.begin(), into.end());
}

void openHistory(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto app = std::make_unique<App>();
        state.ResumeTiming();
        app->driver->tap("historyTab");
        benchmark::DoNotOptimize(app->driver->screenshot());
        state.PauseTiming();
        if (auto table = app->bars()) noteShown(shownOurs, *table);
        app.reset();
        state.ResumeTiming();
    }
}

void scrollStep(benchmark::State& state) {
    App app;
    app.driver->tap("historyTab");
    benchmark::DoNotOptimize(app.driver->screenshot());
    // The tab's change has ended, as it has by the time a person scrolls: until then the screen left is
    // drawn under History.
    app.driver->advance(1);
    auto table = app.bars();
    if (!table) die("no bar list");
    const double limit = std::max(0.0, table->contentSize().height - table->bounds().height());
    double offset = table->contentOffset().y;
    for (auto _ : state) {
        offset -= kScrollStep;
        if (offset < 0) offset = limit;
        table->setContentOffset({0, offset}, false);
        benchmark::DoNotOptimize(app.driver->screenshot());
    }
}

// ---- the bare side ----

struct Day {
    double top = 0;  // of the heading, along the list
    std::size_t first = 0, count = 0;
};

// The fetch, the day groups by local calendar day, the positions along the list.
struct BareList {
    std::vector<double> dates;
    std::vector<int> levels;
    std::vector<Day> days;
    double length = 0;

    explicit BareList(const std::shared_ptr<data::PersistentStoreCoordinator>& coordinator) {
        auto context = data::Context::make();
        context->setPersistentStoreCoordinator(coordinator);
        data::FetchRequest request(kMoodRecordEntityName);
        request.sortDescriptors = {{"date", true}};
        foundation::Error error;
        for (const auto& record : moodObjectsOfClass<MoodRecord>(context->executeFetchRequest(request, &error))) {
            dates.push_back(record->date() ? record->date()->timeIntervalSinceReferenceDate() : 0);
            levels.push_back(int(record->moodLevel()));
        }
        int previous = -1;
        for (std::size_t i = 0; i < dates.size(); ++i) {
            const std::time_t t = std::time_t(dates[i] + 978307200.0);
            std::tm local{};
            localtime_r(&t, &local);
            const int day = (local.tm_year * 12 + local.tm_mon) * 31 + local.tm_mday;
            if (day != previous) {
                days.push_back({length, i, 0});
                length += kHeader;
            }
            ++days.back().count;
            length += kRow;
            previous = day;
        }
    }
};

// What the bare side draws per frame: a new bitmap of the whole screen at its scale, the paper picture
// repeated over it once, the grid lines of the list, and the visible bars (outline, colour, sheen, level)
// and day headings of the list, turned as the app turns them. It leaves out what the app's frame also
// shows (top buttons, the entry's detail, the tab bar) and every bar's shadow, and it draws no background
// twice, so the ratio holds the app's whole-screen cost against the list alone.
struct BareDrawing {
    benchsupport::BarePango headingFont{11}, levelFont{10};
    std::unique_ptr<icu::DateFormat> dayFormat, weekdayFormat;
    cairo_surface_t* surface = nullptr;
    cairo_surface_t* paper = nullptr;

    BareDrawing() {
        dayFormat.reset(icu::DateFormat::createDateInstance(icu::DateFormat::kLong));
        UErrorCode status = U_ZERO_ERROR;
        weekdayFormat = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString("EE"), status);
        const std::string file = std::string(std::getenv("MOODDIARY_RESOURCES")) + "/images/moodTexturePaper@2x.png";
        paper = cairo_image_surface_create_from_png(file.c_str());
        if (cairo_surface_status(paper) != CAIRO_STATUS_SUCCESS) die("cannot read " + file);
    }
    ~BareDrawing() {
        if (surface) cairo_surface_destroy(surface);
        cairo_surface_destroy(paper);
    }

    void paintPaper(cairo_t* cr) {
        cairo_pattern_t* pattern = cairo_pattern_create_for_surface(paper);
        cairo_matrix_t toPaper;
        cairo_matrix_init_scale(&toPaper, 2, 2);  // a picture of scale 2: two pixels a point
        cairo_pattern_set_matrix(pattern, &toPaper);
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
        cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
        cairo_set_source(cr, pattern);
        cairo_paint(cr);
        cairo_pattern_destroy(pattern);
    }

    void text(cairo_t* cr, benchsupport::BarePango& font, const std::string& utf8, double x, double y) {
        PangoLayout* layout = pango_layout_new(font.context);
        pango_layout_set_font_description(layout, font.font);
        pango_layout_set_text(layout, utf8.c_str(), -1);
        cairo_move_to(cr, x, y);
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
    }

    // The rows and headings of the list at `offset`, as the turned table shows them.
    void draw(const BareList& list, double offset, std::vector<long>* shown) {
        const Geometry& g = geometry();
        // Each frame is a new bitmap of the screen, as the app's is.
        if (surface) cairo_surface_destroy(surface);
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(g.screen.width * g.scale), int(g.screen.height * g.scale));
        cairo_t* cr = cairo_create(surface);
        cairo_scale(cr, g.scale, g.scale);
        paintPaper(cr);
        cairo_rectangle(cr, g.list.minX(), g.list.minY(), g.list.width(), g.list.height());
        cairo_clip(cr);
        // The content's x axis runs up the screen: a row at y along the list is a column at x = y - offset.
        cairo_translate(cr, g.list.minX(), g.list.maxY());
        cairo_rotate(cr, -std::numbers::pi / 2);
        // The grid: a line a level along the bars, across the whole list.
        cairo_set_source_rgb(cr, 223 / 255.0, 217 / 255.0, 206 / 255.0);
        for (double x = 26 + 38; x < g.list.height(); x += 38) cairo_rectangle(cr, x, 0, 1, g.list.width());
        cairo_fill(cr);
        const double visibleEnd = offset + g.list.width();
        if (shown) shown->clear();
        auto first = std::upper_bound(list.days.begin(), list.days.end(), offset,
                                      [](double y, const Day& d) { return y < d.top; });
        if (first != list.days.begin()) --first;
        for (auto day = first; day != list.days.end() && day->top < visibleEnd; ++day) {
            const std::size_t section = std::size_t(day - list.days.begin());
            for (std::size_t r = 0; r < day->count; ++r) {
                const double top = day->top + kHeader + kRow * double(r);
                if (top + kRow <= offset || top >= visibleEnd) continue;
                if (shown) shown->push_back(long(section) * 100000 + long(r));
                const int level = list.levels[day->first + r];
                cairo_save(cr);
                cairo_translate(cr, 0, top - offset);
                const double length = 38.0 * level;
                cairo_move_to(cr, 26, 1);
                cairo_line_to(cr, 26 + length, 1);
                cairo_line_to(cr, 26 + length, 21);
                cairo_line_to(cr, 26, 21);
                cairo_line_to(cr, 26, 11);
                cairo_close_path(cr);
                cairo_set_source_rgb(cr, 0.1 * level, 0.5, 1 - 0.1 * level);
                cairo_fill(cr);
                cairo_pattern_t* sheen = cairo_pattern_create_linear(26, 0, 26 + length, 0);
                cairo_pattern_add_color_stop_rgba(sheen, 0, 241 / 255.0, 235 / 255.0, 225 / 255.0, 0);
                cairo_pattern_add_color_stop_rgba(sheen, 1, 241 / 255.0, 235 / 255.0, 225 / 255.0, 0.2);
                cairo_rectangle(cr, 26, 1, length, 20);
                cairo_set_source(cr, sheen);
                cairo_fill(cr);
                cairo_pattern_destroy(sheen);
                cairo_set_source_rgb(cr, 0.36, 0.31, 0.23);
                text(cr, levelFont, std::to_string(level), 26 + length + 2, 3);
                cairo_restore(cr);
            }
            // The heading, pinned to the start of the visible list while its day is under it.
            const double sectionEnd = day->top + kHeader + kRow * double(day->count);
            const double at = std::max(day->top, std::min(offset, sectionEnd - kHeader));
            icu::UnicodeString weekday, date;
            const UDate when = (list.dates[day->first] + 978307200.0) * 1000.0;
            weekdayFormat->format(when, weekday);
            dayFormat->format(when, date);
            std::string heading;
            (weekday + ", " + date).toUTF8String(heading);
            cairo_save(cr);
            cairo_translate(cr, 0, at - offset);
            cairo_rectangle(cr, 0, 0, g.list.height(), kHeader);
            cairo_set_source_rgba(cr, 236 / 255.0, 229 / 255.0, 216 / 255.0, 0.9);
            cairo_fill(cr);
            cairo_set_source_rgb(cr, 0.36, 0.31, 0.23);
            text(cr, headingFont, heading, 26, 3);
            cairo_restore(cr);
        }
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        if (shown) std::sort(shown->begin(), shown->end());
    }
};

std::shared_ptr<data::PersistentStoreCoordinator> bareCoordinator() {
    static std::shared_ptr<data::PersistentStoreCoordinator> coordinator = [] {
        foundation::Error error;
        auto model = MoodModel::load(&error);
        if (!model) die(error.localizedDescription());
        auto made = data::PersistentStoreCoordinator::make(model);
        if (!made->addPersistentStore(data::kSQLiteStoreType, root().path + "/Library/" + kMoodStoreFileName, {}, &error))
            die(error.localizedDescription());
        return made;
    }();
    return coordinator;
}

void bareOpen(benchmark::State& state) {
    BareDrawing drawing;
    for (auto _ : state) {
        BareList list(bareCoordinator());
        drawing.draw(list, geometry().openOffset, &shownBare);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(drawing.surface));
    }
}

void bareScrollStep(benchmark::State& state) {
    BareDrawing drawing;
    BareList list(bareCoordinator());
    const double limit = std::max(0.0, list.length - geometry().list.width());
    double offset = geometry().openOffset;
    for (auto _ : state) {
        offset -= kScrollStep;
        if (offset < 0) offset = limit;
        drawing.draw(list, offset, nullptr);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(drawing.surface));
    }
}

}  // namespace

BENCHMARK(openHistory)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(bareOpen)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(scrollStep)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(bareScrollStep)->Unit(benchmark::kMillisecond)->MinTime(2);

int main(int argc, char** argv) {
    benchsupport::useBundledResources();
    MoodModel::registerEntityClasses();
    root();
    geometry();
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (shownOurs != shownBare || shownOurs.empty()) {
        std::printf("the two sides showed different rows at the first frame (%zu and %zu): the ratios mean nothing\n",
                    shownOurs.size(), shownBare.size());
        benchmark::Shutdown();
        return 1;
    }
    reporter.ratioRow("history/open to the first frame (10,000 entries) vs fetch + bare Cairo and Pango", "openHistory",
                      "bareOpen", 2.0, benchsupport::Clock::Real);
    reporter.ratioRow("history/one frame per scroll step of the bar list vs bare Cairo and Pango", "scrollStep",
                      "bareScrollStep", 2.0, benchsupport::Clock::Real);
    std::printf("open: %.1f ms, scroll step: %.2f ms\n", reporter.medianTime("openHistory", benchsupport::Clock::Real),
                reporter.medianTime("scrollStep", benchsupport::Clock::Real));
    benchmark::Shutdown();
    return 0;
}
