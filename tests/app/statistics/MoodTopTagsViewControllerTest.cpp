/*
 * Exercises the pages of positive and negative tags in a running application: their tag rows,
 * their photo strip and the two panels that a vertical drag shifts. Entries are added and saved;
 * the page on screen then reloads at once, while a hidden one waits until it is shown. Expected
 * rows come from averages worked out by hand or from SQL on the store file. One test puts the page
 * out of step with the store on purpose and checks that a tap goes by what the store holds at that
 * moment. Gestures run on a simulated clock, which makes their release speeds exact.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/main/MoodTabBarController.h"
#include "app/core/support/MoodLevelsPresentation.h"
#include "app/history/MoodGalleryViewController.h"
#include "app/history/MoodTagHistoryViewController.h"
#include "app/recording/MoodTagEditing.h"
#include "app/statistics/CarouselPhotoView.h"
#include "app/statistics/MoodSummaryLevelView.h"
#include "app/statistics/MoodSummaryViewController.h"
#include "app/statistics/MoodTopTagsViewController.h"
#include "app/sync/MoodSyncManager.h"
#include "platform/foundation/Queue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Carousel.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "tests/app/history/HistoryFixture.h"
#include "tests/support/DiaryBuilder.h"
#include "tests/support/ImageLoads.h"
#include "tests/support/ScreenTestReset.h"
#include "tests/support/TagFiguresInSQLite.h"

namespace {

using foundation::Date;
using historytest::helsinki;

using testsupport::aggregateInSQLite;

class TopTagsTest : public historytest::HistoryFixture {
protected:
    // The backup reminder's alert after every tenth entry would cover the pages.
    void launch(Date start, const std::string& profile = ui::kDefaultDeviceProfile) {
        HistoryFixture::launch(start, profile);
        foundation::UserDefaults::standard()->setBool(kMoodDropboxReminderEnabledKey, false);
    }
    void TearDown() override {
        ui::ImageLoader::resetShared();
        HistoryFixture::TearDown();
    }
    std::shared_ptr<MoodSummaryViewController> summary() { return delegate->tabBarController()->summaryController(); }
    // The Summary keeps its total page at 0, the positive one at 1 and the negative one at 2. The
    // cast gives null if another kind of controller stands there.
    std::shared_ptr<MoodTopTagsViewController> page(bool negative) {
        return std::dynamic_pointer_cast<MoodTopTagsViewController>(summary()->controllers().at(negative ? 2 : 1));
    }
    std::shared_ptr<ui::NavigationController> navigation() { return delegate->navigationController(); }
    // The tab has to be open before its page buttons can be tapped. Image loads are waited for
    // last, so that callers can look at photos and loader statistics straight away.
    std::shared_ptr<MoodTopTagsViewController> showPage(bool negative) {
        driver->tap("summaryTab");
        settle();
        driver->tap(negative ? "summaryNegativeButton" : "summaryPositiveButton");
        settle();
        testsupport::settleImageLoads();
        auto shown = page(negative);
        EXPECT_TRUE(shown && shown->isViewLoaded() && shown->view()->window()) << "the page is not on screen";
        return shown;
    }
    // Callers follow up with save() before they look at a page. With photo set, the record gets a
    // picture of 64 by 48 and a thumb of 32 by 32, both made from the day number.
    std::shared_ptr<MoodRecord> entry(int level, int day, const std::string& note, bool photo = false) {
        auto record = addEntry(level, helsinki(2021, 6, day, 9, 0, 3), note);
        if (photo) {
            record->moodDescription()->setPhoto(testsupport::diaryPicture(day, 64, 48));
            record->moodDescription()->setThumb(testsupport::diaryPicture(day, 32, 32));
        }
        return record;
    }
    void save() {
        // The queue is run after the save, so that pages have had their chance to react by the
        // time the caller looks.
        delegate->saveContext();
        driver->runUntilIdle();
    }
    // The small diary of the main road: valued and bare tags, photos on both sides.
    void addDiary() {
        // The averages are Sun (8 + 7) / 2 = 7.5, sleep (7 + 9) / 2 = 8, Friends 9, Rain (3 + 4) /
        // 2 = 3.5 and work (4 + 6) / 2 = 5, which counts as negative. The photos of days 1, 2, 3
        // and 7 belong to levels of 6 and above, that of day 4 to a 3.
        entry(8, 1, "#Sun on the hill", true);
        entry(7, 2, "#Sun again #sleep:7h", true);
        entry(9, 3, "#sleep:8h #Friends", true);
        entry(3, 4, "#Rain all day", true);
        entry(4, 5, "#Rain #work");
        entry(6, 6, "#work");
        entry(6, 7, "no tags", true);
        save();
    }
    // What every row of the menu shows, top first: rows beyond reach of the visible part have no view until
    // the menu scrolls to them, so it is scrolled along and put back.
    static std::vector<std::string> rowTexts(const MoodTopTagsViewController& page) {
        auto& menu = *page.menu();
        const auto offset = menu.contentOffset();
        const double h = MoodTopTagsViewController::moodViewHeight();
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < menu.numberOfRows(); ++i) {
            // The offset moves only for a row that has no view yet; row 6 is then sought at six
            // row heights. A row that still has none is reported as "?", so a gap shows in the
            // comparison instead of being skipped.
            if (!menu.viewAtIndex(int64_t(i))) menu.setContentOffset({offset.x, h * double(i)});
            auto level = std::dynamic_pointer_cast<MoodSummaryLevelView>(menu.viewAtIndex(int64_t(i)));
            texts.push_back(level && level->titleLabel()->attributedText() ? level->titleLabel()->attributedText()->string() : "?");
        }
        menu.setContentOffset(offset);
        return texts;
    }
    std::string identifierOf(const std::shared_ptr<MoodRecord>& record) { return record->uniqueIdentifier().value_or(""); }
    // A one-finger vertical drag over the page in window points, `seconds` long in even steps; the finger
    // rests before it lifts when `rest` is set, so the release is slow.
    void swipe(double fromY, double toY, double seconds, bool rest) {
        const double x = 160;
        driver->touch(ui::TouchPhase::Began, {x, fromY});
        const int steps = 10;
        // The clock advances before each move, so the finger's speed is the distance over the
        // seconds: 76 points in 1.0 s are 76 points per second. Lifting at the last point without
        // a rest keeps that speed.
        for (int i = 1; i <= steps; ++i) {
            driver->advance(seconds / steps);
            driver->touch(ui::TouchPhase::Moved, {x, fromY + (toY - fromY) * i / steps});
        }
        if (rest) driver->advance(0.5);
        driver->touch(ui::TouchPhase::Ended, {x, toY});
    }
};

TEST_F(TopTagsTest, MainRoadPositiveAndNegativePages) {
    launch(helsinki(2021, 6, 20, 12, 0, 3));
    addDiary();
    auto positive = showPage(false);
    ASSERT_TRUE(positive && positive->isViewLoaded());
    // The rows show the name with a capital, while the tag itself keeps "sleep", as its history
    // shows further down.
    EXPECT_EQ(rowTexts(*positive), (std::vector<std::string>{"#Friends 9.0", "#Sleep 8.0", "#Sun 7.5"}));
    auto levels = MoodLevelsPresentation::defaultMoodLevels();
    EXPECT_EQ(positive->menu()->viewAtIndex(2)->shadowLayer()->backgroundColor(), levels->interpolatedColorForMoodLevel(7.5));
    EXPECT_TRUE(positive->noTagsView()->isHidden());
    EXPECT_TRUE(positive->noPhotoView()->isHidden());
    // Photos of level 6 and above, oldest first; the strip opens on the newest.
    ASSERT_EQ(positive->recordsWithPhotos().size(), 4u);
    auto carousel = positive->carousel();
    EXPECT_EQ(carousel->currentItemIndex(), 3);

    // A drag across the strip runs out on the clock and ends on a whole item.
    const auto centre = driver->pointOf(*carousel);
    driver->drag(centre, {centre.x + 150, centre.y}, 0.2, 8);
    EXPECT_TRUE(carousel->isScrolling()) << "the release runs on";
    driver->advance(3);
    EXPECT_FALSE(carousel->isScrolling());
    EXPECT_LT(carousel->currentItemIndex(), 3);
    EXPECT_EQ(carousel->scrollOffset(), std::round(carousel->scrollOffset()));
    // Puts the strip on a known item, so that the tap 100 points left of the centre meets item 1.
    carousel->scrollToItemAtIndex(2, false);

    // A side photo tapped only centres it.
    driver->tap(graphics::Point{centre.x - 100, centre.y});
    settle();
    EXPECT_EQ(navigation()->topViewController(), delegate->navigationController()->viewControllers().front());
    EXPECT_EQ(carousel->currentItemIndex(), 1);
    // The centred one opens the gallery there.
    driver->tap(centre);
    settle();
    auto gallery = std::dynamic_pointer_cast<MoodGalleryViewController>(navigation()->topViewController());
    ASSERT_TRUE(gallery);
    // The gallery gets the whole strip, not just the tapped photo, and opens at the same index in
    // it.
    EXPECT_EQ(gallery->currentRecord(), 1);
    ASSERT_EQ(gallery->moodRecords().size(), 4u);
    EXPECT_EQ(identifierOf(gallery->moodRecords()[1]), positive->recordsWithPhotos()[1].uniqueIdentifier);
    EXPECT_EQ(gallery->backButton()->titleForState(ui::ControlStateNormal).value_or(""), "Positive");
    // Paged to the first and back: the strip centres the entry last shown.
    gallery->setCurrentRecord(0);
    gallery->dismiss();
    settle();
    EXPECT_EQ(carousel->currentItemIndex(), 0);

    // A row opens that tag's history; it is plain again on return.
    driver->tap(driver->pointOf(*positive->menu()->viewAtIndex(1)));
    settle();
    auto history = std::dynamic_pointer_cast<MoodTagHistoryViewController>(navigation()->topViewController());
    ASSERT_TRUE(history);
    EXPECT_EQ(history->moodTag()->tagName(), "sleep");
    navigation()->popViewController(true);
    settle();
    EXPECT_EQ(positive->menu()->selectedView(), -1);
    for (const auto& row : positive->menu()->views()) EXPECT_EQ(row->itemState(), MoodMenuItemView::Normal);

    auto negative = showPage(true);
    ASSERT_TRUE(negative && negative->isViewLoaded());
    EXPECT_EQ(rowTexts(*negative), (std::vector<std::string>{"#Rain 3.5", "#Work 5.0"}));
    ASSERT_EQ(negative->recordsWithPhotos().size(), 1u);
    EXPECT_EQ(negative->carousel()->currentItemIndex(), 0);
    EXPECT_EQ(negative->titleForMoodGallery(), "Negative");
    driver->tap(driver->pointOf(*negative->menu()->viewAtIndex(0)));
    settle();
    history = std::dynamic_pointer_cast<MoodTagHistoryViewController>(navigation()->topViewController());
    ASSERT_TRUE(history);
    EXPECT_EQ(history->moodTag()->tagName(), "Rain");
    navigation()->popViewController(false);
    settle();
}

// Compares the rows with sums and counts that SQL reads from the store file, before and after tags
// are edited. The order is written by hand while the averages come from the file, so both a wrong
// sum and a wrong ranking show up.
TEST_F(TopTagsTest, RowsAgreeWithTheStoresOwnAggregationAlsoAfterARenameAndAMerge) {
    launch(helsinki(2021, 6, 20, 12, 0, 3));
    const struct {
        const char* note;
        std::vector<int> levels;
    } tags[] = {{"#ten", {5, 5}},   {"#eleven", {5, 6}}, {"#A", {8, 8}},  {"#B", {8, 8, 8}}, {"#C", {9}},
                {"#D", std::vector<int>(10, 8)},        {"#two", {2}},  {"#four", {4}},   {"#walk", {7}},
                {"#jog", {6, 6}},  {"#run", {9}},       {"#sleep:7h", {6, 7}},             {"#nap", {6, 7}}};
    // One entry is made per level, and the days wrap within 1 to 28 so that the date stays inside
    // June: the first entry lands on day 2 and the 28th on day 1.
    int day = 1;
    for (const auto& tag : tags)
        for (int level : tag.levels) entry(level, 1 + (day++ % 28), tag.note);
    save();
    auto positive = showPage(false);
    auto expectRowsFromStore = [&](bool negative, const std::vector<std::string>& order) {
        auto shown = page(negative);
        std::vector<std::string> texts;
        for (const auto& name : order) {
            const auto [sum, count] = aggregateInSQLite(delegate->storeURL()).at(name);
            texts.push_back(MoodTag::attributedStringWithFontFize(name, double(sum) / double(count), 15).string());
        }
        EXPECT_EQ(rowTexts(*shown), texts) << (negative ? "negative" : "positive");
    };
    // C and run both average 9 with one record, so the name decides between them. D, B and A
    // average 8 with 10, 3 and 2 records, most first.
    expectRowsFromStore(false, {"C", "run", "D", "B", "A", "walk", "nap", "sleep", "jog", "eleven"});

    // Renamed, and merged into another through the editor's rename: the shown page reloads from the save.
    auto context = delegate->managedObjectContext();
    auto saveNow = [&] { return delegate->saveContext(nullptr); };
    ASSERT_EQ(MoodTagEditing::renameTag(context, delegate->tagNamed("walk"), "stroll", "", saveNow),
              MoodTagEditing::RenameResult::Renamed);
    // The name "run" is already taken, so this rename merges "jog" into it: the records move over
    // and the old tag leaves the store.
    ASSERT_EQ(MoodTagEditing::renameTag(context, delegate->tagNamed("jog"), "run", "", saveNow),
              MoodTagEditing::RenameResult::Renamed);
    driver->runUntilIdle();
    // The merged tag holds 9 + 6 + 6 = 21 over 3 records, an average of 7. That ties it with the
    // single 7 of "stroll", and the larger number of records puts "run" first in the order below.
    EXPECT_EQ(aggregateInSQLite(delegate->storeURL()).at("run"), (std::pair<int64_t, int64_t>{21, 3}));
    EXPECT_EQ(aggregateInSQLite(delegate->storeURL()).count("jog"), 0u);
    expectRowsFromStore(false, {"C", "D", "B", "A", "run", "stroll", "nap", "sleep", "eleven"});
    for (const auto& row : positive->topTags()) EXPECT_NE(row.tagName, "jog");
    showPage(true);
    expectRowsFromStore(true, {"two", "four", "ten"});
}

// Starts from an entry that is positive but has neither tag nor photo, so both pages load and have
// nothing to show.
TEST_F(TopTagsTest, EmptyStatesAndASaveWhileTheOtherPageShows) {
    launch(helsinki(2021, 6, 20, 12, 0, 3));
    entry(6, 2, "a plain day");  // the Summary opens once the diary holds an entry
    save();
    auto positive = showPage(false);
    EXPECT_FALSE(positive->noTagsView()->isHidden());
    EXPECT_FALSE(positive->noPhotoView()->isHidden());
    EXPECT_EQ(positive->noTagsLabel()->text(), "No tags are associated\nwith positive mood");
    EXPECT_EQ(positive->noPhotoLabel()->text(), "No photos attached\nto positive mood records");
    // -1 stands for no centred item, since 0 would name a first photo that is not there.
    EXPECT_EQ(positive->carousel()->currentItemIndex(), -1);
    auto negative = showPage(true);
    EXPECT_EQ(negative->noTagsLabel()->text(), "No tags are associated\nwith negative mood");
    EXPECT_EQ(negative->menu()->numberOfRows(), 0u);
    EXPECT_TRUE(negative->menu()->views().empty());

    // Read after both pages have loaded. The new entry belongs to the positive side, yet the
    // negative page is the one that reloads at once: what counts is which page is on screen, not
    // the entry's level.
    const auto positiveLoads = positive->reloadCount(), negativeLoads = negative->reloadCount();
    entry(9, 1, "#Happy", true);
    save();
    EXPECT_GT(negative->reloadCount(), negativeLoads) << "the page on screen reloads at once";
    EXPECT_EQ(positive->reloadCount(), positiveLoads) << "the hidden page only waits";
    EXPECT_FALSE(positive->dataUpToDate());
    showPage(false);
    EXPECT_EQ(positive->reloadCount(), positiveLoads + 1);
    EXPECT_EQ(rowTexts(*positive), std::vector<std::string>{"#Happy 9.0"});
    EXPECT_TRUE(positive->noTagsView()->isHidden());
    EXPECT_TRUE(positive->noPhotoView()->isHidden());
    // From another thread the change is handed to the main queue, not dropped.
    const auto shownLoads = positive->reloadCount();
    // The block holds the page by its own shared pointer, so the controller lives until the block
    // has run. The count is then awaited through the run loop, because the reload happens on the
    // main queue and this test occupies the main thread.
    foundation::Queue::global()->async([page = positive] { page->invalidate(); });
    EXPECT_TRUE(foundation::RunLoop::runUntil([&] { return positive->reloadCount() == shownLoads + 1; }, 5));
}

TEST_F(TopTagsTest, SwipeOfThePanelsOnTheClock) {
    launch(helsinki(2021, 6, 20, 12, 0, 3));
    addDiary();
    auto positive = showPage(false);
    auto defaults = foundation::UserDefaults::standard();
    EXPECT_FALSE(defaults->boolForKey(kMoodSwipeUpKey));
    EXPECT_FALSE(positive->swipeHelpView()->isHidden());
    const double rowHeight = MoodTopTagsViewController::moodViewHeight();
    EXPECT_EQ(positive->upView()->y(), 0);
    EXPECT_EQ(positive->downView()->y(), 169);
    EXPECT_EQ(positive->menu()->height(), rowHeight * MoodTopTagsViewController::visibleRows(false));
    EXPECT_FALSE(positive->menu()->isScrollEnabled());
    const double pageTop = positive->view()->convertPointTo({0, 0}, nullptr).y;

    // A drag that begins at window y 250 leaves the panels; at 200 it moves them.
    swipe(262, 100, 0.3, true);
    settle();
    EXPECT_EQ(positive->upView()->y(), 0);
    EXPECT_FALSE(positive->isUpped());
    // Slow drags that leave the upper panel at -76 and -77 (the translation counts from the touch-down).
    struct Slow {
        double upY;
        bool hidden;
    } slow[] = {{-76, false}, {-77, true}};
    for (const auto& c : slow) {
        SCOPED_TRACE(c.upY);
        // The two rest positions lie 153 points apart, so the middle is at 76.5: from -76 the
        // panel goes back to 0, from -77 on to -153. A speed of 76 or 77 points per second is far
        // below a flick's, so only the position decides.
        swipe(212, 212 + c.upY, 1.0, false);
        // Mid-way through the settle's 0.5 s animation the panels are on their way.
        driver->advance(0.25);
        // While an animation runs, the view's frame already holds the end position; the moving
        // value is the layer's presented one. Position is the layer's centre, so half the panel's
        // height is added to both ends, for example -77 + h / 2 and -153 + h / 2.
        const double shownCentre = std::get<graphics::Point>(positive->upView()->layer()->presentedValue(ui::LayerProperty::Position)).y;
        const double from = c.upY + positive->upView()->height() / 2, to = (c.hidden ? -153 : 0) + positive->upView()->height() / 2;
        EXPECT_GT(shownCentre, std::min(from, to));
        EXPECT_LT(shownCentre, std::max(from, to));
        settle();
        EXPECT_EQ(positive->isUpped(), c.hidden);
        EXPECT_EQ(positive->upView()->y(), c.hidden ? -153 : 0);
        EXPECT_EQ(positive->downView()->y(), c.hidden ? 30 : 169);
        EXPECT_EQ(defaults->boolForKey(kMoodSwipeUpKey), c.hidden);
        // Hiding the strip lifts the lower panel from 169 to 30, and the menu grows to the rows
        // that then fit. It can be scrolled only in that state.
        EXPECT_EQ(positive->menu()->height(), rowHeight * MoodTopTagsViewController::visibleRows(c.hidden));
        EXPECT_EQ(positive->menu()->isScrollEnabled(), c.hidden);
        EXPECT_FALSE(positive->panInProgress());
    }
    // The hint is gone for good, on both pages.
    EXPECT_TRUE(positive->swipeHelpView()->isHidden());
    EXPECT_TRUE(defaults->boolForKey(kMoodSwipeViewHiddenKey));

    // Flicks decide by direction wherever the panels are: down shows, up hides. Hidden, a drag band of 140.
    swipe(pageTop + 20, pageTop + 60, 0.04, false);
    settle();
    EXPECT_FALSE(positive->isUpped());
    // 20 points in 0.02 s are 1000 points per second. The panel has moved far less than half way,
    // so by position alone it would come back down; the flick's direction overrules that.
    swipe(pageTop + 120, pageTop + 100, 0.02, false);
    settle();
    EXPECT_TRUE(positive->isUpped()) << "a short quick flick up hides the strip";
    swipe(pageTop + 150, pageTop + 250, 0.05, false);
    settle();
    EXPECT_TRUE(positive->isUpped()) << "hidden: a drag that begins below 140 is not the page's";
    navigation()->popToRootViewController(false);
    settle();

    // While "swipeUp" stays true both pages open with the strip hidden and without the hint.
    auto negative = showPage(true);
    EXPECT_TRUE(negative->isUpped());
    EXPECT_EQ(negative->upView()->y(), -153);
    EXPECT_TRUE(negative->swipeHelpView()->isHidden());
    EXPECT_TRUE(negative->menu()->isScrollEnabled());
}

// The flick's bound: a release at exactly 600 points per second settles by where the panels are; just over it
// the direction decides. Each drag moves four steps 1/32 s apart at one speed and lifts at once, so the release
// velocity is 32 times the step; 75 points leave the upper panel on the settle's side opposite the flick's.
TEST_F(TopTagsTest, AReleaseAtExactlySixHundredPointsASecondSettlesAndJustOverItFlicks) {
    launch(helsinki(2021, 6, 20, 12, 0, 3));
    addDiary();
    auto positive = showPage(false);
    auto defaults = foundation::UserDefaults::standard();
    const double pageTop = positive->view()->convertPointTo({0, 0}, nullptr).y;
    const struct {
        bool fromHidden;
        double step;
        double velocity;
        bool hidden;
    } cases[] = {
        {false, -18.75, -600, false},  // up 75: upper panel at -75, above the -77 line, shown again
        {false, -18.875, -604, true},
        {true, 18.75, 600, true},  // down 75: upper panel at -78, hidden again
        {true, 18.875, 604, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.velocity);
        // The start state is set through the setting and updateSwipe rather than by a gesture, so
        // a case does not depend on how the one before it ended.
        defaults->setBool(kMoodSwipeUpKey, c.fromHidden);
        positive->updateSwipe();
        settle();
        ASSERT_EQ(positive->isUpped(), c.fromHidden);
        // Begun within the drag band (240 shown, 140 hidden) where the recogniser begins, after one step.
        const double x = 160, fromY = c.fromHidden ? pageTop + 20 : 212;
        driver->touch(ui::TouchPhase::Began, {x, fromY});
        for (int i = 1; i <= 4; ++i) {
            // 1/32 s and the steps have exact binary forms, so the speed comes out exact and can
            // be compared with EXPECT_EQ: 18.75 * 32 = 600 and 18.875 * 32 = 604.
            driver->advance(1.0 / 32);
            driver->touch(ui::TouchPhase::Moved, {x, fromY + c.step * i});
        }
        EXPECT_TRUE(positive->panInProgress());
        driver->touch(ui::TouchPhase::Ended, {x, fromY + c.step * 4});
        EXPECT_EQ(positive->panGestureRecognizer()->velocityInView(positive->view().get()).y, c.velocity);
        settle();
        EXPECT_EQ(positive->isUpped(), c.hidden);
        EXPECT_EQ(positive->upView()->y(), c.hidden ? -153 : 0);
        EXPECT_EQ(defaults->boolForKey(kMoodSwipeUpKey), c.hidden);
    }
}

// A second context plays the other device: it deletes and changes records, and its save is merged
// into the application's context by hand. That opens a gap in which the page still shows the old
// rows and photos, and the taps are made in that gap.
TEST_F(TopTagsTest, AMergeFromAnotherDeviceAndARestoreLeaveNoStaleRowPhotoOrTap) {
    launch(helsinki(2021, 6, 20, 12, 0, 3));
    entry(9, 1, "#gone", true);
    entry(8, 2, "#gone", true);
    entry(7, 3, "#sinks", true);
    entry(7, 4, "#sinks");
    entry(8, 5, "#stays", true);
    entry(8, 6, "#stays", true);
    save();
    auto positive = showPage(false);
    ASSERT_EQ(rowTexts(*positive), (std::vector<std::string>{"#Gone 8.5", "#Stays 8.0", "#Sinks 7.0"}));
    ASSERT_EQ(positive->recordsWithPhotos().size(), 5u);
    const auto bottom = navigation()->topViewController();

    auto device = otherCoordinator();
    auto other = device->context;
    foundation::Error error;
    data::FetchRequest request(kMoodRecordEntityName);
    request.sortDescriptors = {{"date", true}};
    // Sorted by date, so theirs[0] is the entry of day 1 and theirs[5] that of day 6; the indices
    // below rely on this order.
    auto theirs = moodObjectsOfClass<MoodRecord>(other->executeFetchRequest(request, &error));
    ASSERT_EQ(theirs.size(), 6u);
    const std::string newest = identifierOf(theirs[5]);
    other->deleteObject(theirs[0]);
    other->deleteObject(theirs[1]);
    // Day 3 stays at 7 and day 4 drops to 1. The tag leaves the positive page, but the photo of
    // day 3 stays in its strip, because photos are chosen by the level of their own entry.
    theirs[3]->setMoodLevel(1);  // "sinks" averages 4 now
    other->deleteObject(theirs[5]);  // the newest photo of the strip
    ASSERT_TRUE(other->save(&error)) << error.description;
    ASSERT_TRUE(device->saved);
    delegate->managedObjectContext()->mergeChangesFromContextDidSave(*device->saved);

    // Between the merge and the notice: a tap on the vanished tag's row or the vanished photo opens nothing.
    positive->menu()->setSelectedView(0, false);
    // Row 0 is still drawn as "#Gone" although the merge has taken its records away. The tap must
    // look the tag up again, find nothing to open and reload.
    positive->viewSelected(0);
    EXPECT_EQ(navigation()->topViewController(), bottom);
    EXPECT_EQ(rowTexts(*positive), (std::vector<std::string>{"#Stays 8.0"})) << "the tap found it gone and reloaded";
    // Of the five photos the merge removed those of days 1, 2 and 6, which leaves days 3 and 5.
    ASSERT_EQ(positive->recordsWithPhotos().size(), 2u);
    for (const auto& photo : positive->recordsWithPhotos()) EXPECT_NE(photo.uniqueIdentifier, newest);

    // Likewise a tap on the centred photo whose entry a merge removed.
    positive->carousel()->scrollToItemAtIndex(0, false);
    const std::string sinking = positive->recordsWithPhotos()[0].uniqueIdentifier;
    ASSERT_EQ(sinking, identifierOf(theirs[2]));
    other->deleteObject(theirs[2]);
    // Cleared so that the check after the next save proves that a new notice came, not the one
    // already merged.
    device->saved.reset();
    ASSERT_TRUE(other->save(&error)) << error.description;
    ASSERT_TRUE(device->saved);
    delegate->managedObjectContext()->mergeChangesFromContextDidSave(*device->saved);
    positive->carouselDidSelectItemAtIndex(*positive->carousel(), 0);
    settle();
    EXPECT_EQ(navigation()->topViewController(), bottom);
    ASSERT_EQ(positive->recordsWithPhotos().size(), 1u) << "the tap found the entry gone and reloaded";

    foundation::NotificationCenter::defaultCenter()->post(kTVSSyncActivityDidDataMergingEndNotification);
    settle();
    EXPECT_EQ(rowTexts(*positive), (std::vector<std::string>{"#Stays 8.0"}));
    auto negative = showPage(true);
    // With the entry of day 3 deleted as well, the tag has only the level 1 of day 4 left, hence
    // 1.0 and no photo.
    EXPECT_EQ(rowTexts(*negative), (std::vector<std::string>{"#Sinks 1.0"})) << "moved to the negative page";
    EXPECT_EQ(negative->recordsWithPhotos().size(), 0u);

    // A restore: links dropped and a new stack; a tap before the notices resolves in the new store.
    positive = showPage(false);
    delegate->applicationDropLinks();
    ASSERT_EQ(positive->carousel()->currentItemIndex(), 0);
    positive->carouselDidSelectItemAtIndex(*positive->carousel(), 0);
    settle();
    auto gallery = std::dynamic_pointer_cast<MoodGalleryViewController>(navigation()->topViewController());
    ASSERT_TRUE(gallery);
    ASSERT_EQ(gallery->moodRecords().size(), 1u);
    EXPECT_EQ(gallery->currentRecord(), 0);
    // An object of the old stack could carry the same identifier; the context tells which stack
    // the record was read through.
    EXPECT_EQ(gallery->moodRecords()[0]->managedObjectContext(), delegate->managedObjectContext().get());
    navigation()->popViewController(false);
    settle();
    positive->menu()->setSelectedView(0, false);
    positive->viewSelected(0);
    settle();
    auto history = std::dynamic_pointer_cast<MoodTagHistoryViewController>(navigation()->topViewController());
    ASSERT_TRUE(history);
    EXPECT_EQ(history->moodTag()->managedObjectContext(), delegate->managedObjectContext().get());
}

TEST_F(TopTagsTest, WithTwoThousandPhotosOnlyTheVisibleItemsHaveViewsAndDecodes) {
    launch(helsinki(2021, 6, 20, 12, 0, 3));
    testsupport::DiaryOptions options;
    options.years = 0;
    // 999 extra days and the last day itself make 1000 days; at two entries a day, with a photo on
    // each, that is 2000 photos.
    options.extraDays = 999;
    options.lastDay = helsinki(2021, 6, 19, 12, 0, 3);
    options.minPerDay = options.maxPerDay = 2;
    options.photoEvery = 1;
    auto records = testsupport::insertDiary(*delegate->managedObjectContext(), testsupport::diaryEntries(options), 4);
    // Level 8 puts the records on the positive side whatever level the generator gave them, so the
    // strip gets the full 2000.
    for (const auto& record : records) record->setMoodLevel(8);
    save();
    auto positive = showPage(false);
    ASSERT_EQ(positive->recordsWithPhotos().size(), 2000u);
    const auto visible = positive->carousel()->indexesForVisibleItems();
    EXPECT_LE(visible.size(), 8u);
    EXPECT_EQ(visible.back(), 1999u);
    const auto stats = ui::ImageLoader::shared()->statistics();
    // Decodes and cache hits together count the images asked for, so the bound shows that items
    // out of sight were not requested. The check for at least one decode proves that loading took
    // place at all.
    EXPECT_LE(stats.decodes + stats.hits, visible.size());
    EXPECT_GE(stats.decodes, 1u);
}


TEST_F(TopTagsTest, ScreenshotsOnThreePhones) {
    for (const char* profile : {"iphone12pro", "iphone8", "iphonese"}) {
        SCOPED_TRACE(profile);
        launch(helsinki(2021, 6, 20, 12, 0, 3), profile);
        // Only good days: the negative page stays empty.
        const struct {
            int level;
            const char* note;
            bool photo;
        } entries[] = {{8, "#holiday #family", true}, {7, "#holiday #reading", true}, {9, "#family #music", true},
                       {6, "#work #reading", false},   {7, "#sport", true},            {8, "#sport #cooking", true},
                       {6, "#work #garden", true},     {9, "#music #garden", false},   {8, "#friends", true}};
        // One entry a day. Holiday, sport and garden each come to 15 over 2 records, the average
        // of 7.5 that the colour check below looks for.
        int day = 1;
        for (const auto& e : entries) entry(e.level, day++, e.note, e.photo);
        save();
        auto positive = showPage(false);
        const std::string name = std::string("TopTags-") + profile;
        driver->writeScreenshot(testsupport::artifactPath(name + "-positive.png"));

        const double scale = ui::Screen::main().scale();
        const double h = MoodTopTagsViewController::moodViewHeight();
        auto menu = positive->menu();
        EXPECT_EQ(menu->height(), h * MoodTopTagsViewController::visibleRows(false));
        EXPECT_EQ(menu->width(), ui::Screen::main().bounds().width() - 20);
        EXPECT_EQ(positive->upView()->frame().minY(), 0);
        EXPECT_EQ(positive->downView()->frame().minY(), 169);
        const auto shot = driver->screenshot();
        // Reads from the one screenshot taken above, so it describes the page as it stood then. A
        // point goes from the view to the window and then by the scale to pixels: x = 100 at scale
        // 3 is pixel 300.
        auto colourAt = [&](const ui::View& view, graphics::Point local) {
            const auto p = view.convertPointTo(local, nullptr);
            return shot.premultipliedColorAt(int(p.x * scale), int(p.y * scale));
        };
        auto levels = MoodLevelsPresentation::defaultMoodLevels();
        const auto c7 = levels->interpolatedColorForMoodLevel(7), c8 = levels->interpolatedColorForMoodLevel(8);
        bool found = false;
        for (std::size_t i = 0; i < positive->topTags().size(); ++i) {
            // Row i is wholly in view only when i + 1 rows fit, so row 4 needs room for five. Rows
            // further down are left out, as the screenshot may not show the sampled point.
            if (positive->topTags()[i].averageMoodLevel() != 7.5 || double(i) + 1 > MoodTopTagsViewController::visibleRows(false))
                continue;
            const auto& row = *menu->viewAtIndex(int64_t(i));
            const auto c = colourAt(row, {row.width() - 40, row.height() / 2});
            // Level 7.5 lies half way between two whole levels, so its colour is expected to be
            // the mean of theirs, channel by channel.
            EXPECT_NEAR(c.red, (c7.red() + c8.red()) / 2, 0.03);
            EXPECT_NEAR(c.green, (c7.green() + c8.green()) / 2, 0.03);
            EXPECT_NEAR(c.blue, (c7.blue() + c8.blue()) / 2, 0.03);
            found = true;
        }
        // Without this check the loop could pass by comparing nothing, if no such row were in
        // sight.
        EXPECT_TRUE(found) << "no row of average 7.5";
        // Right of the newest photo the strip's band is bare.
        const auto band = colourAt(*positive->upView(), {positive->upView()->width() - 4, 4});
        EXPECT_NEAR(band.red, 0x3b / 255.0, 0.02);

        // Calls the release handler directly with 700 points per second, above the flick's bound
        // of 600. The negative sign hides the strip; the +700 further down shows it again, so that
        // the negative page does not open with its strip hidden by the stored state.
        positive->stopTouchesByVelocity(-700);
        settle();
        driver->writeScreenshot(testsupport::artifactPath(name + "-hidden.png"));
        EXPECT_EQ(positive->upView()->frame().minY(), -153);
        EXPECT_EQ(positive->downView()->frame().minY(), 30);
        EXPECT_EQ(menu->height(), h * MoodTopTagsViewController::visibleRows(true));
        // Scrolled to its end, the last row rests above the tab bar.
        const auto& tab = delegate->tabBarController()->summaryButton();
        ASSERT_TRUE(tab);
        EXPECT_LE(menu->convertPointTo({0, menu->height() - menu->contentInset().bottom}, nullptr).y -
                      menu->contentOffset().y,
                  tab->convertPointTo({0, 0}, nullptr).y + 0.5);
        positive->stopTouchesByVelocity(700);
        settle();

        auto negative = showPage(true);
        driver->writeScreenshot(testsupport::artifactPath(name + "-negative-empty.png"));
        EXPECT_FALSE(negative->noTagsView()->isHidden());
        EXPECT_FALSE(negative->noPhotoView()->isHidden());
    }
}

}  // namespace
