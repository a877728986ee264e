/*
 * Drives the entry editor by taps and typing while the data root sits on a small tmpfs that can be
 * filled to a chosen remainder. The outcome is judged from the alert shown, the files in the image
 * folder and the rows read by a separate coordinator. In the disk tests the app launches before
 * the disk is filled, so the store is opened while there is room, and each expected alert is taken
 * before the next step in the editor. The last test needs no small disk: it puts a damaged store
 * file in place before launch.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/core/MoodAppDelegate.h"
#include "app/main/MoodTabBarController.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/core/support/MoodImageScaling.h"
#include "app/history/MoodHistoryViewController.h"
#include "app/recording/MoodRecordEditViewController.h"
#include "platform/data/Context.h"
#include "platform/data/FetchRequest.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/StringsTable.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/services/ImagePickerController.h"
#include "tests/app/recording/RecordingFixture.h"
#include "tests/support/PhotoFixtures.h"
#include "tests/support/SmallDisk.h"

// A new entry recorded on a disk that runs out of room: every save that fails is told, the editor stays
// open on the entry, and neither the store nor the image folder keeps a part of it, then or at the next launch.
namespace {

namespace fs = std::filesystem;

// Noise, so that its JPEGs are large: 640 x 860 stays the photo's size, the thumbnail is cut from it.
graphics::Image noise() {
    constexpr int kWidth = 640, kHeight = 860;
    // The fixed seed makes the same picture on every run, so the JPEG sizes the cases are built on
    // don't change between runs.
    std::mt19937 random(48);
    graphics::PixelBuffer pixels(std::size_t(kWidth) * kHeight * 4);
    std::uint8_t* bytes = pixels.data();
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        // One 32-bit draw fills three bytes of a pixel; its top byte is dropped, as the fourth
        // byte is held at 0xff.
        const std::uint32_t bits = random();
        bytes[i] = std::uint8_t(bits);
        bytes[i + 1] = std::uint8_t(bits >> 8);
        bytes[i + 2] = std::uint8_t(bits >> 16);
        bytes[i + 3] = 0xff;
    }
    return graphics::Image::fromPixels(kWidth, kHeight, kWidth * 4, std::move(pixels));
}

// Rounds up to whole pages, since tmpfs hands out room by the page. With a page of 4096 bytes,
// 5000 becomes 8192, while 8192 and 0 stay as they are.
std::uint64_t pagesOf(std::uint64_t bytes) {
    return (bytes + testsupport::SmallDisk::kPage - 1) / testsupport::SmallDisk::kPage * testsupport::SmallDisk::kPage;
}

class FullDiskSaveTest : public testsupport::RecordingTest {
protected:
    void SetUp() override {
        RecordingTest::SetUp();
        // 24 MiB, mounted over the root before any launch, so that the store and the image folder
        // land on it.
        disk = std::make_unique<testsupport::SmallDisk>(root.path(), 24u << 20);
        // A skip in SetUp keeps the test body from running, but TearDown still runs.
        if (!disk->mounted())
            GTEST_SKIP() << "no tmpfs can be mounted here (" << disk->error() << "), so no disk can be filled";
        testsupport::writeFixture(pictures.file("noise.png"), graphics::encodePNG(noise()));
        // A thumbnail cached by an earlier test could otherwise stand in for the file just
        // written.
        services::ImagePickerController::thumbnailLoader().clearCache();
        foundation::setLogSink([this](foundation::LogLevel level, std::string_view, std::string_view message) {
            if (level == foundation::LogLevel::Error) errors.emplace_back(message);
        });
    }
    void TearDown() override {
        // The sink holds a pointer to this fixture, so it goes first. The disk goes last, after
        // the base class has taken down what ran on it.
        foundation::setLogSink({});
        RecordingTest::TearDown();
        disk.reset();
    }

    // The sizes of the photo and thumbnail files the editor makes of the picture.
    static std::uint64_t imageBytes(const std::string& path, bool photo) {
        const graphics::Image original = graphics::loadImageFile(path);
        const double w = original.size().width * original.scale(), h = original.size().height * original.scale();
        // The smaller ratio keeps the shape, and the 1.0 keeps small pictures from being enlarged.
        // The noise gives 1 and stays 640 x 860; a picture of 1280 x 860 would give 0.5 and become
        // 640 x 430.
        const double s = std::min({640 / w, 860 / h, 1.0});
        const graphics::Size size = photo ? graphics::Size{std::round(w * s), std::round(h * s)} : graphics::Size{264, 264};
        // The picture is really encoded, with the app's own scaling and quality, because a JPEG's
        // size can't be worked out from its dimensions.
        return graphics::encodeJPEG(MoodImageScaling::image(original, size), kMoodImageJPEGQuality).size();
    }

    void pickNoise() {
        driver->tap("photoButton");
        driver->advance(1);
        driver->tap("Choose from Library...");
        driver->advance(1);
        // The loader must be done and its results delivered before the picture can be tapped by
        // its file name.
        services::ImagePickerController::thumbnailLoader().waitUntilIdle();
        driver->runUntilIdle();
        // The picture is read on the picker's loader and handed over on the main queue.
        driver->tap("noise.png");
        services::ImagePickerController::thumbnailLoader().waitUntilIdle();
        driver->advance(1);
    }

    // The save-failure alert over the editor: its message; fails the test when there is none.
    std::string takeAlert() {
        auto shown = alert();
        // The empty string returned here also fails the caller's comparison with the expected
        // message, without touching a null alert.
        if (!shown) {
            ADD_FAILURE() << "no alert over the editor";
            return {};
        }
        EXPECT_EQ(shown->title(), foundation::localizedString(kMoodSaveFailedTitleKey));
        // The keyboard's window would lie over the alert's button.
        EXPECT_FALSE(editor()->moodTextView()->isFirstResponder()) << "the keyboard stayed up over the alert";
        // Copied before the tap, which dismisses the alert.
        const std::string message = shown->message();
        tapAlertButton(foundation::localizedString(kMoodSaveFailedDoneKey));
        driver->advance(1);
        EXPECT_TRUE(editor()->moodTextView()->isFirstResponder()) << "the note did not get the keyboard back";
        return message;
    }

    // The store's records as the file holds them, read through a coordinator of their own.
    std::vector<std::shared_ptr<MoodRecord>> storedRecords() {
        foundation::Error error;
        // The app's own context still holds the unsaved entry in memory, so asking it would not
        // show what reached the file.
        auto coordinator = data::PersistentStoreCoordinator::make(MoodModel::load(&error));
        if (!coordinator->addPersistentStore(data::kSQLiteStoreType, delegate->storeURL(), {}, &error)) {
            ADD_FAILURE() << error.localizedDescription();
            return {};
        }
        auto reader = data::Context::make();
        reader->setPersistentStoreCoordinator(coordinator);
        // The fixture keeps the context alive, so the returned records can still follow their
        // relationships after this function ends.
        readers.push_back(reader);
        return moodObjectsOfClass<MoodRecord>(reader->executeFetchRequest(data::FetchRequest(kMoodRecordEntityName), &error));
    }

    // Every file below the image folder (written images, leftovers of writes), by relative path.
    std::vector<std::string> imageFolderFiles() const {
        std::vector<std::string> files;
        const fs::path folder = fs::path(root.path()) / "Library" / kMoodImageStoreDirectoryName;
        // A folder that was never made counts as empty; iterating over it would throw.
        if (!fs::exists(folder)) return files;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), folder).string());
        return files;
    }

    testsupport::ScopedPicturesFolder pictures;
    std::unique_ptr<testsupport::SmallDisk> disk;
    // Messages logged at Error level only. The tests clear the list before a step to tell that
    // step's errors from earlier ones.
    std::vector<std::string> errors;
    std::vector<std::shared_ptr<data::Context>> readers;
};

TEST_F(FullDiskSaveTest, EveryFailedSaveIsToldTheEditorStaysOpenAndNothingHalfWrittenRemains) {
    const std::uint64_t thumb = imageBytes(pictures.file("noise.png"), false);
    const std::uint64_t photo = imageBytes(pictures.file("noise.png"), true);
    // Room for the thumbnail, rounded up to pages, must still be too little for the photo, or the
    // second case would not fail where it should.
    ASSERT_GT(photo, 2 * thumb) << "the picture must make a photo far larger than its thumbnail";
    const std::string diskFull = foundation::localizedString(kMoodSaveFailedDiskFullKey);

    struct Case {
        const char* name;
        bool fullBeforeTheTap;  // else the tap's save finds room and the disk fills in the editor
        std::uint64_t room;     // left once full
        bool imagesFit;         // the photo's files are written and the store's save is what fails
    };
    // The room decides which write fails. One thumbnail's pages can't take the larger photo; the
    // pages of both images take exactly those two files and leave nothing for the store to grow
    // into.
    const std::vector<Case> cases = {
        {"no room from the start", true, 0, false},
        {"room for the thumbnail only", false, pagesOf(thumb), false},
        {"room for both images, none for the store", false, pagesOf(thumb) + pagesOf(photo), true},
    };
    auto logged = [&](const char* what) {
        return std::any_of(errors.begin(), errors.end(),
                           [&](const std::string& line) { return line.find(what) != std::string::npos; });
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The app of the previous case is let go before its files are deleted. Only the entries
        // below the root are removed, as the root itself is the mount point.
        driver.reset();
        delegate.reset();
        testsupport::resetAppServices();
        for (const auto& entry : fs::directory_iterator(root.path())) fs::remove_all(entry.path());
        errors.clear();
        launch();
        // A fatal assertion inside launch() returns from launch() alone, so the test has to stop
        // itself here.
        if (HasFatalFailure()) return;

        // Filled after the launch but before the level is tapped, so the tap's own save is the
        // first to fail. The other cases fill the disk only once that save is in the store.
        if (c.fullBeforeTheTap) {
            ASSERT_TRUE(disk->fill(c.room));
        }
        ASSERT_TRUE(openEditor(7));
        if (c.fullBeforeTheTap) {
            EXPECT_EQ(takeAlert(), diskFull) << "the tap's save failed unseen";
        } else {
            EXPECT_FALSE(alert());
            ASSERT_EQ(storedRecords().size(), 1u) << "the tap stores the level";
            ASSERT_TRUE(disk->fill(c.room));
        }
        // Later checks compare with this snapshot, so they ask that a failed save changes nothing
        // in the folder.
        const std::vector<std::string> before = imageFolderFiles();

        // Drops what the tap's save logged, so the two log checks below speak of the photo's save
        // alone.
        errors.clear();
        pickNoise();
        ASSERT_TRUE(editor());
        EXPECT_EQ(takeAlert(), diskFull) << "the photo's save failed unseen";
        // Exactly one of the two errors is expected. If an image can't be written, the store's
        // save is not reported as failing; if both images fit, only the store's save is.
        EXPECT_EQ(logged("could not store an image"), !c.imagesFit);
        EXPECT_EQ(logged("save failed"), c.imagesFit);
        EXPECT_EQ(imageFolderFiles(), before) << "a part of the photo was left";
        EXPECT_FALSE(editor()->faceImage()->image().isNull()) << "the photo shown is kept for the next try";

        // The note carries a tag with a value, so a partial save would show up as a comment or a
        // tag in the store.
        driver->type("#sleep:7h a long note");
        driver->tap("editorDone");
        driver->advance(1);
        ASSERT_TRUE(editor()) << "the editor closed on an entry that was not saved";
        EXPECT_EQ(takeAlert(), diskFull) << "Done's save failed unseen";
        EXPECT_EQ(editor()->moodTextView()->text(), "#sleep:7h a long note");
        EXPECT_EQ(delegate->tabBarController()->currentController(), delegate->tabBarController()->captureController())
            << "the History tab came up for an entry it does not hold";
        EXPECT_EQ(imageFolderFiles(), before);

        // The store holds what it held before the disk filled: nothing, or the level the tap saved.
        auto records = storedRecords();
        ASSERT_EQ(records.size(), c.fullBeforeTheTap ? 0u : 1u);
        for (const auto& record : records) {
            auto description = record->moodDescription();
            ASSERT_TRUE(description);
            EXPECT_EQ(record->moodLevel(), 7);
            // No comment and an empty comment both count as no note.
            EXPECT_FALSE(description->comment().has_value() && !description->comment()->empty());
            EXPECT_FALSE(description->photoName());
            EXPECT_FALSE(description->thumbName());
            EXPECT_TRUE(record->moodTags().empty());
        }

        // The next launch, on the disk still full: no part of the entry, no stray file.
        relaunch();
        if (HasFatalFailure()) return;
        // The launch's store check and image cleanup run on their own, so both must finish before
        // the folder is looked at. There may be no cleanup queue, and then there is nothing to
        // wait for.
        delegate->waitForStoreCheck();
        driver->runUntilIdle();
        if (auto queue = delegate->imageStoreCleanupQueue()) {
            ASSERT_TRUE(queue->waitUntilAllOperationsAreFinished(30));
        }
        records = stored();
        ASSERT_EQ(records.size(), c.fullBeforeTheTap ? 0u : 1u);
        for (const auto& record : records) {
            EXPECT_FALSE(record->moodDescription()->photoName());
            EXPECT_FALSE(record->moodDescription()->thumbName());
        }
        // Only an entry the store holds comes back in the editor.
        EXPECT_EQ(editor() != nullptr, !c.fullBeforeTheTap);
        // Compared with an empty list and not with the snapshot: after a launch no stored record
        // names an image, so no file has a reason to be there.
        EXPECT_EQ(imageFolderFiles(), std::vector<std::string>{});
        EXPECT_TRUE(stored<MoodTag>(kMoodTagEntityName).empty());
    }
}

// With room again, Done of the same editor saves the whole entry at once: the unsaved entry was kept.
TEST_F(FullDiskSaveTest, DoneAgainWithRoomStoresTheWholeEntry) {
    launch();
    if (HasFatalFailure()) return;
    // With no room from the start, the tap, the photo and Done each fail in turn, and each alert
    // is taken before going on.
    ASSERT_TRUE(disk->fill(0));
    ASSERT_TRUE(openEditor(4));
    takeAlert();
    pickNoise();
    takeAlert();
    driver->type("#work late");
    driver->tap("editorDone");
    driver->advance(1);
    takeAlert();
    ASSERT_TRUE(editor());

    disk->empty();
    // Nothing is typed or picked again, so the level, note, tag and photo checked below can only
    // come from what the editor kept through three failures.
    driver->tap("editorDone");
    driver->advance(1);
    EXPECT_FALSE(editor());
    EXPECT_FALSE(alert());
    auto records = storedRecords();
    ASSERT_EQ(records.size(), 1u);
    auto description = records.front()->moodDescription();
    EXPECT_EQ(records.front()->moodLevel(), 4);
    EXPECT_EQ(description->comment(), "#work late");
    ASSERT_EQ(records.front()->moodTags().size(), 1u);
    EXPECT_EQ(records.front()->moodTags().front()->tagName(), "work");
    ASSERT_TRUE(description->photoName() && description->thumbName());
    EXPECT_EQ(MoodDescription::imageForName(description->photoName()).size(), (graphics::Size{640, 860}));
    // One photo and one thumbnail: the failed tries left no files of their own beside them.
    EXPECT_EQ(imageFolderFiles().size(), 2u);
}

// What a failed save did to the diary's tags stays out of the store when a later save succeeds.
TEST_F(FullDiskSaveTest, AFailedSaveLeavesNoTagChangeForALaterSave) {
    launch();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(openEditor(6));
    // Puts the tag into the store in lower case and without a unit, the state the failed entry
    // must not alter.
    driver->type("#work");
    driver->tap("editorDone");
    driver->advance(1);
    ASSERT_FALSE(editor());
    driver->tap("captureTab");
    driver->advance(1);

    ASSERT_TRUE(disk->fill(0));
    ASSERT_TRUE(openEditor(3));
    takeAlert();
    // Aims at both kinds of tag change: a new spelling and a unit for the stored tag, and a tag
    // the store has not seen.
    driver->type("#Work:3km #fresh");
    driver->tap("editorDone");
    driver->advance(1);
    takeAlert();
    cancelEditor();
    ASSERT_FALSE(editor());

    disk->empty();
    // A save that succeeds would carry along any tag change still pending from the cancelled
    // entry, so this third entry brings such leftovers to light.
    ASSERT_TRUE(openEditor(8));
    driver->type("#other");
    driver->tap("editorDone");
    driver->advance(1);
    ASSERT_FALSE(editor());
    std::map<std::string, std::optional<std::string>> units;
    foundation::Error error;
    auto coordinator = data::PersistentStoreCoordinator::make(MoodModel::load(&error));
    ASSERT_TRUE(coordinator->addPersistentStore(data::kSQLiteStoreType, delegate->storeURL(), {}, &error));
    auto reader = data::Context::make();
    reader->setPersistentStoreCoordinator(coordinator);
    for (const auto& tag : moodObjectsOfClass<MoodTag>(reader->executeFetchRequest(data::FetchRequest(kMoodTagEntityName), &error)))
        units[tag->tagName().value_or("?")] = tag->tagUnit();
    std::vector<std::string> names;
    // The map is sorted by name, so the list can be compared in a fixed order whatever order the
    // fetch returned. A leftover "Work" or "fresh" would appear as an extra or changed name.
    for (const auto& [name, unit] : units) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"other", "work"})) << "the failed entry's tags or spelling were stored";
    // A missing unit and an empty one both pass; "km" would not.
    EXPECT_EQ(units["work"].value_or(""), "") << "the failed entry's unit was stored";
}

using StoreNotOpenSaveTest = testsupport::RecordingTest;

// A diary whose store could not be opened (the person was told at launch) takes no entry as saved either.
TEST_F(StoreNotOpenSaveTest, AnEntryIsToldAsNotSavedAndTheEditorStaysOpen) {
    ASSERT_TRUE(foundation::ensureDataRoot());
    fs::create_directories(fs::path(root.path()) / "Library");
    // A run of one letter lacks the header every SQLite database begins with, so the file exists
    // but can't be opened as a store.
    const std::string damaged(8192, 'x');
    ASSERT_TRUE(foundation::writeFileAtomically(foundation::joinPath(root.path(), "Library/Model.sqlite"), damaged));
    launch(ui::kDefaultDeviceProfile, false);
    if (HasFatalFailure()) return;
    driver->advance(1);
    delegate->waitForStoreCheck();
    driver->runUntilIdle();
    auto splash = delegate->window()->rootViewController();
    // A missing root controller or another kind of controller ends up as null here, and the
    // assertion below reports it.
    auto opened = splash ? std::dynamic_pointer_cast<ui::AlertController>(splash->presentedViewController()) : nullptr;
    ASSERT_TRUE(opened) << "the store's failure was not told at launch";
    // The launch alert has to be answered before the tab bar controller is there to open an editor
    // from.
    opened->choose(*opened->actions().front());
    driver->advance(1);
    ASSERT_TRUE(delegate->tabBarController());

    ASSERT_TRUE(openEditor(3));
    ASSERT_TRUE(alert());
    EXPECT_EQ(alert()->title(), foundation::localizedString(kMoodSaveFailedTitleKey));
    // The message must name the closed store and not a full disk, although the title is the same
    // for both.
    EXPECT_EQ(alert()->message(), foundation::localizedString(kMoodSaveFailedStoreClosedKey));
    tapAlertButton(foundation::localizedString(kMoodSaveFailedDoneKey));
    driver->advance(1);
    driver->tap("editorDone");
    driver->advance(1);
    ASSERT_TRUE(editor()) << "the editor closed on an entry that was not saved";
    ASSERT_TRUE(alert());
    EXPECT_EQ(alert()->message(), foundation::localizedString(kMoodSaveFailedStoreClosedKey));
    // The damaged file must be the same byte for byte, so neither the launch nor the two failed
    // saves replaced it with a new, empty store.
    EXPECT_EQ(foundation::stringWithContentsOfFile(delegate->storeURL()), damaged);
}

}  // namespace
