#include "tools/syncproof/Transport.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "app/sync/engine/MVNICloudFileSystem.h"
#include "tests/support/SyncthingDevices.h"

namespace fs = std::filesystem;
using testsupport::SyncPeerProcess;

namespace syncproof {
namespace {

std::string listing(const std::string& folder, const std::string& label) {
    std::vector<std::string> names;
    std::error_code error;
    if (!fs::is_directory(folder, error)) return label + ": (none)\n";
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        // A file removed between the walk and its stat is left out (the folder's syncthing may be at work).
        std::error_code statError;
        if (!it->is_regular_file(statError)) continue;
        const auto size = it->file_size(statError);
        if (!statError) names.push_back(fs::relative(it->path(), folder).string() + ":" + std::to_string(size));
    }
    std::sort(names.begin(), names.end());
    std::string text;
    for (const auto& name : names) text += label + ":" + name + "\n";
    return text;
}

// Every device's manager on one folder, the wake-up records beside the engine's root.
class LocalTransport : public Transport {
public:
    std::string name() const override { return "local"; }
    // A table may add devices: their homes are named as they are asked for.
    bool start(const std::string& root, int, int, std::string*) override {
        root_ = root;
        cloud_ = root + "/cloud";
        fs::create_directories(cloud_);
        return true;
    }
    bool addHome(int, std::string*) override { return true; }
    void stop() override {}
    std::string home(int device) const override { return root_ + "/" + std::string(1, static_cast<char>('a' + device)); }
    std::unique_ptr<SyncPeerProcess> startPeer(int device, const std::vector<std::string>& more) override {
        return SyncPeerProcess::app(home(device), cloud_, more);
    }
    std::string folder() const override { return cloud_; }
    bool carry(std::string*) override { return true; }
    std::string engineListing() const override { return listing(cloud_ + "/MainStore", "cloud"); }
    bool namesFolderFile(const std::string& text) const override { return text.find(cloud_ + "/") != std::string::npos; }

private:
    std::string root_, cloud_;
};

// One container per home, one syncthing per home on loopback; each app runs over its home's cloud drive and
// its wake-up records in that container, as the app does.
class SyncthingTransport : public Transport {
public:
    std::string name() const override { return "syncthing"; }
    // Every home, spare ones too, is made (and known to every instance's configuration) at the start; a spare
    // home's instance runs only once its device is added.
    bool start(const std::string& root, int devices, int spare, std::string* why) override {
        try {
            devices_ = std::make_unique<testsupport::SyncthingDevices>(root, devices + spare);
        } catch (const std::exception& e) {
            *why = std::string("the syncthing homes could not be made: ") + e.what();
            return false;
        }
        for (int i = 0; i < devices; ++i)
            if (!devices_->start(i)) {
                *why = "a syncthing instance did not answer";
                return false;
            }
        if (!devices_->waitAllConnected()) {
            *why = "the syncthing instances did not connect";
            return false;
        }
        return true;
    }
    bool addHome(int device, std::string* why) override {
        if (!devices_ || device >= devices_->count()) {
            *why = "no spare syncthing home for device " + std::to_string(device);
            return false;
        }
        if (!devices_->start(device) || !devices_->waitAllConnected()) {
            *why = "the syncthing instance of device " + std::to_string(device) + " did not join the others";
            return false;
        }
        return carry(why);
    }
    void stop() override { devices_.reset(); }
    std::string home(int device) const override { return (*devices_)[device].home; }
    std::unique_ptr<SyncPeerProcess> startPeer(int device, const std::vector<std::string>& more) override {
        std::vector<std::string> arguments{"--app", "--home", (*devices_)[device].home};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return std::make_unique<SyncPeerProcess>(arguments);
    }
    bool carry(std::string* why) override {
        if (devices_->waitCarried(120)) return true;
        *why = "syncthing did not carry the folders' files within 120 s";
        return false;
    }
    std::string engineListing() const override {
        std::string text;
        for (int i = 0; i < devices_->count(); ++i)
            if (devices_->running(i)) text += listing((*devices_)[i].folder + "/" + kMVNICloudDefaultRootName + "/MainStore", (*devices_)[i].name);
        return text;
    }
    bool namesFolderFile(const std::string& text) const override {
        for (int i = 0; i < devices_->count(); ++i)
            if (text.find((*devices_)[i].folder + "/") != std::string::npos) return true;
        return false;
    }

private:
    std::unique_ptr<testsupport::SyncthingDevices> devices_;
};

}  // namespace

std::unique_ptr<Transport> makeTransport(const std::string& name) {
    if (name == "local") return std::make_unique<LocalTransport>();
    if (name == "syncthing") return std::make_unique<SyncthingTransport>();
    return nullptr;
}

}  // namespace syncproof
