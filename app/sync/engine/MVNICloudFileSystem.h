#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/sync/engine/MVNCloudFileSystem.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/FileCoordinator.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/Queue.h"
#include "platform/services/CloudDocuments.h"

inline constexpr const char* kMVNICloudFileSystemDidUpdateFilesNotification = "MVNICloudFileSystemDidUpdateFilesNotification";
inline constexpr const char* kMVNICloudFileSystemDidMakeDownloadProgressNotification =
    "MVNICloudFileSystemDidMakeDownloadProgressNotification";
// The root's name in the container, the same on every device.
inline constexpr const char* kMVNICloudDefaultRootName = "com.mooddiary.engine.mervions.cloud";

// The cloud drive: one root in the user's cloud-documents container, which syncthing keeps in step between
// the user's devices. Files not yet on this device do not exist here: a query over syncthing's need list
// starts their pulls, a plain coordinated read waits until an item is current, and a presenter over the tree
// notices what other devices changed. Both notifications go to the documents' centre, object this.
//
// Files are copied in through a hidden temporary beside the target (kept home by the folder's ignore line),
// flushed and renamed over it, so neither a peer nor this device ever finds a part; root set-up removes the
// leftovers of a killed copy. Only regular files are copied, and listings give regular files and folders
// only: a link a peer planted never carries a local file out.
class MVNICloudFileSystem : public MVNCloudFileSystem,
                            public foundation::FilePresenter,
                            public std::enable_shared_from_this<MVNICloudFileSystem> {
public:
    // A container identifier of nothing is the default container (a named one has no folder); a relative
    // path of nothing is the default root name. Runs the initial preparation at once. `documents` null: the
    // process's.
    static std::shared_ptr<MVNICloudFileSystem> make(std::optional<std::string> ubiquityContainerIdentifier,
                                                     std::optional<std::string> relativePathToRootInContainer = std::nullopt,
                                                     std::shared_ptr<services::CloudDocuments> documents = nullptr);
    ~MVNICloudFileSystem() override;
    MVNICloudFileSystem(const MVNICloudFileSystem&) = delete;
    MVNICloudFileSystem& operator=(const MVNICloudFileSystem&) = delete;

    bool isConnected() const override { return isConnected_.load(); }
    std::optional<std::string> identityToken() const override;
    const std::string& relativePathToRootInContainer() const { return relativePathToRootInContainer_; }
    std::optional<std::string> rootDirectoryURL() const;
    uint64_t bytesRemainingToDownload() const;
    void setBytesRemainingToDownload(uint64_t bytes);

    void connect(MVNCloudCompletion completion) override;
    void fileExistsAtPath(const std::string& path, MVNCloudExistsCompletion completion) override;
    void contentsOfDirectoryAtPath(const std::string& path, MVNCloudListingCompletion completion) override;
    void createDirectoryAtPath(const std::string& path, MVNCloudCompletion completion) override;
    void removeItemAtPath(const std::string& path, MVNCloudCompletion completion) override;
    void uploadLocalFile(const std::string& localPath, const std::string& path, MVNCloudCompletion completion) override;
    void downloadFromPath(const std::string& path, const std::string& localPath, MVNCloudCompletion completion) override;

    bool supportsInitialPreparation() const override { return true; }
    void performInitialPreparation(MVNCloudCompletion completion) override;
    bool supportsRepairMervionDirectory() const override { return true; }
    void repairMervionDirectory(const std::string& path, MVNCloudCompletion completion) override;

    void checkUserIsLoggedIn(std::function<void(std::optional<foundation::Error>, bool signedIn)> completion);
    void setupRootDirectory(MVNCloudCompletion completion);
    std::string fullPathForPath(const std::string& path) const;
    // The duplicates "<name> 2" .. "<name> 9" of a directory that exist as directories, ascending.
    std::vector<std::string> directoriesToMergeForDirectory(const std::optional<std::string>& path) const;
    std::optional<foundation::Error> mergeDirectory(const std::string& target, const std::vector<std::string>& duplicates);

    // Monitoring, on the main queue.
    void startMonitoringMetadata();
    void stopMonitoring();
    bool isMonitoring() const;
    void initiateDownloads();
    bool removeDownloadingURL(const std::string& url, uint64_t bytes);
    void postProgressNotificationIfNecessary();
    void postDidMakeDownloadProgressNotification();
    void postDidDownloadNotification();

    std::string presentedItemURL() const override;
    std::shared_ptr<foundation::OperationQueue> presentedItemOperationQueue() const override { return presenterQueue_; }
    void presentedSubitemDidChangeAtURL(const std::string& url) override;

    static std::optional<foundation::Error> specializedErrorForCocoaError(std::optional<foundation::Error> error);
    static foundation::Error notConnectedError();

    const std::shared_ptr<services::CloudDocuments>& documents() const { return documents_; }
    // For tests: the downloads being started and tracked, and the paths waiting for their own notice.
    std::set<std::string> downloadingURLs() const;
    std::set<std::string> handlingURLs() const;
    std::set<std::string> locallyModifiedPaths() const;
    // Main queue: an update notice is scheduled and has not been posted yet.
    bool isDidDownloadNotificationPending() const { return pendingDidDownload_ && !pendingDidDownload_.isCancelled() && !didDownloadPosted_; }
    // How many downloads were started (a prio call that succeeded).
    int startedDownloadCount() const { return startedDownloads_.load(); }
    // How many changes by others scheduled the update notice (once it is scheduled on the main queue).
    int foreignChangeCount() const { return foreignChanges_.load(); }
    // Whether the presenter has told of a change at `fullPath` (own changes included), and how many of its
    // notices there were taken for changes by others.
    bool hasHeardChangeAt(const std::string& fullPath) const;
    int foreignChangeCountAt(const std::string& fullPath) const;

private:
    MVNICloudFileSystem(std::optional<std::string> identifier, std::optional<std::string> relativePath,
                        std::shared_ptr<services::CloudDocuments> documents);
    void updateRootDirectoryURL();
    void dispatchCompletion(MVNCloudCompletion completion, std::optional<foundation::Error> error);
    void addUbiquityContainerNotificationObservers();
    void removeUbiquityContainerNotificationObservers();
    void scheduleDidDownloadNotification(bool foreign = false);
    void trackDownload(const std::string& url, uint64_t share);
    void noteLocallyModified(const std::string& fullPath, bool withDescendants);
    std::shared_ptr<foundation::FileCoordinator> coordinator();
    // Enqueues one file operation; `work` runs on the operation queue only when connected with a root.
    void enqueueFileOperation(std::function<void()> work, std::function<void(const foundation::Error&)> notConnected);

    std::optional<std::string> ubiquityContainerIdentifier_;
    std::string relativePathToRootInContainer_;
    std::shared_ptr<services::CloudDocuments> documents_;
    std::shared_ptr<foundation::Queue> mainQueue_;
    std::shared_ptr<foundation::NotificationCenter> center_;

    mutable std::mutex rootMutex_;  // the root is written on the operation queue and read anywhere
    std::optional<std::string> rootDirectoryURL_;
    std::atomic<bool> isConnected_{false};

    std::shared_ptr<foundation::OperationQueue> operationQueue_;
    std::shared_ptr<foundation::OperationQueue> presenterQueue_;
    std::shared_ptr<foundation::OperationQueue> downloadTrackingQueue_;
    std::shared_ptr<foundation::Queue> initiatingDownloadsQueue_;

    // Main queue only.
    std::shared_ptr<services::CloudItemQuery> metadataQuery_;
    foundation::NotificationObserver gatheringObserver_, updateObserver_;
    std::optional<foundation::NotificationObserver> ubiquityIdentityObserver_;
    foundation::DelayedBlock pendingDidDownload_;
    bool didDownloadPosted_ = false;
    std::atomic<int> startedDownloads_{0};
    std::atomic<int> foreignChanges_{0};

    // The object's lock guards the download bookkeeping.
    mutable std::recursive_mutex lock_;
    std::optional<foundation::Date> lastProgressNotificationDate_;
    std::set<std::string> downloadingURLs_;
    std::set<std::string> handlingURLs_;
    std::set<std::string> locallyModifiedPaths_;
    std::set<std::string> heardPaths_;
    std::map<std::string, int> foreignChangesByPath_;
    uint64_t bytesRemainingToDownload_ = 0;
};
