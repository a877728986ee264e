/*
 * Runs the diary headless and checks tag behaviour from the keys and taps that go in to the rows,
 * notes and stored tags that come out. The fixture tests call launch() first, because it builds
 * the driver and delegate and seeds the entries that the expected rows depend on. They then open
 * the record editor or the template editor, type through the driver, and compare the screen's list
 * and text with what the main context or the user defaults hold. Calls to advance() between a tap
 * and the next check let transitions finish. The last two tests need no launched app and work on
 * static unit tables and a bare text view.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/core/MoodAppDelegate.h"
#include "app/main/MoodTabBarController.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/core/model/MoodTag.h"
#include "app/core/MoodTutorialViewController.h"
#include "app/recording/MoodCaptureViewController.h"
#include "app/recording/MoodEmotionsFile.h"
#include "app/recording/MoodRecordEditViewController.h"
#include "app/recording/MoodRecordState.h"
#include "app/recording/MoodTaggedTextView.h"
#include "app/recording/MoodTemplateViewController.h"
#include "app/core/support/MoodUserDefaultsOperator.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/data/FetchRequest.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/shell/HeadlessDriver.h"
#include "tests/support/AppServicesReset.h"
#include "tests/support/ScreenTestReset.h"
#include "tests/support/TempDataRoot.h"
#include "tests/support/HeadlessDiaryTest.h"
#include "tests/support/MainQueueWatchdog.h"

namespace {

using Names = std::vector<std::string>;

// Records the reported names in order, so a test can tell a missing report from a wrong name or a
// doubled one.
struct TagTaps : MoodTaggedTextViewDelegate {
    Names tapped;
    void taggedTextView(MoodTaggedTextView&, const std::string& tag) override { tapped.push_back(tag); }
};

// The diary launched headless, tutorial seen, with three entries and a file of suggestions.
class TagsScreenTest : public testing::Test {
protected:
    // Services are reset on both sides of a test, so neither defaults nor shared objects carry
    // over from one to the next. In TearDown the driver goes before the delegate it was launched
    // with, and the services are reset after both are gone.
    void SetUp() override { testsupport::resetAppServices(); }
    void TearDown() override {
        driver.reset();
        delegate.reset();
        testsupport::resetAppServices();
    }
    // Returns void because the fatal ASSERT macros need that. The seed gives walk and work more
    // uses than water, and gives walk the unit km. The suggestions include "Walk", which differs
    // from a stored tag just by case, and "a b", which has a space; the expected rows show neither
    // as a separate suggestion.
    void launch() {
        shell::HeadlessOptions options;
        options.dataRoot = root.path();
        testsupport::launchPastTutorial(options, driver, delegate);
        // A fatal failure inside a called function leaves that function alone, so it has to be
        // tested here before the delegate is used.
        if (HasFatalFailure()) return;
        for (const char* note : {"#walk:1km #work", "#work #water", "#Walk. and #walk\n"}) entry(note);
        ASSERT_TRUE(foundation::writePropertyListToFile(
            foundation::Value(foundation::Array{foundation::Value("wary"), foundation::Value("Walk"),
                                                foundation::Value("happy"), foundation::Value("a b")}),
            MoodEmotionsFile::path()));
    }
    // Inserts an entry straight into the main context, without the editor. The description must be
    // attached before the state object is made from the record. No tag is created by hand: the "#"
    // tokens of the note become tags while the state takes the comment and is applied, and the
    // rows expected in the tests rest on that.
    std::shared_ptr<MoodRecord> entry(const std::string& note) {
        auto context = delegate->managedObjectContext();
        auto record = context->insert<MoodRecord>(kMoodRecordEntityName);
        record->setMoodLevel(5);
        record->setMoodDescription(context->insert<MoodDescription>(kMoodDescriptionEntityName));
        MoodRecordState state(record);
        state.setComment(note);
        state.applyToRecord(record);
        return record;
    }
    // Presents the editor for a new entry. The cast gives null when something else, or nothing, is
    // presented, so callers assert the result before using it. The tap needs the capture screen in
    // front.
    std::shared_ptr<MoodRecordEditViewController> openEditor() {
        driver->tap("moodLevel7");
        driver->advance(1);
        return std::dynamic_pointer_cast<MoodRecordEditViewController>(delegate->navigationController()->presentedViewController());
    }
    // Reads the names shown in the list. Tags that belong to the editor's child context are read
    // on that context's own queue, since a private-queue object must not be touched from another
    // thread; performAndWait keeps the names in row order. Tags from elsewhere are read directly.
    Names rows(MoodRecordEditViewController& editor) {
        Names names;
        for (const auto& tag : editor.completionOptions()) {
            auto read = [&] { names.push_back(tag->tagName().value_or("?")); };
            if (tag->managedObjectContext() == editor.childMoc().get()) editor.childMoc()->performAndWait(read);
            else read();
        }
        return names;
    }
    // The settings hub's stack with the template editor pushed onto it.
    std::shared_ptr<MoodTemplateViewController> openTemplateEditor() {
        driver->tap("settingsButton");
        driver->advance(1);
        auto hub = std::dynamic_pointer_cast<ui::NavigationController>(delegate->navigationController()->presentedViewController());
        // Null here means the settings did not open. The callers' ASSERT then stops the test.
        if (!hub) return nullptr;
        auto screen = std::make_shared<MoodTemplateViewController>();
        hub->pushViewController(screen, true);
        driver->advance(1);
        return screen;
    }
    // Works for both screens because each offers completionOptions(); the name comes from the
    // completion list's own helper, not from a screen's context as in rows().
    template <class Screen>
    Names rowsOf(Screen& screen) {
        Names names;
        for (const auto& tag : screen.completionOptions()) names.push_back(MoodTagCompletionList::tagName(tag));
        return names;
    }
    // Collects the comment of each record in the main context, an entry still open in the editor
    // included. The request sets no sort order, so the notes are sorted to make the comparison
    // stable; a missing comment counts as an empty string and sorts first.
    std::vector<std::string> notes() {
        foundation::Error error;
        std::vector<std::string> out;
        for (const auto& record : moodObjectsOfClass<MoodRecord>(delegate->managedObjectContext()->executeFetchRequest(
                 data::FetchRequest(kMoodRecordEntityName), &error)))
            out.push_back(record->moodDescription()->comment().value_or(""));
        std::sort(out.begin(), out.end());
        return out;
    }

    // Declared first and therefore destroyed last, so the data folder object outlives the driver
    // and delegate that were launched on its path.
    testsupport::TempDataRoot root;
    std::unique_ptr<shell::HeadlessDriver> driver;
    std::shared_ptr<MoodAppDelegate> delegate;
};

TEST_F(TagsScreenTest, MainRoadTypesATagChoosesItTakesItsUnitAndShowsItAsATagLabel) {
    launch();
    auto editor = openEditor();
    ASSERT_TRUE(editor);
    struct Step {
        const char* key;
        Names rows;
    };
    // "Ran " holds no token, so no list shows. A bare "#" matches every name, "w" drops happy, and
    // "wa" drops work as well. "Walk" from the suggestions is not listed again, because walk is
    // already a stored tag.
    const Step steps[] = {
        {"R", {}}, {"a", {}}, {"n", {}}, {" ", {}},
        {"#", {"walk", "work", "water", "happy", "wary"}},  // used by frequency then name, suggestions after
        {"w", {"walk", "work", "water", "wary"}},
        {"a", {"walk", "water", "wary"}},
    };
    for (const Step& step : steps) {
        driver->type(step.key);
        EXPECT_EQ(rows(*editor), step.rows) << editor->moodTextView()->text();
    }
    // Read before the advance below, so the container's final position must be set as soon as the
    // list opens and not at the end of an animation.
    EXPECT_EQ(editor->tagTableContainer()->y(), 62);
    driver->advance(1);
    driver->writeScreenshot(testsupport::artifactPath("tags-completion-list.png"));
    driver->tap("tagRow-walk");
    EXPECT_EQ(editor->moodTextView()->text(), "Ran #walk");
    EXPECT_TRUE(editor->completionOptions().empty());
    // walk has the unit km, so the colon brings "km" with it. "Ran #walk:" is 10 characters long,
    // which puts the cursor at 10, between the colon and the unit; the "5" typed next lands there
    // and gives "#walk:5km". The editor's state must follow the text, inserted unit included.
    driver->type(":");
    EXPECT_EQ(editor->moodTextView()->text(), "Ran #walk:km");
    EXPECT_EQ(editor->moodTextView()->selectedRange(), (foundation::Range{10, 0}));
    EXPECT_EQ(editor->currentState()->comment(), "Ran #walk:km");
    driver->type("5");
    driver->tap("editorDone");
    driver->advance(1);
    // Goes from the tag to its records, so finding the note also proves that Done linked the new
    // entry to the existing walk. The value and unit must not make a second tag, hence the count
    // of one.
    auto record = delegate->tagNamed("walk")->moodRecords();
    auto found = std::find_if(record.begin(), record.end(), [](const auto& r) {
        return r->moodDescription()->comment() == std::optional<std::string>("Ran #walk:5km");
    });
    ASSERT_NE(found, record.end());
    ASSERT_EQ((*found)->moodTags().size(), 1u);

    // The stored note as a tag label; its button reports the name.
    auto view = std::make_shared<MoodTaggedTextView>(graphics::Rect{0, 0, 300, 60});
    auto taps = std::make_shared<TagTaps>();
    view->setDelegate(taps);
    view->setMaxLinesCount(2);
    view->setBackgroundColor(graphics::Color::white());
    view->setTaggedText((*found)->moodDescription()->comment());
    driver->show(view);
    view->layoutIfNeeded();
    ASSERT_EQ(view->visibleTags(), Names{"walk"});
    // The frame is in the view's coordinates, so its centre is converted before the driver taps
    // it. The buttons are read after layout, which is what places them.
    const auto frame = view->visibleButtons().front()->frame();
    driver->tap(view->convertPointTo({frame.midX(), frame.midY()}, nullptr));
    EXPECT_EQ(taps->tapped, Names{"walk"});
}

// The rows are tags of a private-queue child of the main context: the main thread waits while the child
// fetches through its parent, which holds an entry not saved yet.
TEST_F(TagsScreenTest, CompletionRunsInAPrivateChildOfTheMainContext) {
    launch();
    auto editor = openEditor();
    ASSERT_TRUE(editor);
    auto unsaved = delegate->managedObjectContext()->insert<MoodTag>(kMoodTagEntityName);
    // With a frequency of 1, wax ties with water, which one seeded entry uses, and follows it by
    // name. It still comes before wary, which is a mere suggestion.
    unsaved->setTagName("wax");
    unsaved->setFrequency(1);
    // The main context must have pending changes at this point. If wax had been saved, finding it
    // in the rows would not show that the child reads through its parent.
    ASSERT_TRUE(delegate->managedObjectContext()->hasChanges());
    Names found;
    // Reading the rows waits on the child's queue just as the typing does, so both belong inside
    // the watched block. A fetch that needed the main queue while the main thread waits would hang
    // without a rescue.
    EXPECT_TRUE(testsupport::finishesWithoutMainQueueRescue([&] {
        driver->type("#wa");
        found = rows(*editor);
    }));
    EXPECT_EQ(found, (Names{"walk", "water", "wax", "wary"}));
    auto child = editor->childMoc();
    ASSERT_TRUE(child);
    EXPECT_EQ(child->concurrencyType(), data::Context::ConcurrencyType::PrivateQueue);
    EXPECT_EQ(child->parentContext(), delegate->managedObjectContext());
    for (const auto& tag : editor->completionOptions()) EXPECT_EQ(tag->managedObjectContext(), child.get());
    driver->advance(1);
    driver->tap("tagRow-wax");
    EXPECT_EQ(editor->moodTextView()->text(), "#wax");
}

TEST_F(TagsScreenTest, ThePanelRenamesWithAUnitButtonAndDeleteAsksThenRemovesEverywhere) {
    launch();
    auto editor = openEditor();
    ASSERT_TRUE(editor);
    // Sixteen buttons is the size of the Default unit list, so this test expects that list. The
    // buttons stand eight to a row, 39 points apart: index 7 ends the first row at 4 + 7 * 39 =
    // 277.
    ASSERT_EQ(editor->unitButtons().size(), 16u);
    EXPECT_EQ(editor->unitButtons()[7]->frame(), graphics::Rect(277, 80, 38, 22));
    driver->type("#wa");
    ASSERT_EQ(rows(*editor), (Names{"walk", "water", "wary"}));
    // The row's buttons lie inside the list and take a tap.
    driver->advance(1);
    auto row = std::dynamic_pointer_cast<MoodTagTableViewCell>(editor->tagTable()->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(row);
    // The list and the buttons are converted to the same coordinate space first; contains() would
    // mean nothing between frames of different parents.
    const auto list = editor->tagTable()->convertRectTo(editor->tagTable()->bounds(), nullptr);
    for (const auto& button : {row->editButton(), row->deleteButton()}) {
        const auto frame = button->convertRectTo(button->bounds(), nullptr);
        EXPECT_TRUE(list.contains(frame)) << button->accessibilityIdentifier();
    }
    driver->tap("tagEdit-walk");
    driver->advance(1);
    EXPECT_TRUE(editor->isTagEditing());
    EXPECT_LT(editor->tagEditView()->frame().maxX(), editor->view()->bounds().width());
    EXPECT_EQ(editor->tagNameField()->text(), "walk");
    editor->tagNameField()->setText("stroll");
    // A second unit button replaces the first one's text and does not add to it, so the field ends
    // as "km".
    driver->tap("tagUnitButton8");  // "gal" on a touch-down
    driver->tap("tagUnitButton7");
    EXPECT_EQ(editor->tagUnitField()->text(), "km");
    driver->advance(1);
    driver->writeScreenshot(testsupport::artifactPath("tags-panel.png"));

    // A refused name keeps the panel and changes nothing.
    editor->tagNameField()->setText("my tag");
    driver->tap("tagEditDone");
    ASSERT_TRUE(editor->lastTagAlert());
    editor->lastTagAlert()->choose(*editor->lastTagAlert()->actions().front());
    driver->advance(1);
    EXPECT_TRUE(editor->isTagEditing());
    EXPECT_TRUE(delegate->tagNamed("walk"));

    editor->tagNameField()->setText("stroll");
    driver->tap("tagEditDone");
    driver->advance(1);
    EXPECT_FALSE(editor->isTagEditing());
    // The rename reaches stored notes regardless of case and leaves what follows the name alone:
    // "#walk:1km" becomes "#stroll:1km" and "#Walk." becomes "#stroll.". The empty note belongs to
    // the entry still open in the editor.
    EXPECT_EQ(notes(), (std::vector<std::string>{"", "#stroll. and #stroll\n", "#stroll:1km #work", "#work #water"}));
    ASSERT_TRUE(delegate->tagNamed("stroll"));
    EXPECT_EQ(delegate->tagNamed("stroll")->tagUnit(), "km");
    EXPECT_FALSE(delegate->tagNamed("walk"));
    EXPECT_EQ(editor->moodTextView()->text(), "#wa");  // the open note is not rewritten

    // Delete a suggestion and a stored tag: "Delete" asks first.
    driver->type("r");
    ASSERT_EQ(rows(*editor), Names{"wary"});
    driver->deleteBackward(3);
    driver->type("wo");
    ASSERT_EQ(rows(*editor), Names{"work"});
    driver->advance(1);
    driver->tap("tagDelete-work");
    auto alert = editor->lastTagAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message(), "Are you sure, you want delete tag work?");
    ASSERT_EQ(alert->actions().size(), 2u);
    EXPECT_EQ(alert->actions()[0]->title(), "Delete");
    alert->choose(*alert->actions()[0]);
    driver->advance(1);
    // Deleting removes the token together with the space after it, but not the space before it:
    // "#work #water" becomes "#water", while "#stroll:1km #work" keeps its trailing space. The
    // list is empty afterwards because nothing else begins with "wo".
    EXPECT_EQ(notes(), (std::vector<std::string>{"", "#stroll. and #stroll\n", "#stroll:1km ", "#water"}));
    EXPECT_FALSE(delegate->tagNamed("work"));
    EXPECT_TRUE(editor->completionOptions().empty());
}

// The unit a ":" brings waits after the cursor while the value is typed; what comes next decides: a letter is
// the person's own unit, a space or a mark goes after the offered one. Typed key by key ("<" deletes one
// character back), the stored note is what was meant.
TEST_F(TagsScreenTest, TheUnitAfterAColonIsNeitherTypedOverNorCarriedOn) {
    launch();
    // Four entries exist by now, three from launch() and the one above, so the sixth case opens
    // the tenth.
    delegate->setIsDropboxReminderEnabled(false);  // its alert would come over the tenth entry's editor
    entry("#run:5km #sleep:7h");
    struct Case {
        const char* keys;
        const char* stored;
    };
    // Take "#run:3mi": the colon gives "#run:km" with the cursor before "km", "3" gives
    // "#run:3km", and the "m" drops the waiting unit, leaving "#run:3m" for the "i". In "#sleep:6
    // woke" the space instead steps over the unit and lands behind the "h". Storing "mi" does not
    // change what run offers, since the later run cases still get km. A comma counts as part of
    // the value, as the first dot does.
    const Case cases[] = {
        {"#run:3mi", "#run:3mi"},
        {"#sleep:6.5h #Work", "#sleep:6.5h #Work"},
        {"#sleep:6 woke", "#sleep:6h woke"},
        {"#sleep:7.5. Then", "#sleep:7.5h. Then"},  // a second "." ends the value
        {"#run:10,2\nok", "#run:10,2km\nok"},
        {"#run:3<4", "#run:4km"},  // a digit taken back: the unit still waits
        {"#run:< x", "#run x"},    // the ":" taken back takes its unit along
        {"#run:", "#run:km"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        auto editor = openEditor();
        ASSERT_TRUE(editor);
        for (const char* key = c.keys; *key; ++key) {
            if (*key == '<') driver->deleteBackward();
            else driver->type(std::string(1, *key));
        }
        EXPECT_EQ(editor->moodTextView()->text(), c.stored);
        // Taken while the editor is still open, so the stored comment can be read once Done has
        // left it.
        auto record = editor->recordInEdit();
        driver->tap("editorDone");
        driver->advance(1);
        EXPECT_EQ(record->moodDescription()->comment(), std::optional<std::string>(c.stored));
        auto tabs = delegate->tabBarController();
        // openEditor() taps a mood level on the capture screen, so the next case needs that tab in
        // front again.
        tabs->setCurrentController(tabs->captureController(), false);  // Done showed the History
        driver->advance(1);
    }
    // These are the names that would appear if an offered unit stuck to the tag name or to the
    // next word, for example "#run" joined with a leftover "km" once the colon is deleted.
    for (const char* wrong : {"runkm", "Workh", "sleeph"}) EXPECT_FALSE(delegate->tagNamed(wrong)) << wrong;
    EXPECT_EQ(delegate->tagNamed("run")->tagUnit(), "km");
}

// Deleting a tag whose name is a suggestion makes the suggestions again: the other rows keep their names and a
// row chosen then completes what was typed.
TEST_F(TagsScreenTest, DeletingASuggestedNameKeepsTheOtherRowsAndTheTypedToken) {
    launch();
    auto editor = openEditor();
    ASSERT_TRUE(editor);
    driver->type("#wa");
    ASSERT_EQ(rows(*editor), (Names{"walk", "water", "wary"}));
    // Each removal goes through the row's own button and the confirmation, with time before it for
    // the list to settle and after it for the rows to be made again.
    auto remove = [&](const std::string& name) {
        driver->advance(1);
        driver->tap("tagDelete-" + name);
        ASSERT_TRUE(editor->lastTagAlert());
        editor->lastTagAlert()->choose(*editor->lastTagAlert()->actions()[0]);  // "Delete"
        driver->advance(1);
    };
    remove("wary");  // a suggestion only
    EXPECT_EQ(rows(*editor), (Names{"walk", "water"}));
    // Removing the stored walk also drops the suggestion "Walk", so the match ignores case. Of the
    // seeded suggestions happy is then the one still offered; "a b" is not returned as a tag name.
    // Without the drop, "Walk" would come back as a row for the "#wa" still in the note.
    remove("walk");  // stored, and suggested as "Walk"
    EXPECT_EQ(MoodEmotionsFile::suggestedTagNames(), Names{"happy"});
    EXPECT_EQ(rows(*editor), Names{"water"});
    driver->advance(1);
    driver->tap("tagRow-water");
    EXPECT_EQ(editor->moodTextView()->text(), "#water");
}

// The same keys on the record editor and the template editor give the same rows and the same note.
TEST_F(TagsScreenTest, CompletionKeyByKeyIsTheSameOnBothScreens) {
    struct Step {
        const char* key;  // typed at the cursor; "<" deletes one character back
        Names rows;
    };
    const Step steps[] = {
        {"#", {"walk", "work", "water", "happy", "wary"}},
        {"w", {"walk", "work", "water", "wary"}},
        {"a", {"walk", "water", "wary"}},
        {"l", {"walk"}},
        {"k", {}},  // the single match is the prefix itself
        {"<", {"walk"}},
        {"K", {}},  // so is it ignoring case
        {" ", {}},
        {"#W", {"walk", "work", "water", "wary"}},
        {"A", {"walk", "water", "wary"}},
    };
    // Generic over the screen, so both editors go through identical code. The expected texts and
    // cursor positions build on each other, which makes the order of the steps matter.
    auto run = [&](auto& screen, ui::TextView& note) {
        for (const Step& step : steps) {
            if (std::string(step.key) == "<") driver->deleteBackward();
            else driver->type(step.key);
            EXPECT_EQ(rowsOf(screen), step.rows) << note.text();
        }
        // A cursor moved after the list opened: a row inserts nothing and the list closes.
        note.setSelectedRange({2, 0});
        screen.didSelectRowAtIndexPath(*screen.tagTable(), {0, 0});
        EXPECT_EQ(note.text(), "#walK #WA");
        EXPECT_TRUE(screen.completionOptions().empty());
        // A selection shows no list; the cursor at the end of the token again does, and a row completes it.
        note.setSelectedRange({6, 3});
        screen.checkTagCompletion();
        EXPECT_TRUE(screen.completionOptions().empty());
        note.setSelectedRange({9, 0});
        screen.checkTagCompletion();
        EXPECT_EQ(rowsOf(screen), (Names{"walk", "water", "wary"}));
        screen.didSelectRowAtIndexPath(*screen.tagTable(), {0, 1});
        EXPECT_EQ(note.text(), "#walK #WAter");
        // The unit follows the ":" typed at the end only; a tag without unit gets none.
        driver->type(" #walk:");
        EXPECT_EQ(note.text(), "#walK #WAter #walk:km");
        EXPECT_EQ(note.selectedRange(), (foundation::Range{19, 0}));
        note.setSelectedRange({21, 0});
        driver->deleteBackward(2);  // back to the ":"
        EXPECT_EQ(note.text(), "#walK #WAter #walk:");
        note.setSelectedRange({5, 0});
        driver->type("x");  // a key elsewhere while the note ends with "#walk:"
        // The "x" made the first token one longer, so 13 is now the end of "#walKx #WAter". The
        // colon typed there gets no unit, although the note as a whole still ends with "#walk:".
        note.setSelectedRange({13, 0});
        driver->type(":");  // a colon mid-note
        EXPECT_EQ(note.text(), "#walKx #WAter: #walk:");
        note.setSelectedRange({21, 0});
        // The end has moved to 21. work was never used with a unit, so its colon stays bare; the
        // space typed after "#walk:" does not bring the deleted km back either.
        driver->type(" #work:");
        EXPECT_EQ(note.text(), "#walKx #WAter: #walk: #work:");
    };
    launch();
    {
        auto editor = openEditor();
        ASSERT_TRUE(editor);
        run(*editor, *editor->moodTextView());
        EXPECT_EQ(editor->currentState()->comment(), editor->moodTextView()->text());
        // The entry is dropped instead of stored. Its note would add tags such as walKx and change
        // the frequencies, and the template editor would then list other rows for the same keys.
        auto alert = editor->cancel();
        ASSERT_TRUE(alert);
        alert->choose(*alert->actions().front());  // "Yes"
        driver->advance(2);
    }
    auto screen = openTemplateEditor();
    ASSERT_TRUE(screen);
    run(*screen, *screen->textView());
}

TEST_F(TagsScreenTest, TemplateEditorListsOverKeyboardAndToolbarAndStoresOnlyOnBack) {
    launch();
    MoodUserDefaultsOperator::sharedOperator()->setTemplateText("Slept #sleep");
    auto screen = openTemplateEditor();
    ASSERT_TRUE(screen);
    auto& note = *screen->textView();
    EXPECT_EQ(note.text(), "Slept #sleep");
    EXPECT_EQ(note.placeholder(), "Enter your template for moods");
    ASSERT_TRUE(note.isFirstResponder());
    // The toolbar stands above the keys and counts in the keyboard's height.
    auto& keyboard = ui::Keyboard::shared();
    ASSERT_EQ(keyboard.accessoryView(), screen->keyboardToolbar());
    EXPECT_EQ(screen->keyboardToolbar()->frame().height(), 50);
    EXPECT_EQ(screen->keyboardToolbar()->barTintColor(), graphics::Color::fromRGB255(206, 81, 35));
    // The screen's height includes the 50-point toolbar. The list's size below is worked out from
    // this value, so leaving the toolbar out would put rows behind it.
    EXPECT_EQ(screen->keyboardHeight(), keyboard.keysHeight() + 50);
    const double H = ui::Screen::main().bounds().size.height;
    EXPECT_EQ(screen->tagTableContainer()->y(), H);  // parked while closed

    note.setSelectedRange({note.text().size(), 0});
    driver->type(" #w");
    EXPECT_EQ(rowsOf(*screen), (Names{"walk", "work", "water", "wary"}));
    driver->advance(1);
    EXPECT_EQ(screen->tagTableContainer()->y(), 106);
    // The table starts 8 points down in its container, so its bottom is 106 + 8 + (H - height -
    // 106), or H - height + 8. With H 568 and a keyboard height of 266, say, that is 310, and 8
    // less is 302, the keyboard's top edge.
    EXPECT_EQ(screen->tagTable()->frame(), graphics::Rect(0, 8, screen->tagTable()->width(), H - screen->keyboardHeight() - 106));
    // The list ends where the toolbar begins, 8 points of its top edge under the bar.
    const auto table = screen->tagTable()->convertRectTo(screen->tagTable()->bounds(), nullptr);
    EXPECT_EQ(table.maxY() - 8, keyboard.frame().minY());
    EXPECT_TRUE(screen->tagTable()->cellForRowAtIndexPath({0, 0}));
    auto row = std::dynamic_pointer_cast<MoodTagTableViewCell>(screen->tagTable()->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(row);
    // In the template editor a row can be chosen but not edited or deleted, so the same cell hides
    // both buttons.
    EXPECT_TRUE(row->editButton()->isHidden());
    EXPECT_TRUE(row->deleteButton()->isHidden());
    driver->writeScreenshot(testsupport::artifactPath("template-editor-list.png"));
    driver->tap("tagRow-work");
    EXPECT_EQ(note.text(), "Slept #sleep #work");
    driver->advance(1);
    EXPECT_EQ(screen->tagTableContainer()->y(), H);

    // Return adds a line break at the end wherever the cursor is.
    note.setSelectedRange({3, 0});
    driver->tap("templateReturn");
    EXPECT_EQ(note.text(), "Slept #sleep #work\n");

    // Leaving without Back stores nothing.
    screen->navigationController()->popViewController(false);
    driver->advance(1);
    EXPECT_EQ(MoodUserDefaultsOperator::sharedOperator()->templateText(), "Slept #sleep");

    auto again = std::make_shared<MoodTemplateViewController>();
    auto hub = std::dynamic_pointer_cast<ui::NavigationController>(delegate->navigationController()->presentedViewController());
    ASSERT_TRUE(hub);
    hub->pushViewController(again, false);
    driver->advance(1);
    // The new screen starts from the stored template, so " #walk:" is appended to "Slept #sleep".
    // The unit the colon brings is part of the text that Back stores.
    again->textView()->setSelectedRange({again->textView()->text().size(), 0});
    driver->type(" #walk:");
    driver->tap("templateBack");
    driver->advance(1);
    // Reads the defaults by key and not through the operator, which shows that the text reached
    // the store itself.
    EXPECT_EQ(foundation::UserDefaults::standard()->stringForKey(kTemplateKey), "Slept #sleep #walk:km");
    EXPECT_NE(hub->topViewController(), again);

    // The next new entry opens with it.
    hub->dismissViewController(false, {});
    driver->advance(1);
    auto editor = openEditor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->moodTextView()->text(), "Slept #sleep #walk:km");
}

TEST(MoodRecordEditUnitsTest, TheUnitListFollowsTheFirstLanguageAndTheLocale) {
    using E = MoodRecordEditViewController;
    // The French Canadian list needs the language to be exactly "fr" and the locale "fr_CA";
    // "fr-CA" as the language falls back to Default. Russian goes by language alone, so a German
    // locale does not prevent it, and a Russian locale does not bring it about.
    EXPECT_EQ(E::unitListFor("fr", "fr_CA"), E::UnitList::FrenchCanadian);
    EXPECT_EQ(E::unitListFor("fr", "fr_FR"), E::UnitList::Default);
    EXPECT_EQ(E::unitListFor("fr-CA", "fr_CA"), E::UnitList::Default);
    EXPECT_EQ(E::unitListFor("ru", "de_DE"), E::UnitList::Russian);
    EXPECT_EQ(E::unitListFor("de", "ru_RU"), E::UnitList::Default);
    EXPECT_EQ(E::unitTitles(E::UnitList::Default).size(), 16u);
    // "ml" occurs twice in the Default list, so a title does not identify a button; its index
    // does.
    EXPECT_EQ(E::unitTitles(E::UnitList::Default)[3], "ml");
    EXPECT_EQ(E::unitTitles(E::UnitList::Default)[9], "ml");
    EXPECT_EQ(E::unitTitles(E::UnitList::FrenchCanadian)[0], "po");
    EXPECT_EQ(E::unitTitles(E::UnitList::Russian).size(), 13u);
    EXPECT_EQ(E::unitTitles(E::UnitList::Russian).back(), "\u0435\u0434");
    // Index i sits in column i % 8 and row i / 8, with steps of 39 and 23 points. Index 15 is
    // column 7 of row 1: x = 4 + 273 = 277 and y = 80 + 23 = 103.
    EXPECT_EQ(E::unitButtonFrame(0), graphics::Rect(4, 80, 38, 22));
    EXPECT_EQ(E::unitButtonFrame(7), graphics::Rect(277, 80, 38, 22));
    EXPECT_EQ(E::unitButtonFrame(8), graphics::Rect(4, 103, 38, 22));
    EXPECT_EQ(E::unitButtonFrame(15), graphics::Rect(277, 103, 38, 22));
}

TEST(MoodTaggedTextViewTest, TokensGetOneButtonEachWrapWholeAndHiddenOnesGetNone) {
    testsupport::resetAppServices();
    auto view = std::make_shared<MoodTaggedTextView>(graphics::Rect{0, 0, 200, 100});
    auto scroll = std::make_shared<ui::ScrollView>(graphics::Rect{0, 0, 200, 100});
    view->setScrollView(scroll);
    // A limit of 0 shows no line at all, so even a valid tag gets no button. The content height is
    // 20 points for each shown line plus 20, which leaves 20 here.
    view->setMaxLinesCount(0);
    view->setTaggedText("#a");
    view->layoutIfNeeded();
    EXPECT_TRUE(view->visibleButtons().empty());
    EXPECT_EQ(scroll->contentSize().height, 20);

    auto text = view->attributeTaggedText("#sleep:7.5h and #sleep:abc");
    // The first token runs from index 0 to 10, "h" included, and its value and unit carry the tag
    // name too. Name and value differ in colour, and the first and last characters differ in
    // kerning. In the second token "abc" does not begin with a digit and is not coloured as a
    // value.
    EXPECT_EQ(text.attribute(MoodTaggedTextView::kTagAttributeName, 0), "sleep");
    EXPECT_EQ(text.attribute(MoodTaggedTextView::kTagAttributeName, 10), "sleep");
    EXPECT_EQ(text.attributesAt(1).foregroundColor, graphics::Color::fromRGB255(170, 48, 0));
    EXPECT_EQ(text.attributesAt(8).foregroundColor, graphics::Color::fromRGB255(255, 112, 2));
    EXPECT_EQ(text.attributesAt(24).foregroundColor, graphics::Color::black());  // "abc" stays plain
    EXPECT_EQ(text.attributesAt(0).kern, 5);
    EXPECT_EQ(text.attributesAt(10).kern, 3);

    struct Case {
        const char* note;
        int64_t maxLines;
        Names tags;
        std::size_t lines;  // content height / 20 - 1
    };
    // The view is 200 points wide. A tag that does not fit the rest of a line moves down whole,
    // while one wider than a full line stays on it in a single piece. In the last case the limit
    // of 2 cuts the text before "#hidden", so the tag gets no button and the height stops at 60.
    const Case cases[] = {
        {"no tags at all here", 10, {}, 1},
        {"#sleep:7.5h and #walk", 10, {"sleep", "walk"}, 1},
        {"a long line of words then #together", 10, {"together"}, 2},  // moved whole to the next line
        {"#averyveryverylongtagnamethatfillsmorethanawholeline", 10, {"averyveryverylongtagnamethatfillsmorethanawholeline"}, 1},
        {"words words words words words words words words words words words words words words words words words words words words words words #hidden", 2, {}, 2},
    };
    for (const Case& c : cases) {
        view->setMaxLinesCount(c.maxLines);
        view->setTaggedText(std::string(c.note));
        view->layoutIfNeeded();
        EXPECT_EQ(view->visibleTags(), c.tags) << c.note;
        EXPECT_EQ(scroll->contentSize().height, 20.0 * static_cast<double>(c.lines + 1)) << c.note;
        for (const auto& button : view->visibleButtons()) EXPECT_EQ(button->frame().height(), 30) << c.note;
    }
    // A long tag alone on its line gets one button as wide as the line.
    view->setTaggedText(std::string("#averyveryverylongtagnamethatfillsmorethanawholeline"));
    view->layoutIfNeeded();
    ASSERT_EQ(view->visibleButtons().size(), 1u);
    // The button begins 2 points left of the line and ends at x = 200, the view's right edge.
    EXPECT_EQ(view->visibleButtons()[0]->frame(), graphics::Rect(-2, 1, 202, 30));
    // Stale buttons report nothing; the pool only grows to the most shown at once.
    auto stale = view->visibleButtons()[0];
    view->setTaggedText(std::string("#a #b #c"));
    view->layoutIfNeeded();
    view->setTaggedText(std::string("#a"));
    view->layoutIfNeeded();
    auto taps = std::make_shared<TagTaps>();
    view->setDelegate(taps);
    EXPECT_EQ(view->visibleButtons().size() + view->reusableButtons().size(), 3u);
    if (stale->tag() == -1) view->tagButtonPressed(*stale);
    EXPECT_TRUE(taps->tapped.empty());
    view->tagButtonPressed(*view->visibleButtons()[0]);
    EXPECT_EQ(taps->tapped, Names{"a"});
    testsupport::resetAppServices();
}

}  // namespace
