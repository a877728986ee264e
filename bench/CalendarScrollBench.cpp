// Scrolling the History's calendar over ten years of entries with thumbnails, on iphone12pro at scale 3. One
// frame per iteration: an offset step, the main queue's turn (placing and loading months, thumbnails
// arriving), a rendering of the window. Against bare Cairo and Pango drawing the same titles, weekday letters,
// cells, level strips, day numbers and pre-decoded thumbnails of the same months into a surface of the same
// size, in the same run. Prints the ratio (target at most 2), frames per second, decodes per distinct
// thumbnail and the image cache's peak bytes against its bound.
// Run: bin/bench/calendar_scroll_bench
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/core/MoodAppDelegate.h"
#include "tests/support/PastTutorial.h"
#include "app/core/support/MoodColorHelpers.h"
#include "app/core/support/MoodDateHelpers.h"
#include "app/core/support/MoodLevelsPresentation.h"
#include "app/history/MoodCalendarView.h"
#include "bench/BarePango.h"
#include "bench/BenchResources.h"
#include "bench/RatioReporter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/ImageDecodeAtSize.h"
#include "platform/services/Keychain.h"
#include "platform/shell/HeadlessDriver.h"
#include "platform/ui/ImageLoader.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "tests/support/AppServicesReset.h"
#include "tests/support/DiaryBuilder.h"

namespace {

// Both sides draw at this scale, so a change moves the app's bitmap and the bare surface together
// and the ratio stays comparable.
constexpr double kScale = 3;
constexpr double kStep = 60;  // points per frame
constexpr int kYears = 10;
constexpr int kDistinctPictures = 12;

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(1);
}

// What one day cell shows, for the bare side.
struct Day {
    std::vector<graphics::Color> strip;
    std::string thumbPath;  // empty: placeholder (with entries) or nothing
};

// The diary launched headless over ten years, the calendar in a window of the phone's size.
struct Scene {
    std::string root;
    std::unique_ptr<shell::HeadlessDriver> driver;
    std::shared_ptr<MoodAppDelegate> delegate;
    std::shared_ptr<MoodCalendarView> calendar;
    std::shared_ptr<ui::Window> window;
    double top = 0, bottom = 0;  // the scrolled range
    // The keys come from monthFrom1970() and are looked up with the positions of monthFrames(), so
    // both must count months from the same origin.
    std::map<int64_t, std::vector<Day>> days;  // by month index
    // Holds a name only if it was the first thumbnail of some day, the one its cell shows. The
    // size is the divisor for the decode count in main().
    std::set<std::string> thumbnails;

    Scene() {
        char pattern[] = "/tmp/calendar-bench-XXXXXX";
        root = mkdtemp(pattern);
        testsupport::resetAppServices(std::make_shared<services::FakeKeychain>());
        shell::HeadlessOptions options;
        options.dataRoot = root;
        options.profile = "iphone12pro";
        if (!testsupport::startPastTutorial(options, driver, delegate)) die("the launch failed");
        testsupport::DiaryOptions plan;
        plan.years = kYears;
        plan.lastDay = foundation::Date::now();
        plan.photoEvery = 4;
        auto records = testsupport::insertDiary(*delegate->managedObjectContext(), testsupport::diaryEntries(plan), kDistinctPictures);
        delegate->saveContext();
        driver->runUntilIdle();
        auto levels = MoodLevelsPresentation::defaultMoodLevels();
        for (const auto& record : records) {
            const auto date = *record->date();
            auto& month = days[monthFrom1970(date)];
            // Changes the size only for a month's first record, then does nothing. With 31 slots
            // the index for the 31st, 30, is in range, and so is each d < numberOfDays() in
            // bareCairo().
            month.resize(31);
            // The :: is needed because the variable being declared already hides the function
            // day() in its own initializer. The 1st of the month goes to slot 0.
            Day& day = month[std::size_t(::day(date) - 1)];
            day.strip.push_back(levels->interpolatedColorForMoodLevel(double(record->moodLevel())));
            const auto thumb = record->moodDescription()->thumbName().value_or("");
            // The first record of the day that has a thumbnail wins; later ones add just a colour
            // to the strip. The bare side thus needs one picture per cell.
            if (!thumb.empty() && day.thumbPath.empty()) {
                day.thumbPath = *MoodDescription::imageURLForName(thumb);
                thumbnails.insert(thumb);
            }
        }
        const auto bounds = ui::Screen::main().bounds();
        calendar = MoodCalendarView::create(bounds);
        window = driver->show(calendar);
        const int64_t now = monthFrom1970(foundation::Date::now());
        // The range covers 120 months, the current one included: top is the header of month now -
        // 12 * 10 + 1 = now - 119, bottom the header of month now. Offsets grow with time, so top
        // is the smaller number.
        bottom = calendar->headerFrames()[std::size_t(now)].minY();
        top = calendar->headerFrames()[std::size_t(now - 12 * kYears + 1)].minY();
    }
    // Runs after main() returns, since the one Scene is a static. The views are released before
    // the driver and the delegate, and the folder goes last, when the launched app that kept its
    // store there is gone.
    ~Scene() {
        window.reset();
        calendar.reset();
        driver.reset();
        delegate.reset();
        testsupport::resetAppServices(std::make_shared<services::FakeKeychain>());
        std::filesystem::remove_all(root);
    }
};

// Built by the first caller, which costs a launch and ten years of inserts. Both benchmarks
// therefore call it ahead of their timed loops, and main() must have set the resources path by
// then.
Scene& scene() {
    static Scene shared;
    return shared;
}

// The next offset of a sweep from the current month up to ten years back and down again.
struct Sweep {
    // The y of 0 is no useful start: a caller sets y to s.bottom before the first step, and the
    // direction of -1 then leads into the past.
    double y = 0, direction = -1;
    double next(const Scene& s) {
        // A step past an end is clamped to that end and turns the sweep. With top at 100, y = 130
        // steps to 70, becomes 100, and the next call gives 160. Since the clamp assigns s.top or
        // s.bottom itself, callers may compare the result with == or !=.
        y += direction * kStep;
        if (y < s.top) {
            y = s.top;
            direction = 1;
        } else if (y > s.bottom) {
            y = s.bottom;
            direction = -1;
        }
        return y;
    }
};

// The library may call this several times while it looks for an iteration count that fills the
// minimum time. Each call starts again at the current month with its own untimed sweep.
void calendarView(benchmark::State& state) {
    Scene& s = scene();
    auto scroll = s.calendar->scrollView();
    // Made once, so that the timed frames draw into the same memory and don't pay for allocating
    // it.
    graphics::BitmapContext target(ui::Screen::main().bounds().size, kScale, true);
    Sweep sweep;
    sweep.y = s.bottom;
    // One sweep untimed, so the cache holds what it can.
    for (double y = sweep.next(s); y != s.bottom; y = sweep.next(s)) {
        scroll->setContentOffset({0, y});
        foundation::RunLoop::runUntilIdle();
    }
    for (auto _ : state) {
        scroll->setContentOffset({0, sweep.next(s)});
        // Work queued by the new offset must finish before the rendering; otherwise its cost would
        // slip into a later frame and this one would show months not yet filled.
        foundation::RunLoop::runUntilIdle();
        s.window->render(target.canvas());
        // Reading a pixel back gives the rendering a visible result, so the compiler can't treat
        // it as unused.
        benchmark::DoNotOptimize(target.pixelColor(0, 0));
    }
    state.counters["month views"] = double(s.calendar->monthViewCount());
}

// Draws with the current source colour, so the caller sets that first. x and y are the layout's
// top left corner, and the alignment works inside width: right-aligned text ends at x + width. A
// new layout is shaped for each call, with nothing kept between frames.
void showText(cairo_t* cr, PangoContext* context, const PangoFontDescription* font, const std::string& text,
              double x, double y, double width, PangoAlignment alignment) {
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_width(layout, int(width * PANGO_SCALE));
    pango_layout_set_alignment(layout, alignment);
    pango_layout_set_text(layout, text.data(), int(text.size()));
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

// Month and header positions are taken from the calendar view, so the timed part here is drawing
// alone, without working out the layout. The sweep starts at the same offset with the same step as
// in calendarView().
void bareCairo(benchmark::State& state) {
    Scene& s = scene();
    const auto bounds = ui::Screen::main().bounds();
    const auto& frames = s.calendar->monthFrames();
    const auto& headers = s.calendar->headerFrames();
    // Thumbnails decoded once, at the cells' pixel size, as cairo surfaces.
    const double cell = MoodCalendarMonthView::dayViewSize();
    // Owns the pixels that the surfaces below read in place, because
    // cairo_image_surface_create_for_data() makes no copy. It must outlive them, and copies of
    // graphics::Image must share one buffer, as the pointer is taken from the loop's local image.
    std::map<std::string, graphics::Image> pictures;
    std::map<std::string, cairo_surface_t*> surfaces;
    for (const auto& [month, list] : s.days) {
        for (const Day& day : list) {
            if (day.thumbPath.empty() || pictures.count(day.thumbPath)) continue;
            // Rounded up to whole pixels so the picture is never short of the cell: a cell of 50.5
            // points is 151.5 pixels at scale 3 and asks for 152.
            auto image = graphics::loadImageFileCovering(day.thumbPath, {std::ceil(cell * kScale), std::ceil(cell * kScale)});
            pictures[day.thumbPath] = image;
            surfaces[day.thumbPath] = cairo_image_surface_create_for_data(const_cast<unsigned char*>(image.data()), CAIRO_FORMAT_ARGB32,
                                                                          image.pixelWidth(), image.pixelHeight(), image.stride());
        }
    }
    // Stays a named local for the same reason: the sheet surface borrows its pixels until it is
    // destroyed at the end.
    const graphics::Image placeholder = MoodDayView::emptyImage({cell, cell});
    cairo_surface_t* sheet = cairo_image_surface_create_for_data(const_cast<unsigned char*>(placeholder.data()), CAIRO_FORMAT_ARGB32,
                                                                 placeholder.pixelWidth(), placeholder.pixelHeight(), placeholder.stride());
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(bounds.width() * kScale), int(bounds.height() * kScale));
    cairo_t* cr = cairo_create(surface);
    const benchsupport::BarePango titles(20), letters(15), numbers(12);
    const char* weekdays[] = {"S", "M", "T", "W", "T", "F", "S"};
    const double pitch = cell + 3;
    // Seven cells and six gaps of 3 points make 7 * cell + 18, centred and rounded to a whole
    // point. A cell of 50 on a width of 390 gives (390 - 368) / 2 = 11.
    const double left = std::round((bounds.width() - (7 * cell + 18)) / 2);
    const auto grey = colorFromHex(0xF8F8F8);
    Sweep sweep;
    sweep.y = s.bottom;
    for (auto _ : state) {
        const double y = sweep.next(s);
        // The context lives across frames, so without this the scale and the offset of the
        // previous frame would pile up on the new ones.
        cairo_identity_matrix(cr);
        cairo_scale(cr, kScale, kScale);
        cairo_set_source_rgb(cr, 0.97, 0.95, 0.92);
        cairo_paint(cr);
        // From here on coordinates are those of the scrolled content, as in the frames of the
        // calendar. A header at y + 100 lands 100 points below the top.
        cairo_translate(cr, 0, -y);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            // Skips a month whose grid ends above the visible part or whose header starts below
            // it. Months cut by an edge are drawn whole and left to the surface to crop.
            if (frames[i].maxY() < y || headers[i].minY() > y + bounds.height()) continue;
            const auto [year, month] = MoodCalendarView::dateByMonthIndex(int64_t(i));
            cairo_set_source_rgb(cr, 0.36, 0.31, 0.23);
            showText(cr, titles.context, titles.font, MoodCalendarView::headerByMonthIndex(int64_t(i)), 12, headers[i].minY() + 14, 296,
                     PANGO_ALIGN_LEFT);
            cairo_set_source_rgb(cr, 0.71, 0.71, 0.71);
            for (int k = 0; k < 7; ++k)
                showText(cr, letters.context, letters.font, weekdays[k], left + pitch * k, frames[i].minY() + 10, cell - 6, PANGO_ALIGN_RIGHT);
            const int o = MoodCalendarMonthView::firstDayOffset(year, month);
            const int n = MoodCalendarMonthView::numberOfDays(year, month);
            const auto found = s.days.find(int64_t(i));
            for (int d = 0; d < n; ++d) {
                // The offset o shifts the 1st to its weekday column. With o = 3, the 11th (d = 10)
                // has 13 % 7 = 6 and 13 / 7 = 1, the last column of the second row; the 12th opens
                // the third. Rows begin 40 points down, below the weekday letters.
                const double x = left + pitch * ((o + d) % 7), cy = frames[i].minY() + 40 + pitch * ((o + d) / 7);
                // Null for a month without any record; a month that is present has 31 slots, so d
                // is in range. A null day and an empty strip are drawn alike.
                const Day* day = found != s.days.end() ? &found->second[std::size_t(d)] : nullptr;
                const bool entries = day && !day->strip.empty();
                // Keeps the clip and the picture's own transform inside this cell; the strip and
                // the number after the restore are placed in content coordinates again.
                cairo_save(cr);
                cairo_rectangle(cr, x, cy, cell, cell);
                cairo_clip(cr);
                if (!entries) {
                    cairo_set_source_rgb(cr, grey.red(), grey.green(), grey.blue());
                    cairo_paint(cr);
                } else {
                    cairo_surface_t* picture = day->thumbPath.empty() ? sheet : surfaces[day->thumbPath];
                    const double w = cairo_image_surface_get_width(picture), h = cairo_image_surface_get_height(picture);
                    // The larger ratio fills the cell and lets the longer side overflow into the
                    // clip. A 200 by 150 picture in a cell of 50 gets f = 1/3, is 66.7 wide, and
                    // starts 8.3 points left of the cell.
                    const double f = std::max(cell / w, cell / h);
                    cairo_translate(cr, x + (cell - w * f) / 2, cy + (cell - h * f) / 2);
                    cairo_scale(cr, f, f);
                    cairo_set_source_surface(cr, picture, 0, 0);
                    cairo_paint(cr);
                }
                cairo_restore(cr);
                if (entries) {
                    // An equal share per entry, three entries in a cell of 48 getting 16 points
                    // each. The strip isn't empty here, so the division is sound.
                    const double segment = cell / double(day->strip.size());
                    for (std::size_t k = 0; k < day->strip.size(); ++k) {
                        cairo_rectangle(cr, x + segment * double(k), cy + cell - 4, segment, 4);
                        cairo_set_source_rgb(cr, day->strip[k].red(), day->strip[k].green(), day->strip[k].blue());
                        cairo_fill(cr);
                    }
                    // Set after the strip, whose fills change the source colour; showText() below
                    // uses whatever colour is current.
                    cairo_set_source_rgb(cr, 1, 1, 1);
                } else {
                    cairo_set_source_rgb(cr, 0.39, 0.39, 0.39);
                }
                showText(cr, numbers.context, numbers.font, std::to_string(d + 1), x, cy + 3, cell - 6, PANGO_ALIGN_RIGHT);
            }
        }
        // Cairo requires a flush before the pixels are read directly, and it puts any pending
        // drawing inside the measured time.
        cairo_surface_flush(surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface)[0]);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    cairo_surface_destroy(sheet);
    // The surfaces must go before pictures and placeholder leave scope, as they point into those
    // pixels.
    for (auto& [path, picture] : surfaces) cairo_surface_destroy(picture);
}

}  // namespace

// The function names registered here are the strings main() looks results up by, so rename them
// together. The unit matters too: main() takes the median as milliseconds.
BENCHMARK(calendarView)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(bareCairo)->Unit(benchmark::kMillisecond)->MinTime(2);

int main(int argc, char** argv) {
    benchsupport::useBundledResources();
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.ratioRow("calendar scroll / bare Cairo and Pango, 10 years at scale 3", "calendarView", "bareCairo", 2);
    // No line is printed without a positive time, which also avoids dividing by zero. A median of
    // 8 ms reads as 125 frames per second.
    if (const double frame = reporter.medianTime("calendarView"); frame > 0)
        std::printf("calendar scroll: %.1f frames per second\n", 1000 / frame);
    auto stats = ui::ImageLoader::shared()->statistics();
    // At least 1, so a diary without thumbnails doesn't divide by zero. With 12 distinct
    // thumbnails, 12 decodes give 1 and pass, while 18 give 1.5 and miss the target.
    const double distinct = double(std::max<std::size_t>(scene().thumbnails.size(), 1));
    benchsupport::RatioReporter::valueRow("calendar thumbnails: decodes per distinct thumbnail", double(stats.decodes) / distinct, "at most 1",
                                          double(stats.decodes) <= distinct);
    benchsupport::RatioReporter::valueRow("calendar thumbnails: cache peak bytes / bound",
                                          double(stats.peakBytes) / double(ui::ImageLoader::shared()->byteLimit()), "at most 1",
                                          stats.peakBytes <= ui::ImageLoader::shared()->byteLimit());
    benchmark::Shutdown();
    return 0;
}
