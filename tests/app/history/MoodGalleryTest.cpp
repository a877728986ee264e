/*
 * Drives the photo gallery as the History opens it, over a diary of ten photo entries. The tests
 * follow paging and page loading, a photo file that arrives late, a tag tap, entries removed by a
 * merge, and a restore that replaces the object stack. Expected values come from an entry's index,
 * so the way the diary is built must stay in step with the numbers in the tests. Changes from
 * elsewhere are imitated by saving in a second coordinator or posting the notifications by hand,
 * then letting the driver settle.
 */
#include "tests/app/history/HistoryFixture.h"

#include <filesystem>
#include <set>

#include "app/core/support/MoodLevelsPresentation.h"
#include "app/history/MoodGalleryViewController.h"
#include "app/history/MoodTagHistoryViewController.h"
#include "app/sync/MoodSyncManager.h"
#include "platform/data/PersistentStoreCoordinator.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/NavigationController.h"
#include "tests/support/DiaryBuilder.h"

namespace historytest {
namespace {

using foundation::Date;

// What the gallery hands its delegate.
struct GalleryRecorder : MoodGalleryDelegate {
    // Records handed over by the gallery, in order; empty means the delegate was not called with a
    // selection.
    std::vector<std::shared_ptr<MoodRecord>> selected;
    std::string titleForMoodGallery() override { return "Recorder"; }
    void selectMoodRecord(const std::shared_ptr<MoodRecord>& record) override { selected.push_back(record); }
};

class GalleryTest : public HistoryFixture {
protected:
    std::shared_ptr<ui::NavigationController> navigation() { return delegate->navigationController(); }
    // Ten entries with photos on ten days of June 2021, levels 1..10, "#tagK" in the notes.
    void addPhotoDiary() {
        auto context = delegate->managedObjectContext();
        for (int i = 0; i < 10; ++i) {
            // Entry i has level i + 1, day i + 1 and tag i % 3, so entry 5 is level 6 on June 6
            // with "#tag2".
            auto record = addEntry(i + 1, helsinki(2021, 6, i + 1, 9, 0, 3), "photo " + std::to_string(i) + " #tag" + std::to_string(i % 3));
            record->moodDescription()->setPhoto(testsupport::diaryPicture(i, 64, 48));
            record->moodDescription()->setThumb(testsupport::diaryPicture(i, 32, 32));
        }
        delegate->saveContext();
        driver->runUntilIdle();
    }
    // The History on the entry at `index`, its photo tapped.
    std::shared_ptr<MoodGalleryViewController> openGallery(int64_t index) {
        // The index is set before the tap because the gallery opens on the selected entry. The
        // cast gives null if another controller is on top, so callers assert the result before
        // using it.
        showHistory();
        history()->setSelectedMoodRecordIndex(index);
        history()->photoTouchUpInside();
        settle();
        return std::dynamic_pointer_cast<MoodGalleryViewController>(navigation()->topViewController());
    }
    // Indices of the loaded pages. On the way it checks that page n lies n page widths from the
    // left.
    std::set<int64_t> loadedPages(const MoodGalleryViewController& gallery) {
        std::set<int64_t> pages;
        for (const auto& [index, view] : gallery.viewsForRecordIndices()) {
            EXPECT_EQ(view->x(), gallery.scrollView()->width() * double(index)) << index;
            pages.insert(index);
        }
        return pages;
    }
    std::string noteOnScreen(const MoodGalleryViewController& gallery) {
        return gallery.taggedTextView()->taggedText().value_or("");
    }
};

TEST_F(GalleryTest, OpensOnTheTappedPhotoWithItsNeighboursLoadedAndPagesAtFourFifths) {
    launch(helsinki(2021, 6, 20, 12, 0, 3));
    addPhotoDiary();
    auto gallery = openGallery(5);
    ASSERT_TRUE(gallery);
    EXPECT_EQ(gallery->currentRecord(), 5);
    EXPECT_EQ(gallery->moodRecords().size(), 10u);
    // Two pages on either side of the current one are loaded.
    EXPECT_EQ(loadedPages(*gallery), (std::set<int64_t>{3, 4, 5, 6, 7}));
    EXPECT_EQ(noteOnScreen(*gallery), "photo 5 #tag2");
    EXPECT_EQ(gallery->titleLabel()->text(), *MoodLevelsPresentation::defaultMoodLevels()->presentationForMoodLevel(6)->text());
    EXPECT_EQ(gallery->topBarBackgroundView()->backgroundColor(),
              MoodLevelsPresentation::defaultMoodLevels()->interpolatedColorForMoodLevel(6));
    // The character before AM is U+202F, a narrow no-break space; an ordinary space would not
    // compare equal.
    EXPECT_EQ(gallery->dateLabel()->text(), "June 6, 2021 at 9:00\u202fAM");
    EXPECT_EQ(gallery->backButton()->titleForState(ui::ControlStateNormal).value_or(""), "History");
    EXPECT_EQ(gallery->bottomView()->alpha(), 0);  // faded once on screen
    // Every loaded page shows its own photo.
    for (const auto& [index, page] : gallery->viewsForRecordIndices()) {
        // Must hold before a pixel is read. One pixel near the corner is then compared with the
        // picture generated for the same index, which tells a page showing its neighbour's photo.
        ASSERT_FALSE(page->image().isNull()) << index;
        const auto shown = page->image().premultipliedColorAt(1, 1);
        const auto wanted = testsupport::diaryPicture(int(index), 64, 48).premultipliedColorAt(1, 1);
        EXPECT_NEAR(shown.red, wanted.red, 0.02) << index;
        EXPECT_NEAR(shown.green, wanted.green, 0.02) << index;
        EXPECT_NEAR(shown.blue, wanted.blue, 0.02) << index;
    }

    auto scroll = gallery->scrollView();
    const double w = scroll->width();
    scroll->setContentOffset({w * 5.7, 0});  // less than 0.8 of a page
    EXPECT_EQ(gallery->currentRecord(), 5);
    scroll->setContentOffset({w * 5.85, 0});
    EXPECT_EQ(gallery->currentRecord(), 6);
    EXPECT_EQ(noteOnScreen(*gallery), "photo 6 #tag0");
    // Page 6 with two neighbours on either side makes five, so pages left behind have to be
    // dropped.
    EXPECT_LE(gallery->viewsForRecordIndices().size(), 5u);
    // Beyond either end the index stays inside the list.
    scroll->setContentOffset({w * 11.5, 0});
    EXPECT_EQ(gallery->currentRecord(), 9);
    scroll->setContentOffset({-w * 1.5, 0});
    EXPECT_EQ(gallery->currentRecord(), 0);
    // Called by hand as the end of a swipe, before the loaded pages are compared exactly. Index 0
    // has no left neighbours, which leaves 0, 1 and 2.
    gallery->scrollViewDidEndDecelerating(*scroll);
    EXPECT_EQ(loadedPages(*gallery), (std::set<int64_t>{0, 1, 2}));

    // Back: the opener selects the entry on screen.
    gallery->dismiss();
    settle();
    // The History stood on 5 when the gallery opened, so 0 can only have come from the paging.
    EXPECT_EQ(history()->selectedMoodRecordIndex(), 0);
}

TEST_F(GalleryTest, APhotoWrittenWhileItsPageIsLoadedReplacesTheSpinner) {
    launch(helsinki(2021, 6, 20, 12, 0, 3));
    addPhotoDiary();
    // Entry 4's photo file is not there yet (a merge wrote the name first).
    auto records = storedRecords();
    const std::string name = *records[4]->moodDescription()->photoName();
    const auto path = *MoodDescription::imageURLForName(name);
    const auto bytes = foundation::contentsOfFile(path);
    ASSERT_TRUE(bytes);
    // Removed before the gallery opens, so that page 4, loaded as a neighbour of 5, finds no file.
    // The bytes were read first to be put back later.
    std::filesystem::remove(path);
    auto gallery = openGallery(5);
    ASSERT_TRUE(gallery);
    auto page = gallery->viewsForRecordIndices().at(4);
    EXPECT_TRUE(page->image().isNull());
    auto spinner = std::dynamic_pointer_cast<ui::ActivityIndicator>(MoodGalleryViewController::activityIndicatorOf(*page));
    ASSERT_TRUE(spinner);
    EXPECT_TRUE(spinner->isAnimating());
    const auto before = loadedPages(*gallery);
    // The file has to be in place before the notification, which carries just the photo's name and
    // not the image.
    ASSERT_TRUE(foundation::writeFileAtomically(path, *bytes));
    foundation::Notification saved;
    saved.name = kMVNImageSavedNotification;
    saved.objectValue = name;
    foundation::NotificationCenter::defaultCenter()->post(saved);
    // The driver is not run after the post, so the photo must be set and the spinner stopped
    // within the notification itself.
    EXPECT_FALSE(page->image().isNull());
    EXPECT_FALSE(spinner->isAnimating());
    EXPECT_EQ(loadedPages(*gallery), before);
    // The same view object is filled in place; the page is not rebuilt.
    EXPECT_EQ(gallery->viewsForRecordIndices().at(4), page);
}

TEST_F(GalleryTest, ATagTapReplacesTheGalleryByThatTagsHistoryAndWithoutADelegateItReadsBack) {
    launch(helsinki(2021, 6, 20, 12, 0, 3));
    addPhotoDiary();
    auto gallery = openGallery(5);
    ASSERT_TRUE(gallery);
    // An unknown tag leaves the gallery on top.
    gallery->taggedTextView(*gallery->taggedTextView(), "nosuchtag");
    settle();
    EXPECT_EQ(navigation()->topViewController(), gallery);
    // The tag is found regardless of case: "TAG2" opens the history of "tag2".
    gallery->taggedTextView(*gallery->taggedTextView(), "TAG2");
    settle();
    auto tagHistory = std::dynamic_pointer_cast<MoodTagHistoryViewController>(navigation()->topViewController());
    ASSERT_TRUE(tagHistory);
    EXPECT_EQ(tagHistory->moodTag()->tagName(), "tag2");
    // The gallery has left the stack altogether, so going back from the tag's history does not
    // pass through it.
    for (const auto& controller : navigation()->viewControllers()) EXPECT_NE(controller, gallery);
    EXPECT_EQ(history()->selectedMoodRecordIndex(), 5);

    auto bare = std::make_shared<MoodGalleryViewController>("MoodGalleryViewController");
    bare->setMoodRecords(storedRecords());
    // Asking for the view loads it, which the button's title depends on.
    bare->view();
    EXPECT_EQ(bare->backButton()->titleForState(ui::ControlStateNormal).value_or(""), "Back");
}

TEST_F(GalleryTest, EntriesDeletedOrStrippedByAMergeLeaveAndTheLastOneClosesTheGallery) {
    launch(helsinki(2021, 6, 20, 12, 0, 3));
    addPhotoDiary();
    auto gallery = openGallery(5);
    ASSERT_TRUE(gallery);
    auto recorder = std::make_shared<GalleryRecorder>();
    // A delegate set while the gallery is open changes the back title at once.
    gallery->setDelegate(recorder);
    EXPECT_EQ(gallery->backButton()->titleForState(ui::ControlStateNormal).value_or(""), "Recorder");
    // Identifiers are kept by original index, because positions shift and record objects may go
    // once entries are deleted.
    std::vector<std::string> ids;
    for (const auto& record : gallery->moodRecords()) ids.push_back(*record->uniqueIdentifier());

    // A second coordinator, as the sync engine works: delete the entry on screen, take a neighbour's photo.
    auto device = otherCoordinator();
    auto other = device->context;
    auto& saved = device->saved;
    foundation::Error error;
    // Plays one sync round: change and save in the second context, merge that save into the main
    // context, then announce the end of merging. The fetch is sorted by date, so before a deletion
    // theirs[i] is entry i. A failed ASSERT in here leaves just the lambda, and the test goes on
    // after it.
    auto merge = [&](const std::function<void(const std::vector<std::shared_ptr<MoodRecord>>&)>& change) {
        data::FetchRequest request(kMoodRecordEntityName);
        request.sortDescriptors = {{"date", true}};
        auto theirs = moodObjectsOfClass<MoodRecord>(other->executeFetchRequest(request, &error));
        change(theirs);
        // Cleared so that the check below proves this save filled it, not the one from an earlier
        // round.
        saved.reset();
        ASSERT_TRUE(other->save(&error)) << error.description;
        ASSERT_TRUE(saved);
        delegate->managedObjectContext()->mergeChangesFromContextDidSave(*saved);
        foundation::NotificationCenter::defaultCenter()->post(kTVSSyncActivityDidDataMergingEndNotification);
        settle();
    };
    merge([&](const std::vector<std::shared_ptr<MoodRecord>>& theirs) {
        other->deleteObject(theirs[5]);
        theirs[6]->moodDescription()->setPhotoName(std::nullopt);
    });
    // Ten less the deleted entry 5 and entry 6, which still exists but has no photo to show.
    ASSERT_EQ(gallery->moodRecords().size(), 8u);
    // The nearest remaining: entry 4, one away (entry 7 is two away).
    EXPECT_EQ(*gallery->selectedMoodRecord()->uniqueIdentifier(), ids[4]);
    // Entries before the removed ones keep their places, so entry 4 is still at index 4.
    EXPECT_EQ(gallery->currentRecord(), 4);
    EXPECT_EQ(noteOnScreen(*gallery), "photo 4 #tag1");
    EXPECT_EQ(loadedPages(*gallery), (std::set<int64_t>{2, 3, 4, 5, 6}));
    // The names by index must be renumbered too: with 5 and 6 gone, index 5 now belongs to entry
    // 7.
    EXPECT_EQ(gallery->imageNameWithIndexDict().at(5), *gallery->moodRecords()[5]->moodDescription()->photoName());
    EXPECT_EQ(*gallery->moodRecords()[5]->uniqueIdentifier(), ids[7]);

    // All the others go: the gallery closes and its delegate is told nothing.
    merge([&](const std::vector<std::shared_ptr<MoodRecord>>& theirs) {
        // Nine entries are left in the store, entry 6 among them.
        for (const auto& record : theirs) other->deleteObject(record);
    });
    EXPECT_TRUE(gallery->moodRecords().empty());
    EXPECT_NE(navigation()->topViewController(), gallery);
    EXPECT_TRUE(recorder->selected.empty());
}

TEST_F(GalleryTest, AfterARestoreTheGalleryStandsOnEntriesFoundAgainAndKeepsAnUnsavedPlace) {
    launch(helsinki(2021, 6, 20, 12, 0, 3));
    addPhotoDiary();
    // A place the location helper wrote after Done, not saved yet.
    auto records = storedRecords();
    const auto id5 = records[5]->uniqueIdentifier();
    records[5]->moodDescription()->setLatitude(60.17);
    auto gallery = openGallery(5);
    ASSERT_TRUE(gallery);
    EXPECT_EQ(records[5]->moodDescription()->latitude(), 60.17);
    // Opening the gallery must neither save nor discard the pending change.
    EXPECT_TRUE(records[5]->moodDescription()->hasChanges());
    delegate->saveContext();
    driver->runUntilIdle();

    // The restore: links dropped (a new stack on the same file), then both notifications.
    delegate->applicationDropLinks();
    auto center = foundation::NotificationCenter::defaultCenter();
    // The order matters: the first notification makes the History let go of its old objects, the
    // second makes it read again.
    center->post(kMoodBackupWasLoadedNotification);
    center->post(kMoodModelHasChangedNotification);
    settle();
    ASSERT_EQ(gallery->moodRecords().size(), 10u);
    auto shown = gallery->selectedMoodRecord();
    // The context is asked for anew, as dropping the links replaced it. The record shown must be a
    // new object from that context with the old identifier, not the one held in records.
    EXPECT_EQ(shown->managedObjectContext(), delegate->managedObjectContext().get());
    EXPECT_NE(shown, records[5]);
    EXPECT_EQ(shown->uniqueIdentifier(), id5);
    // Saved before the links were dropped, so the new stack reads it from the file.
    EXPECT_EQ(shown->moodDescription()->latitude(), 60.17);
    EXPECT_EQ(noteOnScreen(*gallery), "photo 5 #tag2");
}

}  // namespace
}  // namespace historytest
