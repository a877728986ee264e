#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/FileCoordinator.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Queue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/Keychain.h"
#include "platform/services/ServiceSettings.h"
#include "platform/services/SyncthingClient.h"

namespace services {


// The user's cloud documents on this device: one folder per device home, which the home's own syncthing keeps
// in step with the others' (nothing of ours carries files between devices). Files not yet pulled do not
// exist here; syncthing's need list says which. Safe on any thread.
class CloudDocuments : public foundation::ContainerGate, public std::enable_shared_from_this<CloudDocuments> {
public:
    // Posted on the main queue, object this, when setAccount or signOut changed the account.
    static constexpr const char* kIdentityDidChangeNotification = "CloudDocumentsIdentityDidChangeNotification";

    CloudDocuments(std::shared_ptr<foundation::UserDefaults> settings, std::shared_ptr<Keychain> keychain,
                   std::shared_ptr<foundation::NotificationCenter> center = nullptr,
                   std::shared_ptr<foundation::Queue> mainQueue = nullptr);
    ~CloudDocuments() override;

    // The documents of a device home: its settings file and keychain.
    static std::shared_ptr<CloudDocuments> forHome(const std::string& home,
                                                   std::shared_ptr<foundation::NotificationCenter> center = nullptr,
                                                   std::shared_ptr<foundation::Queue> mainQueue = nullptr);
    static std::string settingsPathForHome(const std::string& home);
    static std::string keychainPathForHome(const std::string& home);
    // The process's: the standard settings and the default keychain (made on first use; tests may replace it).
    static std::shared_ptr<CloudDocuments> process();
    static void setProcess(std::shared_ptr<CloudDocuments> documents);

    // The default container's folder (a named container has none); nothing when unset or not a folder.
    std::optional<std::string> containerFolderPath(const std::optional<std::string>& identifier = std::nullopt) const;
    // The syncthing folder's ID; nothing when signed out.
    std::optional<std::string> folderID() const;
    // Changes with the account: the folder ID; nothing when signed out.
    std::optional<std::string> identityToken() const { return folderID(); }
    std::optional<std::string> restAddress() const;

    // Stores the account (the key in the keychain) and tells the change on the main queue.
    bool setAccount(const std::string& folderID, const std::string& folderPath, const std::string& restAddress,
                    const std::string& apiKey, foundation::Error* error = nullptr);
    void signOut();

    // The REST client, or null when the address is unset or not loopback, or there is no key.
    std::shared_ptr<SyncthingClient> client() const;
    // The path's name within the container folder; nothing when it lies outside or is the folder itself.
    std::optional<std::string> relativeName(const std::string& path) const;
    // Whether the item is current on this device: syncthing's local version equals the global one. Signed
    // out there is nothing to wait for. Unreachable, an item syncthing last said was not current still is not
    // (nothing pulls it meanwhile), and anything else counts as current.
    bool isCurrent(const std::string& path) const;

    // Plain reads of files in the container wait until they are current (FileCoordinator).
    void registerContainerGate();
    bool waitUntilCurrent(const std::string& path, const std::function<bool()>& cancelled) override;

    const std::shared_ptr<foundation::NotificationCenter>& center() const { return center_; }
    const std::shared_ptr<foundation::Queue>& mainQueue() const { return mainQueue_; }

private:
    void postIdentityChange();
    std::shared_ptr<foundation::UserDefaults> settings_;
    std::shared_ptr<Keychain> keychain_;
    std::shared_ptr<foundation::NotificationCenter> center_;
    std::shared_ptr<foundation::Queue> mainQueue_;
    mutable std::mutex mutex_;
    std::optional<std::string> gateFolder_;
    mutable std::set<std::string> notCurrent_;  // names syncthing last answered not current
};

// One item of a query's results: under the root, neither current nor being pulled.
inline constexpr const char* kCloudItemStatusNotDownloaded = "NotDownloaded";  // nothing of it here
inline constexpr const char* kCloudItemStatusDownloaded = "Downloaded";        // an older version here
struct CloudItemQueryResult {
    std::string url;  // absolute path
    uint64_t size = 0;
    std::string status;
    double percentDownloaded = 0;
};

// The items under a root of the container that are not current and not being pulled, from syncthing's need
// list, kept up to date by its events. Gathering finished and each update are posted on the main queue
// (object this) through the documents' centre. Unreachable, it gathers nothing and tries again after a
// back-off on the process clock (1 s doubling to 30 s).
class CloudItemQuery : public std::enable_shared_from_this<CloudItemQuery> {
public:
    static constexpr const char* kDidFinishGatheringNotification = "CloudItemQueryDidFinishGatheringNotification";
    static constexpr const char* kDidUpdateNotification = "CloudItemQueryDidUpdateNotification";

    CloudItemQuery(std::shared_ptr<CloudDocuments> documents, std::string rootPath);
    ~CloudItemQuery();

    void start();
    void stop();
    bool isStarted() const;
    // While disabled, changes are kept and told once updates are enabled again.
    void disableUpdates();
    void enableUpdates();
    std::vector<CloudItemQueryResult> results() const;
    size_t resultCount() const;

private:
    void gather(bool first);
    void deliver(std::vector<CloudItemQueryResult> results, bool first);
    std::shared_ptr<CloudDocuments> documents_;
    std::string rootPath_;
    std::shared_ptr<foundation::Queue> worker_;
    std::unique_ptr<SyncthingEventPoller> poller_;
    mutable std::mutex mutex_;
    bool started_ = false;
    bool gathered_ = false;
    bool gatherPending_ = false;
    bool updatesDisabled_ = false;
    bool updatePending_ = false;
    double backoff_ = 1;
    uint64_t generation_ = 0;
    foundation::DelayedBlock retry_;
    std::vector<CloudItemQueryResult> results_;
    std::vector<CloudItemQueryResult> heldResults_;
};

}  // namespace services
