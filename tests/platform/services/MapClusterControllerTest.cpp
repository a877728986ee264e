/*
 * Tests the controller that groups map annotations into cluster annotations, and parts of the map
 * view it works on. Annotations go in through the controller, which sorts them into cells of the
 * visible map and puts its own cluster annotations on the map in their place. The tests find a
 * cluster again by a member it holds and compare object identity to see whether it was kept,
 * changed or replaced. Changes are animated, so a headless driver advances time between a change
 * and the checks that depend on it. The last two tests cover the map view alone: the user's own
 * position and the fitting of rectangles.
 */
#include "platform/services/MapClusterController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/services/LocationManager.h"
#include "platform/shell/HeadlessDriver.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

using services::Coordinate;
using services::MapAnnotation;
using services::MapClusterAnnotation;
using services::MapClusterController;
using services::MapView;
using services::PointAnnotation;

namespace {

// Keeps bare pointers, used for comparing identity and not for access, so recording a cluster does
// not keep it alive.
struct Reuses : services::MapClusterControllerDelegate {
    std::vector<const MapClusterAnnotation*> reused;
    void willReuseMapClusterAnnotation(MapClusterController&, const std::shared_ptr<MapClusterAnnotation>& a) override {
        reused.push_back(a.get());
    }
};

class MapClusterControllerTest : public ::testing::Test {
protected:
    // The map is put on screen before the controller is attached, so the controller starts with a
    // view that has a size and a region.
    void SetUp() override {
        map = std::make_shared<MapView>(ui::Screen::main().bounds());
        driver.show(map);
        controller = MapClusterController::initWithMapView(map);
        controller->setDelegate(reuses);
    }
    static std::shared_ptr<MapAnnotation> point(double latitude, double longitude, std::string title = {}) {
        return std::make_shared<PointAnnotation>(Coordinate{latitude, longitude}, std::move(title));
    }
    // Ends running animations and lets pending work finish before reading, so clusters that are
    // just fading are settled first. Tests that look at a state in between read the controller
    // directly.
    std::vector<std::shared_ptr<MapClusterAnnotation>> shown() {
        ui::finishAllAnimations();
        driver.runUntilIdle();
        return controller->clusterAnnotations();
    }
    // Finds the cluster by the identity of the member, not its coordinate, so annotations at the
    // same place stay distinct. Gives null when no cluster holds it, for instance when it lies
    // outside the clustered area.
    std::shared_ptr<MapClusterAnnotation> clusterHolding(const std::shared_ptr<MapAnnotation>& member) {
        for (const auto& cluster : controller->clusterAnnotations())
            for (const auto& m : cluster->annotations())
                if (m == member) return cluster;
        return nullptr;
    }
    // Counts members, not clusters: compared with the number added, it shows up lost annotations
    // as well as ones counted twice.
    static std::size_t total(const std::vector<std::shared_ptr<MapClusterAnnotation>>& clusters) {
        std::size_t n = 0;
        for (const auto& c : clusters) n += c->annotations().size();
        return n;
    }

    shell::HeadlessDriver driver;
    std::shared_ptr<MapView> map;
    std::shared_ptr<Reuses> reuses = std::make_shared<Reuses>();
    std::shared_ptr<MapClusterController> controller;
};

// At world zoom (the view shows longitudes within about ±100°): five places near Helsinki are one cluster at their centre of mass, members in the order
// added; two places near Cape Town (three members at one) stay two annotations of one place each.
TEST_F(MapClusterControllerTest, CellsClusterFromThreePlacesAndSplitBelow) {
    // Five separate places in the north; in the south four members at just two places, one short
    // of what makes a cluster.
    std::vector<std::shared_ptr<MapAnnotation>> helsinki, capeTown;
    for (int i = 0; i < 5; ++i) helsinki.push_back(point(60.0 + 0.1 * i, 25.0 + 0.2 * i, std::to_string(i)));
    for (int i = 0; i < 3; ++i) capeTown.push_back(point(-33.9, 18.4));
    capeTown.push_back(point(-33.5, 18.8));
    // The two groups are interleaved, so the order of members inside a cluster is tested and not
    // merely the order of a contiguous block.
    std::vector<std::shared_ptr<MapAnnotation>> all = {helsinki[0], capeTown[0], helsinki[1], helsinki[2], capeTown[1],
                                                       capeTown[2], helsinki[3], capeTown[3], helsinki[4]};
    controller->addAnnotations(all);
    const auto clusters = shown();
    // One cluster for the north and two single-place annotations for the south.
    ASSERT_EQ(clusters.size(), 3u);
    EXPECT_EQ(total(clusters), all.size());
    EXPECT_EQ(map->annotations().size(), 3u) << "the controller's clusters are what the map shows";

    auto north = clusterHolding(helsinki[0]);
    ASSERT_TRUE(north);
    EXPECT_FALSE(north->isUniqueLocation());
    EXPECT_EQ(north->annotations(), helsinki);
    // The mean is taken over projected map points and then turned back into a coordinate, so the
    // expected centre lies in the plane of the map and is not an average of degrees.
    services::MapPoint sum;
    for (const auto& a : helsinki) {
        sum.x += services::mapPointForCoordinate(a->coordinate()).x;
        sum.y += services::mapPointForCoordinate(a->coordinate()).y;
    }
    const Coordinate mean = services::coordinateForMapPoint({sum.x / 5, sum.y / 5});
    EXPECT_NEAR(north->coordinate().latitude, mean.latitude, 1e-9);
    EXPECT_NEAR(north->coordinate().longitude, mean.longitude, 1e-9);
    EXPECT_EQ(north->title(), "5 annotations");

    auto one = clusterHolding(capeTown[0]), other = clusterHolding(capeTown[3]);
    ASSERT_TRUE(one && other);
    EXPECT_NE(one, other);
    // Three members but one coordinate: what counts is the number of different places, not of
    // annotations.
    EXPECT_TRUE(one->isUniqueLocation());
    EXPECT_EQ(one->annotations(), (std::vector<std::shared_ptr<MapAnnotation>>{capeTown[0], capeTown[1], capeTown[2]}));
    EXPECT_EQ(one->coordinate(), capeTown[0]->coordinate());
    // The title uses the singular for one member, against "5 annotations" above.
    EXPECT_EQ(other->title(), "1 annotation");

    // The near-centre clusterer puts the cluster on one of its members.
    controller->setClusterer(std::make_shared<services::NearCenterMapClusterer>());
    auto moved = clusterHolding(helsinki[0]);
    ASSERT_TRUE(moved);
    // Which member is chosen is left open; it is enough that the cluster sits on one of the five.
    EXPECT_TRUE(std::any_of(helsinki.begin(), helsinki.end(), [&](const auto& a) {
        return std::abs(a->coordinate().latitude - moved->coordinate().latitude) < 1e-9 &&
               std::abs(a->coordinate().longitude - moved->coordinate().longitude) < 1e-9;
    }));
}

// Zoomed out all the way the view shows only about ±100° of longitude, yet every place of the world is
// counted, whichever way the map is panned; one step in, only what is near the view is.
TEST_F(MapClusterControllerTest, WorldZoomCountsEveryPlace) {
    struct Place {
        const char* name;
        double latitude, longitude;
    };
    // Three of the places lie on or beside the 180 degree line, on both sides of it, where a range
    // of longitudes wraps from 180 to -180.
    const std::vector<Place> places = {
        {"Sydney", -33.87, 151.21},     {"Tokyo", 35.68, 139.69},      {"Honolulu", 21.31, -157.86},
        {"Reykjavik", 64.15, -21.94},   {"east of the line", -17, 179.99}, {"west of the line", -17, -179.99},
        {"on the line", 52, -180},      {"Nairobi", -1.29, 36.82},
    };
    std::vector<std::shared_ptr<MapAnnotation>> all;
    // Three points per place, 0.01 degrees of latitude apart, give eight names with three members
    // each, 24 in all.
    for (const auto& p : places)
        for (int i = 0; i < 3; ++i) all.push_back(point(p.latitude + 0.01 * i, p.longitude, p.name));
    controller->addAnnotations(all);
    // A precondition: if the view showed the whole width, the counts below would prove nothing
    // about places outside it.
    ASSERT_LT(map->region().span.longitudeDelta, 300) << "the view does not show the whole width";
    // Counts by title over all clusters, since points of different places may share one cluster at
    // this zoom.
    auto counted = [&] {
        std::map<std::string, std::size_t> byName;
        for (const auto& c : shown())
            for (const auto& m : c->annotations()) ++byName[m->title()];
        return byName;
    };
    const graphics::Point center{map->bounds().size.width / 2, map->bounds().size.height / 2};
    // The second centre puts the 180 degree line near the middle of the view, and the third looks
    // at the world from the far side.
    for (const double centre : {0.0, 179.0, -120.0}) {
        map->setCenterCoordinate({0, centre});
        driver.advance(1);
        if (centre == -120.0) {  // and a pan at that zoom
            driver.drag(center, {center.x + 60, center.y}, 0.5, 10);
            driver.advance(2);
        }
        const auto byName = counted();
        // The lookup is guarded because at() throws for a missing name; a lost place is then
        // reported as 0 against 3.
        for (const auto& p : places) EXPECT_EQ(byName.count(p.name) ? byName.at(p.name) : 0, 3u) << p.name << " from " << centre;
        EXPECT_EQ(total(shown()), all.size()) << "from " << centre;
    }

    // The view is now centred on longitude 20. Nairobi at 36.82 is about 17 degrees from it,
    // Sydney at 151.21 about 131.
    map->setRegion({{0, 20}, {100, 60}});
    driver.advance(1);
    const auto near = counted();
    EXPECT_EQ(near.count("Nairobi") ? near.at("Nairobi") : 0, 3u);
    EXPECT_FALSE(near.count("Sydney")) << "zoomed in, cells away from the view are not clustered";
}

// A batch touches only its cells; a third place turns a split cell into a cluster; places off the earth
// stay out.
TEST_F(MapClusterControllerTest, BatchesTouchOnlyTheirCells) {
    // The northern four fall into one cell, and so do the southern places; the steps below rely on
    // the two cells being apart.
    auto h1 = point(60, 25), h2 = point(60.5, 25), h3 = point(61, 25), h4 = point(61.5, 25);
    auto s1 = point(-33.9, 18.4), s2 = point(-34.5, 19.0);
    controller->addAnnotations({h1, h2, h3, s1});
    shown();
    auto north = clusterHolding(h1);
    auto south = clusterHolding(s1);
    // Forgets the reuses from the first batch, so that the list below holds just what the second
    // one caused.
    reuses->reused.clear();

    // The second point has no valid latitude and the third lies beyond 90 degrees. Both are
    // dropped, so the count goes from 4 to 5 and not to 7.
    controller->addAnnotations({h4, point(NAN, 3), point(95, 10)});
    EXPECT_EQ(controller->annotationCount(), 5u);
    // The northern cluster is reused exactly once and the southern one is not mentioned, so the
    // batch left the other cell alone.
    EXPECT_EQ(reuses->reused, (std::vector<const MapClusterAnnotation*>{north.get()}));
    // The same object takes in the new member, so anything that holds on to the cluster still has
    // the right one.
    EXPECT_EQ(clusterHolding(h4), north);
    EXPECT_EQ(clusterHolding(s1), south);

    controller->addAnnotations({s2});
    EXPECT_EQ(clusterHolding(s1), south) << "two places: one annotation each";
    EXPECT_NE(clusterHolding(s2), south);
    // The third place in the southern cell reaches the limit, so its separate annotations become
    // one cluster.
    controller->addAnnotations({point(-35, 20)});
    auto merged = clusterHolding(s1);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged, clusterHolding(s2));
    EXPECT_FALSE(merged->isUniqueLocation());
    // Four in the north and three in the south; the two dropped points do not count.
    EXPECT_EQ(total(shown()), 7u);
}

// A pan at one zoom keeps each cluster still in view as it was, without a fade; zooming in splits.
TEST_F(MapClusterControllerTest, PanKeepsClustersAndZoomSplitsThem) {
    std::vector<std::shared_ptr<MapAnnotation>> points;
    // A grid of eight latitudes from 48 to 52.2 and five longitudes from 2 to 8, which lies well
    // inside the region set below, so all 40 members are expected in clusters.
    for (int i = 0; i < 40; ++i) points.push_back(point(48 + (i % 8) * 0.6, 2 + (i / 8) * 1.5));
    controller->addAnnotations(points);
    map->setRegion({{50, 5}, {12, 12}});
    const auto before = shown();
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(total(before), points.size());

    // Members and coordinate are copied beside the pointer because a cluster can be changed in
    // place; comparing the object with itself later would show nothing.
    struct Seen {
        std::shared_ptr<MapClusterAnnotation> cluster;
        std::vector<std::shared_ptr<MapAnnotation>> members;
        Coordinate coordinate;
    };
    std::vector<Seen> seen;
    for (const auto& c : before) seen.push_back({c, c->annotations(), c->coordinate()});
    const graphics::Point center{map->bounds().size.width / 2, map->bounds().size.height / 2};
    driver.drag(center, {center.x + 20, center.y + 15}, 0.5, 10);
    driver.advance(2);
    const auto after = controller->clusterAnnotations();
    const services::MapRect visible = map->visibleMapRect();
    int stillInView = 0;
    for (const auto& s : seen) {
        const services::MapPoint p = services::mapPointForCoordinate(s.coordinate);
        // Clusters whose centre was dragged out of the visible rectangle may be dropped, so they
        // are skipped.
        if (p.x < visible.minX() || p.x > visible.maxX() || p.y < visible.minY() || p.y > visible.maxY()) continue;
        ++stillInView;
        // Looks for the very same object; an equal cluster made anew would not pass.
        ASSERT_NE(std::find(after.begin(), after.end(), s.cluster), after.end());
        EXPECT_EQ(s.cluster->annotations(), s.members);
        EXPECT_EQ(s.cluster->coordinate(), s.coordinate);
        auto view = map->viewForAnnotation(s.cluster);
        ASSERT_TRUE(view);
        EXPECT_EQ(view->alpha(), 1.0) << "a kept cluster does not fade";
    }
    // Makes sure the loop above checked something; with every cluster out of view it would pass
    // without a single comparison.
    EXPECT_GT(stillInView, 0);

    const std::size_t wide = shown().size();
    driver.pinch(center, 40, 200, 0.4, 8);
    driver.advance(1);
    const auto zoomed = shown();
    // Zooming in can push clusters out of view, which lowers the count, so a rise shows that those
    // left were split further.
    EXPECT_GT(zoomed.size(), wide);
}

// Removing every annotation fades the clusters out over a quarter second, then the map holds none.
TEST_F(MapClusterControllerTest, RemovedClustersFadeOut) {
    // Three different places close together, just enough for one cluster, so there is a single
    // annotation to watch fade.
    std::vector<std::shared_ptr<MapAnnotation>> points = {point(10, 10), point(10.2, 10), point(10.4, 10)};
    controller->addAnnotations(points);
    // Settles the arrival of the cluster first, so the animation seen later is the removal.
    shown();
    auto cluster = clusterHolding(points[0]);
    ASSERT_TRUE(cluster);
    auto view = map->viewForAnnotation(cluster);
    ASSERT_TRUE(view);
    controller->removeAnnotations(controller->annotations());
    EXPECT_TRUE(controller->annotations().empty());
    EXPECT_TRUE(controller->clusterAnnotations().empty());
    // The controller has let go of the cluster at once, while the map holds its annotation until
    // the fade is over. Code that counts the map's annotations right after a removal sees this
    // difference.
    EXPECT_EQ(map->annotations().size(), 1u) << "still fading";
    // Slightly longer than the quarter second of the fade.
    driver.advance(0.3);
    EXPECT_TRUE(map->annotations().empty());
}

// The map view's own position follows its location manager's fixes.
TEST(MapViewOwnPosition, ShowsTheLatestFix) {
    // Authorisation is given before the map view exists, so its location manager can start without
    // asking.
    shell::HeadlessDriver driver;
    auto fake = std::make_shared<services::FakeLocationService>();
    fake->setAuthorizationStatus(services::LocationAuthorizationStatus::AuthorizedWhenInUse);
    services::LocationService::setCurrent(fake);
    auto map = std::make_shared<MapView>(ui::Screen::main().bounds());
    map->setShowsUserLocation(true);
    driver.show(map);
    driver.runUntilIdle();
    // Showing the position is switched on, but there is nothing to draw until the first fix
    // arrives.
    EXPECT_FALSE(map->isUserLocationVisible());
    fake->deliver(Coordinate{52.5, 13.4}, 10);
    driver.runUntilIdle();
    EXPECT_TRUE(map->isUserLocationVisible());
    EXPECT_EQ(map->userLocation()->coordinate(), (Coordinate{52.5, 13.4}));
    map->setShowsUserLocation(false);
    EXPECT_FALSE(map->isUserLocationVisible());
    // Switching the display off also ends the updates, so a hidden position does not keep the
    // location service running.
    EXPECT_FALSE(fake->isUpdating());
}

// Rectangles, also of zero width or height, are shown whole; map points convert both ways.
TEST(MapViewRectangles, FitsAndConverts) {
    shell::HeadlessDriver driver;
    auto map = std::make_shared<MapView>(ui::Screen::main().bounds());
    driver.show(map);
    const services::MapPoint paris = services::mapPointForCoordinate({48.85, 2.35});
    // The rectangles start at the same point and have a full size, no width, and no size at all.
    // The last two have no usable aspect ratio of their own, so fitting must not depend on
    // dividing by their sides.
    for (const services::MapRect rect : {services::MapRect{paris, {2e5, 1e5}}, services::MapRect{paris, {0, 3e5}},
                                        services::MapRect{paris, {0, 0}}}) {
        map->setVisibleMapRect(rect);
        const services::MapRect visible = map->visibleMapRect();
        // One map point of slack on each side allows for rounding in the conversion between region
        // and rectangle.
        EXPECT_LE(visible.minX(), rect.minX() + 1);
        EXPECT_GE(visible.maxX(), rect.maxX() - 1);
        EXPECT_LE(visible.minY(), rect.minY() + 1);
        EXPECT_GE(visible.maxY(), rect.maxY() - 1);
        const services::MapRect fits = map->mapRectThatFits(rect);
        // The fitted rectangle takes the proportions of the view, also when the one asked for is
        // empty.
        EXPECT_NEAR(fits.size.width / fits.size.height, map->bounds().size.width / map->bounds().size.height, 1e-6);
    }
    const graphics::Point p = map->convertMapPointToPoint(paris);
    const services::MapPoint back = map->convertPointToMapPoint(p);
    // The point goes to view coordinates and back, and may lose no more than a thousandth of a map
    // point on the way.
    EXPECT_NEAR(back.x, paris.x, 1e-3);
    EXPECT_NEAR(back.y, paris.y, 1e-3);
}

}  // namespace
