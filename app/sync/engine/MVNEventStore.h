#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/data/Context.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Queue.h"
#include "platform/foundation/Value.h"

// Names of the store directory's contents.
inline constexpr const char* kMVNEventStoreFileName = "events.sqlite";
inline constexpr const char* kMVNStoreInfoFileName = "store.plist";
inline constexpr const char* kMVNDataFileDirectoryName = "data";
inline constexpr const char* kMVNNewDataFileDirectoryName = "newdata";
// The engine's reverse-domain prefix of directory names and queue labels.
inline constexpr const char* kMVNReverseDomainPrefix = "com.mooddiary.engine.";

// The two forms of data-file names the engine makes: its UUID text ("8-4-4-4-12" upper-case hexadecimal) and
// the photo-name form (24 lower-case hexadecimal digits and ".jpg"). Names arrive in other devices' event
// files, so no other name is ever joined to a directory.
bool MVNIsValidDataFileName(const std::string& name);
bool MVNIsPhotoFileName(const std::string& name);

// The error of work that meets a store without event data: never leeched, or dismantled under it.
foundation::Error MVNEventStoreClosedError();

// What the owner hands in rather than the engine reaching for process-wide singletons.
struct MVNEventStoreEnvironment {
    std::shared_ptr<foundation::NotificationCenter> notificationCenter;  // null: the default centre
    std::shared_ptr<foundation::Queue> mainQueue;                        // null: Queue::main()
    std::string imageStoreDirectory;  // the app's image store; empty: none
};

// The local event store of one synced store (one mervion): its events in "events.sqlite", its metadata in
// "store.plist", the data files its events name in "data" and "newdata", and the registry of events being
// written.
class MVNEventStore : public std::enable_shared_from_this<MVNEventStore> {
public:
    // <data root>/Library/Application Support/<bundle identifier>/com.mooddiary.engine.mervions.eventdata,
    // computed at first use; a test or the owner may set another.
    static std::string defaultPathToEventDataRootDirectory();
    static void setDefaultPathToEventDataRootDirectory(const std::string& path);
    static std::string pathToEventDataRootDirectory(const std::string& root, const std::string& mervionIdentifier);

    // The store, with its metadata restored and, when it was leeched, its event data open; null when a
    // directory cannot be made or the event data cannot be opened. Nothing is created for a store never leeched.
    static std::shared_ptr<MVNEventStore> make(const std::string& mervionIdentifier,
                                               const std::optional<std::string>& pathToEventDataRootDirectory = {},
                                               MVNEventStoreEnvironment environment = {});
    ~MVNEventStore();
    MVNEventStore(const MVNEventStore&) = delete;
    MVNEventStore& operator=(const MVNEventStore&) = delete;

    const std::string& mervionIdentifier() const { return mervionIdentifier_; }
    const std::string& pathToEventDataRootDirectory() const { return root_; }
    std::string pathToEventStoreRootDirectory() const;
    std::string pathToEventStore() const;
    std::string pathToStoreInfoFile() const;
    std::string pathToDataFileDirectory() const;
    std::string pathToNewlyImportedDataFileDirectory() const;
    const std::shared_ptr<foundation::Queue>& mainQueue() const { return mainQueue_; }
    const std::shared_ptr<foundation::NotificationCenter>& notificationCenter() const { return center_; }
    const std::string& imageStoreDirectory() const { return imageStoreDirectory_; }

    // Life.
    bool prepareNewEventStore(foundation::Error* error);
    bool removeEventStore();
    void dismantle();
    bool containsEventData() const;
    // Taken under the lock: a merge's queue reads it while the main thread may dismantle the store.
    std::shared_ptr<data::Context> managedObjectContext() const;
    // Whether `context` is still this store's open one. Work that took the context before a dismantle (the app
    // quitting) and runs on its queue after it asks this first: the store is no longer its to read or write.
    bool isOpenContext(const std::shared_ptr<data::Context>& context) const;
    void flushWithCompletion(std::function<void(std::optional<foundation::Error>)> completion);
    void removeUnusedDataWithCompletion(std::function<void(std::optional<foundation::Error>)> completion = nullptr);

    // Metadata and identity.
    std::optional<std::string> persistentStoreIdentifier() const;
    void setPersistentStoreIdentifier(const std::optional<std::string>& identifier);
    std::optional<std::string> cloudFileSystemIdentityToken() const;
    void setCloudFileSystemIdentityToken(const std::optional<std::string>& token);
    bool verifiesStoreRegistrationInCloud() const { return verifiesStoreRegistrationInCloud_; }
    std::optional<std::string> identifierOfBaselineUsedToConstructStore() const;
    void setIdentifierOfBaselineUsedToConstructStore(const std::optional<std::string>& identifier);
    std::optional<std::string> currentBaselineIdentifier();
    void saveStoreMetadata();
    void restoreStoreMetadata();

    // Registry of unfinished events; a change rewrites "store.plist" while the registry's lock is held. An event
    // copied and saved in one block of the context can never be found half made, so its registration may stay
    // in memory (`written` NO); its removal then writes only when a write meanwhile put it in the file.
    void registerIncompleteEventIdentifier(const std::string& identifier, bool isMandatory, bool written = true);
    void deregisterIncompleteEventIdentifier(const std::string& identifier);
    std::vector<std::string> incompleteEventIdentifiers() const;
    std::vector<std::string> incompleteMandatoryEventIdentifiers() const;

    // Revision questions, on saved rows only; a failed fetch raises MVNException "Failed to fetch revisions".
    int64_t lastRevisionNumberSavedForEventRevisionPredicate(const data::PredicatePtr& predicate);
    int64_t lastRevisionSaved();
    int64_t lastMergeRevisionSaved();

    // Data files. Names outside the two forms are refused (logged): nothing is read or written for them.
    std::optional<std::string> storeDataInFile(const foundation::Bytes& bytes);
    std::optional<std::string> storeDataInFile(const foundation::Bytes& bytes, const std::string& name);

    // While one lives on a thread, the store's data-file writes on that thread are held in it and written by
    // writeDataFiles: a recorded save names its files at once and writes them on the event queue, before the
    // event that names them.
    struct DataFileBatch {
        std::vector<std::pair<std::string, foundation::Bytes>> files;  // name, contents
    };
    class DeferDataFileWrites {
    public:
        DeferDataFileWrites(const MVNEventStore& store, DataFileBatch& batch);
        ~DeferDataFileWrites();
        DeferDataFileWrites(const DeferDataFileWrites&) = delete;
        DeferDataFileWrites& operator=(const DeferDataFileWrites&) = delete;

    private:
        const void* previousStore_;
        DataFileBatch* previousBatch_;
    };
    // While one lives on a thread, the store's data-file writes on that thread are written into the batch as
    // temporaries, to be placed together by its commit before the event that names them is saved (the
    // leech's import: one flush for all its photos, none of them held in memory).
    class StageDataFileWrites {
    public:
        StageDataFileWrites(const MVNEventStore& store, foundation::AtomicFileBatch& batch);
        ~StageDataFileWrites();
        StageDataFileWrites(const StageDataFileWrites&) = delete;
        StageDataFileWrites& operator=(const StageDataFileWrites&) = delete;

    private:
        const void* previousStore_;
        foundation::AtomicFileBatch* previousBatch_;
    };
    // False when a file could not be written (logged); the event naming it must then not be stored.
    bool writeDataFiles(const DataFileBatch& batch);
    std::optional<foundation::Bytes> dataForFile(const std::string& name);
    bool importDataFile(const std::string& path);
    bool exportDataFile(const std::string& name, const std::string& directory);
    bool removePreviouslyReferencedDataFile(const std::string& name);
    bool removeNewlyImportedDataFile(const std::string& name);
    // Deletes the files of "data" that no data-file record with an object change names; "data" is left alone
    // while a recorded save is in flight.
    void removeUnreferencedDataFiles();
    std::set<std::string> previouslyReferencedDataFilenames();
    std::set<std::string> newlyImportedDataFilenames();
    std::set<std::string> allDataFilenames();

    // A recorded save from its first data-file write to the end of its event block: while one lives, the
    // sweep spares "data", whose newest files no record names yet.
    class SaveInFlight {
    public:
        explicit SaveInFlight(std::shared_ptr<std::atomic<int>> count) : count_(std::move(count)) { ++*count_; }
        ~SaveInFlight() { --*count_; }
        SaveInFlight(const SaveInFlight&) = delete;
        SaveInFlight& operator=(const SaveInFlight&) = delete;

    private:
        std::shared_ptr<std::atomic<int>> count_;
    };
    std::unique_ptr<SaveInFlight> beginSaveInFlight() { return std::make_unique<SaveInFlight>(savesInFlight_); }

private:
    MVNEventStore(const std::string& mervionIdentifier, std::string root, MVNEventStoreEnvironment environment);
    bool createEventStoreDirectoriesIfNecessary(foundation::Error* error);
    bool setupCoreDataStack(foundation::Error* error);
    void tearDownCoreDataStack();
    void managedObjectContextDidSave(const foundation::Notification& notification);
    bool removeStoreDirectory(foundation::Error* error);
    void writeStoreMetadataLocked();
    bool checkName(const std::string& name, const char* operation) const;
    std::set<std::string> filenamesIn(const std::string& directory);

    std::string mervionIdentifier_;
    std::string root_;
    std::shared_ptr<foundation::NotificationCenter> center_;
    std::shared_ptr<foundation::Queue> mainQueue_;
    std::string imageStoreDirectory_;

    // Guards the registry and every write of "store.plist", and the metadata fields it writes.
    mutable std::recursive_mutex mutex_;
    std::optional<std::map<std::string, bool>> incompleteEventIdentifiers_;
    std::set<std::string> writtenIncompleteEventIdentifiers_;  // as "store.plist" holds them
    std::optional<std::string> persistentStoreIdentifier_;
    std::optional<std::string> cloudFileSystemIdentityToken_;
    std::optional<std::string> identifierOfBaselineUsedToConstructStore_;
    bool verifiesStoreRegistrationInCloud_ = false;
    // Dismantled: the files are no longer this object's to write.
    bool dismantled_ = false;

    std::shared_ptr<data::PersistentStoreCoordinator> coordinator_;
    std::shared_ptr<data::Context> context_;
    foundation::NotificationObserver didSaveObserver_;
    std::shared_ptr<std::atomic<int>> savesInFlight_ = std::make_shared<std::atomic<int>>(0);
};
