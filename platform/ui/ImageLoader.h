#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Queue.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"

namespace ui {

class ImageView;

// Fills image views from files without blocking the main queue: a file is decoded on a concurrent queue at
// the pixel size it is shown (a JPEG through the scaled decode) and set on the main queue. A newer request or
// a clear for a view drops its older one, so a reused cell never shows what it was asked for before.
// Decoded images are kept in an LRU cache bounded by bytes and keyed by path, file size, modification time
// and pixel size: an image is decoded once, a file written again is read again, and a missing or damaged
// file sets nothing and is not cached. Requests for one key in flight at once share one decode.
// Everything but the decode runs on the main queue.
class ImageLoader {
public:
    static constexpr std::size_t kDefaultByteLimit = 32u * 1024 * 1024;
    // Answered on the main queue: the image, or a null image when the file is missing or does not decode.
    using Completion = std::function<void(const graphics::Image& image)>;
    // Decodes a file to cover a pixel size; a test may put one of its own in place.
    using Decoder = std::function<graphics::Image(const std::string& path, graphics::Size pixels, foundation::Error* error)>;

    struct Statistics {
        std::size_t decodes = 0;  // files decoded (also those that failed)
        std::size_t hits = 0;     // requests served from the cache
        std::size_t bytes = 0;    // bytes cached now
        std::size_t peakBytes = 0;
        std::size_t count = 0;    // images cached now
    };

    explicit ImageLoader(std::size_t byteLimit = kDefaultByteLimit, std::shared_ptr<foundation::Queue> queue = nullptr);
    ~ImageLoader();
    ImageLoader(const ImageLoader&) = delete;
    ImageLoader& operator=(const ImageLoader&) = delete;

    // The process's loader, made on first use; resetShared() drops it (tests).
    static std::shared_ptr<ImageLoader> shared();
    static void resetShared();

    // Shows the file in the view at `pixelSize` (the view's size times the screen's scale), the image taking
    // `scale` so its points fit the view. A cached image is set at once; otherwise the view keeps what it shows
    // until the decode arrives. The completion (optional) hears the outcome unless a newer request or a clear
    // for the view came first.
    void loadImage(const std::shared_ptr<ImageView>& view, const std::string& path, graphics::Size pixelSize, double scale,
                   Completion completion = {});
    // Drops the view's pending request; what the view shows stays.
    void cancel(const ImageView& view);
    // A request of its own (no view): the completion always runs, on the main queue, once.
    void load(const std::string& path, graphics::Size pixelSize, double scale, Completion completion);

    std::size_t byteLimit() const;
    // A smaller bound evicts the least recently used images at once.
    void setByteLimit(std::size_t bytes);
    void setDecoder(Decoder decoder);
    void clearCache();
    Statistics statistics() const;
    // Requests whose decode has not come back yet.
    std::size_t pendingCount() const { return inflight_.size(); }

private:
    // path, file size, modification time (ns), pixel width, pixel height
    using Key = std::tuple<std::string, std::int64_t, std::int64_t, int, int>;
    struct Waiter {
        std::weak_ptr<ImageView> view;  // expired or null: a request without a view
        const ImageView* viewAddress = nullptr;
        std::uint64_t token = 0;
        double scale = 1;
        Completion completion;
    };

    void request(const std::shared_ptr<ImageView>& view, const std::string& path, graphics::Size pixelSize, double scale,
                 Completion completion);
    void finished(const Key& key, const graphics::Image& image);
    void deliver(const Waiter& waiter, const graphics::Image& image);
    bool lookUp(const Key& key, graphics::Image& image);
    void store(const Key& key, const graphics::Image& image);
    void trimLocked();

    mutable std::mutex mutex_;
    std::list<std::pair<Key, graphics::Image>> entries_;  // most recently used first
    std::map<Key, std::list<std::pair<Key, graphics::Image>>::iterator> index_;
    std::size_t byteLimit_;
    Statistics statistics_;
    Decoder decoder_;

    std::shared_ptr<foundation::Queue> queue_;
    std::shared_ptr<bool> alive_;
    std::map<Key, std::vector<Waiter>> inflight_;
    // The token of each view's newest request.
    std::unordered_map<const ImageView*, std::uint64_t> viewTokens_;
    std::uint64_t nextToken_ = 1;
};

}  // namespace ui
