#include "app/recording/MoodWatchHelper.h"

namespace {
std::shared_ptr<MoodWatchHelper>& sharedSlot() {
    static std::shared_ptr<MoodWatchHelper> helper;
    return helper;
}
}  // namespace

std::shared_ptr<MoodWatchHelper> MoodWatchHelper::sharedHelper() {
    auto& helper = sharedSlot();
    if (!helper) helper = std::make_shared<MoodWatchHelper>();
    return helper;
}

void MoodWatchHelper::resetShared() { sharedSlot().reset(); }

// No watch is ever paired on the desktop, so there is never anything to send.
void MoodWatchHelper::saveData() {}
