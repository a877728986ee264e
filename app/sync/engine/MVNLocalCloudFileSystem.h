#pragma once
#include <functional>
#include <memory>
#include <string>

#include "app/sync/engine/MVNCloudFileSystem.h"
#include "platform/foundation/Queue.h"

// A plain local directory in the role of the cloud folder: no coordination, no time limits, always connected.
// Each operation does its file work on a serial queue of the file system's own, in the order the operations
// were asked for, then posts its completion to the main queue: a copy's flush to disk can take a tenth of a
// second, which the main thread would otherwise sit through. The identity token is the account's name. Listings hold regular files and folders only, and a
// download copies only a regular file, so a link planted in the folder never carries a local file out.
class MVNLocalCloudFileSystem : public MVNCloudFileSystem {
public:
    explicit MVNLocalCloudFileSystem(std::string rootDirectory, std::shared_ptr<foundation::Queue> mainQueue = nullptr);

    const std::string& rootDirectory() const { return rootDirectory_; }
    std::string fullPathForPath(const std::string& path) const;

    bool isConnected() const override { return true; }
    std::optional<std::string> identityToken() const override;
    void connect(MVNCloudCompletion completion) override;
    void fileExistsAtPath(const std::string& path, MVNCloudExistsCompletion completion) override;
    void contentsOfDirectoryAtPath(const std::string& path, MVNCloudListingCompletion completion) override;
    void createDirectoryAtPath(const std::string& path, MVNCloudCompletion completion) override;
    void removeItemAtPath(const std::string& path, MVNCloudCompletion completion) override;
    // Fails when something is at the cloud path already; the file arrives whole or not at all.
    void uploadLocalFile(const std::string& localPath, const std::string& path, MVNCloudCompletion completion) override;
    void uploadLocalFiles(std::vector<std::pair<std::string, std::string>> files, MVNCloudBatchCompletion completion) override;
    // Fails when something is at the local path already.
    void downloadFromPath(const std::string& path, const std::string& localPath, MVNCloudCompletion completion) override;

private:
    // Runs `work` on the file queue and hands its error to `completion` on the main queue.
    void run(std::function<std::optional<foundation::Error>()> work, MVNCloudCompletion completion);
    std::string rootDirectory_;
    std::shared_ptr<foundation::Queue> mainQueue_;
    std::shared_ptr<foundation::Queue> fileQueue_;
};
