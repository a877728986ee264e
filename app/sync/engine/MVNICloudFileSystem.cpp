/*
 * Presents a folder inside an iCloud container as a cloud file system: it prepares and repairs the
 * folder, performs coordinated file operations in it and watches it for changes. File operations
 * run one at a time on operationQueue_ and report on the main queue. Monitoring joins a metadata
 * query, whose results lead to downloads being requested and tracked, with file presenter
 * callbacks; both lead to a delayed update notice on the main queue, which then restarts the
 * monitoring. State shared between the queues is kept under lock_, the root path under rootMutex_.
 */
#include "app/sync/engine/MVNICloudFileSystem.h"

#include <sys/stat.h>

#include "app/sync/engine/MVNCheckpoint.h"
#include "app/sync/engine/MVNEventStore.h"
#include "app/sync/engine/MVNFileCoordination.h"
#include "app/sync/engine/MVNFoundation.h"
#include "platform/data/PersistentStoreCoordinator.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"

using foundation::Error;
using foundation::FileCoordinator;

namespace {

constexpr double kCoordinationTimeout = 30;
// Quiet time before the update notice; each new scheduling cancels the pending notice and starts
// this delay afresh.
constexpr double kDidDownloadDelay = 5;
// Least gap between two progress notices. A gap of exactly this length is still held back, since
// the comparison uses <=.
constexpr double kProgressInterval = 5;

// Operations on one such queue do not overlap, but two of these queues can run side by side, so
// whatever they share still needs a lock.
std::shared_ptr<foundation::OperationQueue> serialOperationQueue(const std::string& name) {
    auto queue = std::make_shared<foundation::OperationQueue>(std::string(kMVNReverseDomainPrefix) + "mervions." + name);
    queue->setMaxConcurrentOperationCount(1);
    return queue;
}

std::string joined(const std::string& path, const std::string& name) {
    // Avoids a double slash and adds no leading one to a bare name: "x" and "a" give "x/a", "x/"
    // and "a" give "x/a", an empty path and "a" give "a".
    if (path.empty() || path.back() == '/') return path + name;
    return path + "/" + name;
}

// Does not pass through MVNLogs, so the listing lines are written whatever level
// MVNSetLoggingLevel has set.
void logListingLine(const std::string& line) { foundation::logUnfiltered(foundation::LogLevel::Info, "MVN", line); }

}  // namespace

// Creation takes two steps because shared_from_this works only once a shared_ptr owns the object,
// which rules out starting the preparation in the constructor. The work queued here runs later, so
// the root path may still be unset when make returns.
std::shared_ptr<MVNICloudFileSystem> MVNICloudFileSystem::make(std::optional<std::string> identifier,
                                                               std::optional<std::string> relativePath,
                                                               std::shared_ptr<services::CloudDocuments> documents) {
    std::shared_ptr<MVNICloudFileSystem> fileSystem(
        new MVNICloudFileSystem(std::move(identifier), std::move(relativePath), std::move(documents)));
    std::weak_ptr<MVNICloudFileSystem> weak = fileSystem;
    // Looks the root up whether or not the user is signed in; performInitialPreparation gets as
    // far as the root only after a successful sign-in check.
    fileSystem->operationQueue_->addOperation([weak] {
        if (auto self = weak.lock()) self->updateRootDirectoryURL();
    });
    fileSystem->performInitialPreparation([](std::optional<Error> error) {
        if (error) MVN_LOG_ERROR("Error setting up iCloud container: " + error->localizedDescription());
    });
    return fileSystem;
}

// mainQueue_ and center_ are taken from documents_, so documents_ has to be declared before them
// in the class: members are initialised in the order of declaration, not in the order of this
// list. Without a relative path the default root name is used, without documents the process-wide
// instance.
MVNICloudFileSystem::MVNICloudFileSystem(std::optional<std::string> identifier, std::optional<std::string> relativePath,
                                         std::shared_ptr<services::CloudDocuments> documents)
    : ubiquityContainerIdentifier_(std::move(identifier)),
      relativePathToRootInContainer_(relativePath ? std::move(*relativePath) : std::string(kMVNICloudDefaultRootName)),
      documents_(documents ? std::move(documents) : services::CloudDocuments::process()),
      mainQueue_(documents_->mainQueue()),
      center_(documents_->center()),
      operationQueue_(serialOperationQueue("queue.operations")),
      presenterQueue_(serialOperationQueue("queue.presenter")),
      downloadTrackingQueue_(serialOperationQueue("queue.downloadtracking")),
      initiatingDownloadsQueue_(
          foundation::Queue::makeSerial(std::string(kMVNReverseDomainPrefix) + "mervions.queue.initiatedownloads")) {}

// No shared_ptr is left at this point, so the weak pointers held by observers, timers and queued
// blocks no longer lock. What remains is to withdraw the registrations. The presenter is removed
// by its raw address, since shared_from_this cannot be used in a destructor.
MVNICloudFileSystem::~MVNICloudFileSystem() {
    ubiquityIdentityObserver_.reset();
    if (metadataQuery_) metadataQuery_->stop();
    gatheringObserver_.remove();
    updateObserver_.remove();
    presenterQueue_->cancelAllOperations();
    FileCoordinator::removeFilePresenter(this);
    pendingDidDownload_.cancel();
    operationQueue_->cancelAllOperations();
}

std::optional<std::string> MVNICloudFileSystem::identityToken() const { return documents_->identityToken(); }

// Returns a copy made under rootMutex_, because updateRootDirectoryURL may replace the path on
// operationQueue_ while another thread reads it.
std::optional<std::string> MVNICloudFileSystem::rootDirectoryURL() const {
    std::lock_guard guard(rootMutex_);
    return rootDirectoryURL_;
}

uint64_t MVNICloudFileSystem::bytesRemainingToDownload() const {
    std::lock_guard guard(lock_);
    return bytesRemainingToDownload_;
}

void MVNICloudFileSystem::setBytesRemainingToDownload(uint64_t bytes) {
    std::lock_guard guard(lock_);
    bytesRemainingToDownload_ = bytes;
}

std::string MVNICloudFileSystem::presentedItemURL() const { return rootDirectoryURL().value_or(std::string()); }

// With the root "/c/Root", both "a" and "/a" give "/c/Root/a", and an empty path gives the root
// itself. Without a root, "a" would become "/a" at the top of the disk, so callers have to make
// sure first that a root is set, as enqueueFileOperation does.
std::string MVNICloudFileSystem::fullPathForPath(const std::string& path) const {
    std::string root = rootDirectoryURL().value_or(std::string());
    if (path.empty()) return root;
    if (path.front() == '/') return root + path;
    return root + "/" + path;
}

void MVNICloudFileSystem::updateRootDirectoryURL() {
    // The container is asked for before the lock is taken, so readers of the root do not wait for
    // the answer. No container clears the path, after which file operations are refused as not
    // connected.
    auto container = documents_->containerFolderPath(ubiquityContainerIdentifier_);
    std::lock_guard guard(rootMutex_);
    rootDirectoryURL_ = container ? std::optional<std::string>(*container + "/" + relativePathToRootInContainer_)
                                  : std::nullopt;
}

// Posts even if the caller is already on the main queue, so the completion runs after the caller's
// own block. A missing completion is allowed, and the error is then dropped.
void MVNICloudFileSystem::dispatchCompletion(MVNCloudCompletion completion, std::optional<Error> error) {
    if (!completion) return;
    mainQueue_->async([completion = std::move(completion), error = std::move(error)] { completion(error); });
}

std::shared_ptr<FileCoordinator> MVNICloudFileSystem::coordinator() {
    return std::make_shared<FileCoordinator>(shared_from_this());
}

// Sign-in, connection and preparation.

void MVNICloudFileSystem::checkUserIsLoggedIn(std::function<void(std::optional<Error>, bool)> completion) {
    auto self = shared_from_this();
    // Runs on operationQueue_, so file operations queued after this check already see its result
    // in isConnected_.
    operationQueue_->addOperation([self, completion = std::move(completion)] {
        // Both are required: an identity without a container for this identifier counts as signed
        // out. The outcome is stored in isConnected_, so a failed check also makes later file
        // operations fail as not connected.
        bool signedIn = self->documents_->identityToken().has_value() &&
                        self->documents_->containerFolderPath(self->ubiquityContainerIdentifier_).has_value();
        self->isConnected_ = signedIn;
        // Being signed out is told by the flag alone; the error handed over is empty, which is why
        // connect and performInitialPreparation ignore that argument.
        if (completion) self->mainQueue_->async([completion, signedIn] { completion(std::nullopt, signedIn); });
    });
}

void MVNICloudFileSystem::connect(MVNCloudCompletion completion) {
    auto self = shared_from_this();
    // This handler and the one given to setupRootDirectory are both posted to the main queue, so
    // the completion can be called directly here without another hop.
    checkUserIsLoggedIn([self, completion = std::move(completion)](std::optional<Error>, bool signedIn) {
        if (!signedIn) {
            if (completion) {
                completion(MVNError(MVNErrorCodeAuthenticationFailure,
                                    foundation::localizedString("User is not logged into iCloud.")));
            }
            return;
        }
        self->setupRootDirectory([self, completion](std::optional<Error> error) {
            // Monitoring and the identity observer are set up even if the root folder could not be
            // prepared; the completion still receives that error. Without a root,
            // startMonitoringMetadata returns without a query.
            self->startMonitoringMetadata();
            self->addUbiquityContainerNotificationObservers();
            if (completion) completion(error);
        });
    });
}

// Takes the same path as connect, except that being signed out is no error here, because make
// starts this without a request to connect.
void MVNICloudFileSystem::performInitialPreparation(MVNCloudCompletion completion) {
    auto self = shared_from_this();
    checkUserIsLoggedIn([self, completion = std::move(completion)](std::optional<Error>, bool signedIn) {
        if (!signedIn) {
            // Observed even while signed out, so that a later sign-in is noticed.
            self->addUbiquityContainerNotificationObservers();
            self->dispatchCompletion(completion, std::nullopt);
            return;
        }
        self->setupRootDirectory([self, completion](std::optional<Error> error) {
            self->startMonitoringMetadata();
            self->addUbiquityContainerNotificationObservers();
            self->dispatchCompletion(completion, error);
        });
    });
}

void MVNICloudFileSystem::addUbiquityContainerNotificationObservers() {
    // Removed first, so that repeated connects leave one observer and an identity change is
    // handled once.
    removeUbiquityContainerNotificationObservers();
    // Weak, because this object stores the observer's token; a strong capture in the block could
    // keep the object alive through its own registration.
    std::weak_ptr<MVNICloudFileSystem> weak = shared_from_this();
    ubiquityIdentityObserver_.emplace(center_->addObserver(
        services::CloudDocuments::kIdentityDidChangeNotification, documents_.get(),
        [weak](const foundation::Notification&) {
            auto self = weak.lock();
            if (!self) return;
            // The query and the presenter were set up for the former identity's folder, so they
            // are taken down before the identity is changed.
            self->stopMonitoring();
            self->changeIdentityToken([] {});
        },
        mainQueue_));
}

void MVNICloudFileSystem::removeUbiquityContainerNotificationObservers() { ubiquityIdentityObserver_.reset(); }

void MVNICloudFileSystem::setupRootDirectory(MVNCloudCompletion completion) {
    auto self = shared_from_this();
    operationQueue_->addOperation([self, completion = std::move(completion)] {
        // Looked up again, as the container may have appeared or changed since the last lookup.
        self->updateRootDirectoryURL();
        auto root = self->rootDirectoryURL();
        if (!root) {
            Error error = MVNError(MVNErrorCodeServerError,
                                   "Could not retrieve URLForUbiquityContainerIdentifier. Check container id for iCloud.");
            MVN_LOG_ERROR("Failed to get the URL of the iCloud ubiquity container: " + error.localizedDescription());
            self->dispatchCompletion(completion, error);
            return;
        }
        self->documents_->registerContainerGate();
        // A default-constructed Error has an empty domain, and that is how the code below
        // recognises that no coordination error was set.
        Error coordinationError;
        bool exists = false, directory = false;
        // The callback fills the two flags by reference. If the coordination fails they may still
        // hold their initial false, so the error has to be tested before they are: otherwise an
        // unreadable root would look like a missing one.
        mvn_coordinateReadingItemAtURL(self->coordinator(), *root, FileCoordinator::ReadingWithoutChanges,
                                       kCoordinationTimeout, &coordinationError, [&](const std::string& url) {
                                           struct stat info {};
                                           // lstat does not follow links, so a link standing in
                                           // the root's place counts as existing but not as a
                                           // folder, and is replaced below.
                                           exists = ::lstat(url.c_str(), &info) == 0;
                                           directory = exists && S_ISDIR(info.st_mode);
                                       });
        if (!coordinationError.domain.empty()) {
            MVN_LOG_WARNING("File coordinator error: " + coordinationError.localizedDescription());
            self->dispatchCompletion(completion, coordinationError);
            return;
        }
        // A folder that already stands is kept with its contents. Execution gets past this block
        // when the root is missing or is some other kind of item.
        if (directory) {
            // A copy cut short by a kill leaves its hidden temporary; nothing else of ours is hidden here.
            foundation::walkDirectory(*root, [&](const foundation::DirectoryWalkItem& item) {
                const std::string name = foundation::lastPathComponent(item.relativePath);
                if (item.type == foundation::FileItemType::RegularFile && foundation::isAtomicWriteTemporaryName(name))
                    foundation::removeItem(*root + "/" + item.relativePath);
                return foundation::WalkStep::Continue;
            });
            self->dispatchCompletion(completion, std::nullopt);
            return;
        }
        Error fileError;
        bool created = true;
        mvn_coordinateWritingItemAtURL(
            self->coordinator(), *root, exists ? FileCoordinator::WritingForReplacing : FileCoordinator::WritingDefault,
            kCoordinationTimeout, &coordinationError, [&](const std::string& url) {
                // Something other than a folder is in the way and has to go before the folder can
                // be created under the same name. Both steps happen within one coordinated write,
                // so other coordinated readers do not come in between.
                if (exists) foundation::removeItem(url);
                created = foundation::createDirectory(url, true, &fileError);
            });
        std::optional<Error> error;
        if (!coordinationError.domain.empty()) error = coordinationError;
        else if (!created) error = fileError;
        if (error) MVN_LOG_WARNING("File error: " + error->localizedDescription());
        self->dispatchCompletion(completion, error);
    });
}

// Repair.

std::vector<std::string> MVNICloudFileSystem::directoriesToMergeForDirectory(const std::optional<std::string>& path) const {
    std::vector<std::string> duplicates;
    // Without a path the list stays empty, which the callers take to mean that no repair is
    // needed.
    if (!path || path->empty()) return duplicates;
    const std::string parent = foundation::deletingLastPathComponent(*path);
    const std::string name = foundation::lastPathComponent(*path);
    // Duplicates are recognised by a blank and a number after the name: "/c/Root" is checked for
    // "/c/Root 2" up to "/c/Root 9". Only real folders are taken, as lstat reports a link to a
    // folder as a link.
    for (int n = 2; n <= 9; ++n) {
        const std::string candidate = joined(parent, name + " " + std::to_string(n));
        struct stat info {};
        if (::lstat(candidate.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) duplicates.push_back(candidate);
    }
    return duplicates;
}

// Copies from each duplicate what the target lacks, then removes the duplicate. Where both hold an
// item, the target's is kept. The first recorded failure returns before the removal, so that
// duplicate and those after it stay, and a later run can continue, passing over what has already
// been copied.
std::optional<Error> MVNICloudFileSystem::mergeDirectory(const std::string& target, const std::vector<std::string>& duplicates) {
    for (const auto& source : duplicates) {
        MVN_LOG_VERBOSE("Merging iCloud duplicate directory into original: " + source);
        std::optional<Error> failure;
        foundation::walkDirectory(source, [&](const foundation::DirectoryWalkItem& item) {
            // After a failure the remaining items are passed over untouched, so the first error is
            // the one returned.
            if (failure) return foundation::WalkStep::SkipDescendants;
            const std::string from = source + "/" + item.relativePath;
            const std::string to = target + "/" + item.relativePath;
            struct stat info {};
            // Continue, not SkipDescendants: a folder present on both sides may hold items that
            // the target lacks. If the target has "a/1" and the duplicate has "a/1" and "a/2", the
            // walk enters "a", leaves "a/1" alone and copies "a/2".
            if (::lstat(to.c_str(), &info) == 0) return foundation::WalkStep::Continue;
            Error coordinationError, fileError;
            bool ok = true;
            if (item.type == foundation::FileItemType::Folder) {
                mvn_coordinateWritingItemAtURL(coordinator(), to, FileCoordinator::WritingDefault, kCoordinationTimeout,
                                               &coordinationError, [&](const std::string& url) {
                                                   ok = foundation::createDirectory(url, true, &fileError);
                                               });
            } else if (item.type == foundation::FileItemType::RegularFile) {
                // Reading and writing are coordinated in a single call, and the copy uses the two
                // paths handed to the callback rather than from and to.
                mvn_coordinateReadingItemAtURL(coordinator(), from, FileCoordinator::ReadingDefault, to,
                                               FileCoordinator::WritingForReplacing, kCoordinationTimeout,
                                               &coordinationError, [&](const std::string& reading, const std::string& writing) {
                                                   ok = foundation::copyRegularFile(reading, writing, true, &fileError);
                                               });
            } else {
                return foundation::WalkStep::SkipDescendants;
            }
            if (!coordinationError.domain.empty()) failure = coordinationError;
            else if (!ok) failure = fileError;
            return failure ? foundation::WalkStep::SkipDescendants : foundation::WalkStep::Continue;
        });
        if (failure) return failure;
        Error coordinationError, fileError;
        bool removed = true;
        mvn_coordinateWritingItemAtURL(coordinator(), source, FileCoordinator::WritingForDeleting, kCoordinationTimeout,
                                       &coordinationError, [&](const std::string& url) {
                                           removed = foundation::removeItem(url, &fileError);
                                       });
        if (!coordinationError.domain.empty()) return coordinationError;
        if (!removed) return fileError;
    }
    return std::nullopt;
}

void MVNICloudFileSystem::repairMervionDirectory(const std::string& path, MVNCloudCompletion completion) {
    MVN_LOG_VERBOSE("Checking if repairs are needed in iCloud Drive");
    auto self = shared_from_this();
    operationQueue_->addOperation([self, path, completion = std::move(completion)] {
        auto root = self->rootDirectoryURL();
        // The root is repaired before the folder inside it, because merging a duplicate root can
        // bring in that folder, or numbered duplicates of it, which the second step then has to
        // find.
        auto rootDuplicates = self->directoriesToMergeForDirectory(root);
        if (!rootDuplicates.empty()) {
            std::string list;
            for (const auto& d : rootDuplicates) list += (list.empty() ? "" : ", ") + d;
            MVN_LOG_WARNING("Discovered duplicate root directories in iCloud Drive. Will merge back in: (" + list + ")");
            // A missing root yields an empty list above, so the root is dereferenced only when it
            // is set. An error here ends the repair before the second step.
            if (auto error = self->mergeDirectory(*root, rootDuplicates)) {
                self->dispatchCompletion(completion, error);
                return;
            }
        }
        std::optional<Error> error;
        // Needed because this method does not go through enqueueFileOperation and its check;
        // without a root, the path would be resolved against the top of the disk. With no root the
        // repair ends without an error.
        if (root) {
            const std::string mervion = self->fullPathForPath(path);
            auto duplicates = self->directoriesToMergeForDirectory(mervion);
            if (!duplicates.empty()) {
                std::string list;
                for (const auto& d : duplicates) list += (list.empty() ? "" : ", ") + d;
                MVN_LOG_WARNING("Discovered duplicate directories in iCloud Drive. Will merge back in: (" + list + ")");
                error = self->mergeDirectory(mervion, duplicates);
            }
        }
        self->dispatchCompletion(completion, error);
    });
}

// File operations.

Error MVNICloudFileSystem::notConnectedError() {
    return MVNError(MVNErrorCodeConnectionError, "Attempted to access iCloud when not connected.");
}

// Reports the foundation's UserCancelled as the engine's own timeout code, 106, so that the caller
// does not take a coordination that was given up for a cancel by the user. Other errors, and no
// error, pass through unchanged.
std::optional<Error> MVNICloudFileSystem::specializedErrorForCocoaError(std::optional<Error> error) {
    if (error && error->domain == foundation::kFoundationErrorDomain && error->code == foundation::UserCancelled)
        return MVNError(MVNErrorCodeFileCoordinatorTimedOut);
    return error;
}

void MVNICloudFileSystem::enqueueFileOperation(std::function<void()> work,
                                               std::function<void(const Error&)> notConnected) {
    auto self = shared_from_this();
    operationQueue_->addOperation([self, work = std::move(work), notConnected = std::move(notConnected)] {
        // Tested when the operation runs, not when it is queued, so a connection check queued
        // earlier takes effect. Either work or notConnected is called, never both, and the callers
        // below report to their completion from whichever it is.
        if (!self->isConnected_ || !self->rootDirectoryURL()) {
            notConnected(notConnectedError());
            return;
        }
        work();
    });
}

// Has to be called before the change is made. The presenter callback looks the path up here, and a
// callback that came first would take the change for another device's. For a removal, the folder
// must also still exist so that its contents can be listed.
void MVNICloudFileSystem::noteLocallyModified(const std::string& fullPath, bool withDescendants) {
    std::lock_guard guard(lock_);
    // Stored in the standardized form, the same one presentedSubitemDidChangeAtURL uses for its
    // lookup; another spelling of the path would not match.
    locallyModifiedPaths_.insert(data::standardizedPath(fullPath));
    // Every item of a removed folder is reported on its own; each is this device's change too.
    if (withDescendants && foundation::isDirectory(fullPath)) {
        foundation::walkDirectory(fullPath, [&](const foundation::DirectoryWalkItem& item) {
            if (foundation::lastPathComponent(item.relativePath).front() == '.') return foundation::WalkStep::SkipDescendants;
            locallyModifiedPaths_.insert(data::standardizedPath(fullPath + "/" + item.relativePath));
            return foundation::WalkStep::Continue;
        });
    }
}

void MVNICloudFileSystem::fileExistsAtPath(const std::string& path, MVNCloudExistsCompletion completion) {
    auto self = shared_from_this();
    // Shared by the work and the not-connected branch, so both answer on the main queue with the
    // same arguments.
    auto finish = [self, completion](bool exists, bool directory, std::optional<Error> error) {
        if (completion)
            self->mainQueue_->async([completion, exists, directory, error] { completion(exists, directory, error); });
    };
    enqueueFileOperation(
        [self, path, finish] {
            Error coordinationError;
            bool exists = false, directory = false;
            mvn_coordinateReadingItemAtURL(self->coordinator(), self->fullPathForPath(path), FileCoordinator::ReadingDefault,
                                           kCoordinationTimeout, &coordinationError, [&](const std::string& url) {
                                               struct stat info {};
                                               // A missing item is an ordinary answer, exists false
                                               // without an error. An error appears here only
                                               // through the coordination.
                                               exists = ::lstat(url.c_str(), &info) == 0;
                                               directory = exists && S_ISDIR(info.st_mode);
                                           });
            std::optional<Error> error;
            if (!coordinationError.domain.empty()) {
                error = coordinationError;
                // With an error, the flags say nothing about the item, so they are put back to
                // false whatever the callback may have set.
                exists = directory = false;
            }
            finish(exists, directory, specializedErrorForCocoaError(error));
        },
        [finish](const Error& error) { finish(false, false, error); });
}

void MVNICloudFileSystem::contentsOfDirectoryAtPath(const std::string& path, MVNCloudListingCompletion completion) {
    auto self = shared_from_this();
    // No list and an empty list mean different things to the caller: nullopt comes with an error,
    // an empty vector is an empty folder.
    auto finish = [self, completion](std::optional<std::vector<MVNCloudItemPtr>> items, std::optional<Error> error) {
        if (completion) self->mainQueue_->async([completion, items, error] { completion(items, error); });
    };
    enqueueFileOperation(
        [self, path, finish] {
            const std::string full = self->fullPathForPath(path);
            logListingLine(std::string(52, '-'));
            logListingLine("   -> contentsOfDirectoryAtPath: " + path);
            logListingLine("   -> url: file://" + full);
            Error coordinationError;
            std::optional<Error> workError;
            std::vector<MVNCloudItemPtr> items;
            mvn_coordinateReadingItemAtURL(
                self->coordinator(), full, FileCoordinator::ReadingDefault, kCoordinationTimeout, &coordinationError,
                [&](const std::string& url) {
                    struct stat info {};
                    // As lstat looks at the link itself, a link to a folder is refused here like a
                    // plain file.
                    if (::lstat(url.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
                        workError = MVNError(MVNErrorCodeFileAccessFailed,
                                             "Couldn't create directory enumerator for path: " + path);
                        return;
                    }
                    bool walked = foundation::walkDirectory(url, [&](const foundation::DirectoryWalkItem& item) {
                        // Hidden entries are left out. Every branch of this callback skips
                        // descendants, so the listing is one level deep and relativePath is a
                        // plain name, which is why it can serve as the item's name.
                        if (item.relativePath.rfind(".", 0) == 0) return foundation::WalkStep::SkipDescendants;
                        // Given in the caller's terms, relative to the root: listing "a" with an
                        // entry "b" yields "a/b", which can be passed back to the other file
                        // operations.
                        const std::string entryPath = joined(path, item.relativePath);
                        if (item.type == foundation::FileItemType::Folder) {
                            auto directory = std::make_shared<MVNCloudDirectory>();
                            directory->name = item.relativePath;
                            directory->path = entryPath;
                            items.push_back(directory);
                        } else if (item.type == foundation::FileItemType::RegularFile) {
                            auto file = std::make_shared<MVNCloudFile>();
                            file->name = item.relativePath;
                            file->path = entryPath;
                            file->size = item.size;
                            items.push_back(file);
                        } else {
                            // A link or a special file is nothing the cloud holds (a peer may have planted it).
                            MVN_LOG_WARNING("Left out of the listing, not a file or folder: " + entryPath);
                            return foundation::WalkStep::SkipDescendants;
                        }
                        logListingLine("   -> " + entryPath);
                        return foundation::WalkStep::SkipDescendants;
                    });
                    if (!walked)
                        workError = MVNError(MVNErrorCodeFileAccessFailed,
                                             "Couldn't create directory enumerator for path: " + path);
                });
            logListingLine(std::string(52, '-'));
            // A coordination error goes first; workError matters when the coordinated callback ran
            // but could not list the folder.
            std::optional<Error> error = !coordinationError.domain.empty() ? std::optional<Error>(coordinationError) : workError;
            error = specializedErrorForCocoaError(error);
            if (error) finish(std::nullopt, error);
            else finish(std::move(items), std::nullopt);
        },
        [finish](const Error& error) { finish(std::nullopt, error); });
}

namespace {

// Folds the outcome of a coordinated change into one error. The coordination error comes first
// because the callback may not have run then, leaving fileError empty. The callers start ok as
// false, so work that did not run is not taken for success.
std::optional<Error> resultOf(const Error& coordinationError, bool ok, const Error& fileError) {
    if (!coordinationError.domain.empty()) return coordinationError;
    if (!ok) return fileError;
    return std::nullopt;
}

}  // namespace

void MVNICloudFileSystem::createDirectoryAtPath(const std::string& path, MVNCloudCompletion completion) {
    auto self = shared_from_this();
    enqueueFileOperation(
        [self, path, completion] {
            const std::string full = self->fullPathForPath(path);
            // Without descendants, as a newly created folder has no contents to be reported.
            self->noteLocallyModified(full, false);
            Error coordinationError, fileError;
            bool ok = false;
            mvn_coordinateWritingItemAtURL(self->coordinator(), full, FileCoordinator::WritingDefault, kCoordinationTimeout,
                                           &coordinationError, [&](const std::string& url) {
                                               ok = foundation::createDirectory(url, false, &fileError);
                                           });
            self->dispatchCompletion(completion, specializedErrorForCocoaError(resultOf(coordinationError, ok, fileError)));
        },
        [self, completion](const Error& error) { self->dispatchCompletion(completion, error); });
}

void MVNICloudFileSystem::removeItemAtPath(const std::string& path, MVNCloudCompletion completion) {
    auto self = shared_from_this();
    enqueueFileOperation(
        [self, path, completion] {
            const std::string full = self->fullPathForPath(path);
            // With descendants: removing the folder "a" that holds "a/1" is reported for both
            // paths, and an unannounced "a/1" would be taken for another device's change.
            self->noteLocallyModified(full, true);
            Error coordinationError, fileError;
            bool ok = false;
            mvn_coordinateWritingItemAtURL(self->coordinator(), full, FileCoordinator::WritingForDeleting,
                                           kCoordinationTimeout, &coordinationError, [&](const std::string& url) {
                                               ok = foundation::removeItem(url, &fileError);
                                           });
            self->dispatchCompletion(completion, specializedErrorForCocoaError(resultOf(coordinationError, ok, fileError)));
        },
        [self, completion](const Error& error) { self->dispatchCompletion(completion, error); });
}

void MVNICloudFileSystem::uploadLocalFile(const std::string& localPath, const std::string& path,
                                          MVNCloudCompletion completion) {
    auto self = shared_from_this();
    enqueueFileOperation(
        [self, localPath, path, completion] {
            const std::string full = self->fullPathForPath(path);
            // Only the target in the cloud folder is noted, since the local file is merely read.
            self->noteLocallyModified(full, false);
            Error coordinationError, fileError;
            bool ok = false;
            // Copied beside the target and renamed over it: the cloud path holds the old file or the new one.
            mvn_coordinateReadingItemAtURL(self->coordinator(), localPath, FileCoordinator::ReadingDefault, full,
                                           FileCoordinator::WritingForReplacing, kCoordinationTimeout, &coordinationError,
                                           [&](const std::string& reading, const std::string& writing) {
                                               ok = foundation::copyRegularFile(reading, writing, true, &fileError);
                                           });
            self->dispatchCompletion(completion, specializedErrorForCocoaError(resultOf(coordinationError, ok, fileError)));
        },
        [self, completion](const Error& error) { self->dispatchCompletion(completion, error); });
}

void MVNICloudFileSystem::downloadFromPath(const std::string& path, const std::string& localPath,
                                           MVNCloudCompletion completion) {
    auto self = shared_from_this();
    enqueueFileOperation(
        [self, localPath, path, completion] {
            // No path is noted as locally modified here, because the cloud folder is read and the
            // writing goes to localPath.
            const std::string full = self->fullPathForPath(path);
            Error coordinationError, fileError;
            bool ok = false;
            mvn_coordinateReadingItemAtURL(self->coordinator(), full, FileCoordinator::ReadingDefault, localPath,
                                           FileCoordinator::WritingForReplacing, kCoordinationTimeout, &coordinationError,
                                           [&](const std::string& reading, const std::string& writing) {
                                               ok = foundation::copyRegularFile(reading, writing, true, &fileError, [] {
                                                   MVNCheckpoint(kMVNCheckpointDownloadCopying);
                                               });
                                           });
            self->dispatchCompletion(completion, specializedErrorForCocoaError(resultOf(coordinationError, ok, fileError)));
        },
        [self, completion](const Error& error) { self->dispatchCompletion(completion, error); });
}

// Monitoring and downloads.

bool MVNICloudFileSystem::isMonitoring() const { return metadataQuery_ != nullptr; }

// Can be called while monitoring is on, and then starts over with a new query. The calls in this
// code arrive on the main queue, as do those of stopMonitoring, and metadataQuery_ is not guarded
// by lock_, so new callers have to keep to that queue.
void MVNICloudFileSystem::startMonitoringMetadata() {
    stopMonitoring();
    auto root = rootDirectoryURL();
    // Without a root there is nothing to query; the earlier monitoring has been stopped by now and
    // stays off.
    if (!root) return;
    metadataQuery_ = std::make_shared<services::CloudItemQuery>(documents_, *root);
    std::weak_ptr<MVNICloudFileSystem> weak = shared_from_this();
    auto onNotice = [weak](const foundation::Notification&) {
        auto self = weak.lock();
        // A notice may still be on its way when monitoring stops; the empty query then turns it
        // away.
        if (!self || !self->metadataQuery_) return;
        // A second owner, so that the query lives until enableUpdates has been called, even if
        // metadataQuery_ is reset in the meantime.
        auto query = self->metadataQuery_;
        // Holds the results still while initiateDownloads loops over them.
        query->disableUpdates();
        self->initiateDownloads();
        query->enableUpdates();
    };
    // Both observers are registered before the query starts, so its first notice is not missed,
    // and they are tied to this query, so notices of a former one do not count.
    gatheringObserver_ =
        center_->addObserver(services::CloudItemQuery::kDidFinishGatheringNotification, metadataQuery_.get(), onNotice);
    updateObserver_ = center_->addObserver(services::CloudItemQuery::kDidUpdateNotification, metadataQuery_.get(), onNotice);
    metadataQuery_->start();
    FileCoordinator::addFilePresenter(shared_from_this());
}

// Does nothing when monitoring is off, so callers need not ask first. The observers are removed
// before the query they were registered for is released, and the presenter's queued callbacks are
// dropped as well.
void MVNICloudFileSystem::stopMonitoring() {
    if (!metadataQuery_) return;
    metadataQuery_->disableUpdates();
    metadataQuery_->stop();
    gatheringObserver_.remove();
    updateObserver_.remove();
    metadataQuery_.reset();
    presenterQueue_->cancelAllOperations();
    FileCoordinator::removeFilePresenter(this);
}

// Asks the client for the files the query lists, skipping those already under way. It runs on the
// gathering notice and on each update notice, so the same file comes by repeatedly and the two
// sets below have to keep its request from being repeated.
void MVNICloudFileSystem::initiateDownloads() {
    if (!metadataQuery_) return;
    auto container = documents_->containerFolderPath(ubiquityContainerIdentifier_);
    auto root = rootDirectoryURL();
    for (const auto& result : metadataQuery_->results()) {
        const std::string url = result.url;
        // Only names kept inside the root are acted on.
        if (!container || !root || url.compare(0, root->size() + 1, *root + "/") != 0) continue;
        {
            std::lock_guard guard(lock_);
            // handlingURLs_ covers the time from here to the client's answer, downloadingURLs_ the
            // time from there until the download counts as ended.
            if (downloadingURLs_.count(url) || handlingURLs_.count(url)) continue;
            handlingURLs_.insert(url);
        }
        // Clamped because a value above 100 would make the share negative, and converting a
        // negative double to an unsigned integer is undefined.
        const double percent = std::clamp(result.percentDownloaded, 0.0, 100.0);
        // The bytes still missing: a file of 1000 bytes at 25 percent has a share of 750.
        const uint64_t share = static_cast<uint64_t>((1.0 - percent / 100.0) * static_cast<double>(result.size));
        // Relative to the container, not to the root: with the container "/c", the file
        // "/c/Root/a" is asked for as "Root/a".
        const std::string name = url.substr(container->size() + 1);
        std::weak_ptr<MVNICloudFileSystem> weak = shared_from_this();
        // Requests go out from a queue of their own, so the loop over the results does not wait
        // for the client.
        initiatingDownloadsQueue_->async([weak, url, name, share] {
            auto self = weak.lock();
            if (!self) return;
            Error error;
            auto client = self->documents_->client();
            auto folder = self->documents_->folderID();
            // The && stops at the first missing part, so prio is called only with a client and a
            // folder. If it was not called, the next line supplies the error it would have set.
            bool started = client && folder && client->prio(*folder, name, &error);
            if (!client || !folder) error = MVNError(MVNErrorCodeConnectionError, "syncthing is not configured");
            // Taken after prio, so the lock is not held during the request. The URL leaves one set
            // and enters the other under a single hold, so a concurrent initiateDownloads does not
            // find it in neither and ask twice.
            std::lock_guard guard(self->lock_);
            self->handlingURLs_.erase(url);
            // The URL is now in neither set, so the next notice from the query tries it again.
            if (!started) {
                MVN_LOG_WARNING("Error starting download: " + error.localizedDescription());
                return;
            }
            self->downloadingURLs_.insert(url);
            ++self->startedDownloads_;
            self->bytesRemainingToDownload_ += share;
            self->postProgressNotificationIfNecessary();
            // Queued after the URL has entered downloadingURLs_. The share goes along so that the
            // end of the download takes off the same amount that was added above.
            self->downloadTrackingQueue_->addOperation([weak, url, share] {
                if (auto alive = weak.lock()) alive->trackDownload(url, share);
            });
        });
    }
}

// The download counts as ended when a coordinated read of its file is granted, or when that
// attempt is given up. downloadTrackingQueue_ runs one operation at a time, so the downloads are
// waited for one after another.
void MVNICloudFileSystem::trackDownload(const std::string& url, uint64_t share) {
    Error coordinationError;
    bool counted = false;
    // The last download's end schedules the update notice under the lock, so whoever sees no download left
    // also finds that notice on the main queue.
    auto finish = [&] {
        // The helpers called below lock lock_ again on the same thread, so it has to be a
        // recursive mutex.
        std::lock_guard guard(lock_);
        const bool last = removeDownloadingURL(url, share);
        postProgressNotificationIfNecessary();
        if (last) scheduleDidDownloadNotification();
    };
    mvn_coordinateReadingItemAtURL(coordinator(), url, FileCoordinator::ReadingDefault, kCoordinationTimeout,
                                   &coordinationError, [&](const std::string&) {
                                       finish();
                                       // Keeps finish from running a second time after the read; a
                                       // repeat would subtract the share twice.
                                       counted = true;
                                   });
    // Given up or failed: the download counts as ended, so the update notice still comes.
    if (!counted) finish();
}

// Returns true when no download is left, which tells trackDownload to schedule the update notice.
bool MVNICloudFileSystem::removeDownloadingURL(const std::string& url, uint64_t bytes) {
    std::lock_guard guard(lock_);
    downloadingURLs_.erase(url);
    // The total is unsigned, so taking off more than is left gives 0 instead of wrapping around:
    // 300 less 500 becomes 0.
    bytesRemainingToDownload_ = bytes > bytesRemainingToDownload_ ? 0 : bytesRemainingToDownload_ - bytes;
    if (!downloadingURLs_.empty()) return false;
    // A total set from elsewhere may leave a remainder; with no download left it has to read 0.
    bytesRemainingToDownload_ = 0;
    return true;
}

void MVNICloudFileSystem::postProgressNotificationIfNecessary() {
    std::lock_guard guard(lock_);
    const foundation::Date now = foundation::currentClock()->now();
    // Without an earlier date the notice goes out at once. After one at second 100, a call at 105
    // is dropped and a call at 106 posts again. Dropped calls are not made up for later;
    // postDidDownloadNotification sends a closing progress notice instead.
    if (lastProgressNotificationDate_ && now.timeIntervalSinceReferenceDate() - lastProgressNotificationDate_->timeIntervalSinceReferenceDate() <= kProgressInterval) return;
    lastProgressNotificationDate_ = now;
    std::weak_ptr<MVNICloudFileSystem> weak = weak_from_this();
    mainQueue_->async([weak] {
        if (auto self = weak.lock()) self->postDidMakeDownloadProgressNotification();
    });
}

void MVNICloudFileSystem::postDidMakeDownloadProgressNotification() {
    center_->post(kMVNICloudFileSystemDidMakeDownloadProgressNotification, this);
}

// Restarts the countdown to the update notice, so a burst of changes ends in a single one:
// schedulings at seconds 0, 3 and 4 lead to a notice at second 9.
void MVNICloudFileSystem::scheduleDidDownloadNotification(bool foreign) {
    std::weak_ptr<MVNICloudFileSystem> weak = weak_from_this();
    // The timer is replaced on the main queue, where it also fires, so cancelling and firing
    // cannot overlap.
    mainQueue_->async([weak, foreign] {
        auto self = weak.lock();
        if (!self) return;
        self->pendingDidDownload_.cancel();
        self->didDownloadPosted_ = false;
        self->pendingDidDownload_ = self->mainQueue_->after(kDidDownloadDelay, [weak] {
            if (auto alive = weak.lock()) alive->postDidDownloadNotification();
        });
        // Raised after the timer is set, so whoever sees the new count can rely on a notice being
        // scheduled.
        if (foreign) ++self->foreignChanges_;
    });
}

void MVNICloudFileSystem::postDidDownloadNotification() {
    didDownloadPosted_ = true;
    {
        std::lock_guard guard(lock_);
        // Sent without regard to the interval, so that listeners learn the final state before the
        // update notice.
        postDidMakeDownloadProgressNotification();
        // Forgetting the date lets the next download report its first progress at once.
        lastProgressNotificationDate_.reset();
        center_->post(kMVNICloudFileSystemDidUpdateFilesNotification, this);
    }
    // A new query gathers the files afresh, and its first notice leads back to initiateDownloads,
    // which picks up what has arrived in the meantime.
    startMonitoringMetadata();
}

void MVNICloudFileSystem::presentedSubitemDidChangeAtURL(const std::string& url) {
    const std::string path = data::standardizedPath(url);
    bool schedule = false;
    {
        std::lock_guard guard(lock_);
        // A path found in the set is this device's own change, and the entry is used up by its
        // first report; a second report of the same path counts as foreign. While downloads are
        // under way nothing is scheduled, because the end of the last one brings the notice.
        if (!locallyModifiedPaths_.erase(path)) schedule = downloadingURLs_.empty();
    }
    if (schedule) scheduleDidDownloadNotification(true);
    // Marked heard once its scheduling is on the main queue.
    std::lock_guard guard(lock_);
    heardPaths_.insert(path);
    // Counts just the changes that scheduled a notice, so a foreign change during a download shows
    // up in heardPaths_ but not here.
    if (schedule) ++foreignChangesByPath_[path];
}

std::set<std::string> MVNICloudFileSystem::downloadingURLs() const {
    // The copy is made under the lock, so the caller can go through it while the queues keep
    // changing the original.
    std::lock_guard guard(lock_);
    return downloadingURLs_;
}

std::set<std::string> MVNICloudFileSystem::handlingURLs() const {
    std::lock_guard guard(lock_);
    return handlingURLs_;
}

bool MVNICloudFileSystem::hasHeardChangeAt(const std::string& fullPath) const {
    std::lock_guard guard(lock_);
    return heardPaths_.count(data::standardizedPath(fullPath)) > 0;
}

int MVNICloudFileSystem::foreignChangeCountAt(const std::string& fullPath) const {
    std::lock_guard guard(lock_);
    // find instead of [], which would add an entry and is not possible in a const method. A path
    // without an entry counts as 0.
    auto found = foreignChangesByPath_.find(data::standardizedPath(fullPath));
    return found == foreignChangesByPath_.end() ? 0 : found->second;
}

std::set<std::string> MVNICloudFileSystem::locallyModifiedPaths() const {
    std::lock_guard guard(lock_);
    // What remains in the set are announced changes that the presenter has not yet been told
    // about.
    return locallyModifiedPaths_;
}
