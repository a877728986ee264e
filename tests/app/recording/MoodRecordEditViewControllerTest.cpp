/*
 * Drives the mood record editor through a simulated app and checks what it leaves in the record,
 * on the screen and with its presenter. New entries open from the capture screen, while existing
 * ones open with two snapshots of the record, one kept for cancelling and one that takes the
 * changes. Taps, typing, rotation and background entry go through the fixture's driver, and its
 * clock has to be advanced before animations and delayed alerts have taken effect. The first tests
 * follow saving, cancelling, templates, photos, rotation and the backup alert. The later ones
 * compare frames with worked-out numbers for several phone sizes and look at rendered pixels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "app/core/support/KeyboardInfo.h"
#include "app/core/support/MobileUsable.h"
#include "app/core/support/MoodLevelsPresentation.h"
#include "app/core/support/MoodUserDefaultsOperator.h"
#include "app/recording/MoodRecordState.h"
#include "app/recording/MoodTagTableViewCell.h"
#include "platform/foundation/FileManager.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Keyboard.h"
#include "tests/app/recording/RecordingFixture.h"
#include "tests/support/ScreenTestReset.h"

namespace {

using O = ui::InterfaceOrientation;

// Stands in for whoever presents the editor: notes each call, what the screen looked like then, and dismisses.
struct Presenter : CVModalViewControllerDelegate {
    // Calls and orientations grow together, one entry for each call heard, so the same index in
    // both belongs to the same call.
    std::vector<std::string> calls;
    std::vector<O> orientations;
    std::vector<graphics::Rect> navBarFrames;
    void note(const std::shared_ptr<ui::ViewController>& controller, const char* call) {
        calls.push_back(call);
        orientations.push_back(ui::Application::shared().statusBarOrientation());
        // Only an editor adds a bar frame, so this list would fall behind the other two if some
        // other controller reported.
        if (auto editor = std::dynamic_pointer_cast<MoodRecordEditViewController>(controller))
            navBarFrames.push_back(editor->navBarContainer()->frame());
        // Dismissing comes last, so the notes above describe the screen as it was when the
        // presenter was told. The dismissal is animated, and a test advances the clock before it
        // relies on the editor being gone.
        if (auto presenting = controller->presentingViewController()) presenting->dismissViewController(true);
    }
    void viewControllerDone(const std::shared_ptr<ui::ViewController>& c) override { note(c, "done"); }
    void viewControllerDidCancel(const std::shared_ptr<ui::ViewController>& c) override { note(c, "cancel"); }
};

// Adds to the recording fixture a way to open a saved record for editing, a Done tap that waits
// for the closing, and helpers that reduce photos to values that can be compared.
class EditorTest : public testsupport::RecordingTest {
protected:
    // A saved entry with a note applied through a snapshot, so that its tags are linked.
    std::shared_ptr<MoodRecord> existingRecord(int64_t level, const std::string& note) {
        auto context = delegate->managedObjectContext();
        auto record = context->insert<MoodRecord>(kMoodRecordEntityName);
        // The description object has to be attached before the note is set, because the note is
        // stored on it and not on the record.
        record->setMoodDescription(context->insert<MoodDescription>(kMoodDescriptionEntityName));
        record->setMoodLevel(level);
        record->setDate(foundation::Date::now());
        record->moodDescription()->setComment(note);
        delegate->saveContext();
        // Applying the record's own snapshot leaves level and note as they are but links a tag for
        // each hash word. With "#old words" the record ends up with the single tag "old".
        MoodRecordState(record).applyToRecord(record);
        return record;
    }
    // The editor as the record actions' Edit opens it: two snapshots of the record, marked as editing.
    std::shared_ptr<MoodRecordEditViewController> edit(const std::shared_ptr<MoodRecord>& record) {
        auto editor = std::make_shared<MoodRecordEditViewController>();
        editor->setRecordInEdit(record);
        // The two snapshots are separate objects taken from the same values, so that typing and
        // level changes reach only the current one and Cancel still has the initial one to give
        // back.
        editor->setInitialState(MoodRecordState::initWithStateOfRecord(record));
        editor->setCurrentState(MoodRecordState::initWithStateOfRecord(record));
        editor->setDelegate(presenter);
        editor->setEditing(true);
        delegate->navigationController()->presentViewController(editor, true);
        // One second lets the animated presentation finish, so that taps and typing reach the
        // editor.
        driver->advance(1);
        return editor;
    }
    void closeWithDone() {
        driver->tap("editorDone");
        driver->advance(1);
    }
    static std::string fileBytes(const std::optional<std::string>& name) {
        // The name must yield a URL, as the result is dereferenced unchecked. A file that can't be
        // read comes back as an empty string.
        auto bytes = foundation::contentsOfFile(*MoodDescription::imageURLForName(name));
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }
    // The colour in the middle of an image, as red, green and blue in whole 255ths (a JPEG is off by a few).
    static std::vector<int> colorOf(const graphics::Image& image) {
        if (image.isNull()) return {};
        const auto p = image.premultipliedColorAt(image.pixelWidth() / 2, image.pixelHeight() / 2);
        // Each component is cut to coarse steps of 16/255 so that small compression errors vanish.
        // A full 1.0 gives 255 / 16 + 0.5 = 16.4, cut to 16, and values from 248/255 up give the
        // same. Anything below 8/255 gives 0.
        return {int(p.red * 255 / 16 + 0.5), int(p.green * 255 / 16 + 0.5), int(p.blue * 255 / 16 + 0.5)};
    }

    // The test keeps its own hold on the presenter, so the notes can be read after the editor has
    // closed. They add up over several editors in one test unless a new presenter is put in.
    std::shared_ptr<Presenter> presenter = std::make_shared<Presenter>();
};

// ---- life cycle ----

TEST_F(EditorTest, TheOneShotTemplateIsUsedOnceAndAnEmptyNoteOpensEmpty) {
    launch();
    auto texts = MoodUserDefaultsOperator::sharedOperator();
    texts->setTemplateText(std::string("Template"));
    texts->setReminderTemplateText(std::string("From the reminder"));
    ASSERT_TRUE(openEditor(5));
    // Both templates are set, and the reminder's text wins over the standing one. The text view
    // and the current snapshot must agree, since the snapshot is what gets saved.
    EXPECT_EQ(editor()->moodTextView()->text(), "From the reminder");
    EXPECT_EQ(editor()->currentState()->comment(), "From the reminder");
    // The one-shot text is used up on opening, before Done. An unset value and an empty string
    // both count as cleared here.
    EXPECT_EQ(texts->reminderTemplateText().value_or(""), "");
    closeWithDone();
    EXPECT_EQ(stored().front()->moodDescription()->comment(), "From the reminder");

    delegate->tabBarController()->setCurrentController(delegate->tabBarController()->captureController(), false);
    ASSERT_TRUE(openEditor(6));
    // With the one-shot text gone, the standing template fills the next new entry.
    EXPECT_EQ(editor()->moodTextView()->text(), "Template");
    closeWithDone();

    // An entry whose note is "" keeps it, and editing it clears a one-shot template all the same.
    auto record = existingRecord(3, "");
    texts->setReminderTemplateText(std::string("Again"));
    auto shown = edit(record);
    EXPECT_EQ(shown->moodTextView()->text(), "");
    EXPECT_EQ(texts->reminderTemplateText().value_or(""), "");
}

TEST_F(EditorTest, CancelOfAnEditGivesBackLevelNotePhotoThumbnailAndTags) {
    launch();
    auto record = existingRecord(3, "#old words");
    auto description = record->moodDescription();
    // Photo and thumbnail get different colours, red and blue, and both are later replaced by
    // green. A swap of the two or a leftover of the edit would therefore show in the colours
    // checked at the end.
    description->setPhoto(graphics::Image::filled(12, 8, graphics::Color(1, 0, 0)));
    description->setThumb(graphics::Image::filled(6, 4, graphics::Color(0, 0, 1)));
    delegate->saveContext();

    auto shown = edit(record);
    EXPECT_EQ(shown->moodTextView()->text(), "#old words");
    driver->type(" #new");
    EXPECT_TRUE(shown->currentState()->wasEdited());
    shown->currentState()->setMoodLevel(8);
    shown->currentState()->setPhoto(graphics::Image::filled(12, 8, graphics::Color(0, 1, 0)));
    shown->currentState()->setThumb(graphics::Image::filled(6, 4, graphics::Color(0, 1, 0)));
    // The counter is read before the background save and compared after it, because saving an
    // existing entry in editing mode must not move the count towards the backup alert.
    const auto counter = delegate->dropboxCounter();
    driver->enterBackground();  // the current snapshot is saved
    driver->enterForeground();
    // The record now holds the edited values, with "#old" and "#new" making two tags. Cancel thus
    // has to undo a save that has already happened, not just drop a snapshot.
    EXPECT_EQ(record->moodLevel(), 8);
    EXPECT_EQ(record->moodTags().size(), 2u);
    EXPECT_EQ(delegate->dropboxCounter(), counter) << "a marked edit counted";

    cancelEditor();
    EXPECT_EQ(presenter->calls, std::vector<std::string>{"cancel"});
    // After closing, the editor has let go of the record and of its snapshot, so nothing is left
    // for it to apply later.
    EXPECT_FALSE(shown->recordInEdit());
    EXPECT_FALSE(shown->currentState());
    EXPECT_EQ(record->moodLevel(), 3);
    EXPECT_EQ(description->comment(), "#old words");
    ASSERT_EQ(record->moodTags().size(), 1u);
    EXPECT_EQ(record->moodTags().front()->tagName(), "old");
    EXPECT_EQ(colorOf(description->photo()), (std::vector<int>{16, 0, 0}));
    EXPECT_EQ(colorOf(description->thumb()), (std::vector<int>{0, 0, 16}));
    // Giving the old values back must also be saved, otherwise the restored record would still be
    // pending in the context.
    EXPECT_FALSE(delegate->managedObjectContext()->hasChanges());

    // The editor no longer listens: a later background entry writes nothing.
    record->setMoodLevel(4);
    // Level 4 differs from both the initial 3 and the edited 8, so a late write of either snapshot
    // would show in the last check.
    delegate->saveContext();
    shown.reset();
    driver->enterBackground();
    EXPECT_EQ(record->moodLevel(), 4);
}

TEST_F(EditorTest, AnUntouchedPhotoKeepsNameChecksumAndBytesThroughABackgroundSaveAndDone) {
    launch();
    auto record = existingRecord(5, "note");
    auto description = record->moodDescription();
    description->setPhoto(graphics::Image::filled(12, 8, graphics::Color(1, 0, 0)));
    delegate->saveContext();
    // All three are taken after the save and compared separately. The old file could stay intact
    // while the record pointed to a new one, so equal bytes alone would not prove that the photo
    // was left alone.
    const auto name = description->photoName();
    const auto checksum = description->photoChecksum();
    const auto bytes = fileBytes(name);

    edit(record);
    driver->type(" more");
    // The snapshot is applied twice, once here and once by Done, and neither pass may write the
    // photo anew when only the note has changed.
    driver->enterBackground();
    driver->enterForeground();
    closeWithDone();
    EXPECT_EQ(presenter->calls, std::vector<std::string>{"done"});
    EXPECT_EQ(description->comment(), "note more");
    EXPECT_EQ(description->photoName(), name);
    EXPECT_EQ(description->photoChecksum(), checksum);
    EXPECT_EQ(fileBytes(name), bytes);
}

// Another context (a sync merge, another device) replaces the photo while the editor is open; the main context
// takes that save in. The editor gives back only what its own applies replaced, so the new photo stays.
TEST_F(EditorTest, APhotoReplacedElsewhereWhileTheEditorIsOpenStays) {
    // Both ways out are tried, as Done applies the current snapshot and Cancel the initial one,
    // and either could bring the old red photo back.
    for (const char* ending : {"Done", "Cancel"}) {
        SCOPED_TRACE(ending);
        // The driver doesn't exist before the first launch, so the first pass launches and the
        // second starts over from there.
        if (driver) relaunch();
        else launch();
        // A new presenter for each pass keeps the later count of one call valid for both endings.
        presenter = std::make_shared<Presenter>();
        auto record = existingRecord(5, "note");
        auto description = record->moodDescription();
        description->setPhoto(graphics::Image::filled(12, 8, graphics::Color(1, 0, 0)));
        description->setThumb(graphics::Image::filled(6, 4, graphics::Color(1, 0, 0)));
        delegate->saveContext();

        edit(record);
        driver->type(" more");
        auto other = data::Context::make();
        // Sharing the coordinator lets this context load the same record by its object ID and save
        // to the same store, while its objects stay separate from the main context's.
        other->setPersistentStoreCoordinator(delegate->persistentStoreCoordinator());
        std::optional<data::SaveInfo> saved;
        // The observer is limited to the other context, so a save by the main one can't overwrite
        // the captured info. It has to be in place before the save, as the merge below works from
        // what the notification carries.
        auto observer = foundation::NotificationCenter::defaultCenter()->addObserver(
            data::kContextDidSaveNotification, other.get(),
            [&](const foundation::Notification& n) { saved = data::Context::saveInfoFromNotification(n); });
        foundation::Error error;
        auto theirs = std::dynamic_pointer_cast<MoodRecord>(other->existingObjectWithID(record->objectID(), &error));
        ASSERT_TRUE(theirs);
        theirs->moodDescription()->setPhoto(graphics::Image::filled(12, 8, graphics::Color(0, 0, 1)));
        theirs->moodDescription()->setThumb(graphics::Image::filled(6, 4, graphics::Color(0, 0, 1)));
        ASSERT_TRUE(other->save(&error)) << error.localizedDescription();
        ASSERT_TRUE(saved);
        delegate->managedObjectContext()->mergeChangesFromContextDidSave(*saved);
        const auto theirName = description->photoName();
        // This confirms that the merge reached the main context. Without it the later checks could
        // pass or fail for the wrong reason.
        ASSERT_EQ(theirName, theirs->moodDescription()->photoName());

        driver->enterBackground();
        driver->enterForeground();
        // The background save applies the edited note while the editor's snapshot dates from the
        // red photo, so this is the first point where the new photo could be lost.
        EXPECT_EQ(description->photoName(), theirName);
        if (std::string(ending) == "Done") {
            closeWithDone();
            EXPECT_EQ(description->comment(), "note more");
        } else {
            cancelEditor();
            // Cancel takes back the note that the background save wrote, yet leaves the photo,
            // which came from elsewhere.
            EXPECT_EQ(description->comment(), "note");
        }
        EXPECT_EQ(presenter->calls.size(), 1u);
        EXPECT_EQ(description->photoName(), theirName);
        EXPECT_EQ(colorOf(description->photo()), (std::vector<int>{0, 0, 16}));
        EXPECT_EQ(colorOf(description->thumb()), (std::vector<int>{0, 0, 16}));
        EXPECT_FALSE(delegate->managedObjectContext()->hasChanges());
    }
}

TEST_F(EditorTest, DoneInLandscapeTurnsToPortraitBeforeThePresenterHears) {
    launch("iphone12pro");
    // In portrait the presenter hears at once.
    auto shown = openEditor(5);
    ASSERT_TRUE(shown);
    shown->setDelegate(presenter);
    driver->tap("editorDone");
    // The clock isn't advanced between the tap and this check, which proves that in portrait the
    // call comes without a delay.
    EXPECT_EQ(presenter->calls, std::vector<std::string>{"done"});
    driver->advance(1);

    delegate->tabBarController()->setCurrentController(delegate->tabBarController()->captureController(), false);
    shown = openEditor(8);
    shown->setDelegate(presenter);
    driver->rotate(O::LandscapeLeft);
    driver->advance(1);
    ASSERT_EQ(ui::Application::shared().statusBarOrientation(), O::LandscapeLeft);
    // The turned bar is inset by 50 on both sides, 844 - 2 * 50 = 744, and is 32 high instead of
    // 44.
    EXPECT_EQ(shown->navBarContainer()->frame(), graphics::Rect(50, 20, 744, 32));
    driver->tap("editorDone");
    // The count is still the one from the portrait part, so the presenter has not been told while
    // the screen is turning back.
    EXPECT_EQ(presenter->calls.size(), 1u) << "told before the turn back";
    driver->advance(1);
    ASSERT_EQ(presenter->calls.size(), 2u);
    EXPECT_EQ(presenter->orientations.back(), O::Portrait);
    // The frame was noted inside the call, so the layout, and not just the orientation value, was
    // already upright when the presenter heard.
    EXPECT_EQ(presenter->navBarFrames.back(), graphics::Rect(0, 44, 390, 44));
    EXPECT_EQ(ui::Device::current().orientation(), O::Portrait);
    EXPECT_FALSE(shown->allowsLandscape());

    // A device held sideways over the capture screen: the editor loads upright, then turns with the device.
    delegate->tabBarController()->setCurrentController(delegate->tabBarController()->captureController(), false);
    driver->advance(1);
    driver->rotate(O::LandscapeRight);
    driver->advance(1);
    ASSERT_EQ(ui::Application::shared().statusBarOrientation(), O::Portrait) << "the capture screen turned";
    driver->tap("moodLevel3");
    // The device orientation is read straight after the tap, before any time passes, to catch the
    // moment of loading. A second later it is back to the way the device is held.
    EXPECT_EQ(ui::Device::current().orientation(), O::Portrait) << "not upright at load";
    driver->advance(1);
    EXPECT_EQ(ui::Device::current().orientation(), O::LandscapeRight);
    EXPECT_EQ(ui::Application::shared().statusBarOrientation(), O::LandscapeRight);
    editor()->setDelegate(presenter);
    closeWithDone();
    EXPECT_EQ(presenter->orientations.back(), O::Portrait);
}

TEST_F(EditorTest, TheBackupAlertShowsOneSecondAfterTheTenthCount) {
    launch();
    // A backup missed for five days is told when the editor comes on screen.
    MoodUserDefaultsOperator::sharedOperator()->setLastBackupDate(foundation::Date::now().addingTimeInterval(-5 * 86400));
    ASSERT_TRUE(openEditor(4));
    ASSERT_TRUE(alert());
    EXPECT_EQ(alert()->message(), foundation::localizedString("RECENT_BACKUP_MISSED_ALERT"));
    // The alert has to go before Done can be tapped, and its last action is used to close it.
    alert()->choose(*alert()->actions().back());
    driver->advance(1);
    closeWithDone();
    // Clearing the date keeps the missed-backup alert from showing when the editor opens again,
    // where it would be mistaken for the counted one.
    MoodUserDefaultsOperator::sharedOperator()->setLastBackupDate(std::nullopt);
    delegate->tabBarController()->setCurrentController(delegate->tabBarController()->captureController(), false);

    // The counter is set directly because entries made earlier in the test may have moved it. Done
    // on a new entry then takes it from 9 to 10.
    foundation::UserDefaults::standard()->setInteger("MoodDropboxCounter", 9);
    ASSERT_TRUE(openEditor(5));
    closeWithDone();  // advances 1 s: the alert is due now
    ASSERT_EQ(delegate->dropboxCounter(), 10);
    // Looks through the chains of presented controllers of both the navigation and the tab bar
    // controller, since the alert may hang from either, and gives null when neither holds one.
    auto shownAlert = [&]() -> std::shared_ptr<ui::AlertController> {
        for (auto c = delegate->navigationController()->presentedViewController(); c; c = c->presentedViewController())
            if (auto a = std::dynamic_pointer_cast<ui::AlertController>(c)) return a;
        for (auto c = delegate->tabBarController()->presentedViewController(); c; c = c->presentedViewController())
            if (auto a = std::dynamic_pointer_cast<ui::AlertController>(c)) return a;
        return nullptr;
    };
    // Done once more at 19: nothing shows within the second after it, until that second has passed.
    if (auto a = shownAlert()) a->choose(*a->actions().back());
    driver->advance(1);
    foundation::UserDefaults::standard()->setInteger("MoodDropboxCounter", 19);
    delegate->tabBarController()->setCurrentController(delegate->tabBarController()->captureController(), false);
    ASSERT_TRUE(openEditor(5));
    driver->tap("editorDone");
    // The two steps bracket the delay: nothing may show at 0.9 s, and at 0.9 + 0.2 = 1.1 s the
    // alert must be there.
    driver->advance(0.9);
    EXPECT_FALSE(shownAlert());
    driver->advance(0.2);
    auto a = shownAlert();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->title(), "Attention!");
    EXPECT_EQ(a->message(), foundation::localizedString("Alert backup"));
}

// ---- layout ----

// The layout pass run again on the settled screen, so that the keyboard block's last word is set aside.
void layOut(MoodRecordEditViewController& editor) {
    editor.updateOrientationTo(editor.currentInterfaceOrientation(), false);
}

TEST_F(EditorTest, ClassOneFramesWithTheListClosedAndOpen) {
    launch("iphone12pro");
    auto shown = openEditor(5);
    ASSERT_TRUE(shown);
    layOut(*shown);
    ASSERT_DOUBLE_EQ(shown->view()->bounds().height(), 844);
    // Some rows check only one or two values. Their unused slots are zero on both sides, so that a
    // whole rectangle can still be compared.
    struct Row {
        const char* view;
        graphics::Rect actual, expected;
    };
    auto check = [](const std::vector<Row>& rows) {
        for (const Row& row : rows) EXPECT_EQ(row.actual, row.expected) << row.view;
    };
    // The writing area is 410 high from y 101, so the note gets 410 - 45 = 365 and the tag table
    // 410 - 52 = 358. The closed list waits at y 844, the screen's height and so just below its
    // edge. The area's x and width are compared with themselves, as only y and height are fixed
    // here.
    check({
        {"aboveKeyboardView", shown->aboveKeyboardView()->frame(), {shown->aboveKeyboardView()->x(), 101, shown->aboveKeyboardView()->width(), 410}},
        {"moodTextView", shown->moodTextView()->frame(), {5, 40, 390 - 30, 365}},
        {"tagTable y, height", {0, shown->tagTable()->y(), 0, shown->tagTable()->height()}, {0, 8, 0, 358}},
        {"tagTableContainer y", {0, shown->tagTableContainer()->y(), 0, 0}, {0, 844, 0, 0}},
        {"navBarContainer", shown->navBarContainer()->frame(), {0, 44, 390, 44}},
        {"topBarBackgroundView height", {0, 0, 0, shown->topBarBackgroundView()->height()}, {0, 0, 0, 89}},
        {"dateButton origin", {shown->dateButton()->x(), shown->dateButton()->y(), 0, 0}, {25, 96, 0, 0}},
        {"topBackgroundView width", {0, 0, shown->topBackgroundView()->width(), 0}, {0, 0, 390 - 22, 0}},
        {"statusBarView width", {0, 0, shown->statusBarView()->width(), 0}, {0, 0, 390, 0}},
        {"photoContainer y", {0, shown->photoContainer()->y(), 0, 0}, {0, 8, 0, 0}},
        {"locationContainer y", {0, shown->locationContainer()->y(), 0, 0}, {0, shown->photoContainer()->height() + 4, 0, 0}},
    });
    // The note flows around both cards.
    ASSERT_EQ(shown->moodTextView()->exclusionRects().size(), 2u);
    // The first area kept free of text is the photo card's frame moved 10 to the left and up by
    // half its height, with the size unchanged.
    const auto photo = shown->photoContainer()->frame();
    EXPECT_EQ(shown->moodTextView()->exclusionRects()[0],
              graphics::Rect(photo.minX() - 10, photo.minY() - photo.height() / 2, photo.width(), photo.height()));

    auto tag = delegate->managedObjectContext()->insert<MoodTag>(kMoodTagEntityName);
    tag->setTagName(std::string("sleep"));
    // Any non-empty set of options opens the list, so a single tag is enough.
    shown->setCompletionOptions({tag});
    // The note shrinks to 22, and the list begins right beneath it at 40 + 22 = 62.
    check({
        {"moodTextView with the list", shown->moodTextView()->frame(), {5, 40, 360, 22}},
        {"tagTableContainer y with the list", {0, shown->tagTableContainer()->y(), 0, 0}, {0, 62, 0, 0}},
    });
    shown->setCompletionOptions({});
    // Emptying the options brings back the full height by itself, without another layout pass.
    EXPECT_DOUBLE_EQ(shown->moodTextView()->height(), 365);

    // Turned (case C): the writing area is 390 - 265 - 56 + 58 high.
    driver->rotate(O::LandscapeRight);
    driver->advance(1);
    layOut(*shown);
    // The area of 127 leaves the note 127 - 45 = 82, the same deduction as in portrait. The photo
    // card moves up from 8 to 0.
    check({
        {"aboveKeyboardView turned", {0, shown->aboveKeyboardView()->y(), 0, shown->aboveKeyboardView()->height()}, {0, 56, 0, 127}},
        {"moodTextView turned", shown->moodTextView()->frame(), {25, 40, 844 - 150, 82}},
        {"navBarContainer turned", shown->navBarContainer()->frame(), {50, 20, 744, 32}},
        {"dateButton turned", {shown->dateButton()->x(), shown->dateButton()->y(), 0, 0}, {40, 51, 0, 0}},
        {"photoContainer y turned", {0, shown->photoContainer()->y(), 0, 0}, {0, 0, 0, 0}},
    });
}

TEST_F(EditorTest, ClassSixUsesTheRealKeyboardAndKeepsTheNavigationBar) {
    launch("iphone8");
    auto shown = openEditor(5);
    ASSERT_TRUE(shown);
    const double keyboard = ui::Keyboard::heightForScreen(ui::Screen::main());
    // The app's own keyboard figure must match the platform's first, because the expected heights
    // below are all worked out from it.
    ASSERT_DOUBLE_EQ(KeyboardInfo::sharedKeyboardInfo().keyboardHeight(), keyboard);
    layOut(*shown);
    // What lies between the area's top at 75 and the keyboard on a 667 point screen. The note and
    // the tag table again take 45 and 52 less than this.
    const double area = 667 - keyboard - 75;
    EXPECT_DOUBLE_EQ(shown->aboveKeyboardView()->y(), 75);
    EXPECT_DOUBLE_EQ(shown->aboveKeyboardView()->height(), area);
    EXPECT_DOUBLE_EQ(shown->moodTextView()->height(), area - 45);
    EXPECT_DOUBLE_EQ(shown->tagTable()->height(), area - 52);
    EXPECT_EQ(shown->navBarContainer()->frame(), graphics::Rect(0, 20, 375, 44));

    // The keyboard block: the room between the note's top and the keyboard, never below 26.
    shown->adaptateTextViewHeightToKeyboardHeightForIOS8AtOrientationIfCan(O::Portrait);
    // Converting to no particular view gives window coordinates, which are needed because the
    // keyboard is measured from the bottom of the screen and the note sits inside another view.
    const double top = shown->moodTextView()->convertRectTo(shown->moodTextView()->bounds(), nullptr).minY();
    EXPECT_DOUBLE_EQ(shown->moodTextView()->height(), 667 - top - keyboard - 5);
    // With the area pushed down to 600, at most 67 points remain above the screen's bottom, and
    // taking off the keyboard makes the room negative. The lower limit of 26 has to step in.
    shown->aboveKeyboardView()->setY(600);
    shown->adaptateTextViewHeightToKeyboardHeightForIOS8AtOrientationIfCan(O::Portrait);
    EXPECT_DOUBLE_EQ(shown->moodTextView()->height(), 26);
}

TEST_F(EditorTest, TheTagPanelOnA667PointPhone) {
    launch("iphone8");
    auto shown = openEditor(5);
    ASSERT_TRUE(shown);
    struct Case {
        O orientation;
        bool behindScreen;
        graphics::Point origin;
    };
    // The panel is 320 wide and centred when shown: (375 - 320) / 2 = 27.5 upright and (667 - 320)
    // / 2 = 173.5 turned. Behind the screen it stands past the right edge by the whole free width,
    // 375 + 55 and 667 + 347.
    for (const Case& c : {Case{O::Portrait, false, {27.5, 150}}, Case{O::LandscapeLeft, false, {173.5, 50}},
                          Case{O::Portrait, true, {375 + 55, 150}}, Case{O::LandscapeLeft, true, {667 + 347, 50}}}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.orientation)) + (c.behindScreen ? " behind" : " shown"));
        // The orientation is handed in directly and the device isn't turned, so this checks the
        // arithmetic for each case alone. The backdrop must fill the screen of the orientation
        // asked for, even when the panel is behind it.
        shown->layoutTagEditFrameForOrientation(c.orientation, c.behindScreen);
        EXPECT_EQ(shown->tagEditView()->frame(), graphics::Rect(c.origin.x, c.origin.y, 320, 132));
        EXPECT_EQ(shown->tagEditBackgroundView()->frame(), c.orientation == O::Portrait
                                                               ? MobileUsable::mainScreenBoundsPortrait()
                                                               : MobileUsable::mainScreenBoundsLandscape());
    }
    // While no tag is edited the layout pass keeps it off screen.
    layOut(*shown);
    EXPECT_GE(shown->tagEditView()->x(), 375);
}

TEST_F(EditorTest, TagRowFramesOnA667PointPhoneAndTheFrequencyFontSteps) {
    launch("iphone8");
    auto cell = MoodTagTableViewCell::loadFromInterface();
    ASSERT_TRUE(cell);
    auto tag = delegate->managedObjectContext()->insert<MoodTag>(kMoodTagEntityName);
    tag->setTagName(std::string("sleep"));
    tag->setTagUnit(std::string("h"));
    cell->setMoodTag(tag);
    auto xw = [](const std::shared_ptr<ui::View>& view) { return std::pair(view->x(), view->width()); };
    // The frame is taken before the layout changes it, so that the later check can pin x and width
    // to 344 and 30 while keeping the loaded y and height.
    const auto deleteFrame = cell->deleteButton()->frame();

    struct Case {
        bool hide;
        std::pair<double, double> name, freq, unit;
    };
    // Hiding the buttons frees room on both sides: the name starts at 10 instead of 33 and grows
    // from 231 to 252, while frequency and unit keep their widths and move 31 to the right.
    for (const Case& c : {Case{false, {33, 231}, {236, 25}, {272, 64}}, Case{true, {10, 252}, {267, 25}, {303, 64}}}) {
        SCOPED_TRACE(c.hide ? "buttons hidden" : "buttons shown");
        cell->setHideButtons(c.hide);
        EXPECT_EQ(xw(cell->nameTextField()), c.name);
        EXPECT_EQ(xw(cell->freqLabel()), c.freq);
        EXPECT_EQ(xw(cell->unitTextField()), c.unit);
        EXPECT_EQ(cell->editButton()->isHidden(), c.hide);
        EXPECT_EQ(cell->deleteButton()->isHidden(), c.hide);
    }
    // Showing the buttons again after hiding them also proves that the row returns to its first
    // layout.
    cell->setHideButtons(false);
    EXPECT_EQ(cell->deleteButton()->frame(), graphics::Rect(344, deleteFrame.minY(), 30, deleteFrame.height()));
    EXPECT_EQ(cell->nameTextField()->text(), "sleep");
    EXPECT_EQ(cell->unitTextField()->text(), "h");
    EXPECT_EQ(cell->nameTextField()->font(), graphics::Font::named("Helvetica Neue", 17));
    EXPECT_EQ(cell->unitTextField()->font(), graphics::Font::named("Helvetica Neue", 17).withWeight(graphics::FontWeight::Light));

    // The values sit on both sides of each step: up to two digits use size 15, three digits 13,
    // and four digits 10, so that longer numbers fit the 25 point label.
    for (auto [frequency, size] : {std::pair{99, 15.0}, {100, 13.0}, {999, 13.0}, {1000, 10.0}}) {
        tag->setFrequency(frequency);
        // The tag is handed to the cell again after its frequency changes, and the label's text
        // and font are read after that.
        cell->setMoodTag(tag);
        EXPECT_EQ(cell->freqLabel()->text(), std::to_string(frequency));
        EXPECT_DOUBLE_EQ(cell->freqLabel()->font().pointSize, size) << frequency;
    }
    // Only 3 and 4, the platform's two landscape values, count as landscape. Numbers outside the
    // known orientations, such as -1 or 6, count as not landscape.
    for (int64_t o = -1; o <= 6; ++o) EXPECT_EQ(MoodOrientationIsNotLandscape(o), o != 3 && o != 4) << o;
}

// ---- how it looks ----

// The ruled tile behind the note puts one rule under each line of text, a little below its baseline.
void expectRulesUnderTheText(MoodRecordEditViewController& editor) {
    const auto tile = ui::imageNamed("moodNoteLines");
    ASSERT_FALSE(tile.isNull());
    // The tile repeats downwards, so its height in points is the distance from one rule to the
    // next.
    const double pitch = tile.size().height, scale = tile.scale();
    double rule = -1;  // the rule's top within the tile, in points
    // Scans down one pixel column for the first row that isn't nearly transparent, then divides by
    // the scale to get points. If there is none, rule stays at -1 and the next check stops the
    // function.
    for (int y = 0; y < tile.pixelHeight() && rule < 0; ++y)
        if (tile.premultipliedColorAt(1, y).alpha > 0.1) rule = y / scale;
    ASSERT_GE(rule, 0) << "no rule in the tile";
    const auto lines = editor.moodTextView()->lines();
    // With a single line a wrong distance between the rules could go unnoticed, so the note has to
    // wrap at least once.
    ASSERT_GE(lines.size(), 2u);
    // The rule positions built from this are compared directly with the baselines, which requires
    // both to be measured from the same origin.
    const double origin = editor.linesView()->frame().minY();
    for (const auto& line : lines) {
        const double first = origin + rule;
        // Finds the first rule at or below the baseline. With a first rule at 10, a pitch of 20
        // and a baseline at 47, (47 - 10) / 20 = 1.85 rounds up to 2, giving a rule at 50, which
        // is 3 below the letters and within the limits.
        const double next = first + std::ceil((line.baseline - first) / pitch) * pitch;
        EXPECT_GT(next - line.baseline, 0.4) << "a rule crosses the letters of the line at " << line.frame.minY();
        EXPECT_LT(next - line.baseline, 4.5) << "the rule lies far below the line at " << line.frame.minY()
                                             << " (height " << line.frame.height() << ", baseline " << line.baseline
                                             << ", pitch " << pitch << ")";
    }
}

// The capture screen and the editor with a typed note on three screen families, and the editor turned on one;
// the top bar shows the level's colour.
TEST_F(EditorTest, ScreenshotsOfTheCaptureScreenAndTheEditor) {
    for (const char* profile : {"iphone12pro", "iphone8plus", "iphonese"}) {
        SCOPED_TRACE(profile);
        // Each profile starts the app again, as screen size and scale differ between them.
        restart(profile);
        driver->writeScreenshot(testsupport::artifactPath(std::string("recording-capture-") + profile + ".png"));
        auto shown = openEditor(7);
        ASSERT_TRUE(shown);
        // The text mixes plain words with tags that carry a number, a unit or neither, and is long
        // enough to wrap, which the check of the rules needs.
        driver->type("#sleep:7h good day, a walk by the river with #family and #coffee:2 after");
        driver->advance(1);
        driver->writeScreenshot(testsupport::artifactPath(std::string("recording-editor-") + profile + ".png"));
        expectRulesUnderTheText(*shown);
        const auto bar = shown->topBarBackgroundView()->frame();
        const double scale = ui::Screen::main().scale();
        const auto image = driver->screenshot();
        const auto seven = MoodLevelsPresentation::defaultMoodLevels()->presentationForMoodLevel(7)->baseColor();
        // Frames are in points and the screenshot is in pixels, hence the scale. The sample is
        // taken in the middle of the bar, 2 points above its lower edge.
        const auto pixel = image.premultipliedColorAt(int(bar.midX() * scale), int((bar.maxY() - 2) * scale));
        // The tolerance of 0.02 is about 5 steps of 255, enough for rounding but not for a
        // neighbouring colour that clearly differs.
        EXPECT_NEAR(pixel.red, seven.red(), 0.02);
        EXPECT_NEAR(pixel.green, seven.green(), 0.02);
        EXPECT_NEAR(pixel.blue, seven.blue(), 0.02);
        if (std::string(profile) == "iphone12pro") {
            driver->rotate(O::LandscapeLeft);
            driver->advance(1);
            driver->writeScreenshot(testsupport::artifactPath("recording-editor-iphone12pro-landscape.png"));
            // The device is turned back and given time to settle, so that Done closes the editor
            // from portrait on each of the profiles.
            driver->rotate(O::Portrait);
            driver->advance(1);
        }
        closeWithDone();
    }
}

}  // namespace
