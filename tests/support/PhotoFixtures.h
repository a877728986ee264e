#pragma once
// Header only: pictures whose four quadrants have distinct colours, so any turn or mirror shows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/foundation/FileManager.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/ImageCodec.h"

namespace testsupport {

// As shown upright: top-left red, top-right green, bottom-left blue, bottom-right white.
inline std::uint32_t quadrantPixel(int x, int y, int width, int height) {
    static const std::uint32_t kColours[4] = {0xffff0000u, 0xff00ff00u, 0xff0000ffu, 0xffffffffu};
    return kColours[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
}

// Stored pixels that show the quadrants upright under the orientation (Up or Right).
inline graphics::Image quadrantImage(int shownWidth, int shownHeight,
                                     graphics::ImageOrientation orientation = graphics::ImageOrientation::Up) {
    const bool right = orientation == graphics::ImageOrientation::Right;
    const int w = right ? shownHeight : shownWidth, h = right ? shownWidth : shownHeight;
    graphics::PixelBuffer pixels(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(pixels.data() + std::size_t(y) * w * 4);
        // Right: the stored pixel (x, y) shows at (h - 1 - y, x).
        for (int x = 0; x < w; ++x)
            row[x] = right ? quadrantPixel(h - 1 - y, x, shownWidth, shownHeight) : quadrantPixel(x, y, w, h);
    }
    return graphics::Image::fromPixels(w, h, w * 4, std::move(pixels), 1, orientation);
}

inline void writeFixture(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    ASSERT_FALSE(bytes.empty()) << path;
    ASSERT_TRUE(foundation::writeFileAtomically(path, bytes)) << path;
}

// Each corner (3 % in) of an upright image has its quadrant's colour, within JPEG's error.
inline void expectUprightQuadrants(const graphics::Image& image, const std::string& what) {
    ASSERT_FALSE(image.isNull()) << what;
    const graphics::Image upright = image.upright();
    const int w = upright.pixelWidth(), h = upright.pixelHeight();
    const int dx = std::max(1, w * 3 / 100), dy = std::max(1, h * 3 / 100);
    const int xs[2] = {dx, w - 1 - dx}, ys[2] = {dy, h - 1 - dy};
    for (int y : ys)
        for (int x : xs) {
            const std::uint32_t got = upright.pixel(x, y), want = quadrantPixel(x, y, w, h);
            for (int shift : {16, 8, 0}) {
                const int a = int(got >> shift & 255), b = int(want >> shift & 255);
                EXPECT_NEAR(a, b, 40) << what << " at " << x << "," << y << " channel " << shift;
            }
        }
}

}  // namespace testsupport

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace testsupport {

// A pictures folder of its own, found as the user's through $XDG_CONFIG_HOME/user-dirs.dirs, for the
// object's life; both are removed afterwards and $XDG_CONFIG_HOME is restored.
class ScopedPicturesFolder {
public:
    ScopedPicturesFolder() {
        namespace fs = std::filesystem;
        char pattern[] = "/tmp/mood-pictures-XXXXXX";
        base_ = ::mkdtemp(pattern) ? pattern : "";
        pictures_ = base_ + "/Pictures";
        fs::create_directories(pictures_);
        fs::create_directories(base_ + "/config");
        std::ofstream(base_ + "/config/user-dirs.dirs") << "# test\nXDG_PICTURES_DIR=\"" << pictures_ << "\"\n";
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) previous_ = old;
        ::setenv("XDG_CONFIG_HOME", (base_ + "/config").c_str(), 1);
    }
    ~ScopedPicturesFolder() {
        if (previous_) ::setenv("XDG_CONFIG_HOME", previous_->c_str(), 1);
        else ::unsetenv("XDG_CONFIG_HOME");
        std::error_code ignored;
        if (!base_.empty()) std::filesystem::remove_all(base_, ignored);
    }
    ScopedPicturesFolder(const ScopedPicturesFolder&) = delete;
    ScopedPicturesFolder& operator=(const ScopedPicturesFolder&) = delete;

    const std::string& path() const { return pictures_; }
    std::string file(const std::string& relative) const { return pictures_ + "/" + relative; }
    // Sets a file's modification time to `seconds` after the epoch, so the library's order is known.
    static void setModified(const std::string& path, long seconds) {
        struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }

private:
    std::string base_, pictures_;
    std::optional<std::string> previous_;
};

// The must-show fixtures: a 4000 x 3000 JPEG ("wide.jpg"), the same picture stored turned with EXIF
// orientation 6 ("turned.jpg", shown 3000 x 4000), a 400 x 300 PNG ("small.png") and a damaged JPEG
// ("damaged.jpg"); the turned one is the newest, then wide, small, damaged.
inline void writePhotoFixtures(const ScopedPicturesFolder& folder) {
    writeFixture(folder.file("wide.jpg"), graphics::encodeJPEG(quadrantImage(4000, 3000), 0.9));
    std::filesystem::create_directories(folder.file("holiday"));
    writeFixture(folder.file("holiday/turned.jpg"),
                 graphics::encodeJPEG(quadrantImage(3000, 4000, graphics::ImageOrientation::Right), 0.9));
    writeFixture(folder.file("small.png"), graphics::encodePNG(quadrantImage(400, 300)));
    std::vector<std::uint8_t> damaged = graphics::encodeJPEG(quadrantImage(400, 300), 0.9);
    damaged.resize(damaged.size() / 2);
    writeFixture(folder.file("damaged.jpg"), damaged);
    ScopedPicturesFolder::setModified(folder.file("holiday/turned.jpg"), 1'700'000'400);
    ScopedPicturesFolder::setModified(folder.file("wide.jpg"), 1'700'000'300);
    ScopedPicturesFolder::setModified(folder.file("small.png"), 1'700'000'200);
    ScopedPicturesFolder::setModified(folder.file("damaged.jpg"), 1'700'000'100);
}

}  // namespace testsupport
