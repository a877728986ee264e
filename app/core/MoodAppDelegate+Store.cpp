#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>

#include "app/core/MoodAppDelegate.h"
#include "app/core/MoodSplashViewController.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/support/MoodPaths.h"
#include "app/core/model/MoodStoreQueries.h"
#include "app/core/model/MoodTag.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/AlertController.h"

namespace {
constexpr const char* kLogCategory = "MoodAppDelegate";
// The code of the error a save gets while the store is not open (domain kLogCategory).
constexpr long long kStoreClosedCode = 1;
constexpr int kSQLiteFullCode = 13;

std::mutex launchMutex;
std::optional<foundation::Date> launchBegan;

void post(const char* name, foundation::UserInfo userInfo = {}) {
    foundation::NotificationCenter::defaultCenter()->post(name, nullptr, std::move(userInfo));
}
}  // namespace

void MoodAppDelegate::setLaunchBeganDate(std::optional<foundation::Date> date) {
    std::lock_guard lock(launchMutex);
    launchBegan = date;
}

foundation::Date MoodAppDelegate::launchBeganDate() const {
    std::lock_guard lock(launchMutex);
    return launchBegan.value_or(createdAt_);
}

std::shared_ptr<const data::Model> MoodAppDelegate::managedObjectModel() {
    if (!managedObjectModel_) {
        foundation::Error error;
        managedObjectModel_ = MoodModel::load(&error);
        if (!managedObjectModel_) foundation::logError(kLogCategory, "no model: " + error.localizedDescription());
    }
    return managedObjectModel_;
}

std::shared_ptr<data::PersistentStoreCoordinator> MoodAppDelegate::persistentStoreCoordinator() {
    if (persistentStoreCoordinator_) return persistentStoreCoordinator_;
    foundation::ensureDataRoot();
    // Earlier versions kept the store in Documents. The move fails harmlessly when there is nothing to move or
    // a store already stands in the Library; the Documents copy is then left alone and never read.
    foundation::moveItem(foundation::joinPath(applicationDocumentsDirectory(), kMoodStoreFileName), storeURL());

    foundation::Error error;
    storeAvailable_ = false;
    if (auto model = managedObjectModel()) {
        persistentStoreCoordinator_ = data::PersistentStoreCoordinator::make(model);
        data::StoreOptions options;
        options.migratePersistentStoresAutomatically = true;
        options.inferMappingModelAutomatically = true;
        options.journalMode = "DELETE";
        // A damaged file that SQLite still opens is refused like one it cannot: the diary must not look empty.
        options.checkIntegrity = true;
        // At launch the check runs beside the first frames (startStoreCheck); a store added later is checked now.
        options.deferIntegrityCheck = !tabBarController_;
        storeChecked_ = !options.deferIntegrityCheck;
        storeAvailable_ = persistentStoreCoordinator_->addPersistentStore(data::kSQLiteStoreType, storeURL(), options,
                                                                          &error) != nullptr;
    } else {
        error = data::dataError(data::ModelReadFailed, "the model could not be loaded");
    }
    if (!storeAvailable_) {
        // The file stays as it is; with no store behind the coordinator nothing is saved this launch.
        foundation::logError(kLogCategory, "the store " + storeURL() + " cannot be opened: " + error.localizedDescription());
        post(kMoodFailMigrationNotification, {{"error", error}});
    }
    post(kMoodStopMigrationNotification);
    return persistentStoreCoordinator_;
}

void MoodAppDelegate::startStoreCheck() {
    auto coordinator = persistentStoreCoordinator();
    if (storeChecked_ || !storeAvailable_ || !coordinator || coordinator->persistentStores().empty()) return;
    auto weak = weakDelegate();
    coordinator->persistentStores().front()->startIntegrityCheck([weak](const std::optional<foundation::Error>& failure) {
        foundation::Queue::main()->async([weak, failure] {
            if (auto self = weak.lock()) self->storeCheckFinished(failure);
        });
    });
}

bool MoodAppDelegate::waitForStoreCheck() {
    if (!storeChecked_ && storeAvailable_ && persistentStoreCoordinator_ &&
        !persistentStoreCoordinator_->persistentStores().empty())
        storeCheckFinished(persistentStoreCoordinator_->persistentStores().front()->waitForIntegrityCheck());
    return storeAvailable_;
}

// A store that fails its check is handled as one that could not be added: the alert, and no saves.
void MoodAppDelegate::storeCheckFinished(const std::optional<foundation::Error>& failure) {
    if (storeChecked_) return;
    storeChecked_ = true;
    if (!failure) {
        if (imageCleanupAwaitsCheck_) clearImageStore();
        return;
    }
    imageCleanupAwaitsCheck_ = false;
    storeAvailable_ = false;
    foundation::logError(kLogCategory, "the store " + storeURL() + " cannot be used: " + failure->localizedDescription());
    post(kMoodFailMigrationNotification, {{"error", *failure}});
    // The splash tells it while it is up; once the diary is shown, the same alert comes over the top screen.
    if (!navigationController_) return;
    std::shared_ptr<ui::ViewController> top = navigationController_;
    while (auto next = top->presentedViewController()) top = next;
    auto alert = ui::AlertController::make(foundation::localizedString(kMoodStoreFailedTitleKey),
                                           foundation::localizedString(kMoodStoreFailedMessageKey),
                                           ui::AlertControllerStyle::Alert);
    alert->addAction(ui::AlertAction::make(foundation::localizedString(kMoodStoreFailedDoneKey),
                                           ui::AlertActionStyle::Default));
    top->presentViewController(alert, true);
}

std::shared_ptr<data::Context> MoodAppDelegate::managedObjectContext() {
    if (managedObjectContext_ && managedObjectContext_->persistentStoreCoordinator()) return managedObjectContext_;
    auto coordinator = persistentStoreCoordinator();
    auto context = data::Context::make(data::Context::ConcurrencyType::MainQueue);
    if (coordinator) context->setPersistentStoreCoordinator(coordinator);
    managedObjectContext_ = context;

    // Replacing the token removes the observer of a context built before.
    didSaveObserver_ = hooks_.managedObjectContextCreated ? hooks_.managedObjectContextCreated(context)
                                                          : foundation::NotificationObserver();
    return context;
}

void MoodAppDelegate::saveContext() {
    foundation::Error error;
    if (!saveContext(&error)) reportSaveFailure(error);
}

bool MoodAppDelegate::saveContext(foundation::Error* outError) {
    bool saved = true;
    if (managedObjectContext_ && managedObjectContext_->hasChanges()) {
        foundation::Error error;
        if (!storeAvailable_) {
            foundation::logError(kLogCategory, "changes not saved: the store is not open");
            error = foundation::Error(kLogCategory, kStoreClosedCode, "The store is not open");
            saved = false;
        } else if (!managedObjectContext_->save(&error)) {
            foundation::logError(kLogCategory, "save failed: " + error.localizedDescription());
            saved = false;
        }
        if (!saved && outError) *outError = error;
    }
    auto defaults = foundation::UserDefaults::standard();
    defaults->removeObjectForKey(kCreatedPDFKey);
    defaults->synchronize();
    post(kMoodModelHasChangedNotification);
    return saved;
}

void MoodAppDelegate::reportSaveFailure(const foundation::Error& error) {
    // The screen that saved may present itself right after (the capture screen its editor): the alert comes
    // over it.
    auto weak = weakDelegate();
    foundation::Queue::main()->async([weak, reason = saveFailureReason(error)] {
        if (auto self = weak.lock()) self->presentSaveFailure(reason);
    });
}

std::string MoodAppDelegate::saveFailureReason(const foundation::Error& error) {
    auto codeOf = [&](const char* key) {
        auto found = error.userInfo.find(key);
        return found == error.userInfo.end() ? -1 : std::atoi(found->second.c_str());
    };
    // SQLite's extended codes keep the primary code in the low byte.
    if (codeOf(foundation::kPOSIXCodeErrorKey) == ENOSPC || (codeOf("sqliteCode") & 0xff) == kSQLiteFullCode)
        return foundation::localizedString(kMoodSaveFailedDiskFullKey);
    if (error.domain == kLogCategory && error.code == kStoreClosedCode)
        return foundation::localizedString(kMoodSaveFailedStoreClosedKey);
    return error.description.empty() ? error.localizedDescription() : error.description;
}

void MoodAppDelegate::presentSaveFailure(const std::string& reason) {
    if (!window_ || !window_->rootViewController()) return;
    auto top = window_->rootViewController();
    while (auto next = top->presentedViewController()) top = next;
    if (top->isBeingDismissed() || top->isBeingPresented()) {
        // A screen on its way in or out cannot present; the alert follows once it has settled.
        auto weak = weakDelegate();
        foundation::Queue::main()->after(ui::kTransitionDuration, [weak, reason] {
            if (auto self = weak.lock()) self->presentSaveFailure(reason);
        });
        return;
    }
    const std::string title = foundation::localizedString(kMoodSaveFailedTitleKey);
    // One alert tells it; saves failing again while it is up add nothing.
    if (auto shown = std::dynamic_pointer_cast<ui::AlertController>(top); shown && shown->title() == title) return;
    // The keyboard's window lies above the alert: the note being written would hide its button. The note
    // gets the keyboard back once the alert is answered.
    std::weak_ptr<ui::Responder> writing = ui::Responder::firstResponder();
    window_->endEditing(true);
    auto alert = ui::AlertController::make(title, reason, ui::AlertControllerStyle::Alert);
    alert->addAction(ui::AlertAction::make(foundation::localizedString(kMoodSaveFailedDoneKey),
                                           ui::AlertActionStyle::Default, [writing](ui::AlertAction&) {
                                               if (auto responder = writing.lock()) responder->becomeFirstResponder();
                                           }));
    top->presentViewController(alert, true);
}

void MoodAppDelegate::applicationDropLinks() {
    didSaveObserver_.remove();
    managedObjectModel_.reset();
    managedObjectContext_.reset();
    persistentStoreCoordinator_.reset();
    storeAvailable_ = false;
    storeChecked_ = false;
}

void MoodAppDelegate::clearImageStore() {
    auto context = managedObjectContext();
    // Without the descriptions every file would look unnamed, so nothing is touched then.
    if (!storeAvailable_) return;
    // A damaged store may open and read as empty: nothing is touched before it has passed its check, which
    // calls this again then.
    if (!storeChecked_) {
        imageCleanupAwaitsCheck_ = true;
        return;
    }
    imageCleanupAwaitsCheck_ = false;
    // Only the image files can be orphans: without one, no entry needs reading (the launch stays as quick with
    // many entries); with some, only the entries that name an image are read.
    auto listing = MoodDescription::listImageStore();
    if (!listing || (listing->stored.empty() && listing->unreferenced.empty())) return;
    foundation::Error error;
    data::FetchRequest request(kMoodDescriptionEntityName);
    request.predicate = data::Predicate::parse("photoName != nil OR thumbName != nil", {}, &error);
    auto fetched = request.predicate ? context->executeFetchRequest(request, &error) : std::vector<data::ObjectPtr>{};
    if (!request.predicate || !error.domain.empty()) {
        foundation::logError(kLogCategory, "image store not cleaned: " + error.localizedDescription());
        return;
    }
    std::set<std::string> named;
    for (const auto& description : moodObjectsOfClass<MoodDescription>(fetched)) {
        for (const auto& name : {description->photoName(), description->thumbName()})
            if (name && !name->empty()) named.insert(*name);
    }
    auto orphan = [&](const std::string& name) { return !named.contains(name); };
    if (std::none_of(listing->stored.begin(), listing->stored.end(), orphan) && listing->unreferenced.empty()) return;

    imageStoreCleanup_ = std::make_shared<foundation::OperationQueue>("imageStore clean-up");
    imageStoreCleanup_->addOperation([named = std::move(named), since = launchBeganDate()] {
        auto sweep = MoodDescription::sweepImageStore(named, since, foundation::processClock().now());
        if (!sweep.keptAside.empty() || !sweep.broughtBack.empty() || !sweep.removed.empty())
            foundation::logInfo(kLogCategory, "image store: " + std::to_string(sweep.keptAside.size()) +
                                                  " put aside as named by no entry, " +
                                                  std::to_string(sweep.broughtBack.size()) + " named again and back, " +
                                                  std::to_string(sweep.removed.size()) + " removed after waiting");
    });
}

std::string MoodAppDelegate::applicationDocumentsDirectory() const { return foundation::documentsDirectoryPath(); }

std::string MoodAppDelegate::applicationLibraryDirectory() const { return foundation::libraryDirectoryPath(); }

std::string MoodAppDelegate::storeURL() const {
    return foundation::joinPath(applicationLibraryDirectory(), kMoodStoreFileName);
}

std::string MoodAppDelegate::applicationNewCaptionURL() const { return applicationNewCaptionPath(); }

std::shared_ptr<MoodTag> MoodAppDelegate::tagNamed(const std::string& name) {
    return MoodStoreQueries::tagNamed(managedObjectContext(), name);
}

bool MoodAppDelegate::removeCoordinates(foundation::Error* error) {
    return MoodStoreQueries::removeCoordinates(
        managedObjectContext(), [this](foundation::Error* saveError) { return saveContext(saveError); }, error);
}
