#pragma once
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/Value.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/ImageCodec.h"

namespace services {

// One file of the picture library.
struct LibraryItem {
    std::string path;
    std::string fileName;
    std::int64_t modificationNanoseconds = 0;
    std::string folder;  // the library folder it was listed under (path lies beneath it)
};

// The JPEG and PNG files (by extension, any case) under the folder and its subfolders, newest first (then by
// path). Links are not followed, neither to files nor to folders; hidden entries (".name") are left out.
// A missing or unreadable folder lists nothing.
std::vector<LibraryItem> listLibraryImages(const std::string& folder);

// The bytes of a listed file, read as it was listed: opened beneath its folder one component at a time
// without following a link, without waiting on the file, and only when it is a regular file of at most
// `maxBytes`. A file swapped after the listing for a link (or a folder on its way for a linked one), a FIFO,
// a device or a socket is refused with an error in kFoundationErrorDomain.
std::optional<foundation::Bytes> readLibraryFile(const LibraryItem& item, std::size_t maxBytes, foundation::Error* error = nullptr);

// Thumbnails of library files made on an operation queue, each decoded at the size it is shown (scaled
// JPEG decode), and cached by path, pixel size and modification time. An undecodable file is cached as
// null, so it is not tried again until it changes. Whole pictures (a pick) are read on a queue of their own.
// Files are read by readLibraryFile; decodes take their memory from the shared graphics::DecodeBudget.
class ImagePickerThumbnailLoader {
public:
    using Completion = std::function<void(const graphics::Image& thumbnail)>;
    using PictureCompletion = std::function<void(const graphics::Image& picture, const foundation::Error& error)>;
    static constexpr std::size_t kDefaultCacheCapacity = 600;

    explicit ImagePickerThumbnailLoader(int maxConcurrentOperations = foundation::OperationQueue::kDefaultMaxConcurrentOperationCount,
                                        std::size_t cacheCapacity = kDefaultCacheCapacity);
    ~ImagePickerThumbnailLoader();

    // From the cache, when there: the thumbnail (null for a file that did not decode).
    std::optional<graphics::Image> cached(const LibraryItem& item, graphics::Size pixelSize) const;
    // Queues the work; the completion runs on the queue's thread unless the operation was cancelled first.
    // Cancel the answered operation when the thumbnail is no longer wanted.
    std::shared_ptr<foundation::Operation> load(const LibraryItem& item, graphics::Size pixelSize, Completion completion);

    // The whole picture within `limits`, one at a time; the completion runs on the queue's thread unless the
    // operation was cancelled first, with a null picture and the reason when it could not be had.
    std::shared_ptr<foundation::Operation> loadPicture(const LibraryItem& item, const graphics::DecodeLimits& limits,
                                                       PictureCompletion completion);

    // Until every thumbnail and picture asked for so far has been answered.
    void waitUntilIdle() {
        queue_.waitUntilAllOperationsAreFinished();
        pictures_.waitUntilAllOperationsAreFinished();
    }
    void clearCache();
    std::size_t cacheCount() const;
    // Decodes done so far (tests: a cached thumbnail is not decoded again).
    std::size_t decodeCount() const;

private:
    using Key = std::tuple<std::string, int, int, std::int64_t>;
    static Key keyOf(const LibraryItem& item, graphics::Size pixelSize);
    void store(const Key& key, const graphics::Image& image);

    mutable std::mutex mutex_;
    std::list<std::pair<Key, graphics::Image>> entries_;  // most recently used first
    std::map<Key, std::list<std::pair<Key, graphics::Image>>::iterator> index_;
    std::size_t capacity_;
    std::size_t decodes_ = 0;
    foundation::OperationQueue queue_;
    foundation::OperationQueue pictures_;
};

}  // namespace services
