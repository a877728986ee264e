/*
 * Sets up the delegate, finds it again, asks for permission to notify, starts analytics and takes
 * in the hooks. Hooks may arrive before or after the main context: setHooks hands them a context
 * that already exists, and managedObjectContext() calls them for one made later.
 */
#include "app/core/MoodAppDelegate.h"

#include "app/core/support/MoodUserDefaultsOperator.h"
#include "platform/foundation/Bundle.h"
#include "platform/services/LocalEventLog.h"
#include "platform/services/UserNotificationCenter.h"
#include "platform/ui/Application.h"

MoodAppDelegate::MoodAppDelegate() {
    auto reminderTexts = MoodUserDefaultsOperator::sharedOperator();
    if (!reminderTexts->remindersTextExists())
        reminderTexts->setRemindersText(foundation::localizedString("How are you feeling right now?"));
}

MoodAppDelegate::~MoodAppDelegate() = default;

// Needs a shared_ptr that already owns the delegate: in the constructor, shared_from_this would
// throw std::bad_weak_ptr. Queued blocks capture the result so that they do not keep the delegate
// alive.
std::weak_ptr<MoodAppDelegate> MoodAppDelegate::weakDelegate() {
    return std::static_pointer_cast<MoodAppDelegate>(shared_from_this());
}

std::shared_ptr<MoodAppDelegate> MoodAppDelegate::sharedDelegate() {
    return std::dynamic_pointer_cast<MoodAppDelegate>(ui::Application::shared().delegate());
}

void MoodAppDelegate::configureTracking() {
    services::Analytics::shared().configure();
    trackingConfigured_ = true;
}

void MoodAppDelegate::subscribeToNotifications() {
    services::UserNotificationCenter::current()->requestAuthorization(
        services::AuthorizationOptionBadge | services::AuthorizationOptionSound | services::AuthorizationOptionAlert,
        // Registering for pushes once reminders are allowed: the sync's silent pushes need it.
        [](bool granted, std::optional<foundation::Error>) {
            if (granted) ui::Application::shared().registerForRemoteNotifications();
        });
}


void MoodAppDelegate::setHooks(MoodAppDelegateHooks hooks) {
    hooks_ = std::move(hooks);
    if (!managedObjectContext_) return;
    // The assignment replaces the old hooks' observer; with an empty hook, an empty observer takes
    // its place.
    didSaveObserver_ = hooks_.managedObjectContextCreated ? hooks_.managedObjectContextCreated(managedObjectContext_)
                                                          : foundation::NotificationObserver();
}
