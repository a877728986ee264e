/*
 * Serves the cloud file system's operations from a plain directory on the local disk. Paths are
 * resolved against the root on the caller's thread, the disk work then runs on one serial queue,
 * and the outcome is handed to the completion on the main queue. Operations therefore take effect
 * in the order they were called, and a completion may be empty, in which case the work still runs.
 * Errors travel as optional values, with nothing meaning success.
 */
#include "app/sync/engine/MVNLocalCloudFileSystem.h"

#include <pwd.h>
#include <unistd.h>

#include "app/sync/engine/MVNCheckpoint.h"
#include "app/sync/engine/MVNEventStore.h"
#include "platform/foundation/FileManager.h"

using foundation::Error;

// A null main queue falls back to the process's main queue; passing another one moves where
// completions are delivered.
MVNLocalCloudFileSystem::MVNLocalCloudFileSystem(std::string rootDirectory, std::shared_ptr<foundation::Queue> mainQueue)
    : rootDirectory_(std::move(rootDirectory)),
      mainQueue_(mainQueue ? std::move(mainQueue) : foundation::Queue::main()),
      fileQueue_(foundation::Queue::makeSerial(std::string(kMVNReverseDomainPrefix) + "mervions.localcloud")) {}

// With root "/r", both "a/b" and "/a/b" give "/r/a/b", and an empty path gives "/r" itself.
// Nothing else is normalised, so a trailing slash stays.
std::string MVNLocalCloudFileSystem::fullPathForPath(const std::string& path) const {
    if (path.empty()) return rootDirectory_;
    if (path.front() == '/') return rootDirectory_ + path;
    return rootDirectory_ + "/" + path;
}

std::optional<std::string> MVNLocalCloudFileSystem::identityToken() const {
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    // getpwuid_r also returns 0 when the user has no entry, so `found` has to be checked as well.
    // The name points into `buffer`, hence the copy into a string before returning.
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return std::string(found->pw_name);
    return std::nullopt;
}

// Shared path of the operations that report just an error: `work` runs on the file queue and its
// result is moved on to the main queue.
void MVNLocalCloudFileSystem::run(std::function<std::optional<Error>()> work, MVNCloudCompletion completion) {
    // Only values go along: the file system may be let go before its queue has run dry.
    fileQueue_->async([work = std::move(work), completion = std::move(completion), main = mainQueue_] {
        auto error = work();
        if (completion) main->async([completion, error = std::move(error)] { completion(error); });
    });
}

void MVNLocalCloudFileSystem::connect(MVNCloudCompletion completion) {
    // Has nothing to set up, but still goes through the file queue, so its completion comes after
    // the work queued before it.
    run([]() -> std::optional<Error> { return std::nullopt; }, std::move(completion));
}

void MVNLocalCloudFileSystem::fileExistsAtPath(const std::string& path, MVNCloudExistsCompletion completion) {
    fileQueue_->async([full = fullPathForPath(path), completion = std::move(completion), main = mainQueue_] {
        const bool exists = foundation::fileExists(full);
        // The type is asked for only when something exists, so a missing path reports false for
        // both and no error.
        const bool directory = exists && foundation::isDirectory(full);
        if (completion) main->async([completion, exists, directory] { completion(exists, directory, std::nullopt); });
    });
}

void MVNLocalCloudFileSystem::contentsOfDirectoryAtPath(const std::string& path, MVNCloudListingCompletion completion) {
    fileQueue_->async([path, full = fullPathForPath(path), completion = std::move(completion), main = mainQueue_] {
        std::vector<MVNCloudItemPtr> items;
        // Keeps item paths in the caller's terms, without the root, so they can be passed back to
        // the other methods: "a" and "a/" both give "a/x" for x, and an empty path gives "x".
        auto join = [&](const std::string& name) { return path.empty() || path.back() == '/' ? path + name : path + "/" + name; };
        foundation::walkDirectory(full, [&](const foundation::DirectoryWalkItem& item) {
            // Hidden entries are left out. As each branch skips descendants, the walk stays at one
            // level and `relativePath` is a bare name.
            if (item.relativePath.rfind(".", 0) == 0) return foundation::WalkStep::SkipDescendants;
            if (item.type == foundation::FileItemType::Folder) {
                auto directory = std::make_shared<MVNCloudDirectory>();
                directory->name = item.relativePath;
                directory->path = join(item.relativePath);
                items.push_back(directory);
                return foundation::WalkStep::SkipDescendants;
            }
            // Links, FIFOs and devices are nothing the cloud holds.
            if (item.type == foundation::FileItemType::RegularFile) {
                auto file = std::make_shared<MVNCloudFile>();
                file->name = item.relativePath;
                file->path = join(item.relativePath);
                file->size = item.size;
                items.push_back(file);
            }
            return foundation::WalkStep::SkipDescendants;
        });
        if (completion) main->async([completion, items = std::move(items)] { completion(items, std::nullopt); });
    });
}

void MVNLocalCloudFileSystem::createDirectoryAtPath(const std::string& path, MVNCloudCompletion completion) {
    run([full = fullPathForPath(path)]() -> std::optional<Error> {
        Error error;
        if (foundation::createDirectory(full, false, &error)) return std::nullopt;
        return error;
    }, std::move(completion));
}

void MVNLocalCloudFileSystem::removeItemAtPath(const std::string& path, MVNCloudCompletion completion) {
    run([full = fullPathForPath(path)]() -> std::optional<Error> {
        Error error;
        if (foundation::removeItem(full, &error)) return std::nullopt;
        return error;
    }, std::move(completion));
}

void MVNLocalCloudFileSystem::uploadLocalFile(const std::string& localPath, const std::string& path,
                                              MVNCloudCompletion completion) {
    run([localPath, full = fullPathForPath(path)]() -> std::optional<Error> {
        Error error;
        if (foundation::copyRegularFile(localPath, full, false, &error)) return std::nullopt;
        return error;
    }, std::move(completion));
}

void MVNLocalCloudFileSystem::uploadLocalFiles(std::vector<std::pair<std::string, std::string>> files,
                                               MVNCloudBatchCompletion completion) {
    // Resolved before queueing, so the block holds finished paths and needs no pointer to this
    // object.
    for (auto& file : files) file.second = fullPathForPath(file.second);
    fileQueue_->async([files = std::move(files), completion = std::move(completion), main = mainQueue_] {
        // Copied as uploadLocalFile copies, with one flush for all of them.
        foundation::AtomicFileBatch batch;
        Error error;
        bool ok = true;
        // Stops at the first file that cannot be added; `error` then holds its reason and later
        // files are not tried.
        for (const auto& [local, full] : files)
            if (!(ok = batch.addCopy(local, full, false, &error))) break;
        // What was copied before a failure still goes in, as one upload after another would have left it.
        Error commitError;
        const bool committed = batch.commit(&commitError);
        // Read after the commit, so it tells how many files reached their place. If the third of
        // five cannot be added and the commit succeeds, the completion gets the count for the
        // first two together with the third's error.
        const std::size_t done = batch.placedCount();
        std::optional<Error> failure;
        // A commit error takes precedence over an earlier copy error, so only one of the two is
        // reported.
        if (!committed) failure = commitError;
        else if (!ok) failure = error;
        if (completion) main->async([completion, done, failure = std::move(failure)] { completion(done, failure); });
    });
}

void MVNLocalCloudFileSystem::downloadFromPath(const std::string& path, const std::string& localPath,
                                               MVNCloudCompletion completion) {
    // Only the cloud side is resolved against the root; `localPath` is used as given.
    run([full = fullPathForPath(path), localPath]() -> std::optional<Error> {
        Error error;
        if (foundation::copyRegularFile(full, localPath, false, &error, [] { MVNCheckpoint(kMVNCheckpointDownloadCopying); }))
            return std::nullopt;
        return error;
    }, std::move(completion));
}
