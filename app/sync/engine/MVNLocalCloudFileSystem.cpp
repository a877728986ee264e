#include "app/sync/engine/MVNLocalCloudFileSystem.h"

#include <pwd.h>
#include <unistd.h>

#include "app/sync/engine/MVNCheckpoint.h"
#include "platform/foundation/FileManager.h"

using foundation::Error;

MVNLocalCloudFileSystem::MVNLocalCloudFileSystem(std::string rootDirectory, std::shared_ptr<foundation::Queue> mainQueue)
    : rootDirectory_(std::move(rootDirectory)), mainQueue_(mainQueue ? std::move(mainQueue) : foundation::Queue::main()) {}

std::string MVNLocalCloudFileSystem::fullPathForPath(const std::string& path) const {
    if (path.empty()) return rootDirectory_;
    if (path.front() == '/') return rootDirectory_ + path;
    return rootDirectory_ + "/" + path;
}

std::optional<std::string> MVNLocalCloudFileSystem::identityToken() const {
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return std::string(found->pw_name);
    return std::nullopt;
}

void MVNLocalCloudFileSystem::finish(MVNCloudCompletion completion, std::optional<Error> error) {
    if (!completion) return;
    mainQueue_->async([completion = std::move(completion), error = std::move(error)] { completion(error); });
}

void MVNLocalCloudFileSystem::connect(MVNCloudCompletion completion) { finish(std::move(completion), std::nullopt); }

void MVNLocalCloudFileSystem::fileExistsAtPath(const std::string& path, MVNCloudExistsCompletion completion) {
    const std::string full = fullPathForPath(path);
    bool exists = foundation::fileExists(full);
    bool directory = exists && foundation::isDirectory(full);
    if (!completion) return;
    mainQueue_->async([completion = std::move(completion), exists, directory] { completion(exists, directory, std::nullopt); });
}

void MVNLocalCloudFileSystem::contentsOfDirectoryAtPath(const std::string& path, MVNCloudListingCompletion completion) {
    std::vector<MVNCloudItemPtr> items;
    auto join = [&](const std::string& name) { return path.empty() || path.back() == '/' ? path + name : path + "/" + name; };
    foundation::walkDirectory(fullPathForPath(path), [&](const foundation::DirectoryWalkItem& item) {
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
    if (!completion) return;
    mainQueue_->async([completion = std::move(completion), items = std::move(items)] { completion(items, std::nullopt); });
}

void MVNLocalCloudFileSystem::createDirectoryAtPath(const std::string& path, MVNCloudCompletion completion) {
    Error error;
    bool ok = foundation::createDirectory(fullPathForPath(path), false, &error);
    finish(std::move(completion), ok ? std::nullopt : std::optional<Error>(error));
}

void MVNLocalCloudFileSystem::removeItemAtPath(const std::string& path, MVNCloudCompletion completion) {
    Error error;
    bool ok = foundation::removeItem(fullPathForPath(path), &error);
    finish(std::move(completion), ok ? std::nullopt : std::optional<Error>(error));
}

void MVNLocalCloudFileSystem::uploadLocalFile(const std::string& localPath, const std::string& path,
                                              MVNCloudCompletion completion) {
    Error error;
    bool ok = foundation::copyRegularFile(localPath, fullPathForPath(path), false, &error);
    finish(std::move(completion), ok ? std::nullopt : std::optional<Error>(error));
}

void MVNLocalCloudFileSystem::uploadLocalFiles(std::vector<std::pair<std::string, std::string>> files,
                                               MVNCloudBatchCompletion completion) {
    // Copied as uploadLocalFile copies, with one flush for all of them.
    foundation::AtomicFileBatch batch;
    Error error;
    bool ok = true;
    for (const auto& [local, path] : files)
        if (!(ok = batch.addCopy(local, fullPathForPath(path), false, &error))) break;
    // What was copied before a failure still goes in, as one upload after another would have left it.
    Error commitError;
    const bool committed = batch.commit(&commitError);
    const std::size_t done = batch.placedCount();
    std::optional<Error> failure;
    if (!committed) failure = commitError;
    else if (!ok) failure = error;
    if (!completion) return;
    mainQueue_->async([completion = std::move(completion), done, failure = std::move(failure)] { completion(done, failure); });
}

void MVNLocalCloudFileSystem::downloadFromPath(const std::string& path, const std::string& localPath,
                                               MVNCloudCompletion completion) {
    Error error;
    bool ok = foundation::copyRegularFile(fullPathForPath(path), localPath, false, &error,
                                          [] { MVNCheckpoint(kMVNCheckpointDownloadCopying); });
    finish(std::move(completion), ok ? std::nullopt : std::optional<Error>(error));
}
