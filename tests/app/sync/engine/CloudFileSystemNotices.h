/*
 * Listens for the did-update and download-progress notices that one file system posts on its
 * documents' notification center, tallying each kind and keeping their relative order in one list.
 */
#pragma once

#include <string>
#include <vector>

#include "app/sync/engine/MVNICloudFileSystem.h"
#include "platform/foundation/NotificationCenter.h"

// Counts both notices of one cloud drive file system, and their order.
struct Notices {
    int updates = 0, progress = 0;
    std::vector<std::string> order;
    // The callbacks write through this, so the object must stay at its address while these
    // observers are registered.
    foundation::NotificationObserver a, b;
    explicit Notices(MVNICloudFileSystem& fileSystem) {
        auto center = fileSystem.documents()->center();
        a = center->addObserver(kMVNICloudFileSystemDidUpdateFilesNotification, &fileSystem, [this](const auto&) {
            ++updates;
            order.push_back("update");
        });
        b = center->addObserver(kMVNICloudFileSystemDidMakeDownloadProgressNotification, &fileSystem, [this](const auto&) {
            ++progress;
            order.push_back("progress");
        });
    }
};
