// The offline map and gazetteer against the bare work underneath: search against a plain scan of the same
// loaded keys, a world and a Helsinki frame against Cairo and Pango drawing the same paths and names, and
// the cost of opening the gazetteer with its first search.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <filesystem>
#include <array>
#include <tuple>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/BareMapFrame.h"
#include "bench/BenchResources.h"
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

// Size in points. Both drawings are made at scale 2, so a frame is 780 by 1688 pixels.
constexpr double kWidth = 390, kHeight = 844;

// The search table's queries and 200 prefixes (3+ characters) of names drawn from the data with a fixed seed.
const std::vector<std::string>& queries() {
    // Built on the first call and then kept, so the search and the scan run the same list.
    static const std::vector<std::string> list = [] {
        std::vector<std::string> out;
        for (const char* q : {"Helsinki", "S\u00e3o Paulo", "sao paulo", "SAO PAULO", "Hels", "lodz", "saint denis",
                              "xqzwv"})
            out.push_back(foundation::foldedForSearch(q));
        const auto gazetteer = Gazetteer::shared();
        // The generator's sequence is fixed by the C++ standard, so the same data gives the same
        // prefixes on each run.
        std::mt19937 random(16);
        // The eight queries above and 200 prefixes make 208. The loop can only end if the data
        // holds names of three bytes or more.
        while (out.size() < 208) {
            const std::string_view name = gazetteer->foldedName(random() % gazetteer->placeCount());
            // A short name is skipped and another drawn. This also keeps the divisor in the next
            // line at 1 or more.
            if (name.size() < 3) continue;
            // The length runs from 3 to the whole name: with the four bytes of "oslo" the
            // remainder is 0 or 1, giving "osl" or "oslo".
            out.emplace_back(name.substr(0, 3 + random() % (name.size() - 2)));
        }
        return out;
    }();
    return list;
}

void gazetteerSearch(benchmark::State& state) {
    const auto gazetteer = Gazetteer::shared();
    // One iteration runs the whole list, so the reported time is for 208 searches and not for one.
    for (auto _ : state)
        for (const auto& q : queries()) benchmark::DoNotOptimize(gazetteer->search(q, std::nullopt, 10));
}

void plainScan(benchmark::State& state) {
    const auto gazetteer = Gazetteer::shared();
    std::vector<services::geodata::PlaceKey> matches;
    for (auto _ : state)
        for (const auto& q : queries()) {
            // clear() keeps the capacity, so the vector stops allocating once it has held the
            // largest set of matches.
            matches.clear();
            for (const auto& key : gazetteer->keys())
                if (gazetteer->keyText(key).starts_with(q)) matches.push_back(key);
            // Ordering is left to the gazetteer's own rank, called with the same last two
            // arguments as search above.
            benchmark::DoNotOptimize(gazetteer->rank(matches, q, std::nullopt, 10));
        }
}

void openAndFirstSearch(benchmark::State& state) {
    for (auto _ : state) {
        // Unmapping the last one is a close, not part of the open.
        state.PauseTiming();
        // With the shared gazetteer dropped here, the shared() call in the timed part has to open
        // it again.
        Gazetteer::resetShared();
        state.ResumeTiming();
        benchmark::DoNotOptimize(Gazetteer::shared()->search("helsinki", std::nullopt, 10));
    }
}

std::shared_ptr<MapView> mapShowing(services::CoordinateRegion region) {
    // Both kinds of frame get their view from here, so they show the same region at the same size.
    auto map = std::make_shared<MapView>(graphics::Rect{0, 0, kWidth, kHeight});
    map->setRegion(region);
    return map;
}

const services::CoordinateRegion kWorld{{0, 0}, {180, 360}};
const services::CoordinateRegion kHelsinki{{60.17, 24.94}, {0.05, 0.05}};

void ourFrame(benchmark::State& state, services::CoordinateRegion region) {
    auto map = mapShowing(region);
    // Map and bitmap are made once before the loop, so only drawing is timed.
    graphics::BitmapContext context(graphics::Size{kWidth, kHeight}, 2, true);
    for (auto _ : state) map->draw(context.canvas(), map->bounds());
}

// The same frame drawn straight with Cairo and Pango: sea, land, coastlines, borders, names, attribution.
void bareFrame(benchmark::State& state, services::CoordinateRegion region) {
    auto map = mapShowing(region);  // only for the camera: where the points go
    // The same pixel count as the bitmap in ourFrame: 390 by 844 points at scale 2.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(kWidth * 2), int(kHeight * 2));
    cairo_t* cr = cairo_create(surface);
    // From here on coordinates are in points, which is why draw gets kWidth and kHeight and not
    // pixels.
    cairo_scale(cr, 2, 2);
    benchsupport::BareMapFrame frame;
    const services::MapRect visible = map->visibleMapRect();
    for (auto _ : state) {
        frame.draw(cr, visible, kWidth, kHeight);
        // Any drawing Cairo still holds back is finished inside the timed iteration.
        cairo_surface_flush(surface);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// BENCHMARK needs a function that takes only the state, and its name becomes the row name that
// main looks up.
void worldFrame(benchmark::State& state) { ourFrame(state, kWorld); }
void bareWorldFrame(benchmark::State& state) { bareFrame(state, kWorld); }
void helsinkiFrame(benchmark::State& state) { ourFrame(state, kHelsinki); }
void bareHelsinkiFrame(benchmark::State& state) { bareFrame(state, kHelsinki); }

}  // namespace

BENCHMARK(gazetteerSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(plainScan)->Unit(benchmark::kMillisecond);
BENCHMARK(openAndFirstSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(worldFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(bareWorldFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(helsinkiFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(bareHelsinkiFrame)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchsupport::useBundledResources();
    // The benchmarks use the shared gazetteer without a null check, so missing data has to end the
    // program here.
    if (!Gazetteer::shared() || !services::WorldMap::shared()) {
        std::fprintf(stderr, "The map data is missing: build first\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The two names must match the registered functions. The target of 0.1 asks the search to take
    // at most a tenth of the scan's time.
    reporter.ratioRow("gazetteer search / plain scan of the keys, " + std::to_string(queries().size()) + " queries",
                      "gazetteerSearch", "plainScan", 0.1);
    for (const auto& [ours, bare, name] : {std::tuple{"worldFrame", "bareWorldFrame", "world"},
                                           std::tuple{"helsinkiFrame", "bareHelsinkiFrame", "Helsinki"}}) {
        reporter.ratioRow(std::string(name) + " map frame / bare Cairo and Pango", ours, bare, 1.5);
        // Without a positive median there is no rate to print and the division is skipped. A
        // median of 8 ms prints 125 frames per second.
        if (const double ms = reporter.medianTime(ours); ms > 0)
            std::printf("%s frame: %.0f frames per second\n", name, 1000 / ms);
    }
    reporter.timeRow("gazetteer open and first search (ms)", "openAndFirstSearch", 5, "ms");
    // Wall clock also counts time spent waiting, for instance on the disk, which processor time
    // leaves out.
    std::printf("gazetteer open and first search, wall clock: %.2f ms\n",
                reporter.medianTime("openAndFirstSearch", benchsupport::Clock::Real));
    benchmark::Shutdown();
    return 0;
}
