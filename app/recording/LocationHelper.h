#pragma once
#include <memory>

class MoodRecord;

// The one location manager of the app. The desktop has no location service, so it is off unless the process
// is told otherwise (a location service or a test). So far it only keeps the record a fix would go to.
class LocationHelper {
public:
    static std::shared_ptr<LocationHelper> sharedInstance();
    // Tests start from a fresh helper.
    static void resetShared();

    // Location services on and the app authorised to use them.
    static bool isEnabled();
    static void setServicesEnabled(bool enabled);

    void startUpdatingLocation() {}
    void requestLocation() {}
    // The record whose description takes the next good fix; null for none.
    std::shared_ptr<MoodRecord> record() const { return record_; }
    void setRecord(std::shared_ptr<MoodRecord> record) { record_ = std::move(record); }

private:
    std::shared_ptr<MoodRecord> record_;
};
