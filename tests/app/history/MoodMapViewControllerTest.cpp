#include <algorithm>
#include <cmath>

#include "app/core/support/MoodDateHelpers.h"
#include "app/history/MapClusterAnnotationView.h"
#include "app/history/MapDataReader.h"
#include "app/recording/LocationHelper.h"
#include "app/recording/MoodCaptureViewController.h"
#include "app/sync/MoodSyncManager.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/RecordingCanvas.h"
#include "platform/ui/NavigationController.h"
#include "tests/app/history/MapFixture.h"

namespace historytest {
namespace {

using foundation::Date;
using services::Coordinate;

const Date kNow = helsinki(2022, 6, 30, 12, 0, 3);

// Groups on several continents (some beyond the world view's ±100° of longitude, two at the antimeridian),
// each with fixed levels, over two years and two tags; plus entries without a place, with -1 in one
// coordinate, and one at 0,0.
struct Diary {
    std::size_t located = 0;
    std::size_t helsinki = 0, helsinkiSpot = 0, helsinkiNear = 0;
    std::size_t work = 0, home = 0, workOrHome = 0;
    std::size_t in2021 = 0;
};

class MoodMapTest : public MapFixture {
protected:
    Diary fill() {
        Diary d;
        struct Group {
            double latitude, longitude, spread;
            std::vector<int> levels;
            int count;
        };
        const std::vector<Group> groups = {
            {60.2, 24.9, 1.5, {3, 8}, 600},    // Helsinki and around
            {-1.3, 36.8, 2.0, {9}, 500},        // Nairobi
            {40.7, -74.0, 2.5, {2, 5, 5}, 500},  // New York
            {-23.5, -46.6, 1.0, {6}, 370},      // São Paulo
            {35.7, 139.7, 1.0, {4}, 40},        // Tokyo
            {-33.9, 151.2, 1.0, {7, 1}, 40},    // Sydney
            {21.3, -157.9, 0.5, {10}, 20},      // Honolulu
            {64.1, -21.9, 0.5, {2}, 20},        // Reykjavik
            {-16.5, 179.95, 0, {5}, 10},        // just east of the antimeridian
            {-16.5, -179.95, 0, {3}, 10},       // just west of it
        };
        int i = 0;
        for (const auto& g : groups) {
            for (int k = 0; k < g.count; ++k, ++i) {
                const double lat = g.latitude + g.spread * ((k * 37) % 11 - 5) / 5.0;
                const double lon = g.longitude + g.spread * ((k * 53) % 13 - 6) / 6.0;
                const Date date = (k % 2 == 0) ? helsinki(2021, 3, 1 + k % 28, 10, 0, 2) : helsinki(2022, 2, 1 + k % 28, 10, 0, 2);
                std::vector<std::string> names;
                if (k % 3 == 0) names.push_back("work");
                if (k % 5 == 0) names.push_back("home");
                place(g.levels[k % g.levels.size()], date, lat, lon, names);
                ++d.located;
                if (k % 2 == 0) ++d.in2021;
                if (k % 3 == 0) ++d.work;
                if (k % 5 == 0) ++d.home;
                if (k % 3 == 0 || k % 5 == 0) ++d.workOrHome;
                if (g.latitude == 60.2) ++d.helsinki;
            }
        }
        // The city spot, away from the group's grid: twelve at one place, three two kilometres off.
        for (int k = 0; k < 12; ++k) place(7, helsinki(2022, 5, 1, 9, 0, 3), 61.0500, 27.8000);
        for (int k = 0; k < 3; ++k) place(4, helsinki(2022, 5, 2, 9, 0, 3), 61.0600, 27.8350);
        d.located += 15 + 1;
        d.helsinki += 15;
        d.helsinkiSpot = 12;
        d.helsinkiNear = 3;
        place(5, helsinki(2022, 4, 1, 9, 0, 3), 0, 0);
        place(5, helsinki(2022, 4, 1, 9, 0, 3), -1, -1);
        place(5, helsinki(2022, 4, 1, 9, 0, 3), -1, 20);
        place(5, helsinki(2022, 4, 1, 9, 0, 3), 45, -1);
        save();
        return d;
    }
    void shot(const std::string& name) {
        driver->runUntilIdle();
        EXPECT_TRUE(graphics::writePNGFile(driver->screenshot(), testsupport::artifactPath("MoodMap-" + name + ".png")));
    }
    static bool nearHelsinki(Coordinate c) { return c.latitude > 57 && c.latitude < 63 && c.longitude > 21 && c.longitude < 29; }
};

// The main road: every located entry is counted at world zoom (0,0 in, half places out); zooming splits a
// group into parts that add up; at city zoom a spot of twelve is one place; taps fit or recentre.
TEST_F(MoodMapTest, ClustersAddUpAtEveryZoomAndTapsZoomIn) {
    launch(kNow);
    const Diary d = fill();
    showMap(d.located);
    auto screen = map();
    auto mapView = screen->mapView();
    auto world = clusters();
    EXPECT_EQ(total(world), d.located);
    EXPECT_TRUE(std::any_of(world.begin(), world.end(), [](const auto& c) {
        return std::any_of(c->annotations().begin(), c->annotations().end(),
                           [](const auto& m) { return m->coordinate() == Coordinate{0, 0}; });
    }));
    shot("world");

    // A pinch over northern Europe, then a region: the Helsinki group in parts that add up.
    mapView->setRegion({{60.2, 24.9}, {14, 14}});
    waitForRegion();
    auto continent = within(clusters(), nearHelsinki);
    EXPECT_GT(continent.size(), 1u);
    EXPECT_EQ(total(continent), d.helsinki);
    shot("continent");
    const graphics::Point centre = mapView->convertCoordinateToPoint({60.17, 24.94}, nullptr);
    driver->pinch(centre, 30, 120, 0.4, 8);
    waitForRegion();
    EXPECT_GT(within(clusters(), nearHelsinki).size(), continent.size());

    mapView->setRegion(services::regionMakeWithDistance({61.055, 27.82}, 8000, 8000));
    waitForRegion();
    auto city = clusters();
    shot("city");
    auto holding = [&](Coordinate c) -> std::shared_ptr<services::MapClusterAnnotation> {
        for (const auto& cl : city)
            if (cl->isUniqueLocation() && cl->coordinate() == c) return cl;
        return nullptr;
    };
    auto spot = holding({61.0500, 27.8000}), near = holding({61.0600, 27.8350});
    ASSERT_TRUE(spot && near);
    EXPECT_EQ(spot->annotations().size(), d.helsinkiSpot);
    EXPECT_EQ(near->annotations().size(), d.helsinkiNear);
    EXPECT_EQ(spot->title(), "12 annotations");
    EXPECT_EQ(spot->subtitle(), "7, 7, 7, 7, 7");

    // A one-place cluster tapped: recentred, span kept.
    const auto span = mapView->region().span;
    auto view = mapView->viewForAnnotation(spot);
    ASSERT_TRUE(view);
    driver->tap(view->convertPointTo({view->bounds().size.width / 2, view->bounds().size.height / 2}, nullptr));
    waitForRegion();
    EXPECT_NEAR(mapView->region().center.latitude, 61.05, 1e-6);
    EXPECT_NEAR(mapView->region().span.longitudeDelta, span.longitudeDelta, span.longitudeDelta * 1e-6);
    EXPECT_TRUE(mapView->selectedAnnotations().empty());

    // A spread cluster tapped at world zoom: its members' rectangle fills the map, and the clusters then
    // shown hold exactly its entries, split.
    mapView->setRegion({{0, 0}, {170, 360}});
    waitForRegion();
    std::shared_ptr<services::MapClusterAnnotation> spread;
    for (const auto& c : clusters())
        if (!c->isUniqueLocation() && c->annotations().size() > 100 && nearHelsinki(c->coordinate())) spread = c;
    ASSERT_TRUE(spread);
    const auto members = spread->annotations();
    view = mapView->viewForAnnotation(spread);
    ASSERT_TRUE(view);
    driver->tap(view->convertPointTo({view->bounds().size.width / 2, view->bounds().size.height / 2}, nullptr));
    waitForRegion();
    const services::MapRect visible = mapView->visibleMapRect();
    for (const auto& m : members) {
        const services::MapPoint p = services::mapPointForCoordinate(m->coordinate());
        ASSERT_TRUE(p.x >= visible.minX() - 1 && p.x <= visible.maxX() + 1 && p.y >= visible.minY() - 1 && p.y <= visible.maxY() + 1);
    }
    std::set<const services::MapAnnotation*> wanted;
    for (const auto& m : members) wanted.insert(m.get());
    std::size_t held = 0, parts = 0;
    for (const auto& c : clusters()) {
        const bool mine = std::all_of(c->annotations().begin(), c->annotations().end(), [&](const auto& m) { return wanted.count(m.get()); });
        if (!mine) continue;
        ++parts;
        held += c->annotations().size();
    }
    EXPECT_EQ(held, members.size());
    EXPECT_GT(parts, 1u);
}

// Pies from the recorded drawing: each level its count/n of the turn from three o'clock, lowest first;
// average mode the truncated mean's colour, button images swapped, the store reread, no sync cancelled.
// A diary of 100,000 located entries: the reader's 200 batches reach the map one a pause, so once the clock has
// passed 200 pauses every entry in view is a member of a cluster, and none twice. The clock moves on only
// once the batch of a pause has come (the reader's thread may be behind); it never waits otherwise.
TEST_F(MoodMapTest, AHundredThousandEntriesAreClusteredAfterTwoHundredPauses) {
    launch(kNow);
    constexpr std::size_t kLocated = 100000;
    std::vector<Coordinate> places;
    for (std::size_t i = 0; i < kLocated; ++i) {
        // Never -1 in either coordinate (no place).
        const Coordinate c{-59.95 + double((i * 7919) % 1300) / 10.0, -174.95 + double((i * 104729) % 3500) / 10.0};
        place(1 + int(i % 10), kNow.addingTimeInterval(-60.0 * double(i)), c.latitude, c.longitude);
        places.push_back(c);
    }
    save();
    driver->tap("mapTab");
    ui::finishAllAnimations();
    auto controller = map()->mapClusterController();
    for (std::size_t pause = 0; pause < kLocated / MapDataReader::kBatchSize; ++pause) {
        const std::size_t due = std::min(kLocated, (pause + 1) * MapDataReader::kBatchSize);
        foundation::RunLoop::runUntil([&] { return controller->annotationCount() >= due; }, 30);
        ASSERT_EQ(controller->annotationCount(), due) << "pause " << pause;
        driver->advance(MapDataReader::kPause);
    }
    const auto shown = clusters();
    const auto view = map()->mapView()->visibleMapRect();
    auto inView = [&](Coordinate c) {
        const auto p = services::mapPointForCoordinate(c);
        return p.x >= view.minX() && p.x < view.maxX() && p.y >= view.minY() && p.y < view.maxY();
    };
    const std::size_t expected = std::size_t(std::count_if(places.begin(), places.end(), inView));
    std::size_t counted = 0;
    for (const auto& cluster : shown)
        for (const auto& member : cluster->annotations()) counted += inView(member->coordinate()) ? 1 : 0;
    EXPECT_GT(expected, kLocated / 2) << "the map shows most of the world";
    EXPECT_EQ(counted, expected);
}

TEST_F(MoodMapTest, PiesAndAverageCircles) {
    launch(kNow);
    for (int k = 0; k < 9; ++k) place(k < 3 ? 8 : 3, kNow.addingTimeInterval(-3600.0 * k), -20 + 0.3 * k, 30 + 0.2 * k);
    save();
    showMap(9);
    auto screen = map();
    EXPECT_EQ(screen->changeModeImageName(), "averageCircle");
    auto shown = clusters();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(MoodMapViewController::moodsArrayForClusterAnnotation(*shown[0]),
              (std::vector<int64_t>{3, 3, 3, 3, 3, 3, 8, 8, 8}));
    auto view = std::dynamic_pointer_cast<MapClusterAnnotationView>(screen->mapView()->viewForAnnotation(shown[0]));
    ASSERT_TRUE(view);
    view->layoutIfNeeded();
    EXPECT_EQ(view->countLabel()->text(), "9");
    auto draw = [&] {
        graphics::RecordingCanvas canvas;
        view->moodView()->draw(canvas, view->moodView()->bounds());
        return canvas.operations(graphics::RecordedOperation::Kind::FillPath);
    };
    auto angle = [](graphics::Point p) {
        const double a = std::atan2(p.y - 30, p.x - 30);
        return a < -1e-6 ? a + 2 * M_PI : a;
    };
    const auto levels = MoodLevelsPresentation::defaultMoodLevels();
    auto fills = draw();
    ASSERT_EQ(fills.size(), 2u);
    EXPECT_FALSE(fills[0].state.antialias);
    const auto& first = fills[0].path.elements();
    EXPECT_NEAR(angle(first[1].points[0]), 0, 1e-6) << "from three o'clock";
    EXPECT_NEAR(angle(first.back().points[2]), 2 * M_PI * 6 / 9, 1e-5);
    EXPECT_EQ(fills[0].color(), levels->presentationForMoodLevel(3)->baseColor());
    EXPECT_NEAR(angle(fills[1].path.elements()[1].points[0]), 2 * M_PI * 6 / 9, 1e-5);
    EXPECT_EQ(fills[1].color(), levels->presentationForMoodLevel(8)->baseColor());

    const std::size_t syncCancels = MoodSyncManager::sharedSyncManager()->stopSyncRequestCount();
    const int reads = screen->refreshCount();
    driver->tap("mapModeButton");
    settle(9);
    EXPECT_EQ(screen->refreshCount(), reads + 1);
    EXPECT_EQ(screen->changeModeImageName(), "pieChart");
    EXPECT_EQ(MoodSyncManager::sharedSyncManager()->stopSyncRequestCount(), syncCancels);
    shown = clusters();
    ASSERT_EQ(shown.size(), 1u);
    view = std::dynamic_pointer_cast<MapClusterAnnotationView>(screen->mapView()->viewForAnnotation(shown[0]));
    ASSERT_TRUE(view) << screen->mapView()->annotations().size() << " on the map; shown: "
                      << (std::find(screen->mapView()->annotations().begin(), screen->mapView()->annotations().end(), shown[0]) !=
                          screen->mapView()->annotations().end());
    view->layoutIfNeeded();
    fills = draw();
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].color(), levels->interpolatedColorForMoodLevel((6 * 3 + 3 * 8) / 9));
}

// The period: Done on a turned wheel shows only that period's entries, both end days whole; Done on the
// default period resets; the tag label moves; a restore drops the period and keeps the tags.
TEST_F(MoodMapTest, PeriodFilterAndTagLabel) {
    launch(kNow);
    place(4, helsinki(2022, 3, 1, 0, 0, 2), 10, 10, {"work"});     // first second of the From day
    place(5, helsinki(2022, 3, 10, 23, 59, 2), 10.5, 10, {"work"});  // last minute of the To day
    place(6, helsinki(2022, 3, 11, 0, 0, 2), 11, 10, {"work"});    // next day
    place(7, helsinki(2022, 2, 28, 23, 59, 2), 11.5, 10);          // day before
    save();
    showMap(4);
    auto screen = map();
    screen->filterButtonClicked();
    ui::finishAllAnimations();
    auto panel = screen->datePickerPeriod();
    EXPECT_FALSE(panel->clearButton()->isEnabled());
    EXPECT_EQ(panel->dateEnum(), 0);
    // Done right away: the default period, no filter.
    driver->tap("mapPeriodDone");
    settle(4);
    EXPECT_FALSE(screen->startFilterDate());

    screen->filterButtonClicked();
    ui::finishAllAnimations();
    panel->datePicker()->setDate(helsinki(2022, 3, 1, 12, 0, 2));
    panel->timePickerValueChanged();
    driver->tap("mapTo");
    panel->datePicker()->setDate(helsinki(2022, 3, 10, 12, 0, 2));
    panel->timePickerValueChanged();
    driver->tap("mapPeriodDone");
    settle(2);
    ASSERT_TRUE(screen->startFilterDate() && screen->endFilterDate());
    EXPECT_EQ(*screen->endFilterDate(), lastSecondOfDay(helsinki(2022, 3, 10, 12, 0, 2)));
    EXPECT_FALSE(screen->startDateLabel()->isHidden());
    EXPECT_TRUE(screen->backgroundView()->isHidden());

    // With tags the label sits below the dates, then moves up when the period goes.
    screen->selectionCompleatedWithSet({tag("work")});
    settle(2);
    EXPECT_EQ(screen->tagsLabel()->frame().origin.y, 103);
    EXPECT_EQ(screen->tagsLabel()->text(), " work");
    foundation::NotificationCenter::defaultCenter()->post(kMoodBackupWasLoadedNotification);
    settle(3);
    EXPECT_FALSE(screen->startFilterDate());
    EXPECT_EQ(screen->tagsLabel()->frame().origin.y, 37);
    EXPECT_EQ(screen->selectedTagNames(), (std::set<std::string>{"work"}));
    EXPECT_TRUE(screen->startDateLabel()->isHidden());
}

// The wheel's ends: From after To becomes To's day; To before From becomes From's day's end.
TEST_F(MoodMapTest, PeriodEndsCrossing) {
    launch(kNow);
    place(4, helsinki(2022, 1, 5, 9, 0, 2), 10, 10);
    save();
    showMap(1);
    auto panel = map()->datePickerPeriod();
    panel->filterWithStartDate(helsinki(2022, 2, 1, 0, 0, 2), lastSecondOfDay(helsinki(2022, 2, 10, 0, 0, 2)));
    EXPECT_TRUE(panel->clearButton()->isEnabled());
    panel->datePicker()->setDate(helsinki(2022, 2, 20, 9, 0, 2));
    panel->timePickerValueChanged();
    EXPECT_EQ(*panel->dateFrom(), helsinki(2022, 2, 10, 0, 0, 2));
    panel->endDateSelected();
    panel->datePicker()->setDate(helsinki(2022, 2, 3, 9, 0, 2));
    panel->timePickerValueChanged();
    EXPECT_EQ(*panel->dateTo(), lastSecondOfDay(helsinki(2022, 2, 10, 0, 0, 2)));
}

// Tags: typed in upper case, two ticked (one hidden by the search), Back: entries with either, once each;
// label in name order; one read; an empty set drops the filter.
TEST_F(MoodMapTest, TagFilterFromTheList) {
    launch(kNow);
    place(4, kNow.addingTimeInterval(-100), 10, 10, {"work"});
    place(5, kNow.addingTimeInterval(-200), 11, 10, {"work", "Homework"});
    place(6, kNow.addingTimeInterval(-300), 12, 10, {"sport"});
    place(7, kNow.addingTimeInterval(-400), 13, 10);
    save();
    showMap(4);
    auto screen = map();
    driver->tap("mapTagButton");
    driver->advance(1);
    auto list = std::dynamic_pointer_cast<MoodSelectTagViewController>(delegate->navigationController()->topViewController());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->tagArray().size(), 3u);
    driver->tap("selectTagSearch");
    driver->type("WORK");
    driver->runUntilIdle();
    ASSERT_EQ(list->tagArray().size(), 2u);
    EXPECT_EQ(list->tagArray()[0]->tagName(), "Homework");
    driver->tap("tag:work");
    driver->tap("tag:Homework");
    list->searchBarTextDidChange(*list->searchBar(), "sp");
    list->tableView()->reloadData();
    driver->runUntilIdle();
    ASSERT_EQ(list->tagArray().size(), 1u);
    driver->tap("tag:sport");
    driver->tap("tag:sport");
    EXPECT_EQ(list->selectedTags().size(), 2u) << "a tag hidden by the search stays chosen";
    const int reads = screen->refreshCount();
    driver->tap("selectTagBack");
    driver->advance(1);
    settle(2);
    EXPECT_EQ(screen->refreshCount(), reads + 1) << "one read, not two";
    EXPECT_EQ(screen->tagsLabel()->text(), " Homework, work");
    EXPECT_FALSE(screen->tagsLabel()->isHidden());
    EXPECT_EQ(total(clusters()), 2u);

    screen->selectionCompleatedWithSet({});
    settle(4);
    EXPECT_TRUE(screen->tagsLabel()->isHidden());
}

// Own position: five taps without a fix, then a fix: one centring keeping the span; the close-up only
// when the map was left alone.
TEST_F(MoodMapTest, OwnPositionCentresOnce) {
    launch(kNow);
    save();
    showMap(0);
    auto screen = map();
    auto mapView = screen->mapView();
    mapView->setRegion({{50, 10}, {30, 30}});
    driver->runUntilIdle();
    const auto span = mapView->region().span;
    for (int i = 0; i < 5; ++i) {
        driver->tap("userLocationButton");
        driver->advance(0.5);
    }
    EXPECT_EQ(screen->ownLocationCentringCount(), 0);
    location->deliver(Coordinate{52.52, 13.40}, 20);
    driver->advance(2.5);
    ui::finishAllAnimations();
    EXPECT_EQ(screen->ownLocationCentringCount(), 1);
    EXPECT_NEAR(mapView->region().center.latitude, 52.52, 1e-6);
    EXPECT_NEAR(mapView->region().span.longitudeDelta, span.longitudeDelta, 1e-6 * span.longitudeDelta);
    driver->advance(5);
    EXPECT_EQ(screen->ownLocationCentringCount(), 1) << "no request left pending";
    driver->tap("userLocationButton");
    ui::finishAllAnimations();
    EXPECT_EQ(screen->ownLocationCentringCount(), 2);
    EXPECT_NEAR(mapView->region().span.longitudeDelta, span.longitudeDelta, 1e-6 * span.longitudeDelta);
}

// Location updates run while the Map tab shows: started when it appears, stopped when another tab takes
// its place, started again when it comes back.
TEST_F(MoodMapTest, LocationUpdatesRunOnlyWhileTheMapShows) {
    launch(kNow);
    save();
    EXPECT_FALSE(location->isUpdating()) << "updating before the map was ever shown";
    showMap(0);
    EXPECT_TRUE(LocationHelper::sharedInstance()->isUpdating());
    EXPECT_TRUE(location->isUpdating());
    driver->tap("captureTab");
    driver->advance(1);
    ui::finishAllAnimations();
    driver->runUntilIdle();
    ASSERT_EQ(delegate->tabBarController()->currentController(),
              std::static_pointer_cast<ui::ViewController>(delegate->tabBarController()->captureController()));
    EXPECT_FALSE(LocationHelper::sharedInstance()->isUpdating());
    EXPECT_FALSE(location->isUpdating()) << "the map left its updates running";
    showMap(0);
    EXPECT_TRUE(LocationHelper::sharedInstance()->isUpdating());
}

// The own position is any fix the helper holds: a place on the equator or at -1 degrees is centred on; a
// failed fix is not.
TEST_F(MoodMapTest, OwnPositionTakesEveryUsableFixAndNoFailedOne) {
    struct Case {
        const char* name;
        std::optional<Coordinate> fix;  // none: the fix fails
        bool centres;
    };
    const Case cases[] = {
        {"on the equator", Coordinate{0, 32.58}, true},
        {"at minus one degree", Coordinate{-1, 36.8}, true},
        {"on the prime meridian", Coordinate{51.48, 0}, true},
        {"failed", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        launch(kNow);
        save();
        showMap(0);
        auto screen = map();
        if (c.fix) location->deliver(*c.fix, 20);
        else location->fail();
        driver->advance(2.5);
        ui::finishAllAnimations();
        driver->runUntilIdle();
        EXPECT_EQ(screen->ownLocationCentringCount(), c.centres ? 1 : 0);
        if (c.fix && c.centres) {
            EXPECT_NEAR(screen->mapView()->region().center.latitude, c.fix->latitude, 1e-6);
            EXPECT_NEAR(screen->mapView()->region().center.longitude, c.fix->longitude, 1e-6);
        }
    }
}

// One rule for a period's ends on the map and in History: whole days, [first day's start, the next day's
// start after the last), so the last second's fractions belong to the period and the next midnight does not.
TEST_F(MoodMapTest, MapAndHistoryAgreeOnThePeriodsEnds) {
    launch(kNow);
    const Date from = helsinki(2022, 3, 1, 0, 0, 2), to = helsinki(2022, 3, 10, 0, 0, 2);
    struct Entry {
        const char* note;
        Date date;
        bool inside;
    };
    const Entry entries[] = {
        {"last instant before", from.addingTimeInterval(-0.25), false},
        {"first instant", from, true},
        {"last second", lastSecondOfDay(to), true},
        {"within the last second", lastSecondOfDay(to).addingTimeInterval(0.5), true},
        {"next midnight", startOfNextDay(to), false},
    };
    // Each at a place of its own, by which the map's points are told apart.
    for (std::size_t i = 0; i < std::size(entries); ++i) {
        auto record = place(5, entries[i].date, 10 + double(i), 10);
        record->moodDescription()->setComment(std::string(entries[i].note));
    }
    save();
    std::vector<std::string> inside;
    for (const Entry& e : entries)
        if (e.inside) inside.push_back(e.note);
    std::sort(inside.begin(), inside.end());

    showMap(5);
    auto screen = map();
    screen->setFilterFromDate(from, lastSecondOfDay(to));
    settle(inside.size());
    std::vector<std::string> onMap;
    for (const auto& cluster : clusters())
        for (const auto& member : cluster->annotations()) {
            const auto i = std::size_t(std::lround(member->coordinate().latitude - 10));
            ASSERT_LT(i, std::size(entries));
            onMap.push_back(entries[i].note);
        }
    std::sort(onMap.begin(), onMap.end());
    EXPECT_EQ(onMap, inside);

    showHistory();
    auto list = history();
    list->setDateFrom(from);
    list->setDateTo(lastSecondOfDay(to));
    list->reloadMoodRecords(false);
    std::vector<std::string> listed;
    for (const auto& record : list->moodRecords()) listed.push_back(record->moodDescription()->comment().value_or(""));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, inside);
}

}  // namespace
}  // namespace historytest
