#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/NotificationCenter.h"

// What a listing gives for one entry: a file or a directory, with its path within the file system's root.
class MVNCloudItem {
public:
    virtual ~MVNCloudItem() = default;
    virtual bool isDirectory() const = 0;
    // The object's default description, "\r", then "name: value; \r" per property.
    virtual std::string description() const = 0;
    std::string path;
    std::string name;
};
using MVNCloudItemPtr = std::shared_ptr<MVNCloudItem>;

class MVNCloudFile : public MVNCloudItem, public foundation::KeyedArchivable {
public:
    bool isDirectory() const override { return false; }
    std::string description() const override;
    std::shared_ptr<MVNCloudFile> copy() const;

    // Keyed archive: "classVersion" 0, "path", "name", "sizeNumber" (absent: size 0).
    std::string archiveClassName() const override { return "MVNCloudFile"; }
    void encodeWithCoder(foundation::KeyedEncoder& coder) const override;
    static foundation::KeyedClassSet archiveClasses();

    uint64_t size = 0;
};

class MVNCloudDirectory : public MVNCloudItem {
public:
    bool isDirectory() const override { return true; }
    std::string description() const override;
    // Declared for the entries; no listing fills it.
    std::optional<std::vector<MVNCloudItemPtr>> contents;
};

// Completions run once on the main queue (the file system's), and may be empty.
using MVNCloudCompletion = std::function<void(std::optional<foundation::Error>)>;
using MVNCloudBatchCompletion = std::function<void(std::size_t done, std::optional<foundation::Error>)>;
using MVNCloudExistsCompletion = std::function<void(bool exists, bool isDirectory, std::optional<foundation::Error>)>;
using MVNCloudListingCompletion =
    std::function<void(std::optional<std::vector<MVNCloudItemPtr>> contents, std::optional<foundation::Error>)>;

// Told when the identity token is about to change and once it has ("identityToken").
inline constexpr const char* kMVNCloudFileSystemIdentityTokenKey = "identityToken";
inline constexpr const char* kMVNCloudFileSystemIdentityWillChange = "MVNCloudFileSystemIdentityTokenWillChange";
inline constexpr const char* kMVNCloudFileSystemIdentityDidChange = "MVNCloudFileSystemIdentityTokenDidChange";

// The one way the engine reaches the shared cloud folder. Paths are "/"-separated and absolute within the file
// system's root; local paths are absolute paths on the device.
class MVNCloudFileSystem {
public:
    virtual ~MVNCloudFileSystem() = default;

    virtual bool isConnected() const = 0;
    // The signed-in cloud user (a string: the account name here, the folder's identifier elsewhere); nothing
    // when none is known.
    virtual std::optional<std::string> identityToken() const = 0;
    // Observers of the token, told will, then did, on the main queue's thread that changes it.
    foundation::NotificationObserver addIdentityTokenObserver(std::function<void(bool didChange)> observer);

    virtual void connect(MVNCloudCompletion completion) = 0;
    virtual void fileExistsAtPath(const std::string& path, MVNCloudExistsCompletion completion) = 0;
    // One item per child, names beginning with "." left out, in no set order.
    virtual void contentsOfDirectoryAtPath(const std::string& path, MVNCloudListingCompletion completion) = 0;
    virtual void createDirectoryAtPath(const std::string& path, MVNCloudCompletion completion) = 0;
    virtual void removeItemAtPath(const std::string& path, MVNCloudCompletion completion) = 0;
    virtual void uploadLocalFile(const std::string& localPath, const std::string& path, MVNCloudCompletion completion) = 0;
    // Several uploads (local path, path) in order, stopping at the first failure: the completion gets how many
    // are in place, and the error of the next one. One at a time through uploadLocalFile unless the file system
    // has a way to place them together.
    virtual void uploadLocalFiles(std::vector<std::pair<std::string, std::string>> files, MVNCloudBatchCompletion completion);
    virtual void downloadFromPath(const std::string& path, const std::string& localPath, MVNCloudCompletion completion) = 0;

    // Optional members: a caller asks supports…() before sending them.
    virtual bool supportsInitialPreparation() const { return false; }
    virtual void performInitialPreparation(MVNCloudCompletion completion);
    virtual bool supportsRepairMervionDirectory() const { return false; }
    virtual void repairMervionDirectory(const std::string& path, MVNCloudCompletion completion);

protected:
    // For a file system whose token changes: tells the observers "will", runs the change, then tells "did".
    void changeIdentityToken(const std::function<void()>& change);

private:
    std::shared_ptr<foundation::NotificationCenter> identityCenter_ = std::make_shared<foundation::NotificationCenter>();
};
