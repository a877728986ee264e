/*
 * Loads images for views or plain callers, sharing decodes and keeping results in a byte-bounded
 * cache. A request checks the file, tries the cache, then joins or starts a decode for its key;
 * the result returns to the main queue, where finished() stores it and delivers to each waiter.
 * Per-view tokens decide whether a result is still wanted. The mutex covers the cache, statistics
 * and decoder, while inflight_ and viewTokens_ have no lock and must be touched only on the main
 * queue.
 */
#include "platform/ui/ImageLoader.h"

#include <sys/stat.h>

#include <cmath>

#include "platform/foundation/Log.h"
#include "platform/graphics/ImageDecodeAtSize.h"
#include "platform/ui/ImageView.h"

namespace ui {

namespace {

constexpr const char* kLogCategory = "ImageLoader";

std::mutex sharedMutex;
std::shared_ptr<ImageLoader> sharedLoader;

// Counts whole rows including padding: a stride of 832 bytes and 100 rows cost 83,200 bytes.
std::size_t bytesOf(const graphics::Image& image) {
    return image.isNull() ? 0 : std::size_t(image.stride()) * std::size_t(image.pixelHeight());
}

}  // namespace

ImageLoader::ImageLoader(std::size_t byteLimit, std::shared_ptr<foundation::Queue> queue)
    : byteLimit_(byteLimit),
      decoder_([](const std::string& path, graphics::Size pixels, foundation::Error* error) {
          return graphics::loadImageFileCovering(path, pixels, error);
      }),
      queue_(queue ? std::move(queue) : foundation::Queue::makeConcurrent("ImageLoader")),
      alive_(std::make_shared<bool>(true)) {}

// Letting go of alive_ turns results still on their way into no-ops. The loader should be
// destroyed on the main queue, where those blocks test alive_ before using this.
ImageLoader::~ImageLoader() = default;

std::shared_ptr<ImageLoader> ImageLoader::shared() {
    std::lock_guard<std::mutex> lock(sharedMutex);
    if (!sharedLoader) sharedLoader = std::make_shared<ImageLoader>();
    return sharedLoader;
}

// Drops only the global reference; a caller still holding the loader keeps it working, and the
// next shared() makes a new one.
void ImageLoader::resetShared() {
    std::lock_guard<std::mutex> lock(sharedMutex);
    sharedLoader.reset();
}

void ImageLoader::loadImage(const std::shared_ptr<ImageView>& view, const std::string& path, graphics::Size pixelSize,
                            double scale, Completion completion) {
    if (!view) return;
    request(view, path, pixelSize, scale, std::move(completion));
}

void ImageLoader::load(const std::string& path, graphics::Size pixelSize, double scale, Completion completion) {
    request(nullptr, path, pixelSize, scale, std::move(completion));
}

// The decode itself goes on and may still fill the cache; without a token, deliver() skips both
// the view and the completion.
void ImageLoader::cancel(const ImageView& view) { viewTokens_.erase(&view); }

void ImageLoader::request(const std::shared_ptr<ImageView>& view, const std::string& path, graphics::Size pixelSize,
                          double scale, Completion completion) {
    Waiter waiter;
    waiter.view = view;
    waiter.viewAddress = view.get();
    waiter.scale = scale > 0 ? scale : 1;
    waiter.completion = std::move(completion);
    if (view) {
        waiter.token = nextToken_++;
        // Recorded before the file is checked, so even a request for a missing file supersedes the
        // view's older one.
        viewTokens_[view.get()] = waiter.token;
    }
    struct stat info {};
    // Rounds to whole pixels: 99.5 becomes 100, while 0.4 becomes 0 and is treated as nothing to
    // load.
    const int width = int(std::lround(pixelSize.width)), height = int(std::lround(pixelSize.height));
    if (path.empty() || width <= 0 || height <= 0 || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        // Nothing to read: the outcome comes as a decode's would, on a later turn of the main queue.
        std::weak_ptr<bool> alive = alive_;
        foundation::Queue::main()->async([this, alive, waiter] {
            if (alive.lock()) deliver(waiter, {});
        });
        return;
    }
    const Key key{path, std::int64_t(info.st_size), std::int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
                  width, height};
    graphics::Image cached;
    if (lookUp(key, cached)) {
        // On a hit the view is set and the completion runs before this call returns.
        deliver(waiter, cached);
        return;
    }
    auto& waiters = inflight_[key];
    waiters.push_back(std::move(waiter));
    // Only the first waiter starts a decode; later ones for the same key just join its list.
    if (waiters.size() > 1) return;
    Decoder decoder;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copied under the lock, so a later setDecoder() affects only decodes not yet started by a
        // request.
        decoder = decoder_;
    }
    std::weak_ptr<bool> alive = alive_;
    // The worker uses its captured key and decoder and no members, since the loader may be gone by
    // then.
    queue_->async([this, alive, key, decoder = std::move(decoder)] {
        foundation::Error error;
        graphics::Image image = decoder(std::get<0>(key), {double(std::get<3>(key)), double(std::get<4>(key))}, &error);
        if (image.isNull()) foundation::logInfo(kLogCategory, "no image from " + std::get<0>(key) + ": " + error.localizedDescription());
        // Sent back even for a null image, so the waiters hear the failure and the key leaves
        // inflight_.
        foundation::Queue::main()->async([this, alive, key, image] {
            if (alive.lock()) finished(key, image);
        });
    });
}

void ImageLoader::finished(const Key& key, const graphics::Image& image) {
    auto found = inflight_.find(key);
    if (found == inflight_.end()) return;
    std::vector<Waiter> waiters = std::move(found->second);
    // Removed before delivering, because a completion may ask for the same key again; after a
    // failure that must start a new decode, not join a finished list.
    inflight_.erase(found);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++statistics_.decodes;
    }
    // Stored first, so a completion that repeats the request finds the image in the cache if it
    // was kept.
    if (!image.isNull()) store(key, image);
    for (const Waiter& waiter : waiters) deliver(waiter, image);
}

// If a view asks for A with token 1 and then B with token 2, A's result finds 2 and is dropped
// without its completion. The address serves only as a map key; the weak pointer decides whether
// the view still exists. A null image leaves the view unchanged but still reaches the completion.
void ImageLoader::deliver(const Waiter& waiter, const graphics::Image& image) {
    if (waiter.viewAddress) {
        auto token = viewTokens_.find(waiter.viewAddress);
        if (token == viewTokens_.end() || token->second != waiter.token) return;
        viewTokens_.erase(token);
        auto view = waiter.view.lock();
        if (!view) return;
        if (!image.isNull()) view->setImage(image.withScale(waiter.scale));
    }
    if (waiter.completion) waiter.completion(image.isNull() ? image : image.withScale(waiter.scale));
}

bool ImageLoader::lookUp(const Key& key, graphics::Image& image) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = index_.find(key);
    if (found == index_.end()) return false;
    // splice moves the entry to the front without invalidating iterators, so index_ stays correct.
    entries_.splice(entries_.begin(), entries_, found->second);
    image = found->second->second;
    ++statistics_.hits;
    return true;
}

void ImageLoader::store(const Key& key, const graphics::Image& image) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto found = index_.find(key); found != index_.end()) {
        statistics_.bytes -= bytesOf(found->second->second);
        entries_.erase(found->second);
        index_.erase(found);
    }
    // An image larger than the whole bound is handed out but not kept.
    if (bytesOf(image) > byteLimit_) return;
    entries_.emplace_front(key, image);
    index_[key] = entries_.begin();
    statistics_.bytes += bytesOf(image);
    // The new entry sits at the front and fits alone, so eviction stops before reaching it. With a
    // limit of 100, adding 50 to a cached 60 evicts the 60, and the peak is taken from the
    // remaining 50.
    trimLocked();
    statistics_.peakBytes = std::max(statistics_.peakBytes, statistics_.bytes);
}

// The caller must hold mutex_, which is not recursive.
void ImageLoader::trimLocked() {
    while (statistics_.bytes > byteLimit_ && !entries_.empty()) {
        statistics_.bytes -= bytesOf(entries_.back().second);
        // Erased from the index first, as the key is read from the entry about to be popped.
        index_.erase(entries_.back().first);
        entries_.pop_back();
    }
    statistics_.count = entries_.size();
}

std::size_t ImageLoader::byteLimit() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return byteLimit_;
}

void ImageLoader::setByteLimit(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    byteLimit_ = bytes;
    trimLocked();
}

void ImageLoader::setDecoder(Decoder decoder) {
    std::lock_guard<std::mutex> lock(mutex_);
    decoder_ = std::move(decoder);
}

// Decode and hit counts and the peak survive, and decodes in flight still store their images when
// they finish.
void ImageLoader::clearCache() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
    index_.clear();
    statistics_.bytes = 0;
    statistics_.count = 0;
}

ImageLoader::Statistics ImageLoader::statistics() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return statistics_;
}

}  // namespace ui
