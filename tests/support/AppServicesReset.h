#pragma once
#include <memory>

#include "app/core/support/MoodUserDefaultsOperator.h"
#include "app/history/MoodCalendarMonthView.h"
#include "app/recording/LocationHelper.h"
#include "app/recording/MoodWatchHelper.h"
#include "app/sync/MoodSyncManager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/DropboxClient.h"
#include "platform/services/GoogleSignIn.h"
#include "platform/services/Keychain.h"
#include "platform/services/UserNotificationCenter.h"
#include "platform/ui/ImageLoader.h"

namespace testsupport {

// Forgets the app's process-wide services, so that the next launch makes fresh ones over the current data
// root: settings, reminder texts, sync manager, reminders' notification centre, Dropbox link, Google sign-in, watch link, location, and
// the keychain (the given one; none: the file keychain of the data root). For app tests and benchmarks.
inline void resetAppServices(std::shared_ptr<services::Keychain> keychain = nullptr) {
    foundation::UserDefaults::resetStandard();
    MoodUserDefaultsOperator::resetSharedOperator();
    MoodSyncManager::resetSharedSyncManager();
    services::UserNotificationCenter::resetCurrent();
    services::DropboxClient::shared().reset();
    services::GoogleSignIn::shared().reset();
    services::setDefaultKeychain(std::move(keychain));
    MoodWatchHelper::resetShared();
    LocationHelper::resetSharedInstance();
    services::LocationService::setCurrent(std::make_shared<services::NoLocationService>());
    // The calendar's shared calendar, weekday names and placeholder, and the image cache.
    MoodCalendarMonthView::resetSharedState();
    ui::ImageLoader::resetShared();
}

}  // namespace testsupport
