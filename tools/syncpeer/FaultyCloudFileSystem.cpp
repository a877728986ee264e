/*
 * Armed faults wait in two queues filled by `apply`: one for downloads, one for listings of event
 * folders. `contentsOfDirectoryAtPath` and `downloadFromPath` consult their queue, change the
 * result if a fault matches, and otherwise hand the inner file system's answer on. A transfer
 * fault is used up by one download, while a listing fault counts down over several. Both record
 * the paths they touched in `met_`, and one mutex guards the queues and that record.
 */
#include "tools/syncpeer/FaultyCloudFileSystem.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/sync/engine/MVNEventFile.h"
#include "app/sync/engine/MVNFoundation.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Queue.h"

using foundation::Dictionary;
using foundation::Error;

namespace {

std::string lastPart(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
// The parent's name alone: "/store/events/a" gives "events", while "a" and "/a" give an empty
// string, which no transfer fault can match.
std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : lastPart(path.substr(0, slash));
}
// A missing key and a value that is not a string both read as empty, so the checks in `apply`
// refuse them alike.
std::string text(const Dictionary& d, const char* key) {
    return d.find(key) ? d.find(key)->stringValue().value_or("") : std::string();
}

}  // namespace

FaultyCloudFileSystem::FaultyCloudFileSystem(std::shared_ptr<MVNCloudFileSystem> inner, std::string root)
    : inner_(std::move(inner)), root_(std::move(root)) {}

// A refused fault returns its reason before anything is queued, so earlier faults stand as they
// were. "off" empties both queues but keeps the record in `met_`.
std::string FaultyCloudFileSystem::apply(const Dictionary& fault) {
    const std::string kind = text(fault, "kind");
    std::lock_guard lock(mutex_);
    if (kind == "off") {
        transfers_.clear();
        listings_.clear();
        return {};
    }
    if (kind == "cut" || kind == "truncate" || kind == "vanish") {
        Transfer transfer{kind, text(fault, "folder"), 0, false};
        if (const auto* byte = fault.find("byte")) transfer.byte = byte->integerValue().value_or(0);
        if (const auto* during = fault.find("during")) transfer.during = during->boolOr(false);
        if (transfer.folder != "events" && transfer.folder != "baselines" && transfer.folder != "data")
            return "no such folder: " + transfer.folder;
        // Several faults may wait on one folder; downloads meet them in the order they were added,
        // one each.
        transfers_.push_back(transfer);
        return {};
    }
    if (kind == "hide" || kind == "newest") {
        Listing listing{kind, text(fault, "store"), 0, {}};
        if (const auto* count = fault.find("listings")) listing.listings = static_cast<int>(count->integerValue().value_or(0));
        if (listing.store.empty()) return "no store";
        // What the store has now stays listed; only its files from here on are held back.
        std::error_code error;
        // Each folder directly under the root may hold an "events" folder. The error code makes a
        // folder that cannot be opened count as empty instead of throwing.
        for (const auto& root : std::filesystem::directory_iterator(root_, error))
            for (const auto& item : std::filesystem::directory_iterator(root.path() / "events", error)) {
                auto parsed = MVNEventFile::fromFilename(item.path().filename().string(), MVNEventFileFolder::Events);
                if (parsed && parsed->persistentStoreIdentifier() == listing.store) listing.seen.insert(item.path().filename().string());
            }
        listings_.push_back(listing);
        return {};
    }
    return "no such fault: " + kind;
}

std::vector<std::string> FaultyCloudFileSystem::met() const {
    std::lock_guard lock(mutex_);
    return met_;
}

void FaultyCloudFileSystem::contentsOfDirectoryAtPath(const std::string& path, MVNCloudListingCompletion completion) {
    // The callback holds a bare `this`, so this object must outlive a listing still in progress.
    inner_->contentsOfDirectoryAtPath(path, [this, path, completion](std::optional<std::vector<MVNCloudItemPtr>> items,
                                                                     std::optional<Error> error) {
        if (items && lastPart(path) == "events") {
            std::lock_guard lock(mutex_);
            // Faults stack: each one filters what the one before it left in `items`.
            for (auto& listing : listings_) {
                auto ofStore = [&](const MVNCloudItemPtr& item) {
                    auto file = std::dynamic_pointer_cast<MVNCloudFile>(item);
                    auto parsed = file ? MVNEventFile::fromFilename(file->name, MVNEventFileFolder::Events) : std::nullopt;
                    return parsed && parsed->persistentStoreIdentifier() == listing.store;
                };
                // A used-up fault stays queued but does nothing. The count drops with each
                // successful events listing, even one that held no file back.
                if (listing.listings <= 0) continue;
                --listing.listings;
                // With revision 4 seen and 5, 6 and 7 new, "newest" lists 4 and 7, while "hide"
                // lists only 4.
                int64_t newest = -1;
                for (const auto& item : *items)
                    if (ofStore(item) && !listing.seen.count(std::dynamic_pointer_cast<MVNCloudFile>(item)->name))
                        newest = std::max(newest, MVNEventFile::fromFilename(std::dynamic_pointer_cast<MVNCloudFile>(item)->name,
                                                                             MVNEventFileFolder::Events)->revisionNumber());
                std::vector<MVNCloudItemPtr> kept;
                for (const auto& item : *items) {
                    // `ofStore` has to be tested first: it proves the item is a file whose name
                    // parses, which the dereferences after it rely on.
                    const bool held = ofStore(item) && !listing.seen.count(std::dynamic_pointer_cast<MVNCloudFile>(item)->name);
                    const bool shown = !held || (listing.kind == "newest" &&
                                                 MVNEventFile::fromFilename(std::dynamic_pointer_cast<MVNCloudFile>(item)->name,
                                                                            MVNEventFileFolder::Events)->revisionNumber() == newest);
                    // A file held back from two listings is recorded twice.
                    if (shown) kept.push_back(item);
                    else met_.push_back(path + "/" + std::dynamic_pointer_cast<MVNCloudFile>(item)->name);
                }
                *items = std::move(kept);
            }
        }
        // Called after the lock is released, since a completion that lists or downloads again
        // would otherwise block on the same mutex.
        if (completion) completion(std::move(items), std::move(error));
    });
}

void FaultyCloudFileSystem::downloadFromPath(const std::string& path, const std::string& localPath,
                                             MVNCloudCompletion completion) {
    std::optional<Transfer> fault;
    {
        std::lock_guard lock(mutex_);
        // Finding and erasing under one lock keeps two simultaneous downloads from meeting the
        // same fault.
        auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) { return t.folder == folderOf(path); });
        if (it != transfers_.end()) {
            fault = *it;
            transfers_.erase(it);
            met_.push_back(path);
        }
    }
    if (!fault) return inner_->downloadFromPath(path, localPath, std::move(completion));
    // Joined without a separator, so the slash must come from `path` or from the end of `root_`.
    const std::string full = root_ + path;
    auto writeHead = [full, localPath](int64_t bytes) {
        std::ifstream in(full, std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto size = static_cast<int64_t>(content.size());
        // At least one byte is always missing from a file that has any: of 100 bytes, a request
        // for 40 keeps 40 and one for 500 keeps 99. A negative request keeps none.
        const auto kept = std::clamp<int64_t>(bytes, 0, size > 0 ? size - 1 : 0);
        std::ofstream(localPath, std::ios::binary).write(content.data(), kept);
        return kept;
    };
    // Queued on the main queue, so the completion never runs inside the `downloadFromPath` call
    // itself.
    auto finish = [completion](std::optional<Error> error) {
        if (completion) foundation::Queue::main()->async([completion, error] { completion(error); });
    };
    if (fault->kind == "vanish") {
        // The head is copied before the removal, while there is still a file to read.
        if (fault->during) writeHead(fault->byte);
        foundation::removeItem(full);
        if (fault->during) return finish(MVNError(MVNErrorCodeFileAccessFailed, "The file " + path + " vanished during its download"));
        // The file is already gone, so the caller gets the inner file system's own answer to a
        // missing file.
        return inner_->downloadFromPath(path, localPath, std::move(completion));
    }
    const auto kept = writeHead(fault->byte);
    if (fault->kind == "truncate") return finish(std::nullopt);
    // Reports the bytes really written, which can be fewer than the fault asked for.
    finish(MVNError(MVNErrorCodeFileAccessFailed, "The download of " + path + " was cut at byte " + std::to_string(kept)));
}
