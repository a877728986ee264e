/*
 * Implements the parts of the cloud layer that do not depend on a particular backend: descriptions
 * and keyed archiving of listing items, notices about the identity token, and a batch upload built
 * on the single-file one. The batch walks its list through a shared run object, each callback
 * starting the next file, so its uploads do not overlap. The two optional operations throw here,
 * so a file system that reports support for one has to override it too.
 */
#include "app/sync/engine/MVNCloudFileSystem.h"

#include <cstdio>

#include "app/sync/engine/MVNFoundation.h"
#include "platform/foundation/Queue.h"

namespace {

std::string defaultDescription(const char* className, const void* object) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "<%s: %p>", className, object);
    return buffer;
}

}  // namespace

std::string MVNCloudFile::description() const {
    return defaultDescription("MVNCloudFile", this) + "\r" + "path: " + path + "; \r" + "name: " + name + "; \r" +
           "size: " + std::to_string(size) + "; \r";
}

std::shared_ptr<MVNCloudFile> MVNCloudFile::copy() const {
    auto copy = std::make_shared<MVNCloudFile>();
    copy->path = path;
    copy->name = name;
    copy->size = size;
    return copy;
}

// The keys written here are the ones archiveClasses() looks up. A key renamed on one side only
// would decode as absent, leaving the path or name unset or the size 0.
void MVNCloudFile::encodeWithCoder(foundation::KeyedEncoder& coder) const {
    coder.encodeInteger("classVersion", 0);
    coder.encodeValue("path", foundation::Value(path));
    coder.encodeValue("name", foundation::Value(name));
    coder.encodeValue("sizeNumber", foundation::Value(static_cast<int64_t>(size)));
}

foundation::KeyedClassSet MVNCloudFile::archiveClasses() {
    foundation::KeyedClassSet classes;
    classes.add<std::shared_ptr<MVNCloudFile>>("MVNCloudFile", [](foundation::KeyedDecoder& decoder)
                                                                   -> std::optional<std::shared_ptr<MVNCloudFile>> {
        auto file = std::make_shared<MVNCloudFile>();
        auto path = decoder.decodeValue("path");
        auto name = decoder.decodeValue("name");
        if (path && path->asString()) file->path = *path->asString();
        if (name && name->asString()) file->name = *name->asString();
        // A missing size leaves 0, but one that is present and not a non-negative integer fails
        // the decoding, because the cast to unsigned would turn -1 into a huge size.
        if (auto size = decoder.decodeValue("sizeNumber")) {
            auto number = size->integerValue();
            if (!number || *number < 0) {
                decoder.fail("sizeNumber is not a size");
                return std::nullopt;
            }
            file->size = static_cast<uint64_t>(*number);
        }
        return file;
    });
    return classes;
}

std::string MVNCloudDirectory::description() const {
    std::string list = "(null)";
    if (contents) {
        list = "(";
        for (const auto& item : *contents) list += "\n    " + (item ? item->description() : std::string("(null)"));
        list += contents->empty() ? ")" : "\n)";
    }
    return defaultDescription("MVNCloudDirectory", this) + "\r" + "path: " + path + "; \r" + "name: " + name + "; \r" +
           "contents: " + list + "; \r";
}

foundation::NotificationObserver MVNCloudFileSystem::addIdentityTokenObserver(std::function<void(bool didChange)> observer) {
    return identityCenter_->addObserver("", this, [observer = std::move(observer)](const foundation::Notification& n) {
        observer(n.name == kMVNCloudFileSystemIdentityDidChange);
    });
}

void MVNCloudFileSystem::changeIdentityToken(const std::function<void()>& change) {
    identityCenter_->post(kMVNCloudFileSystemIdentityWillChange, this);
    change();
    identityCenter_->post(kMVNCloudFileSystemIdentityDidChange, this);
}

namespace {
// next is both the index of the file in transit and the number already in place. With three files
// and a failure of the second, it is 1, and the completion gets 1 and that error.
struct UploadRun {
    std::vector<std::pair<std::string, std::string>> files;
    MVNCloudBatchCompletion completion;
    std::size_t next = 0;
};

void uploadNext(MVNCloudFileSystem* fileSystem, const std::shared_ptr<UploadRun>& run) {
    // An empty list meets this test at once, so its completion runs with 0 before
    // uploadLocalFiles() returns.
    if (run->next == run->files.size()) {
        if (run->completion) run->completion(run->next, std::nullopt);
        return;
    }
    const auto& [local, remote] = run->files[run->next];
    // The callback shares ownership of the run but holds the file system by plain pointer, so the
    // file system has to outlive the batch.
    fileSystem->uploadLocalFile(local, remote, [fileSystem, run](std::optional<foundation::Error> error) {
        if (error) {
            if (run->completion) run->completion(run->next, error);
            return;
        }
        ++run->next;
        uploadNext(fileSystem, run);
    });
}
}  // namespace

void MVNCloudFileSystem::uploadLocalFiles(std::vector<std::pair<std::string, std::string>> files,
                                          MVNCloudBatchCompletion completion) {
    uploadNext(this, std::make_shared<UploadRun>(UploadRun{std::move(files), std::move(completion)}));
}

void MVNCloudFileSystem::performInitialPreparation(MVNCloudCompletion) {
    throw MVNException("performInitialPreparation sent to a file system that does not support it");
}

void MVNCloudFileSystem::repairMervionDirectory(const std::string&, MVNCloudCompletion) {
    throw MVNException("repairMervionDirectory sent to a file system that does not support it");
}
