/*
 * Finds the user's synced folder and account from settings and keychain, and asks syncthing's REST
 * interface which files are still missing or outdated. The documents object answers path by path
 * and can make file reads wait; the query gathers the whole need list under a root. A query does
 * its requests on a worker queue and hands results to the main queue, where they are compared,
 * stored and posted. A generation number, raised by each start and stop, lets late blocks see that
 * their run is over. Mutexes guard the shared state and are released before requests and
 * notifications.
 */
#include "platform/services/CloudDocuments.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"

using foundation::Error;

namespace services {
namespace {

std::mutex gProcessMutex;
std::shared_ptr<CloudDocuments> gProcess;

// Keeps a lone "/" as it is; "/a/b//" becomes "/a/b".
std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

// A null centre or queue falls back to the default centre and the main queue; settings and
// keychain have no fallback and must not be null.
CloudDocuments::CloudDocuments(std::shared_ptr<foundation::UserDefaults> settings, std::shared_ptr<Keychain> keychain,
                               std::shared_ptr<foundation::NotificationCenter> center,
                               std::shared_ptr<foundation::Queue> mainQueue)
    : settings_(std::move(settings)), keychain_(std::move(keychain)),
      center_(center ? std::move(center) : foundation::NotificationCenter::defaultCenter()),
      mainQueue_(mainQueue ? std::move(mainQueue) : foundation::Queue::main()) {}

CloudDocuments::~CloudDocuments() {
    std::lock_guard lock(mutex_);
    // Removes the gate this object registered, so the coordinator keeps no entry for a folder
    // whose gate is gone.
    if (gateFolder_) foundation::FileCoordinator::removeContainerGate(*gateFolder_);
}

std::string CloudDocuments::settingsPathForHome(const std::string& home) {
    // Takes the file name from the standard settings path, so a home's file is named like the
    // process's own and just the folder differs.
    return home + "/Library/Preferences/" + foundation::lastPathComponent(foundation::UserDefaults::standardPath());
}

std::string CloudDocuments::keychainPathForHome(const std::string& home) {
    return home + "/Library/Keychains/keychain.plist";
}

std::shared_ptr<CloudDocuments> CloudDocuments::forHome(const std::string& home,
                                                        std::shared_ptr<foundation::NotificationCenter> center,
                                                        std::shared_ptr<foundation::Queue> mainQueue) {
    return std::make_shared<CloudDocuments>(std::make_shared<foundation::UserDefaults>(settingsPathForHome(home)),
                                            std::make_shared<FileKeychain>(keychainPathForHome(home)),
                                            std::move(center), std::move(mainQueue));
}

std::shared_ptr<CloudDocuments> CloudDocuments::process() {
    std::lock_guard lock(gProcessMutex);
    // Made while the lock is held, so two first callers get the same object. After
    // setProcess(nullptr) the next call makes a new one.
    if (!gProcess) gProcess = std::make_shared<CloudDocuments>(foundation::UserDefaults::standard(), defaultKeychain());
    return gProcess;
}

void CloudDocuments::setProcess(std::shared_ptr<CloudDocuments> documents) {
    std::lock_guard lock(gProcessMutex);
    gProcess = std::move(documents);
}

std::optional<std::string> CloudDocuments::containerFolderPath(const std::optional<std::string>& identifier) const {
    if (identifier) return std::nullopt;
    auto path = settings_->stringForKey(kCloudDocumentsFolderPathSetting);
    // The setting is checked afresh on each call: a relative path, or a folder that has since been
    // removed, gives nothing.
    if (!path || path->empty() || path->front() != '/' || !foundation::isDirectory(*path)) return std::nullopt;
    // relativeName() expects the separator right after the folder's last character, so a trailing
    // slash must not stay.
    return withoutTrailingSlash(*path);
}

std::optional<std::string> CloudDocuments::folderID() const {
    auto id = settings_->stringForKey(kCloudDocumentsFolderIDSetting);
    if (!id || id->empty()) return std::nullopt;
    return id;
}

std::optional<std::string> CloudDocuments::restAddress() const {
    return settings_->stringForKey(kCloudDocumentsRESTAddressSetting);
}

bool CloudDocuments::setAccount(const std::string& folderID, const std::string& folderPath,
                                const std::string& restAddress, const std::string& apiKey, Error* error) {
    // Checked before anything is stored, so a refused address leaves the old account untouched.
    if (!SyncthingClient::isLoopbackAddress(restAddress)) {
        if (error) *error = Error(kSyncthingErrorDomain, SyncthingNotLoopback, "syncthing's address must be on loopback");
        return false;
    }
    // The key goes first because this step can fail; on failure the settings still describe the
    // previous account and no change is posted.
    if (!keychain_->store({kCloudDocumentsKeychainService, kCloudDocumentsKeychainAccount, "syncthing", apiKey}, error))
        return false;
    settings_->setObject(kCloudDocumentsFolderPathSetting, foundation::Value(folderPath));
    settings_->setObject(kCloudDocumentsRESTAddressSetting, foundation::Value(restAddress));
    // The ID is written last, so on a first sign-in a thread that sees an ID finds the path and
    // address already set.
    settings_->setObject(kCloudDocumentsFolderIDSetting, foundation::Value(folderID));
    settings_->synchronize();
    postIdentityChange();
    return true;
}

void CloudDocuments::signOut() {
    // Removing the ID alone signs out. Path, address and key stay, so containerFolderPath() and
    // client() can still give a result while folderID() gives nothing.
    settings_->removeObjectForKey(kCloudDocumentsFolderIDSetting);
    settings_->synchronize();
    postIdentityChange();
}

void CloudDocuments::postIdentityChange() {
    auto center = center_;
    // The address merely identifies the sender for the post; this block does not read through it.
    const void* object = this;
    mainQueue_->async([center, object] { center->post(kIdentityDidChangeNotification, object); });
}

std::shared_ptr<SyncthingClient> CloudDocuments::client() const {
    auto address = restAddress();
    // Checked again although setAccount() did so, since the settings may hold an address that did
    // not come through it.
    if (!address || !SyncthingClient::isLoopbackAddress(*address)) return nullptr;
    auto key = keychain_->read(kCloudDocumentsKeychainService, kCloudDocumentsKeychainAccount);
    if (!key || key->empty()) return nullptr;
    // A new client on each call, so a changed address or key counts from the next call on.
    return std::make_shared<SyncthingClient>(*address, *key);
}

std::optional<std::string> CloudDocuments::relativeName(const std::string& path) const {
    auto folder = containerFolderPath();
    if (!folder) return std::nullopt;
    const std::string& f = *folder;
    // With the folder "/c/Docs" (7 characters), "/c/Docs/a.txt" passes and gives "a.txt".
    // "/c/Docs2/a" fails because character 7 is '2', and "/c/Docs/" fails because its 8 characters
    // leave no name.
    if (path.size() <= f.size() + 1 || path.compare(0, f.size(), f) != 0 || path[f.size()] != '/') return std::nullopt;
    std::string name = withoutTrailingSlash(path.substr(f.size() + 1));
    if (!isSafeRelativeName(name)) return std::nullopt;
    return name;
}

bool CloudDocuments::isCurrent(const std::string& path) const {
    auto name = relativeName(path);
    auto folder = folderID();
    auto rest = client();
    // Without a name, an account or a client there is nobody to ask, and answering false would
    // make waitUntilCurrent() wait until cancelled.
    if (!name || !folder || !rest) return true;
    // Asked before the lock is taken, so a slow request does not hold up other threads that need
    // the mutex.
    const auto answer = rest->isCurrent(*folder, *name);
    std::lock_guard lock(mutex_);
    // No answer is not the same as "no": the last known state decides, and a name not in the set
    // counts as current.
    if (!answer) return notCurrent_.count(*name) == 0;
    if (*answer) notCurrent_.erase(*name);
    else notCurrent_.insert(*name);
    return *answer;
}

void CloudDocuments::registerContainerGate() {
    auto folder = containerFolderPath();
    std::lock_guard lock(mutex_);
    // The old gate goes when the folder changed or no longer exists; for an unchanged folder the
    // call below just registers again.
    if (gateFolder_ && (!folder || *gateFolder_ != *folder)) foundation::FileCoordinator::removeContainerGate(*gateFolder_);
    gateFolder_ = folder;
    // Registered weakly, so the gate does not keep this object alive. The object must be owned by
    // a shared_ptr, or the weak pointer is empty.
    if (folder) foundation::FileCoordinator::setContainerGate(*folder, weak_from_this());
}

bool CloudDocuments::waitUntilCurrent(const std::string& path, const std::function<bool()>& cancelled) {
    // Folders are made by syncthing as they come; only files are waited for.
    if (foundation::isDirectory(path)) return true;
    auto last = std::chrono::steady_clock::time_point{};
    while (!cancelled()) {
        auto now = std::chrono::steady_clock::now();
        // Cancellation is looked at about every 10 ms but syncthing is asked at most every 100 ms,
        // so roughly ten cancel checks fall between two requests. The clock's epoch as the
        // starting value makes the first pass ask at once.
        if (now - last >= std::chrono::milliseconds(100)) {
            last = now;
            if (isCurrent(path)) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Reached through cancellation alone; there is no time limit here.
    return false;
}

// The query.

CloudItemQuery::CloudItemQuery(std::shared_ptr<CloudDocuments> documents, std::string rootPath)
    : documents_(std::move(documents)), rootPath_(withoutTrailingSlash(std::move(rootPath))),
      worker_(foundation::Queue::makeSerial("com.mooddiary.services.clouditemquery")) {}

CloudItemQuery::~CloudItemQuery() { stop(); }

bool CloudItemQuery::isStarted() const {
    std::lock_guard lock(mutex_);
    return started_;
}

void CloudItemQuery::start() {
    // Makes start() a restart: the former poller and retry end, and blocks of the former run
    // become outdated.
    stop();
    uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        started_ = true;
        // Makes the next delivery count as the end of gathering, even if an earlier run had
        // already gathered.
        gathered_ = false;
        backoff_ = 1;
        generation = ++generation_;
    }
    auto client = documents_->client();
    auto folder = documents_->folderID();
    if (client && folder) {
        std::weak_ptr<CloudItemQuery> weak = weak_from_this();
        poller_ = std::make_unique<SyncthingEventPoller>(client, *folder, [weak, generation](const std::string&, const foundation::Value&) {
            auto self = weak.lock();
            if (!self) return;
            {
                std::lock_guard lock(self->mutex_);
                // One gather covers a burst: ten events before the worker gets to it queue a
                // single block, because the flag stays set until that gather begins.
                if (self->generation_ != generation || self->gatherPending_) return;
                self->gatherPending_ = true;
            }
            self->worker_->async([weak] {
                if (auto alive = weak.lock()) alive->gather(false);
            });
        });
        poller_->start();
    }
    std::weak_ptr<CloudItemQuery> weak = weak_from_this();
    // Queued after the poller has started, so a change that comes during the first gather can
    // still cause another.
    worker_->async([weak] {
        if (auto self = weak.lock()) self->gather(true);
    });
}

void CloudItemQuery::stop() {
    std::unique_ptr<SyncthingEventPoller> poller;
    {
        std::lock_guard lock(mutex_);
        started_ = false;
        ++generation_;
        retry_.cancel();
        // Taken out under the lock but stopped after its release, because the poller's callback
        // locks this mutex and must be able to finish.
        poller = std::move(poller_);
        // A held update is dropped with its run. results_ and updatesDisabled_ are left alone, so
        // the last results stay readable and a disabled query stays disabled after a restart.
        updatePending_ = false;
        gatherPending_ = false;
    }
    if (poller) poller->stop();
}

void CloudItemQuery::disableUpdates() {
    std::lock_guard lock(mutex_);
    updatesDisabled_ = true;
}

void CloudItemQuery::enableUpdates() {
    std::lock_guard lock(mutex_);
    updatesDisabled_ = false;
    if (!updatePending_) return;
    updatePending_ = false;
    // Told afresh once the caller's handler has returned.
    std::weak_ptr<CloudItemQuery> weak = weak_from_this();
    // Just the newest held list exists, since each delivery while disabled replaces the one before
    // it.
    auto held = heldResults_;
    const uint64_t generation = generation_;
    documents_->mainQueue()->async([weak, held, generation] {
        if (auto self = weak.lock()) {
            {
                std::lock_guard inner(self->mutex_);
                if (self->generation_ != generation) return;
            }
            // Goes through the usual comparison again: an unchanged empty list posts nothing, and
            // if updates were disabled in the meantime the list is held once more.
            self->deliver(held, false);
        }
    });
}

std::vector<CloudItemQueryResult> CloudItemQuery::results() const {
    std::lock_guard lock(mutex_);
    return results_;
}

size_t CloudItemQuery::resultCount() const {
    std::lock_guard lock(mutex_);
    return results_.size();
}

void CloudItemQuery::gather(bool first) {
    uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        // Cleared before syncthing is asked, so an event arriving during the request queues a
        // fresh gather. The first gather leaves the flag alone, as a block queued by an event may
        // still be to come.
        if (!first) gatherPending_ = false;
        if (!started_) return;
        generation = generation_;
    }
    auto client = documents_->client();
    auto folder = documents_->folderID();
    auto container = documents_->containerFolderPath();
    std::optional<SyncthingNeed> need;
    // Signed out, no folder and a failed request all leave this empty and share the retry path
    // below.
    if (client && folder && container) need = client->need(*folder);
    if (!need) {
        // Nothing gathered: what is here counts as current until syncthing answers again.
        std::lock_guard lock(mutex_);
        // A stop during the request must not leave a retry behind.
        if (generation_ != generation) return;
        const double wait = backoff_;
        // Waits after repeated failures are 1, 2, 4, 8, 16, 30 and then 30 seconds; a successful
        // answer resets the wait to 1.
        backoff_ = std::min(backoff_ * 2, 30.0);
        std::weak_ptr<CloudItemQuery> weak = weak_from_this();
        retry_ = worker_->after(wait, [weak] {
            if (auto self = weak.lock()) self->gather(false);
        });
        auto main = documents_->mainQueue();
        // The first failure of a run delivers an empty list, so whoever waits for gathering to
        // finish is told. Later failures find gathered_ set and leave the known results in place.
        main->async([weak, generation] {
            auto self = weak.lock();
            if (!self) return;
            {
                std::lock_guard inner(self->mutex_);
                if (self->generation_ != generation || self->gathered_) return;
            }
            self->deliver({}, true);
        });
        return;
    }
    {
        std::lock_guard lock(mutex_);
        backoff_ = 1;
    }
    // With container "/c/Docs" and root "/c/Docs/Notes" the prefix is "Notes/"; its slash keeps
    // "Notes2/x" out. A root equal to the container gives "", which matches every name. The root
    // must lie within the container, as only lengths are compared.
    const std::string prefix = rootPath_.size() > container->size() ? rootPath_.substr(container->size() + 1) + "/" : "";
    std::vector<CloudItemQueryResult> results;
    for (const auto* list : {&need->queued, &need->rest}) {
        for (const auto& file : *list) {
            if (file.name.compare(0, prefix.size(), prefix) != 0) continue;
            CloudItemQueryResult result;
            result.url = *container + "/" + file.name;
            result.size = file.size;
            // A file in the need list that exists here is an older version, hence Downloaded;
            // otherwise nothing of it has arrived.
            result.status = foundation::fileExists(result.url) ? kCloudItemStatusDownloaded : kCloudItemStatusNotDownloaded;
            results.push_back(std::move(result));
        }
    }
    std::weak_ptr<CloudItemQuery> weak = weak_from_this();
    documents_->mainQueue()->async([weak, generation, results = std::move(results)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->mutex_);
            // Checked again on the main queue, because stop() or start() may have run since the
            // worker queued this.
            if (self->generation_ != generation) return;
        }
        self->deliver(std::move(results), false);
    });
}

// On the main queue.
void CloudItemQuery::deliver(std::vector<CloudItemQueryResult> results, bool first) {
    // The name is chosen under the lock and posted after it, so a handler can call results() or
    // disableUpdates() without blocking on the mutex.
    const char* name = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (!started_) return;
        // The end of gathering is told even while updates are disabled; only later deliveries are
        // held back.
        if (!gathered_ || first) {
            gathered_ = true;
            results_ = std::move(results);
            name = kDidFinishGatheringNotification;
        } else if (updatesDisabled_) {
            heldResults_ = std::move(results);
            updatePending_ = true;
            return;
        } else {
            auto same = [](const CloudItemQueryResult& a, const CloudItemQueryResult& b) {
                return a.url == b.url && a.size == b.size && a.status == b.status;
            };
            // The size test comes first because std::equal reads as many elements from results_ as
            // results has. Order counts too: the same items in another order are a change.
            bool changed = results.size() != results_.size() ||
                           !std::equal(results.begin(), results.end(), results_.begin(), same);
            // Told when the set changed, and while items wait, so a failed start is tried again.
            if (!changed && results.empty()) return;
            results_ = std::move(results);
            name = kDidUpdateNotification;
        }
    }
    documents_->center()->post(name, this);
}

}  // namespace services
