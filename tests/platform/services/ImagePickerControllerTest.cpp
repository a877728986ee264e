#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "platform/foundation/Log.h"
#include "platform/services/ImagePickerController.h"
#include "platform/shell/HeadlessDriver.h"
#include "tests/support/PhotoFixtures.h"
#include "tests/support/ScreenTestReset.h"

using services::ImagePickerController;
using services::ImagePickerInfo;
using services::ImagePickerSourceType;

namespace {

class RecordingDelegate : public services::ImagePickerControllerDelegate {
public:
    void imagePickerController(ImagePickerController&, const ImagePickerInfo& info) override { picks.push_back(info); }
    void imagePickerControllerDidCancel(ImagePickerController&) override { ++cancels; }
    std::vector<ImagePickerInfo> picks;
    int cancels = 0;
};

std::vector<std::string> names(const std::vector<services::LibraryItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.fileName);
    return out;
}

TEST(ImagePickerLibrary, ListsImagesNewestFirstWithoutFollowingLinks) {
    testsupport::ScopedPicturesFolder folder;
    namespace fs = std::filesystem;
    const std::vector<std::uint8_t> png = graphics::encodePNG(testsupport::quadrantImage(8, 6));
    fs::create_directories(folder.file("a/b"));
    fs::create_directories(folder.file(".hidden"));
    char outside[] = "/tmp/mood-outside-XXXXXX";
    ASSERT_TRUE(::mkdtemp(outside));
    const std::string elsewhere = outside;
    struct File {
        std::string path;
        long modified;
    };
    for (const File& f : std::vector<File>{{"one.jpg", 10}, {"a/two.PNG", 30}, {"a/b/three.jpeg", 20}, {"notes.txt", 40},
                                           {".hidden/four.png", 50}, {".five.png", 60}}) {
        testsupport::writeFixture(folder.file(f.path), png);
        testsupport::ScopedPicturesFolder::setModified(folder.file(f.path), f.modified);
    }
    testsupport::writeFixture(elsewhere + "/linked.png", png);
    fs::create_symlink(elsewhere, folder.file("folderLink"));
    fs::create_symlink(elsewhere + "/linked.png", folder.file("fileLink.png"));

    EXPECT_EQ(names(services::listLibraryImages(folder.path())), (std::vector<std::string>{"two.PNG", "three.jpeg", "one.jpg"}));
    EXPECT_TRUE(services::listLibraryImages(folder.file("none")).empty());
    fs::remove_all(elsewhere);
}

TEST(ImagePickerLibrary, SourceTypesAndMediaTypes) {
    struct Case {
        ImagePickerSourceType type;
        bool available;
    };
    for (const Case& c : {Case{ImagePickerSourceType::PhotoLibrary, true}, Case{ImagePickerSourceType::SavedPhotosAlbum, true},
                          Case{ImagePickerSourceType::Camera, false}}) {
        EXPECT_EQ(ImagePickerController::isSourceTypeAvailable(c.type), c.available) << int(c.type);
        EXPECT_EQ(ImagePickerController::availableMediaTypesForSourceType(c.type).empty(), !c.available) << int(c.type);
    }
    ImagePickerController picker;
    picker.setSourceType(ImagePickerSourceType::Camera);
    EXPECT_EQ(picker.sourceType(), ImagePickerSourceType::PhotoLibrary);
}

TEST(ImagePickerThumbnailLoader, AnOperationCancelledBeforeItRunsDecodesNothing) {
    testsupport::ScopedPicturesFolder folder;
    testsupport::writePhotoFixtures(folder);
    const auto items = services::listLibraryImages(folder.path());
    ASSERT_EQ(items.size(), 4u);
    services::ImagePickerThumbnailLoader loader(1);
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<int> answered{0};
    // The first completion holds the only thread until the second is cancelled.
    loader.load(items[2], {50, 50}, [&](const graphics::Image&) {
        gate.wait();
        ++answered;
    });
    auto dropped = loader.load(items[1], {50, 50}, [&](const graphics::Image&) { ++answered; });
    dropped->cancel();
    release.set_value();
    loader.waitUntilIdle();
    EXPECT_EQ(answered.load(), 1);
    EXPECT_EQ(loader.decodeCount(), 1u);
    EXPECT_TRUE(loader.cached(items[2], {50, 50}));
    EXPECT_FALSE(loader.cached(items[1], {50, 50}));
    // Another size, or the file changed, is another entry.
    EXPECT_FALSE(loader.cached(items[2], {60, 60}));
    services::LibraryItem touched = items[2];
    touched.modificationNanoseconds += 1;
    EXPECT_FALSE(loader.cached(touched, {50, 50}));
}

class ImagePickerScreen : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::writePhotoFixtures(folder);
        ImagePickerController::thumbnailLoader().clearCache();
    }

    std::shared_ptr<ImagePickerController> showPicker() {
        auto picker = std::make_shared<ImagePickerController>();
        picker->setDelegate(delegate);
        driver.show(picker->view());
        waitForThumbnails();
        return picker;
    }
    void waitForThumbnails() {
        ImagePickerController::thumbnailLoader().waitUntilIdle();
        driver.runUntilIdle();
    }
    static graphics::Image tileImage(const ImagePickerController& picker, std::size_t index) {
        auto cell = picker.cellForItemAtIndex(index);
        if (!cell || cell->subviews().empty()) return {};
        auto image = std::dynamic_pointer_cast<ui::ImageView>(cell->subviews().front());
        return image ? image->image() : graphics::Image{};
    }

    testsupport::ScopedPicturesFolder folder;
    testsupport::ScreenTestReset reset;
    shell::HeadlessDriver driver;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(ImagePickerScreen, ShowsTheLibraryAsTilesNamedByFileWithCachedThumbnails) {
    auto picker = showPicker();
    ASSERT_EQ(names(picker->items()), (std::vector<std::string>{"turned.jpg", "wide.jpg", "small.png", "damaged.jpg"}));
    const graphics::Size pixels = picker->thumbnailPixelSize();
    EXPECT_EQ(pixels.width, picker->cellSize().width * ui::Screen::main().scale());
    for (std::size_t i = 0; i < 3; ++i) {
        const graphics::Image thumb = tileImage(*picker, i);
        ASSERT_FALSE(thumb.isNull()) << i;
        EXPECT_EQ(thumb.pixelWidth(), int(pixels.width));
        testsupport::expectUprightQuadrants(thumb, picker->items()[i].fileName);
    }
    EXPECT_TRUE(tileImage(*picker, 3).isNull()) << "the damaged file is an empty tile";
    EXPECT_EQ(driver.find("turned.jpg"), picker->cellForItemAtIndex(0));
    driver.writeScreenshot(testsupport::artifactPath("image-picker.png"));

    // A second picker takes them from the cache at once.
    const std::size_t decodes = ImagePickerController::thumbnailLoader().decodeCount();
    auto again = std::make_shared<ImagePickerController>();
    driver.show(again->view());
    EXPECT_FALSE(tileImage(*again, 0).isNull());
    waitForThumbnails();
    EXPECT_EQ(ImagePickerController::thumbnailLoader().decodeCount(), decodes);
}

TEST_F(ImagePickerScreen, PicksTheWholePictureAndRefusesAnUndecodableOne) {
    auto picker = showPicker();
    driver.tap("damaged.jpg");
    EXPECT_TRUE(delegate->picks.empty());
    driver.tap("turned.jpg");
    ASSERT_EQ(delegate->picks.size(), 1u);
    const ImagePickerInfo& info = delegate->picks[0];
    EXPECT_EQ(info.mediaType, services::kMediaTypeImage);
    EXPECT_EQ(info.path, folder.file("holiday/turned.jpg"));
    EXPECT_EQ(info.originalImage.size(), (graphics::Size{3000, 4000}));
    EXPECT_EQ(info.originalImage.orientation(), graphics::ImageOrientation::Right);

    graphics::DecodeLimits tight;
    tight.maxPixels = 1'000'000;
    picker->setDecodeLimits(tight);
    driver.tap("wide.jpg");
    EXPECT_EQ(delegate->picks.size(), 1u) << "beyond the limits nothing is picked";
    driver.tap("imagePickerCancel");
    EXPECT_EQ(delegate->cancels, 1);
}

TEST_F(ImagePickerScreen, ScrolledAwayCellsLeaveAndOnlyVisibleOnesLoad) {
    const std::vector<std::uint8_t> png = graphics::encodePNG(testsupport::quadrantImage(40, 30));
    for (int i = 0; i < 80; ++i) {
        const std::string path = folder.file("many/p" + std::to_string(100 + i) + ".png");
        std::filesystem::create_directories(folder.file("many"));
        testsupport::writeFixture(path, png);
        testsupport::ScopedPicturesFolder::setModified(path, 1'000 + i);
    }
    auto picker = showPicker();
    ASSERT_EQ(picker->items().size(), 84u);
    const std::size_t shownAtTop = ImagePickerController::thumbnailLoader().cacheCount();
    EXPECT_LT(shownAtTop, 84u) << "only the cells on screen were loaded";
    EXPECT_TRUE(picker->cellForItemAtIndex(0));
    EXPECT_FALSE(picker->cellForItemAtIndex(83));
    picker->gridView()->setContentOffset(picker->gridView()->maximumContentOffset());
    driver.runUntilIdle();
    EXPECT_FALSE(picker->cellForItemAtIndex(0)) << "scrolled away";
    ASSERT_TRUE(picker->cellForItemAtIndex(83));
    EXPECT_EQ(picker->cellForItemAtIndex(83)->accessibilityLabel(), "p100.png");
    waitForThumbnails();
    EXPECT_FALSE(tileImage(*picker, 83).isNull());
}

TEST(FakeImagePicker, HandsItsDelegateWhatItIsTold) {
    auto delegate = std::make_shared<RecordingDelegate>();
    ImagePickerController::setFactory([] { return std::make_shared<services::FakeImagePickerController>(); });
    auto picker = std::dynamic_pointer_cast<services::FakeImagePickerController>(ImagePickerController::make());
    ImagePickerController::setFactory({});
    ASSERT_TRUE(picker);
    EXPECT_FALSE(std::dynamic_pointer_cast<services::FakeImagePickerController>(ImagePickerController::make()));
    picker->setDelegate(delegate);
    picker->pick({services::kMediaTypeMovie, {}, "/tmp/clip.mov"});
    picker->cancel();
    ASSERT_EQ(delegate->picks.size(), 1u);
    EXPECT_EQ(delegate->picks[0].mediaType, services::kMediaTypeMovie);
    EXPECT_EQ(delegate->cancels, 1);
}

}  // namespace
