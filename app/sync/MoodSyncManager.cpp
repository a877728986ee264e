#include "app/sync/MoodSyncManager.h"

#include <mutex>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Queue.h"
#include "platform/foundation/UserDefaults.h"

namespace {
constexpr const char* kLogCategory = "MoodSyncManager";

std::mutex sharedMutex;
std::shared_ptr<MoodSyncManager> sharedManager;
}  // namespace

std::shared_ptr<MoodSyncManager> MoodSyncManager::sharedSyncManager() {
    std::lock_guard lock(sharedMutex);
    if (!sharedManager) sharedManager = std::make_shared<MoodSyncManager>();
    return sharedManager;
}

void MoodSyncManager::resetSharedSyncManager() {
    std::lock_guard lock(sharedMutex);
    sharedManager.reset();
}

void MoodSyncManager::setManagedObjectContext(const std::shared_ptr<data::Context>& context) { context_ = context; }

void MoodSyncManager::setup() {
    if (auto chosen = service())
        foundation::logWarning(kLogCategory, "no sync engine in this build; the service " + *chosen + " stays idle");
}

std::optional<std::string> MoodSyncManager::service() const {
    return foundation::UserDefaults::standard()->stringForKey(kTVSCloudServiceUserDefaultKey);
}

namespace {
foundation::Error unavailableError() {
    return {kMoodSyncManagerDomain, kMoodSyncManagerUnavailableError,
            foundation::localizedString("Synchronization is not available.")};
}
}  // namespace

foundation::Error MoodSyncManager::requestError() const {
    if (!service())
        return {kMoodSyncManagerDomain, kMoodSyncManagerNotLoggedError,
                foundation::localizedString("User is not logged. Please check your Settings.")};
    return unavailableError();
}

void MoodSyncManager::complete(const Completion& completion, foundation::Error error) {
    if (!completion) return;
    foundation::Queue::main()->async([completion, error = std::move(error)] { completion(error); });
}

void MoodSyncManager::synchronizeWithCompletion(Completion completion) {
    if (suspended_) {
        pendingRun_ = true;
        if (completion) heldCompletions_.push_back(std::move(completion));
        return;
    }
    ++synchronizeRequests_;
    complete(completion, requestError());
}

void MoodSyncManager::synchronize(const std::string&, Completion completion) {
    if (suspended_) {
        pendingRun_ = true;
        if (completion) heldCompletions_.push_back(std::move(completion));
        return;
    }
    ++synchronizeRequests_;
    complete(completion, requestError());
}

void MoodSyncManager::fetchRecord(const std::string&, Completion completion) {
    complete(completion, unavailableError());
}

void MoodSyncManager::suspendForRestore(std::function<void()> ready) {
    suspended_ = true;
    stopSync();
    // With no engine no merge runs, so the store may be replaced now.
    if (ready) ready();
}

void MoodSyncManager::resumeAfterRestore(bool) {
    if (!suspended_) return;
    suspended_ = false;
    if (!pendingRun_) return;
    pendingRun_ = false;
    auto held = std::move(heldCompletions_);
    heldCompletions_.clear();
    synchronizeWithCompletion([held](const std::optional<foundation::Error>& error) {
        for (const auto& completion : held) completion(error);
    });
}
