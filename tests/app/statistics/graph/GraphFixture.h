#pragma once
// Shared pieces of the graph engine's tests: entries made without a store, a delegate that logs what the
// surface and the graph view say, and a headless driver on a chosen phone in landscape.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/MoodAppDelegate.h"
#include "app/statistics/graph/GraphScrollableArea.h"
#include "app/statistics/graph/GraphView.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/shell/HeadlessDriver.h"
#include "platform/ui/Application.h"
#include "tests/support/DateFixtures.h"
#include "tests/support/ScopedCalendarSettings.h"
#include "tests/support/TempDataRoot.h"

namespace graphtest {

struct Entry {
    foundation::Date date;
    int64_t level = 5;
    std::optional<std::string> note;
};

inline GraphDataObjects objects(const std::vector<Entry>& entries) {
    GraphDataObjects out;
    for (const Entry& e : entries) out.push_back(std::make_shared<GraphDataObject>(GraphDataObject{e.date, e.level, e.note}));
    return out;
}

inline std::shared_ptr<MoodThirdValue> tag(const std::string& name, const std::string& unit) {
    auto value = std::make_shared<MoodThirdValue>();
    value->setTagName(name);
    value->setUnitValue(unit);
    return value;
}

constexpr double kDay = 86400;

// Everything the surface and the graph view tell their delegates, in order.
struct Log : GraphScrollableViewDelegate, GraphViewDelegate {
    std::vector<std::string> lines;
    void graphScrollableViewWillUpdateFrame(GraphScrollableArea&, const graphics::Rect& frame) override {
        lines.push_back("frame " + std::to_string(static_cast<int>(frame.size.width)));
    }
    void graphScrollableViewDidChangeZoomRate(GraphScrollableArea&, int64_t rate) override {
        lines.push_back("rate " + std::to_string(rate));
    }
    void graphScrollableViewDidStartUpdateZoomRate(GraphScrollableArea&) override { lines.push_back("zoom start"); }
    void graphScrollableViewDidEndUpdateZoomRate(GraphScrollableArea&) override { lines.push_back("zoom end"); }
    void graphScrollableViewDidStartRedraw(GraphScrollableArea&) override { lines.push_back("redraw start"); }
    void graphScrollableViewDidEndRedraw(GraphScrollableArea&) override { lines.push_back("redraw end"); }
    void graphViewWillUpdate(GraphView&) override { lines.push_back("will update"); }
    void graphViewDidUpdate(GraphView&) override { lines.push_back("did update"); }
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }
};

// A driver on the phone in landscape, the zone and locale fixed, and a diary delegate for the two graph
// settings (not launched: the engine needs nothing else of it).
class GraphTest : public testing::Test {
protected:
    void start(const std::string& profile, const std::string& zone = "UTC", const std::string& locale = "en_US") {
        GraphView::resetDragDirection();
        settings.emplace(zone, locale);
        shell::HeadlessOptions options;
        options.dataRoot = root.path();
        options.profile = profile;
        options.orientation = ui::InterfaceOrientation::LandscapeLeft;
        driver = std::make_unique<shell::HeadlessDriver>(options);
        foundation::UserDefaults::resetStandard();
        appDelegate = std::make_shared<MoodAppDelegate>();
        ui::Application::shared().setDelegate(appDelegate);
    }
    void TearDown() override {
        driver.reset();
        appDelegate.reset();
        foundation::UserDefaults::resetStandard();
        settings.reset();
        GraphView::resetDragDirection();
    }

    testsupport::TempDataRoot root;
    std::optional<testsupport::ScopedCalendarSettings> settings;
    std::unique_ptr<shell::HeadlessDriver> driver;
    std::shared_ptr<MoodAppDelegate> appDelegate;
    std::shared_ptr<Log> log = std::make_shared<Log>();
};

}  // namespace graphtest
