#pragma once
// A device of the sync engine with its cloud manager over a local folder standing in for the cloud, and one
// merge run as the facade orders its steps, short of the baseline consolidation and the rebase. What the
// devices' stores end up holding, compared: entry store, event store, data files and image store.
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/sync/engine/MVNCloudManager.h"
#include "app/sync/engine/MVNLocalCloudFileSystem.h"
#include "platform/foundation/Crypto.h"
#include "platform/foundation/FileManager.h"
#include "tests/support/SyncDevice.h"

namespace testsupport {

class SyncCloudDevice {
public:
    SyncCloudDevice(const std::string& name, const std::string& root, const std::string& cloud, bool fresh = true)
        : device(std::make_unique<SyncDevice>(name, root, fresh)) {
        auto scope = device->use();
        fileSystem = std::make_shared<MVNLocalCloudFileSystem>(cloud, device->mainQueue);
        manager = std::make_unique<MVNCloudManager>(device->eventStore, fileSystem);
    }

    SyncDevice& operator*() { return *device; }
    SyncDevice* operator->() { return device.get(); }
    const SyncDevice* operator->() const { return device.get(); }

    // Runs `start` on the device's main queue and waits for the completion it is given.
    std::optional<foundation::Error> onMain(const std::function<void(MVNCloudManager::Completion)>& start) {
        auto done = std::make_shared<std::promise<std::optional<foundation::Error>>>();
        auto result = done->get_future();
        device->mainQueue->async([start, done] { start([done](std::optional<foundation::Error> error) { done->set_value(error); }); });
        if (result.wait_for(std::chrono::seconds(120)) != std::future_status::ready)
            throw std::runtime_error("a step never completed on " + device->name());
        return result.get();
    }

    // One merge: the facade's steps 5 to 21 but the consolidation (10) and the rebase (12, 13). The first
    // failing step ends it, as there. `afterStep` is told each step's number once it went well.
    std::optional<foundation::Error> sync(const std::function<void(int step)>& afterStep = nullptr) {
        auto scope = device->use();
        using Step = std::pair<int, std::function<std::optional<foundation::Error>()>>;
        auto& m = *manager;
        auto store = device->eventStore;
        const std::vector<Step> steps = {
            {5, [&] { return onMain([store](auto done) { store->flushWithCompletion(done); }); }},
            {6, [&] { return onMain([&m](auto done) { m.createRemoteDirectoryStructureWithCompletion(done); }); }},
            {7, [&] { return onMain([&m](auto done) { m.snapshotRemoteFilesWithCompletion(done); }); }},
            {8, [&] {
                 return onMain([&m](auto done) {
                     foundation::Error error;
                     done(m.removeOutOfDateNewlyImportedFiles(&error) ? std::nullopt : std::optional<foundation::Error>(error));
                 });
             }},
            {9, [&] { return onMain([&m](auto done) { m.importNewBaselineEventsWithCompletion(done); }); }},
            {11, [&] { return onMain([&m](auto done) { m.importNewRemoteNonBaselineEventsWithCompletion(done); }); }},
            {14, [&] { return device->merge(); }},
            {15, [&]() -> std::optional<foundation::Error> {
                 std::optional<foundation::Error> failure;
                 device->integrator->createPhotosAndThumbsWithCompletion([&](auto table, auto error) {
                     if (error) failure = error;
                     else if (table) photoTable = *table;
                 });
                 return failure;
             }},
            {16, [&] {
                 return onMain([this, &m](auto done) {
                     m.photoAndThumbDictrionary = photoTable;
                     m.importNewDataFilesWithCompletion(done);
                 });
             }},
            {17, [&] { return onMain([&m](auto done) { m.checkPhotosAndThumbsWithCompletion(done); }); }},
            {18, [&] {
                 return onMain([store, &m](auto done) {
                     store->removeUnreferencedDataFiles();
                     m.exportDataFilesWithCompletion(done);
                 });
             }},
            {19, [&] { return onMain([&m](auto done) { m.exportNewLocalBaselineWithCompletion(done); }); }},
            {20, [&] { return onMain([&m](auto done) { m.exportNewLocalNonBaselineEventsWithCompletion(done); }); }},
            {21, [&] { return onMain([&m](auto done) { m.removeOutdatedRemoteFilesWithCompletion(done); }); }},
        };
        for (const auto& [number, run] : steps) {
            if (auto error = run()) {
                error->userInfo["step"] = std::to_string(number);
                return error;
            }
            if (afterStep) afterStep(number);
        }
        return std::nullopt;
    }

    std::unique_ptr<SyncDevice> device;
    std::shared_ptr<MVNLocalCloudFileSystem> fileSystem;
    std::unique_ptr<MVNCloudManager> manager;
    foundation::Dictionary photoTable;
};

// Name to MD5 of every regular file in a folder ("" for none).
inline std::map<std::string, std::string> syncFolderDigests(const std::string& directory) {
    std::map<std::string, std::string> out;
    if (auto names = foundation::contentsOfDirectory(directory))
        for (const auto& name : *names) {
            const std::string path = directory + "/" + name;
            if (foundation::isRegularFile(path)) out[name] = foundation::md5HexOfFile(path).value_or("");
        }
    return out;
}

}  // namespace testsupport
