/*
 * Moves events, baselines and data files between the local event store and the shared cloud
 * folder, by way of a local download and a local upload directory. Snapshot, imports, exports and
 * removals each run as one operation on a queue of width one, so they do not overlap. A snapshot
 * of the remote names comes first: imports fetch what it lists and the store lacks, exports stage
 * and upload what it does not list, and removals delete listed files that the store no longer
 * knows. Downloaded photos are also copied to the image store, with thumbnails built beside them.
 * Heavy file work runs on a serial side queue and reports back on the main queue.
 */
#include "app/sync/engine/MVNCloudManager.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "app/sync/engine/MVNCheckpoint.h"
#include "app/sync/engine/MVNEventMigrator.h"
#include "app/sync/engine/MVNFoundation.h"
#include "platform/foundation/Crypto.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/data/BinaryStore.h"
#include "platform/data/FetchRequest.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/ImageDecodeAtSize.h"

using foundation::Dictionary;
using foundation::Error;
using foundation::Value;

namespace {

// migrateLocalEventsToTransitCache() compares its types with this very list to choose the folder,
// so a baseline export has to pass exactly these types.
const std::vector<int16_t> kBaselineTypes{MVNStoreModificationEventTypeBaseline};
const std::vector<int16_t> kNonBaselineTypes{MVNStoreModificationEventTypeSave, MVNStoreModificationEventTypeMerge};

std::string join(const std::string& directory, const std::string& name) { return directory + "/" + name; }

std::string listOf(const std::set<std::string>& names) {
    std::string out = "{(";
    bool first = true;
    for (const auto& name : names) {
        out += (first ? "\n    " : ",\n    ") + name;
        first = false;
    }
    return out + "\n)}";
}

// A single name as the cloud lists it: nothing that could reach past its folder.
bool isPlainName(const std::string& name) {
    // The empty test comes first because front() needs at least one character. The leading dot
    // shuts out "." and ".." together with hidden names, and a null byte would end the path early
    // in a C file call, which would then open another file than the one checked here.
    return !name.empty() && name.front() != '.' && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The regular files of a local transit directory, hidden ones left out, by name.
std::optional<std::vector<std::string>> filesIn(const std::string& directory, Error* error) {
    std::vector<std::string> names;
    if (!foundation::walkDirectory(directory, [&](const foundation::DirectoryWalkItem& item) {
            if (item.type == foundation::FileItemType::RegularFile && item.relativePath.front() != '.')
                names.push_back(item.relativePath);
            // Skipping descendants at each item keeps the walk on the top level, so the relative
            // path collected above is a bare file name.
            return foundation::WalkStep::SkipDescendants;
        }, error))
        return std::nullopt;
    return names;
}

// An event file cut or altered on its way: it carries the binary store's signature, but its closing SHA-256
// digest is not that of what precedes it. A file merely unknown to this build (a later format, another kind of
// store) is not damaged, and is kept for the devices that can read it.
bool failsStoreDigest(const std::string& path) {
    constexpr size_t kSignature = 8, kDigest = 32;
    if (!data::BinaryStore::hasSignature(path)) return false;
    auto bytes = foundation::contentsOfFile(path);
    // A file that cannot be read, or a digest that cannot be computed, gives false as well. True
    // can lead to the file being removed from the cloud, so it is kept for positive evidence of
    // damage.
    if (!bytes) return false;
    // The digest covers all bytes before it, the signature included. A file of 100 bytes is hashed
    // over its first 68 and compared with its last 32; one that has the signature but fewer than
    // 40 bytes has no room for both parts and counts as cut.
    if (bytes->size() < kSignature + kDigest) return true;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    const size_t body = bytes->size() - kDigest;
    if (EVP_Digest(bytes->data(), body, digest, &size, EVP_sha256(), nullptr) != 1 || size != kDigest) return false;
    return std::memcmp(digest, bytes->data() + body, kDigest) != 0;
}

std::string md5OfFile(const std::string& path) {
    if (!foundation::fileExists(path)) return "";
    return foundation::md5HexOfFile(path).value_or("");
}

std::string stringIn(const Dictionary& entry, const char* key) {
    const std::string* text = entry.get(key).asString();
    return text ? *text : "";
}

Error combinedError(const std::vector<std::optional<Error>>& entries) {
    // The caller has already found an error among the entries, so a lone entry can be dereferenced
    // and is returned unwrapped. With more tasks, even a single failure is reported under the
    // multiple-errors code.
    if (entries.size() == 1) return *entries.front();
    // The list has one line per task in running order, with "<null>" for a success, so the
    // position tells which task failed. If the second of three failed, its text stands between two
    // "<null>" lines.
    std::string list;
    for (size_t i = 0; i < entries.size(); ++i)
        list += (i ? "\n" : "") + (entries[i] ? entries[i]->localizedDescription() : std::string("<null>"));
    return Error(kMVNErrorDomain, MVNErrorCodeMultipleErrors, "Multiple errors occurred", {{kMVNErrorsKey, list}});
}

// An operation that ends when its transfer calls back.
class TransferOperation : public foundation::Operation {
public:
    TransferOperation(std::shared_ptr<foundation::Queue> main, std::function<void(std::function<void()> finished)> body)
        : main_(std::move(main)), body_(std::move(body)) {}
    bool isAsynchronous() const override { return true; }

protected:
    void main() override {
        auto self = std::static_pointer_cast<TransferOperation>(shared_from_this());
        // The captured pointer keeps the operation alive until the transfer calls back. A transfer
        // that never calls finished would keep this operation open, and on a queue of width one
        // nothing behind it could start.
        main_->async([self] { self->body_([self] { self->finish(); }); });
    }

private:
    std::shared_ptr<foundation::Queue> main_;
    std::function<void(std::function<void()>)> body_;
};

}  // namespace

// The tasks of one transfer, run one after another on the main queue under a policy.
struct MVNCloudManager::Steps : std::enable_shared_from_this<Steps> {
    std::shared_ptr<foundation::Queue> main;
    std::vector<Task> tasks;
    Policy policy;
    Completion completion;
    size_t next = 0;
    // One entry for each task that has called back, in running order, empty where the task
    // succeeded.
    std::vector<std::optional<Error>> entries;

    // A task has to call back exactly once. The callback is what keeps this object alive while the
    // task runs, so dropping it would end the run without a completion, and calling it twice would
    // add a second entry and start another task beside the current one.
    void startNext() {
        if (next >= tasks.size()) return finish();
        auto self = shared_from_this();
        Task task = tasks[next++];
        task([self](std::optional<Error> error) {
            self->entries.push_back(error);
            bool stop = error && self->policy == Policy::StopOnError;
            // Going through the main queue between tasks means that a task which calls back at
            // once does not nest the next one inside itself, so the stack does not grow with the
            // length of the list.
            self->main->async([self, stop] { stop ? self->finish() : self->startNext(); });
        });
    }
    void finish() {
        std::optional<Error> result;
        bool anyError = std::any_of(entries.begin(), entries.end(), [](const auto& e) { return e.has_value(); });
        // Under StopOnError the run ends at the first failure, so only the last entry can hold an
        // error. Under CompleteAll the failures may lie anywhere and are combined. A run without
        // tasks succeeds under both policies.
        if (policy == Policy::StopOnError) result = entries.empty() ? std::nullopt : entries.back();
        else if (anyError) result = combinedError(entries);
        auto done = std::move(completion);
        if (done) done(result);
    }
};

MVNCloudManager::MVNCloudManager(std::shared_ptr<MVNEventStore> eventStore, std::shared_ptr<MVNCloudFileSystem> cloudFileSystem)
    : eventStore_(std::move(eventStore)), cloudFileSystem_(std::move(cloudFileSystem)) {
    // Has to be set before setup() runs, because the upload and download directories are built
    // from it.
    localFileRoot_ = join(eventStore_->pathToEventDataRootDirectory(), kMVNTransitCacheDirectoryName);
    operationQueue_ = std::make_shared<foundation::OperationQueue>(std::string(kMVNReverseDomainPrefix) +
                                                                   "mervions.cloudmanager");
    // The queued transfers share the two transit directories, the snapshot sets and the list of
    // refused names, and many begin by emptying a directory. With more than one at a time, one
    // transfer could delete files that another is still using.
    operationQueue_->setMaxConcurrentOperationCount(1);
    imageQueue_ = foundation::Queue::makeSerial(std::string(kMVNReverseDomainPrefix) + "mervions.cloudmanager.images");
    setup();
}

// The image queue is serial, so blocks given here run one at a time in the order of the calls, and
// then starts on the main queue only after work has returned. The manager itself is not captured,
// so a block that uses it relies on the manager still being there.
void MVNCloudManager::offMain(std::function<void()> work, std::function<void()> then) {
    imageQueue_->async([work = std::move(work), then = std::move(then), main = eventStore_->mainQueue()]() mutable {
        work();
        main->async(std::move(then));
    });
}

MVNCloudManager::~MVNCloudManager() = default;

void MVNCloudManager::setup() { createTransitCacheDirectories(); }

void MVNCloudManager::createTransitCacheDirectories() {
    for (const auto& directory : {localFileRoot_, localDownloadDirectory(), localUploadDirectory()})
        foundation::createDirectory(directory, true);
}

// Remote paths start at the root of the cloud file system and local ones at the transit root. For
// the identifier "abc", events lie in "/abc/events" in the cloud, and downloads land in
// "abc/download" below the local root. Having the identifier in both keeps stores with different
// identifiers out of each other's directories.
std::string MVNCloudManager::remoteMervionDirectory() const { return "/" + eventStore_->mervionIdentifier(); }
std::string MVNCloudManager::remoteStoresDirectory() const { return join(remoteMervionDirectory(), "stores"); }
std::string MVNCloudManager::remoteEventsDirectory() const { return join(remoteMervionDirectory(), "events"); }
std::string MVNCloudManager::remoteBaselinesDirectory() const { return join(remoteMervionDirectory(), "baselines"); }
std::string MVNCloudManager::remoteDataDirectory() const { return join(remoteMervionDirectory(), "data"); }
std::string MVNCloudManager::localMervionDirectory() const { return join(localFileRoot_, eventStore_->mervionIdentifier()); }
std::string MVNCloudManager::localUploadDirectory() const { return join(localMervionDirectory(), "upload"); }
std::string MVNCloudManager::localDownloadDirectory() const { return join(localMervionDirectory(), "download"); }
std::string MVNCloudManager::imageStoreDirectory() const { return eventStore_->imageStoreDirectory(); }

bool MVNCloudManager::removeFilesInDirectory(const std::string& directory, Error* error) {
    auto names = foundation::contentsOfDirectory(directory, error);
    if (!names) return false;
    for (const auto& name : *names) {
        // Hidden names are left out of the loop; those that are temporaries of interrupted atomic
        // writes are dealt with after it.
        if (name.rfind(".", 0) == 0) continue;
        Error removal;
        if (foundation::removeItem(join(directory, name), &removal)) continue;
        // An item that vanished between the listing and its removal is already in the wanted
        // state. Any other failure ends the loop, so later files may still be there when false is
        // returned.
        if (removal.domain == foundation::kFoundationErrorDomain && removal.code == foundation::FileNoSuchFile) continue;
        if (error) *error = removal;
        return false;
    }
    // A copy cut short leaves its hidden temporary behind.
    foundation::removeAtomicWriteLeftovers(directory);
    return true;
}

void MVNCloudManager::runTasks(std::vector<Task> tasks, Policy policy, Completion completion) {
    // Nothing here keeps the steps object after the call; the callback handed to the running task
    // does. The first task starts on the caller's stack, and the following ones start from the
    // main queue.
    auto steps = std::make_shared<Steps>();
    steps->main = eventStore_->mainQueue();
    steps->tasks = std::move(tasks);
    steps->policy = policy;
    steps->completion = std::move(completion);
    steps->startNext();
}

// Wraps a transfer as one queued operation. The transfer has to call done once on every path,
// including early failures, since that is what ends the operation. Transfers capture the manager
// without owning it, so it has to outlive the work it has queued.
void MVNCloudManager::enqueue(std::function<void(Completion done)> transfer, Completion completion) {
    auto main = eventStore_->mainQueue();
    auto operation = std::make_shared<TransferOperation>(
        main, [transfer = std::move(transfer), completion = std::move(completion), main](std::function<void()> finished) {
            transfer([completion, finished, main](std::optional<Error> error) {
                main->async([completion, finished, error] {
                    // The caller's completion returns before the operation is marked finished, so
                    // the next queued transfer cannot start while that completion is still reading
                    // the snapshot or the transit directories.
                    if (completion) completion(error);
                    finished();
                });
            });
        });
    operationQueue_->addOperation(operation);
}

// Remote directories and registration ----------------------------------------------------------------------------

void MVNCloudManager::createRemoteDirectoryStructureWithCompletion(Completion completion) {
    // The parent is listed before its children. The tasks run in this order and stop at the first
    // error, so no child directory is attempted after its parent could not be made.
    createRemoteDirectories({remoteMervionDirectory(), remoteStoresDirectory(), remoteEventsDirectory(),
                             remoteBaselinesDirectory(), remoteDataDirectory()},
                            std::move(completion));
}

void MVNCloudManager::createRemoteDirectories(const std::vector<std::string>& paths, Completion completion) {
    MVN_LOG_VERBOSE("Creating remote directories");
    enqueue([this, paths](Completion done) {
        std::vector<Task> tasks;
        for (const auto& path : paths) {
            tasks.push_back([this, path](auto next) {
                cloudFileSystem_->fileExistsAtPath(path, [this, path, next](bool exists, bool, std::optional<Error> error) {
                    if (error) return next(error);
                    // Testing first lets the call be repeated: a directory made earlier, by this
                    // device or by another, is passed over without a create request.
                    if (exists) return next(std::nullopt);
                    cloudFileSystem_->createDirectoryAtPath(path, next);
                });
            });
        }
        runTasks(std::move(tasks), Policy::StopOnError, done);
    }, std::move(completion));
}

// Writes the info as an XML property list into the upload directory and uploads it under the
// store's identifier. This runs outside the operation queue, with the emptying and writing done on
// the caller's thread, so the caller has to keep it apart from a queued export, which stages its
// files in the same directory.
void MVNCloudManager::setRegistrationInfo(const Dictionary& info, const std::string& storeIdentifier, Completion completion) {
    auto main = eventStore_->mainQueue();
    auto finish = [main, completion](std::optional<Error> error) {
        if (completion) main->async([completion, error] { completion(error); });
    };
    // The identifier becomes a file name both on the device and in the cloud, so it is checked
    // before either path is built.
    if (!isPlainName(storeIdentifier)) return finish(MVNError(MVNErrorCodeFailedToWriteFile));
    Error emptying;
    if (!removeFilesInDirectory(localUploadDirectory(), &emptying)) return finish(emptying);
    const std::string local = join(localUploadDirectory(), storeIdentifier);
    if (!foundation::writePropertyListToFile(Value(info), local, foundation::PropertyListFormat::XML))
        return finish(Error(kMVNErrorDomain, MVNErrorCodeFailedToWriteFile));
    MVNCheckpoint(kMVNCheckpointRegistrationWritten);
    const std::string remote = join(remoteStoresDirectory(), storeIdentifier);
    main->async([this, local, remote, completion] {
        cloudFileSystem_->uploadLocalFile(local, remote, [local, completion](std::optional<Error> error) {
            // The local copy goes after a failed upload too; another call writes it afresh from
            // the info it is given.
            foundation::removeItem(local);
            if (completion) completion(error);
        });
    });
}

void MVNCloudManager::retrieveRegistrationInfoForStoreWithIdentifier(const std::string& storeIdentifier,
                                                                     RegistrationCompletion completion) {
    MVN_LOG_VERBOSE("Retrieving registration info");
    auto main = eventStore_->mainQueue();
    // Sends each outcome through the main queue, the early returns included, so the caller's
    // completion does not run inside the call. An error means that the question could not be
    // answered; no info and no error is the answer for an identifier without a registration file.
    auto finish = [main, completion](std::optional<Dictionary> info, std::optional<Error> error) {
        if (completion) main->async([completion, info, error] { completion(info, error); });
    };
    // An identifier that is not a plain name is answered as not registered, without a cloud
    // request.
    if (!isPlainName(storeIdentifier)) return finish(std::nullopt, std::nullopt);
    Error emptying;
    // Uses the download directory outside the operation queue, so the caller has to keep this
    // apart from a queued import, whose downloaded files would be emptied here.
    if (!removeFilesInDirectory(localDownloadDirectory(), &emptying)) return finish(std::nullopt, emptying);
    const std::string remote = join(remoteStoresDirectory(), storeIdentifier);
    const std::string local = join(localDownloadDirectory(), storeIdentifier);
    main->async([this, remote, local, finish] {
        cloudFileSystem_->fileExistsAtPath(remote, [this, remote, local, finish](bool exists, bool, std::optional<Error> error) {
            if (error) return finish(std::nullopt, error);
            if (!exists) return finish(std::nullopt, std::nullopt);
            MVN_LOG_VERBOSE("Downloading file at remote path: " + remote);
            cloudFileSystem_->downloadFromPath(remote, local, [local, finish](std::optional<Error> downloadError) {
                if (downloadError) {
                    MVN_LOG_ERROR("Download failed for with error: " + downloadError->localizedDescription());
                    return finish(std::nullopt, downloadError);
                }
                auto info = foundation::propertyListDictionaryFromFile(local);
                foundation::removeItem(local);
                finish(info, std::nullopt);
            });
        });
    });
}

// Snapshot and choosing --------------------------------------------------------------------------------------------

void MVNCloudManager::clearSnapshot() {
    // Resets the optionals instead of emptying the sets, because the two states differ. No value
    // means that the cloud has not been listed, and the removal of outdated files then refuses to
    // run; an empty set means that it was listed and held nothing.
    snapshotBaselineFilenames.reset();
    snapshotEventFilenames.reset();
    snapshotDataFilenames.reset();
}

void MVNCloudManager::snapshotRemoteFilesWithCompletion(Completion completion) {
    enqueue([this](Completion done) {
        // The old names go before the first request, so a transfer that follows a failed listing
        // cannot work from an earlier state of the cloud. The refused names are rebuilt below from
        // the remembered refusals once the new listing is in.
        clearSnapshot();
        refusedFilenames_.clear();
        std::vector<Task> tasks;
        const std::pair<std::string, std::optional<std::set<std::string>>*> listings[] = {
            {remoteBaselinesDirectory(), &snapshotBaselineFilenames},
            {remoteEventsDirectory(), &snapshotEventFilenames},
            {remoteDataDirectory(), &snapshotDataFilenames}};
        for (const auto& listing : listings) {
            // Named copies: a structured binding cannot be captured by every compiler the build uses.
            const std::string path = listing.first;
            auto* target = listing.second;
            tasks.push_back([this, path, target](auto next) {
                cloudFileSystem_->contentsOfDirectoryAtPath(path, [this, path, target, next](auto items, std::optional<Error> error) {
                    // A missing list without an error is made into one. Passed on as a success, it
                    // would leave one of the three sets without a value in a snapshot that claims
                    // to be complete.
                    if (error || !items) return next(error ? error : std::optional<Error>(MVNError(MVNErrorCodeGeneric)));
                    std::set<std::string> names;
                    for (const auto& item : *items) {
                        names.insert(item->name);
                        // Sizes are kept for files only, under the full remote path, so equal
                        // names in two of the directories stay apart.
                        if (auto file = std::dynamic_pointer_cast<MVNCloudFile>(item)) snapshotSizes_[join(path, item->name)] = file->size;
                    }
                    *target = std::move(names);
                    next(std::nullopt);
                });
            });
        }
        snapshotSizes_.clear();
        runTasks(std::move(tasks), Policy::StopOnError, [this, done](std::optional<Error> error) {
            // One failed listing voids the name sets of the others too, so a snapshot is either
            // there for all three directories or for none.
            if (error) return clearSnapshot(), done(error);
            // A refused file that is still the same need not come down again at every sync.
            for (auto it = rememberedRefusals_.begin(); it != rememberedRefusals_.end();) {
                auto listed = snapshotSizes_.find(it->first);
                // A refusal holds only while the file is listed with the size it had then. A file
                // refused at 900 bytes and still listed with 900 is skipped again; listed with
                // 950, or no longer listed, it is forgotten, and a later import may fetch it.
                if (listed == snapshotSizes_.end() || listed->second != it->second) {
                    it = rememberedRefusals_.erase(it);
                    continue;
                }
                // The memory is keyed by full remote path, while the choosing of files compares
                // bare names, so "/abc/events/x" is entered as "x".
                refusedFilenames_.insert(it->first.substr(it->first.rfind('/') + 1));
                ++it;
            }
            done(std::nullopt);
        });
    }, std::move(completion));
}

// Sorts by the number at the start of each name instead of by text, so a name beginning with 9
// comes before one beginning with 10. The sort is stable, so names with equal numbers keep the
// order in which they came in.
std::vector<std::string> MVNCloudManager::sortFilenamesByGlobalCount(std::vector<std::string> names) {
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        auto digits = [](const std::string& s) {
            // Only the unbroken run of digits at the front counts: "12_7" is compared as 12, and
            // the 7 plays no part.
            std::string d;
            for (char c : s) {
                if (c < '0' || c > '9') break;
                d += c;
            }
            return MVNLeadingInteger(d);
        };
        return digits(a) < digits(b);
    });
    return names;
}

std::vector<MVNEventFile> MVNCloudManager::eventFilesForEventsWithAllowedTypes(const std::vector<int16_t>& types,
                                                                               const std::optional<std::string>& store) {
    std::vector<MVNEventFile> files;
    auto context = eventStore_->managedObjectContext();
    if (!context) return files;
    // The fetch and the conversion both happen inside the context's block, and the wait means that
    // files is complete when this method returns. The callers work with file descriptions and not
    // with the events themselves.
    context->performAndWait([&] {
        auto events = MVNStoreModificationEvent::fetchStoreModificationEventsWithTypes(types, store, *context);
        if (!events) {
            MVN_LOG_ERROR("Could not retrieve local events");
            return;
        }
        for (const auto& event : *events) files.emplace_back(*event);
    });
    return files;
}

std::vector<std::string> MVNCloudManager::filesRequiringRetrievalFromAvailableRemoteFiles(
    const std::optional<std::set<std::string>>& remote, const std::vector<int16_t>& types) {
    // Without a snapshot nothing is chosen, so an import that runs before one fetches no files and
    // reports no error for it.
    if (!remote) return {};
    // Starts from all remote names and strikes out the aliases of each event already held,
    // whichever store recorded it, so a file counts as known under any of its names. With a, b and
    // c in the cloud and one local event known as b or d, a and c remain.
    std::set<std::string> names = *remote;
    for (const auto& file : eventFilesForEventsWithAllowedTypes(types, std::nullopt))
        for (const auto& alias : file.aliases()) names.erase(alias);
    std::vector<std::string> chosen;
    for (const auto& name : names) {
        if (!isPlainName(name)) {
            MVN_LOG_WARNING("Skipping remote file with unsafe name: " + name);
            continue;
        }
        // Refused files have no event in the store, so they would look new at each import; the
        // list keeps them out.
        if (refusedFilenames_.count(name)) continue;
        chosen.push_back(name);
    }
    return sortFilenamesByGlobalCount(std::move(chosen));
}

std::vector<std::string> MVNCloudManager::localEventFilesMissingFromRemoteCloudFiles(
    const std::optional<std::set<std::string>>& remote, const std::vector<int16_t>& types) {
    std::vector<std::string> names;
    // The lookup is given this store's own identifier, so a device exports what it recorded and
    // not what it imported from others. A file counts as present under any alias, while a missing
    // one goes out under its preferred name. Without a snapshot all of them count as missing.
    for (const auto& file : eventFilesForEventsWithAllowedTypes(types, eventStore_->persistentStoreIdentifier())) {
        bool present = false;
        if (remote)
            for (const auto& alias : file.aliases()) present = present || remote->count(alias) > 0;
        if (!present) names.push_back(file.preferredFilename());
    }
    return sortFilenamesByGlobalCount(std::move(names));
}

// Downloads and imports ------------------------------------------------------------------------------------------------

void MVNCloudManager::transferRemoteFiles(const std::vector<std::string>& names, const std::string& remoteDirectory,
                                          Completion completion) {
    Error emptying;
    // The import that follows takes in what it finds in this directory, so files left by an
    // interrupted run have to go first, or they would be imported as part of this one.
    if (!removeFilesInDirectory(localDownloadDirectory(), &emptying)) return completion(emptying);
    std::vector<Task> tasks;
    for (const auto& name : names) {
        tasks.push_back([this, name, remoteDirectory](auto next) {
            const std::string local = join(localDownloadDirectory(), name);
            cloudFileSystem_->downloadFromPath(join(remoteDirectory, name), local, [this, name, local, next](std::optional<Error> error) {
                if (error) return next(error);
                // The next download waits until the photo rule has finished with this file, so all
                // the copying from the directory is over before the import starts to take files
                // out of it. A photo that is turned down does not fail the transfer.
                offMain([this, name, local] { applyPhotoRule(name, local); }, [next] { next(std::nullopt); });
            });
        });
    }
    runTasks(std::move(tasks), Policy::StopOnError, std::move(completion));
}

void MVNCloudManager::migrateNewEventsFromTransitCache(MVNEventFileFolder folder, Completion completion) {
    Error listing;
    auto names = filesIn(localDownloadDirectory(), &listing);
    if (!names) return completion(listing);
    std::vector<MVNEventMigrator::DownloadedFile> files;
    std::vector<std::string> fileNames;
    for (const auto& name : *names) {
        auto file = MVNEventFile::fromFilename(name, folder);
        // A name that does not parse as an event file is neither imported nor deleted here; it
        // stays until the directory is next emptied.
        if (!file) continue;
        // The two lists grow together, because the results below are matched to the files and
        // their names by index.
        files.push_back({join(localDownloadDirectory(), name), *file});
        fileNames.push_back(name);
    }
    // An event the store holds already (saved, or copied earlier in this run) is not taken twice.
    auto present = [](const MVNEventFile& file, data::Context& context) {
        // Only files whose event should be unique are looked up; the others go on to the import
        // without a query.
        if (!file.eventShouldBeUnique()) return false;
        data::FetchRequest request("MVNStoreModificationEvent");
        request.predicate = file.eventFetchPredicate();
        Error fetchError;
        auto found = context.countForFetchRequest(request, &fetchError);
        if (!fetchError.domain.empty() || found == data::kNotFound) {
            MVN_LOG_ERROR("Could not fetch events: " + fetchError.localizedDescription());
            // A count that failed is taken as not present, so the file is handed to the import
            // instead of being dropped as a duplicate.
            return false;
        }
        return found > 0;
    };
    auto migrator = std::make_shared<MVNEventMigrator>(eventStore_);
    // The completion captures the migrator as well, which keeps it alive until the import has
    // called back.
    migrator->importDownloadedEventFiles(
        files, folder, present,
        [this, files, fileNames, folder, migrator, completion](std::optional<Error> error, std::vector<MVNEventMigrator::FileResult> results) {
            std::vector<Task> removals;
            std::vector<std::string> downloads;
            // The loop stops at the shorter of the two lists. A file for which no result came back
            // is neither judged nor deleted, and stays on disk until the next emptying.
            for (size_t i = 0; i < files.size() && i < results.size(); ++i) {
                if (results[i].outcome == MVNEventMigrator::Outcome::Refused) {
                    MVN_LOG_ERROR("Refused downloaded event file " + fileNames[i] + ": " +
                                  (results[i].error ? results[i].error->description : std::string()));
                    // Never taken for an outdated file of this run, damaged or not.
                    refusedFilenames_.insert(fileNames[i]);
                    // A file that fails its digest is not entered in rememberedRefusals_. If the
                    // second look below finds it whole, the next snapshot no longer counts it as
                    // refused, and it is fetched again.
                    if (failsStoreDigest(files[i].path)) {
                        // Damaged: left under its name, its owner would see it listed and never upload it again,
                        // and the store it belongs to would wait for it for ever. Removed, it comes again with
                        // the owner's next export.
                        const std::string remote =
                            join(folder == MVNEventFileFolder::Baselines ? remoteBaselinesDirectory() : remoteEventsDirectory(),
                                 fileNames[i]);
                        // Fetched once more first: a download cut on the way here is no damage of the file.
                        const std::string again = files[i].path + ".again";
                        removals.push_back([this, remote, again](auto next) {
                            cloudFileSystem_->downloadFromPath(remote, again, [this, remote, again, next](std::optional<Error> download) {
                                // The cloud file is removed only when the second download
                                // succeeded and fails the digest too. A download that failed says
                                // nothing about the file, so the file stays.
                                const bool damaged = !download && failsStoreDigest(again);
                                foundation::removeItem(again);
                                if (!damaged) return next(std::nullopt);
                                MVN_LOG_ERROR("Removing damaged event file from the cloud: " + remote);
                                cloudFileSystem_->removeItemAtPath(remote, [remote, next](std::optional<Error> removal) {
                                    if (removal)
                                        MVN_LOG_ERROR("Could not remove damaged event file " + remote + ": " +
                                                      removal->localizedDescription());
                                    next(std::nullopt);
                                });
                            });
                        });
                    } else {
                        // Another device's file this one cannot take: kept in the cloud for the peers that can,
                        // and not fetched again while it stays the same.
                        const std::string remote =
                            join(folder == MVNEventFileFolder::Baselines ? remoteBaselinesDirectory() : remoteEventsDirectory(),
                                 fileNames[i]);
                        // Remembered by the size in the snapshot, which is what the next snapshot
                        // compares. A file without a listed size is not remembered and may be
                        // tried again.
                        if (auto listed = snapshotSizes_.find(remote); listed != snapshotSizes_.end())
                            rememberedRefusals_[remote] = listed->second;
                    }
                }
                downloads.push_back(files[i].path);
            }
            // Only once its events are saved (or it was passed over) does a download go; a hundred removals
            // under a busy disk are no work for the main thread.
            offMain([downloads = std::move(downloads)] {
                for (const auto& path : downloads) {
                    MVNCheckpoint(kMVNCheckpointDownloadBeforeDeletion);
                    foundation::removeItem(path);
                }
            }, [this, removals = std::move(removals), error, completion]() mutable {
                if (removals.empty()) return completion(error);
                // The cloud removals run after the local deletions and do not alter the outcome:
                // each task reports success after logging its own trouble, and the caller gets the
                // error of the import itself.
                runTasks(std::move(removals), Policy::CompleteAll, [error, completion](std::optional<Error>) { completion(error); });
            });
        });
}

void MVNCloudManager::importEvents(const std::vector<int16_t>& types, MVNEventFileFolder folder,
                                   const std::optional<std::set<std::string>>& snapshot,
                                   const std::string& remoteDirectory, Completion completion) {
    // Choosing, downloading and importing follow one another, each started by the completion of
    // the step before. A failed download ends the chain, so the files that did arrive are not
    // imported in this run.
    auto names = filesRequiringRetrievalFromAvailableRemoteFiles(snapshot, types);
    transferRemoteFiles(names, remoteDirectory, [this, folder, completion](std::optional<Error> error) {
        if (error) return completion(error);
        migrateNewEventsFromTransitCache(folder, completion);
    });
}

void MVNCloudManager::importNewBaselineEventsWithCompletion(Completion completion) {
    MVN_LOG_VERBOSE("Transferring new baselines from cloud to event store");
    // The snapshot is read when the transfer runs, after any snapshot queued before it.
    enqueue([this](Completion done) {
        importEvents(kBaselineTypes, MVNEventFileFolder::Baselines, snapshotBaselineFilenames, remoteBaselinesDirectory(), done);
    }, std::move(completion));
}

void MVNCloudManager::importNewRemoteNonBaselineEventsWithCompletion(Completion completion) {
    MVN_LOG_VERBOSE("Transferring new events from cloud to event store");
    enqueue([this](Completion done) {
        importEvents(kNonBaselineTypes, MVNEventFileFolder::Events, snapshotEventFilenames, remoteEventsDirectory(), done);
    }, std::move(completion));
}

bool MVNCloudManager::migrateNewDataFilesFromTransitCache(Error* error) {
    auto names = filesIn(localDownloadDirectory(), error);
    if (!names) return false;
    for (const auto& name : *names) {
        if (!MVNIsValidDataFileName(name)) continue;  // never downloaded; left for the next emptying
        // The first file that the store does not take ends the run with an error; files taken
        // before it are not handed back.
        if (!eventStore_->importDataFile(join(localDownloadDirectory(), name))) {
            if (error) *error = Error(kMVNErrorDomain, MVNErrorCodeFileAccessFailed);
            return false;
        }
    }
    return true;
}

void MVNCloudManager::importNewDataFilesWithCompletion(Completion completion) {
    MVN_LOG_VERBOSE("Transferring new data files from cloud to event store");
    enqueue([this](Completion done) {
        std::vector<std::string> names;
        if (snapshotDataFilenames) {
            auto local = eventStore_->allDataFilenames();
            for (const auto& name : *snapshotDataFilenames) {
                // Names already held are dropped before the name check, so the warning concerns
                // only files that would otherwise be fetched.
                if (local.count(name)) continue;
                if (!MVNIsValidDataFileName(name)) {
                    MVN_LOG_WARNING("Skipping remote data file with a name the engine never makes: " + name);
                    continue;
                }
                names.push_back(name);
            }
        }
        // Runs with an empty list too, when there is no snapshot or nothing new. The transfer then
        // just empties the download directory, and the step after it finds no files.
        transferRemoteFiles(sortFilenamesByGlobalCount(names), remoteDataDirectory(), [this, done](std::optional<Error> error) {
            if (error) return done(error);
            Error moveError;
            done(migrateNewDataFilesFromTransitCache(&moveError) ? std::nullopt : std::optional<Error>(moveError));
        });
    }, std::move(completion));
}

// Staging and uploads -------------------------------------------------------------------------------------------------

void MVNCloudManager::migrateLocalEventsToTransitCache(const std::vector<std::string>& names,
                                                       const std::vector<int16_t>& types, Completion completion) {
    Error emptying;
    if (!removeFilesInDirectory(localUploadDirectory(), &emptying)) return completion(emptying);
    auto migrator = std::make_shared<MVNEventMigrator>(eventStore_);
    // The folder decides how the names are parsed below, so it has to match the kind of event the
    // names were chosen for.
    const MVNEventFileFolder folder = types == kBaselineTypes ? MVNEventFileFolder::Baselines : MVNEventFileFolder::Events;
    std::vector<Task> tasks;
    for (const auto& name : names) {
        tasks.push_back([this, name, types, folder, migrator](auto next) {
            auto file = MVNEventFile::fromFilename(name, folder);
            if (!file) return next(MVNError(MVNErrorCodeGeneric, "Could not stage " + name));
            const std::string path = join(localUploadDirectory(), name);
            Error removal;
            // Clears a file already staged under this name, so the write starts on a free path. If
            // it cannot be removed, only this event fails.
            if (foundation::fileExists(path) && !foundation::removeItem(path, &removal)) return next(removal);
            // A file whose write failed is not left to be uploaded under the event's name.
            auto written = [path, next](std::optional<Error> error) {
                if (error) foundation::removeItem(path);
                else MVNCheckpoint(kMVNCheckpointStaged);
                next(error);
            };
            // Makes the file from the event store. A baseline is found by its unique identifier,
            // global count and store prefix, all taken from the parsed name; another event is
            // found by its revision number alone.
            auto readBack = [file = *file, path, types, migrator, written] {
                if (file.isBaseline())
                    migrator->migrateLocalBaselineWithUniqueIdentifier(file.uniqueIdentifier().value_or(""), file.globalCount(),
                                                                       file.persistentStorePrefix().value_or(""), path, written);
                else
                    migrator->migrateLocalEventWithRevision(file.revisionNumber(), path, types, written);
            };
            // Taking the entry out of the map means that prepared bytes serve one export at most;
            // a later export of the same event reads it back from the store. The map's reference
            // ends with this task, so whoever fulfils the file has to hold one of its own until
            // then.
            auto prepared = preparedFiles_.extract(name);
            if (!prepared) return readBack();
            // Written off the main queue; a file whose bytes could not be made is read back as any other.
            prepared.mapped()->whenReady(eventStore_->mainQueue(), [this, path, readBack, written](
                                                                       std::shared_ptr<const std::string> contents) {
                if (!contents) return readBack();
                // The result is held in shared objects because it is written on the image queue
                // and read on the main queue. The reading block is posted after the write has
                // returned, so the two need no lock.
                auto error = std::make_shared<Error>();
                auto ok = std::make_shared<bool>(false);
                offMain([contents, path, error, ok] { *ok = data::BinaryStore::writeContents(path, *contents, false, error.get()); },
                        [error, ok, written] { written(*ok ? std::nullopt : std::optional<Error>(*error)); });
            });
        });
    }
    // An event that cannot be staged does not hold up the others: each name is tried, and the
    // failures come back together as one error.
    runTasks(std::move(tasks), Policy::CompleteAll, std::move(completion));
}

// The first call settles the file and later calls are ignored. Being called without contents still
// counts as ready and wakes the waiters with a null pointer, which the export takes as a sign to
// read the event back from the store.
void MVNPreparedEventFile::fulfil(std::optional<std::string> contents) {
    decltype(waiting_) waiting;
    {
        std::lock_guard lock(mutex_);
        if (ready_) return;
        ready_ = true;
        if (contents) contents_ = std::make_shared<const std::string>(std::move(*contents));
        // Swapping under the lock leaves no gap. A waiter that registers at the same moment is
        // either in the list taken here, or finds ready_ set and is served by whenReady() itself.
        waiting.swap(waiting_);
    }
    // Posted after the lock is released, so a queue is not entered with it held. contents_ does
    // not change once ready_ is set, which is why it can be read here without the lock.
    for (auto& [queue, then] : waiting) queue->async([then = std::move(then), contents = contents_] { then(contents); });
}

// The callback goes through the given queue even when the contents are already there, so it does
// not run inside this call. Until fulfil() is called it stays in the list, and a staging step that
// waits on it holds up its whole export; each prepared file therefore has to be fulfilled, without
// contents if they could not be made.
void MVNPreparedEventFile::whenReady(const std::shared_ptr<foundation::Queue>& queue,
                                     std::function<void(std::shared_ptr<const std::string>)> then) {
    std::shared_ptr<const std::string> contents;
    {
        std::lock_guard lock(mutex_);
        if (!ready_) {
            waiting_.emplace_back(queue, std::move(then));
            return;
        }
        contents = contents_;
    }
    queue->async([then = std::move(then), contents] { then(contents); });
}

void MVNCloudManager::addPreparedEventFile(std::shared_ptr<MVNPreparedEventFile> file) {
    // A second file with the same name replaces the first. The export looks files up by the exact
    // name it stages, so filename() has to equal the preferred filename of the event.
    if (file) preparedFiles_[file->filename()] = std::move(file);
}

// The events themselves are not affected; without a prepared file, an export reads them back from
// the store.
void MVNCloudManager::forgetPreparedEventFiles() { preparedFiles_.clear(); }

void MVNCloudManager::transferFilesInTransitCacheToRemoteDirectory(const std::string& remoteDirectory, Completion completion) {
    Error listing;
    auto names = filesIn(localUploadDirectory(), &listing);
    if (!names) return completion(listing);
    std::vector<std::pair<std::string, std::string>> files;
    // Lower counts go first. As the batch stops at its first failure, a run cut short leaves the
    // lower numbers in the cloud and the higher ones for a later export.
    for (const auto& name : sortFilenamesByGlobalCount(*names)) {
        const std::string remote = join(remoteDirectory, name);
        MVN_LOG_VERBOSE("Uploading file to remote path: " + remote);
        files.emplace_back(join(localUploadDirectory(), name), remote);
    }
    // Nothing staged is a success, and the file system is not asked at all.
    if (files.empty()) return completion(std::nullopt);
    // Together, so a file system that can flushes once for all of them; the first failure stops the rest.
    cloudFileSystem_->uploadLocalFiles(files, [this, files, completion](std::size_t done, std::optional<Error> error) {
        if (error) MVN_LOG_ERROR("Failed file upload with error: " + error->localizedDescription());
        // The staged copies go off the main thread.
        offMain([files, done, failed = error.has_value()] {
            for (std::size_t i = 0; i < done; ++i) {
                MVNCheckpoint(kMVNCheckpointUploaded);
                foundation::removeItem(files[i].first);
            }
            // done is the number of files in place and so also the index of the one that failed.
            // With five files and done at 2, the copies at 0 and 1 go as uploaded and the one at 2
            // as failed, while 3 and 4 stay until the directory is next emptied.
            if (failed && done < files.size()) foundation::removeItem(files[done].first);
        }, [completion, error] { completion(error); });
    });
}

void MVNCloudManager::exportEvents(const std::vector<int16_t>& types, const std::optional<std::set<std::string>>& snapshot,
                                   const std::string& remoteDirectory, const char* warning, Completion completion) {
    // The names come from the snapshot, which the upload below does not extend. A second export on
    // the same snapshot would choose and send the same files again, so take a new snapshot between
    // the two.
    auto names = localEventFilesMissingFromRemoteCloudFiles(snapshot, types);
    migrateLocalEventsToTransitCache(names, types, [this, remoteDirectory, warning, completion](std::optional<Error> staging) {
        if (staging) MVN_LOG_WARNING(std::string(warning) + staging->localizedDescription());
        // What was staged still goes; a staging failure is reported when the upload itself went well.
        transferFilesInTransitCacheToRemoteDirectory(remoteDirectory, [staging, completion](std::optional<Error> upload) {
            // When both steps failed, the upload error is the one returned; the staging error is
            // then found only in the log.
            completion(upload ? upload : staging);
        });
    });
}

void MVNCloudManager::exportNewLocalBaselineWithCompletion(Completion completion) {
    MVN_LOG_VERBOSE("Transferring baseline from event store to cloud");
    // The snapshot is read inside the queued block and not when this method is called, so a
    // snapshot queued just before the export is the one that counts.
    enqueue([this](Completion done) {
        exportEvents(kBaselineTypes, snapshotBaselineFilenames, remoteBaselinesDirectory(), "Error migrating out baseline: ", done);
    }, std::move(completion));
}

void MVNCloudManager::exportNewLocalNonBaselineEventsWithCompletion(Completion completion) {
    MVN_LOG_VERBOSE("Transferring events from event store to cloud");
    enqueue([this](Completion done) {
        exportEvents(kNonBaselineTypes, snapshotEventFilenames, remoteEventsDirectory(), "Error migrating out events: ", done);
    }, std::move(completion));
}

bool MVNCloudManager::migrateNewLocalDataFilesToTransitCache(Error* error) {
    if (!removeFilesInDirectory(localUploadDirectory(), error)) return false;
    for (const auto& name : eventStore_->previouslyReferencedDataFilenames()) {
        // A file the snapshot already lists is not staged. Without a snapshot each referenced file
        // with a valid name is staged.
        if (snapshotDataFilenames && snapshotDataFilenames->count(name)) continue;
        if (!MVNIsValidDataFileName(name)) continue;
        // One file that cannot be copied fails the whole staging, and
        // exportDataFilesWithCompletion() then returns before any upload. This differs from
        // events, where the files that could be staged still go out.
        if (!eventStore_->exportDataFile(name, localUploadDirectory())) {
            if (error) *error = Error(kMVNErrorDomain, MVNErrorCodeFileAccessFailed);
            return false;
        }
    }
    return true;
}

void MVNCloudManager::exportDataFilesWithCompletion(Completion completion) {
    MVN_LOG_VERBOSE("Transferring data files from event store to cloud");
    enqueue([this](Completion done) {
        Error error;
        if (!migrateNewLocalDataFilesToTransitCache(&error)) return done(error);
        transferFilesInTransitCacheToRemoteDirectory(remoteDataDirectory(), done);
    }, std::move(completion));
}

// Removals -----------------------------------------------------------------------------------------------------------

bool MVNCloudManager::removeOutOfDateNewlyImportedFiles(Error* error) {
    for (const auto& name : eventStore_->newlyImportedDataFilenames()) {
        // A newly imported file stays if the snapshot lists it in the cloud and is removed if it
        // does not, so a data snapshot has to be in place before this is called.
        if (snapshotDataFilenames && snapshotDataFilenames->count(name)) continue;
        if (!eventStore_->removeNewlyImportedDataFile(name)) {
            if (error)
                *error = Error(kMVNErrorDomain, MVNErrorCodeFileAccessFailed, "Could not remove data file: " + name);
            return false;
        }
    }
    return true;
}

void MVNCloudManager::removeOutdatedRemoteFilesWithCompletion(Completion completion) {
    MVN_LOG_VERBOSE("Removing outdated files");
    enqueue([this](Completion done) {
        // Files are judged outdated because the store does not know them, which needs both event
        // listings. The data listing may be missing; then no data file is chosen below.
        if (!snapshotBaselineFilenames || !snapshotEventFilenames) return done(MVNError(MVNErrorCodeMissingCloudSnapshot));
        // Gathers the aliases of events from all stores and not just this one, because the cloud
        // folders also hold the files of the other devices.
        auto aliasesOf = [this](const std::vector<int16_t>& types) {
            std::set<std::string> aliases;
            for (const auto& file : eventFilesForEventsWithAllowedTypes(types, std::nullopt))
                for (const auto& alias : file.aliases()) aliases.insert(alias);
            return aliases;
        };
        auto outdated = [this](const std::set<std::string>& cloud, const std::set<std::string>& local) {
            // A refused file is missing from the store although it is not outdated, so it has to
            // be left out here, or this device would delete what its peers can still read. Names
            // that are not plain are left alone, since they would be joined into a path to remove.
            std::set<std::string> out;
            for (const auto& name : cloud)
                if (!local.count(name) && !refusedFilenames_.count(name) && isPlainName(name)) out.insert(name);
            return out;
        };
        const auto baselineAliases = aliasesOf(kBaselineTypes);
        const auto eventAliases = aliasesOf(kNonBaselineTypes);
        const auto localData = eventStore_->allDataFilenames();
        // Only names in the snapshot can be chosen. A file uploaded after the snapshot was taken,
        // by this device or by another, is therefore not a candidate, even if the store does not
        // know it.
        const auto baselines = outdated(*snapshotBaselineFilenames, baselineAliases);
        const auto events = outdated(*snapshotEventFilenames, eventAliases);
        const auto data = snapshotDataFilenames ? outdated(*snapshotDataFilenames, localData) : std::set<std::string>();
        MVN_LOG_VERBOSE("Baseline files in cloud: " + listOf(*snapshotBaselineFilenames));
        MVN_LOG_VERBOSE("Aliases for baseline files in store: " + listOf(baselineAliases));
        MVN_LOG_VERBOSE("Baseline files to remove: " + listOf(baselines));
        MVN_LOG_VERBOSE("Event files in cloud: " + listOf(*snapshotEventFilenames));
        MVN_LOG_VERBOSE("Aliases for event files in store: " + listOf(eventAliases));
        MVN_LOG_VERBOSE("Event files to remove: " + listOf(events));
        MVN_LOG_VERBOSE("Data files in cloud: " + listOf(snapshotDataFilenames.value_or(std::set<std::string>())));
        MVN_LOG_VERBOSE("Data files in store: " + listOf(localData));
        MVN_LOG_VERBOSE("Data files to remove: " + listOf(data));
        std::vector<std::string> paths;
        for (const auto& name : baselines) paths.push_back(join(remoteBaselinesDirectory(), name));
        for (const auto& name : events) paths.push_back(join(remoteEventsDirectory(), name));
        for (const auto& name : data) paths.push_back(join(remoteDataDirectory(), name));
        MVN_LOG_VERBOSE([&] {
            std::string text;
            for (const auto& path : paths) text += (text.empty() ? "" : "\n") + path;
            return "Removing cloud files: " + text;
        }());
        std::vector<Task> tasks;
        for (const auto& path : paths)
            tasks.push_back([this, path](auto next) {
                cloudFileSystem_->removeItemAtPath(path, [path, next](std::optional<Error> error) {
                    MVNCheckpoint(kMVNCheckpointOutdatedRemoving);
                    // Another device removing the same outdated file first is no failure: it is gone either way.
                    if (error && error->domain == foundation::kFoundationErrorDomain && error->code == foundation::FileNoSuchFile) {
                        MVN_LOG_VERBOSE("Outdated cloud file already gone: " + path);
                        return next(std::nullopt);
                    }
                    next(error);
                });
            });
        // One removal that fails does not stop the others; the failures are reported together at
        // the end.
        runTasks(std::move(tasks), Policy::CompleteAll, done);
    }, std::move(completion));
}

// Photos and thumbnails -------------------------------------------------------------------------------------------------

void MVNCloudManager::post(const std::string& savedName) {
    // Uses the store's own notification center when it has one and the default center otherwise.
    // The photo methods run on the image queue, so the notice is sent over to the main queue.
    auto center = eventStore_->notificationCenter() ? eventStore_->notificationCenter()
                                                    : foundation::NotificationCenter::defaultCenter();
    eventStore_->mainQueue()->async([center, savedName] {
        foundation::Notification notification;
        notification.name = kMVNImageSavedNotification;
        notification.objectValue = savedName;
        center->post(notification);
    });
}

void MVNCloudManager::placeThumbnail(const Dictionary& entry, const std::string& photoPath) {
    const std::string thumbName = stringIn(entry, "thumbName");
    if (thumbName.empty()) return;
    // The name comes out of a dictionary entry and is about to become a path in the image store,
    // so it is checked before the path is built.
    if (!MVNIsPhotoFileName(thumbName)) {
        MVN_LOG_WARNING("Skipping a thumbnail with a name the app never makes: " + thumbName);
        return;
    }
    const std::string thumbPath = join(imageStoreDirectory(), thumbName);
    if (foundation::fileExists(thumbPath)) {
        // A thumbnail with the recorded checksum is kept. Any other is deleted before the new one
        // is made, so if a later step fails there is none, and checkPhotosAndThumbs() tries again
        // because the file is missing.
        if (md5OfFile(thumbPath) == stringIn(entry, "thumbChecksum")) return;
        foundation::removeItem(thumbPath);
    }
    auto bytes = foundation::contentsOfFile(photoPath);
    if (!bytes || bytes->empty()) return;
    // Decoded at the smallest scale that still covers the thumbnail, then drawn by the cover scaling.
    auto thumbnail = graphics::decodeThumbnail(*bytes, graphics::Size{double(kMVNThumbnailPixels), double(kMVNThumbnailPixels)});
    if (!thumbnail) return;
    // The quality is the float 0.99 widened to a double, about 0.9900000095, which is not the same
    // number as the double 0.99.
    auto jpeg = graphics::encodeJPEG(thumbnail, static_cast<double>(0.99f));
    if (jpeg.empty()) return;
    // The write is atomic, so a reader does not find half a thumbnail, and the notice goes out
    // only once the file is in place.
    if (!foundation::writeFileAtomically(thumbPath, foundation::Bytes(jpeg.begin(), jpeg.end()))) return;
    post(thumbName);
}

void MVNCloudManager::applyPhotoRule(const std::string& name, const std::string& downloadedPath) {
    // Each download passes through here, event files included; a name that is not a key of this
    // dictionary ends the call. The dictionary is read on the image queue without a lock, so it
    // must not be changed while a transfer is running.
    const Value* found = photoAndThumbDictrionary.find(name);
    if (!found || !foundation::isRegularFile(downloadedPath)) return;
    if (imageStoreDirectory().empty()) return;
    if (!MVNIsPhotoFileName(name)) {
        MVN_LOG_WARNING("Skipping a photo with a name the app never makes: " + name);
        return;
    }
    const Dictionary* entry = found->asDictionary();
    if (!entry) return;
    const std::string photoPath = join(imageStoreDirectory(), name);
    const std::string recorded = stringIn(*entry, "photoChecksum");
    // Only a download that is the recorded photo fills or replaces it; the copy stays for the data import.
    if (md5OfFile(photoPath) != recorded || recorded.empty()) {
        // Reached when the stored photo is missing or differs from the record, or when there is no
        // record. A download that matches the record replaces the photo; one that does not match
        // is left out with a warning. Without a recorded checksum nothing is copied, as there is
        // nothing to check the download against.
        if (!recorded.empty() && md5OfFile(downloadedPath) == recorded) {
            if (foundation::copyRegularFile(downloadedPath, photoPath, true)) {
                post(name);
                MVNCheckpoint(kMVNCheckpointPhotoPlaced);
            }
        } else {
            MVN_LOG_WARNING("Downloaded photo " + name + " does not match its recorded checksum; left out");
        }
    }
    // The thumbnail is made from the photo in the image store and not from the download, so a
    // photo that was already right, or was kept because the download did not match, has its
    // thumbnail checked too.
    if (foundation::fileExists(photoPath)) placeThumbnail(*entry, photoPath);
}

void MVNCloudManager::checkPhotosAndThumbsWithCompletion(Completion completion) {
    MVN_LOG_VERBOSE("Check new data files from cloud to event store");
    // Goes straight to the image queue and does not wait for queued transfers, so to use the
    // downloaded copies it has to be called before another transfer empties their directory. It
    // completes without an error even when a photo could not be placed; a photo that is still
    // missing is tried again on the next call.
    offMain([this] { checkPhotosAndThumbs(); }, [completion = std::move(completion)] {
        if (completion) completion(std::nullopt);
    });
}

void MVNCloudManager::checkPhotosAndThumbs() {
    if (!imageStoreDirectory().empty()) {
        for (const auto& [name, value] : photoAndThumbDictrionary) {
            const Dictionary* entry = value.asDictionary();
            if (name.empty() || !entry) continue;
            if (!MVNIsPhotoFileName(name)) {
                MVN_LOG_WARNING("Skipping a photo with a name the app never makes: " + name);
                continue;
            }
            const std::string photoPath = join(imageStoreDirectory(), name);
            const std::string downloaded = join(localDownloadDirectory(), name);
            if (foundation::fileExists(photoPath)) {
                // A downloaded copy replaces a damaged photo only when it is the recorded one.
                if (foundation::isRegularFile(downloaded)) {
                    // The hashes are taken only when a downloaded copy lies ready, so a check
                    // without new downloads does not read the photos already in place.
                    const std::string recorded = stringIn(*entry, "photoChecksum");
                    if (!recorded.empty() && md5OfFile(photoPath) != recorded && md5OfFile(downloaded) == recorded &&
                        foundation::copyRegularFile(downloaded, photoPath, true))
                        post(name);
                }
            } else {
                // A photo never placed: its data file came in an earlier merge, or its copy failed. The event
                // store holds it.
                for (const auto& source : {downloaded, join(eventStore_->pathToNewlyImportedDataFileDirectory(), name),
                                           join(eventStore_->pathToDataFileDirectory(), name)}) {
                    // The sources are tried from the freshest to the oldest place: the download,
                    // the newly imported files, then the data directory. The first that is a
                    // regular file is the only one copied, because the loop ends after it even
                    // when the copy fails.
                    if (!foundation::isRegularFile(source)) continue;
                    if (foundation::copyRegularFile(source, photoPath, false)) {
                        post(name);
                        MVNCheckpoint(kMVNCheckpointPhotoPlaced);
                    }
                    break;
                }
            }
            // Still no photo means that no source had it or the copy failed, and without the photo
            // there is nothing to make a thumbnail from.
            if (!foundation::fileExists(photoPath)) continue;
            // A thumbnail that is there is kept without hashing; a missing one is built.
            const std::string thumbName = stringIn(*entry, "thumbName");
            // placeThumbnail() makes the same tests, but it is called only for a missing file, and
            // that question already needs a path built from the name.
            if (thumbName.empty() || !MVNIsPhotoFileName(thumbName)) continue;
            if (!foundation::fileExists(join(imageStoreDirectory(), thumbName))) placeThumbnail(*entry, photoPath);
        }
    }
}
