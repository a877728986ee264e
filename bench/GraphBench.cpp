// The graph engine in a pan at 30 days: ten years of entries, five tag lines, iphone12pro landscape at scale 3.
// One frame is a drag step (the scroll offset moves three points), the main queue run and the window
// rendered; against bare Cairo and Pango drawing the same band, trend, dots, tag polylines with their
// shadows (three box passes per primitive, as the canvas blurs them), grid lines and labels (laid out every
// frame) over the same background tile. Prints the ratio (target at most 1.5) and the fits, pattern
// compilations and grid layouts per frame of the pan (all 0: a pan draws what the last reload worked out).
// The first open of the graph screen on a launched ten-year diary (tap on the Mood Trend card to the first
// frame) against one SQLite statement, ICU's matcher over the notes, the two fits and the same bare drawing
// of that frame; target at most 1.5.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/core/MoodAppDelegate.h"
#include "app/core/support/MoodDateHelpers.h"
#include "app/statistics/graph/GraphDeviceTables.h"
#include "app/statistics/MoodSummaryGraphViewController.h"
#include "app/statistics/graph/GraphView.h"
#include "app/statistics/numerics/MoodSpline.h"
#include "bench/BenchDiaryStore.h"
#include "bench/BarePango.h"
#include "bench/BenchResources.h"
#include "bench/RatioReporter.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/shell/HeadlessDriver.h"
#include "platform/ui/Window.h"
#include "platform/ui/NavigationController.h"
#include "tests/support/AppServicesReset.h"
#include "tests/support/DiaryBuilder.h"
#include "tests/support/PastTutorial.h"

namespace {

// Device pixels per point, used for the engine's bitmap and for the bare surface alike.
constexpr double kScale = 3;
constexpr double kStep = 3;
// The pan covers 200 steps of three points and then starts over from the right end.
constexpr int kSteps = 200;

// Members are destroyed in reverse order, so the graph, its container and the delegate go before
// the driver they were made under.
struct Fixture {
    std::unique_ptr<shell::HeadlessDriver> driver;
    std::shared_ptr<MoodAppDelegate> appDelegate;
    std::shared_ptr<ui::View> container;
    std::shared_ptr<GraphView> graph;
    double rightEnd = 0;

    Fixture() {
        shell::HeadlessOptions options;
        options.profile = "iphone12pro";
        options.orientation = ui::InterfaceOrientation::LandscapeLeft;
        driver = std::make_unique<shell::HeadlessDriver>(options);
        appDelegate = std::make_shared<MoodAppDelegate>();
        ui::Application::shared().setDelegate(appDelegate);
        testsupport::DiaryOptions diary;
        diary.years = 10;
        diary.lastDay = foundation::Date::from1970Interval(1719748800);  // 30 June 2024
        diary.valuedTags = true;
        GraphDataObjects objects;
        int index = 0;
        for (const auto& entry : testsupport::diaryEntries(diary)) {
            // Adds values that vary in a fixed cycle: sleep runs from 5 to 8 hours, and every
            // third entry also gets a run of 2 to 8 km. Entry 9 gets "#sleep:6h #run:4km".
            std::string note = entry.note + " #sleep:" + std::to_string(5 + index % 4) + "h";
            if (index % 3 == 0) note += " #run:" + std::to_string(2 + index % 7) + "km";
            ++index;
            objects.push_back(std::make_shared<GraphDataObject>(GraphDataObject{entry.date, entry.level, note}));
        }
        container = std::make_shared<ui::View>(ui::Screen::main().bounds());
        container->setBackgroundColor(graphics::Color(0.15, 0.15, 0.17));
        driver->show(container);
        graphics::Rect frame = MoodGraphFrameForDevice();
        // Only the vertical position is replaced; the horizontal position and the size stay as the
        // device table gives them.
        frame.origin.y = 63;
        // The first and last objects supply the ends of the date range, so the entries must be in
        // date order and there must be at least one.
        graph = GraphView::initWithFrame(frame, objects, {}, onlyDate(objects.front()->time),
                                         lastSecondOfDay(objects.back()->time), {});
        container->addSubview(graph);
        graph->graphScrollableView()->setZoomRate(30);
        GraphTags tags;
        for (const char* name : {"sleep", "run", "water", "weight", "coffee"}) {
            auto tag = std::make_shared<MoodThirdValue>();
            tag->setTagName(name);
            // Only sleep and run get a unit, the same ones written into the notes above. The other
            // three have an empty unit.
            tag->setUnitValue(std::string(name) == "sleep" ? "h" : std::string(name) == "run" ? "km" : "");
            tags.push_back(tag);
        }
        graph->updateTags(tags);
        graph->scrollToRecentObjects();
        // Read after the scroll to the newest entries, since the pan counts its steps back from
        // this offset.
        rightEnd = graph->graphScrollView()->contentOffset().x;
        // Work queued by the set-up is finished here, so that it does not fall into the first
        // timed frame.
        driver->runUntilIdle();
    }
    // Frame 0 is at the right end, frame 1 three points to the left, frame 199 at 597 points, and
    // frame 200 is back at the right end. Both pan benchmarks use this, so they draw the same
    // offsets.
    double offset(int frame) const { return rightEnd - kStep * (frame % kSteps); }
};

// One driver at a time: the pan's fixture and the first open's app each let the other go when made, as
// randomly interleaved repetitions switch between them.
std::unique_ptr<Fixture>& panFixture() {
    // The holder is apart from fixture() so that the pan's fixture can be released without being
    // created first.
    static std::unique_ptr<Fixture> f;
    return f;
}
// Declared early because fixture() needs it, while the app it releases is defined further down.
void releaseOpenApp();

Fixture& fixture() {
    if (!panFixture()) {
        // The other driver has to be gone before the new one is constructed. OpenApp's constructor
        // does the same in the other direction.
        releaseOpenApp();
        panFixture() = std::make_unique<Fixture>();
    }
    return *panFixture();
}

void enginePan(benchmark::State& state) {
    Fixture& f = fixture();
    auto window = f.driver->window();
    graphics::BitmapContext target(ui::Screen::main().bounds().size, kScale, true);
    // The counters are running totals. Taking their values after the fixture is ready leaves the
    // fits and layouts of its set-up out of the result.
    const std::size_t fits = GraphLine::fitCount(), patterns = GraphScrollableArea::patternCompilations(),
                      grids = GraphScrollableArea::gridLayouts();
    int frame = 0;
    for (auto _ : state) {
        // Moving the offset only changes state; the queue run lets the views react to it, and
        // render then draws the result. All three belong to the frame's time.
        f.graph->graphScrollView()->setContentOffset({f.offset(frame++), 0});
        f.driver->runUntilIdle();
        window->render(target.canvas());
        benchmark::DoNotOptimize(target.pixelColor(0, 0));
    }
    // At least 1, so that the divisions below never divide by zero.
    const double frames = std::max(1, frame);
    state.counters["fits per frame"] = static_cast<double>(GraphLine::fitCount() - fits) / frames;
    state.counters["patterns per frame"] = static_cast<double>(GraphScrollableArea::patternCompilations() - patterns) / frames;
    state.counters["grid layouts per frame"] = static_cast<double>(GraphScrollableArea::gridLayouts() - grids) / frames;
}

// Three box passes over an A8 surface, horizontally and vertically.
void blurA8(cairo_surface_t* mask, int radius) {
    // Pending Cairo drawing must reach the memory before the bytes are read directly.
    cairo_surface_flush(mask);
    const int w = cairo_image_surface_get_width(mask), h = cairo_image_surface_get_height(mask);
    const int stride = cairo_image_surface_get_stride(mask);
    unsigned char* data = cairo_image_surface_get_data(mask);
    // One scratch line, long enough for a row or a column, serves all passes.
    std::vector<unsigned char> out(static_cast<std::size_t>(std::max(w, h)));
    // Blurs one line in place. A step of 1 walks along a row, and a step of the stride walks down
    // a column.
    auto run = [&](unsigned char* first, int length, int step) {
        int sum = 0;
        // The sum for the first pixel. Positions outside the line are clamped, so the edge pixel
        // is counted again for each of them.
        for (int i = -radius; i <= radius; ++i) sum += first[std::clamp(i, 0, length - 1) * step];
        // The window slides: each move adds the pixel entering on the right and subtracts the one
        // leaving on the left, so the cost does not grow with the radius. With radius 3, a single
        // 210 in the middle of seven zeroed pixels becomes 30 in all seven.
        for (int i = 0; i < length; ++i) {
            // Results go to the scratch line because the sum still has to subtract original values
            // further along; writing in place would feed blurred pixels back into it.
            out[i] = static_cast<unsigned char>(sum / (2 * radius + 1));
            sum += first[std::min(i + radius + 1, length - 1) * step] - first[std::max(i - radius, 0) * step];
        }
        for (int i = 0; i < length; ++i) first[i * step] = out[i];
    };
    // Repeating a box blur three times comes close to a Gaussian.
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) run(data + y * stride, w, 1);
        for (int x = 0; x < w; ++x) run(data + x, h, stride);
    }
    // Cairo must be told that the pixels were changed without it before the surface is used as a
    // mask.
    cairo_surface_mark_dirty(mask);
}

// The shadow of one primitive: its coverage in device pixels, blurred, painted offset (in points) in a
// colour: the tag lines' dark grey unless told otherwise.
template <class Draw>
void shadowOf(cairo_t* cr, double x0, double y0, double x1, double y1, Draw draw, double grey = 1.0 / 3,
              double alpha = 1, double dy = 2) {
    // The blur is 6 pixels. Its three passes of radius 3 carry coverage up to 9 pixels outwards,
    // and the margin is that plus 2, so 11.
    const double blur = 2 * kScale, margin = std::ceil(1.5 * blur) + 2;
    // The mask's top left corner in whole device pixels. For x0 = 100.4 and x1 = 106.2, ix is 89
    // and the width is 118 - 89 = 29.
    const int ix = static_cast<int>(std::floor(x0 - margin)), iy = static_cast<int>(std::floor(y0 - margin));
    const int w = static_cast<int>(std::ceil(x1 + margin)) - ix, h = static_cast<int>(std::ceil(y1 + margin)) - iy;
    if (w <= 0 || h <= 0) return;
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    cairo_t* m = cairo_create(mask);
    cairo_matrix_t matrix;
    // The mask takes over the caller's transformation, moved so that device pixel (ix, iy) lands
    // on its pixel (0, 0). The draw callback can therefore use the same user coordinates as the
    // visible shape.
    cairo_get_matrix(cr, &matrix);
    matrix.x0 -= ix;
    matrix.y0 -= iy;
    cairo_set_matrix(m, &matrix);
    // A new context paints in opaque black, which in an A8 surface is full coverage. The shadow's
    // colour comes later.
    draw(m);
    cairo_destroy(m);
    blurA8(mask, static_cast<int>(std::lround(blur / 2)));
    cairo_save(cr);
    // The mask is already in device pixels, so the scale must not be applied to it a second time.
    // The caller's clip stays in force.
    cairo_identity_matrix(cr);
    cairo_set_source_rgba(cr, grey, grey, grey, alpha);
    // The offset is given in points: the default of 2 moves the shadow down 6 pixels.
    cairo_mask_surface(cr, mask, ix, iy + dy * kScale);
    cairo_restore(cr);
    cairo_surface_destroy(mask);
}

// Bare Cairo and Pango drawing one frame of a graph view as it stands: the same band, trend, dots, tag
// polylines with their shadows, grid lines and labels over the same background tile, at a scroll offset.
class BareFrame {
public:
    // Members are initialised in the order they are declared, with graph first. The others must
    // read through graph and not through view, which has been moved from by then.
    explicit BareFrame(std::shared_ptr<GraphView> view)
        : graph(std::move(view)),
          area(*graph->graphScrollableView()),
          grid(area.gridLayout()),
          line(*area.objectsLine()),
          W(area.bounds().size.width),
          H(area.bounds().size.height),
          scrollFrame(graph->graphScrollView()->convertRectTo(graph->graphScrollView()->bounds(), nullptr)),
          tile(graph->graphScrollView()->backgroundPatternImage()),
          graphFrame(graph->frame()),
          pango(GraphScrollableArea::baseFont().pointSize) {
        const graphics::Size screen = ui::Screen::main().bounds().size;
        surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(screen.width * kScale),
                                             static_cast<int>(screen.height * kScale));
        // Cairo does not copy these pixels, so tile has to outlive tileSurface. The cast is needed
        // because the call takes a writable pointer; here the surface is only a source.
        tileSurface = cairo_image_surface_create_for_data(const_cast<unsigned char*>(tile.data()), CAIRO_FORMAT_ARGB32,
                                                          tile.pixelWidth(), tile.pixelHeight(), tile.stride());
        cr = cairo_create(surface);
    }
    // Runs before the members are destroyed, so the tile's pixels still exist while its surface is
    // let go.
    ~BareFrame() {
        cairo_destroy(cr);
        cairo_surface_destroy(tileSurface);
        cairo_surface_destroy(surface);
    }
    // A copy would hold the same Cairo pointers and release them twice.
    BareFrame(const BareFrame&) = delete;
    BareFrame& operator=(const BareFrame&) = delete;

    // Draws from back to front: background, the graph's shadow, tile, grid, mood line, then the
    // tag lines. The offset is the scroll position in points.
    void draw(double offset) {
    // Each frame starts from a known transformation, whatever the one before left behind.
    cairo_identity_matrix(cr);
    cairo_scale(cr, kScale, kScale);
    // The same colour as the container's background in Fixture.
    cairo_set_source_rgb(cr, 0.15, 0.15, 0.17);
    cairo_paint(cr);
    // The graph view's drop shadow, a rounded rectangle of its bounds.
    shadowOf(cr, graphFrame.minX() * kScale, graphFrame.minY() * kScale, graphFrame.maxX() * kScale,
             graphFrame.maxY() * kScale, [&](cairo_t* m) {
                 // Cairo joins each arc to the end of the one before with a straight line, so four
                 // quarter circles of radius 4 give the whole rounded outline.
                 cairo_new_sub_path(m);
                 const graphics::Rect& r = graphFrame;
                 cairo_arc(m, r.maxX() - 4, r.minY() + 4, 4, -M_PI / 2, 0);
                 cairo_arc(m, r.maxX() - 4, r.maxY() - 4, 4, 0, M_PI / 2);
                 cairo_arc(m, r.minX() + 4, r.maxY() - 4, 4, M_PI / 2, M_PI);
                 cairo_arc(m, r.minX() + 4, r.minY() + 4, 4, M_PI, 3 * M_PI / 2);
                 cairo_close_path(m);
                 cairo_fill(m);
             }, 0, 0.4, 2.5);
    cairo_save(cr);
    cairo_new_path(cr);
    // Everything up to the last restore is clipped to the scroll view's frame, taken in window
    // coordinates.
    cairo_rectangle(cr, scrollFrame.minX(), scrollFrame.minY(), scrollFrame.width(), scrollFrame.height());
    cairo_clip(cr);
    // From here x is a position in the scrolled content: x equal to the offset falls on the left
    // edge of the scroll view.
    cairo_translate(cr, scrollFrame.minX() - offset, scrollFrame.minY());
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(tileSurface);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
    cairo_matrix_t tileMatrix;
    // A pattern matrix leads from user space to the pattern, so scaling up makes the tile smaller:
    // at scale 3, 300 pixels cover 100 points. The origin has been moved already, so the tile
    // scrolls with the content.
    cairo_matrix_init_scale(&tileMatrix, tile.scale(), tile.scale());
    cairo_pattern_set_matrix(pattern, &tileMatrix);
    cairo_set_source(cr, pattern);
    cairo_paint(cr);
    // The context keeps its own reference to the source, so this one can be dropped.
    cairo_pattern_destroy(pattern);
    // The visible range with ten points to spare on either side, so that lines and dots just
    // outside still show the part that reaches in.
    const double left = offset - 10, right = offset + scrollFrame.width() + 10;
    // Grid: corner texts and labels laid out now, the vertical lines, the ten level lines.
    auto text = [&](const GraphScrollableArea::GridText& t) {
        if (t.rect.maxX() < left || t.rect.minX() > right) return;
        PangoLayout* layout = pango_layout_new(pango.context);
        pango_layout_set_font_description(layout, pango.font);
        // Pango counts in 1/1024 of a unit. The width has to be set because centring is relative
        // to it.
        pango_layout_set_width(layout, static_cast<int>(t.rect.width() * PANGO_SCALE));
        pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
        pango_layout_set_text(layout, t.text.string().data(), static_cast<int>(t.text.string().size()));
        cairo_set_source_rgb(cr, 0.92, 0.92, 0.92);
        cairo_move_to(cr, t.rect.minX(), t.rect.minY());
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
    };
    // The corner texts come before the vertical lines and the labels after them, so where they
    // overlap a label lies on top.
    for (const auto& t : grid.corners) text(t);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 0.1);
    for (double x : grid.lineXs)
        if (x >= left && x <= right) {
            // The line runs 200 points past the top and bottom, which keeps its ends outside the
            // clip.
            cairo_move_to(cr, x, -200);
            cairo_line_to(cr, x, H + 200);
            cairo_stroke(cr);
        }
    for (const auto& t : grid.labels) text(t);
    cairo_set_source_rgb(cr, 0, 0, 0);
    // One line in the middle of each tenth of the height: with H = 200 they lie at 10, 30 and so
    // on to 190. They begin no further left than the content's edge at 0.
    for (int i = 1; i <= 10; ++i) {
        cairo_rectangle(cr, std::max(0.0, left), H / 10 * i - H / 20, right - std::max(0.0, left), 0.1);
        cairo_fill(cr);
    }
    // The mood line, drawn upwards from the bottom edge.
    cairo_save(cr);
    // Moves the origin to the bottom and turns y upwards, so a value of 0 is at the bottom edge
    // and 1 at the top. The tag lines below use this too.
    cairo_translate(cr, 0, H);
    cairo_scale(cr, 1, -1);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // Two shapes shade what lies outside the band: side 1 covers the area above trend plus
    // envelope, and side -1 the area below trend minus envelope. Both close 100 points outside the
    // content, so those edges stay out of sight.
    for (int side : {1, -1}) {
        cairo_move_to(cr, -100, side > 0 ? H + 100 : -100);
        for (int j = 0; j < 100; ++j)
            cairo_line_to(cr, W / 10 * line.positions()[j], H * (line.trend()[j] + side * line.envelope()[j]));
        cairo_line_to(cr, W + 100, side > 0 ? H + 100 : -100);
        cairo_close_path(cr);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.05);
        // The path is kept because the thin white outline below strokes the same shape.
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_set_line_width(cr, 0.2);
        cairo_stroke(cr);
    }
    // The trend and the sample dots are white too: the colour set in the loop above is still in
    // force.
    cairo_move_to(cr, 0, H * line.trend()[0]);
    for (int j = 1; j < 100; ++j) cairo_line_to(cr, W / 10 * line.positions()[j], H * line.trend()[j]);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    for (const auto& s : line.samples()) {
        const double px = W / 10 * s.x;
        if (px < left || px > right) continue;
        cairo_arc(cr, px, H * s.y, 1, 0, 2 * M_PI);
        cairo_fill(cr);
    }
    // The tag lines with their shadows.
    for (const auto& tag : area.tagsLines()) {
        // From the last point left of the visible part to the first one right of it.
        std::vector<std::pair<double, double>> shown;
        const auto& points = tag->unitPoints();
        std::size_t first = 0, last = points.empty() ? 0 : points.size() - 1;
        // Relies on points ordered from left to right. With x at 5, 20, 50, 90, 130 and 160, left
        // = 30 and right = 100, first ends at 1 and last at 4. The line then enters and leaves the
        // view at its true slope, and the rest is not drawn.
        for (std::size_t i = 0; i < points.size(); ++i) {
            const double px = W / 10 * points[i].x;
            if (px < left) first = i;
            if (px > right) {
                last = i;
                break;
            }
        }
        for (std::size_t i = first; i < points.size() && i <= last; ++i)
            shown.push_back({W / 10 * points[i].x, H * points[i].y});
        // A tag without points has no line, and the code below reads shown[0].
        if (shown.empty()) continue;
        const graphics::Color c = tag->lineColor();
        auto path = [&](cairo_t* target) {
            cairo_move_to(target, shown[0].first, shown[0].second);
            for (const auto& p : shown) cairo_line_to(target, p.first, p.second);
        };
        // Starts as a reversed range, so the loop can narrow it to the lowest and highest point.
        // For x the first and last points are enough, as they are in order.
        double uy0 = H, uy1 = 0;
        for (const auto& p : shown) {
            uy0 = std::min(uy0, p.second);
            uy1 = std::max(uy1, p.second);
        }
        double ux0 = shown.front().first, ux1 = shown.back().first;
        // shadowOf expects its bounds in device pixels. The upward y axis makes the smaller y the
        // larger one there, so the call below sorts both pairs again.
        cairo_user_to_device(cr, &ux0, &uy0);
        cairo_user_to_device(cr, &ux1, &uy1);
        shadowOf(cr, std::min(ux0, ux1), std::min(uy0, uy1), std::max(ux0, ux1), std::max(uy0, uy1), [&](cairo_t* m) {
            path(m);
            cairo_set_line_width(m, 2);
            cairo_stroke(m);
        });
        path(cr);
        cairo_set_line_width(cr, 2);
        cairo_set_source_rgb(cr, c.red(), c.green(), c.blue());
        cairo_stroke(cr);
        for (const auto& p : shown) {
            // Only the bounds need device coordinates; the circles themselves are drawn from p in
            // user coordinates.
            double dx = p.first, dy = p.second;
            cairo_user_to_device(cr, &dx, &dy);
            // A disc of radius 3 in the tag's colour, then one of radius 2 in white at 60 percent,
            // leaves a coloured ring. Each disc's shadow is painted just before the disc, so it
            // lies beneath it.
            for (double radius : {3.0, 2.0}) {
                shadowOf(cr, dx - radius * kScale, dy - radius * kScale, dx + radius * kScale, dy + radius * kScale,
                         [&](cairo_t* m) {
                             cairo_arc(m, p.first, p.second, radius, 0, 2 * M_PI);
                             cairo_fill(m);
                         });
                if (radius == 3)
                    cairo_set_source_rgb(cr, c.red(), c.green(), c.blue());
                else
                    cairo_set_source_rgba(cr, 1, 1, 1, 0.6);
                cairo_arc(cr, p.first, p.second, radius, 0, 2 * M_PI);
                cairo_fill(cr);
            }
        }
    }
    // The first restore undoes the upward y axis, the second the clip and the scroll position.
    cairo_restore(cr);
    cairo_restore(cr);
    cairo_surface_flush(surface);
        cairo_surface_flush(surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface)[0]);
    }

private:
    // Keeps the view alive for the references below, which point into its objects. It must stay
    // the first member, as they are initialised through it.
    std::shared_ptr<GraphView> graph;
    GraphScrollableArea& area;
    const GraphScrollableArea::GridLayout& grid;
    const GraphLine& line;
    const double W, H;
    const graphics::Rect scrollFrame;
    const graphics::Image tile;
    const graphics::Rect graphFrame;
    const benchsupport::BarePango pango;
    cairo_surface_t* surface = nullptr;
    cairo_surface_t* tileSurface = nullptr;
    cairo_t* cr = nullptr;
};

void bareCairo(benchmark::State& state) {
    Fixture& f = fixture();
    // Made after the fixture and outside the loop, so surfaces and font are not part of the
    // frame's time.
    BareFrame bare(f.graph);
    int frame = 0;
    for (auto _ : state) bare.draw(f.offset(frame++));
}

// The first open: the diary launched on the real delegate over a store of ten years with the five valued
// tags, iphone12pro at scale 3, the Summary tab shown. One open is the tap on the Mood Trend card's tag button,
// the main queue run (store reads, tag statistics, samples, fits, grid) and the first frame rendered; the
// dismissal afterwards is not timed.
struct OpenApp {
    std::string root;
    std::unique_ptr<shell::HeadlessDriver> driver;
    std::shared_ptr<MoodAppDelegate> delegate;
    std::shared_ptr<GraphView> openedGraph;
    std::size_t entries = 0;

    OpenApp() {
        // The pan's driver has to go before the services are reset and a new driver is started.
        panFixture().reset();
        testsupport::resetAppServices();
        // mkdtemp writes the directory's name over the X characters, so this has to be a writable
        // array.
        char pattern[] = "/tmp/graph-bench-XXXXXX";
        root = mkdtemp(pattern);
        shell::HeadlessOptions options;
        options.dataRoot = root;
        options.profile = "iphone12pro";
        if (!testsupport::startPastTutorial(options, driver, delegate)) benchdiary::die("no launch");
        testsupport::DiaryOptions diary;
        diary.years = 10;
        // The diary ends on the day of the run, unlike the pan's, which ends on a fixed day.
        diary.lastDay = foundation::Date::now();
        diary.valuedTags = true;
        const auto plan = testsupport::diaryEntries(diary);
        entries = plan.size();
        testsupport::insertDiary(*delegate->managedObjectContext(), plan, 0);
        // The entries have to be in the store file, because bareFirstOpen reads them from there
        // with SQLite.
        delegate->saveContext();
        driver->runUntilIdle();
        driver->tap("summaryTab");
        driver->advance(1);
        // An open before any timing, to get hold of the graph view. It is kept after the screen is
        // closed, and bareFirstOpen takes its date range, scroll offset and drawing from it.
        open();
        openedGraph = screen()->graphView();
        close();
    }
    ~OpenApp() {
        // The graph goes before the driver and the delegate, and the directory is deleted only
        // after the app that used it has been released.
        openedGraph.reset();
        driver.reset();
        delegate.reset();
        std::filesystem::remove_all(root);
    }
    std::shared_ptr<MoodSummaryGraphViewController> screen() const {
        // Gives null when the topmost screen is not the graph inside a navigation controller,
        // which is how open() notices a tap that had no effect.
        auto stack = std::dynamic_pointer_cast<ui::NavigationController>(
            driver->window()->rootViewController()->topPresentedViewController());
        return stack ? std::dynamic_pointer_cast<MoodSummaryGraphViewController>(stack->topViewController()) : nullptr;
    }
    void open() {
        driver->tap("summaryTrendGraph");
        driver->runUntilIdle();
        if (!screen()) benchdiary::die("the graph did not open");
    }
    void close() {
        // Only valid after a successful open(), since screen() is used without a check.
        screen()->dismissViewController(false);
        driver->advance(1);
    }
    std::string storePath() const { return root + "/Library/Model.sqlite"; }
};

std::unique_ptr<OpenApp>& openAppHolder() {
    static std::unique_ptr<OpenApp> app;
    return app;
}
void releaseOpenApp() { openAppHolder().reset(); }

OpenApp& openApp() {
    // The pan's fixture needs no release here, as the constructor does that itself.
    if (!openAppHolder()) openAppHolder() = std::make_unique<OpenApp>();
    return *openAppHolder();
}

void engineFirstOpen(benchmark::State& state) {
    OpenApp& app = openApp();
    auto window = app.driver->window();
    for (auto _ : state) {
        app.open();
        // A new bitmap for each open, so its allocation is part of the measured time.
        graphics::BitmapContext target(ui::Screen::main().bounds().size, kScale, true);
        window->render(target.canvas());
        benchmark::DoNotOptimize(target.pixelColor(0, 0));
        // Closing brings the app back to the Summary tab for the next tap and is kept out of the
        // time.
        state.PauseTiming();
        app.close();
        state.ResumeTiming();
    }
    state.counters["entries"] = static_cast<double>(app.entries);
}

// The same work without the app: one SQLite statement for date, level and note, ICU's matcher over the
// notes for the valued tags, the two fits over the window's entries and Cairo and Pango drawing the frame.
void bareFirstOpen(benchmark::State& state) {
    OpenApp& app = openApp();
    sqlite3* db = nullptr;
    // Read-only, because the running app has the same store. Connection, statement and pattern are
    // prepared once, so the loop measures only their use.
    if (sqlite3_open_v2(app.storePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        benchdiary::die("no store");
    sqlite3_stmt* rows = nullptr;
    // The link between the two tables may be stored on either side. Preparing fails if a column
    // does not exist, and then the second form is tried; only when both fail does the run stop.
    // The left join keeps records that have no description.
    if (sqlite3_prepare_v2(db,
                           "SELECT r.A_date, r.A_moodLevel, d.A_comment FROM T_MoodRecord r LEFT JOIN T_MoodDescription d "
                           "ON d.Z_PK = r.R_moodDescription ORDER BY r.A_date",
                           -1, &rows, nullptr) != SQLITE_OK &&
        sqlite3_prepare_v2(db,
                           "SELECT r.A_date, r.A_moodLevel, d.A_comment FROM T_MoodRecord r LEFT JOIN T_MoodDescription d "
                           "ON d.R_moodRecord = r.Z_PK ORDER BY r.A_date",
                           -1, &rows, nullptr) != SQLITE_OK)
        benchdiary::die(sqlite3_errmsg(db));
    // ICU calls do nothing once the status holds a failure, so it has to start as success.
    UErrorCode status = U_ZERO_ERROR;
    icu::RegexPattern* pattern = icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8("#[\\w\\-'\\_]+:([0-9]*[\\.,]?[0-9]*)[\\w\\-'\\_]*"), 0, status);
    if (U_FAILURE(status)) benchdiary::die("no pattern");
    GraphScrollableArea& area = *app.openedGraph->graphScrollableView();
    const double start = area.startDate().timeIntervalSinceReferenceDate();
    const double end = area.endDate().timeIntervalSinceReferenceDate();
    const double offset = app.openedGraph->graphScrollView()->contentOffset().x;
    BareFrame frame(app.openedGraph);
    std::vector<double> x, y, residual;
    for (auto _ : state) {
        x.clear();
        y.clear();
        std::map<std::string, std::pair<double, int>> tags;
        while (sqlite3_step(rows) == SQLITE_ROW) {
            const double t = sqlite3_column_double(rows, 0);
            if (t >= start && t <= end) {
                // Maps the date range to 0 to 10 and the level to tenths: a record a quarter of
                // the way in with level 7 becomes (2.5, 0.7). Entries outside the range skip the
                // fits, but their tags are still counted.
                x.push_back(10 * (t - start) / (end - start));
                y.push_back(double(sqlite3_column_int64(rows, 1)) / 10);
            }
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(rows, 2));
            // The text is null when a record has no note. Its point for the fit has already been
            // added.
            if (!text) continue;
            const icu::UnicodeString note = icu::UnicodeString::fromUTF8(text);
            // The matcher refers to the note's text without copying it, so the note must live at
            // least as long.
            std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(note, status));
            while (matcher->find()) {
                icu::UnicodeString token = matcher->group(status);
                // Makes "#Run:5km" and "#run:3km" count as one tag. The root locale keeps the
                // result independent of the machine's language.
                token.toLower(icu::Locale::getRoot());
                std::string key;
                token.toUTF8String(key);
                // The key is the part before the colon, "#run" for "#run:5km".
                auto& entry = tags[key.substr(0, key.find(':'))];
                entry.second += 1;
            }
        }
        // Takes the statement back to its first row; without it the next iteration would not start
        // from a fresh result.
        sqlite3_reset(rows);
        double c[14], e[14], mean = 0;
        const int m = static_cast<int>(x.size());
        residual.resize(x.size());
        // The first fit gives the trend as 14 coefficients and a mean, and the evaluation below
        // needs both. The second fits the distances from that trend, which gives the envelope.
        MoodSplineFitCentered(m, x.data(), y.data(), 14, c, &mean);
        for (int i = 0; i < m; ++i) residual[i] = std::fabs(y[i] - MoodSplineEvaluate(14, c, x[i], mean));
        MoodSplineFit(m, x.data(), residual.data(), 14, e);
        benchmark::DoNotOptimize(e[0]);
        benchmark::DoNotOptimize(tags.size());
        // Draws the opened graph's own lines and not the fits just made, so the picture matches
        // the app's while the fitting is still paid for.
        frame.draw(offset);
    }
    delete pattern;
    // The statement goes first, as sqlite3_close refuses to close a connection that still has one.
    sqlite3_finalize(rows);
    sqlite3_close(db);
}

}  // namespace

// The function names become the row names that main passes to ratioRow.
BENCHMARK(enginePan)->Unit(benchmark::kMillisecond);
BENCHMARK(bareCairo)->Unit(benchmark::kMillisecond);
BENCHMARK(engineFirstOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(bareFirstOpen)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchsupport::useBundledResources();
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Let the drivers go while the services they reset still exist.
    panFixture().reset();
    releaseOpenApp();
    // Ratios can only be worked out once all runs are over, from the times the reporter has
    // collected under these names.
    reporter.ratioRow("graph pan frame at 30 days / bare Cairo and Pango, scale 3", "enginePan", "bareCairo", 1.5);
    reporter.ratioRow("graph first open, tap to first frame / bare SQLite, ICU, fits and Cairo, scale 3",
                      "engineFirstOpen", "bareFirstOpen", 1.5);
    benchmark::Shutdown();
    return 0;
}
