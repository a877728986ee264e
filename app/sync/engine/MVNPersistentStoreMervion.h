#pragma once
#include <any>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/data/Context.h"
#include "platform/data/ManagedObject.h"
#include "platform/data/Model.h"
#include "platform/data/PersistentStore.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/Queue.h"
#include "platform/foundation/Value.h"

class MVNPersistentStoreMervion;
class MVNEventStore;
class MVNSaveMonitor;
class MVNEventIntegrator;
class MVNCloudManager;
class MVNCloudFileSystem;
class MVNBaselineConsolidator;
class MVNRebaser;

// Global identifier strings: one per object, aligned; nothing at a position the delegate cannot name.
using MVNGlobalIdentifierStrings = std::vector<std::optional<std::string>>;

// Posted through the owner's centre, on the merge context's queue, after the merged changes were saved; its
// user information holds the merge context's did-save notification (a foundation::Notification) under
// "managedObjectContextSaveNotification".
inline constexpr const char* kMVNPersistentStoreMervionDidSaveMergeChangesNotification =
    "MVNPersistentStoreMervionDidSaveMergeChangesNotification";
inline constexpr const char* kMVNManagedObjectContextSaveNotificationKey = "managedObjectContextSaveNotification";
// The info of a merge's task queue, by which a cancellation finds it.
inline constexpr const char* kMVNMergeTaskQueueInfo = "Merge";
// Registered mandatory from the moment a leech prepares the event store until it has registered the store in
// the cloud: event data still holding it is a leech cut short.
inline constexpr const char* kMVNLeechInProgressIdentifier = "leech";

// What the owner of a mervion answers for it. Every member has a default, as if the delegate did not
// implement it.
class MVNPersistentStoreMervionDelegate {
public:
    virtual ~MVNPersistentStoreMervionDelegate() = default;
    // Called on the queue of the objects' context; nothing: the engine makes identifiers of its own.
    virtual std::optional<MVNGlobalIdentifierStrings> persistentStoreMervionGlobalIdentifiersForManagedObjects(
        MVNPersistentStoreMervion& mervion, const std::vector<data::ObjectPtr>& objects) {
        (void)mervion;
        (void)objects;
        return std::nullopt;
    }
    // Main thread, around the leech's import.
    virtual void persistentStoreMervionWillImportStore(MVNPersistentStoreMervion& mervion) { (void)mervion; }
    virtual void persistentStoreMervionDidImportStore(MVNPersistentStoreMervion& mervion) { (void)mervion; }
    // The integrator's queue: whether to save the merged changes, and whether to retry a failed save once.
    virtual bool persistentStoreMervionShouldSaveMergedChanges(MVNPersistentStoreMervion& mervion,
                                                               data::Context& mergeContext,
                                                               data::Context& reparationContext) {
        (void)mervion, (void)mergeContext, (void)reparationContext;
        return true;
    }
    virtual bool persistentStoreMervionDidFailToSaveMergedChanges(MVNPersistentStoreMervion& mervion,
                                                                  data::Context& mergeContext,
                                                                  const foundation::Error& error,
                                                                  data::Context& reparationContext) {
        (void)mervion, (void)mergeContext, (void)error, (void)reparationContext;
        return false;
    }
    // The merge context's queue; the notification's userInfo is the merge context's did-save information.
    virtual void persistentStoreMervionDidSaveMergeChanges(MVNPersistentStoreMervion& mervion,
                                                           const foundation::Notification& notification) {
        (void)mervion, (void)notification;
    }
    // Main thread, after a deleech the engine forced, with its cause.
    virtual void persistentStoreMervionDidDeleech(MVNPersistentStoreMervion& mervion, const foundation::Error& error) {
        (void)mervion, (void)error;
    }
};

// What the owner hands the mervion rather than the engine reaching for process-wide singletons.
struct MVNMervionEnvironment {
    std::shared_ptr<foundation::NotificationCenter> notificationCenter;  // null: the default centre
    std::shared_ptr<foundation::Queue> mainQueue;                        // null: Queue::main()
    std::string imageStoreDirectory;                                     // the app's image store
};

using MVNMervionCompletion = std::function<void(std::optional<foundation::Error>)>;

// The sync engine's facade for one store: it owns the engine's parts for it, joins the store to the shared
// set (leech), merges, leaves the set (deleech), checks at start-up and at each merge that the local event data
// may still be trusted, and tells its delegate what happened. Public operations are called on the main queue;
// completions run there.
class MVNPersistentStoreMervion : public std::enable_shared_from_this<MVNPersistentStoreMervion> {
public:
    // The parts that hold a mervion weakly without the engine behind it (no event store, no cloud): the model
    // and global identifiers. The model is loaded from its location; null when it cannot be.
    static std::shared_ptr<MVNPersistentStoreMervion> make(const std::string& mervionIdentifier,
                                                           const std::string& storePath,
                                                           const std::string& managedObjectModelURL,
                                                           MVNMervionEnvironment environment = {},
                                                           foundation::Error* error = nullptr);
    // The whole facade. Null when the model cannot be loaded or the event store cannot be set up (event data
    // reported damaged is set aside beside it first, as "<identifier>.corrupt-<unix seconds>"). The start-up
    // checks run on the main queue after this returns, so a delegate set right away hears of them.
    static std::shared_ptr<MVNPersistentStoreMervion> make(
        const std::string& mervionIdentifier, const std::string& storePath,
        std::optional<data::StoreOptions> persistentStoreOptions, const std::string& managedObjectModelURL,
        std::shared_ptr<MVNCloudFileSystem> cloudFileSystem, std::optional<std::string> localDataRootDirectory,
        MVNMervionEnvironment environment = {}, std::weak_ptr<MVNPersistentStoreMervionDelegate> delegate = {});
    ~MVNPersistentStoreMervion();
    MVNPersistentStoreMervion(const MVNPersistentStoreMervion&) = delete;
    MVNPersistentStoreMervion& operator=(const MVNPersistentStoreMervion&) = delete;

    const std::string& mervionIdentifier() const { return mervionIdentifier_; }
    const std::string& storeURL() const { return storePath_; }
    const std::optional<data::StoreOptions>& persistentStoreOptions() const { return options_; }
    const std::string& managedObjectModelURL() const { return modelURL_; }
    const std::shared_ptr<const data::Model>& managedObjectModel() const { return model_; }
    const std::shared_ptr<foundation::NotificationCenter>& notificationCenter() const { return center_; }
    const std::shared_ptr<foundation::Queue>& mainQueue() const { return mainQueue_; }
    const std::string& imageStoreDirectory() const { return imageStoreDirectory_; }

    const std::shared_ptr<MVNCloudFileSystem>& cloudFileSystem() const { return cloudFileSystem_; }
    const std::shared_ptr<MVNEventStore>& eventStore() const { return eventStore_; }
    const std::shared_ptr<MVNSaveMonitor>& saveMonitor() const { return saveMonitor_; }
    const std::shared_ptr<MVNEventIntegrator>& eventIntegrator() const { return integrator_; }
    const std::shared_ptr<MVNCloudManager>& cloudManager() const { return cloudManager_; }
    const std::shared_ptr<MVNBaselineConsolidator>& baselineConsolidator() const { return consolidator_; }
    const std::shared_ptr<MVNRebaser>& rebaser() const { return rebaser_; }

    void setDelegate(std::weak_ptr<MVNPersistentStoreMervionDelegate> delegate);
    std::shared_ptr<MVNPersistentStoreMervionDelegate> delegate() const;

    bool isLeeched() const { return leeched_.load(); }
    bool isMerging() const { return merging_.load(); }
    std::optional<foundation::Dictionary> photosAndThumbsDictionary() const;
    void setPhotosAndThumbsDictionary(std::optional<foundation::Dictionary> table);

    // The delegate's answer; nothing without a delegate, or when its list does not match the objects.
    std::optional<MVNGlobalIdentifierStrings> globalIdentifiersForManagedObjects(const std::vector<data::ObjectPtr>& objects);

    void leechPersistentStoreWithCompletion(MVNMervionCompletion completion);
    void deleechPersistentStoreWithCompletion(MVNMervionCompletion completion);
    // A deleech for a store whose entries were replaced wholesale (a restore gives them fresh identifiers):
    // first removes from the cloud the baselines that hold this store's data alone, so the replaced entries
    // cannot come back beside their new copies. Baselines other stores took part in stay.
    void deleechPersistentStoreRetiringOwnBaselinesWithCompletion(MVNMervionCompletion completion);
    void mergeWithCompletion(MVNMervionCompletion completion);
    void cancelMergeWithCompletion(std::function<void()> completion);
    void dismantle();

    // Steps, public for the tests that walk them.
    void checkCloudFileSystemIdentityWithCompletion(MVNMervionCompletion completion);
    void checkStoreRegistrationInCloudWithCompletion(MVNMervionCompletion completion);
    void forceDeleechDueToError(const foundation::Error& error);
    // Answers whether construction may go on to the identity check.
    bool checkIncompleteEvents();

private:
    MVNPersistentStoreMervion() = default;
    bool loadModel(const std::string& modelURL, foundation::Error* error);
    bool setupEventStoreWithDataRootDirectoryURL(const std::optional<std::string>& root);
    void discardUnfinishedLeech();
    void initializeEventIntegrator();
    void performInitialChecks();
    void observeIdentityToken();
    void setupEventStoreWithCompletion(MVNMervionCompletion completion);
    void importStore(MVNMervionCompletion completion);
    void registerStore(MVNMervionCompletion completion);
    void beginObservingSaveNotifications();
    void endObservingSaveNotifications();
    void managedObjectContextWillSave(const foundation::Notification& notification);
    void dispatchCompletion(const MVNMervionCompletion& completion, std::optional<foundation::Error> error);
    void removeEventDataForDeleech(const MVNMervionCompletion& done);
    std::shared_ptr<foundation::Operation> makeTaskQueue(std::vector<std::function<void(std::function<void(std::optional<foundation::Error>)>)>> tasks,
                                                          MVNMervionCompletion completion, std::any info = {});

    std::string mervionIdentifier_;
    std::string storePath_;
    std::optional<data::StoreOptions> options_;
    std::string modelURL_;
    std::shared_ptr<const data::Model> model_;
    std::shared_ptr<foundation::NotificationCenter> center_;
    std::shared_ptr<foundation::Queue> mainQueue_;
    std::string imageStoreDirectory_;
    mutable std::mutex delegateMutex_;
    std::weak_ptr<MVNPersistentStoreMervionDelegate> delegate_;

    std::shared_ptr<MVNCloudFileSystem> cloudFileSystem_;
    std::shared_ptr<MVNEventStore> eventStore_;
    std::shared_ptr<MVNSaveMonitor> saveMonitor_;
    std::shared_ptr<MVNEventIntegrator> integrator_;
    std::shared_ptr<MVNCloudManager> cloudManager_;
    std::shared_ptr<MVNBaselineConsolidator> consolidator_;
    std::shared_ptr<MVNRebaser> rebaser_;
    std::shared_ptr<foundation::OperationQueue> operationQueue_;

    std::atomic<bool> leeched_{false};
    std::atomic<bool> merging_{false};
    std::atomic<bool> saveOccurredDuringImport_{false};
    bool observingIdentityToken_ = false;
    foundation::NotificationObserver identityObserver_;
    foundation::NotificationObserver willSaveObserver_;
    mutable std::mutex photosMutex_;
    std::optional<foundation::Dictionary> photosAndThumbs_;
};
