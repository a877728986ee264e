/*
 * Finds the pictures under a folder, reads them back under strict checks, and turns them into
 * thumbnails or whole images on background queues. Listing records each file's path, folder and
 * modification time; the path and folder later govern how the file is reopened, and the time
 * becomes part of the cache key. A thumbnail request runs as an operation that looks in the cache
 * first, then reads, decodes and stores. The cache list, its index and the decode counter are
 * shared between callers and operations under one mutex, which is not held while reading, decoding
 * or running a completion.
 */
#include "platform/services/ImagePickerThumbnailLoader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/graphics/ImageDecodeAtSize.h"

namespace services {

namespace {

constexpr const char* kLogCategory = "ImagePicker";

// Looks only at what follows the last dot: "a.b.PNG" counts as "png", while "photo." and a name
// without a dot do not match.
bool hasImageExtension(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string extension = name.substr(dot + 1);
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which a plain char can hold for non-ASCII bytes.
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
            // Skipping the entry alone would still let the iterator descend into a hidden folder,
            // so its pending recursion is switched off too.
            if (it->is_directory(error)) it.disable_recursion_pending();
            continue;
        }
        struct stat info {};
        // lstat describes a link itself rather than its target, so a link fails the regular-file
        // test here.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !hasImageExtension(name)) continue;
        items.push_back({path.string(), name, std::int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec, folder});
    }
    // Equal times fall back to the path, which gives files with the same time a fixed order from
    // one listing to the next.
    std::sort(items.begin(), items.end(), [](const LibraryItem& a, const LibraryItem& b) {
        return a.modificationNanoseconds != b.modificationNanoseconds ? a.modificationNanoseconds > b.modificationNanoseconds
                                                                      : a.path < b.path;
    });
    return items;
}

std::optional<foundation::Bytes> readLibraryFile(const LibraryItem& item, std::size_t maxBytes, foundation::Error* error) {
    const auto refuse = [&](int code, const std::string& what) -> std::optional<foundation::Bytes> {
        if (error) *error = foundation::fileError(code, item.path, false, what);
        return std::nullopt;
    };
    // The slash at the end matters: with folder "/pics", the path "/pics2/a.jpg" must not pass as
    // lying beneath it.
    const std::string prefix = !item.folder.empty() && item.folder.back() == '/' ? item.folder : item.folder + "/";
    if (item.folder.empty() || item.path.compare(0, prefix.size(), prefix) != 0) return refuse(EACCES, "Not in the library");
    std::vector<std::string> components;
    // For folder "/pics" and path "/pics/trip/a.jpg" this yields "trip" and "a.jpg". The bound is
    // inclusive so that a path ending in a slash yields a last empty component, which is refused
    // below; the list therefore never ends up empty.
    for (std::size_t at = prefix.size(); at <= item.path.size();) {
        const std::size_t slash = std::min(item.path.find('/', at), item.path.size());
        components.push_back(item.path.substr(at, slash - at));
        at = slash + 1;
    }
    for (const std::string& component : components)
        if (component.empty() || component == "." || component == "..") return refuse(EACCES, "Not in the library");

    // The folder itself may be a link, as it was when it was listed; nothing below it may be.
    int folder = ::open(item.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return refuse(errno, "Could not open the library");
    // Walks every component but the last, each opened relative to the folder before it, so a
    // folder renamed or replaced higher up cannot redirect the steps already taken.
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        const int next = ::openat(folder, components[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Saved before close, which may overwrite errno.
        const int openError = errno;
        ::close(folder);
        if (next < 0) return refuse(openError, "Could not open a folder on the way to");
        folder = next;
    }
    // A FIFO or device is not even opened when it is there already; one swapped in after this look is
    // opened without waiting and refused by the check on the open file.
    const char* name = components.back().c_str();
    struct stat info {};
    int fd = -1, failure = 0;
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) failure = errno;
    else if (S_ISREG(info.st_mode) && (fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) < 0)
        failure = errno;
    ::close(folder);
    if (failure) return refuse(failure, "Could not read");
    // A negative descriptor without a recorded failure means the look above found something other
    // than a regular file. The second fstat examines the file actually opened, and its size is the
    // one used below.
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0) ::close(fd);
        if (error)
            *error = foundation::Error(foundation::kFoundationErrorDomain, foundation::FileReadUnknown,
                                       "Not a regular file \"" + item.path + "\"", {{foundation::kFilePathErrorKey, item.path}});
        return std::nullopt;
    }
    if (std::uint64_t(info.st_size) > maxBytes) {
        ::close(fd);
        return refuse(EFBIG, "Too large to read");
    }
    std::optional<foundation::Bytes> bytes(std::in_place, std::size_t(info.st_size));
    std::size_t got = 0;
    // One byte more than the size told, to see a file that grew past the bound since.
    for (;;) {
        // A full buffer does not prove the end of the file, so it grows and reads again. A
        // 10,000-byte file under a larger limit fills its buffer, grows it to 20,000, reads 0 and
        // is cut back to 10,000. Growth stops at maxBytes + 1; filling that last byte proves the
        // file too large.
        if (got == bytes->size()) {
            if (bytes->size() > maxBytes) break;
            bytes->resize(std::min(maxBytes + 1, std::max<std::size_t>(bytes->size() * 2, bytes->size() + 4096)));
        }
        const ssize_t n = ::read(fd, bytes->data() + got, bytes->size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int readError = errno;
            ::close(fd);
            return refuse(readError, "Could not read");
        }
        if (n == 0) break;
        got += std::size_t(n);
    }
    ::close(fd);
    if (got > maxBytes) return refuse(EFBIG, "Too large to read");
    bytes->resize(got);
    return bytes;
}

ImagePickerThumbnailLoader::ImagePickerThumbnailLoader(int maxConcurrentOperations, std::size_t cacheCapacity)
    : capacity_(std::max<std::size_t>(cacheCapacity, 1)), queue_("ImagePickerThumbnails"), pictures_("ImagePickerPictures") {
    // Only thumbnails run side by side. Pictures go one at a time on their own queue, so a pick
    // does not wait behind queued thumbnails.
    queue_.setMaxConcurrentOperationCount(maxConcurrentOperations);
    pictures_.setMaxConcurrentOperationCount(1);
}

ImagePickerThumbnailLoader::~ImagePickerThumbnailLoader() {
    // Thumbnail operations use this object's cache and mutex, so both queues are cancelled and
    // then waited for before any member is destroyed.
    queue_.cancelAllOperations();
    pictures_.cancelAllOperations();
    waitUntilIdle();
}

ImagePickerThumbnailLoader::Key ImagePickerThumbnailLoader::keyOf(const LibraryItem& item, graphics::Size pixelSize) {
    // Sizes are rounded to whole pixels, so 99.6 and 100 share an entry. The modification time is
    // the one listed, so a changed file misses the cache once it is listed again.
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
    // Counts failed attempts as well, since load also stores null thumbnails.
    ++decodes_;
    // Two operations for the same key can both miss and decode; the later one replaces the earlier
    // entry, keeping one list node per key.
    if (auto found = index_.find(key); found != index_.end()) {
        entries_.erase(found->second);
        index_.erase(found);
    }
    entries_.emplace_front(key, image);
    index_[key] = entries_.begin();
    while (entries_.size() > capacity_) {
        // The index entry goes first, because its key is read from the list node about to be
        // removed.
        index_.erase(entries_.back().first);
        entries_.pop_back();
    }
}

std::shared_ptr<foundation::Operation> ImagePickerThumbnailLoader::load(const LibraryItem& item, graphics::Size pixelSize,
                                                                         Completion completion) {
    const Key key = keyOf(item, pixelSize);
    auto operation = foundation::BlockOperation::make([this, key, item, pixelSize, completion = std::move(completion)] {
        // Checked when the operation runs, not when it is queued, so a request can use what an
        // earlier one stored meanwhile. A cached null image is also a hit and reaches the
        // completion as such.
        if (std::optional<graphics::Image> hit = cached(item, pixelSize)) {
            if (completion) completion(*hit);
            return;
        }
        foundation::Error error;
        const graphics::DecodeLimits limits;
        std::optional<foundation::Bytes> bytes = readLibraryFile(item, limits.maxBytes, &error);
        graphics::Image thumbnail = bytes ? graphics::decodeThumbnail(*bytes, pixelSize, &error, limits) : graphics::Image();
        if (thumbnail.isNull()) foundation::logInfo(kLogCategory, "no thumbnail of " + item.path + ": " + error.localizedDescription());
        // Stored before the completion runs, so the completion already finds the thumbnail in the
        // cache.
        store(key, thumbnail);
        if (completion) completion(thumbnail);
    });
    queue_.addOperation(operation);
    return operation;
}

std::shared_ptr<foundation::Operation> ImagePickerThumbnailLoader::loadPicture(const LibraryItem& item,
                                                                                const graphics::DecodeLimits& limits,
                                                                                PictureCompletion completion) {
    // Captures copies of the item and limits and not the loader, as whole pictures bypass the
    // thumbnail cache.
    auto operation = foundation::BlockOperation::make([item, limits, completion = std::move(completion)] {
        foundation::Error error;
        std::optional<foundation::Bytes> bytes = readLibraryFile(item, limits.maxBytes, &error);
        graphics::Image picture = bytes ? graphics::decodeImage(*bytes, &error, limits) : graphics::Image();
        if (completion) completion(picture, error);
    });
    pictures_.addOperation(operation);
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
