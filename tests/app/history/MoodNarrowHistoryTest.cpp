/*
 * Launches the app at noon on 10 June 2021, drives the tag and date histories by calling screen
 * methods or tapping controls, and reads back lists, titles, colours and the navigation stack. A
 * test launches first, because the helpers reach the screens through the delegate, then seeds
 * entries and opens a history from the History tab. Queued or animated work needs the driver to
 * run, so a settle or runUntilIdle stands between such an action and its checks. The tests cover
 * filtering, sliding to another tag, refreshes after edits and from a worker thread, a renamed or
 * deleted tag, and where the thumbnail stands.
 */
#include "tests/app/history/HistoryFixture.h"

#include <thread>

#include "app/core/support/MoodDateHelpers.h"
#include "platform/foundation/String.h"
#include "app/core/support/MoodLevelsPresentation.h"
#include "app/history/MoodTagHistoryViewController.h"
#include "app/recording/MoodRecordEditViewController.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/ActivityViewController.h"
#include "platform/ui/NavigationController.h"
#include "tests/support/DiaryBuilder.h"

namespace historytest {
namespace {

using foundation::Date;

class NarrowHistoryTest : public HistoryFixture {
protected:
    std::shared_ptr<ui::NavigationController> navigation() { return delegate->navigationController(); }
    // Gives null when the top screen is of another type, so callers assert on the result before
    // using it.
    template <class T>
    std::shared_ptr<T> top() {
        return std::dynamic_pointer_cast<T>(navigation()->topViewController());
    }
    // Keeps the screen's own order, so comparisons also check the sorting. An entry without a
    // comment gives an empty string and still counts towards the size.
    std::vector<std::string> notesOf(const MoodHistoryViewController& screen) {
        std::vector<std::string> notes;
        for (const auto& record : screen.moodRecords()) notes.push_back(record->moodDescription()->comment().value_or(""));
        return notes;
    }
    // Four entries over June 2021: three carry #run, two #tea.
    void addDiary() {
        // The levels make whole averages: #run has (8 + 6 + 10) / 3 = 8 and #tea has (4 + 6) / 2 =
        // 5, which the colour checks rely on.
        addEntry(8, helsinki(2021, 6, 1, 9, 0, 3), "#run first");
        addEntry(4, helsinki(2021, 6, 2, 9, 0, 3), "#tea only");
        addEntry(6, helsinki(2021, 6, 3, 9, 0, 3), "#run #tea both");
        addEntry(10, helsinki(2021, 6, 4, 9, 0, 3), "#run last");
    }
    // Calls the tag handler directly instead of tapping the note's text. The settle lets the new
    // screen arrive before top looks for it; the result is null if no tag history opened.
    std::shared_ptr<MoodTagHistoryViewController> openTagHistory(const std::string& name) {
        showHistory();
        history()->taggedTextViewDidSelectTag(name);
        settle();
        return top<MoodTagHistoryViewController>();
    }
};

TEST_F(NarrowHistoryTest, ATagHistoryListsTheTagsEntriesOldestFirstAndSharesWithEditOnly) {
    launch(helsinki(2021, 6, 10, 12, 0, 3));
    addDiary();
    // The capitals are deliberate: the tag is found whatever the case of the name asked for.
    auto screen = openTagHistory("RUN");
    ASSERT_TRUE(screen);
    EXPECT_EQ(notesOf(*screen), (std::vector<std::string>{"#run first", "#run #tea both", "#run last"}));
    // Index 2 is the last of three entries, so the newest one, of 4 June, starts out selected.
    EXPECT_EQ(screen->selectedMoodRecordIndex(), 2);
    EXPECT_EQ(screen->titleForMoodGallery(), "Tag");
    EXPECT_FALSE(screen->actionButton()->isHidden());
    // Only the first four characters are compared, in lower case, so neither the title's case nor
    // what follows the tag name is pinned here.
    EXPECT_EQ(foundation::lowercased(screen->titleLabel()->attributedText()->string().substr(0, 4)), "#run");
    // The bar takes the colour of the tag's average, (8 + 6 + 10) / 3.
    EXPECT_EQ(screen->topBarBackgroundView()->backgroundColor(),
              MoodLevelsPresentation::defaultMoodLevels()->interpolatedColorForMoodLevel(8));
    screen->chooseAction();
    settle();
    auto sheet = std::dynamic_pointer_cast<ui::ActivityViewController>(navigation()->presentedViewController());
    ASSERT_TRUE(sheet);
    std::vector<std::string> titles;
    for (const auto& action : sheet->actions()) titles.push_back(action->title());
    EXPECT_NE(std::find(titles.begin(), titles.end(), "Edit"), titles.end());
    EXPECT_EQ(std::find(titles.begin(), titles.end(), "Delete"), titles.end());
    // Shaking deletes nothing here.
    EXPECT_FALSE(screen->isFirstResponder());
}

TEST_F(NarrowHistoryTest, APeriodPickedInReverseStillShowsTheDaysBetween) {
    launch(helsinki(2021, 6, 10, 12, 0, 3));
    addDiary();
    auto screen = openTagHistory("run");
    ASSERT_TRUE(screen);
    // The History stored in calendar mode: the filter still opens the period panel.
    screen->setSelectedHistoryViewType(1);
    screen->filterButtonClicked();
    settle();
    // The tags panel may not exist yet or may be hidden; either way it is not showing.
    EXPECT_TRUE(screen->filterTagsContainer() == nullptr || screen->filterTagsContainer()->isHidden());
    EXPECT_FALSE(screen->backgroundView()->isHidden());
    // To picked first (1 June, so no longer today), then a From after it.
    screen->endDateSelected();
    screen->datePicker()->setDate(helsinki(2021, 6, 1, 12, 0, 3));
    // The date was set from code, so the test calls the change handler itself to pass it on to the
    // filter.
    screen->timePickerValueChanged();
    ASSERT_FALSE(screen->isFilteredOnToday());
    screen->setDateFrom(onlyDate(helsinki(2021, 6, 3, 12, 0, 3)));
    screen->filterDoneClicked();
    settle();
    // From 3 June and To 1 June are read as 1 to 3 June. That keeps the entries of the 1st and the
    // 3rd; the one of the 2nd lacks #run and the one of the 4th lies outside.
    EXPECT_EQ(notesOf(*screen), (std::vector<std::string>{"#run first", "#run #tea both"}));
    EXPECT_EQ(screen->filterImageName(), "FilterBlack");
    EXPECT_FALSE(screen->actionButton()->isHidden());
    screen->filterResetClicked();
    settle();
    EXPECT_EQ(notesOf(*screen).size(), 3u);
    EXPECT_EQ(screen->filterImageName(), "filterEmpty");
}

TEST_F(NarrowHistoryTest, AnotherTagSlidesInTheShownOneDoesNothingAndEditsRecolourTheBar) {
    launch(helsinki(2021, 6, 10, 12, 0, 3));
    addDiary();
    auto screen = openTagHistory("run");
    ASSERT_TRUE(screen);
    auto content = screen->contentView();
    // Copied before any slide, to prove at the end that the content came back to exactly this
    // place.
    const auto frame = content->frame();
    screen->taggedTextViewDidSelectTag("Run");  // the one shown
    EXPECT_TRUE(screen->contentSnapshotImageView()->isHidden());
    // An unknown name leaves the shown tag in place.
    screen->taggedTextViewDidSelectTag("nosuchtag");
    EXPECT_EQ(screen->moodTag()->tagName(), "run");

    screen->taggedTextViewDidSelectTag("tea");
    // Uses runUntilIdle and not settle, so that the checks below catch the slide while it is still
    // under way.
    driver->runUntilIdle();
    EXPECT_EQ(navigation()->topViewController(), screen);  // the same screen
    EXPECT_EQ(screen->moodTag()->tagName(), "tea");
    EXPECT_EQ(notesOf(*screen), (std::vector<std::string>{"#tea only", "#run #tea both"}));
    EXPECT_FALSE(screen->contentSnapshotImageView()->isHidden());
    EXPECT_FALSE(screen->contentSnapshotImageView()->image().isNull());
    EXPECT_EQ(content->layer()->shadowOpacity(), 0.6);
    const auto shadow = content->layer()->shadowPath().boundingBox();
    // The shadow reaches 100 points past the content at the top and the bottom: a height of 500
    // gives a shape from -100 to 600.
    EXPECT_EQ(shadow, graphics::Rect(0, -100, frame.width(), frame.height() + 200));
    driver->advance(0.15);
    // Reads the presented position, the one on screen during the animation. It is still right of
    // the final centre, so the new content comes in from the right.
    EXPECT_GT(std::get<graphics::Point>(content->layer()->presentedValue(ui::LayerProperty::Position)).x, frame.midX());
    driver->advance(0.3);
    ui::finishAllAnimations();
    driver->runUntilIdle();
    // After the slide the shadow is off and the snapshot of the old content is let go, leaving
    // nothing of the transition behind.
    EXPECT_EQ(content->frame(), frame);
    EXPECT_EQ(content->layer()->shadowOpacity(), 0);
    EXPECT_TRUE(screen->contentSnapshotImageView()->image().isNull());

    // An edit that moves the average recolours the bar: tea's (4 + 6) / 2 = 5 becomes (4 + 10) / 2 = 7.
    auto record = screen->moodRecords()[1];
    record->setMoodLevel(10);
    delegate->saveContext();
    driver->runUntilIdle();
    // Ends whatever is still animating, so the colour read next is the final one.
    ui::finishAllAnimations();
    EXPECT_EQ(screen->topBarBackgroundView()->backgroundColor(),
              MoodLevelsPresentation::defaultMoodLevels()->interpolatedColorForMoodLevel(7));
}

TEST_F(NarrowHistoryTest, AModelChangeFromAnotherThreadRefreshesAnOpenTagHistory) {
    launch(helsinki(2021, 6, 10, 12, 0, 3));
    addDiary();
    auto screen = openTagHistory("tea");
    ASSERT_TRUE(screen);
    // The baseline for telling a refresh on the worker from one run later by the driver.
    const int before = screen->fetchCount();
    // A new #tea entry, saved without the notification; then the notification comes from a worker.
    auto context = delegate->managedObjectContext();
    auto record = context->insert<MoodRecord>(kMoodRecordEntityName);
    auto description = context->insert<MoodDescription>(kMoodDescriptionEntityName);
    record->setMoodDescription(description);
    record->setMoodLevel(2);
    record->setDate(helsinki(2021, 6, 5, 9, 0, 3));
    description->setComment(std::string("#tea late"));
    // The entry is built by hand, so its link to the tag has to be set here as well as the text of
    // the note.
    record->addMoodTagsObject(delegate->tagNamed("tea"));
    foundation::Error error;
    ASSERT_TRUE(context->save(&error));
    // The join makes sure the post has finished before the count is read. An unchanged count then
    // means that the refresh was put off, not that the worker was slow.
    std::thread([] { foundation::NotificationCenter::defaultCenter()->post(kMoodModelHasChangedNotification); }).join();
    EXPECT_EQ(screen->fetchCount(), before);  // nothing happened on the worker
    driver->runUntilIdle();
    EXPECT_GT(screen->fetchCount(), before);
    // Dated 5 June, the new entry is the newest with #tea and so must come last.
    EXPECT_EQ(notesOf(*screen).back(), "#tea late");
}

// The tag renamed from the editor opened over its history (Share, Edit, a completion row's edit button): the
// history follows the renamed tag, with its entries and new title, and stays open.
TEST_F(NarrowHistoryTest, ATagRenamedWhileItsHistoryIsOpenKeepsTheHistory) {
    launch(helsinki(2021, 6, 10, 12, 0, 3));
    addDiary();
    auto screen = openTagHistory("tea");
    ASSERT_TRUE(screen);
    driver->tap("historyShare");
    settle();
    ASSERT_TRUE(std::dynamic_pointer_cast<ui::ActivityViewController>(navigation()->presentedViewController()));
    driver->tap("Edit");
    settle();  // the sheet goes, and the editor comes a second later
    settle();
    auto editor = std::dynamic_pointer_cast<MoodRecordEditViewController>(navigation()->presentedViewController());
    ASSERT_TRUE(editor);
    // The space parts the new word from the note's text, and the unfinished #te brings up the
    // completion row for tea with its edit button.
    driver->type(" #te");
    settle();
    driver->tap("tagEdit-tea");
    settle();
    ASSERT_TRUE(editor->isTagEditing());
    editor->tagNameField()->setText("chai");
    driver->tap("tagEditDone");
    settle();
    ASSERT_FALSE(delegate->tagNamed("tea"));
    ASSERT_TRUE(delegate->tagNamed("chai"));

    // Used both with the editor still open and after it has closed. A failed ASSERT in here leaves
    // only the lambda, so the test body goes on.
    auto stillOpen = [&] {
        const auto& stack = navigation()->viewControllers();
        EXPECT_NE(std::find(stack.begin(), stack.end(), screen), stack.end()) << "the tag history closed";
        ASSERT_TRUE(screen->moodTag());
        EXPECT_EQ(screen->moodTag()->tagName(), "chai");
        EXPECT_EQ(screen->moodTagName(), "chai");
        EXPECT_EQ(foundation::lowercased(screen->titleLabel()->attributedText()->string().substr(0, 5)), "#chai");
    };
    stillOpen();
    // The rename also rewrites the notes: "#tea only" now reads "#chai only".
    EXPECT_EQ(notesOf(*screen), (std::vector<std::string>{"#chai only", "#run #chai both"}));
    // The editor put away; the history is on top and shows the tag's entries.
    driver->tap("editorCancel");
    settle();
    driver->tap("Yes");
    settle();
    ASSERT_FALSE(navigation()->presentedViewController());
    stillOpen();
    EXPECT_EQ(navigation()->topViewController(), screen);
    EXPECT_EQ(notesOf(*screen).front(), "#chai only");
}

TEST_F(NarrowHistoryTest, ATagHistoryWhoseTagIsGoneLeavesWhenItIsOnScreen) {
    launch(helsinki(2021, 6, 10, 12, 0, 3));
    addDiary();
    auto screen = openTagHistory("tea");
    ASSERT_TRUE(screen);
    // Another screen above it, then the tag goes (its last entries lose it).
    auto other = std::make_shared<MoodDateHistoryViewController>("MoodDateHistoryViewController");
    // 1 June has an entry without #tea, so this screen keeps its content when the tag goes and has
    // no reason to close.
    other->setDate(onlyDate(helsinki(2021, 6, 1, 12, 0, 3)));
    navigation()->pushViewController(other, false);
    settle();
    auto context = delegate->managedObjectContext();
    context->deleteObject(delegate->tagNamed("tea"));
    delegate->saveContext();
    settle();
    EXPECT_TRUE(screen->moodRecords().empty());
    // While covered, the tag history only empties its list; the screen above it stays on top.
    EXPECT_EQ(navigation()->topViewController(), other);
    // Uncovering the tag history is what makes it leave, as the check below shows.
    navigation()->popViewController(false);
    settle();
    EXPECT_NE(navigation()->topViewController(), screen);
}

TEST_F(NarrowHistoryTest, ACalendarDayOpensItsDateHistoryWhichClosesOnceItsLastEntryMovedAway) {
    launch(helsinki(2021, 6, 10, 12, 0, 3));
    addDiary();
    showHistory();
    auto screen = history();
    screen->calendarButtonClicked();
    settle();
    // A day without entries opens nothing.
    screen->didCalendarViewPressed(2021, 6, 9, false);
    settle();
    // The tab bar controller is still on top, so no screen was pushed.
    EXPECT_EQ(navigation()->topViewController(), delegate->tabBarController());
    screen->didCalendarViewPressed(2021, 6, 2, true);
    settle();
    auto day = top<MoodDateHistoryViewController>();
    ASSERT_TRUE(day);
    EXPECT_EQ(notesOf(*day), (std::vector<std::string>{"#tea only"}));
    EXPECT_EQ(day->backButton()->titleForState(ui::ControlStateNormal).value_or(""), "Calendar");
    EXPECT_FALSE(day->actionButton()->isHidden());
    EXPECT_EQ(day->titleLabel()->attributedText()->string(), "June 2, 2021");
    EXPECT_EQ(day->titleForMoodGallery(), "Tag");
    // The entry moves to another day: the list is empty and the screen goes once shown again.
    auto record = day->moodRecords()[0];
    // Despite its name this is a second date history, for 1 June, the day the entry moves to. It
    // covers the first one during the change.
    auto editor = std::make_shared<MoodDateHistoryViewController>("MoodDateHistoryViewController");
    editor->setDate(onlyDate(helsinki(2021, 6, 1, 12, 0, 3)));
    navigation()->pushViewController(editor, false);
    settle();
    record->setDate(helsinki(2021, 6, 1, 18, 0, 3));
    delegate->saveContext();
    settle();
    // 1 June now holds its own entry and the one moved there.
    EXPECT_EQ(notesOf(*editor).size(), 2u);
    navigation()->popViewController(false);
    settle();
    EXPECT_NE(navigation()->topViewController(), day);
}

// The selected entry's thumbnail stands beside the note's shortened first lines in both narrow histories, as
// in the History tab, on a phone and on a notched one: no line runs under the picture.
TEST_F(NarrowHistoryTest, TheThumbnailStandsBesideTheNotesShortLines) {
    for (const char* profile : {"iphonese", "iphone12pro"}) {
        SCOPED_TRACE(profile);
        launch(helsinki(2021, 6, 10, 12, 0, 3), profile);
        // The second launch can find the entry stored during the first, so it is added only to an
        // empty store.
        if (storedRecords().empty()) {
            auto record = addEntry(6, helsinki(2021, 6, 3, 9, 0, 3), "#run along the shore and back over the hill, a note long enough to wrap");
            record->moodDescription()->setPhoto(testsupport::diaryPicture(1));
            record->moodDescription()->setThumb(testsupport::diaryPicture(1, 64, 64));
            delegate->saveContext();
            settle();
        }
        auto tag = openTagHistory("run");
        ASSERT_TRUE(tag);
        // The tag history leaves the stack before the day opens, but the pointer keeps it alive to
        // be measured below.
        navigation()->popViewController(false);
        settle();
        history()->didCalendarViewPressed(2021, 6, 3, true);
        settle();
        auto day = top<MoodDateHistoryViewController>();
        ASSERT_TRUE(day);
        for (const auto& screen : std::vector<std::shared_ptr<MoodHistoryViewController>>{history(), tag, day}) {
            const auto photo = screen->photoView();
            const auto note = screen->taggedTextView();
            ASSERT_FALSE(photo->isHidden());
            ASSERT_EQ(note->shortLinesCount(), 4);
            // Brings the picture into the coordinates of the note's superview, which the note's
            // frame uses too; otherwise the edges could not be compared.
            const graphics::Rect picture = photo->convertRectTo(photo->bounds(), note->superview().get());
            // The short lines end at the note's right edge less the indent. With an edge at 300
            // and an indent of 80, the picture must start at 220 or further right and end by 301.
            EXPECT_GE(picture.minX(), note->frame().maxX() - note->shortLinesIndent()) << typeid(*screen).name();
            EXPECT_LE(picture.maxX(), note->frame().maxX() + 1) << typeid(*screen).name();
        }
        navigation()->popViewController(false);
        settle();
    }
}

}  // namespace
}  // namespace historytest
