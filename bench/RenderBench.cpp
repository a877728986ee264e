// One frame of a busy screen, 500 views at scale 3 (cells with rounded, partly shadowed backgrounds, labels,
// image views with thumbnails and colour badges), through the view renderer against bare Cairo and Pango
// calls that draw the same rectangles, text (centred vertically, as a label does) and images into a
// surface of the same size. The bare loop
// blurs its shadows with the same three box passes, so both pay for them. Prints the ratio of the two
// frame times (target at most 1.5) and the renderer's frames per second.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/BarePango.h"
#include "bench/RatioReporter.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

namespace {

using graphics::Color;
using graphics::Rect;

// Both benchmarks draw the same list of cells and the same thumbnail, so their frame times can be
// compared. viewRenderer turns the list into a tree of views once, outside the timed loop, and
// then times the rendering of that window; bareCairo walks the list in every iteration and issues
// the drawing calls itself, with roundedRect, shadow and boxBlur as helpers. A change to the look
// of a cell therefore has to be made twice, in buildWindow and in bareCairo. main finds the two
// results by their function names.
constexpr double kScale = 3;
constexpr double kWidth = 390, kHeight = 844;
constexpr int kColumns = 5, kRows = 25;  // 125 cells of four views each
constexpr double kCellWidth = kWidth / kColumns, kCellHeight = kHeight / kRows;
constexpr double kCornerRadius = 4, kShadowBlur = 3, kShadowOpacity = 0.4;
constexpr double kFontSize = 9;

struct Cell {
    Rect frame;       // in the window
    Rect label;       // the rest in the cell
    Rect image;
    Rect badge;
    Color badgeColor;
    bool shadow;
    std::string text;
};

std::vector<Cell> cells() {
    std::vector<Cell> out;
    const char* words[] = {"Mood 7", "#sleep:7.5h", "Tue 12", "#coffee", "café", "Good day", "#run:5km", "März"};
    for (int n = 0; n < kColumns * kRows; ++n) {
        Cell cell;
        // Cell n sits in column n % 5 and row n / 5, inset by one point on each side. Cell 7 lands
        // in column 2, row 1: its corner is at (157, 34.76) and it measures 76 by 31.76 points.
        cell.frame = Rect((n % kColumns) * kCellWidth + 1, (n / kColumns) * kCellHeight + 1, kCellWidth - 2,
                          kCellHeight - 2);
        cell.image = Rect(2, 2, 16, 16);
        cell.badge = Rect(cell.frame.width() - 10, 2, 8, 8);
        // In a cell 76 points wide the label spans 20 to 64, between the image, which ends at 18,
        // and the badge, which starts at 66.
        cell.label = Rect(20, 2, cell.frame.width() - 32, cell.frame.height() - 4);
        cell.badgeColor = Color(n % 10 / 10.0, 0.3, 1 - n % 10 / 10.0);
        // Five is also the column count, so the shadowed cells are the whole first column, 25 of
        // the 125.
        cell.shadow = n % 5 == 0;
        // The words repeat after eight cells; the number keeps each label's text distinct within a
        // frame.
        cell.text = std::string(words[n % std::size(words)]) + " " + std::to_string(n);
        out.push_back(cell);
    }
    return out;
}

graphics::Image thumbnail() {
    std::vector<std::uint8_t> pixels(48 * 48 * 4);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) {
            // The channels fit a byte, as 47 * 5 is 235, and alpha is full, so premultiplying
            // would change nothing. bareCairo reads these pixels as CAIRO_FORMAT_ARGB32, a
            // native-endian 32-bit word, which is why whole words are copied in.
            const std::uint32_t argb = 0xFF000000u | (x * 5u << 16) | (y * 5u << 8) | 0x80u;
            std::memcpy(&pixels[(y * 48 + x) * 4], &argb, 4);
        }
    return graphics::Image::fromPixels(48, 48, 48 * 4, pixels, kScale);
}

const Color kTextColor(0.2, 0.2, 0.2);

// The subviews go in as photo, label, badge, the order in which bareCairo draws them. All image
// views are given the one thumbnail.
std::shared_ptr<ui::Window> buildWindow(const std::vector<Cell>& all, const graphics::Image& image) {
    auto window = std::make_shared<ui::Window>(Rect(0, 0, kWidth, kHeight));
    auto root = std::make_shared<ui::View>();
    root->setBackgroundColor(Color(0.93, 0.93, 0.95));
    window->setRootView(root);
    for (const Cell& cell : all) {
        auto container = std::make_shared<ui::View>(cell.frame);
        container->setBackgroundColor(Color::white());
        container->layer()->setCornerRadius(kCornerRadius);
        if (cell.shadow) {
            container->layer()->setShadowOpacity(kShadowOpacity);
            container->layer()->setShadowRadius(kShadowBlur);
            container->layer()->setShadowOffset({0, 1});
        }
        auto photo = std::make_shared<ui::ImageView>(cell.image);
        photo->setImage(image);
        auto label = std::make_shared<ui::Label>(cell.label);
        label->setText(cell.text);
        label->setFont(graphics::Font::systemFont(kFontSize));
        label->setTextColor(kTextColor);
        auto badge = std::make_shared<ui::View>(cell.badge);
        badge->setBackgroundColor(cell.badgeColor);
        container->addSubview(photo);
        container->addSubview(label);
        container->addSubview(badge);
        root->addSubview(container);
    }
    return window;
}

void viewRenderer(benchmark::State& state) {
    ui::Screen::main().selectProfile("iphone12pro");
    const auto all = cells();
    auto window = buildWindow(all, thumbnail());
    graphics::BitmapContext target({kWidth, kHeight}, kScale, true);
    // One render before the loop keeps first-time work out of the measured frames.
    window->render(target.canvas());
    ui::RenderStats stats;  // every view must be drawn, none skipped
    ui::renderLayer(*window->layer(), target.canvas(), &stats);
    // The 125 cells make 500 layers and the root one more. After SkipWithError the timed loop runs
    // no iterations, so an incomplete frame yields no time.
    if (stats.layersDrawn < 4 * all.size()) state.SkipWithError("views were left out of the frame");
    for (auto _ : state) {
        window->render(target.canvas());
        benchmark::DoNotOptimize(target.pixelColor(0, 0));
    }
    state.counters["layers drawn"] = static_cast<double>(stats.layersDrawn);
}

// The bare loop's blur: three box passes over an A8 mask, horizontally and vertically.
void boxBlur(std::vector<std::uint8_t>& mask, int width, int height, int radius) {
    std::vector<std::uint8_t> line(std::max(width, height));
    // Blurs count lines of length samples each; step is the distance between neighbouring samples
    // and stride the distance between lines, so one body serves rows and columns. The mask must be
    // packed without row padding.
    const auto pass = [&](int count, int length, int step, int stride) {
        for (int n = 0; n < count; ++n) {
            std::uint8_t* base = mask.data() + n * stride;
            int sum = 0;
            // The window starts centred on sample 0; positions beyond either end repeat the edge
            // sample.
            for (int i = -radius; i <= radius; ++i) sum += base[std::clamp(i, 0, length - 1) * step];
            for (int i = 0; i < length; ++i) {
                // The sum slides by one sample per step, so the cost does not grow with the
                // radius. Results go to the scratch line because the samples leaving the window
                // must still be the unblurred ones.
                line[i] = static_cast<std::uint8_t>(sum / (2 * radius + 1));
                sum += base[std::min(i + radius + 1, length - 1) * step] - base[std::max(i - radius, 0) * step];
            }
            for (int i = 0; i < length; ++i) base[i * step] = line[i];
        }
    };
    for (int k = 0; k < 3; ++k) {
        pass(height, width, 1, width);
        pass(width, height, width, 1);
    }
}

// Leaves a closed path for the caller to fill. The new sub-path prevents a line from an earlier
// current point, and cairo_arc itself adds the straight edges between the corners.
void roundedRect(cairo_t* cr, const Rect& r, double radius) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, r.maxX() - radius, r.minY() + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, r.maxX() - radius, r.maxY() - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, r.minX() + radius, r.maxY() - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, r.minX() + radius, r.minY() + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void shadow(cairo_t* cr, const Rect& frame) {
    // The mask is in device pixels: the padding is ceil(3 * 3) + 2 = 11, so a cell of 76 by 31.76
    // points gets a mask of 250 by 118.
    const int pad = static_cast<int>(std::ceil(kShadowBlur * kScale)) + 2;
    const int width = static_cast<int>(std::ceil(frame.width() * kScale)) + 2 * pad;
    const int height = static_cast<int>(std::ceil(frame.height() * kScale)) + 2 * pad;
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
    cairo_t* mcr = cairo_create(mask);
    // Translating before scaling keeps the padding in pixels; the other way round it would be
    // tripled.
    cairo_translate(mcr, pad, pad);
    cairo_scale(mcr, kScale, kScale);
    roundedRect(mcr, Rect(0, 0, frame.width(), frame.height()), kCornerRadius);
    cairo_fill(mcr);
    cairo_destroy(mcr);
    cairo_surface_flush(mask);
    // Cairo may pad its rows (250 bytes become 252 in A8), while boxBlur expects them packed,
    // hence the copies row by row in both directions.
    const int stride = cairo_image_surface_get_stride(mask);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height);
    unsigned char* data = cairo_image_surface_get_data(mask);
    for (int y = 0; y < height; ++y) std::memcpy(&bytes[y * width], data + y * stride, width);
    // The radius is 3 / 2 * 3 = 4.5, which lround takes to 5, so each box averages 11 samples.
    boxBlur(bytes, width, height, static_cast<int>(std::lround(kShadowBlur / 2 * kScale)));
    for (int y = 0; y < height; ++y) std::memcpy(data + y * stride, &bytes[y * width], width);
    // Cairo has to be told that the pixels were changed behind its back, just as the flush above
    // was needed before reading them.
    cairo_surface_mark_dirty(mask);
    cairo_save(cr);
    // The mask is already at device scale, so the caller's scale is dropped and the position is
    // scaled by hand. The added 1 is the downward shadow offset that buildWindow sets.
    cairo_identity_matrix(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, kShadowOpacity);
    cairo_mask_surface(cr, mask, frame.minX() * kScale - pad, (frame.minY() + 1) * kScale - pad);
    cairo_restore(cr);
    cairo_surface_destroy(mask);
}

void bareCairo(benchmark::State& state) {
    graphics::usesBundledFonts();  // the same fonts for both
    const auto all = cells();
    const graphics::Image image = thumbnail();
    // Cairo does not copy this buffer, so image must outlive photo, which is destroyed at the end
    // of the function.
    cairo_surface_t* photo = cairo_image_surface_create_for_data(const_cast<unsigned char*>(image.data()),
                                                                 CAIRO_FORMAT_ARGB32, 48, 48, image.stride());
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(kWidth * kScale),
                                                          static_cast<int>(kHeight * kScale));
    cairo_t* cr = cairo_create(surface);
    const benchsupport::BarePango pango(kFontSize);
    PangoContext* context = pango.context;
    PangoFontDescription* font = pango.font;

    for (auto _ : state) {
        cairo_identity_matrix(cr);
        cairo_scale(cr, kScale, kScale);
        cairo_set_source_rgb(cr, 0.93, 0.93, 0.95);
        cairo_paint(cr);
        for (const Cell& cell : all) {
            // This comes before the translation because shadow works from the frame's window
            // coordinates.
            if (cell.shadow) shadow(cr, cell.frame);
            cairo_save(cr);
            cairo_translate(cr, cell.frame.minX(), cell.frame.minY());
            roundedRect(cr, Rect(0, 0, cell.frame.width(), cell.frame.height()), kCornerRadius);
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_fill(cr);

            cairo_save(cr);
            cairo_translate(cr, cell.image.minX(), cell.image.minY());
            // The factor 16 / 48 cancels the scale of 3, so one thumbnail pixel covers one device
            // pixel.
            cairo_scale(cr, cell.image.width() / 48, cell.image.height() / 48);
            cairo_set_source_surface(cr, photo, 0, 0);
            cairo_paint(cr);
            cairo_restore(cr);

            cairo_save(cr);
            cairo_rectangle(cr, cell.label.minX(), cell.label.minY(), cell.label.width(), cell.label.height());
            cairo_clip(cr);
            PangoLayout* layout = pango_layout_new(context);
            pango_layout_set_font_description(layout, font);
            // Pango measures in units of 1/1024 point, so a width of 44 points is passed as 45056.
            pango_layout_set_width(layout, static_cast<int>(cell.label.width() * PANGO_SCALE));
            pango_layout_set_text(layout, cell.text.data(), static_cast<int>(cell.text.size()));
            int textWidth = 0, textHeight = 0;
            pango_layout_get_size(layout, &textWidth, &textHeight);
            cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
            // The layout is drawn from its top left corner. A text 12 points high in a label of
            // 27.76 starts 7.88 points below the label's top.
            cairo_move_to(cr, cell.label.minX(),
                          cell.label.minY() + (cell.label.height() - textHeight / double(PANGO_SCALE)) / 2);
            pango_cairo_show_layout(cr, layout);
            g_object_unref(layout);
            cairo_restore(cr);

            cairo_rectangle(cr, cell.badge.minX(), cell.badge.minY(), cell.badge.width(), cell.badge.height());
            cairo_set_source_rgb(cr, cell.badgeColor.red(), cell.badgeColor.green(), cell.badgeColor.blue());
            cairo_fill(cr);
            cairo_restore(cr);
        }
        cairo_surface_flush(surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface)[0]);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    cairo_surface_destroy(photo);
}

}  // namespace

BENCHMARK(viewRenderer)->Unit(benchmark::kMillisecond);
BENCHMARK(bareCairo)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.ratioRow("view renderer / bare Cairo, 500 views at scale 3", "viewRenderer", "bareCairo", 1.5);
    // Times are in milliseconds, as both benchmarks are registered with that unit: 8 ms give 125
    // frames per second. The test avoids dividing by zero.
    if (const double frame = reporter.medianTime("viewRenderer"); frame > 0)
        std::printf("view renderer: %.1f frames per second\n", 1000 / frame);
    benchmark::Shutdown();
    return 0;
}
