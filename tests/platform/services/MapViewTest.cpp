/*
 * Drives a map view on a headless screen and checks projection, region fitting, drawing,
 * annotations and gestures. The fixture shows one map over the screen's bounds and attaches a
 * recorder whose counters the tests compare before and after a step. Regions and touches go in,
 * the driver moves the clock, and results are read back through the map's own coordinate
 * conversions or from screenshot pixels. Those conversions depend on the current region, so a
 * pixel check needs the region the screenshot was taken with.
 */
#include "platform/services/MapView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "platform/graphics/ImageCodec.h"
#include "platform/services/GeoData.h"
#include "platform/shell/HeadlessDriver.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "tests/support/ScreenTestReset.h"

using graphics::Color;
using graphics::Point;
using graphics::Rect;
using services::Coordinate;
using services::CoordinateRegion;
using services::MapView;

namespace {

// The counters are not reset within a test, and setting up a region counts as a change too. Tests
// therefore note a value first and expect an increase from it.
struct Recorder : services::MapViewDelegate {
    int willChange = 0, didChange = 0, selected = 0, deselected = 0;
    void regionWillChange(MapView&, bool) override { ++willChange; }
    void regionDidChange(MapView&, bool) override { ++didChange; }
    void didSelectAnnotationView(MapView&, services::AnnotationView&) override { ++selected; }
    void didDeselectAnnotationView(MapView&, services::AnnotationView&) override { ++deselected; }
};

class MapViewTest : public ::testing::Test {
protected:
    // The delegate is attached before the map is shown. The fixture keeps its own references to
    // map and recorder, so both live through the test body.
    void SetUp() override {
        map = std::make_shared<MapView>(ui::Screen::main().bounds());
        map->setDelegate(recorder);
        driver.show(map);
    }
    // The shown pixel at a point of the map, as 0..255 components.
    std::array<int, 3> pixelAt(const graphics::Image& image, Point point) const {
        // Pixels per point, taken from the width and used for both axes. A picture 750 pixels wide
        // of a map 375 points wide gives 2, so the point (10.4, 5) reads pixel (20, 10). The point
        // has to lie inside the picture, as it is not clamped here.
        const double scale = image.pixelWidth() / map->bounds().size.width;
        const std::uint32_t pixel =
            image.pixel(static_cast<int>(point.x * scale), static_cast<int>(point.y * scale));
        // Red sits in bits 16 to 23, green in 8 to 15 and blue in the lowest eight: 0xff8000 gives
        // 255, 128, 0. The top byte is dropped.
        return {static_cast<int>((pixel >> 16) & 0xff), static_cast<int>((pixel >> 8) & 0xff),
                static_cast<int>(pixel & 0xff)};
    }
    // The tolerance holds for each component by itself: with 6, an expected 100 accepts 94 to 106,
    // and one component outside its range is enough to fail.
    static bool near(std::array<int, 3> pixel, Color color, int tolerance = 6) {
        const int expected[3] = {static_cast<int>(std::lround(color.red() * 255)),
                                 static_cast<int>(std::lround(color.green() * 255)),
                                 static_cast<int>(std::lround(color.blue() * 255))};
        for (int i = 0; i < 3; ++i)
            if (std::abs(pixel[i] - expected[i]) > tolerance) return false;
        return true;
    }
    graphics::Image shot(const std::string& name) {
        // Queued work runs out first, so that what it changes is in the picture.
        driver.runUntilIdle();
        const graphics::Image image = driver.screenshot();
        EXPECT_TRUE(graphics::writePNGFile(image, testsupport::artifactPath("MapViewTest-" + name + ".png")));
        return image;
    }
    // ASSERT_TRUE returns from this helper only. After a refused region the failure is recorded,
    // but the calling test goes on with the region it had.
    void showRegion(double latitude, double longitude, double latitudeDelta, double longitudeDelta) {
        ASSERT_TRUE(map->setRegion({{latitude, longitude}, {latitudeDelta, longitudeDelta}}));
    }
    // Longitude is linear across the map, so one figure serves the whole width: a 4° span over 400
    // points is 0.01° a point. Latitude has no such constant.
    double degreesPerPoint() const { return map->region().span.longitudeDelta / map->bounds().size.width; }

    // Members are destroyed in reverse order: the fixture's map reference goes first, then the
    // recorder and the driver, and the screen reset last.
    testsupport::ScreenTestReset reset;
    shell::HeadlessDriver driver;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<MapView> map;
};

TEST(MapGeometryTest, ConversionsAndRegions) {
    using namespace services;
    const MapPoint origin = mapPointForCoordinate({0, 0});
    EXPECT_DOUBLE_EQ(origin.x, kMapWorldSize / 2);
    EXPECT_NEAR(origin.y, kMapWorldSize / 2, 1e-6);
    // The antimeridian has two names, and 180 is folded into -180. Both then give the same x,
    // which the next check relies on.
    EXPECT_EQ(normalizedCoordinate({0, 180}).longitude, -180);
    EXPECT_EQ(mapPointForCoordinate({0, 180}).x, mapPointForCoordinate({0, -180}).x);
    // y grows southwards, and latitudes beyond the projection's limit are clamped to the edge. So
    // 89 lands on 0 and -90 on the full world size, where the bare Mercator formula would run to
    // infinity.
    EXPECT_EQ(mapPointForCoordinate({89, 0}).y, 0);
    EXPECT_NEAR(mapPointForCoordinate({-90, 0}).y, kMapWorldSize, 1e-6);
    // The samples cover both hemispheres and places close to the antimeridian, the prime meridian
    // and the latitude limit. 85 is still inside that limit; a clamped latitude could not come
    // back unchanged.
    for (Coordinate c : {Coordinate{60.16952, 24.93545}, Coordinate{-18.14161, 178.44149}, Coordinate{85, -179.999},
                         Coordinate{-85, 0.000001}, Coordinate{0.5, -0.5}}) {
        const Coordinate back = coordinateForMapPoint(mapPointForCoordinate(c));
        EXPECT_NEAR(back.latitude, c.latitude, 1e-9);
        EXPECT_NEAR(back.longitude, c.longitude, 1e-9);
    }
    // A degree of latitude is about 111,319 m, so 20,000 m span 0.179663°. At 60° north a degree
    // of longitude is half as long, so the same distance spans about 0.359326°.
    const CoordinateRegion helsinki = regionMakeWithDistance({60, 25}, 20000, 20000);
    EXPECT_NEAR(helsinki.span.latitudeDelta, 20000 / (kEarthRadius * M_PI / 180), 1e-12);
    EXPECT_NEAR(helsinki.span.longitudeDelta, 2 * helsinki.span.latitudeDelta, 1e-9);  // cos 60° = 1/2
    EXPECT_NEAR(helsinki.span.latitudeDelta, 0.179663, 1e-6);
}

TEST_F(MapViewTest, ViewConversionsFitsAndRefusals) {
    const double width = map->bounds().size.width, height = map->bounds().size.height;
    // The whole world: its height fills the view.
    EXPECT_NEAR(map->convertCoordinateToPoint({0, 0}).x, width / 2, 1e-6);
    EXPECT_NEAR(map->convertCoordinateToPoint({0, 0}).y, height / 2, 1e-6);
    // Both latitudes are clamped, so they show that the world's top and bottom edges meet those of
    // the view.
    EXPECT_NEAR(map->convertCoordinateToPoint({89, 0}).y, 0, 1e-6);
    EXPECT_NEAR(map->convertCoordinateToPoint({-90, 0}).y, height, 1e-6);
    // At level 0 the world is 256 points high and each level doubles it. A view 1024 points high
    // that just holds the world is at level 2.
    EXPECT_NEAR(map->zoomLevel(), std::log2(height / 256), 1e-9);

    // Across ±180 the copy nearest the centre.
    showRegion(0, 179.5, 4, 4);
    const Point east = map->convertCoordinateToPoint({0, 179.5}), west = map->convertCoordinateToPoint({0, -179.5});
    // The two longitudes are one degree apart across the line. At 0.01° a point, -179.5 lies 100
    // points to the right; taken without wrapping it would be 359° to the left.
    EXPECT_NEAR(west.x - east.x, 1 / degreesPerPoint(), 1e-6);
    EXPECT_NEAR(map->convertPointToCoordinate(west).longitude, -179.5, 1e-9);
    EXPECT_NEAR(map->convertPointToCoordinate({width / 2, height / 2}).longitude, 179.5, 1e-9);

    // A requested region fits whole, in the view's aspect.
    const CoordinateRegion square{{0, 0}, {1, 1}};
    const CoordinateRegion tall = map->regionThatFits(square);
    // In an upright view the width is the tight side: longitude stays at 1° and latitude grows.
    // 400 by 800 points would give about 2°. Near the equator both kinds of degree are almost
    // equally long, hence the loose 1e-3 on the ratio.
    EXPECT_NEAR(tall.span.longitudeDelta, 1, 1e-9);
    EXPECT_NEAR(tall.span.latitudeDelta / tall.span.longitudeDelta, height / width, 1e-3);
    // The frame stays turned for the rest of the test, while width and height keep the old values.
    // The new width is the old height, so the expected ratio below is again height / width.
    map->setFrame({0, 0, height, width});
    const CoordinateRegion wide = map->regionThatFits(square);
    EXPECT_NEAR(wide.span.latitudeDelta, 1, 1e-6);
    EXPECT_NEAR(wide.span.longitudeDelta / wide.span.latitudeDelta, height / width, 1e-3);

    // At least 100 m show; the world's height at most.
    showRegion(60, 25, 1e-6, 1e-6);
    // 1e-6° is about 0.11 m, far below the floor, so the span is widened to 100 m.
    EXPECT_NEAR(map->region().span.latitudeDelta * services::kEarthRadius * M_PI / 180, 100, 1);
    showRegion(0, 0, 180, 300);
    EXPECT_NEAR(map->convertCoordinateToPoint({89, 0}).y, 0, 1e-6);

    const CoordinateRegion before = map->region();
    const int changes = recorder->didChange;
    // Each case spoils one value: a NaN, zero, negative or infinite span, or a NaN centre. The
    // region and the change count must both stay as they were.
    for (CoordinateRegion refused : {CoordinateRegion{{0, 0}, {NAN, 1}}, CoordinateRegion{{0, 0}, {1, 0}},
                                     CoordinateRegion{{0, 0}, {-1, 1}}, CoordinateRegion{{NAN, 0}, {1, 1}},
                                     CoordinateRegion{{0, 0}, {1, INFINITY}}}) {
        EXPECT_FALSE(map->setRegion(refused));
        const CoordinateRegion fitted = map->regionThatFits(refused);
        // Bytes are compared because NaN is not equal to itself, so comparing the values would
        // fail for an unchanged NaN.
        EXPECT_EQ(std::memcmp(&fitted, &refused, sizeof fitted), 0);  // given back as it was
    }
    EXPECT_EQ(map->region(), before);
    EXPECT_EQ(recorder->didChange, changes);
}

TEST_F(MapViewTest, AnimatedRegionReportsTheModelAtOnceAndChangesOnce) {
    showRegion(60, 25, 1, 1);
    const int will = recorder->willChange, did = recorder->didChange;
    ASSERT_TRUE(map->setRegion({{48, 2}, {1, 1}}, true));
    // region() gives the target as soon as the animation starts, while the point conversions
    // follow the picture on its way there. The will-change call comes at the start and the
    // did-change call at the end.
    EXPECT_NEAR(map->region().center.latitude, 48, 1e-9);
    EXPECT_EQ(recorder->willChange, will + 1);
    EXPECT_EQ(recorder->didChange, did);
    driver.advance(0.1);
    const Coordinate midway = map->convertPointToCoordinate({map->bounds().midX(), map->bounds().midY()});
    // The move runs from 60° down to 48°, so after 0.1 s the middle of the view must still be more
    // than half a degree short.
    EXPECT_GT(midway.latitude, 48.5);
    // This makes 0.4 s in all, by which time the animation has to be over.
    driver.advance(0.3);
    EXPECT_EQ(recorder->didChange, did + 1);
    EXPECT_NEAR(map->convertPointToCoordinate({map->bounds().midX(), map->bounds().midY()}).latitude, 48, 1e-9);
}

TEST_F(MapViewTest, DrawsTheWorldAtEachLevel) {
    // The land checks below need the world data, so the test stops here if there is none.
    ASSERT_TRUE(services::WorldMap::shared());
    graphics::Image image = shot("world");
    // Open Atlantic here and inland Sahara next: both lie well away from a coast, where edge
    // pixels would mix the colours.
    EXPECT_TRUE(near(pixelAt(image, map->convertCoordinateToPoint({0, -30})), MapView::seaColor()));
    EXPECT_TRUE(near(pixelAt(image, map->convertCoordinateToPoint({27, 2})), MapView::landColor()));

    showRegion(54, 15, 30, 40);
    image = shot("europe");
    EXPECT_TRUE(near(pixelAt(image, map->convertCoordinateToPoint({62, 26})), MapView::landColor()));
    bool border = false;
    const Point from = map->convertCoordinateToPoint({62, 29}), to = map->convertCoordinateToPoint({62, 32});
    // Walks east along 62° north, across the border between Finland and Russia, in quarter-point
    // steps so that a thin line is not stepped over. The tolerance is 24 because such a line may
    // be blended with the land beside it.
    for (double x = from.x; x <= to.x; x += 0.25) border = border || near(pixelAt(image, {x, from.y}), MapView::borderColor(), 24);
    EXPECT_TRUE(border);

    // The attribution, bottom right: dark text on the sea.
    bool text = false;
    // Scans a row 7 points above the bottom edge. One pixel with red below 120 counts as text,
    // which works as long as the sea under it is lighter than that.
    for (double x = map->bounds().maxX() - 60; x < map->bounds().maxX() - 4; x += 0.5)
        text = text || pixelAt(image, {x, map->bounds().maxY() - 7})[0] < 120;
    EXPECT_TRUE(text);

    showRegion(60.17, 24.94, 0.05, 0.05);
    // Over 400 points, 0.05° makes the world 2,880,000 points wide, which is about level 13.5, so
    // the bound of 5 leaves plenty of room.
    EXPECT_GE(map->zoomLevel(), 5);
    shot("helsinki");

    // The requested region comes close to the projection's southern limit, and fitting 100° of
    // longitude into an upright view makes it taller still. Only the writing of the picture is
    // checked here.
    showRegion(-75, 0, 20, 100);
    shot("far-south");

    // Chukotka lies across 180: one land, no line along the antimeridian.
    showRegion(66, 180, 8, 8);
    image = shot("chukotka");
    const Point top = map->convertCoordinateToPoint({67.5, 180}), bottom = map->convertCoordinateToPoint({66.5, 180});
    // Reads three columns, on the line and just beside it. At three pixels a point, 0.34 is 1.02
    // pixels, so a seam one pixel wide would be met.
    for (double y = top.y; y <= bottom.y; y += 0.5) {
        for (double dx : {-0.34, 0.0, 0.34})
            ASSERT_TRUE(near(pixelAt(image, {top.x + dx, y}), MapView::landColor())) << "at " << dx << ", " << y;
    }
    showRegion(-17.5, 179.5, 4, 4);
    shot("fiji");

    showRegion(20, 0, 100, 200);
    map->setMapType(services::MapType::Satellite);
    image = shot("satellite");
    const auto sahara = pixelAt(image, map->convertCoordinateToPoint({23, 13}));
    const auto ocean = pixelAt(image, map->convertCoordinateToPoint({0, -30}));
    // Satellite ground has no single colour to compare with, so the two places are compared with
    // each other.
    EXPECT_GT(sahara[0], ocean[0] + 60);  // sand is red-brown, the ocean dark blue
    EXPECT_GT(ocean[2], ocean[0]);
    map->setMapType(services::MapType::Hybrid);
    showRegion(54, 15, 30, 40);
    shot("hybrid");
}

TEST_F(MapViewTest, AnnotationsLandOnTheirPointsAndFollowTheMap) {
    auto helsinki = std::make_shared<services::PointAnnotation>(Coordinate{60.16952, 24.93545}, "Helsinki", "Uusimaa");
    auto suva = std::make_shared<services::PointAnnotation>(Coordinate{-18.14161, 178.44149}, "Suva");
    map->addAnnotation(helsinki);
    map->addAnnotation(suva);
    // Bare pointers, kept only to compare identities at the end and not to be followed.
    std::vector<services::AnnotationView*> shown;
    for (auto [region, annotation] : {std::pair{CoordinateRegion{{60, 25}, {2, 2}}, helsinki},
                                      std::pair{CoordinateRegion{{-17, -179.5}, {6, 6}}, suva}}) {
        // The second region is centred at -179.5, so Suva at 178.44 lies about 2.06° west of the
        // centre across the antimeridian, inside the half span of 3°.
        ASSERT_TRUE(map->setRegion(region));
        auto view = map->viewForAnnotation(annotation);
        ASSERT_TRUE(view);
        shown.push_back(view.get());
        const Point expected = map->convertCoordinateToPoint(annotation->coordinate());
        // The view's centre less its offset is the spot it points at: with an offset of (0, -20),
        // a centre at (100, 180) marks (100, 200).
        EXPECT_NEAR(view->center().x - view->centerOffset().x, expected.x, 0.5);
        EXPECT_NEAR(view->center().y - view->centerOffset().y, expected.y, 0.5);
        // It follows every frame of an animation.
        ASSERT_TRUE(map->setRegion({{region.center.latitude + 0.5, region.center.longitude}, region.span}, true));
        driver.advance(0.1);
        const Point moving = map->convertCoordinateToPoint(annotation->coordinate());
        EXPECT_NEAR(view->center().y - view->centerOffset().y, moving.y, 0.5);
        // Lets the animation finish before the next pass sets another region.
        driver.advance(0.5);
    }
    // Out of sight a view goes back to the pool; Suva got the pin Helsinki had.
    EXPECT_FALSE(map->viewForAnnotation(helsinki));
    // Setting Suva's region put Helsinki out of sight, which freed its view for reuse.
    EXPECT_EQ(shown[0], shown[1]);
}

TEST_F(MapViewTest, DragFlickPinchAndDoubleTap) {
    showRegion(60, 25, 2, 2);
    const Point middle{map->bounds().midX(), map->bounds().midY()};
    const Coordinate start = map->centerCoordinate();
    const int did = recorder->didChange;

    // Held before lifting: no momentum.
    driver.touch(ui::TouchPhase::Began, middle);
    // Ten steps of 10 points carry the map 100 points, and it follows the finger one to one: the
    // coordinate that began in the middle ends 100 points to the right.
    for (int i = 1; i <= 10; ++i) {
        driver.advance(0.03);
        driver.touch(ui::TouchPhase::Moved, {middle.x + 10 * i, middle.y});
    }
    driver.advance(0.5);
    driver.touch(ui::TouchPhase::Ended, {middle.x + 100, middle.y});
    EXPECT_NEAR(map->convertCoordinateToPoint(start).x, middle.x + 100, 1e-6);
    EXPECT_EQ(recorder->didChange, did + 1);

    // A flick goes on, slows and stops.
    const Coordinate beforeFlick = map->centerCoordinate();
    // 150 points in 0.05 s is 3,000 points a second at lifting, enough to start momentum.
    driver.drag(middle, {middle.x - 150, middle.y}, 0.05, 5);
    const double atLift = map->convertCoordinateToPoint(beforeFlick).x;
    driver.advance(0.1);
    const double soon = map->convertCoordinateToPoint(beforeFlick).x;
    EXPECT_LT(soon, atLift - 20);
    // The glide belongs to the same change as the drag, so did-change waits until the map has
    // stopped.
    EXPECT_EQ(recorder->didChange, did + 1);
    driver.advance(5);
    const double stopped = map->convertCoordinateToPoint(beforeFlick).x;
    // A further second with an exactly equal position shows that the glide has ended and not
    // merely become slow.
    driver.advance(1);
    EXPECT_EQ(map->convertCoordinateToPoint(beforeFlick).x, stopped);
    EXPECT_EQ(recorder->didChange, did + 2);

    // A pinch doubling the fingers' distance halves the span about their centre.
    const Point pinchAt{middle.x - 60, middle.y + 80};
    // The point is off the middle on purpose. Zooming by two about the view's centre would push
    // this coordinate a further 60 points left and 80 down, which the checks below would catch.
    const Coordinate pinched = map->convertPointToCoordinate(pinchAt);
    const double span = map->region().span.longitudeDelta;
    driver.pinch(pinchAt, 100, 200);
    EXPECT_NEAR(map->region().span.longitudeDelta, span / 2, span * 1e-9);
    const Point after = map->convertCoordinateToPoint(pinched);
    EXPECT_NEAR(after.x, pinchAt.x, 1);
    EXPECT_NEAR(after.y, pinchAt.y, 1);
    EXPECT_EQ(recorder->didChange, did + 3);

    // No time passes between the taps, so they count as a double tap, which halves the span once
    // more, from span / 2 to span / 4.
    driver.tap(middle);
    driver.tap(middle);
    // The second lets the zoom finish, so that its did-change call has come.
    driver.advance(1);
    EXPECT_NEAR(map->region().span.longitudeDelta, span / 4, span * 1e-9);
    EXPECT_EQ(recorder->didChange, did + 4);

    // With interaction off nothing moves.
    map->setUserInteractionEnabled(false);
    const CoordinateRegion still = map->region();
    driver.drag(middle, {middle.x + 100, middle.y + 50});
    driver.pinch(middle, 100, 300);
    driver.advance(1);
    EXPECT_EQ(map->region(), still);
}

TEST_F(MapViewTest, TapSelectsTheAnnotationUnderItAndElsewhereDeselects) {
    showRegion(60, 25, 2, 2);
    auto helsinki = std::make_shared<services::PointAnnotation>(Coordinate{60.16952, 24.93545}, "Helsinki", "Uusimaa, Finland");
    map->addAnnotation(helsinki);
    auto view = map->viewForAnnotation(helsinki);
    ASSERT_TRUE(view);
    driver.tap(view->center());
    driver.advance(0.5);  // the double tap gives up first
    EXPECT_EQ(recorder->selected, 1);
    EXPECT_TRUE(view->isSelected());
    ASSERT_EQ(map->selectedAnnotations().size(), 1u);
    ASSERT_TRUE(map->calloutView());
    // y grows downwards, so the callout's bottom edge being less than the pin's top means that it
    // floats above the pin.
    EXPECT_LT(map->calloutView()->frame().maxY(), view->frame().minY());
    shot("callout");

    // A spot near the left edge, away from the pin close to the centre, so the tap meets bare map.
    driver.tap(Point{20, 200});
    driver.advance(0.5);
    EXPECT_EQ(recorder->deselected, 1);
    EXPECT_FALSE(view->isSelected());
    EXPECT_FALSE(map->calloutView());
}

}  // namespace
