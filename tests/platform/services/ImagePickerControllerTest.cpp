/*
 * Tests for the image picker: listing the picture library, loading thumbnails and whole pictures
 * on background threads, and handing picks to a delegate. The plain tests call the listing,
 * reading and loader functions directly, while the fixture shows a picker in a headless driver and
 * taps its tiles by file name. Loader threads and the main queue both take part, so results are
 * checked after the loader is idle and, on screen, after the driver has drained its queue. The
 * fixture's thumbnail loader and the decode budget are shared between tests, so cache and capacity
 * are cleared or put back.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/foundation/Log.h"
#include "platform/graphics/DecodeBudget.h"
#include "platform/services/ImagePickerController.h"
#include "platform/shell/HeadlessDriver.h"
#include "tests/support/PhotoFixtures.h"
#include "tests/support/ScreenTestReset.h"

using services::ImagePickerController;
using services::ImagePickerInfo;
using services::ImagePickerSourceType;

namespace {

// Keeps a copy of each info in order of arrival. Nothing here is locked, so the calls have to
// arrive on the thread that runs the test.
class RecordingDelegate : public services::ImagePickerControllerDelegate {
public:
    void imagePickerController(ImagePickerController&, const ImagePickerInfo& info) override { picks.push_back(info); }
    void imagePickerControllerDidCancel(ImagePickerController&) override { ++cancels; }
    std::vector<ImagePickerInfo> picks;
    int cancels = 0;
};

// Keeps the order and any duplicates, so a comparison checks sorting too. Folders are not part of
// the name: a/b/three.jpeg comes out as three.jpeg.
std::vector<std::string> names(const std::vector<services::LibraryItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.fileName);
    return out;
}

// The result refers into the vector passed in, so that vector must outlive it; a temporary list
// would leave it dangling.
const services::LibraryItem& itemNamed(const std::vector<services::LibraryItem>& items, const std::string& name) {
    for (const auto& item : items)
        if (item.fileName == name) return item;
    throw std::runtime_error("no item " + name);
}

// Watches a FIFO: whenever something waits to read it, its writing end is opened and closed, so that reader
// is let go (it reads nothing) and counted instead of hanging the test. Polled: it only ever acts on a fault.
class FifoWatch {
public:
    explicit FifoWatch(std::string path) : path_(std::move(path)) {
        // mkfifo fails if the path already exists, so callers remove the old file first. It runs
        // before the thread starts, so a throw here leaves no thread to join.
        if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("no FIFO at " + path_);
        thread_ = std::thread([this] {
            while (!stop_) {
                // Opening a FIFO for writing with O_NONBLOCK fails at once while nobody has it
                // open for reading, so a valid descriptor means a reader is there. Without the
                // flag this thread would block here and the destructor's join would hang.
                const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    // Counted before the close, so a reader that has seen the end of the FIFO is
                    // already in the count.
                    ++readers_;
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~FifoWatch() {
        // The flag has to be set before the join, or the loop never ends. The join itself is
        // needed because destroying a joinable std::thread terminates the program.
        stop_ = true;
        thread_.join();
    }
    int readersSeen() const { return readers_; }

private:
    std::string path_;
    std::atomic<bool> stop_{false};
    std::atomic<int> readers_{0};
    std::thread thread_;
};

// Pictures outside the library, for links to point at.
struct OutsideFolder {
    OutsideFolder() {
        // mkdtemp rewrites the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/mood-outside-XXXXXX";
        path = ::mkdtemp(pattern) ? pattern : "/tmp";
        // Shares its name with holiday/turned.jpg in the library, so when the holiday folder
        // becomes a link to this one, the listed path still leads to a real picture.
        testsupport::writeFixture(path + "/turned.jpg", graphics::encodeJPEG(testsupport::quadrantImage(64, 48), 0.9));
        testsupport::writeFixture(path + "/secret.png", graphics::encodePNG(testsupport::quadrantImage(64, 48)));
    }
    ~OutsideFolder() { std::filesystem::remove_all(path); }
    std::string path;
};

// Holds the whole decode budget for its life: a decode started meanwhile waits for it.
struct BudgetHeld {
    graphics::DecodeBudget::Reservation all = graphics::DecodeBudget::shared().reserve(graphics::DecodeBudget::shared().capacity());
};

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
    // The three entries that must be left out have the newest times, 40 to 60, so they would head
    // the list if they were let in. The rest sort by time as 30, 20, 10: two.PNG, three.jpeg,
    // one.jpg. The upper-case extension has to count as an image.
    for (const File& f : std::vector<File>{{"one.jpg", 10}, {"a/two.PNG", 30}, {"a/b/three.jpeg", 20}, {"notes.txt", 40},
                                           {".hidden/four.png", 50}, {".five.png", 60}}) {
        testsupport::writeFixture(folder.file(f.path), png);
        // Set after the write, which would otherwise replace the time with the current one.
        testsupport::ScopedPicturesFolder::setModified(folder.file(f.path), f.modified);
    }
    testsupport::writeFixture(elsewhere + "/linked.png", png);
    fs::create_symlink(elsewhere, folder.file("folderLink"));
    fs::create_symlink(elsewhere + "/linked.png", folder.file("fileLink.png"));

    EXPECT_EQ(names(services::listLibraryImages(folder.path())), (std::vector<std::string>{"two.PNG", "three.jpeg", "one.jpg"}));
    // A folder that does not exist gives an empty list, not an error.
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
    // The camera is unavailable, so the setter is expected to leave the picker on PhotoLibrary.
    picker.setSourceType(ImagePickerSourceType::Camera);
    EXPECT_EQ(picker.sourceType(), ImagePickerSourceType::PhotoLibrary);
}

TEST(ImagePickerThumbnailLoader, AnOperationCancelledBeforeItRunsDecodesNothing) {
    testsupport::ScopedPicturesFolder folder;
    testsupport::writePhotoFixtures(folder);
    const auto items = services::listLibraryImages(folder.path());
    ASSERT_EQ(items.size(), 4u);
    // One thread makes the order certain: the second load cannot start while the first completion
    // is blocked.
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
    // Must come before the gate opens; afterwards the second load could already be running and the
    // counts below would depend on timing.
    dropped->cancel();
    release.set_value();
    // The completions refer to locals of this test, so the loader has to finish with them before
    // the test ends.
    loader.waitUntilIdle();
    EXPECT_EQ(answered.load(), 1);
    EXPECT_EQ(loader.decodeCount(), 1u);
    EXPECT_TRUE(loader.cached(items[2], {50, 50}));
    EXPECT_FALSE(loader.cached(items[1], {50, 50}));
    // Another size, or the file changed, is another entry.
    EXPECT_FALSE(loader.cached(items[2], {60, 60}));
    services::LibraryItem touched = items[2];
    // One nanosecond is enough to make a different cache entry, so a rewritten file does not get
    // its old thumbnail.
    touched.modificationNanoseconds += 1;
    EXPECT_FALSE(loader.cached(touched, {50, 50}));
}

TEST(ImagePickerLibrary, AFileSwappedAfterTheListingIsNotRead) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        const char* item;
        // Left empty for the FIFO case, because the watch has to live until the reads are over and
        // the loop therefore creates it itself.
        std::function<void(const testsupport::ScopedPicturesFolder&, const OutsideFolder&)> swap;
    };
    const Case cases[] = {
        {"a FIFO", "wide.jpg", {}},
        {"a link to a picture outside", "small.png",
         [](const auto& folder, const auto& outside) {
             fs::remove(folder.file("small.png"));
             fs::create_symlink(outside.path + "/secret.png", folder.file("small.png"));
         }},
        {"its folder a link to one outside", "turned.jpg",
         [](const auto& folder, const auto& outside) {
             fs::remove_all(folder.file("holiday"));
             fs::create_directory_symlink(outside.path, folder.file("holiday"));
         }},
        {"a folder", "small.png",
         [](const auto& folder, const auto&) {
             fs::remove(folder.file("small.png"));
             fs::create_directory(folder.file("small.png"));
         }},
    };
    for (const Case& c : cases) {
        testsupport::ScopedPicturesFolder folder;
        testsupport::writePhotoFixtures(folder);
        OutsideFolder outside;
        // Listed once, before the swap. The reads below use this remembered item, which is how a
        // picker would meet a file that changed after it was listed.
        const auto items = services::listLibraryImages(folder.path());
        const services::LibraryItem& item = itemNamed(items, c.item);
        // Shows that the item can be read before the swap, so the refusal afterwards is due to the
        // swap alone.
        ASSERT_TRUE(services::readLibraryFile(item, 1u << 30)) << c.name << ": readable as listed";
        // Built in place by emplace, since the watch holds atomics and a thread that points back
        // at it, and so can be neither copied nor moved.
        std::optional<FifoWatch> fifo;
        if (c.swap) {
            c.swap(folder, outside);
        } else {
            fs::remove(item.path);
            fifo.emplace(item.path);
        }

        foundation::Error error;
        EXPECT_FALSE(services::readLibraryFile(item, 1u << 30, &error)) << c.name;
        EXPECT_EQ(error.domain, foundation::kFoundationErrorDomain) << c.name;
        services::ImagePickerThumbnailLoader loader(2);
        // Both images start out non-null, so finding them null later proves that each completion
        // ran and delivered an empty image. A completion that was never called would fail the
        // test.
        graphics::Image thumbnail = graphics::Image::filled(1, 1, graphics::Color::white());
        graphics::Image picture = thumbnail;
        loader.load(item, {50, 50}, [&](const graphics::Image& image) { thumbnail = image; });
        loader.loadPicture(item, {}, [&](const graphics::Image& image, const foundation::Error&) { picture = image; });
        loader.waitUntilIdle();
        EXPECT_TRUE(thumbnail.isNull()) << c.name;
        EXPECT_TRUE(picture.isNull()) << c.name;
        // A reader caught by the watch gets no data and would also end in a null image, so only
        // the count tells a refusal from a wait.
        if (fifo) {
            EXPECT_EQ(fifo->readersSeen(), 0) << "something waited on the FIFO";
        }
    }
}

TEST(ImagePickerThumbnailLoader, ThumbnailsMadeAtOnceStayWithinTheDecodeBudget) {
    testsupport::ScopedPicturesFolder folder;
    const std::vector<std::uint8_t> png = graphics::encodePNG(testsupport::quadrantImage(1000, 800));
    for (int i = 0; i < 8; ++i) testsupport::writeFixture(folder.file("p" + std::to_string(i) + ".png"), png);
    const auto items = services::listLibraryImages(folder.path());
    graphics::DecodeBudget& budget = graphics::DecodeBudget::shared();
    const std::size_t capacity = budget.capacity();
    // As many threads as pictures, so it is the budget and not the thread count that limits how
    // many decode together.
    services::ImagePickerThumbnailLoader loader(8);
    const auto loadAll = [&] {
        // With the cache left filled, later rounds would be answered from it and would not
        // exercise the budget.
        loader.clearCache();
        std::atomic<int> made{0};
        for (const auto& item : items)
            loader.load(item, {50, 50}, [&](const graphics::Image& image) { made += image.isNull() ? 0 : 1; });
        loader.waitUntilIdle();
        return made.load();
    };
    // What one thumbnail holds while it is made.
    budget.resetPeak();
    // Loaded alone, so the peak is the cost of a single thumbnail. The completion may be empty.
    loader.load(items[0], {50, 50}, {});
    loader.waitUntilIdle();
    const std::size_t one = budget.peakHeldBytes();
    // The full picture at four bytes a pixel is 1000 * 800 * 4 = 3,200,000 bytes, so the whole
    // decode is charged and not just the 50 by 50 result.
    ASSERT_GE(one, 1000u * 800 * 4);

    struct Case {
        const char* name;
        std::size_t capacity;
        std::size_t mostHeld;
    };
    // If one were 3,200,000 bytes, the first capacity would be 8,000,000: two fit at 6,400,000 and
    // a third would need 9,600,000. The second would be 1,600,000, too small even for one, yet all
    // eight must still be made, one at a time, with a peak of 3,200,000.
    for (const Case& c : {Case{"room for two and a half", one * 5 / 2, one * 2}, Case{"less than one: each alone", one / 2, one}}) {
        budget.setCapacity(c.capacity);
        budget.resetPeak();
        EXPECT_EQ(loadAll(), 8) << c.name;
        EXPECT_LE(budget.peakHeldBytes(), c.mostHeld) << c.name;
        EXPECT_GE(budget.peakHeldBytes(), one) << c.name;
    }
    // The budget is shared by the whole process, so its capacity is put back for the tests that
    // follow.
    budget.setCapacity(capacity);
}

class ImagePickerScreen : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::writePhotoFixtures(folder);
        // The loader is static and outlives each test, so thumbnails cached by an earlier one
        // would upset the cache and decode counts.
        ImagePickerController::thumbnailLoader().clearCache();
    }

    std::shared_ptr<ImagePickerController> showPicker() {
        auto picker = std::make_shared<ImagePickerController>();
        picker->setDelegate(delegate);
        driver.show(picker->view());
        waitForThumbnails();
        return picker;
    }
    // The order matters: the loader finishes first, then the driver runs whatever that work left
    // on the main queue. The other way round, results could still be queued when a test looks at
    // them.
    void waitForThumbnails() {
        ImagePickerController::thumbnailLoader().waitUntilIdle();
        driver.runUntilIdle();
    }
    // A tap on a tile, and the pick's reading and answer.
    void pick(const std::string& name) {
        driver.tap(name);
        waitForThumbnails();
    }
    // A null image can mean that the cell is not on screen, that it has no subviews, that its
    // first subview is not an ImageView, or that the view has no picture.
    static graphics::Image tileImage(const ImagePickerController& picker, std::size_t index) {
        auto cell = picker.cellForItemAtIndex(index);
        if (!cell || cell->subviews().empty()) return {};
        auto image = std::dynamic_pointer_cast<ui::ImageView>(cell->subviews().front());
        return image ? image->image() : graphics::Image{};
    }

    // Members are destroyed in reverse order, so the driver goes before the reset and the folder
    // goes last.
    testsupport::ScopedPicturesFolder folder;
    testsupport::ScreenTestReset reset;
    shell::HeadlessDriver driver;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(ImagePickerScreen, ShowsTheLibraryAsTilesNamedByFileWithCachedThumbnails) {
    auto picker = showPicker();
    ASSERT_EQ(names(picker->items()), (std::vector<std::string>{"turned.jpg", "wide.jpg", "small.png", "damaged.jpg"}));
    const graphics::Size pixels = picker->thumbnailPixelSize();
    // Cell sizes are multiplied by the screen scale: a cell 100 wide at scale 2 would need a
    // thumbnail 200 pixels wide.
    EXPECT_EQ(pixels.width, picker->cellSize().width * ui::Screen::main().scale());
    for (std::size_t i = 0; i < 3; ++i) {
        const graphics::Image thumb = tileImage(*picker, i);
        ASSERT_FALSE(thumb.isNull()) << i;
        EXPECT_EQ(thumb.pixelWidth(), int(pixels.width));
        // turned.jpg carries a Right orientation, as the pick test shows, so its thumbnail passes
        // only if the rotation has been applied.
        testsupport::expectUprightQuadrants(thumb, picker->items()[i].fileName);
    }
    EXPECT_TRUE(tileImage(*picker, 3).isNull()) << "the damaged file is an empty tile";
    // A tile is found by its file name, which is what lets pick() tap it.
    EXPECT_EQ(driver.find("turned.jpg"), picker->cellForItemAtIndex(0));
    driver.writeScreenshot(testsupport::artifactPath("image-picker.png"));

    // A second picker takes them from the cache at once.
    const std::size_t decodes = ImagePickerController::thumbnailLoader().decodeCount();
    auto again = std::make_shared<ImagePickerController>();
    driver.show(again->view());
    // Checked before any waiting, so the image must have been set while the view was being shown.
    EXPECT_FALSE(tileImage(*again, 0).isNull());
    waitForThumbnails();
    EXPECT_EQ(ImagePickerController::thumbnailLoader().decodeCount(), decodes);
}

TEST_F(ImagePickerScreen, PicksTheWholePictureAndRefusesAnUndecodableOne) {
    auto picker = showPicker();
    // Comes first so that the next pick also shows that a refused picture leaves the picker
    // usable.
    pick("damaged.jpg");
    EXPECT_TRUE(delegate->picks.empty());
    pick("turned.jpg");
    ASSERT_EQ(delegate->picks.size(), 1u);
    // Refers into the vector, so it must not be used once another pick has been recorded, since
    // push_back may move the elements.
    const ImagePickerInfo& info = delegate->picks[0];
    EXPECT_EQ(info.mediaType, services::kMediaTypeImage);
    EXPECT_EQ(info.path, folder.file("holiday/turned.jpg"));
    // The whole picture at 3000 by 4000, with its orientation still attached, and not the small
    // upright thumbnail on the tile.
    EXPECT_EQ(info.originalImage.size(), (graphics::Size{3000, 4000}));
    EXPECT_EQ(info.originalImage.orientation(), graphics::ImageOrientation::Right);

    graphics::DecodeLimits tight;
    tight.maxPixels = 1'000'000;
    // Set after the first pick, whose 12,000,000 pixels would be over this limit of 1,000,000.
    picker->setDecodeLimits(tight);
    pick("wide.jpg");
    EXPECT_EQ(delegate->picks.size(), 1u) << "beyond the limits nothing is picked";
    driver.tap("imagePickerCancel");
    EXPECT_EQ(delegate->cancels, 1);
}

TEST_F(ImagePickerScreen, APickIsReadOffTheMainQueueAndNeverThroughAFileSwappedAfterTheListing) {
    auto picker = showPicker();
    {
        // With the decode budget taken, the pick waits on the loader while the main queue goes on.
        BudgetHeld held;
        driver.tap("turned.jpg");
        // Waits until the pick is really blocked on the budget, so the checks below see a pick
        // under way and not one that has yet to start.
        ASSERT_TRUE(graphics::DecodeBudget::shared().waitUntilWaiting(1, 30));
        driver.advance(1);
        EXPECT_TRUE(picker->isPicking());
        EXPECT_TRUE(delegate->picks.empty());
        EXPECT_FALSE(picker->pickItemAtIndex(1)) << "one pick at a time";
    }
    // Has to follow the block above: while the budget is held the pick cannot finish, and waiting
    // for the loader would never end.
    waitForThumbnails();
    ASSERT_EQ(delegate->picks.size(), 1u);
    EXPECT_EQ(delegate->picks[0].path, folder.file("holiday/turned.jpg"));
    EXPECT_FALSE(picker->isPicking());
    {
        // Cancelled while it is read: it never arrives.
        BudgetHeld held;
        driver.tap("small.png");
        ASSERT_TRUE(graphics::DecodeBudget::shared().waitUntilWaiting(1, 30));
        // The budget is still held here, so the cancel is certain to arrive before the picture
        // does.
        driver.tap("imagePickerCancel");
    }
    waitForThumbnails();
    EXPECT_EQ(delegate->cancels, 1);
    // Still only turned.jpg: the cancelled small.png was not delivered even after the budget was
    // freed and the queue drained.
    EXPECT_EQ(delegate->picks.size(), 1u);

    OutsideFolder outside;
    std::filesystem::remove(folder.file("small.png"));
    // The link leads to a picture that decodes, so following it would add a second pick and fail
    // the count below.
    std::filesystem::create_symlink(outside.path + "/secret.png", folder.file("small.png"));
    pick("small.png");
    std::filesystem::remove(folder.file("wide.jpg"));
    // The old file is removed first because the watch creates its FIFO at that same path.
    FifoWatch fifo(folder.file("wide.jpg"));
    pick("wide.jpg");
    EXPECT_EQ(fifo.readersSeen(), 0) << "something waited on the FIFO";
    EXPECT_EQ(delegate->picks.size(), 1u) << "nothing read through the link or the FIFO";
}

TEST_F(ImagePickerScreen, ScrolledAwayCellsLeaveAndOnlyVisibleOnesLoad) {
    const std::vector<std::uint8_t> png = graphics::encodePNG(testsupport::quadrantImage(40, 30));
    for (int i = 0; i < 80; ++i) {
        const std::string path = folder.file("many/p" + std::to_string(100 + i) + ".png");
        std::filesystem::create_directories(folder.file("many"));
        testsupport::writeFixture(path, png);
        // Times rise with the number, so p179.png is the newest of the eighty and p100.png the
        // oldest. With the four fixture pictures listed ahead of them, p100.png is last, at index
        // 83.
        testsupport::ScopedPicturesFolder::setModified(path, 1'000 + i);
    }
    auto picker = showPicker();
    ASSERT_EQ(picker->items().size(), 84u);
    // Reads as the number of tiles loaded for this screen only because SetUp emptied the shared
    // cache.
    const std::size_t shownAtTop = ImagePickerController::thumbnailLoader().cacheCount();
    EXPECT_LT(shownAtTop, 84u) << "only the cells on screen were loaded";
    EXPECT_TRUE(picker->cellForItemAtIndex(0));
    EXPECT_FALSE(picker->cellForItemAtIndex(83));
    picker->gridView()->setContentOffset(picker->gridView()->maximumContentOffset());
    // Lets the grid react to the new offset, dropping the cells that left and making those that
    // came into view.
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
    // The factory is global, so it is cleared before the first assertion that could end the test;
    // otherwise later tests would be given the fake. With it empty, make() returns the ordinary
    // picker again.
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
