// The Map tab's work against the bare work underneath.
// Read and cluster: 100,000 located entries read by MapDataReader (batches of 500 handed over through its
// one-at-a-time queue, the manual clock moved past each 0.1 s pause) into MapClusterController on a map of
// the tab's size showing the whole world; against one bare SQLite query of the same coordinates and levels
// and a plain grid pass over cells of the same side with running sums and centres of mass.
// Pan frames: the Map tab at city zoom with two places in every cell (each its own cluster, about 20 drawn on
// the default phone, the most its 180-point cells allow), one frame per drag step (the finger moved, the
// clusters updated, the screen rendered at scale 3); against bare Cairo and Pango drawing the same backdrop,
// white circles, wedges and counts of the clusters a plain grid pass finds for the same view. Each side draws
// into a new bitmap of the screen and leaves the pixels there.
// A third row takes the component alone: the same points added in batches of 500 against all in one call.
// The ratios are printed (target at most 2) with the times.
// Run: bin/bench/map_bench [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <tuple>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/core/MoodAppDelegate.h"
#include "app/main/MoodTabBarController.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/core/support/MoodLevelsPresentation.h"
#include "app/history/MapDataReader.h"
#include "app/history/MoodMapViewController.h"
#include "bench/BareMapFrame.h"
#include "bench/BarePango.h"
#include "bench/BenchDiaryStore.h"
#include "bench/BenchResources.h"
#include "bench/RatioReporter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/services/MapClusterController.h"
#include "platform/shell/HeadlessDriver.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

namespace {

using benchdiary::die;
using services::MapPoint;
using services::MapRect;

constexpr int kEntries = 100000;
constexpr double kCellSize = 180;  // the map's cell side in view points
const services::CoordinateRegion kCity = services::regionMakeWithDistance({60.17, 24.94}, 4000, 4000);
constexpr double kDragStep = 4;    // points per frame
constexpr int kStepsEachWay = 40;


// A fixed spread of numbers in [0, 1).
double spread(uint64_t i, uint64_t salt) {
    uint64_t x = (i + 1) * 0x9E3779B97F4A7C15ull ^ salt * 0xBF58476D1CE4E5B9ull;
    x ^= x >> 31;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 29;
    return double(x >> 11) / double(1ull << 53);
}

// 100,000 located entries in twenty groups on every continent, levels 1-10.
benchdiary::EntriesRoot& root() {
    struct Group {
        double latitude, longitude, radius;
    };
    static const std::vector<Group> groups = {
        {60.2, 24.9, 3},  {51.5, -0.1, 2},   {48.9, 2.3, 2},   {40.4, -3.7, 3},  {41.9, 12.5, 2},
        {55.8, 37.6, 4},  {30.0, 31.2, 3},   {-1.3, 36.8, 4},  {-33.9, 18.4, 2}, {28.6, 77.2, 5},
        {35.7, 139.7, 3}, {39.9, 116.4, 4},  {1.3, 103.8, 1},  {-33.9, 151.2, 3}, {-36.8, 174.8, 1},
        {21.3, -157.9, 1}, {40.7, -74.0, 3}, {34.1, -118.2, 3}, {19.4, -99.1, 3}, {-23.5, -46.6, 4},
    };
    static benchdiary::EntriesRoot instance("map-bench", kEntries, 600.0, [](int i, MoodDescription& description) {
        const Group& g = groups[std::size_t(i) % groups.size()];
        description.setLatitude(g.latitude + g.radius * (2 * spread(uint64_t(i), 1) - 1));
        description.setLongitude(g.longitude + g.radius * (2 * spread(uint64_t(i), 2) - 1));
    });
    return instance;
}

// The app launched past the tutorial over the data root.
struct App : benchdiary::LaunchedApp {
    using LaunchedApp::LaunchedApp;
    // Moves the clock past the reader's pauses until `done`. A pause is set on the main thread as its batch is
    // delivered, so the clock may move on at once; only when a pause passed with nothing delivered (the reader
    // is behind) does the loop wait for the next batch.
    void readUntil(const std::function<bool()>& done, const std::function<std::size_t()>& delivered) {
        foundation::RunLoop::runUntil([&] { return delivered() != 0 || done(); }, 5);
        for (int guard = 0; !done() && guard < 1000000; ++guard) {
            const std::size_t before = delivered();
            driver->advance(MapDataReader::kPause * 1.1);
            if (delivered() == before && !done())
                foundation::RunLoop::runUntil([&] { return delivered() != before || done(); }, 0.05);
        }
        if (!done()) die("the read did not finish");
    }
};

// ---- read and cluster ----

// Where the Map tab's map lies on the screen and what it shows at city zoom, read from the app once so the
// bare side draws the same region.
struct CityGeometry {
    graphics::Rect map;  // on the screen
    MapRect visible;
    double side = 0;     // of a cell, in map points
};

const CityGeometry& cityGeometry();

struct Sink : MapDataReaderDelegate {
    std::shared_ptr<services::MapClusterController> controller;
    std::size_t batches = 0;
    void dataReader(MapDataReader&, const std::vector<std::shared_ptr<MoodMapPointAnnotation>>& annotations) override {
        ++batches;
        controller->addAnnotations(std::vector<std::shared_ptr<services::MapAnnotation>>(annotations.begin(), annotations.end()));
    }
};

// What the read and cluster left: the points counted and the clusters, to compare the sides.
std::size_t clusteredOurs = 0, clusteredBare = 0;
double worldCellSide = 0;

void readAndCluster(benchmark::State& state) {
    App app(root().path);
    // A map of the tab's size, zoomed out all the way.
    auto map = std::make_shared<services::MapView>(graphics::Rect({0, 0}, cityGeometry().map.size));
    app.driver->show(map);
    app.driver->runUntilIdle();
    auto sink = std::make_shared<Sink>();
    sink->controller = services::MapClusterController::initWithMapView(map);
    worldCellSide = kCellSize * map->visibleMapRect().size.width / map->bounds().size.width;
    auto reader = std::make_shared<MapDataReader>();
    reader->setDelegate(sink);
    for (auto _ : state) {
        state.PauseTiming();
        sink->controller->removeAnnotations(sink->controller->annotations());
        ui::finishAllAnimations();
        app.driver->runUntilIdle();
        state.ResumeTiming();
        reader->startReadingMoodData();
        app.readUntil([&] { return sink->controller->annotationCount() == std::size_t(kEntries); },
                      [&] { return sink->batches; });
        state.PauseTiming();
        std::size_t total = 0;
        for (const auto& cluster : sink->controller->clusterAnnotations()) total += cluster->annotations().size();
        clusteredOurs = total;
        state.ResumeTiming();
    }
    reader->stopReadingData();
}

struct BarePoint {
    MapPoint at;
    int level;
};

sqlite3* openStore(const std::string& dataRoot) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((dataRoot + "/Library/" + kMoodStoreFileName).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        die("the store does not open");
    return db;
}

// The located entries' map points and levels, in one query.
std::vector<BarePoint> readLocated(sqlite3* db) {
    sqlite3_stmt* rows = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT D.A_latitude, D.A_longitude, R.A_moodLevel FROM T_MoodRecord R JOIN T_MoodDescription D "
                       "ON D.Z_PK = R.R_moodDescription WHERE D.A_longitude != -1 AND D.A_latitude != -1",
                       -1, &rows, nullptr);
    std::vector<BarePoint> points;
    while (sqlite3_step(rows) == SQLITE_ROW)
        points.push_back({services::mapPointForCoordinate({sqlite3_column_double(rows, 0), sqlite3_column_double(rows, 1)}),
                          sqlite3_column_int(rows, 2)});
    sqlite3_finalize(rows);
    return points;
}

// Running sums per cell of `side` map points, then each cell's centre of mass; answers the points counted.
std::size_t gridPass(const std::vector<BarePoint>& points, double side) {
    struct Cell {
        double sumX = 0, sumY = 0;
        std::size_t count = 0;
        int levels[11] = {};
    };
    std::unordered_map<int64_t, Cell> cells;
    for (const BarePoint& p : points) {
        Cell& cell = cells[int64_t(std::floor(p.at.x / side)) * 1000003 + int64_t(std::floor(p.at.y / side))];
        cell.sumX += p.at.x;
        cell.sumY += p.at.y;
        ++cell.count;
        ++cell.levels[std::clamp(p.level, 0, 10)];
    }
    std::vector<MapPoint> centres;
    std::size_t total = 0;
    for (const auto& [key, cell] : cells) {
        centres.push_back({cell.sumX / double(cell.count), cell.sumY / double(cell.count)});
        total += cell.count;
    }
    benchmark::DoNotOptimize(centres.data());
    return total;
}

void bareReadAndCluster(benchmark::State& state) {
    sqlite3* db = openStore(root().path);
    for (auto _ : state) clusteredBare = gridPass(readLocated(db), worldCellSide);
    sqlite3_close(db);
}

// The component alone: the same 100,000 points, read once, added in batches of 500 against all of them in one
// call, the one pass the batches should cost about as much as.
void clusterPoints(benchmark::State& state, std::size_t batch) {
    App app(root().path);
    auto map = std::make_shared<services::MapView>(graphics::Rect({0, 0}, cityGeometry().map.size));
    app.driver->show(map);
    auto controller = services::MapClusterController::initWithMapView(map);
    sqlite3* db = openStore(root().path);
    std::vector<std::shared_ptr<services::MapAnnotation>> points;
    for (const BarePoint& p : readLocated(db)) {
        auto a = std::make_shared<MoodMapPointAnnotation>();
        a->setCoordinate(services::coordinateForMapPoint(p.at));
        a->setMoodLevel(p.level);
        points.push_back(std::move(a));
    }
    sqlite3_close(db);
    for (auto _ : state) {
        state.PauseTiming();
        controller->removeAnnotations(controller->annotations());
        ui::finishAllAnimations();
        app.driver->runUntilIdle();
        state.ResumeTiming();
        for (std::size_t i = 0; i < points.size(); i += batch)
            controller->addAnnotations(std::vector<std::shared_ptr<services::MapAnnotation>>(
                points.begin() + long(i), points.begin() + long(std::min(points.size(), i + batch))));
    }
}

void clusterBatches(benchmark::State& state) { clusterPoints(state, MapDataReader::kBatchSize); }
void clusterAllAtOnce(benchmark::State& state) { clusterPoints(state, std::size_t(kEntries)); }

// ---- pan frames ----

// Places for the city: in each cell of the city view (and a pan's width around it), two places a little
// apart, each with a few entries, so every cell shows two one-place clusters.
struct CityRoot {
    std::string path;
    std::size_t entries = 0;
    CityGeometry geometry;
    CityRoot() {
        char pattern[] = "/tmp/map-bench-city-XXXXXX";
        path = mkdtemp(pattern);
        {
            App app(path);
            app.driver->tap("mapTab");
            app.driver->advance(1);
            auto screen = app.delegate->tabBarController()->mapController();
            if (!screen) die("no map tab");
            auto map = screen->mapView();
            map->setRegion(kCity);
            app.driver->advance(1);
            geometry.map = map->convertRectTo(map->bounds(), nullptr);
            geometry.visible = map->visibleMapRect();
            geometry.side = kCellSize * geometry.visible.size.width / map->bounds().size.width;
        }
        const MapRect visible = geometry.visible;
        const double side = geometry.side;
        const double margin = (kDragStep * kStepsEachWay + 200) * side / kCellSize;
        benchdiary::DiaryStore store(path);
        const auto& context = store.context;
        for (int64_t column = int64_t(std::floor((visible.minX() - margin) / side));
             double(column) * side < visible.maxX() + margin; ++column) {
            for (int64_t row = int64_t(std::floor((visible.minY() - margin) / side)); double(row) * side < visible.maxY() + margin;
                 ++row) {
                for (const auto& [fx, fy, count] : {std::tuple{0.3, 0.35, 5}, std::tuple{0.7, 0.65, 3}}) {
                    const auto c = services::coordinateForMapPoint({(double(column) + fx) * side, (double(row) + fy) * side});
                    for (int k = 0; k < count; ++k) {
                        auto record = context->insert<MoodRecord>(kMoodRecordEntityName);
                        record->setMoodLevel(1 + int((entries * 3) % 10));
                        record->setDate(foundation::Date::fromReferenceInterval(benchdiary::newestEntry() - 3600.0 * double(entries)));
                        auto description = context->insert<MoodDescription>(kMoodDescriptionEntityName);
                        description->setLatitude(c.latitude);
                        description->setLongitude(c.longitude);
                        record->setMoodDescription(description);
                        ++entries;
                    }
                }
            }
        }
        foundation::Error error;
        if (!context->save(&error)) die(error.localizedDescription());
    }
    ~CityRoot() { std::filesystem::remove_all(path); }
};

CityRoot& cityRoot() {
    static CityRoot instance;
    return instance;
}

const CityGeometry& cityGeometry() { return cityRoot().geometry; }

// What the first pan frame showed on each side (clusters in view), to compare.
std::size_t panShownOurs = 0, panShownBare = 0;

// The finger's x for frame i: out and back, kDragStep points a frame.
double fingerOffset(long i) {
    const long k = i % (2 * kStepsEachWay);
    return kDragStep * double(k < kStepsEachWay ? k : 2 * kStepsEachWay - k);
}

// Whether a cluster's disc at (x, y) shows on a map of the size.
bool discMeets(double x, double y, double width, double height) {
    constexpr double kRadius = 32;
    return x > -kRadius && y > -kRadius && x < width + kRadius && y < height + kRadius;
}

std::size_t clustersInView(const services::MapView& map, const std::vector<std::shared_ptr<services::MapClusterAnnotation>>& all) {
    std::size_t n = 0;
    for (const auto& c : all) {
        const auto p = map.convertCoordinateToPoint(c->coordinate());
        if (discMeets(p.x, p.y, map.bounds().size.width, map.bounds().size.height)) ++n;
    }
    return n;
}

// The screen rendered into a new bitmap at the screen's scale, as the bare side draws into a new surface; the
// pixels are left where they were drawn (a screenshot would also copy them out into an image).
graphics::Color::Premultiplied renderFrame() {
    graphics::BitmapContext frame(ui::Screen::main().bounds().size, ui::Screen::main().scale(), true);
    if (!frame.isValid()) die("no frame");
    for (const auto& window : ui::Application::shared().windows()) {
        if (window->isHidden()) continue;
        graphics::CanvasStateSaver saver(frame.canvas());
        frame.canvas().translate(window->frame().origin.x, window->frame().origin.y);
        window->render(frame.canvas());
    }
    return frame.pixelColor(0, 0);
}

void panFrame(benchmark::State& state) {
    App app(cityRoot().path);
    app.driver->tap("mapTab");
    app.driver->advance(1);
    auto screen = app.delegate->tabBarController()->mapController();
    if (!screen) die("no map tab");
    auto controller = screen->mapClusterController();
    app.readUntil([&] { return controller->annotationCount() == cityRoot().entries; },
                  [&] { return controller->annotationCount(); });
    auto map = screen->mapView();
    map->setRegion(kCity);
    app.driver->advance(1);
    ui::finishAllAnimations();
    app.driver->runUntilIdle();
    panShownOurs = clustersInView(*map, controller->clusterAnnotations());
    const auto frame = map->convertRectTo(map->bounds(), nullptr);
    const graphics::Point start{frame.midX() - kDragStep * kStepsEachWay / 2, frame.midY()};
    app.driver->touch(ui::TouchPhase::Began, start);
    app.driver->touch(ui::TouchPhase::Moved, {start.x + 12, start.y});  // past the pan's slop
    long i = 0;
    for (auto _ : state) {
        app.driver->touch(ui::TouchPhase::Moved, {start.x + fingerOffset(i++), start.y});
        controller->mapRegionDidChange(*map, false);
        app.driver->advance(1 / 60.0);
        benchmark::DoNotOptimize(renderFrame());
    }
    app.driver->touch(ui::TouchPhase::Ended, {start.x + fingerOffset(i), start.y});
}

// The bare side: the same points read once, then per frame a grid pass over those in view, the backdrop,
// and for each place a white disc, its wedges (one per run of a level, aliased) and its count.
void barePanFrame(benchmark::State& state) {
    const double scale = ui::Screen::main().scale();
    const CityGeometry& geometry = cityGeometry();
    const graphics::Rect mapRect = geometry.map;
    const MapRect visible = geometry.visible;
    const double side = geometry.side;
    const double pointsPerMapPoint = mapRect.size.width / visible.size.width;
    sqlite3* db = openStore(cityRoot().path);
    const std::vector<BarePoint> points = readLocated(db);
    sqlite3_close(db);
    const auto levels = MoodLevelsPresentation::defaultMoodLevels();
    std::vector<graphics::Color> colours(11, graphics::Color::gray(0.5));
    for (int level = 1; level <= 10; ++level)
        if (auto p = levels->presentationForMoodLevel(level)) colours[std::size_t(level)] = p->baseColor();
    benchsupport::BareMapFrame backdrop;
    benchsupport::BarePango countFont(12);
    pango_font_description_set_weight(countFont.font, PANGO_WEIGHT_BOLD);
    PangoLayout* count = pango_layout_new(countFont.context);
    pango_layout_set_font_description(count, countFont.font);
    const graphics::Size screen = ui::Screen::main().bounds().size;
    const MapRect start = visible;
    long i = 0;
    for (auto _ : state) {
        // The drag: the view moved by the finger's offset.
        MapRect view = start;
        view.origin.x -= (fingerOffset(i++) + 12) / pointsPerMapPoint;
        // The grid pass: cells meeting the view, one group per place.
        struct Group {
            MapPoint at;
            int levels[11] = {};
            std::size_t count = 0;
        };
        std::map<std::pair<int64_t, int64_t>, std::vector<Group>> cells;
        for (const BarePoint& p : points) {
            if (p.at.x < std::floor(view.minX() / side) * side || p.at.x >= (std::floor(view.maxX() / side) + 1) * side ||
                p.at.y < std::floor(view.minY() / side) * side || p.at.y >= (std::floor(view.maxY() / side) + 1) * side)
                continue;
            auto& groups = cells[{int64_t(std::floor(p.at.x / side)), int64_t(std::floor(p.at.y / side))}];
            auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& x) { return x.at == p.at; });
            if (g == groups.end()) g = groups.insert(groups.end(), Group{p.at});
            ++g->levels[std::clamp(p.level, 0, 10)];
            ++g->count;
        }
        cairo_surface_t* surface =
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(screen.width * scale), int(screen.height * scale));
        cairo_t* cr = cairo_create(surface);
        cairo_scale(cr, scale, scale);
        cairo_translate(cr, mapRect.minX(), mapRect.minY());
        backdrop.draw(cr, view, mapRect.size.width, mapRect.size.height);
        std::size_t shown = 0;
        for (const auto& [key, groups] : cells) {
            for (const Group& g : groups) {
                const double x = (g.at.x - view.minX()) * pointsPerMapPoint, y = (g.at.y - view.minY()) * pointsPerMapPoint;
                if (discMeets(x, y, mapRect.size.width, mapRect.size.height)) ++shown;
                cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
                cairo_arc(cr, x, y, 32, 0, 2 * M_PI);
                cairo_set_source_rgb(cr, 1, 1, 1);
                cairo_fill(cr);
                cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
                double angle = 0;
                for (int level = 1; level <= 10; ++level) {
                    if (!g.levels[level]) continue;
                    const double end = angle + 2 * M_PI * g.levels[level] / double(g.count);
                    cairo_move_to(cr, x, y);
                    cairo_arc(cr, x, y, 30, angle, end);
                    cairo_close_path(cr);
                    const auto& c = colours[std::size_t(level)];
                    cairo_set_source_rgba(cr, c.red(), c.green(), c.blue(), c.alpha());
                    cairo_fill(cr);
                    angle = end;
                }
                cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
                const std::string text = std::to_string(g.count);
                pango_layout_set_text(count, text.c_str(), -1);
                int w = 0, h = 0;
                pango_layout_get_size(count, &w, &h);
                cairo_set_source_rgb(cr, 1, 1, 1);
                cairo_move_to(cr, x - w / 2.0 / PANGO_SCALE, y - h / 2.0 / PANGO_SCALE);
                pango_cairo_show_layout(cr, count);
            }
        }
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
        cairo_surface_destroy(surface);
        if (i == 1) panShownBare = shown;
    }
    g_object_unref(count);
}

}  // namespace

BENCHMARK(readAndCluster)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(bareReadAndCluster)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(clusterBatches)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(clusterAllAtOnce)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(panFrame)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(barePanFrame)->Unit(benchmark::kMillisecond)->MinTime(2);

int main(int argc, char** argv) {
    benchsupport::useBundledResources();
    MoodModel::registerEntityClasses();
    cityRoot();
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (clusteredOurs != std::size_t(kEntries) || clusteredBare != std::size_t(kEntries)) {
        std::printf("the sides clustered %zu and %zu of %d entries: the ratios mean nothing\n", clusteredOurs, clusteredBare,
                    kEntries);
        benchmark::Shutdown();
        return 1;
    }
    if (panShownOurs != panShownBare)
        std::printf("the pan frames drew %zu and %zu clusters at the first step\n", panShownOurs, panShownBare);
    reporter.ratioRow("map/read and cluster 100,000 located entries, world view, vs SQLite + plain grid pass",
                      "readAndCluster", "bareReadAndCluster", 2.0, benchsupport::Clock::Real);
    reporter.ratioRow("map/the component: 100,000 points in batches of 500 vs all in one call", "clusterBatches",
                      "clusterAllAtOnce", 2.0);
    reporter.ratioRow("map/pan frame at city zoom (two places a cell, scale 3) vs bare Cairo and Pango", "panFrame",
                      "barePanFrame", 2.0, benchsupport::Clock::Real);
    std::printf("read and cluster: %.0f ms, pan frame: %.2f ms, %zu clusters drawn\n",
                reporter.medianTime("readAndCluster", benchsupport::Clock::Real),
                reporter.medianTime("panFrame", benchsupport::Clock::Real), panShownOurs);
    benchmark::Shutdown();
    return 0;
}
