#pragma once
#include <memory>

#include "app/recording/LocationHelper.h"

// The link to a paired watch. The desktop has no watch session yet, so no watch is ever paired and there is
// nothing to send.
class MoodWatchHelper {
public:
    static std::shared_ptr<MoodWatchHelper> sharedHelper();
    // Tests start from a fresh helper.
    static void resetShared();

    // Pushes the level captions and colours, the most frequent tags and the step flags to the watch; with
    // no watch paired it sends nothing.
    void saveData();
    bool isPaired() const { return false; }

private:
    // The link holds the location helper, so the helper exists from the tab bar's loading on.
    std::shared_ptr<LocationHelper> locationHelper_ = LocationHelper::sharedInstance();
};
