#pragma once

// The one location manager of the app. Only whether location can be used is known yet; the desktop has no
// location service, so it is off unless the process is told otherwise (a location service or a test).
class LocationHelper {
public:
    // Location services on and the app authorised to use them.
    static bool isEnabled();
    static void setServicesEnabled(bool enabled);
};
