/*
 * Puts a diary with located entries on the map and gives tests a view of the clusters shown. A
 * test launches, places entries through the shared managed object context, saves them in one go
 * and then opens the Map tab, waiting until the expected number of annotations has arrived. The
 * fake location service and the tag list live as long as the fixture, so every entry of a test
 * draws on the same ones. The waiting helpers need a running driver, so launching comes first.
 */
#pragma once
#include <cmath>
#include <functional>
#include <set>

#include "app/core/model/MoodTag.h"
#include "app/history/MoodMapViewController.h"
#include "platform/foundation/RunLoop.h"
#include "platform/services/LocationManager.h"
#include "app/core/support/MoodLevelsPresentation.h"
#include "tests/app/history/HistoryFixture.h"
#include "tests/support/ScreenTestReset.h"

namespace historytest {

// The diary with located entries written in one save, and the Map tab on screen.
class MapFixture : public HistoryFixture {
protected:
    void SetUp() override {
        HistoryFixture::SetUp();
        location = std::make_shared<services::FakeLocationService>();
        location->setAuthorizationStatus(services::LocationAuthorizationStatus::AuthorizedWhenInUse);
    }
    // A headless driver starts without a location service: the fake is installed once it runs.
    void launch(foundation::Date start) {
        HistoryFixture::launch(start);
        // The service is process-wide, so it is set again on each launch, and the loop is drained
        // to let the screens take notice before the test goes on.
        services::LocationService::setCurrent(location);
        if (driver) driver->runUntilIdle();
    }
    std::shared_ptr<MoodTag> tag(const std::string& name) {
        // One MoodTag per name: entries placed with the same name share the object, which is what
        // makes them match under a single tag filter.
        for (const auto& [n, t] : tags)
            if (n == name) return t;
        auto t = delegate->managedObjectContext()->insert<MoodTag>(kMoodTagEntityName);
        t->setTagName(name);
        tags.emplace_back(name, t);
        return t;
    }
    // Not saved until save().
    std::shared_ptr<MoodRecord> place(int level, foundation::Date date, double latitude, double longitude,
                                      std::vector<std::string> tagNames = {}) {
        // The record and its description are separate objects; the coordinates go on the
        // description, the level, date and tags on the record.
        auto context = delegate->managedObjectContext();
        auto record = context->insert<MoodRecord>(kMoodRecordEntityName);
        auto description = context->insert<MoodDescription>(kMoodDescriptionEntityName);
        record->setMoodDescription(description);
        record->setMoodLevel(level);
        record->setDate(date);
        description->setLatitude(latitude);
        description->setLongitude(longitude);
        for (const auto& name : tagNames) record->addMoodTagsObject(tag(name));
        return record;
    }
    void save() {
        delegate->saveContext();
        driver->runUntilIdle();
    }
    std::shared_ptr<MoodMapViewController> map() { return delegate->tabBarController()->mapController(); }
    // Advances the clock past the reader's pauses until `expected` annotations are on the component.
    void settle(std::size_t expected) {
        auto controller = map()->mapClusterController();
        // Gives up after 200 rounds, about 22 seconds of driver time at 0.11 each, so a count that
        // never comes ends in the assertion below and not in a hang.
        for (int i = 0; i < 200 && controller->annotationCount() != expected; ++i) {
            foundation::RunLoop::runUntil([&] { return controller->annotationCount() == expected; }, 0.05);
            driver->advance(0.11);
        }
        // The count is checked again after a further half second, so annotations arriving beyond
        // the expected number fail too.
        driver->advance(0.5);
        ui::finishAllAnimations();
        driver->runUntilIdle();
        ASSERT_EQ(controller->annotationCount(), expected);
    }
    void showMap(std::size_t expected) {
        driver->tap("mapTab");
        driver->advance(1);
        ui::finishAllAnimations();
        settle(expected);
    }
    std::vector<std::shared_ptr<services::MapClusterAnnotation>> clusters() {
        driver->advance(0.5);
        ui::finishAllAnimations();
        driver->runUntilIdle();
        return map()->mapClusterController()->clusterAnnotations();
    }
    static std::size_t total(const std::vector<std::shared_ptr<services::MapClusterAnnotation>>& shown) {
        std::size_t n = 0;
        // Counts members, not clusters: a cluster of three beside a single entry gives 4.
        for (const auto& c : shown) n += c->annotations().size();
        return n;
    }
    // The clusters all of whose members satisfy `inside`.
    static std::vector<std::shared_ptr<services::MapClusterAnnotation>> within(
        const std::vector<std::shared_ptr<services::MapClusterAnnotation>>& shown,
        const std::function<bool(services::Coordinate)>& inside) {
        std::vector<std::shared_ptr<services::MapClusterAnnotation>> found;
        for (const auto& c : shown) {
            // One member outside rules the whole cluster out, while a cluster without members
            // would count as inside.
            bool all = true;
            for (const auto& m : c->annotations()) all = all && inside(m->coordinate());
            if (all) found.push_back(c);
        }
        return found;
    }
    void waitForRegion() {
        driver->advance(1);
        ui::finishAllAnimations();
        driver->runUntilIdle();
    }

    std::shared_ptr<services::FakeLocationService> location;
    std::vector<std::pair<std::string, std::shared_ptr<MoodTag>>> tags;
};

}  // namespace historytest
