/*
 * Takes the capture screen from a touch on a level row to the stored entry, and follows an
 * unfinished entry through backgrounding, a killed program, a relaunch and Cancel. Two keys in the
 * user defaults tie these together: they name the entry in creation while its editor is open, and
 * the next launch uses them to reopen it. The tests look at the editor, the store and the keys
 * side by side, since the three have to agree after each way out of the editor. The later tests
 * turn to the menu itself: its geometry, the row states during a slide and the refresh of its
 * captions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "app/core/controls/MoodLocalizedLabel.h"
#include "app/core/support/MoodLevelsPresentation.h"
#include "app/history/MoodHistoryViewController.h"
#include "app/recording/MoodMenu.h"
#include "app/recording/MoodMenuItemView.h"
#include "app/recording/MoodRecordState.h"
#include "app/core/support/MoodPaths.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/ui/Keyboard.h"
#include "tests/app/recording/RecordingFixture.h"
#include "tests/support/AppDelegateFixture.h"

namespace {

class CaptureTest : public testsupport::RecordingTest {
protected:
    // Looked up through the delegate on each call, because a relaunch replaces the delegate and
    // its controllers.
    std::shared_ptr<MoodCaptureViewController> capture() const { return delegate->tabBarController()->captureController(); }
    std::shared_ptr<MoodMenu> menu() const { return capture()->menu(); }
    // A touch phase on the menu at a point of its own coordinates.
    void touchMenu(ui::TouchPhase phase, graphics::Point point) {
        // A null target converts to window coordinates, the ones the driver takes. Points outside
        // the menu are allowed, which the slide test needs.
        driver->touch(phase, menu()->convertPointTo(point, nullptr));
    }
    // Listed from top to bottom: index 0 is level 10 and index 9 is level 1.
    std::vector<uint64_t> rowStates() const {
        std::vector<uint64_t> states;
        for (const auto& row : menu()->views()) states.push_back(row->itemState());
        return states;
    }
};

TEST_F(CaptureTest, MainRoadFromATapToTheHistory) {
    launch();
    // Later compared with the record's date for exact equality, so the driver's clock must not
    // move between this line and the tap that creates the record.
    const auto tapDate = foundation::Date::now();
    auto shown = openEditor(7);
    ASSERT_TRUE(shown);
    auto seven = MoodLevelsPresentation::defaultMoodLevels()->presentationForMoodLevel(7);
    EXPECT_EQ(shown->titleLabel()->text(), seven->text().value_or(""));
    EXPECT_EQ(shown->topBarBackgroundView()->backgroundColor(), seven->baseColor());
    EXPECT_EQ(shown->dateButton()->titleForState(ui::ControlStateNormal).value_or(""), shown->dateFormatter().stringFromDate(tapDate));
    EXPECT_TRUE(shown->moodTextView()->isFirstResponder());
    EXPECT_TRUE(ui::Keyboard::shared().isVisible());
    // The keys are present as long as the new entry is being edited, and Done removes them, as
    // checked at the end.
    EXPECT_TRUE(hasKeys());
    // The text splits into the tag name sleep, the value 7 and the unit h; the rest is plain
    // comment.
    driver->type("#sleep:7h good day");
    driver->tap("editorDone");
    driver->advance(1);

    auto all = stored();
    ASSERT_EQ(all.size(), 1u);
    auto record = all.front();
    EXPECT_EQ(record->moodLevel(), 7);
    EXPECT_EQ(record->moodDescription()->comment(), "#sleep:7h good day");
    EXPECT_EQ(record->date(), tapDate);
    ASSERT_EQ(record->moodTags().size(), 1u);
    auto tag = record->moodTags().front();
    EXPECT_EQ(tag->tagName(), "sleep");
    EXPECT_EQ(tag->tagUnit(), "h");
    EXPECT_EQ(tag->frequency(), 1);
    // The stored tag is checked for name and unit, while the value 7 is found by parsing the
    // comment again. The comment must therefore be stored as typed.
    auto tokens = MoodRecordState::findTagsInText(*record->moodDescription()->comment());
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens.front().tagValue, "7");
    auto history = delegate->tabBarController()->historyController();
    // The History served the request: the new entry is selected and the identifier cleared.
    EXPECT_FALSE(history->selectedMoodRecordUniqueIdentifier());
    EXPECT_EQ(history->selectedMoodRecordIndex(), 0);
    ASSERT_EQ(history->moodRecords().size(), 1u);
    EXPECT_EQ(history->moodRecords().front(), record);
    EXPECT_EQ(delegate->tabBarController()->currentController(), history);
    EXPECT_FALSE(editor());
    EXPECT_FALSE(hasKeys());
    // The entry was saved more than once on its way, when created and when finished, but counts as
    // a single change.
    EXPECT_EQ(delegate->dropboxCounter(), 1);
}

TEST_F(CaptureTest, WithAPasscodeNotEnteredTheCaptureTabStaysButTheHistoryIsTold) {
    launch();
    // The passcode is set after the launch, so the diary counts as locked while the capture screen
    // is already in front.
    delegate->setPassCode(std::string("1234"));
    delegate->setPassCodeUnlocked(false);
    ASSERT_TRUE(openEditor(2));
    driver->tap("editorDone");
    driver->advance(1);
    auto history = delegate->tabBarController()->historyController();
    // The History served the request behind the lock: the new entry is selected there, the tab stays.
    EXPECT_FALSE(history->selectedMoodRecordUniqueIdentifier());
    EXPECT_EQ(delegate->tabBarController()->currentController(), capture());
}

// An entry whose editor was open when the program ended opens again, at once, on that record; Cancel's alert
// asks first, and "Yes" takes everything the entry had with it.
TEST_F(CaptureTest, AnUnfinishedEntryReopensAfterARelaunchAndCancelDeletesIt) {
    launch();
    ASSERT_TRUE(openEditor(4));
    driver->type("#walk half written");
    // The images are put straight into the editing state, so the test needs no camera or picker to
    // have files that Cancel must remove.
    editor()->currentState()->setPhoto(graphics::Image::filled(40, 30, graphics::Color(1, 0, 0)));
    editor()->currentState()->setThumb(graphics::Image::filled(8, 6, graphics::Color(1, 0, 0)));
    driver->enterBackground();
    // The names are copied now because the record that holds them is deleted later, when the test
    // still has to look for the files.
    const auto photoName = stored().front()->moodDescription()->photoName();
    const auto thumbName = stored().front()->moodDescription()->thumbName();
    ASSERT_TRUE(photoName && thumbName);

    relaunch(ui::kDefaultDeviceProfile, false);
    std::shared_ptr<MoodRecordEditViewController> reopened;
    // Steps single frames, for two seconds at most, to catch the editor in the frame in which it
    // appears. After one long step an animation would be over, and the check on isBeingPresented()
    // would prove nothing.
    for (int frame = 0; frame < 120 && !reopened; ++frame) {
        driver->advance(1.0 / 60);
        reopened = editor();
    }
    ASSERT_TRUE(reopened);
    EXPECT_FALSE(reopened->isBeingPresented()) << "shown with an animation";
    EXPECT_EQ(reopened->view()->frame(), ui::Screen::main().bounds());
    driver->advance(1);
    auto records = stored();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(reopened->recordInEdit(), records.front());
    EXPECT_EQ(reopened->moodTextView()->text(), "#walk half written");
    // The reopened entry still counts as new, not as an existing one opened for a change. That is
    // why Cancel deletes it instead of restoring earlier values.
    EXPECT_FALSE(reopened->initialState()->existing());

    driver->tap("editorCancel");
    driver->advance(1);
    ASSERT_TRUE(alert());
    EXPECT_EQ(alert()->title(), "Attention!");
    EXPECT_EQ(alert()->message(), "Your current editing progress will be lost. Are you sure?");
    tapAlertButton("Cancel");
    driver->advance(1);
    // Declining the alert leaves the same editor object, the record and the keys as they were.
    EXPECT_EQ(editor(), reopened);
    EXPECT_EQ(stored().size(), 1u);
    EXPECT_TRUE(hasKeys());

    cancelEditor();
    EXPECT_FALSE(editor());
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(stored<MoodDescription>(kMoodDescriptionEntityName).empty());
    for (const auto& name : {photoName, thumbName}) EXPECT_FALSE(foundation::fileExists(*MoodDescription::imageURLForName(name)));
    EXPECT_FALSE(hasKeys());
    // The tag outlives the entry that introduced it; what is taken back is its use, from 1 to 0.
    auto tags = stored<MoodTag>(kMoodTagEntityName);
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags.front()->tagName(), "walk");
    EXPECT_EQ(tags.front()->frequency(), 0);

    // Nothing is reopened after that.
    relaunch();
    EXPECT_FALSE(editor());
}

// Keys that do not name the unfinished entry open nothing and go, and the launch goes on to the tabs.
TEST_F(CaptureTest, StaleKeysOpenNothingAndGo) {
    // Each value breaks the link in one way: the record is gone, the identifier differs, the URI
    // was never made permanent, or the URI cannot be parsed.
    enum class Stale { Deleted, OtherIdentifier, TemporaryURI, Garbage };
    for (Stale stale : {Stale::Deleted, Stale::OtherIdentifier, Stale::TemporaryURI, Stale::Garbage}) {
        SCOPED_TRACE(static_cast<int>(stale));
        // The first round has no diary running yet; later rounds relaunch on the same root, with
        // the entries of earlier rounds still in the store.
        if (driver) relaunch();
        else launch();
        auto context = delegate->managedObjectContext();
        // The record is inserted directly and not through the editor, so the keys it is tested
        // with are the ones written below.
        auto record = context->insert<MoodRecord>(kMoodRecordEntityName);
        record->setMoodLevel(5);
        std::string uri = record->objectID().URIRepresentation();  // temporary until the save
        if (stale != Stale::TemporaryURI) {
            delegate->saveContext();
            // Saving exchanges the temporary identifier for a permanent one, so the URI has to be
            // read again.
            uri = record->objectID().URIRepresentation();
        }
        std::string identifier = record->uniqueIdentifier().value_or("");
        if (stale == Stale::Deleted) {
            context->deleteObject(record);
            delegate->saveContext();
        }
        // The URI still leads to a stored record here, so this case shows that finding a record is
        // not enough: its identifier must match as well.
        if (stale == Stale::OtherIdentifier) identifier = "another-entry";
        if (stale == Stale::Garbage) uri = "not a URI at all \x01";
        if (stale == Stale::TemporaryURI) context->deleteObject(record);  // never saved
        auto defaults = foundation::UserDefaults::standard();
        defaults->setObject(kMoodRecordInCreationKey, foundation::Value(uri));
        defaults->setObject(kMoodRecordInCreationUniqueIdentifierKey, foundation::Value(identifier));
        defaults->synchronize();

        relaunch();
        EXPECT_FALSE(editor());
        EXPECT_FALSE(hasKeys());
        EXPECT_EQ(delegate->tabBarController()->currentController(), capture());
        // Opening and finishing an entry shows that the stale keys have not blocked the capture
        // screen. It also closes the editor before the next round.
        driver->tap("moodLevel3");
        driver->advance(1);
        EXPECT_TRUE(editor()) << "the capture screen no longer opens the editor";
        driver->tap("editorDone");
        driver->advance(1);
    }
}

// A kill at any moment after the new entry reached the store leaves the keys that bring its editor back:
// the data root is copied as a kill would leave it, at the moment the tap's save has written the record.
TEST_F(CaptureTest, AnEntryKilledRightAfterItsFirstSaveReopensAtTheNextLaunch) {
    launch();
    namespace fs = std::filesystem;
    // Appending to the path makes a sibling of the data root. A copy placed inside the root would
    // be met by the recursive walk that fills it.
    const fs::path killed = fs::path(root.path()).concat(".killed");
    // Passed as the notification's object, so that saves by other contexts do not trigger the
    // copy.
    auto main = delegate->managedObjectContext().get();
    auto observer = foundation::NotificationCenter::defaultCenter()->addObserver(
        data::kContextDidSaveNotification, main, [&](const foundation::Notification&) {
            // The first save alone is of interest; a later one must not overwrite the state that a
            // kill at this moment would leave.
            if (fs::exists(killed)) return;
            // The files as they stand (the watch socket is no file to copy).
            fs::create_directories(killed);
            for (const auto& entry : fs::recursive_directory_iterator(root.path())) {
                const auto target = killed / fs::relative(entry.path(), root.path());
                // The walk yields a directory before its contents, so the target directory exists
                // by the time a file is copied into it.
                if (entry.is_directory()) fs::create_directories(target);
                else if (entry.is_regular_file()) fs::copy_file(entry.path(), target);
            }
        });
    ASSERT_TRUE(openEditor(3));
    // The callback captures locals by reference and would otherwise run again at later saves.
    observer.remove();
    ASSERT_TRUE(fs::exists(killed));
    const auto uri = editor()->recordInEdit()->objectID().URIRepresentation();

    // Driver and delegate are released before the files are exchanged, so nothing of the old
    // program still works on the root when the copy takes its place.
    driver.reset();
    delegate.reset();
    fs::remove_all(root.path());
    fs::rename(killed, root.path());
    restart(ui::kDefaultDeviceProfile, false);
    for (int frame = 0; frame < 120 && !editor(); ++frame) driver->advance(1.0 / 60);
    ASSERT_TRUE(editor()) << "the entry in creation was not reopened";
    // The same URI shows that the reopened record is the one that was tapped and not a new one at
    // the same level.
    EXPECT_EQ(editor()->recordInEdit()->objectID().URIRepresentation(), uri);
    EXPECT_EQ(editor()->recordInEdit()->moodLevel(), 3);
    EXPECT_FALSE(editor()->initialState()->existing());
}

// A launch whose store cannot be read keeps the keys: the entry reopens at the next launch that reads it.
TEST_F(CaptureTest, AnUnreadableStoreKeepsTheEntryInCreationForALaterLaunch) {
    launch();
    ASSERT_TRUE(openEditor(8));
    driver->type("kept");
    // Going to the background stores the text typed so far, which the last launch of this test
    // reads back.
    driver->enterBackground();
    const std::string store = delegate->storeURL();
    const std::string aside = store + ".aside";

    driver.reset();  // killed
    delegate.reset();
    // The real store is moved aside unchanged, so it can be put back later. A file that is no
    // store takes its place, which makes opening fail.
    ASSERT_EQ(std::rename(store.c_str(), aside.c_str()), 0);
    ASSERT_TRUE(foundation::writeFileAtomically(store, std::string_view("not a store")));
    restart(ui::kDefaultDeviceProfile, false);
    ASSERT_FALSE(delegate->isStoreAvailable());
    driver->advance(1);
    driver->tap("OK");  // the splash's word that the diary cannot be opened
    driver->advance(1);
    ASSERT_TRUE(delegate->tabBarController());
    EXPECT_FALSE(editor());
    // With no readable store nobody can tell whether the keys are stale, so they are kept, unlike
    // the keys that a readable store disproves.
    EXPECT_TRUE(hasKeys());

    driver.reset();
    delegate.reset();
    ASSERT_EQ(std::rename(aside.c_str(), store.c_str()), 0);
    restart();
    ASSERT_TRUE(editor());
    EXPECT_EQ(editor()->moodTextView()->text(), "kept");
    EXPECT_EQ(editor()->recordInEdit()->moodLevel(), 8);
}

TEST_F(CaptureTest, ASecondTapWhileTheEditorIsOnItsWayRecordsNothing) {
    launch();
    // A bare tap without any time after it, so the editor exists but is still being presented when
    // the second tap comes.
    driver->tap("moodLevel7");
    ASSERT_TRUE(editor());
    ASSERT_TRUE(editor()->isBeingPresented());
    driver->tap("moodLevel3");
    // The second route to a new entry: the row for level 9 is selected in code and the menu's
    // action is called directly, without a touch. Both routes have to be refused while an editor
    // is on its way.
    menu()->setSelectedView(1, false);
    capture()->selectMenu();
    driver->advance(1);
    auto records = stored();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.front()->moodLevel(), 7);
    EXPECT_EQ(editor()->recordInEdit(), records.front());
    // The key still names the first entry; a refused tap must not redirect it, or a relaunch would
    // look for the wrong record.
    EXPECT_EQ(foundation::UserDefaults::standard()->stringForKey(kMoodRecordInCreationKey),
              records.front()->objectID().URIRepresentation());
}

// A record deleted by another context (a sync merge) under its open editor: the next background entry
// neither fails nor brings it back, and Cancel has nothing left to delete.
TEST_F(CaptureTest, ARecordDeletedElsewhereUnderItsEditorIsNotRevived) {
    launch();
    ASSERT_TRUE(openEditor(6));
    driver->type("note");
    auto id = editor()->recordInEdit()->objectID();
    auto main = delegate->managedObjectContext();
    auto other = data::Context::make();
    // Sharing the coordinator gives the second context the same store, so its save removes the
    // record beneath the open editor.
    other->setPersistentStoreCoordinator(main->persistentStoreCoordinator());
    // Starts listening before the save, because the merge below needs the details carried by that
    // save's notification.
    testsupport::Posts saved(data::kContextDidSaveNotification);
    foundation::Error error;
    auto copy = std::dynamic_pointer_cast<MoodRecord>(other->existingObjectWithID(id, &error));
    ASSERT_TRUE(copy);
    other->deleteObject(copy);
    if (auto description = copy->moodDescription()) other->deleteObject(description);
    ASSERT_TRUE(other->save(&error));
    ASSERT_FALSE(saved.received.empty());
    // Tells the main context about the deletion, as a sync merge would. Until then it still holds
    // the record that the editor is showing.
    main->mergeChangesFromContextDidSave(data::Context::saveInfoFromNotification(saved.received.back()));

    // Compared after the trip to the background: with the record gone there is nothing to store,
    // so no change may be counted.
    const auto counter = delegate->dropboxCounter();
    driver->enterBackground();
    driver->enterForeground();
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(stored<MoodDescription>(kMoodDescriptionEntityName).empty());
    EXPECT_EQ(delegate->dropboxCounter(), counter);
    cancelEditor();
    EXPECT_FALSE(editor());
    EXPECT_TRUE(stored().empty());
    EXPECT_FALSE(hasKeys());
}

// ---- the menu ----

TEST_F(CaptureTest, RowsRunFromTenAtTheTopToOneAndTheirHitTestFollowsTheRowHeight) {
    struct Case {
        const char* profile;
        double rowHeight;
    };
    for (const Case& c : {Case{"iphone12pro", 69.4}, Case{"iphone8", 56}, Case{"iphonese", 47}, Case{"iphone4s", 39}}) {
        SCOPED_TRACE(c.profile);
        // A new launch per profile, because the row height follows from the screen of the device.
        restart(c.profile);
        const auto& rows = menu()->views();
        ASSERT_EQ(rows.size(), 10u);
        EXPECT_DOUBLE_EQ(menu()->height(), 10 * c.rowHeight);
        EXPECT_DOUBLE_EQ(menu()->width(), ui::Screen::main().bounds().width() - 20);
        for (int i = 0; i < 10; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(rows[i]->accessibilityIdentifier(), "moodLevel" + std::to_string(10 - i));
            EXPECT_DOUBLE_EQ(rows[i]->frame().minY(), c.rowHeight * i);
            EXPECT_DOUBLE_EQ(rows[i]->frame().height(), c.rowHeight);
            auto label = std::dynamic_pointer_cast<MoodCaptureLevelView>(rows[i])->loweredText();
            EXPECT_EQ(label->text(),
                      MoodLevelsPresentation::defaultMoodLevels()->presentationForMoodLevel(10 - i)->text().value_or(""));
            // Probes just inside both edges of the row. On the iphone8 profile row 2 spans 112 to
            // 168, so the points at 113 and 167.5 must both give 2.
            EXPECT_EQ(menu()->viewIndexAtPoint({5, c.rowHeight * i + 1}), i);
            EXPECT_EQ(menu()->viewIndexAtPoint({5, c.rowHeight * (i + 1) - 0.5}), i);
        }
        // Points above the menu or to its right belong to no row and give -1, rather than the
        // nearest row.
        EXPECT_EQ(menu()->viewIndexAtPoint({5, -1}), -1);
        EXPECT_EQ(menu()->viewIndexAtPoint({menu()->width() + 1, 5}), -1);
    }
    // The top and bottom rows record 10 and 1.
    for (int level : {10, 1}) {
        ASSERT_TRUE(openEditor(level));
        driver->tap("editorDone");
        driver->advance(1);
        // Done leads to the history, so the capture tab has to be brought back before the next
        // level can be tapped.
        delegate->tabBarController()->setCurrentController(capture(), false);
        driver->advance(1);
    }
    std::vector<int64_t> levels;
    for (const auto& record : stored()) levels.push_back(record->moodLevel());
    // Sorted so that the check does not depend on the order in which the records are fetched.
    std::sort(levels.begin(), levels.end());
    EXPECT_EQ(levels, (std::vector<int64_t>{1, 10}));
}

TEST_F(CaptureTest, TheSelectionFollowsASlideAndALiftOutsideRecordsNothing) {
    launch("iphone8");
    // Read after the launch, since it depends on the device profile. Multiples such as h * 2.5
    // then point at the middle of a row, here index 2.
    const double h = MoodMenuRowHeight();
    using S = MoodMenuItemView::ItemState;
    touchMenu(ui::TouchPhase::Began, {40, h * 0.5});
    EXPECT_EQ(menu()->selectedView(), 0);
    touchMenu(ui::TouchPhase::Moved, {40, h * 2.5});
    EXPECT_EQ(menu()->selectedView(), 2);
    // Rows above the selected one stay Normal and rows below it become Lowered, so the split moves
    // with the finger.
    EXPECT_EQ(rowStates(), (std::vector<uint64_t>{S::Normal, S::Normal, S::Selected, S::Lowered, S::Lowered, S::Lowered,
                                                  S::Lowered, S::Lowered, S::Lowered, S::Lowered}));
    auto third = std::dynamic_pointer_cast<MoodCaptureLevelView>(menu()->views()[2]);
    EXPECT_FALSE(third->raisedText()->isHidden());
    EXPECT_TRUE(third->loweredText()->isHidden());
    // Lets the transitions end, so that the opacities are read at their final values.
    driver->advance(1);
    EXPECT_DOUBLE_EQ(menu()->views()[5]->shadeLayer()->opacity(), 0.2);
    EXPECT_DOUBLE_EQ(third->gradientLayer()->opacity(), 1);

    // 30 points below the last row: the selection is dropped but the touch goes on, so the finger
    // may still come back.
    touchMenu(ui::TouchPhase::Moved, {40, h * 10 + 30});
    EXPECT_EQ(menu()->selectedView(), -1);
    touchMenu(ui::TouchPhase::Ended, {40, h * 10 + 30});
    driver->advance(1);
    EXPECT_FALSE(editor());
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(rowStates(), std::vector<uint64_t>(10, S::Normal));

    // A finger that leaves the menu and comes back records the row it lifts over.
    touchMenu(ui::TouchPhase::Began, {40, h * 0.5});
    touchMenu(ui::TouchPhase::Moved, {40, h * 10 + 30});
    touchMenu(ui::TouchPhase::Moved, {40, h * 8.5});
    // h * 8.5 lies in row 8, which is level 10 - 8 = 2.
    touchMenu(ui::TouchPhase::Ended, {40, h * 8.5});
    driver->advance(1);
    ASSERT_TRUE(editor());
    EXPECT_EQ(editor()->recordInEdit()->moodLevel(), 2);
}

// The caption editor writes the user's levels file; the rows show it at the next save.
TEST_F(CaptureTest, ANewCaptionShowsAtTheNextSave) {
    launch();
    // Row 1 is level 9. The label is looked up at each call, so the check also holds if a refresh
    // replaces the row views.
    auto label = [&] { return std::dynamic_pointer_cast<MoodCaptureLevelView>(menu()->views()[1])->loweredText()->text(); };
    ASSERT_EQ(label(), "Great");
    auto bundled = foundation::stringWithContentsOfFile(*foundation::Bundle::main()->pathForResource("mood", "plist"));
    ASSERT_TRUE(bundled);
    std::string edited = *bundled;
    // 22 is the length of the replaced element: 8 for the opening tag, 5 for the caption and 9 for
    // the closing tag. The rest of the property list stays as bundled.
    edited.replace(edited.find("<string>Great</string>"), 22, "<string>Splendid</string>");
    ASSERT_TRUE(foundation::writeFileAtomically(applicationNewCaptionPath(), edited));
    // Writing the file does not by itself change the rows; they take up the new caption when the
    // save below is made.
    EXPECT_EQ(label(), "Great");
    delegate->saveContext();
    EXPECT_EQ(label(), "Splendid");
}

}  // namespace
