// The FAQ page as it opens on a 390-point phone: "faq7.html" with its sizes filled, parsed, laid out to the
// width and its first screen drawn, against bare Pango and Cairo laying out and drawing the same paragraphs
// (text, size, weight and places taken from one layout of ours beforehand). Target: at most 1.5 times.
#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>

#include <string>
#include <vector>

#include "bench/BarePango.h"
#include "bench/BenchResources.h"
#include "bench/RatioReporter.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/TextLayout.h"
#include "platform/services/WebView.h"

namespace {

// The page size is in points and the scale in pixels per point, so the bitmap is 1170 x 2532
// pixels.
constexpr double kWidth = 390, kHeight = 844, kScale = 3;

std::string page() {
    // Read and filled in once, on the first call, so file access stays out of the timed loops. A
    // missing file gives an empty string, which webView reports as an error.
    static const std::string html = [] {
        auto path = foundation::Bundle::main()->pathForResource("faq7", "html");
        std::string text = path ? foundation::stringWithContentsOfFile(*path).value_or("") : "";
        // The page holds names in place of its font sizes. Each search starts again from the
        // beginning and ends because neither value contains a name being replaced.
        for (const auto& [key, value] : {std::pair{"kHeaderFontSize", "19px"}, std::pair{"kDescriptionFontSize", "15px"}})
            for (auto at = text.find(key); at != std::string::npos; at = text.find(key)) text.replace(at, std::string(key).size(), value);
        return text;
    }();
    return html;
}

struct Paragraph {
    std::string text;
    double size;
    bool bold;
    double x, width, gap;  // gap: from the end of the previous block
};

// Runs once before the timing and turns our layout into a list the bare program can follow. The
// first block's place goes out through firstY, so its own gap is 0.
std::vector<Paragraph> paragraphs(double& firstY) {
    auto view = std::make_shared<services::WebView>(graphics::Rect(0, 0, kWidth, kHeight));
    view->loadHTMLString(page(), foundation::Bundle::main()->bundlePath());
    std::vector<Paragraph> out;
    double end = 0;
    firstY = view->blocks().empty() ? 0 : view->blocks().front().frame.origin.y;
    for (const auto& block : view->blocks()) {
        // The attributes of the first character stand for the whole block, so a paragraph of mixed
        // styles is set in one style on the bare side.
        const auto& attributes = block.text.attributesAt(0);
        // Gaps are kept instead of absolute places: if one block ends at 60 and the next starts at
        // 72, the gap is 12, and the bare layout adds it to its own paragraph heights.
        out.push_back({block.text.string(), attributes.font->pointSize, attributes.font->weight == graphics::FontWeight::Bold,
                       block.frame.origin.x, block.frame.size.width, out.empty() ? 0 : block.frame.origin.y - end});
        end = block.frame.maxY();
    }
    return out;
}

void webView(benchmark::State& state) {
    const std::string html = page();
    if (html.empty()) state.SkipWithError("faq7.html not found");
    const std::string base = foundation::Bundle::main()->bundlePath();
    graphics::BitmapContext target({kWidth, kHeight}, kScale, true);
    // View and bitmap are made once and reused; the loop times loading, layout and drawing only.
    auto view = std::make_shared<services::WebView>(graphics::Rect(0, 0, kWidth, kHeight));
    for (auto _ : state) {
        view->loadHTMLString(html, base);
        benchmark::DoNotOptimize(view->blocks().size());
        view->draw(target.canvas(), graphics::Rect(0, 0, kWidth, kHeight));
        // Makes cairo complete any pending drawing within the iteration, as the bare loop does
        // too, so both are timed to the same point.
        cairo_surface_flush(cairo_get_target(target.canvas().cairo()));
    }
    state.counters["content height"] = view->contentSize().height;
}

void barePangoCairo(benchmark::State& state) {
    graphics::usesBundledFonts();
    double firstY = 0;
    const auto all = paragraphs(firstY);
    graphics::BitmapContext target({kWidth, kHeight}, kScale, true);
    cairo_t* cr = target.canvas().cairo();
    const benchsupport::BarePango pango(15);
    for (auto _ : state) {
        double y = firstY;
        for (const Paragraph& p : all) {
            y += p.gap;
            PangoLayout* layout = pango_layout_new(pango.context);
            // A copy, because size and weight change with each paragraph and the shared font must
            // keep its own.
            PangoFontDescription* font = pango_font_description_copy(pango.font);
            pango_font_description_set_absolute_size(font, p.size * PANGO_SCALE);
            pango_font_description_set_weight(font, p.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
            pango_layout_set_font_description(layout, font);
            pango_layout_set_width(layout, static_cast<int>(p.width * PANGO_SCALE));
            pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
            pango_layout_set_text(layout, p.text.data(), static_cast<int>(p.text.size()));
            int width = 0, height = 0;
            // Asking for the size forces the layout. This is done for paragraphs below the screen
            // as well, so the whole page is laid out and only the drawing stops at the first
            // screen.
            pango_layout_get_size(layout, &width, &height);
            // Tests the top edge, so a paragraph that begins on the screen and runs off it is
            // still drawn.
            if (y < kHeight) {
                cairo_set_source_rgb(cr, 0x3b / 255.0, 0x34 / 255.0, 0x2d / 255.0);
                cairo_move_to(cr, p.x, y);
                pango_cairo_show_layout(cr, layout);
            }
            y += height / double(PANGO_SCALE);
            pango_font_description_free(font);
            g_object_unref(layout);
        }
        cairo_surface_flush(cairo_get_target(cr));
        benchmark::DoNotOptimize(y);
    }
}

}  // namespace

BENCHMARK(webView)->Unit(benchmark::kMillisecond);
BENCHMARK(barePangoCairo)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Has to come before the benchmarks run, since they look for the page in the main bundle.
    benchsupport::useBundledResources();
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The two names must match the functions registered above, as the reporter finds their times
    // by name, and the row can be worked out only after the run.
    reporter.ratioRow("FAQ page at 390 points / bare Pango and Cairo", "webView", "barePangoCairo", 1.5);
    benchmark::Shutdown();
    return 0;
}
