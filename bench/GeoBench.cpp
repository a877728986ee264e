// The offline map and gazetteer against the bare work underneath: search against a plain scan of the same
// loaded keys, a world and a Helsinki frame against Cairo and Pango drawing the same paths and names, and
// the cost of opening the gazetteer with its first search.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <filesystem>
#include <array>
#include <map>
#include <tuple>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/BarePango.h"
#include "bench/RatioReporter.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/String.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/services/GeoData.h"
#include "platform/services/MapView.h"

namespace {

using services::Gazetteer;
using services::MapView;

constexpr double kWidth = 390, kHeight = 844;

// The search table's queries and 200 prefixes (3+ characters) of names drawn from the data with a fixed seed.
const std::vector<std::string>& queries() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> out;
        for (const char* q : {"Helsinki", "S\u00e3o Paulo", "sao paulo", "SAO PAULO", "Hels", "lodz", "saint denis",
                              "xqzwv"})
            out.push_back(foundation::foldedForSearch(q));
        const auto gazetteer = Gazetteer::shared();
        std::mt19937 random(16);
        while (out.size() < 208) {
            const std::string_view name = gazetteer->foldedName(random() % gazetteer->placeCount());
            if (name.size() < 3) continue;
            out.emplace_back(name.substr(0, 3 + random() % (name.size() - 2)));
        }
        return out;
    }();
    return list;
}

void gazetteerSearch(benchmark::State& state) {
    const auto gazetteer = Gazetteer::shared();
    for (auto _ : state)
        for (const auto& q : queries()) benchmark::DoNotOptimize(gazetteer->search(q, std::nullopt, 10));
}

void plainScan(benchmark::State& state) {
    const auto gazetteer = Gazetteer::shared();
    std::vector<services::geodata::PlaceKey> matches;
    for (auto _ : state)
        for (const auto& q : queries()) {
            matches.clear();
            for (const auto& key : gazetteer->keys())
                if (gazetteer->keyText(key).starts_with(q)) matches.push_back(key);
            benchmark::DoNotOptimize(gazetteer->rank(matches, q, std::nullopt, 10));
        }
}

void openAndFirstSearch(benchmark::State& state) {
    for (auto _ : state) {
        Gazetteer::resetShared();
        benchmark::DoNotOptimize(Gazetteer::shared()->search("helsinki", std::nullopt, 10));
    }
}

std::shared_ptr<MapView> mapShowing(services::CoordinateRegion region) {
    auto map = std::make_shared<MapView>(graphics::Rect{0, 0, kWidth, kHeight});
    map->setRegion(region);
    return map;
}

const services::CoordinateRegion kWorld{{0, 0}, {180, 360}};
const services::CoordinateRegion kHelsinki{{60.17, 24.94}, {0.05, 0.05}};

void ourFrame(benchmark::State& state, services::CoordinateRegion region) {
    auto map = mapShowing(region);
    graphics::BitmapContext context(graphics::Size{kWidth, kHeight}, 2, true);
    for (auto _ : state) map->draw(context.canvas(), map->bounds());
}

// The same frame drawn straight with Cairo and Pango: sea, land, coastlines, borders, names, attribution.
void bareFrame(benchmark::State& state, services::CoordinateRegion region) {
    auto map = mapShowing(region);  // only for the camera: where the points go
    const auto world = services::WorldMap::shared();
    const auto gazetteer = Gazetteer::shared();
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(kWidth * 2), int(kHeight * 2));
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, 2, 2);
    benchsupport::BarePango pango(11);
    PangoLayout* layout = pango_layout_new(pango.context);
    pango_layout_set_font_description(layout, pango.font);
    const services::MapRect visible = map->visibleMapRect();
    const double scale = kWidth / visible.size.width, zoom = map->zoomLevel();
    const std::size_t level = zoom < 3 ? 0 : zoom < 5 ? 1 : 2;
    const bool names = visible.size.width / services::kMapWorldSize * 360 < 1.5;
    auto path = [&](services::geodata::WorldLayer layer, bool close) {
        world->forEachRing(level, layer, visible, [&](auto points) {
            bool first = true;
            for (const auto& p : points) {
                const double x = (p.x - visible.minX()) * scale, y = (p.y - visible.minY()) * scale;
                first ? cairo_move_to(cr, x, y) : cairo_line_to(cr, x, y);
                first = false;
            }
            if (close) cairo_close_path(cr);
        });
    };
    for (auto _ : state) {
        cairo_set_source_rgb(cr, 170 / 255.0, 211 / 255.0, 223 / 255.0);
        cairo_paint(cr);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        path(services::geodata::kLandFill, true);
        cairo_set_source_rgb(cr, 242 / 255.0, 239 / 255.0, 233 / 255.0);
        cairo_fill(cr);
        path(services::geodata::kCoastline, false);
        cairo_set_line_width(cr, 0.8);
        cairo_set_source_rgb(cr, 110 / 255.0, 150 / 255.0, 170 / 255.0);
        cairo_stroke(cr);
        path(services::geodata::kBorder, false);
        cairo_set_line_width(cr, 1.5);
        cairo_set_source_rgb(cr, 160 / 255.0, 90 / 255.0, 160 / 255.0);
        cairo_stroke(cr);
        if (names) {
            struct Candidate {
                std::uint32_t place;
                double x, y, distance;
            };
            std::vector<Candidate> candidates;
            const auto nw = services::coordinateForMapPoint(visible.origin);
            const auto se = services::coordinateForMapPoint({visible.maxX(), visible.maxY()});
            gazetteer->forEachPlaceIn(se.latitude, nw.longitude, nw.latitude, se.longitude, [&](std::uint32_t place) {
                const auto point = services::mapPointForCoordinate(gazetteer->coordinate(place));
                const double x = (point.x - visible.minX()) * scale, y = (point.y - visible.minY()) * scale;
                if (x >= 0 && y >= 0 && x <= kWidth && y <= kHeight)
                    candidates.push_back({place, x, y, std::hypot(x - kWidth / 2, y - kHeight / 2)});
            });
            std::sort(candidates.begin(), candidates.end(),
                      [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
            std::vector<std::array<double, 4>> placed;
            for (const Candidate& c : candidates) {
                if (placed.size() >= 40) break;
                const std::string_view name = gazetteer->name(c.place);
                pango_layout_set_text(layout, name.data(), int(name.size()));
                int w = 0, h = 0;
                pango_layout_get_size(layout, &w, &h);
                const double bw = w / double(PANGO_SCALE), bh = h / double(PANGO_SCALE);
                const std::array<double, 4> box{c.x + 2, c.y - bh / 2 - 1, c.x + 6 + bw, c.y + bh / 2 + 1};
                if (std::any_of(placed.begin(), placed.end(), [&](const auto& r) {
                        return box[0] < r[2] && r[0] < box[2] && box[1] < r[3] && r[1] < box[3];
                    }))
                    continue;
                placed.push_back(box);
                cairo_set_source_rgb(cr, 50 / 255.0, 50 / 255.0, 60 / 255.0);
                cairo_arc(cr, c.x, c.y, 2, 0, 2 * M_PI);
                cairo_fill(cr);
                cairo_move_to(cr, c.x + 4, c.y - bh / 2);
                pango_cairo_show_layout(cr, layout);
            }
        }
        const char* attribution = MapView::kAttribution;
        pango_layout_set_text(layout, attribution, -1);
        cairo_move_to(cr, kWidth - 150, kHeight - 14);
        pango_cairo_show_layout(cr, layout);
        cairo_surface_flush(surface);
    }
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

void worldFrame(benchmark::State& state) { ourFrame(state, kWorld); }
void bareWorldFrame(benchmark::State& state) { bareFrame(state, kWorld); }
void helsinkiFrame(benchmark::State& state) { ourFrame(state, kHelsinki); }
void bareHelsinkiFrame(benchmark::State& state) { bareFrame(state, kHelsinki); }

// Also keeps each time in seconds, for frames per second and the open's target.
class GeoReporter : public benchsupport::RatioReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration)
                seconds_[run.run_name.function_name] =
                    run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        RatioReporter::ReportRuns(runs);
    }
    double seconds(const std::string& name) const {
        const auto found = seconds_.find(name);
        return found == seconds_.end() ? 0 : found->second;
    }

private:
    std::map<std::string, double> seconds_;
};

}  // namespace

BENCHMARK(gazetteerSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(plainScan)->Unit(benchmark::kMillisecond);
BENCHMARK(openAndFirstSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(worldFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(bareWorldFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(helsinkiFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(bareHelsinkiFrame)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // The resources beside the test programs, as the build lays them out.
    if (!std::getenv("MOODDIARY_RESOURCES"))
        setenv("MOODDIARY_RESOURCES",
               (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "resources").c_str(), 1);
    if (!Gazetteer::shared() || !services::WorldMap::shared()) {
        std::fprintf(stderr, "The map data is missing: build first\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    GeoReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (const double r = reporter.ratio("gazetteerSearch", "plainScan"); r > 0)
        std::printf("gazetteer search / plain scan of the keys, %zu queries: %.3f (target at most 0.1)\n",
                    queries().size(), r);
    for (const auto& [ours, bare, name] : {std::tuple{"worldFrame", "bareWorldFrame", "world"},
                                           std::tuple{"helsinkiFrame", "bareHelsinkiFrame", "Helsinki"}}) {
        const double r = reporter.ratio(ours, bare);
        const double seconds = reporter.seconds(ours);
        if (r > 0)
            std::printf("%s frame / bare Cairo and Pango: %.2f (target at most 1.5), %.0f frames per second\n", name, r,
                        seconds > 0 ? 1 / seconds : 0);
    }
    if (const double s = reporter.seconds("openAndFirstSearch"); s > 0)
        std::printf("gazetteer open and first search: %.2f ms (target at most 5 ms)\n", s * 1000);
    benchmark::Shutdown();
    return 0;
}
