// Drawing 10,000 short text runs (chart labels, dates, tags) through the text layer against bare Pango
// calls that draw the same runs with the same fonts into the same surface. Prints the ratio of their
// times at the end; the text layer should stay within 1.2 times the bare calls.
#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/BarePango.h"
#include "bench/RatioReporter.h"
#include "platform/graphics/TextLayout.h"

namespace {

constexpr int kRuns = 10000;

// Built on the first call and shared. Both benchmarks fetch it before their timed loops, so making
// the strings is not measured. The words repeat every ten runs but the number does not: run 7 is
// "März 7" and run 17 is "März 17", so no text comes twice in a pass.
const std::vector<std::string>& texts() {
    static const std::vector<std::string> generated = [] {
        const char* words[] = {"Mood Trend", "Mon",          "Tue",  "#sleep:7.5h", "Today",
                               "#coffee",    "Weekly Cycle", "März", "café",        "😀 good"};
        std::vector<std::string> out;
        out.reserve(kRuns);
        for (int n = 0; n < kRuns; ++n)
            out.push_back(std::string(words[n % std::size(words)]) + " " + std::to_string(n));
        return out;
    }();
    return generated;
}

struct Surface {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1000, 1000);
    cairo_t* cr = cairo_create(surface);
    ~Surface() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
};

// Ten columns 100 wide and fifty rows 20 high fill the 1000 by 1000 surface, then start over, so
// run 500 lands on run 0. Run 123 goes to column 3 and row 12, at (300, 240).
graphics::Rect slot(int n) { return graphics::Rect((n % 10) * 100.0, (n / 10 % 50) * 20.0, 100, 20); }

void textLayer(benchmark::State& state) {
    Surface target;
    graphics::TextAttributes attributes;
    attributes.font = graphics::Font::systemFont(13);
    attributes.foregroundColor = graphics::Color(199 / 255.0, 202 / 255.0, 157 / 255.0);
    attributes.paragraphStyle =
        graphics::ParagraphStyle{graphics::TextAlignment::Center, graphics::LineBreakMode::Clipping};
    const auto& all = texts();
    for (auto _ : state) {
        for (int n = 0; n < kRuns; ++n)
            graphics::drawText(target.cr, graphics::AttributedString(all[n], attributes), slot(n));
        // Drawing that cairo may have put off is finished within the timed pass, here and in
        // barePango alike.
        cairo_surface_flush(target.surface);
    }
}

void barePango(benchmark::State& state) {
    graphics::usesBundledFonts();  // the same fonts for both
    Surface target;
    const benchsupport::BarePango pango(13);
    PangoContext* context = pango.context;
    PangoFontDescription* font = pango.font;
    const auto& all = texts();
    for (auto _ : state) {
        for (int n = 0; n < kRuns; ++n) {
            const graphics::Rect box = slot(n);
            PangoLayout* layout = pango_layout_new(context);
            pango_layout_set_font_description(layout, font);
            // The length is in bytes, not characters: "März" alone takes 5 in UTF-8.
            pango_layout_set_text(layout, all[n].data(), static_cast<int>(all[n].size()));
            int width = 0, height = 0;
            pango_layout_get_size(layout, &width, &height);
            // A cairo clip can only shrink. Without the restore after each run, the next slot
            // would be cut against this one and nothing more would show.
            cairo_save(target.cr);
            cairo_rectangle(target.cr, box.minX(), box.minY(), box.width(), box.height());
            cairo_clip(target.cr);
            cairo_set_source_rgb(target.cr, 199 / 255.0, 202 / 255.0, 157 / 255.0);
            // Pango measures in units of 1/PANGO_SCALE, which is 1/1024. A width of 51200 is 50,
            // so the text starts 25 into its slot of 100.
            cairo_move_to(target.cr, box.minX() + (box.width() - width / double(PANGO_SCALE)) / 2, box.minY());
            pango_cairo_show_layout(target.cr, layout);
            cairo_restore(target.cr);
            g_object_unref(layout);
        }
        cairo_surface_flush(target.surface);
    }
}

}  // namespace

BENCHMARK(textLayer)->Unit(benchmark::kMillisecond);
BENCHMARK(barePango)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Both names are the ones BENCHMARK takes from the functions, so renaming a function means
    // changing them here too.
    reporter.ratioRow("text layer / bare Pango, 10,000 runs", "textLayer", "barePango", 1.2);
    benchmark::Shutdown();
    return 0;
}
