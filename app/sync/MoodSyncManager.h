#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/sync/engine/MVNCloudManager.h"
#include "app/sync/engine/MVNFoundation.h"
#include "app/sync/engine/MVNPersistentStoreMervion.h"
#include "platform/data/Context.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Queue.h"
#include "platform/services/CloudRecords.h"

class MVNCloudFileSystem;

// Settings keys of the sync manager.
inline constexpr const char* kTVSCloudServiceUserDefaultKey = "TVSCloudServiceUserDefaultKey";
inline constexpr const char* kTVSLastSyncingKey = "TVSLastSyncing";
inline constexpr const char* kSubscriptionSyncIDKey = "kSubscriptionSyncID";

// The one service there is.
inline constexpr const char* kMoodSyncServiceICloud = "iCloud";

// Notifications of the sync manager and its engine, posted on the main queue with no object.
// A sync activity started (every start, also while one runs).
inline constexpr const char* kTVSSyncActivityDidBeginNotification = "TVSSyncActivityDidBegin";
// The count of running sync activities is 0 after an end (also when it was 0 already).
inline constexpr const char* kTVSSyncActivityDidEndNotification = "TVSSyncActivityDidEnd";
// The engine saved merged changes into the store (and they are merged into the main context).
inline constexpr const char* kTVSSyncActivityDidDataMergingEndNotification = "TVSSyncActivityDidDataMergingEndNotification";
// kMVNImageSavedNotification (the engine's, from MVNCloudManager.h): its object value is the file name
// (std::string) of a photo or thumbnail the engine wrote into the image store.

// The cloud drive's notice that files of the container changed remotely.
inline constexpr const char* kMoodSyncCloudFilesDidUpdateNotification = "MVNICloudFileSystemDidUpdateFilesNotification";

inline constexpr const char* kMoodSyncManagerDomain = "MoodSyncManagerDomain";
// No service is chosen.
inline constexpr long long kMoodSyncManagerNotLoggedError = 101;
// A service is chosen but no engine serves it: no cloud file system for it, its event store could not be set
// up, or the app refused its store.
inline constexpr long long kMoodSyncManagerUnavailableError = 102;
// A pushed wake-up record this device wrote or has already answered.
inline constexpr const char* kMoodSyncFetchDomain = "FetchDomain";
inline constexpr long long kMoodSyncFetchAnsweredError = 1;

// The wake-up records.
inline constexpr const char* kMoodSyncRecordType = "MoodSync";
inline constexpr const char* kMoodSyncRecordDeviceField = "Device";
// Seconds from the last merge to the wake-up record.
inline constexpr double kMoodSyncPingDelay = 20;
// The longest the subscription set-up waits for one step.
inline constexpr double kMoodSyncSubscriptionWait = 30;

// The one sync manager of the process: it builds the engine's facade for the entry store when a service is
// chosen, leeches at the first sync and merges afterwards, counts and announces the sync activity, answers the
// facade's questions, keeps the last error and date, and wakes the user's other devices through a record in
// the private cloud database. Used on the main queue; completions run on the main queue, never inside the call.
class MoodSyncManager : public MVNPersistentStoreMervionDelegate, public std::enable_shared_from_this<MoodSyncManager> {
public:
    // nullopt: success.
    using Completion = std::function<void(const std::optional<foundation::Error>& error)>;
    // The cloud file system of a service; null when there is none for it.
    using CloudFileSystemFactory = std::function<std::shared_ptr<MVNCloudFileSystem>(const std::string& service)>;

    static std::shared_ptr<MoodSyncManager> sharedSyncManager();
    // Forgets the shared manager; the next sharedSyncManager() makes a fresh one (tests).
    static void resetSharedSyncManager();

    // Replaced only by the sync peer and tests; null restores the app's own (makeICloudFileSystem for
    // "iCloud", none for any other service).
    static void setCloudFileSystemFactory(CloudFileSystemFactory factory);
    // The app's file system of the "iCloud" service: the cloud drive over the process's cloud documents (the
    // default container), made once and kept while those documents stay the process's.
    static std::shared_ptr<MVNCloudFileSystem> makeICloudFileSystem();
    // Whether the service's file system reports a signed-in account (its identity token).
    static bool hasCloudAccount(const std::string& service);

    MoodSyncManager();
    ~MoodSyncManager() override;

    // The application's main context, held weakly: the application delegate owns it and may drop it.
    void setManagedObjectContext(const std::shared_ptr<data::Context>& context);
    std::shared_ptr<data::Context> managedObjectContext() const { return context_.lock(); }
    void setStorePath(const std::string& path) { storePath_ = path; }
    const std::string& storePath() const { return storePath_; }
    // With a service chosen and a context with a store, builds the facade "MainStore" (keeping one of the same
    // store); otherwise builds nothing.
    void setup();
    // `setup` once the screen has drawn its next frame, which the build would hold up; a save of the main
    // context before then builds the engine first, so that save is recorded like any other.
    void setupAfterNextFrame();
    const std::shared_ptr<MVNPersistentStoreMervion>& mervion() const { return mervion_; }
    std::size_t facadesBuilt() const { return facadesBuilt_; }

    // The chosen service ("iCloud"), stored under kTVSCloudServiceUserDefaultKey, or nullopt.
    std::optional<std::string> service() const;
    bool canSynchronize() const { return service().has_value(); }
    // Stores the name, builds the facade and syncs.
    void connectToSyncService(const std::string& service, Completion completion);
    // Deleeches and, whatever its outcome, resets, ends the activity and completes.
    void disconnectFromSyncServiceWithCompletion(std::function<void()> completion);
    // Drops the facade (its queued work cancelled, dismantled once its running work ended) and the service.
    void reset();

    // A leech the first time, merges afterwards, and the wake-up of the other devices. No service: error 101.
    // A service but no facade: error 102. Asked for while one runs: one more run follows it, whose result
    // every such request gets. A null completion is allowed.
    void synchronizeWithCompletion(Completion completion);
    // The push's sync: a merge only, no wake-up; `recordID`, when given, is deleted after it.
    void synchronize(const std::optional<std::string>& recordID, Completion completion);
    // Whether a pushed record is new and from another device: FetchDomain 1 when this device wrote or already
    // answered it; a record gone meanwhile counts as new.
    void fetchRecord(const std::string& recordID, Completion completion);
    // Cancels a running merge.
    void stopSync();
    std::size_t stopSyncRequestCount() const { return stopSyncRequests_.load(); }
    // How many synchronisations were asked for (either synchronize call) since the manager was made.
    std::size_t synchronizeRequestCount() const { return synchronizeRequests_.load(); }

    // A restore is about to replace the store: a running merge is cancelled and `ready` is called once no
    // engine work runs. Until resumeAfterRestore, requests start nothing: they collapse into one run made at
    // the resume, whose outcome every held completion gets.
    void suspendForRestore(std::function<void()> ready);
    // `storeReplaced`: the restore put a new store in place (false: it rolled back). A replaced store is
    // deleeched and leeched afresh, so its entries rejoin as this device's.
    void resumeAfterRestore(bool storeReplaced);
    bool isSuspendedForRestore() const { return suspended_; }
    // The app is quitting: as before a restore, requests start nothing from now on and a running merge is
    // cancelled; once the facade's queue has run dry it is dismantled, then `done` runs on the main queue. The
    // process may end right after: no engine work is left running into a store that is gone.
    void prepareForQuit(std::function<void()> done);

    std::optional<foundation::Error> lastError() const { return lastError_; }
    void setLastError(std::optional<foundation::Error> error) { lastError_ = std::move(error); }
    std::optional<foundation::Date> lastSyncing() const;
    void setLastSyncing(std::optional<foundation::Date> date);
    int status() const { return status_; }
    void setStatus(int status) { status_ = status; }

    int activeMergeCount() const { return activeMergeCount_; }
    void incrementMergeCount();
    void decrementMergeCount();

    // Names of the wake-up records this device wrote or answered.
    std::vector<std::string> syncedUUIDs() const;
    // Runs the subscription set-up (done once at creation); `completion` on the main queue.
    void subscribe(std::function<void()> completion);
    // Writes a wake-up record now.
    void synchronizeKeyValue();
    // Whether a wake-up record is scheduled.
    bool isPingPending() const { return pingPending_; }

    // Delegate of the facade.
    std::optional<MVNGlobalIdentifierStrings> persistentStoreMervionGlobalIdentifiersForManagedObjects(
        MVNPersistentStoreMervion& mervion, const std::vector<data::ObjectPtr>& objects) override;
    void persistentStoreMervionDidSaveMergeChanges(MVNPersistentStoreMervion& mervion,
                                                   const foundation::Notification& notification) override;
    void persistentStoreMervionDidDeleech(MVNPersistentStoreMervion& mervion, const foundation::Error& error) override;

private:
    struct Request {
        bool push = false;
        std::optional<std::string> recordID;
        Completion completion;
    };
    void start();
    void request(Request request);
    void dispatch(std::vector<Request> group);
    void run(std::vector<Request> requests);
    void mergeTagsOfOneName();
    static std::string tagIdentity(const std::string& name);
    void finishRun(std::vector<Request> requests, const std::optional<foundation::Error>& error);
    void runPending();
    void retire(std::shared_ptr<MVNPersistentStoreMervion> mervion);
    void readRecords(std::optional<services::CloudQueryCursor> cursor);
    void readRecordsDone();
    void wakeUpAfterMerge();
    void subscriptionSetUp(std::vector<services::CloudQuerySubscription> subscriptions);
    std::optional<services::CloudQuerySubscription> subscribeWithType(const std::string& recordType);
    static void complete(const Completion& completion, std::optional<foundation::Error> error);

    std::weak_ptr<data::Context> context_;
    std::string storePath_;
    std::shared_ptr<MVNPersistentStoreMervion> mervion_;
    std::size_t facadesBuilt_ = 0;
    std::shared_ptr<services::CloudRecords> privateDatabase_;
    std::shared_ptr<foundation::Queue> subscriptionQueue_;
    std::atomic<std::size_t> synchronizeRequests_{0};
    std::atomic<std::size_t> stopSyncRequests_{0};

    int activeMergeCount_ = 0;
    int status_ = 0;
    std::optional<foundation::Error> lastError_;
    bool running_ = false;
    std::vector<Request> pending_;
    bool suspended_ = false;
    std::vector<std::function<void()>> suspendReady_;

    foundation::DelayedBlock ping_;
    bool pingPending_ = false;
    mutable std::mutex recordsMutex_;
    std::vector<std::string> syncedUUIDs_;
    std::vector<std::string> recordArray_;

    foundation::NotificationObserver mergeSaveObserver_;
    foundation::NotificationObserver deferredSetupObserver_;
    foundation::NotificationObserver filesObserver_;
};
