#include "app/main/MoodAppWiring.h"

#include "app/backup/MoodBackupViewController.h"
#include "app/lock/MoodPassInputViewController.h"
#include "app/sync/MoodSyncManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/NextFrame.h"

MoodAppDelegateHooks moodAppWiringHooks(const std::weak_ptr<MoodAppDelegate>& delegate) {
    MoodAppDelegateHooks hooks;
    // The sync manager keeps the store in step with the other devices and syncs after every save.
    hooks.managedObjectContextCreated = [delegate](const std::shared_ptr<data::Context>& context) {
        auto sync = MoodSyncManager::sharedSyncManager();
        sync->setManagedObjectContext(context);
        if (auto self = delegate.lock()) sync->setStorePath(self->storeURL());
        // At launch the engine is built once the screen has shown its first frame, which its set-up would hold up.
        if (ui::framesDrawn() == 0) sync->setupAfterNextFrame();
        else sync->setup();
        return foundation::NotificationCenter::defaultCenter()->addObserver(
            data::kContextDidSaveNotification, context.get(),
            [](const foundation::Notification&) { MoodSyncManager::sharedSyncManager()->synchronizeWithCompletion(nullptr); });
    };
    hooks.openBackupScreen = [](const std::shared_ptr<ui::NavigationController>& root) {
        auto slot = std::make_shared<std::shared_ptr<MoodBackupViewController>>();
        MoodPassInputViewController::requestPassCodeFromViewController(
            root, true,
            [slot, root](bool granted, bool withoutPrompt) {
                if (!granted) return;
                *slot = std::make_shared<MoodBackupViewController>("MoodBackupViewController",
                                                                   nullptr);
                if (withoutPrompt) root->pushViewController(*slot, true);
            },
            [slot, root] {
                if (*slot) root->pushViewController(*slot, true);
            });
    };
    return hooks;
}
