#include "tests/app/history/HistoryFixture.h"

#include "app/history/MoodTagHistoryViewController.h"
#include "app/recording/MoodRecordEditViewController.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/String.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/TextLayout.h"
#include "platform/ui/TextView.h"

namespace historytest {
namespace {

using foundation::Date;

class HistoryScreenTest : public HistoryFixture {};

// 1 June 2021, 09:30 in Helsinki (summer time).
const Date kJune1 = helsinki(2021, 6, 1, 9, 30, 3);

TEST_F(HistoryScreenTest, MainRoadThroughCaptureAndHistory) {
    launch(kJune1);
    const char* notes[] = {"#sleep:7h calm", "#work long day", "#sleep:5h #friends good evening"};
    const int levels[] = {7, 4, 9};
    for (int i = 0; i < 3; ++i) {
        driver->tap("moodLevel" + std::to_string(levels[i]));
        driver->advance(1);
        ASSERT_TRUE(delegate->navigationController()->presentedViewController()) << i;
        if (i == 2) {
            // "sleep" has its unit by now: the ":" typed at the end brings "h", the cursor before it.
            ASSERT_NO_THROW(driver->type("#sleep:5"));
            auto note = std::dynamic_pointer_cast<ui::TextView>(driver->find("moodNote"));
            ASSERT_TRUE(note);
            ASSERT_EQ(note->text(), "#sleep:5h");
            note->setSelectedRange({foundation::utf16Length(note->text()), 0});
            ASSERT_NO_THROW(driver->type(" #friends good evening"));
        } else {
            ASSERT_NO_THROW(driver->type(notes[i])) << i;
        }
        driver->tap("editorDone");
        driver->advance(1);
        ui::finishAllAnimations();
        driver->runUntilIdle();
        // Done shows the History with the new entry selected.
        ASSERT_EQ(delegate->tabBarController()->currentController(), history());
        ASSERT_EQ(history()->selectedMoodRecordIndex(), i) << i;
        if (i < 2) {
            driver->tap("captureTab");
            driver->advance(86400);
            // The day's reminder came up meanwhile: put it away.
            if (auto alert = std::dynamic_pointer_cast<ui::AlertController>(delegate->navigationController()->presentedViewController())) {
                alert->choose(*alert->actions().back());
            }
            driver->advance(1);
            ui::finishAllAnimations();
            driver->runUntilIdle();
        }
    }
    auto screen = history();
    ASSERT_TRUE(screen->isViewLoaded());
    auto list = bars();
    ASSERT_EQ(screen->moodRecords().size(), 3u);
    EXPECT_EQ(list->moodRecordGroups(), (std::vector<int64_t>{0, 1, 2}));
    EXPECT_EQ(list->tableView()->numberOfSections(), 3u);
    EXPECT_EQ(list->selectedRecordIndex(), 2);

    // Bars as long as their levels (38 points a level on this phone), the selected one raised.
    const double w = MoodHistoryViewController::fillerWidthPerLevelForDevice();
    EXPECT_EQ(w, 38);
    for (int i = 0; i < 3; ++i) {
        auto cell = std::dynamic_pointer_cast<MoodHistoryTableCell>(list->tableView()->cellForRowAtIndexPath({std::size_t(i), 0}));
        ASSERT_TRUE(cell);
        const auto bar = cell->barRectWithLevel(cell->moodLevel(), cell->visuallySelected());
        EXPECT_EQ(cell->moodLevel(), levels[i]);
        EXPECT_EQ(cell->visuallySelected(), i == 2);
        EXPECT_DOUBLE_EQ(bar.width(), w * levels[i] + (i == 2 ? 2 : 0));
        EXPECT_EQ(cell->barShapeLayer()->path().boundingBox().minX(), i == 2 ? 26 - 7.2 : 26);
    }
    // The newest is centred: its row's middle lies in the middle of the visible list.
    auto table = list->tableView();
    const auto row = table->rectForRowAtIndexPath({2, 0});
    const double visibleMiddle = table->contentOffset().y + table->bounds().height() / 2;
    EXPECT_TRUE(std::abs(row.midY() - visibleMiddle) < 1 || table->contentOffset().y == 0 ||
                table->contentOffset().y >= table->contentSize().height - table->bounds().height() - 0.5);

    // The detail of the newest: note, date (relative today) and no edited mark.
    EXPECT_EQ(screen->taggedTextView()->taggedText().value_or(""), notes[2]);
    EXPECT_EQ(screen->dateLabel()->text().rfind("Today", 0), 0u) << screen->dateLabel()->text();
    EXPECT_TRUE(screen->editedLabel()->isHidden());

    // A tap on the first bar selects it.
    driver->tap(barPoint(0));
    ui::finishAllAnimations();
    driver->runUntilIdle();
    EXPECT_EQ(screen->selectedMoodRecordIndex(), 0);
    EXPECT_EQ(list->selectedRecordIndex(), 0);
    EXPECT_EQ(screen->taggedTextView()->taggedText().value_or(""), notes[0]);

    // A drag along the track from the first bar to the last selects on the way.
    auto track = list->trackControl();
    ASSERT_TRUE(track);
    auto start = barPoint(0);
    auto end = barPoint(2);
    start.y = end.y = track->convertPointTo({9, track->bounds().height() / 2}, nullptr).y;
    driver->drag(start, end, 0.5, 12);
    ui::finishAllAnimations();
    driver->runUntilIdle();
    EXPECT_EQ(screen->selectedMoodRecordIndex(), 2);
    EXPECT_FALSE(list->isContinuousSelection());

    // A tag of the note opens that tag's history; an unknown name opens nothing.
    auto navigation = delegate->navigationController();
    const auto depth = navigation->viewControllers().size();
    screen->taggedTextViewDidSelectTag("nosuchtag");
    driver->advance(1);
    EXPECT_EQ(navigation->viewControllers().size(), depth);
    screen->taggedTextViewDidSelectTag("Friends");
    driver->advance(1);
    ASSERT_TRUE(std::dynamic_pointer_cast<MoodTagHistoryViewController>(navigation->topViewController()));
    navigation->popViewController(false);
    driver->advance(1);
    // A tap on the tag label of the shown note: the newest, "#sleep:5h #friends good evening".
    screen->setSelectedMoodRecordIndex(2);
    auto noteView = screen->taggedTextView();
    ASSERT_EQ(noteView->visibleTags(), (std::vector<std::string>{"sleep", "friends"}));
    const auto button = noteView->visibleButtons()[1]->frame();
    driver->tap(noteView->convertPointTo({button.midX(), button.midY()}, nullptr));
    driver->advance(1);
    auto tagScreen = std::dynamic_pointer_cast<MoodTagHistoryViewController>(navigation->topViewController());
    ASSERT_TRUE(tagScreen);
    EXPECT_EQ(tagScreen->moodTag()->tagName(), "friends");
}

TEST_F(HistoryScreenTest, DaysFollowTheTimeZoneAndHeadingsReadNoFile) {
    launch(helsinki(2021, 6, 3, 12, 0, 3));
    auto late = addEntry(5, helsinki(2021, 6, 1, 23, 30, 3), "late");
    addEntry(6, helsinki(2021, 6, 2, 0, 30, 3), "after midnight");
    showHistory();
    auto list = bars();
    EXPECT_EQ(list->moodRecordGroups(), (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(list->dateFormat(helsinki(2021, 6, 3, 9, 0, 3)), "Thu, Today");
    const auto reads = ui::InterfaceNib::filesRead();
    list->reloadMoodRecords(false);
    list->tableView()->layoutIfNeeded();
    EXPECT_EQ(ui::InterfaceNib::filesRead(), reads);
    // In UTC both are on 1 June: one heading.
    foundation::TimeZone::setCurrent(foundation::TimeZone::named("UTC").value());
    driver->runUntilIdle();
    EXPECT_EQ(list->moodRecordGroups(), (std::vector<int64_t>{0}));
    EXPECT_EQ(list->tableView()->numberOfSections(), 1u);
    // A date changed in place is read again: the entry has a day of its own.
    late->setDate(helsinki(2021, 5, 31, 12, 0, 3));
    list->reloadMoodRecords(false);
    EXPECT_EQ(list->moodRecordGroups(), (std::vector<int64_t>{0, 1}));
    late->setDate(helsinki(2021, 6, 1, 23, 30, 3));
    list->reloadMoodRecords(false);
    // A plain reload with nothing selected selects the newest.
    list->setSelectedRecordWithIndex(-1, false);
    list->reloadMoodRecords(false);
    EXPECT_EQ(list->selectedRecordIndex(), 1);
}

// One list over both clock changes of 2024: each entry under its own local day, the offsets of the summer
// between them and those of the winters around.
TEST_F(HistoryScreenTest, DayGroupsFollowTheOffsetOnBothSidesOfEachClockChange) {
    launch(helsinki(2024, 11, 1, 12, 0, 2));
    const std::vector<Date> dates = {
        helsinki(2024, 3, 30, 23, 30, 2), helsinki(2024, 3, 31, 0, 30, 2),   // before the spring change
        helsinki(2024, 3, 31, 23, 30, 3), helsinki(2024, 4, 1, 0, 30, 3),    // after it
        helsinki(2024, 10, 26, 23, 30, 3), helsinki(2024, 10, 27, 0, 30, 3),  // before the autumn change
        helsinki(2024, 10, 27, 23, 30, 2), helsinki(2024, 10, 28, 0, 30, 2),  // after it
    };
    for (std::size_t i = 0; i < dates.size(); ++i) addEntry(5, dates[i], "entry " + std::to_string(i));
    showHistory();
    // 30 Mar; 31 Mar (two); 1 Apr; 26 Oct; 27 Oct (two); 28 Oct.
    EXPECT_EQ(bars()->moodRecordGroups(), (std::vector<int64_t>{0, 1, 3, 4, 5, 7}));
}

TEST_F(HistoryScreenTest, EditedMarkSitsSixPointsAfterTheDateText) {
    launch(kJune1);
    auto record = addEntry(8, kJune1, "Nice day");
    record->moodDescription()->setWasEdited(true);
    delegate->saveContext();
    showHistory();
    auto screen = history();
    ASSERT_EQ(screen->selectedMoodRecordIndex(), 0);
    ASSERT_FALSE(screen->editedLabel()->isHidden());
    const auto label = screen->dateLabel();
    const double width = graphics::measureText(graphics::AttributedString(label->text(), {.font = label->font()})).width;
    EXPECT_NEAR(screen->editedLabel()->x(), label->x() + width + 6, 1e-9);
}

TEST_F(HistoryScreenTest, ShowingAgainWithUpToDateDataFetchesNothing) {
    launch(kJune1);
    addEntry(5, kJune1, "one");
    auto screen = history();
    // A change while never shown only marks the screen stale.
    EXPECT_FALSE(screen->isViewLoaded());
    EXPECT_FALSE(screen->isDataUpToDate());
    EXPECT_EQ(screen->fetchCount(), 0);
    showHistory();
    const int afterFirst = screen->fetchCount();
    EXPECT_EQ(afterFirst, 1);
    driver->tap("captureTab");
    driver->advance(1);
    showHistory();
    EXPECT_EQ(screen->fetchCount(), afterFirst);
}

TEST_F(HistoryScreenTest, TagTapsUseTheEscapedName) {
    launch(kJune1);
    addEntry(6, kJune1, "#ab #Café");
    showHistory();
    auto navigation = delegate->navigationController();
    const auto depth = navigation->viewControllers().size();
    // "a*" is a name, not a pattern: it must not open "ab".
    history()->taggedTextViewDidSelectTag("a*");
    driver->advance(1);
    EXPECT_EQ(navigation->viewControllers().size(), depth);
    history()->taggedTextViewDidSelectTag("cafe");
    driver->advance(1);
    auto tagScreen = std::dynamic_pointer_cast<MoodTagHistoryViewController>(navigation->topViewController());
    ASSERT_TRUE(tagScreen);
    EXPECT_EQ(tagScreen->moodTag()->tagName(), "Café");
}

TEST_F(HistoryScreenTest, BlankNoteAndMissingThumbnail) {
    launch(kJune1);
    auto bare = addEntry(3, kJune1, "");
    bare->moodDescription()->setComment(std::nullopt);
    // A thumbnail named in the store whose file has not arrived yet.
    bare->moodDescription()->setThumbName(std::string("0123456789abcdef01234567.jpg"));
    delegate->saveContext();
    showHistory();
    auto screen = history();
    EXPECT_EQ(screen->taggedTextView()->taggedText().value_or(""), "");
    EXPECT_TRUE(screen->photoView()->isHidden());
    EXPECT_FALSE(screen->photoButton()->isEnabled());
    EXPECT_EQ(screen->noteShortLinesCount(), 0);
    // The sync engine writes the file: the photo shows without a new selection.
    auto image = graphics::Image::filled(40, 40, graphics::Color(0.2, 0.5, 0.8, 1));
    auto path = MoodDescription::imageURLForName(std::string("0123456789abcdef01234567.jpg"));
    ASSERT_TRUE(path);
    auto jpeg = graphics::encodeJPEG(image, 0.9);
    ASSERT_TRUE(foundation::writeFileAtomically(*path, foundation::Bytes(jpeg.begin(), jpeg.end())));
    foundation::Notification saved;
    saved.name = kMVNImageSavedNotification;
    saved.objectValue = std::string("0123456789abcdef01234567.jpg");
    foundation::NotificationCenter::defaultCenter()->post(saved);
    driver->runUntilIdle();
    EXPECT_FALSE(screen->photoView()->isHidden());
    EXPECT_TRUE(screen->photoButton()->isEnabled());
    EXPECT_EQ(screen->noteShortLinesCount(), 4);
}

}  // namespace
}  // namespace historytest
