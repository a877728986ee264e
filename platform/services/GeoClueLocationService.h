#pragma once
#include <atomic>
#include <memory>
#include <string>

#include "platform/services/LocationManager.h"

namespace services {

inline constexpr const char* kGeoClueBusName = "org.freedesktop.GeoClue2";
inline constexpr const char* kGeoClueDesktopId = "mooddiary";
inline constexpr unsigned kGeoClueAccuracyLevel = 8;  // the service's "exact"

// The desktop's own position service, GeoClue2 on the system bus ($DBUS_SYSTEM_BUS_ADDRESS, else the
// standard socket), spoken to over GDBus on a worker thread with its own main context, so nothing here
// waits for the bus. Services are off until the service answers; then it is on and not determined until
// the first Start says yes (authorised) or AccessDenied (denied). No such name: services off; the name
// gone while in use: a failure.
class GeoClueLocationService : public LocationService {
public:
    GeoClueLocationService();
    ~GeoClueLocationService() override;

    bool servicesEnabled() const override;
    LocationAuthorizationStatus authorizationStatus() const override;
    void requestWhenInUseAuthorization() override;
    void startUpdating() override;
    void stopUpdating() override;

    struct Worker;

private:
    std::shared_ptr<Worker> worker_;
};

}  // namespace services
