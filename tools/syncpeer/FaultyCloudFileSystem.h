#pragma once
// A cloud file system that passes everything to another and, when told, makes the shared folder misbehave
// for this device: a download cut at a byte (reported, or silent with the file short), a listed file removed
// before or during its download, one store's new files hidden from the listings for some listings, or only
// its newest new file shown. Each fault is turned on by a command of the peer's and stays until met or lifted.
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/sync/engine/MVNCloudFileSystem.h"
#include "platform/foundation/Value.h"

class FaultyCloudFileSystem : public MVNCloudFileSystem {
public:
    // `root` is the folder the inner file system stands on, for faults that act on the folder itself.
    FaultyCloudFileSystem(std::shared_ptr<MVNCloudFileSystem> inner, std::string root);

    // {"kind":"cut"|"truncate","folder":"events"|"baselines"|"data","byte":N}, {"kind":"vanish","folder":F,
    // "during":bool}, {"kind":"hide"|"newest","store":S,"listings":N}, {"kind":"off"}. Empty, or why refused.
    std::string apply(const foundation::Dictionary& fault);
    // The remote paths the faults met, in order.
    std::vector<std::string> met() const;

    bool isConnected() const override { return inner_->isConnected(); }
    std::optional<std::string> identityToken() const override { return inner_->identityToken(); }
    void connect(MVNCloudCompletion completion) override { inner_->connect(std::move(completion)); }
    void fileExistsAtPath(const std::string& path, MVNCloudExistsCompletion completion) override {
        inner_->fileExistsAtPath(path, std::move(completion));
    }
    void contentsOfDirectoryAtPath(const std::string& path, MVNCloudListingCompletion completion) override;
    void createDirectoryAtPath(const std::string& path, MVNCloudCompletion completion) override {
        inner_->createDirectoryAtPath(path, std::move(completion));
    }
    void removeItemAtPath(const std::string& path, MVNCloudCompletion completion) override {
        inner_->removeItemAtPath(path, std::move(completion));
    }
    void uploadLocalFile(const std::string& localPath, const std::string& path, MVNCloudCompletion completion) override {
        inner_->uploadLocalFile(localPath, path, std::move(completion));
    }
    void downloadFromPath(const std::string& path, const std::string& localPath, MVNCloudCompletion completion) override;
    bool supportsInitialPreparation() const override { return inner_->supportsInitialPreparation(); }
    void performInitialPreparation(MVNCloudCompletion completion) override {
        inner_->performInitialPreparation(std::move(completion));
    }
    bool supportsRepairMervionDirectory() const override { return inner_->supportsRepairMervionDirectory(); }
    void repairMervionDirectory(const std::string& path, MVNCloudCompletion completion) override {
        inner_->repairMervionDirectory(path, std::move(completion));
    }

private:
    struct Transfer {
        std::string kind;  // cut, truncate, vanish
        std::string folder;
        int64_t byte = 0;
        bool during = false;
    };
    struct Listing {
        std::string kind;  // hide, newest
        std::string store;
        int listings = 0;
        std::set<std::string> seen;  // the names of the store's files when the fault was turned on
    };

    std::shared_ptr<MVNCloudFileSystem> inner_;
    std::string root_;
    mutable std::mutex mutex_;
    std::vector<Transfer> transfers_;
    std::vector<Listing> listings_;
    std::vector<std::string> met_;
};
