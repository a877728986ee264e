/*
 * Exercises a loader that decodes picture files off the calling turn and delivers the results
 * through the main run loop. The tests write JPEGs of one colour into a temporary root, request
 * them for views, run the main queue until nothing is pending, then check pixels and counters. Red
 * against blue tells which file, or which writing of it, a view shows, and the pixel width tells
 * at which size it was decoded.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/ImageDecodeAtSize.h"
#include "platform/ui/ImageLoader.h"
#include "platform/ui/ImageView.h"
#include "tests/support/ManualTime.h"
#include "tests/support/TempDataRoot.h"

namespace {

using graphics::Color;
using graphics::Image;
using ui::ImageLoader;

// A JPEG of one colour, 80 x 80, written atomically.
void writePicture(const std::string& path, const Color& color, int size = 80) {
    auto bytes = graphics::encodeJPEG(Image::filled(size, size, color), 0.99);
    ASSERT_FALSE(bytes.empty());
    ASSERT_TRUE(foundation::writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

double redOf(const Image& image) { return image.isNull() ? -1 : image.premultipliedColorAt(image.pixelWidth() / 2, image.pixelHeight() / 2).red; }

class ImageLoaderTest : public testing::Test {
protected:
    std::string path(const std::string& name) const { return root.path() + "/" + name; }
    // Runs the main queue until the loader has nothing in flight.
    void settle(ImageLoader& loader) {
        ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return loader.pendingCount() == 0; }, 10));
        foundation::RunLoop::runUntilIdle();
    }

    testsupport::ManualTime time;
    testsupport::TempDataRoot root;
};

TEST_F(ImageLoaderTest, AFileIsDecodedOnceAtItsSizeAndReadAgainWhenWrittenAgain) {
    ImageLoader loader;
    writePicture(path("a.jpg"), Color(1, 0, 0, 1));
    auto first = std::make_shared<ui::ImageView>(graphics::Rect(0, 0, 20, 20));
    auto second = std::make_shared<ui::ImageView>(graphics::Rect(0, 0, 20, 20));
    Image answered;
    // The size is in pixels: 40 of them at scale 2 fill the view's 20 points.
    loader.loadImage(first, path("a.jpg"), {40, 40}, 2, [&](const Image& image) { answered = image; });
    loader.loadImage(second, path("a.jpg"), {40, 40}, 2);
    EXPECT_TRUE(first->image().isNull());  // not on the calling turn
    settle(loader);
    ASSERT_FALSE(first->image().isNull());
    EXPECT_FALSE(second->image().isNull());
    EXPECT_EQ(loader.statistics().decodes, 1u);  // both requests shared one decode
    // The scaled decode: 80 pixels at 4/8 cover 40; shown at scale 2.
    EXPECT_EQ(first->image().pixelWidth(), 40);
    EXPECT_EQ(first->image().scale(), 2);
    EXPECT_EQ(answered.pixelWidth(), 40);
    EXPECT_GT(redOf(first->image()), 0.9);

    // Cached: set at once, nothing decoded.
    auto third = std::make_shared<ui::ImageView>();
    loader.loadImage(third, path("a.jpg"), {40, 40}, 2);
    EXPECT_FALSE(third->image().isNull());
    EXPECT_EQ(loader.statistics().decodes, 1u);
    // The second view's request joined a decode in progress and does not count as a hit.
    EXPECT_EQ(loader.statistics().hits, 1u);
    // Another size is another image.
    loader.loadImage(third, path("a.jpg"), {80, 80}, 2);
    settle(loader);
    EXPECT_EQ(third->image().pixelWidth(), 80);
    EXPECT_EQ(loader.statistics().decodes, 2u);

    // Written again (another size on disk): read again.
    writePicture(path("a.jpg"), Color(0, 0, 1, 1), 96);
    loader.loadImage(first, path("a.jpg"), {40, 40}, 2);
    settle(loader);
    EXPECT_EQ(loader.statistics().decodes, 3u);
    EXPECT_LT(redOf(first->image()), 0.1);
}

TEST_F(ImageLoaderTest, MissingDamagedAndEmptyFilesSetNothingAndAreNotCached) {
    ImageLoader loader;
    ASSERT_TRUE(foundation::writeFileAtomically(path("bad.jpg"), std::string_view("\xff\xd8\xff\xe0 not a picture")));
    ASSERT_TRUE(foundation::writeFileAtomically(path("empty.jpg"), std::string_view("")));
    std::filesystem::create_directory(path("folder.jpg"));
    const Image shown = Image::filled(4, 4, Color(0, 1, 0, 1));
    for (const std::string name : {"missing.jpg", "bad.jpg", "empty.jpg", "folder.jpg", ""}) {
        auto view = std::make_shared<ui::ImageView>(shown);
        int calls = 0;
        // Starts as a real picture, so a null image afterwards proves that the callback ran and
        // passed one.
        Image answered = shown;
        // The empty name goes in as an empty path, since path() would turn it into the root
        // directory.
        loader.loadImage(view, name.empty() ? "" : path(name), {40, 40}, 2, [&](const Image& image) {
            ++calls;
            answered = image;
        });
        settle(loader);
        EXPECT_EQ(calls, 1) << name;
        EXPECT_TRUE(answered.isNull()) << name;
        EXPECT_EQ(view->image().pixelWidth(), 4) << name << ": the view keeps what it showed";
    }
    EXPECT_EQ(loader.statistics().count, 0u);
    // A damaged file is tried again at the next request (it may have been repaired meanwhile).
    const auto before = loader.statistics().decodes;
    writePicture(path("bad.jpg"), Color(1, 0, 0, 1));
    auto view = std::make_shared<ui::ImageView>();
    loader.loadImage(view, path("bad.jpg"), {40, 40}, 2);
    settle(loader);
    EXPECT_EQ(loader.statistics().decodes, before + 1);
    EXPECT_FALSE(view->image().isNull());
}

// A decode held back until the test lets it go: the view's newer request wins whichever decode ends first.
TEST_F(ImageLoaderTest, ANewerRequestOrAClearDropsTheOlderOneWhateverOrderTheDecodesEndIn) {
    ImageLoader loader;
    writePicture(path("old.jpg"), Color(1, 0, 0, 1));
    writePicture(path("new.jpg"), Color(0, 0, 1, 1));
    // The decoder refers to these locals, which are destroyed before the loader, so no decode may
    // still be running when the test returns; the settle at the end sees to that.
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    loader.setDecoder([&](const std::string& file, graphics::Size pixels, foundation::Error* error) {
        if (file.ends_with("old.jpg")) {
            // The wait blocks the decoding thread, leaving the main one free to deliver new.jpg.
            // Once release is true it stays so, and later decodes of old.jpg pass straight
            // through.
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return release; });
        }
        return graphics::loadImageFileCovering(file, pixels, error);
    });
    auto cell = std::make_shared<ui::ImageView>();
    int oldAnswers = 0;
    loader.loadImage(cell, path("old.jpg"), {40, 40}, 2, [&](const Image&) { ++oldAnswers; });
    loader.loadImage(cell, path("new.jpg"), {40, 40}, 2);
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return !cell->image().isNull(); }, 10));
    EXPECT_LT(redOf(cell->image()), 0.1);
    {
        // The flag changes under the mutex, because otherwise the decoder could test it, miss the
        // notification and then sleep for good.
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    changed.notify_all();
    settle(loader);
    EXPECT_LT(redOf(cell->image()), 0.1) << "the earlier picture came back over the newer one";
    // A request that was replaced gets no answer at all, not even a null one.
    EXPECT_EQ(oldAnswers, 0);
    EXPECT_EQ(loader.statistics().count, 2u);  // the dropped decode still serves the cache

    // A clear: the pending request leaves nothing behind.
    loader.clearCache();
    auto other = std::make_shared<ui::ImageView>();
    // The cache was cleared first because a cached new.jpg would be set during this call and leave
    // nothing to cancel.
    loader.loadImage(other, path("new.jpg"), {40, 40}, 2);
    loader.cancel(*other);
    settle(loader);
    EXPECT_TRUE(other->image().isNull());
    // A view that went away is not reached.
    auto gone = std::make_shared<ui::ImageView>();
    loader.loadImage(gone, path("old.jpg"), {20, 20}, 2);
    gone.reset();
    settle(loader);
}

TEST_F(ImageLoaderTest, TheCacheKeepsTheMostRecentlyUsedImagesWithinItsBytes) {
    // A decoded 40 x 40 image at four bytes a pixel takes 6400 bytes. The limit of two and a half
    // images is 16000, so two fit with 12800 and a third, at 19200, forces one out.
    const std::size_t one = 40 * 40 * 4;
    ImageLoader loader(2 * one + one / 2);
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) writePicture(path(name), Color(1, 0, 0, 1));
    auto view = std::make_shared<ui::ImageView>();
    auto show = [&](const char* name) {
        loader.loadImage(view, path(name), {40, 40}, 1);
        settle(loader);
    };
    show("a.jpg");
    show("b.jpg");
    show("a.jpg");  // a is now the most recent
    show("c.jpg");  // b leaves
    auto stats = loader.statistics();
    EXPECT_EQ(stats.decodes, 3u);
    EXPECT_EQ(stats.count, 2u);
    EXPECT_EQ(stats.bytes, 2 * one);
    // Room has to be made before an image is added, not after, or the peak would pass the limit.
    EXPECT_LE(stats.peakBytes, loader.byteLimit());
    show("a.jpg");
    EXPECT_EQ(loader.statistics().decodes, 3u);
    // Bringing b back pushes out c, because a was used after it.
    show("b.jpg");
    EXPECT_EQ(loader.statistics().decodes, 4u);
    // A smaller bound evicts at once; an image larger than the bound is shown but not kept.
    loader.setByteLimit(one);
    EXPECT_EQ(loader.statistics().count, 1u);
    loader.setByteLimit(one / 2);
    // c.jpg left the cache when b came back, so this goes through a decode whose 6400 bytes exceed
    // the limit of 3200.
    loader.loadImage(view, path("c.jpg"), {40, 40}, 1);
    settle(loader);
    EXPECT_EQ(view->image().pixelWidth(), 40);
    EXPECT_EQ(loader.statistics().count, 0u);
}

}  // namespace
