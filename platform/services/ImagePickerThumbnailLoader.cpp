#include "platform/services/ImagePickerThumbnailLoader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "platform/foundation/Log.h"
#include "platform/graphics/ImageDecodeAtSize.h"

namespace services {

namespace {

constexpr const char* kLogCategory = "ImagePicker";

bool hasImageExtension(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string extension = name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return extension == "jpg" || extension == "jpeg" || extension == "png";
}

}  // namespace

std::vector<LibraryItem> listLibraryImages(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<LibraryItem> items;
    std::error_code error;
    // The default options follow no folder link; file links are left out below.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
    if (error) return items;
    for (; it != end; it.increment(error)) {
        if (error) {
            foundation::logWarning(kLogCategory, "listing stopped in " + folder + ": " + error.message());
            break;
        }
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        if (!name.empty() && name[0] == '.') {
            if (it->is_directory(error)) it.disable_recursion_pending();
            continue;
        }
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !hasImageExtension(name)) continue;
        items.push_back({path.string(), name, std::int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec});
    }
    std::sort(items.begin(), items.end(), [](const LibraryItem& a, const LibraryItem& b) {
        return a.modificationNanoseconds != b.modificationNanoseconds ? a.modificationNanoseconds > b.modificationNanoseconds
                                                                      : a.path < b.path;
    });
    return items;
}

ImagePickerThumbnailLoader::ImagePickerThumbnailLoader(int maxConcurrentOperations, std::size_t cacheCapacity)
    : capacity_(std::max<std::size_t>(cacheCapacity, 1)), queue_("ImagePickerThumbnails") {
    queue_.setMaxConcurrentOperationCount(maxConcurrentOperations);
}

ImagePickerThumbnailLoader::~ImagePickerThumbnailLoader() {
    queue_.cancelAllOperations();
    queue_.waitUntilAllOperationsAreFinished();
}

ImagePickerThumbnailLoader::Key ImagePickerThumbnailLoader::keyOf(const LibraryItem& item, graphics::Size pixelSize) {
    return {item.path, int(std::lround(pixelSize.width)), int(std::lround(pixelSize.height)), item.modificationNanoseconds};
}

std::optional<graphics::Image> ImagePickerThumbnailLoader::cached(const LibraryItem& item, graphics::Size pixelSize) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = index_.find(keyOf(item, pixelSize));
    if (found == index_.end()) return std::nullopt;
    return found->second->second;
}

void ImagePickerThumbnailLoader::store(const Key& key, const graphics::Image& image) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++decodes_;
    if (auto found = index_.find(key); found != index_.end()) {
        entries_.erase(found->second);
        index_.erase(found);
    }
    entries_.emplace_front(key, image);
    index_[key] = entries_.begin();
    while (entries_.size() > capacity_) {
        index_.erase(entries_.back().first);
        entries_.pop_back();
    }
}

std::shared_ptr<foundation::Operation> ImagePickerThumbnailLoader::load(const LibraryItem& item, graphics::Size pixelSize,
                                                                         Completion completion) {
    const Key key = keyOf(item, pixelSize);
    auto operation = foundation::BlockOperation::make([this, key, item, pixelSize, completion = std::move(completion)] {
        if (std::optional<graphics::Image> hit = cached(item, pixelSize)) {
            if (completion) completion(*hit);
            return;
        }
        foundation::Error error;
        graphics::Image thumbnail = graphics::loadThumbnailFile(item.path, pixelSize, &error);
        if (thumbnail.isNull()) foundation::logInfo(kLogCategory, "no thumbnail of " + item.path + ": " + error.localizedDescription());
        store(key, thumbnail);
        if (completion) completion(thumbnail);
    });
    queue_.addOperation(operation);
    return operation;
}

void ImagePickerThumbnailLoader::clearCache() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
    index_.clear();
}

std::size_t ImagePickerThumbnailLoader::cacheCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

std::size_t ImagePickerThumbnailLoader::decodeCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return decodes_;
}

}  // namespace services
