#include "app/recording/LocationHelper.h"

#include <atomic>

namespace {
std::atomic<bool> servicesEnabled{false};

std::shared_ptr<LocationHelper>& sharedSlot() {
    static std::shared_ptr<LocationHelper> helper;
    return helper;
}
}  // namespace

std::shared_ptr<LocationHelper> LocationHelper::sharedInstance() {
    auto& helper = sharedSlot();
    if (!helper) helper = std::make_shared<LocationHelper>();
    return helper;
}

void LocationHelper::resetShared() { sharedSlot().reset(); }

bool LocationHelper::isEnabled() {
    return servicesEnabled.load();
}

void LocationHelper::setServicesEnabled(bool enabled) {
    servicesEnabled.store(enabled);
}
