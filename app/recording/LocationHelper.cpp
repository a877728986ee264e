#include "app/recording/LocationHelper.h"

#include <atomic>

namespace {
std::atomic<bool> servicesEnabled{false};
}

bool LocationHelper::isEnabled() {
    return servicesEnabled.load();
}

void LocationHelper::setServicesEnabled(bool enabled) {
    servicesEnabled.store(enabled);
}
