/*
 * Launches the app headless, opens a new entry in the record editor and checks what picking a
 * photo, a date or a place leaves on screen, in the record and in the store. The fixture holds the
 * driver, the delegate, the presented editor and its record; tests tap views by name, advance the
 * clock so that transitions and queued work can run, and then read the record's description. What
 * must have been saved is read back through a separate context. A derived fixture opens the place
 * picker on the same state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "app/core/MoodAppDelegate.h"
#include "app/core/MoodTutorialViewController.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/core/support/MobileUsable.h"
#include "app/lock/MoodPassInputViewController.h"
#include "app/recording/MoodLocationTableViewCell.h"
#include "app/recording/MoodLocationViewController.h"
#include "app/recording/MoodRecordEditViewController.h"
#include "app/recording/MoodRecordState.h"
#include "platform/data/FetchRequest.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/services/ImagePickerController.h"
#include "platform/services/Keychain.h"
#include "platform/shell/HeadlessDriver.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "tests/support/AppServicesReset.h"
#include "tests/support/PhotoFixtures.h"
#include "tests/support/ScreenTestReset.h"
#include "tests/support/TempDataRoot.h"
#include "tests/support/HeadlessDiaryTest.h"

namespace {

// A new entry of level 7 in the editor, on the real delegate, headless; pictures from the test's folder.
class EditorMediaTest : public testing::Test {
protected:
    // One test also calls this by hand between devices, so each step here has to work when
    // repeated on the same fixture object.
    void SetUp() override {
        testsupport::resetAppServices(std::make_shared<services::FakeKeychain>());
        testsupport::writePhotoFixtures(pictures);
        // The loader is reached through a static call and so outlives a test; clearing its cache
        // makes the next picker read the pictures just written.
        services::ImagePickerController::thumbnailLoader().clearCache();
    }
    // The picker factory is static too and may hold a reference to a test's local variable, so it
    // is dropped before another test can call it. The editor and record pointers stay as they are
    // until openEditor assigns new ones.
    void TearDown() override {
        services::ImagePickerController::setFactory({});
        driver.reset();
        delegate.reset();
        testsupport::resetAppServices();
    }
    // Leaves editor and record set, or a fatal failure recorded. A fatal failure ends just this
    // function, so a caller that would go on to use the editor in a loop has to check
    // HasFatalFailure itself.
    void openEditor(const std::optional<std::string>& passCode = std::nullopt,
                    const std::string& profile = ui::kDefaultDeviceProfile) {
        shell::HeadlessOptions options;
        options.dataRoot = root.path();
        options.profile = profile;
        testsupport::launchPastTutorial(options, driver, delegate);
        // A fatal failure inside the launch helper returns from that helper alone; without this
        // check the lines below would use a driver and delegate that may not be set.
        if (HasFatalFailure()) return;
        if (passCode) delegate->setPassCode(*passCode);
        // Cleared after the code is set, so the entry starts locked. Without a passcode this flag
        // does not bring up the prompt: the date button then opens its panel directly.
        delegate->setPassCodeUnlocked(false);
        driver->tap("moodLevel7");
        driver->advance(1);
        editor = std::dynamic_pointer_cast<MoodRecordEditViewController>(delegate->navigationController()->presentedViewController());
        ASSERT_TRUE(editor);
        // Held by the fixture, so that tests can still read the record after Done has closed the
        // editor.
        record = editor->recordInEdit();
    }
    std::shared_ptr<MoodDescription> description() { return record->moodDescription(); }
    template <class T>
    std::shared_ptr<T> presented() {
        // Null both when nothing is presented and when the presented controller is of another
        // type, so a false result rules out T but not some other screen.
        return std::dynamic_pointer_cast<T>(editor->presentedViewController());
    }
    // Photo button, then a sheet entry.
    void photoSheet(const std::string& entry) {
        driver->tap("photoButton");
        driver->advance(1);
        driver->tap(entry);
        driver->advance(1);
    }
    // For a picture the picker can read. The ASSERT leaves this helper alone, so a test goes on
    // after it with the failure recorded.
    void pickFromLibrary(const std::string& name) {
        photoSheet("Choose from Library...");
        ASSERT_TRUE(presented<services::ImagePickerController>());
        // The order matters: the loader finishes its reading first, then the main queue runs what
        // it was handed. The other way round, results could still be waiting when the tile is
        // tapped.
        services::ImagePickerController::thumbnailLoader().waitUntilIdle();
        driver->runUntilIdle();
        tapPicture(name);
    }
    // A tile of the picker: the picture is read on the picker's loader and handed over on the main queue.
    void tapPicture(const std::string& name) {
        driver->tap(name);
        services::ImagePickerController::thumbnailLoader().waitUntilIdle();
        driver->advance(1);
    }
    // Gives a null image when the name yields no path, so a test asserts isNull before it relies
    // on the picture's content.
    static graphics::Image stored(const std::optional<std::string>& name) {
        auto path = MoodDescription::imageURLForName(name);
        return path ? graphics::loadImageFile(*path) : graphics::Image{};
    }
    // As the file holds it, read through a context of its own.
    std::shared_ptr<MoodRecord> storedRecord() {
        // A new context on the same coordinator knows nothing of unsaved changes in the editor's
        // context, so the record it returns shows what was saved. Callers assert the result, which
        // is null if the record can't be had.
        auto reader = data::Context::make();
        reader->setPersistentStoreCoordinator(delegate->persistentStoreCoordinator());
        // Kept for the fixture's lifetime, so that the returned record does not outlast the
        // context it belongs to.
        readers.push_back(reader);
        foundation::Error error;
        return std::dynamic_pointer_cast<MoodRecord>(reader->existingObjectWithID(record->objectID(), &error));
    }

    // Declared first and therefore destroyed last: the folder outlives the driver, the delegate
    // and the reading contexts that work on the store in it.
    testsupport::TempDataRoot root;
    testsupport::ScopedPicturesFolder pictures;
    std::unique_ptr<shell::HeadlessDriver> driver;
    std::shared_ptr<MoodAppDelegate> delegate;
    std::shared_ptr<MoodRecordEditViewController> editor;
    std::shared_ptr<MoodRecord> record;
    std::vector<std::shared_ptr<data::Context>> readers;
};

// Follows one photo from sheet to store and out again: the entries offered before there is a
// picture, the pick, the two files with their checksums, then Delete and Done.
TEST_F(EditorMediaTest, TheTurnedLibraryPhotoIsStoredUprightWithItsThumbnail) {
    openEditor();
    driver->tap("photoButton");
    driver->advance(1);
    EXPECT_TRUE(driver->findIfAny("Take Photo..."));
    EXPECT_FALSE(driver->findIfAny("Delete")) << "no thumbnail yet";
    driver->tap("Take Photo...");
    driver->advance(1);
    EXPECT_FALSE(editor->presentedViewController()) << "no camera here";

    // The steps of pickFromLibrary are written out here so that the screenshot falls between the
    // loading of the tiles and the tap on one.
    photoSheet("Choose from Library...");
    ASSERT_TRUE(presented<services::ImagePickerController>());
    services::ImagePickerController::thumbnailLoader().waitUntilIdle();
    driver->runUntilIdle();
    driver->writeScreenshot(testsupport::artifactPath("editor-photo-picker.png"));
    tapPicture("turned.jpg");
    EXPECT_FALSE(editor->presentedViewController());
    // This flag is still set after the picker has gone, so it does not tell whether the picker is
    // on screen; presentedViewController does.
    EXPECT_TRUE(editor->isImagePickerOpen());
    ASSERT_FALSE(editor->faceImage()->image().isNull());
    EXPECT_EQ(editor->faceImage()->image().size(), (graphics::Size{264, 264}));

    // Applied at once: the store holds both files with their checksums.
    const graphics::Image photo = stored(description()->photoName());
    const graphics::Image thumb = stored(description()->thumbName());
    ASSERT_FALSE(photo.isNull());
    // 640 x 4/3 = 853.3, held as 853: the long side is the height, so a photo stored without its
    // turn would fail here.
    EXPECT_EQ(photo.size(), (graphics::Size{640, 853}));
    testsupport::expectUprightQuadrants(photo, "photo");
    ASSERT_FALSE(thumb.isNull());
    EXPECT_EQ(thumb.size(), (graphics::Size{264, 264}));
    testsupport::expectUprightQuadrants(thumb, "thumb");
    // The hash is taken from the file as it lies on disk, so a checksum made from other bytes,
    // such as the picture before it was encoded for storing, would not match.
    EXPECT_EQ(description()->photoChecksum(), MobileUsable::md5HashOfPath(*MoodDescription::imageURLForName(description()->photoName())));
    EXPECT_EQ(description()->thumbChecksum(), MobileUsable::md5HashOfPath(*MoodDescription::imageURLForName(description()->thumbName())));
    // An MD5 hash is 16 bytes, written as 32 hex digits. The equality above would also hold for
    // two empty results; the length rules that out.
    EXPECT_EQ(description()->photoChecksum()->size(), 32u);

    // Now the sheet offers Delete; it drops both at the next save.
    photoSheet("Delete");
    // The face picture goes at once, while the two names are checked after Done, when the deletion
    // has reached the record.
    EXPECT_TRUE(editor->faceImage()->image().isNull());
    driver->tap("editorDone");
    driver->advance(1);
    EXPECT_FALSE(description()->photoName());
    EXPECT_FALSE(description()->thumbName());
}

TEST_F(EditorMediaTest, PhotoSizesAndTheDamagedFile) {
    openEditor();
    struct Case {
        std::string file;
        graphics::Size photo;
    };
    // Both picks are made in one editor, so the second also replaces the first. The photo's size
    // differs with the picture, 640 by 480 against 400 by 300, while the thumbnail is a 264 square
    // for both.
    for (const Case& c : {Case{"wide.jpg", {640, 480}}, Case{"small.png", {400, 300}}}) {
        pickFromLibrary(c.file);
        EXPECT_EQ(stored(description()->photoName()).size(), c.photo) << c.file;
        EXPECT_EQ(stored(description()->thumbName()).size(), (graphics::Size{264, 264})) << c.file;
    }
    // The name left by small.png. It is compared while the picker still shows and again after
    // Cancel, so a replacement made only on closing would be noticed as well.
    const auto photoName = description()->photoName();
    pickFromLibrary("damaged.jpg");
    EXPECT_TRUE(presented<services::ImagePickerController>()) << "the picker stays";
    EXPECT_EQ(description()->photoName(), photoName);
    driver->tap("imagePickerCancel");
    driver->advance(1);
    EXPECT_FALSE(editor->presentedViewController());
    EXPECT_EQ(description()->photoName(), photoName);
}

TEST_F(EditorMediaTest, APickedMovieChangesNothing) {
    std::shared_ptr<services::FakeImagePickerController> fake;
    // The local keeps the picker the editor asks for, which is the test's handle for feeding it a
    // pick. The lambda holds that local by reference, so it must not be called once the test body
    // has ended.
    services::ImagePickerController::setFactory([&fake] {
        fake = std::make_shared<services::FakeImagePickerController>();
        return fake;
    });
    openEditor();
    photoSheet("Choose from Library...");
    ASSERT_TRUE(fake);
    // Vectors compare in order, so images have to come before movies.
    EXPECT_EQ(fake->mediaTypes(), (std::vector<std::string>{services::kMediaTypeImage, services::kMediaTypeMovie}));
    // The pick carries a movie type and a path but no picture. The editor closes the picker and
    // leaves both the face and the photo name empty.
    fake->pick({services::kMediaTypeMovie, {}, "/tmp/clip.mov"});
    driver->advance(1);
    EXPECT_FALSE(editor->presentedViewController());
    EXPECT_TRUE(editor->faceImage()->image().isNull());
    EXPECT_FALSE(description()->photoName());
}

// Takes the date button through a wrong code, a cancelled prompt, the right code, Done, Cancel and
// a second refusal, and checks after each what date the record holds.
TEST_F(EditorMediaTest, DateBehindThePasscode) {
    openEditor("1234");
    const foundation::Date opened = *record->date();
    foundation::DateFormatter timeOnly;
    timeOnly.setTimeStyle(foundation::DateFormatterStyle::Short);
    EXPECT_EQ(editor->dateButton()->titleForState(ui::ControlStateNormal), "Today, " + timeOnly.stringFromDate(opened))
        << "the day is named as History names it";
    // Taps one key per digit and does not advance the clock, so the caller decides how much time
    // passes after the last digit.
    auto typeCode = [&](const std::string& code) {
        for (char digit : code) driver->tap(std::string("passDigit") + digit);
    };
    driver->tap("editorDate");
    driver->advance(1);
    ASSERT_TRUE(presented<MoodPassInputViewController>());
    typeCode("1111");
    driver->advance(1);
    EXPECT_TRUE(presented<MoodPassInputViewController>()) << "a wrong code is refused";
    EXPECT_FALSE(delegate->passCodeUnlocked());
    driver->tap("passCancel");
    driver->advance(1);
    EXPECT_FALSE(presented<MoodPassInputViewController>());
    EXPECT_FALSE(editor->isUnlocked());
    EXPECT_FALSE(editor->isPickerOpen());
    EXPECT_TRUE(editor->moodTextView()->isFirstResponder()) << "the note has its focus back";

    driver->tap("editorDate");
    driver->advance(0.3);
    typeCode("1234");
    EXPECT_TRUE(editor->isUnlocked());
    // The code unlocks at once but the panel waits 0.4 s: at 0.35 s it is still closed, and at
    // 0.35 + 0.1 = 0.45 s it is open.
    driver->advance(0.35);
    EXPECT_FALSE(editor->isPickerOpen()) << "0.4 s later";
    driver->advance(0.1);
    EXPECT_TRUE(editor->isPickerOpen());
    driver->advance(1);
    const graphics::Size screen = ui::Screen::main().bounds().size;
    // 260 + 34 = 294, the panel's height, so it ends at the screen's bottom edge: on a screen 800
    // points high its top would lie at 506.
    EXPECT_EQ(editor->timePickerContainer()->frame(), (graphics::Rect{0, screen.height - 260 - 34, screen.width, 294}));
    EXPECT_EQ(editor->timePicker()->frame().size, (graphics::Size{screen.width, 216}));
    ASSERT_TRUE(editor->timePicker()->maximumDate());
    EXPECT_LE(*editor->timePicker()->maximumDate(), foundation::Date::now());
    // A day ahead, 86400 s, lies beyond the picker's maximum, so the date read back has to be held
    // down to that limit.
    editor->timePicker()->setDate(foundation::Date::now().addingTimeInterval(86400));
    EXPECT_LE(editor->timePicker()->date(), foundation::Date::now()) << "nothing after now";
    driver->writeScreenshot(testsupport::artifactPath("editor-date-panel.png"));

    // A wheel turn and Done take the date; Cancel keeps it.
    const foundation::Date earlier = opened.addingTimeInterval(-3 * 3600);
    editor->timePicker()->setDate(earlier);
    driver->tap("datePickerDone");
    driver->advance(1);
    EXPECT_FALSE(editor->isPickerOpen());
    EXPECT_EQ(*record->date(), earlier);
    EXPECT_EQ(editor->dateButton()->titleForState(ui::ControlStateNormal), editor->dateFormatter().stringFromDate(earlier));

    driver->tap("editorDate");  // already unlocked: no prompt
    driver->advance(1);
    EXPECT_FALSE(presented<MoodPassInputViewController>());
    EXPECT_TRUE(editor->isPickerOpen());
    // One hour before the date already taken, so a Cancel that wrote the wheel's date would show
    // in the record.
    editor->timePicker()->setDate(earlier.addingTimeInterval(-3600));
    driver->tap("datePickerCancel");
    driver->advance(1);
    EXPECT_EQ(*record->date(), earlier);

    // After a cancelled picking, a refused prompt and then a tap on the note give no date.
    delegate->setPassCodeUnlocked(false);
    // The wheel was last set to an hour before the record's date and then cancelled. If the
    // refused prompt left the editor picking, the tap on the note could take that leftover date.
    driver->tap("editorDate");
    driver->advance(1);
    ASSERT_TRUE(presented<MoodPassInputViewController>());
    driver->tap("passCancel");
    driver->advance(1);
    EXPECT_FALSE(presented<MoodPassInputViewController>());
    driver->tap("moodNote");
    driver->advance(1);
    EXPECT_EQ(*record->date(), earlier);

    driver->tap("editorDone");
    driver->advance(1);
    EXPECT_FALSE(delegate->navigationController()->presentedViewController()) << "Done closed the editor";
    // The checks so far read the live record; this one goes through another context, so it proves
    // the save and not just the change in memory.
    auto saved = storedRecord();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->date(), earlier) << "stored at the save";
}

TEST_F(EditorMediaTest, ATagTypedWhileADateIsPickedCancelsThePicking) {
    openEditor();
    const foundation::Date opened = *record->date();
    // After a pick, a tap on the note leaves the panel open.
    pickFromLibrary("wide.jpg");
    // No passcode was set in this test, so the panel opens without a prompt.
    driver->tap("editorDate");
    driver->advance(1);
    ASSERT_TRUE(editor->isPickerOpen());
    // Two hours back, so that a date wrongly taken can be told from the one the entry opened with.
    editor->timePicker()->setDate(opened.addingTimeInterval(-7200));
    driver->tap("moodNote");
    driver->advance(1);
    ASSERT_TRUE(editor->isPickerOpen());
    ASSERT_TRUE(editor->isTimeEditing());
    // The trailing space leaves the cursor outside a tag, so the panel stays; the "#" typed next
    // begins one, and that closes it.
    driver->type("ok ");
    EXPECT_TRUE(editor->isPickerOpen()) << "no token at the cursor";
    driver->type("#");
    driver->advance(1);
    EXPECT_FALSE(editor->isPickerOpen());
    EXPECT_FALSE(editor->isTimeEditing());
    EXPECT_TRUE(editor->timePickerCancelled());
    EXPECT_EQ(*record->date(), opened) << "as by Cancel: the wheel's date is not taken";
    EXPECT_TRUE(editor->moodTextView()->isFirstResponder());
}

TEST_F(EditorMediaTest, TheDatePanelsButtonsByDeviceAndOrientation) {
    using O = ui::InterfaceOrientation;
    // A panel already open has to be laid out again by the turn, while one opened afterwards is
    // laid out turned from the start; openBeforeTurning chooses between the two.
    struct Case {
        const char* profile;
        O orientation;
        bool openBeforeTurning;
        // With a view 844 wide, a Done button 60 wide and a margin of 51, Done's x is 844 - 60 -
        // 51 = 733.
        double cancelX, doneRightMargin;  // Done's x is the root view's width - its width - the margin
    };
    // Notched phones place both buttons, clear of the notch when turned; the others keep the file's places,
    // Done on the right edge.
    const Case cases[] = {
        {"iphone12pro", O::Portrait, true, 0, 1},          {"iphone12pro", O::LandscapeLeft, true, 50, 51},
        {"iphone12pro", O::LandscapeRight, false, 50, 51}, {"iphone12promax", O::LandscapeLeft, false, 50, 51},
        {"iphone11", O::LandscapeRight, true, 50, 51},     {"iphonex-zoomed", O::LandscapeLeft, true, 50, 51},
        {"iphone8", O::Portrait, true, 0, 0},              {"iphone8", O::LandscapeLeft, true, 0, 0},
        {"iphone8plus", O::LandscapeRight, false, 0, 0},   {"iphonese", O::LandscapeLeft, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.profile) + (c.orientation == O::Portrait ? " portrait" : " landscape") +
                     (c.openBeforeTurning ? "" : ", opened turned"));
        // Each row needs a launch of its own on another device, but the framework sets up once per
        // test, so the fixture is cycled by hand. The first round tears down one that has launched
        // nothing, which resetting empty pointers allows. The data folder and the pictures are
        // members and stay for every row.
        TearDown();
        SetUp();
        openEditor(std::nullopt, c.profile);
        if (HasFatalFailure()) return;
        auto openPanel = [&] {
            driver->tap("editorDate");
            driver->advance(1);
        };
        if (c.openBeforeTurning) openPanel();
        driver->rotate(c.orientation);
        driver->advance(1);
        if (!c.openBeforeTurning) openPanel();
        // Asserted before any measuring, since the expected places mean nothing if the turn did
        // not happen.
        ASSERT_EQ(ui::Application::shared().statusBarOrientation(), c.orientation);
        ASSERT_TRUE(editor->isPickerOpen());
        const double width = editor->view()->bounds().width();
        EXPECT_EQ(width, ui::Screen::main().bounds().width());
        EXPECT_EQ(editor->timePickerContainer()->width(), width);
        auto cancel = driver->find("datePickerCancel"), done = driver->find("datePickerDone");
        EXPECT_EQ(cancel->x(), c.cancelX);
        EXPECT_EQ(done->x(), width - done->width() - c.doneRightMargin);
        // One row meets all three conditions, iphone12pro turned left with its panel already open,
        // so the picture is written once.
        if (c.orientation != O::Portrait && std::string(c.profile) == "iphone12pro" && c.openBeforeTurning)
            driver->writeScreenshot(testsupport::artifactPath("editor-date-panel-landscape.png"));
    }
}

class EditorPlaceTest : public EditorMediaTest {
protected:
    // For an entry without a place; with one, the button brings up a sheet and the check here
    // fails. ASSERT can't be used in a function that returns a value, so callers assert the
    // pointer themselves.
    std::shared_ptr<MoodLocationViewController> openPicker() {
        driver->tap("locationButton");
        driver->advance(1);
        auto picker = presented<MoodLocationViewController>();
        EXPECT_TRUE(picker) << "straight to the picker, no sheet";
        driver->advance(2);
        return picker;
    }
};

// Done by itself is no choice of place: with neither a location nor a pan, both coordinates keep
// the -1 that stands for none.
TEST_F(EditorPlaceTest, NoFixAndNoPanLeaveNoPlace) {
    openEditor();
    auto picker = openPicker();
    ASSERT_TRUE(picker);
    EXPECT_FALSE(picker->showsPlace());
    driver->tap("placeDone");
    driver->advance(1);
    EXPECT_FALSE(editor->presentedViewController());
    EXPECT_EQ(description()->latitude(), -1);
    EXPECT_EQ(description()->longitude(), -1);
    EXPECT_TRUE(editor->mapView()->isHidden());
}

// The place button and the small map read one rule: a place is one whose two coordinates are not -1.
TEST_F(EditorPlaceTest, TheButtonAndTheSmallMapAgreeOnWhatIsAPlace) {
    openEditor();
    struct Case {
        double latitude, longitude;
        bool place;
    };
    // The pair -1.5, -1.5 shows that the test is for exactly -1 and not for negative numbers;
    // 38.7, -1 shows that one missing coordinate is enough to make it no place; 0, 0 shows that
    // zero counts as a real coordinate.
    for (const Case& c : {Case{-1, -1, false}, Case{-1.5, -1.5, true}, Case{38.7, -1, false}, Case{-1, -9.1, false},
                          Case{0, 0, true}}) {
        SCOPED_TRACE(std::to_string(c.latitude) + ", " + std::to_string(c.longitude));
        description()->setLatitude(c.latitude);
        description()->setLongitude(c.longitude);
        // Hidden anew in each round, so that a map left showing by the row before can't decide
        // this one.
        editor->mapView()->setHidden(true);
        editor->showPlaceOnSmallMap();  // as when the editor comes on screen again
        EXPECT_EQ(!editor->mapView()->isHidden(), c.place);
        driver->tap("locationButton");
        driver->advance(1);
        EXPECT_EQ(bool(driver->findIfAny("Edit...")), c.place);
        EXPECT_EQ(!presented<MoodLocationViewController>(), c.place) << "a picker at once for no place";
        if (auto sheet = presented<ui::AlertController>()) {
            driver->tap(driver->pointOf(*sheet->buttonFor(*sheet->actions().back())));  // its "Cancel"
        } else {
            // No sheet means the place picker came up instead. It is closed without animation, as
            // the next row needs an editor with nothing over it.
            editor->dismissViewController(false);
        }
        driver->advance(1);
        ASSERT_FALSE(editor->presentedViewController());
    }
}

TEST_F(EditorPlaceTest, ADragStoresTheMapCentreAndDeleteTakesItAway) {
    openEditor();
    auto picker = openPicker();
    ASSERT_TRUE(picker);
    const graphics::Point middle = driver->pointOf(*picker->mapView());
    // The finger goes 60 points left and 40 down in 0.3 s. The centre is read after two more
    // seconds, when the map has had time to come to rest, and before Done closes the picker.
    driver->drag(middle, {middle.x - 60, middle.y + 40}, 0.3);
    driver->advance(2);
    const services::Coordinate centre = picker->mapView()->centerCoordinate();
    driver->tap("placeDone");
    driver->advance(1);
    // Compared as doubles to within a few units in the last place, so rounding the centre on its
    // way into the record would fail.
    EXPECT_DOUBLE_EQ(description()->latitude(), centre.latitude);
    EXPECT_DOUBLE_EQ(description()->longitude(), centre.longitude);
    EXPECT_FALSE(editor->mapView()->isHidden()) << "the small map shows it";
    driver->tap("editorDone");
    driver->advance(1);
    auto saved = storedRecord();
    ASSERT_TRUE(saved);
    EXPECT_DOUBLE_EQ(saved->moodDescription()->latitude(), centre.latitude);
    EXPECT_DOUBLE_EQ(saved->moodDescription()->longitude(), centre.longitude);
}

TEST_F(EditorPlaceTest, AGazetteerResultIsStoredAndDeleteOpensThePickerWithoutASheet) {
    openEditor();
    auto picker = openPicker();
    ASSERT_TRUE(picker);
    driver->tap("placeSearch");
    driver->type("Lisbo");
    driver->advance(1);
    ASSERT_FALSE(picker->items().empty());
    EXPECT_EQ(picker->items().front().primaryText, "Lisbon");
    // Rows are 50 points high and the list stops growing at its container: 3 results make 150
    // points, if the container has that much room.
    EXPECT_EQ(picker->tableView()->height(), std::min(50.0 * double(picker->items().size()), picker->tableContainer()->height()));
    driver->writeScreenshot(testsupport::artifactPath("place-picker-results.png"));
    const std::size_t found = picker->items().size();
    auto row = picker->tableView()->cellForRowAtIndexPath({0, 0});
    ASSERT_TRUE(row);
    std::optional<services::Place> place;
    // Asks for the same place the row stands for, to have coordinates to compare with. The answer
    // is written into a local by reference and is awaited by the advance after the tap, then
    // asserted.
    services::PlaceSearchClient::shared().fetchPlace(picker->items().front().placeID,
                                                     [&](std::optional<services::Place> p, auto) { place = p; });
    driver->tap(driver->pointOf(*row));
    driver->advance(2);
    ASSERT_TRUE(place);
    EXPECT_EQ(picker->searchBar()->text(), "Lisbon");
    // Choosing a row writes its text into the search bar; a search started by that could change
    // the number of results.
    EXPECT_EQ(picker->items().size(), found) << "writing the chosen text started no search";
    driver->tap("placeDone");
    driver->advance(1);
    // A millionth of a degree of latitude is about 0.11 m on the ground.
    EXPECT_NEAR(description()->latitude(), place->coordinate.latitude, 1e-6);
    EXPECT_NEAR(description()->longitude(), place->coordinate.longitude, 1e-6);

    driver->tap("locationButton");
    driver->advance(1);
    EXPECT_TRUE(driver->findIfAny("Edit..."));
    driver->tap("Delete");
    driver->advance(1);
    EXPECT_EQ(description()->latitude(), -1);
    EXPECT_EQ(description()->longitude(), -1);
    EXPECT_TRUE(editor->mapView()->isHidden());
    // The check inside openPicker is the point here: with the place deleted, the button leads
    // straight to the picker again.
    openPicker();
}

}  // namespace
