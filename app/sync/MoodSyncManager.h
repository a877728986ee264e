#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/sync/engine/MVNCloudManager.h"
#include "app/sync/engine/MVNFoundation.h"
#include "platform/data/Context.h"
#include "platform/foundation/Error.h"

// Settings keys of the sync manager.
inline constexpr const char* kTVSCloudServiceUserDefaultKey = "TVSCloudServiceUserDefaultKey";
inline constexpr const char* kTVSLastSyncingKey = "TVSLastSyncing";

// Notifications of the sync manager and its engine, posted on the main queue.
// No object: the count of running sync activities fell back to zero.
inline constexpr const char* kTVSSyncActivityDidEndNotification = "TVSSyncActivityDidEnd";
// No object: the engine saved merged changes into the store.
inline constexpr const char* kTVSSyncActivityDidDataMergingEndNotification = "TVSSyncActivityDidDataMergingEndNotification";
// kMVNImageSavedNotification (the engine's, from MVNCloudManager.h): its object value is the file name
// (std::string) of a photo or thumbnail the engine wrote into the image store.

inline constexpr const char* kMoodSyncManagerDomain = "MoodSyncManagerDomain";
// No service is chosen.
inline constexpr long long kMoodSyncManagerNotLoggedError = 101;
// A service is chosen but this build has no sync engine to serve it.
inline constexpr long long kMoodSyncManagerUnavailableError = 102;

// The engine's logging level (MVNSetLoggingLevel, MVNLoggingLevel) is the engine's own.

// The one sync manager of the process. It keeps the main context and the store path it is given; the engine
// that keeps the store in step with other devices is not part of this build, so every request made while a
// service is chosen ends with kMoodSyncManagerUnavailableError: nothing is ever reported as synchronised.
// Used on the main queue; completions run on the main queue, later, never inside the call.
class MoodSyncManager {
public:
    // nullopt: success.
    using Completion = std::function<void(const std::optional<foundation::Error>& error)>;

    static std::shared_ptr<MoodSyncManager> sharedSyncManager();
    // Forgets the shared manager; the next sharedSyncManager() makes a fresh one (tests).
    static void resetSharedSyncManager();

    // The application's main context, held weakly: the application delegate owns it and may drop it.
    void setManagedObjectContext(const std::shared_ptr<data::Context>& context);
    std::shared_ptr<data::Context> managedObjectContext() const { return context_.lock(); }
    void setStorePath(const std::string& path) { storePath_ = path; }
    const std::string& storePath() const { return storePath_; }
    // With a service chosen this is where the engine is built; without one it does nothing.
    void setup();

    // The chosen service ("iCloud"), stored under kTVSCloudServiceUserDefaultKey, or nullopt.
    std::optional<std::string> service() const;

    // No service: the kMoodSyncManagerNotLoggedError error ("User is not logged. Please check your
    // Settings."). A service but no engine: the kMoodSyncManagerUnavailableError error. A null completion is
    // allowed.
    void synchronizeWithCompletion(Completion completion);
    // Synchronises after a pushed change named by a cloud record; errors as synchronizeWithCompletion.
    void synchronize(const std::string& recordID, Completion completion);
    // Whether the pushed record is new and from another device. Without a cloud database nothing can be
    // fetched: always the kMoodSyncManagerUnavailableError error.
    void fetchRecord(const std::string& recordID, Completion completion);
    // Cancels a running merge; with no engine there is none.
    void stopSync() { ++stopSyncRequests_; }
    std::size_t stopSyncRequestCount() const { return stopSyncRequests_.load(); }

    // How many synchronisations were asked for (either synchronize call) since the manager was made.
    std::size_t synchronizeRequestCount() const { return synchronizeRequests_.load(); }

    // A restore is about to replace the store: a running merge is asked to stop (stopSync) and `ready` is
    // called once it has (at once while there is no engine). Until resumeAfterRestore, requests start nothing:
    // they collapse into one run made at the resume, whose outcome every held completion gets.
    void suspendForRestore(std::function<void()> ready);
    // `storeReplaced`: the restore put a new store in place (false: it rolled back).
    void resumeAfterRestore(bool storeReplaced);
    bool isSuspendedForRestore() const { return suspended_; }

private:
    // The error that a request gets now.
    foundation::Error requestError() const;
    static void complete(const Completion& completion, foundation::Error error);

    std::weak_ptr<data::Context> context_;
    std::string storePath_;
    std::atomic<std::size_t> synchronizeRequests_{0};
    std::atomic<std::size_t> stopSyncRequests_{0};
    bool suspended_ = false;
    bool pendingRun_ = false;
    std::vector<Completion> heldCompletions_;
};
