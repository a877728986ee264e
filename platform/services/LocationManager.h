#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"
#include "platform/services/MapGeometry.h"

namespace services {

enum class LocationAuthorizationStatus { NotDetermined, Restricted, Denied, AuthorizedAlways, AuthorizedWhenInUse };

inline bool isAuthorized(LocationAuthorizationStatus status) {
    return status == LocationAuthorizationStatus::AuthorizedAlways || status == LocationAuthorizationStatus::AuthorizedWhenInUse;
}

// A position fix: a negative accuracy means the fix is invalid.
struct Location {
    Coordinate coordinate;
    double horizontalAccuracy = -1;  // metres
    foundation::Date timestamp;
};

inline constexpr const char* kLocationErrorDomain = "LocationErrorDomain";
inline constexpr long long kLocationErrorLocationUnknown = 0;  // "unknown": transient, updates go on
inline constexpr long long kLocationErrorDenied = 1;           // "denied"

// What the services report; LocationManager passes it on to its delegates on the main queue.
class LocationServiceListener {
public:
    virtual ~LocationServiceListener() = default;
    virtual void serviceChangedAuthorization() = 0;
    virtual void serviceUpdatedLocations(std::vector<Location> locations) = 0;
    virtual void serviceFailed(foundation::Error error) = 0;
};

// The one source of positions of the process, chosen by the shell (a fixed position, GeoClue or none) or
// installed by a test (FakeLocationService). A service may report from any thread.
class LocationService {
public:
    virtual ~LocationService() = default;
    virtual bool servicesEnabled() const = 0;
    virtual LocationAuthorizationStatus authorizationStatus() const = 0;
    // Asked once at most while not determined; the answer comes as a change of authorisation.
    virtual void requestWhenInUseAuthorization() = 0;
    virtual void startUpdating() = 0;
    virtual void stopUpdating() = 0;

    // The service in use (none until one is installed) and its listener.
    static std::shared_ptr<LocationService> current();
    static void setCurrent(std::shared_ptr<LocationService> service);
    static LocationServiceListener& listener();
};

// No position at all: services off.
class NoLocationService : public LocationService {
public:
    bool servicesEnabled() const override { return false; }
    LocationAuthorizationStatus authorizationStatus() const override { return LocationAuthorizationStatus::NotDetermined; }
    void requestWhenInUseAuthorization() override {}
    void startUpdating() override {}
    void stopUpdating() override {}
};

// The position given on the command line: authorised, and a fresh fix at every start.
class FixedLocationService : public LocationService {
public:
    explicit FixedLocationService(Coordinate coordinate, double accuracy = 10);
    bool servicesEnabled() const override { return true; }
    LocationAuthorizationStatus authorizationStatus() const override { return LocationAuthorizationStatus::AuthorizedWhenInUse; }
    void requestWhenInUseAuthorization() override {}
    void startUpdating() override;
    void stopUpdating() override {}

    // "LAT,LON[,ACCURACY]"; nothing when it is not that.
    static std::optional<Location> parse(const std::string& text);

private:
    Coordinate coordinate_;
    double accuracy_;
};

// A scriptable service for tests: services on or off, the answer to the request, fixes of any accuracy and
// age, failures; it records starts and stops. Main queue.
class FakeLocationService : public LocationService {
public:
    enum class Answer { Grant, Deny, Never };

    bool servicesEnabled() const override { return enabled_; }
    LocationAuthorizationStatus authorizationStatus() const override { return status_; }
    void requestWhenInUseAuthorization() override;
    void startUpdating() override;
    void stopUpdating() override;

    void setServicesEnabled(bool enabled);
    void setAnswer(Answer answer) { answer_ = answer; }
    // Sets the status as if the user changed it in the system's settings.
    void setAuthorizationStatus(LocationAuthorizationStatus status);
    // A fix `age` seconds old (negative: in the future) by the process clock.
    void deliver(Coordinate coordinate, double accuracy, double age = 0);
    void deliver(std::vector<Location> locations);
    void fail(long long code = kLocationErrorLocationUnknown);

    int requests() const { return requests_; }
    int starts() const { return starts_; }
    int stops() const { return stops_; }
    bool isUpdating() const { return updating_; }

private:
    bool enabled_ = true;
    LocationAuthorizationStatus status_ = LocationAuthorizationStatus::NotDetermined;
    Answer answer_ = Answer::Grant;
    int requests_ = 0, starts_ = 0, stops_ = 0;
    bool updating_ = false;
};

class LocationManager;

class LocationManagerDelegate {
public:
    virtual ~LocationManagerDelegate() = default;
    // The latest fix last.
    virtual void didUpdateLocations(LocationManager& manager, const std::vector<Location>& locations) = 0;
    virtual void didChangeAuthorization(LocationManager& manager, LocationAuthorizationStatus status) = 0;
    virtual void didFailWithError(LocationManager& manager, const foundation::Error& error) = 0;
};

inline constexpr double kLocationAccuracyBestForNavigation = -2;
inline constexpr double kLocationAccuracyBest = -1;

// The app's view of the location service. Its delegate hears on the main queue: fixes while it is started,
// every change of authorisation (and once soon after creation), and failures. Main queue only.
class LocationManager : public std::enable_shared_from_this<LocationManager> {
public:
    static std::shared_ptr<LocationManager> create();
    ~LocationManager();

    static bool locationServicesEnabled();
    static LocationAuthorizationStatus authorizationStatus();

    void setDelegate(std::weak_ptr<LocationManagerDelegate> delegate) { delegate_ = std::move(delegate); }
    double desiredAccuracy() const { return desiredAccuracy_; }
    void setDesiredAccuracy(double accuracy) { desiredAccuracy_ = accuracy; }
    void requestWhenInUseAuthorization();
    void startUpdatingLocation();
    void stopUpdatingLocation();
    bool isUpdating() const { return updating_; }

private:
    friend class LocationManagerHub;
    LocationManager() = default;

    std::weak_ptr<LocationManagerDelegate> delegate_;
    double desiredAccuracy_ = kLocationAccuracyBest;
    bool updating_ = false;
};

}  // namespace services
