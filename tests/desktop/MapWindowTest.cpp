#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/core/MoodAppDelegate.h"
#include "app/main/MoodTabBarController.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/core/model/MoodTag.h"
#include "app/history/MoodDatePickerPeriod.h"
#include "app/history/MoodMapViewController.h"
#include "app/settings/MoodSettingsViewController.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/shell/HeadlessDriver.h"
#include "platform/ui/Animation.h"
#include "tests/desktop/DesktopSession.h"
#include "tests/desktop/HeadlessLayout.h"
#include "tests/support/ScreenTestReset.h"
#include "tests/support/TempDataRoot.h"

namespace {

using desktoptest::DesktopSession;
using graphics::Point;

// The headless clock's start, for the window's clock too: the entries' days and the period's labels agree.
constexpr double kStartUnix = 631152000.0 + 978307200.0;
constexpr int kZoomNotches = 3;

struct StartTime {
    StartTime() { setenv("MOODDIARY_START_TIME", std::to_string(long(kStartUnix)).c_str(), 1); }
    ~StartTime() { unsetenv("MOODDIARY_START_TIME"); }
};

struct Group {
    double latitude, longitude;
    int level, count;
};
const Group kGroups[] = {{60.2, 24.9, 8, 30}, {-1.3, 36.8, 9, 20}, {40.7, -74.0, 2, 15}, {-33.9, 151.2, 5, 10}};

std::size_t locatedEntries() {
    std::size_t n = 0;
    for (const Group& g : kGroups) n += std::size_t(g.count);
    return n;
}

// A diary whose tour has been seen, with located entries in four groups (one beyond the world view's
// width), some tagged "work" or "home", over the last twenty days.
void seed(const std::string& home) {
    desktoptest::seeTutorial();
    desktoptest::launchHeadless(home, [](shell::HeadlessDriver&, MoodAppDelegate& delegate) {
        auto context = delegate.managedObjectContext();
        auto work = context->insert<MoodTag>(kMoodTagEntityName);
        work->setTagName("work");
        auto homeTag = context->insert<MoodTag>(kMoodTagEntityName);
        homeTag->setTagName("home");
        int i = 0;
        for (const Group& g : kGroups) {
            for (int k = 0; k < g.count; ++k, ++i) {
                auto record = context->insert<MoodRecord>(kMoodRecordEntityName);
                auto description = context->insert<MoodDescription>(kMoodDescriptionEntityName);
                record->setMoodDescription(description);
                record->setMoodLevel(k % 4 == 0 ? 3 : g.level);
                record->setDate(foundation::Date::now().addingTimeInterval(-86400.0 * (i % 20) - 3600));
                description->setLatitude(g.latitude + 0.4 * (k % 5) - 0.8);
                description->setLongitude(g.longitude + 0.5 * (k % 7) - 1.5);
                if (k % 3 == 0) record->addMoodTagsObject(work);
                if (k % 4 == 1) record->addMoodTagsObject(homeTag);
            }
        }
        delegate.saveContext();
    });
}

// Where a person finds what the walk taps, in screen points, and what the headless run showed at world zoom:
// the same program on the same profile over a copy of the seeded diary, walked headless the same way.
struct Places {
    Point mapTab, helsinki, zoomedCluster, filter, wheel, periodDone, tagButton, workTag, tagBack, settings, location,
        settingsBack;
    graphics::Rect helsinkiBox, startLabel, tagsLabel;
    graphics::Image world;
    std::size_t located = 0, worldCounted = 0;
};

std::size_t counted(MoodMapViewController& screen) {
    std::size_t n = 0;
    for (const auto& c : screen.mapClusterController()->clusterAnnotations()) n += c->annotations().size();
    return n;
}

Places locate() {
    testsupport::TempDataRoot scratch;
    seed(scratch.path());
    Places p;
    desktoptest::launchHeadless(scratch.path(), [&](shell::HeadlessDriver& driver, MoodAppDelegate& delegate) {
        auto settle = [&] {
            driver.advance(1);
            ui::finishAllAnimations();
            driver.runUntilIdle();
        };
        p.mapTab = driver.pointOf(*driver.find("mapTab"));
        driver.tap("mapTab");
        settle();
        settle();
        auto screen = delegate.tabBarController()->mapController();
        if (!screen) return;
        // The entries are read on a thread of the reader's own: wait for them to come in.
        foundation::RunLoop::runUntil(
            [&] { return screen->mapClusterController()->annotationCount() == locatedEntries(); }, 30);
        settle();
        p.located = screen->mapClusterController()->annotationCount();
        p.worldCounted = counted(*screen);
        p.world = driver.screenshot();
        auto map = screen->mapView();
        for (const auto& c : screen->mapClusterController()->clusterAnnotations()) {
            if (c->annotations().size() < 10 || c->coordinate().latitude < 50) continue;
            if (auto view = map->viewForAnnotation(c)) {
                p.helsinki = driver.pointOf(*view);
                p.helsinkiBox = view->convertRectTo(view->bounds(), nullptr);
            }
        }
        // Ctrl and the wheel pinch about the pointer, 1.25 times the spread a notch.
        driver.pinch(p.helsinki, 100, 100 * std::pow(1.25, kZoomNotches), 0.3, kZoomNotches);
        settle();
        double best = 1e9;
        for (const auto& c : screen->mapClusterController()->clusterAnnotations()) {
            auto view = map->viewForAnnotation(c);
            if (!view) continue;
            const Point at = driver.pointOf(*view);
            const double d = std::hypot(at.x - p.helsinki.x, at.y - p.helsinki.y);
            if (c->annotations().size() > 1 && d < best) best = d, p.zoomedCluster = at;
        }
        driver.tap(p.zoomedCluster);
        settle();
        p.filter = driver.pointOf(*driver.find("mapFilterButton"));
        driver.tap("mapFilterButton");
        settle();
        auto panel = screen->datePickerPeriod();
        p.wheel = driver.pointOf(*panel->datePicker());
        p.periodDone = driver.pointOf(*driver.find("mapPeriodDone"));
        p.startLabel = screen->startDateLabel()->convertRectTo(screen->startDateLabel()->bounds(), nullptr);
        p.tagsLabel = screen->tagsLabel()->convertRectTo(screen->tagsLabel()->bounds(), nullptr);
        driver.drag(Point{p.wheel.x + 30, p.wheel.y}, Point{p.wheel.x + 30, p.wheel.y - 75}, 1.0);
        settle();
        driver.tap("mapPeriodDone");
        settle();
        p.tagButton = driver.pointOf(*driver.find("mapTagButton"));
        driver.tap("mapTagButton");
        settle();
        p.workTag = driver.pointOf(*driver.find("tag:work"));
        p.tagBack = driver.pointOf(*driver.find("selectTagBack"));
        driver.tap("tag:work");
        driver.tap("selectTagBack");
        settle();
        p.tagsLabel = screen->tagsLabel()->convertRectTo(screen->tagsLabel()->bounds(), nullptr);
        p.settings = driver.pointOf(*driver.find("settingsButton"));
        driver.tap("settingsButton");
        settle();
        p.location = driver.pointOf(*driver.find(kMapRow));
        driver.tap(kMapRow);
        settle();
        p.settingsBack = driver.pointOf(*driver.find("mapSettingsBack"));
    });
    return p;
}

// Pixels of the rectangle (in points) that differ between two shots of the same size.
int differingIn(const graphics::Image& a, const graphics::Image& b, const graphics::Rect& rect) {
    const double z = DesktopSession::kZoom;
    int count = 0;
    for (int y = int(rect.minY() * z); y < int(rect.maxY() * z); ++y)
        for (int x = int(rect.minX() * z); x < int(rect.maxX() * z); ++x) {
            if (x < 0 || y < 0 || x >= a.pixelWidth() || y >= a.pixelHeight() || x >= b.pixelWidth() || y >= b.pixelHeight())
                continue;
            const std::uint32_t p = a.pixel(x, y), q = b.pixel(x, y);
            for (int shift = 0; shift < 24; shift += 8)
                if (std::abs(int(p >> shift & 255) - int(q >> shift & 255)) > 8) {
                    ++count;
                    break;
                }
        }
    return count;
}

int area(const graphics::Rect& rect) { return int(rect.width() * rect.height() * DesktopSession::kZoom * DesktopSession::kZoom); }

// The Map tab's road in the real window, as a person takes it: the tab on a diary of located entries, Ctrl
// and the wheel to zoom in over a cluster, a tap on a cluster, a period turned on the wheel, a tag ticked in
// the list, then the Location settings from the hub and Back. Each screen is kept as a picture.
TEST(MapWindowTest, TheMapTabWalkedInTheWindow) {
    StartTime start;
    const Places p = locate();
    ASSERT_GT(p.located, 0u) << "the headless walk found no Map tab";
    ASSERT_EQ(p.worldCounted, p.located) << "at world zoom every located entry is counted";
    ASSERT_GT(p.helsinkiBox.width(), 0) << "no cluster over Helsinki at world zoom";

    testsupport::TempDataRoot home;
    seed(home.path());
    desktoptest::seeTutorial();
    DesktopSession session(home.path());
    session.start();
    auto keep = [&](const std::string& name) {
        graphics::Image shot = session.shot();
        graphics::writePNGFile(shot, testsupport::artifactPath("map-window-" + name + ".png"));
        return shot;
    };
    session.tap(p.mapTab.x, p.mapTab.y);
    desktoptest::pause(2.5);
    const graphics::Image world = keep("world");
    EXPECT_LT(differingIn(world, p.world, p.helsinkiBox), area(p.helsinkiBox) / 20)
        << "the Helsinki cluster is not where the headless run drew it";

    const std::string window = session.run("xdotool search --onlyvisible --name '^Mood diary' | head -1");
    std::string zoom = "mousemove --window " + window + " " + std::to_string(int(p.helsinki.x * DesktopSession::kZoom)) + " " +
                       std::to_string(int(p.helsinki.y * DesktopSession::kZoom)) + " keydown ctrl";
    for (int n = 0; n < kZoomNotches; ++n) zoom += " click 4 sleep 0.05";
    session.run("xdotool " + zoom + " keyup ctrl");
    desktoptest::pause(1.5);
    const graphics::Image zoomed = keep("zoomed");
    EXPECT_GT(desktoptest::differingPixels(world, zoomed), 20000) << "Ctrl and the wheel did not zoom";

    session.tap(p.zoomedCluster.x, p.zoomedCluster.y);
    desktoptest::pause(1.5);
    const graphics::Image cluster = keep("cluster");
    EXPECT_GT(desktoptest::differingPixels(zoomed, cluster), 20000) << "the cluster's tap did not zoom to its members";

    session.tap(p.filter.x, p.filter.y);
    desktoptest::pause(1);
    const graphics::Image panel = keep("period-panel");
    session.drag(p.wheel.x + 30, p.wheel.y, p.wheel.x + 30, p.wheel.y - 75, 1.0);
    desktoptest::pause(1);
    keep("period-turned");
    session.tap(p.periodDone.x, p.periodDone.y);
    desktoptest::pause(1.5);
    const graphics::Image period = keep("period");
    EXPECT_GT(differingIn(cluster, period, p.startLabel), area(p.startLabel) / 4) << "no period label";

    session.tap(p.tagButton.x, p.tagButton.y);
    desktoptest::pause(1.2);
    keep("tags");
    session.tap(p.workTag.x, p.workTag.y);
    desktoptest::pause(0.5);
    session.tap(p.tagBack.x, p.tagBack.y);
    desktoptest::pause(1.5);
    const graphics::Image tagged = keep("tagged");
    EXPECT_GT(differingIn(period, tagged, p.tagsLabel), area(p.tagsLabel) / 4) << "no tag label";

    session.tap(p.settings.x, p.settings.y);
    desktoptest::pause(1.2);
    keep("hub");
    session.tap(p.location.x, p.location.y);
    desktoptest::pause(1.2);
    const graphics::Image settings = keep("location-settings");
    session.tap(p.settingsBack.x, p.settingsBack.y);
    desktoptest::pause(1.2);
    EXPECT_GT(desktoptest::differingPixels(settings, keep("hub-again")), 10000) << "Back did not leave the settings";
    EXPECT_EQ(session.stop(SIGTERM), 0);

    // Back from the settings stored the never-chosen choice as Manual (read from the file: a launch without
    // a location service would clear it).
    foundation::UserDefaults stored(home.path() + "/Library/Preferences/com.mooddiary.app.plist");
    EXPECT_FALSE(stored.objectForKey(kIsMapAutomaticSelectLocationKey).isNull());
    EXPECT_FALSE(stored.boolForKey(kIsMapAutomaticSelectLocationKey));
}

}  // namespace
