/*
 * Runs the History's share sheet from end to end: sharing by mail, deleting after an alert, and
 * editing a note. Most tests launch at a fixed time, add entries, show the History and then tap
 * through the sheet while the driver moves the clock, so the waits are part of what is checked.
 * Fake share targets catch outgoing mail, and a log sink gathers the table's messages. The later
 * tests change the data while a sheet or alert is open, or from a second coordinator, and check
 * that the entry meant is the one acted on and that the selection stays with its record.
 */
#include "tests/app/history/HistoryFixture.h"

#include <mutex>

#include "app/recording/MoodCaptureViewController.h"
#include "app/recording/MoodRecordEditViewController.h"
#include "platform/data/PersistentStoreCoordinator.h"
#include "platform/foundation/Log.h"
#include "platform/services/ShareTargets.h"
#include "platform/ui/ActivityViewController.h"

namespace historytest {
namespace {

using foundation::Date;

const Date kJune1 = helsinki(2021, 6, 1, 9, 30, 3);

class HistoryShareTest : public HistoryFixture {
protected:
    // The base fixture is set up first; the fake targets and the sink are then in place before a
    // test launches the app.
    void SetUp() override {
        HistoryFixture::SetUp();
        services::ShareTargets::setCurrent(fake);
        // The sink keeps only the table's messages and takes the lock because a log call may come
        // from another thread.
        foundation::setLogSink([this](foundation::LogLevel, std::string_view category, std::string_view message) {
            std::lock_guard lock(logMutex);
            if (category == "ui.table") tableLog.emplace_back(message);
        });
    }
    // The driver starts with a fresh notification centre, so this comes after the launch.
    void countDeletePosts() {
        // No sender is named here, so a post from any screen counts.
        deleteObserver = foundation::NotificationCenter::defaultCenter()->addObserver(
            kMoodDeleteRecordNotification, [this](const foundation::Notification&) { ++deletePosts; });
    }
    // Observer and sink both capture this test object, so they go before the base fixture is torn
    // down. Tests that never counted posts remove a default-made observer here.
    void TearDown() override {
        deleteObserver.remove();
        foundation::setLogSink(nullptr);
        services::ShareTargets::setCurrent(nullptr);
        HistoryFixture::TearDown();
    }
    // Gives null when something other than the sheet is presented, so callers assert the result
    // before they tap.
    std::shared_ptr<ui::ActivityViewController> openSheet() {
        history()->chooseAction();
        settle();
        return std::dynamic_pointer_cast<ui::ActivityViewController>(delegate->navigationController()->presentedViewController());
    }
    // The sheet's Delete, then the alert's answer.
    void deleteThroughSheet(const char* answer) {
        // A failed ASSERT returns from this helper only; the calling test carries on with its next
        // line.
        ASSERT_TRUE(openSheet());
        driver->tap("Delete");
        settle(1);
        auto alert = std::dynamic_pointer_cast<ui::AlertController>(delegate->navigationController()->presentedViewController());
        // The second cast makes sure the sheet has gone and that the controller on top is the
        // alert itself.
        ASSERT_TRUE(alert && !std::dynamic_pointer_cast<ui::ActivityViewController>(alert));
        EXPECT_EQ(alert->title(), "Wait a moment!");
        driver->tap(answer);
        // Stops after 0.3 s, before the delete is posted, so a caller can still check that nothing
        // has happened. Callers that want the outcome settle once more.
        settle(0.3);
    }
    std::vector<std::string> shownNotes() {
        std::vector<std::string> notes;
        // An entry without a comment is listed as an empty string, so the result has one item for
        // each record.
        for (const auto& record : history()->moodRecords()) notes.push_back(record->moodDescription()->comment().value_or(""));
        return notes;
    }

    std::shared_ptr<services::FakeShareTargets> fake = std::make_shared<services::FakeShareTargets>();
    std::mutex logMutex;
    std::vector<std::string> tableLog;
    int deletePosts = 0;
    foundation::NotificationObserver deleteObserver;
};

TEST_F(HistoryShareTest, TheTextItemAndNoSaveImageWithoutAPhoto) {
    launch(kJune1);
    auto record = addEntry(7, kJune1, "Nice day");
    EXPECT_EQ(MoodAppDelegate::shareTextForRecord(record), "[6/1/21, 9:30\u202fAM] Feeling good.\n\nNice day");
    showHistory();
    auto sheet = openSheet();
    ASSERT_TRUE(sheet);
    ASSERT_EQ(sheet->activityItems().size(), 2u);  // the text and the provider: no image
    EXPECT_TRUE(std::holds_alternative<std::string>(sheet->activityItems()[0]));
    std::vector<std::string> titles;
    for (const auto& activity : sheet->shownActivities()) titles.push_back(activity->activityTitle());
    EXPECT_EQ(titles, (std::vector<std::string>{"Mail", "Edit", "Delete"}));
    // Only the post-to-Twitter activity receives the extra item.
    EXPECT_EQ(sheet->itemsForActivityType(ui::ActivityTypeMail).size(), 1u);
    auto twitter = sheet->itemsForActivityType(ui::ActivityTypePostToTwitter);
    // An ASSERT, because the next line reads the second item.
    ASSERT_EQ(twitter.size(), 2u);
    EXPECT_EQ(std::get<std::string>(twitter[1]), "(via @Tarvessa)");
    driver->tap("Mail");
    settle();
    ASSERT_EQ(fake->mails().size(), 1u);
    EXPECT_EQ(fake->mails()[0].body, "[6/1/21, 9:30\u202fAM] Feeling good.\n\nNice day");
    EXPECT_TRUE(fake->mails()[0].photo.isNull());
}

TEST_F(HistoryShareTest, DeleteAsksAndRemovesWithTheSelectionRules) {
    launch(helsinki(2021, 6, 3, 12, 0, 3));
    addEntry(4, helsinki(2021, 6, 1, 9, 0, 3), "first");
    addEntry(6, helsinki(2021, 6, 2, 9, 0, 3), "second a");
    addEntry(7, helsinki(2021, 6, 2, 10, 0, 3), "second b");
    addEntry(8, helsinki(2021, 6, 3, 9, 0, 3), "last");
    showHistory();
    countDeletePosts();
    auto screen = history();
    // The newest of the four entries is selected on showing, so the first deletion hits "last",
    // the only entry of 3 June.
    ASSERT_EQ(screen->selectedMoodRecordIndex(), 3);

    // "No" posts nothing.
    deleteThroughSheet("No");
    settle();
    EXPECT_EQ(deletePosts, 0);
    EXPECT_EQ(storedRecords().size(), 4u);

    // "Yes": one post 0.4 s later; the last goes and the new last is selected; its day's heading goes too.
    deleteThroughSheet("Yes");
    EXPECT_EQ(deletePosts, 0);
    settle(0.3);  // the alert went at 0.3 s; the post waits 0.4 s more
    EXPECT_EQ(deletePosts, 0);
    // Counted from the tap on Yes: 0.3 s in the helper and 0.3 s above make 0.6 s, still short of
    // 0.3 + 0.4 = 0.7 s. This step reaches 0.75 s, and the post has come.
    settle(0.15);
    EXPECT_EQ(deletePosts, 1);
    EXPECT_EQ(shownNotes(), (std::vector<std::string>{"first", "second a", "second b"}));
    EXPECT_EQ(storedRecords().size(), 3u);
    EXPECT_EQ(screen->selectedMoodRecordIndex(), 2);
    EXPECT_EQ(bars()->tableView()->numberOfSections(), 2u);

    // The first: the new first is selected; a row of a day with two leaves the heading.
    screen->setSelectedMoodRecordIndex(0);
    deleteThroughSheet("Yes");
    settle();
    EXPECT_EQ(shownNotes(), (std::vector<std::string>{"second a", "second b"}));
    EXPECT_EQ(screen->selectedMoodRecordIndex(), 0);
    EXPECT_EQ(bars()->tableView()->numberOfSections(), 1u);
    // Index 1 is now "second b". Its day keeps "second a", so the section stays with one row.
    screen->setSelectedMoodRecordIndex(1);
    deleteThroughSheet("Yes");
    settle();
    EXPECT_EQ(bars()->tableView()->numberOfRowsInSection(0), 1u);
    // The only entry: nothing selected and the Capture tab shows.
    deleteThroughSheet("Yes");
    settle();
    EXPECT_TRUE(storedRecords().empty());
    EXPECT_FALSE(screen->selectedMoodRecord());
    EXPECT_EQ(delegate->tabBarController()->currentController(), delegate->tabBarController()->captureController());
    std::lock_guard lock(logMutex);
    // The message after << is evaluated only when the check fails, so front() is never called on
    // an empty log.
    EXPECT_TRUE(tableLog.empty()) << tableLog.front();
}

TEST_F(HistoryShareTest, DeleteActsOnTheAskedEntryOnly) {
    launch(helsinki(2021, 6, 3, 12, 0, 3));
    addEntry(5, helsinki(2021, 6, 2, 9, 0, 3), "keep");
    auto target = addEntry(6, helsinki(2021, 6, 3, 9, 0, 3), "target");
    showHistory();
    auto screen = history();
    ASSERT_EQ(screen->selectedMoodRecordIndex(), 1);
    // Under the alert a merge brings an older entry: the indices shift, the right one still goes.
    ASSERT_TRUE(openSheet());
    driver->tap("Delete");
    settle(1);
    // The entry of 1 May sorts first, so "target" moves from index 1 to 2 and "keep" takes index
    // 1. A delete by the remembered index would remove "keep".
    addEntry(3, helsinki(2021, 5, 1, 9, 0, 3), "older");
    driver->tap("Yes");
    settle();
    EXPECT_EQ(shownNotes(), (std::vector<std::string>{"older", "keep"}));

    // Another screen (a second history) is told nothing and deletes nothing.
    auto other = std::make_shared<MoodHistoryViewController>("MoodHistoryViewController");
    // Asking for the view loads it, so the second history is a live screen with its own list when
    // the delete is posted.
    other->view();
    other->reloadMoodRecords(false);
    screen->setSelectedMoodRecordIndex(1);
    deleteThroughSheet("Yes");
    settle();
    EXPECT_EQ(shownNotes(), (std::vector<std::string>{"older"}));
    EXPECT_EQ(other->moodRecords().size(), 1u);

    // An entry another device deleted under the alert: nothing is deleted.
    ASSERT_TRUE(openSheet());
    driver->tap("Delete");
    settle(1);
    // An entry must be selected here: if the unknown identifier fell back on the selection, the
    // stored count below would drop to 0.
    auto gone = screen->selectedMoodRecord();
    ASSERT_TRUE(gone);
    foundation::NotificationCenter::defaultCenter()->post(
        kMoodDeleteRecordNotification, static_cast<const void*>(screen.get()),
        {{kMoodDeleteRecordUniqueIdentifierKey, std::string("no-such-entry")}});
    driver->tap("No");
    settle();
    EXPECT_EQ(storedRecords().size(), 1u);
    (void)target;
}

TEST_F(HistoryShareTest, ShakeWithNothingSelectedDeletesNothing) {
    launch(kJune1);
    addEntry(5, kJune1, "only");
    showHistory();
    auto screen = history();
    // -1 stands for no selection, so the alert opens with no entry to delete.
    screen->setSelectedMoodRecordIndex(-1);
    screen->showDeleteAlert();
    settle(0.1);
    driver->tap("Yes");
    settle();
    EXPECT_EQ(storedRecords().size(), 1u);
    // Answering Yes without an entry must not leave the list inside an unfinished update.
    EXPECT_FALSE(bars()->makingUpdates());
}

TEST_F(HistoryShareTest, EditOpensTheEditorASecondLaterAndCancelRestores) {
    launch(kJune1);
    auto record = addEntry(7, kJune1, "#walk short");
    showHistory();
    auto screen = history();
    ASSERT_TRUE(openSheet());
    driver->tap("Edit");
    driver->advance(1.0);  // the sheet goes in 0.3 s, the editor comes 1 s after that
    EXPECT_FALSE(std::dynamic_pointer_cast<MoodRecordEditViewController>(delegate->navigationController()->presentedViewController()));
    // The editor is due at 0.3 + 1 = 1.3 s. The check above ran at 1.0 s, and this step reaches
    // 1.6 s.
    settle(0.6);
    auto editor = std::dynamic_pointer_cast<MoodRecordEditViewController>(delegate->navigationController()->presentedViewController());
    ASSERT_TRUE(editor);
    EXPECT_TRUE(editor->isEditing());
    EXPECT_EQ(editor->recordInEdit(), record);
    // The text lands at the end of the note, which makes "#walk short #swim" and so two tags.
    driver->type(" #swim");
    driver->tap("editorDone");
    settle();
    EXPECT_EQ(record->moodDescription()->comment(), "#walk short #swim");
    EXPECT_TRUE(record->moodDescription()->wasEdited());
    EXPECT_EQ(record->moodTags().size(), 2u);
    EXPECT_EQ(screen->taggedTextView()->taggedText().value_or(""), "#walk short #swim");
    EXPECT_FALSE(screen->editedLabel()->isHidden());

    // Cancel puts the note back.
    ASSERT_TRUE(openSheet());
    driver->tap("Edit");
    // One second is not enough for the 1.3 s until the editor comes, hence two steps.
    settle(1);
    settle(1);
    editor = std::dynamic_pointer_cast<MoodRecordEditViewController>(delegate->navigationController()->presentedViewController());
    ASSERT_TRUE(editor);
    driver->type(" more");
    auto alert = editor->cancel();
    ASSERT_TRUE(alert);
    settle(0.1);
    driver->tap("Yes");
    settle();
    // Cancel returns to the note as it was when this editor opened, so the earlier " #swim" edit
    // stays.
    EXPECT_EQ(record->moodDescription()->comment(), "#walk short #swim");
}

TEST_F(HistoryShareTest, EditOfAnEntryDeletedMeanwhileOpensNothing) {
    launch(kJune1);
    auto record = addEntry(7, kJune1, "soon gone");
    showHistory();
    ASSERT_TRUE(openSheet());
    driver->tap("Edit");
    // At 0.2 s the sheet is still closing, so the entry is deleted while the editor is pending.
    // The 1.5 s below run past the moment it would have opened.
    settle(0.2);
    delegate->managedObjectContext()->deleteObject(record);
    delegate->saveContext();
    settle(1.5);
    EXPECT_FALSE(delegate->navigationController()->presentedViewController());
}

TEST_F(HistoryShareTest, ASaveFromAnotherCoordinatorShowsAndKeepsTheSelection) {
    launch(helsinki(2021, 6, 3, 12, 0, 3));
    addEntry(5, helsinki(2021, 6, 2, 9, 0, 3), "a");
    auto selected = addEntry(6, helsinki(2021, 6, 3, 9, 0, 3), "b");
    showHistory();
    auto screen = history();
    auto list = bars();
    ASSERT_EQ(screen->selectedMoodRecord(), selected);

    // Another device's entry, older than the selected one, saved by a coordinator of its own.
    auto device = otherCoordinator();
    auto other = device->context;
    // A reference into device, so device has to stay alive until the merge below has used it.
    auto& saved = device->saved;
    foundation::Error error;
    auto record = other->insert<MoodRecord>(kMoodRecordEntityName);
    auto description = other->insert<MoodDescription>(kMoodDescriptionEntityName);
    record->setMoodDescription(description);
    record->setMoodLevel(3);
    record->setDate(helsinki(2021, 6, 1, 9, 0, 3));
    description->setComment(std::string("from afar"));
    ASSERT_TRUE(other->save(&error)) << error.description;
    ASSERT_TRUE(saved);
    // The merge comes before the two sync notifications, so the new entry is already in the app's
    // context when the screen hears that the sync has ended.
    delegate->managedObjectContext()->mergeChangesFromContextDidSave(*saved);
    foundation::NotificationCenter::defaultCenter()->post(kTVSSyncActivityDidDataMergingEndNotification);
    foundation::NotificationCenter::defaultCenter()->post(kTVSSyncActivityDidEndNotification);
    settle();
    EXPECT_EQ(shownNotes(), (std::vector<std::string>{"from afar", "a", "b"}));
    EXPECT_EQ(screen->selectedMoodRecord(), selected);
    // The older entry takes index 0 and pushes the selected one from 1 to 2: the selection follows
    // the record, not the index.
    EXPECT_EQ(list->selectedRecordIndex(), 2);
}

}  // namespace
}  // namespace historytest
