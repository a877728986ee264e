/*
 * Connects location managers to one replaceable location service through a process-wide hub.
 * Requests go from a manager straight to the current service. Reports come back through the
 * listener, wait on the main queue and then reach the delegates of the managers still alive. As
 * the managers share the service, one that stops or goes away stops the service only when no other
 * is updating.
 */
#include "platform/services/LocationManager.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/foundation/Queue.h"

namespace services {

// Process-wide: the service, the managers and the listener that hands the service's reports to them on
// the main queue.
class LocationManagerHub : public LocationServiceListener {
public:
    static LocationManagerHub& shared() {
        static LocationManagerHub hub;
        return hub;
    }

    // The returned copy keeps the service alive for the caller's use of it, even when setService
    // replaces it meanwhile.
    std::shared_ptr<LocationService> service() {
        std::lock_guard lock(mutex_);
        if (!service_) service_ = std::make_shared<NoLocationService>();
        return service_;
    }

    // Moves running updates from the old service to the new one. A null service brings back
    // NoLocationService, which service() makes at its next call.
    void setService(std::shared_ptr<LocationService> service) {
        std::shared_ptr<LocationService> old;
        {
            // The lock covers only the swap. service() below takes the same non-recursive mutex,
            // so holding it any longer would deadlock.
            std::lock_guard lock(mutex_);
            old = std::move(service_);
            service_ = std::move(service);
        }
        if (old && updatingCount() > 0) old->stopUpdating();
        if (updatingCount() > 0) this->service()->startUpdating();
    }

    void add(const std::shared_ptr<LocationManager>& manager) {
        // Expired entries are cleared only here, so every walk over the list must expect weak
        // pointers that no longer lock.
        std::erase_if(managers_, [](const auto& weak) { return weak.expired(); });
        managers_.push_back(manager);
    }

    int updatingCount() const {
        return static_cast<int>(std::count_if(managers_.begin(), managers_.end(), [](const auto& weak) {
            auto manager = weak.lock();
            return manager && manager->updating_;
        }));
    }

    template <class F>
    void forEachManager(F&& visit) {
        // Each manager is locked only when its turn comes, so one dropped by an earlier visit is
        // skipped, and one added during the walk waits for the next report.
        const auto managers = managers_;  // a delegate may make or drop managers
        for (const auto& weak : managers)
            if (auto manager = weak.lock()) visit(*manager);
    }

    void serviceChangedAuthorization() override {
        foundation::Queue::main()->async([this] {
            // The status is read when the block runs, not when the change was reported, so two
            // quick changes may both deliver the later status.
            const LocationAuthorizationStatus status = service()->authorizationStatus();
            forEachManager([&](LocationManager& manager) {
                if (auto delegate = manager.delegate_.lock()) delegate->didChangeAuthorization(manager, status);
            });
        });
    }

    void serviceUpdatedLocations(std::vector<Location> locations) override {
        if (locations.empty()) return;
        foundation::Queue::main()->async([this, locations = std::move(locations)] {
            forEachManager([&](LocationManager& manager) {
                // Checked at delivery, so locations queued before a manager stopped do not reach
                // it afterwards.
                if (!manager.updating_) return;
                if (auto delegate = manager.delegate_.lock()) delegate->didUpdateLocations(manager, locations);
            });
        });
    }

    void serviceFailed(foundation::Error error) override {
        foundation::Queue::main()->async([this, error = std::move(error)] {
            forEachManager([&](LocationManager& manager) {
                // A denial concerns idle managers too; other errors go only to those that are
                // updating.
                if (!manager.updating_ && error.code != kLocationErrorDenied) return;
                if (auto delegate = manager.delegate_.lock()) delegate->didFailWithError(manager, error);
            });
        });
    }

private:
    std::mutex mutex_;
    std::shared_ptr<LocationService> service_;
    std::vector<std::weak_ptr<LocationManager>> managers_;  // main queue
};

std::shared_ptr<LocationService> LocationService::current() { return LocationManagerHub::shared().service(); }

void LocationService::setCurrent(std::shared_ptr<LocationService> service) {
    LocationManagerHub::shared().setService(std::move(service));
}

LocationServiceListener& LocationService::listener() { return LocationManagerHub::shared(); }

// ---- FixedLocationService ----

FixedLocationService::FixedLocationService(Coordinate coordinate, double accuracy)
    : coordinate_(coordinate), accuracy_(accuracy) {}

void FixedLocationService::startUpdating() {
    listener().serviceUpdatedLocations({Location{coordinate_, accuracy_, foundation::Date::now()}});
}

// Takes two coordinate values and an optional accuracy, separated by commas: "1.5,2" gets accuracy
// 10, "1.5,2,25" gets 25. Each field must be a number to its last character, so a space after a
// comma or a trailing comma gives nullopt.
std::optional<Location> FixedLocationService::parse(const std::string& text) {
    std::vector<double> values;
    std::size_t start = 0;
    while (true) {
        // find gives npos for the last field; min turns that into the text's end, which also ends
        // the loop.
        const std::size_t end = std::min(text.find(',', start), text.size());
        double value = 0;
        const auto [stop, error] = std::from_chars(text.data() + start, text.data() + end, value);
        if (error != std::errc() || stop != text.data() + end || end == start) return std::nullopt;
        values.push_back(value);
        if (end == text.size()) break;
        start = end + 1;
    }
    if (values.size() < 2 || values.size() > 3) return std::nullopt;
    const Coordinate coordinate{values[0], values[1]};
    const double accuracy = values.size() == 3 ? values[2] : 10;
    // from_chars accepts "inf" and "nan", and a NaN would pass the test for a negative accuracy,
    // hence the finite check.
    if (!isValidCoordinate(coordinate) || !std::isfinite(accuracy) || accuracy < 0) return std::nullopt;
    return Location{coordinate, accuracy, foundation::Date()};
}

// ---- FakeLocationService ----

void FakeLocationService::requestWhenInUseAuthorization() {
    ++requests_;
    // An answer counts only while the status is undetermined, and Never leaves it so; the request
    // is counted either way.
    if (status_ != LocationAuthorizationStatus::NotDetermined || answer_ == Answer::Never) return;
    status_ = answer_ == Answer::Grant ? LocationAuthorizationStatus::AuthorizedWhenInUse : LocationAuthorizationStatus::Denied;
    listener().serviceChangedAuthorization();
}

void FakeLocationService::startUpdating() {
    ++starts_;
    updating_ = true;
}

void FakeLocationService::stopUpdating() {
    ++stops_;
    updating_ = false;
}

void FakeLocationService::setServicesEnabled(bool enabled) {
    enabled_ = enabled;
    listener().serviceChangedAuthorization();
}

void FakeLocationService::setAuthorizationStatus(LocationAuthorizationStatus status) {
    status_ = status;
    listener().serviceChangedAuthorization();
    // Denial sends two reports, the changed status first and then the error.
    if (status == LocationAuthorizationStatus::Denied) fail(kLocationErrorDenied);
}

void FakeLocationService::deliver(Coordinate coordinate, double accuracy, double age) {
    // An age of 60 dates the location one minute back.
    deliver({Location{coordinate, accuracy, foundation::Date::now().addingTimeInterval(-age)}});
}

void FakeLocationService::deliver(std::vector<Location> locations) {
    listener().serviceUpdatedLocations(std::move(locations));
}

void FakeLocationService::fail(long long code) {
    listener().serviceFailed(foundation::Error(kLocationErrorDomain, code,
                                               code == kLocationErrorDenied ? "denied" : "unknown"));
}

// ---- LocationManager ----

std::shared_ptr<LocationManager> LocationManager::create() {
    std::shared_ptr<LocationManager> manager(new LocationManager);
    // The hub keeps only a weak pointer, so the manager lives as long as its callers hold it.
    LocationManagerHub::shared().add(manager);
    // The first authorisation report, as the platform gives it soon after creation.
    std::weak_ptr<LocationManager> weak = manager;
    // Queued so that a caller on the main queue can set the delegate first. The weak capture keeps
    // the waiting block from prolonging the manager's life.
    foundation::Queue::main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        if (auto delegate = self->delegate_.lock()) delegate->didChangeAuthorization(*self, authorizationStatus());
    });
    return manager;
}

LocationManager::~LocationManager() {
    // The hub's weak pointer has already expired here, so the count covers only other managers
    // although updating_ is still true.
    if (updating_ && LocationManagerHub::shared().updatingCount() == 0) LocationService::current()->stopUpdating();
}

bool LocationManager::locationServicesEnabled() { return LocationService::current()->servicesEnabled(); }

LocationAuthorizationStatus LocationManager::authorizationStatus() { return LocationService::current()->authorizationStatus(); }

void LocationManager::requestWhenInUseAuthorization() { LocationService::current()->requestWhenInUseAuthorization(); }

void LocationManager::startUpdatingLocation() {
    updating_ = true;
    // Every start asks the service, which may answer with a fresh fix.
    LocationService::current()->startUpdating();
}

void LocationManager::stopUpdatingLocation() {
    if (!updating_) return;
    // Cleared before counting, so that this manager is left out. With two updating, the first stop
    // counts 1 and leaves the service running; the second counts 0 and stops it.
    updating_ = false;
    if (LocationManagerHub::shared().updatingCount() == 0) LocationService::current()->stopUpdating();
}

}  // namespace services
