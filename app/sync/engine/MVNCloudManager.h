#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/sync/engine/MVNCloudFileSystem.h"
#include "app/sync/engine/MVNEventFile.h"
#include "app/sync/engine/MVNEventStore.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/Value.h"

// Posted on the owner's main queue through its centre after a photo or a thumbnail was written into the image
// store; the notification's objectValue is the file name (a std::string).
inline constexpr const char* kMVNImageSavedNotification = "MVNImageSaved";
// The transit cache beside the event stores, and the cloud layout of one mervion.
inline constexpr const char* kMVNTransitCacheDirectoryName = "transitcache";
inline constexpr int kMVNThumbnailPixels = 264;

// An event file made before its staging asks for it (the leech's baseline, from its objects while they are
// still in memory), its bytes made on another thread. Staging its name waits for them and writes them in
// place of a copy read back from the event store.
class MVNPreparedEventFile {
public:
    explicit MVNPreparedEventFile(std::string filename) : filename_(std::move(filename)) {}
    const std::string& filename() const { return filename_; }
    // Once, from any thread: the file's bytes, or nothing when they could not be made.
    void fulfil(std::optional<std::string> contents);
    // `then` runs on `queue` once the bytes are there, with them or nothing.
    void whenReady(const std::shared_ptr<foundation::Queue>& queue,
                   std::function<void(std::shared_ptr<const std::string>)> then);

private:
    std::string filename_;
    std::mutex mutex_;
    bool ready_ = false;
    std::shared_ptr<const std::string> contents_;
    std::vector<std::pair<std::shared_ptr<foundation::Queue>, std::function<void(std::shared_ptr<const std::string>)>>> waiting_;
};

// Moves events, baselines and data files between one mervion's event store and the cloud file system, always
// through a transit cache on the device, and puts arrived photos into the image store. What it needs of its
// owner comes in through the event store: the main queue that every step and completion runs on, the
// notification centre and the image store directory.
class MVNCloudManager {
public:
    using Completion = std::function<void(std::optional<foundation::Error>)>;
    using RegistrationCompletion =
        std::function<void(std::optional<foundation::Dictionary>, std::optional<foundation::Error>)>;

    MVNCloudManager(std::shared_ptr<MVNEventStore> eventStore, std::shared_ptr<MVNCloudFileSystem> cloudFileSystem);
    ~MVNCloudManager();
    MVNCloudManager(const MVNCloudManager&) = delete;
    MVNCloudManager& operator=(const MVNCloudManager&) = delete;

    const std::shared_ptr<MVNEventStore>& eventStore() const { return eventStore_; }
    const std::shared_ptr<MVNCloudFileSystem>& cloudFileSystem() const { return cloudFileSystem_; }
    const std::string& localFileRoot() const { return localFileRoot_; }

    // Layout.
    void setup();
    void createTransitCacheDirectories();
    std::string remoteMervionDirectory() const;
    std::string remoteStoresDirectory() const;
    std::string remoteEventsDirectory() const;
    std::string remoteBaselinesDirectory() const;
    std::string remoteDataDirectory() const;
    std::string localMervionDirectory() const;
    std::string localUploadDirectory() const;
    std::string localDownloadDirectory() const;
    // The owner's image store, as its event store was given it.
    std::string imageStoreDirectory() const;
    // Empties a transit directory: names beginning with "." stay, an entry gone meanwhile is no failure.
    bool removeFilesInDirectory(const std::string& directory, foundation::Error* error);

    // Remote directories and registration.
    void createRemoteDirectoryStructureWithCompletion(Completion completion);
    void createRemoteDirectories(const std::vector<std::string>& paths, Completion completion);
    void setRegistrationInfo(const foundation::Dictionary& info, const std::string& storeIdentifier,
                             Completion completion);
    // No dictionary and no error: the store is not registered (also for a file that is no dictionary).
    void retrieveRegistrationInfoForStoreWithIdentifier(const std::string& storeIdentifier,
                                                        RegistrationCompletion completion);

    // Transfers.
    void snapshotRemoteFilesWithCompletion(Completion completion);
    void clearSnapshot();
    void importNewBaselineEventsWithCompletion(Completion completion);
    void importNewRemoteNonBaselineEventsWithCompletion(Completion completion);
    void importNewDataFilesWithCompletion(Completion completion);
    void exportNewLocalBaselineWithCompletion(Completion completion);
    void exportNewLocalNonBaselineEventsWithCompletion(Completion completion);
    void exportDataFilesWithCompletion(Completion completion);
    bool removeOutOfDateNewlyImportedFiles(foundation::Error* error);
    void removeOutdatedRemoteFilesWithCompletion(Completion completion);
    // Always completes with no error, before it returns.
    void checkPhotosAndThumbsWithCompletion(Completion completion);
    // A file the next staging of its name writes as it is, instead of reading the event back; used once. The
    // owner drops what its run did not use (`forgetPreparedEventFiles`).
    void addPreparedEventFile(std::shared_ptr<MVNPreparedEventFile> file);
    void forgetPreparedEventFiles();

    // Ascending by the integer of the leading digits (none: 0).
    static std::vector<std::string> sortFilenamesByGlobalCount(std::vector<std::string> names);

    std::optional<std::set<std::string>> snapshotBaselineFilenames;
    std::optional<std::set<std::string>> snapshotEventFilenames;
    std::optional<std::set<std::string>> snapshotDataFilenames;
    // Photo name to "photoName", "thumbName", "photoChecksum", "thumbChecksum".
    foundation::Dictionary photoAndThumbDictrionary;

    // The names refused by the imports of this run, or by an earlier one of this process while the file is
    // listed at the size it had then: not downloaded again, and kept in the cloud by the removal of outdated
    // files.
    const std::set<std::string>& refusedFilenames() const { return refusedFilenames_; }

    // Internal steps, public for the tests that drive them.
    std::vector<std::string> filesRequiringRetrievalFromAvailableRemoteFiles(
        const std::optional<std::set<std::string>>& remote, const std::vector<int16_t>& types);
    std::vector<std::string> localEventFilesMissingFromRemoteCloudFiles(const std::optional<std::set<std::string>>& remote,
                                                                        const std::vector<int16_t>& types);
    std::vector<MVNEventFile> eventFilesForEventsWithAllowedTypes(const std::vector<int16_t>& types,
                                                                  const std::optional<std::string>& createdInStore);
    bool migrateNewDataFilesFromTransitCache(foundation::Error* error);
    bool migrateNewLocalDataFilesToTransitCache(foundation::Error* error);
    // The photo rule for one completed download.
    void applyPhotoRule(const std::string& name, const std::string& downloadedPath);

private:
    struct Steps;
    using Task = std::function<void(std::function<void(std::optional<foundation::Error>)> next)>;
    enum class Policy { StopOnError = 0, CompleteAll = 2 };
    // One transfer at a time on the operation queue; its tasks and completion run on the main queue.
    void runTasks(std::vector<Task> tasks, Policy policy, Completion completion);
    void enqueue(std::function<void(Completion done)> transfer, Completion completion);

    void importEvents(const std::vector<int16_t>& types, MVNEventFileFolder folder,
                      const std::optional<std::set<std::string>>& snapshot, const std::string& remoteDirectory,
                      Completion completion);
    void transferRemoteFiles(const std::vector<std::string>& names, const std::string& remoteDirectory,
                             Completion completion);
    void migrateNewEventsFromTransitCache(MVNEventFileFolder folder, Completion completion);
    void exportEvents(const std::vector<int16_t>& types, const std::optional<std::set<std::string>>& snapshot,
                      const std::string& remoteDirectory, const char* warning, Completion completion);
    void migrateLocalEventsToTransitCache(const std::vector<std::string>& names, const std::vector<int16_t>& types,
                                          Completion completion);
    void transferFilesInTransitCacheToRemoteDirectory(const std::string& remoteDirectory, Completion completion);
    void post(const std::string& savedName);
    void placeThumbnail(const foundation::Dictionary& entry, const std::string& photoPath);
    // Image store work (hashing, copies with their syncs, thumbnails) and the transit cache's removals run on
    // the image queue so that no turn of the main queue holds them; `then` follows on the main queue.
    void offMain(std::function<void()> work, std::function<void()> then);
    void checkPhotosAndThumbs();

    std::shared_ptr<MVNEventStore> eventStore_;
    std::shared_ptr<MVNCloudFileSystem> cloudFileSystem_;
    std::string localFileRoot_;
    std::shared_ptr<foundation::OperationQueue> operationQueue_;
    std::shared_ptr<foundation::Queue> imageQueue_;
    std::set<std::string> refusedFilenames_;
    std::map<std::string, std::shared_ptr<MVNPreparedEventFile>> preparedFiles_;  // by file name; main queue
    // Remote path to size, of the listed event and baseline files of the last snapshot.
    std::map<std::string, uint64_t> snapshotSizes_;
    // Remote path to size, of the readable files refused earlier: not fetched again while listed at that size.
    std::map<std::string, uint64_t> rememberedRefusals_;
};
