#include "tests/app/history/HistoryFixture.h"

#include "app/core/support/MoodColorHelpers.h"
#include "app/core/support/MoodLevelsPresentation.h"
#include "app/history/MoodCalendarView.h"
#include "app/history/MoodGalleryViewController.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/ImageLoader.h"
#include "platform/ui/NavigationController.h"
#include "tests/support/DiaryBuilder.h"
#include "tests/support/ScreenTestReset.h"

namespace historytest {
namespace {

// A month of the calendar with strips, thumbnails, placeholders and empty days, and a gallery page. The PNGs
// are for people to look at; the test asserts the colours the screens fix.
class CalendarScreenshotTest : public HistoryFixture {
protected:
    void shoot(const std::string& what) {
        auto loader = ui::ImageLoader::shared();
        ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return loader->pendingCount() == 0; }, 10));
        driver->advance(1);
        ui::finishAllAnimations();
        driver->runUntilIdle();
        driver->writeScreenshot(testsupport::artifactPath("Calendar-" + what + ".png"));
    }
    static bool near(const graphics::Color& a, const graphics::Color& b) {
        return std::fabs(a.red() - b.red()) < 0.02 && std::fabs(a.green() - b.green()) < 0.02 && std::fabs(a.blue() - b.blue()) < 0.02;
    }
};

TEST_F(CalendarScreenshotTest, AMonthAndAGalleryPage) {
    launch(helsinki(2021, 6, 24, 18, 0, 3));
    auto context = delegate->managedObjectContext();
    // June 2021 up to the 20th: some days with photos, some without, a few empty.
    const int levels[] = {3, 8, 5, 10, 2, 7, 9, 4, 6, 1};
    for (int d = 1; d <= 20; ++d) {
        if (d % 7 == 3) continue;  // empty days
        const int count = 1 + d % 3;
        for (int i = 0; i < count; ++i) {
            auto record = addEntry(levels[(d + i) % 10], helsinki(2021, 6, d, 8 + 5 * i, 0, 3), "day " + std::to_string(d) + " #walk");
            if (d % 4 == 1 && i == count - 1) {
                record->moodDescription()->setPhoto(testsupport::diaryPicture(d, 320, 240));
                record->moodDescription()->setThumb(testsupport::diaryPicture(d, 120, 120));
            }
        }
    }
    delegate->saveContext();
    driver->advance(2);
    // The backup reminder the tenth entry brought up.
    while (auto alert = std::dynamic_pointer_cast<ui::AlertController>(delegate->navigationController()->presentedViewController())) {
        auto cancel = alert->actions().front();
        for (const auto& action : alert->actions()) {
            if (action->title() == "Cancel") cancel = action;
        }
        alert->choose(*cancel);
        driver->advance(1);
        ui::finishAllAnimations();
    }
    showHistory();
    auto screen = history();
    screen->calendarButtonClicked();
    shoot("month");

    auto calendar = screen->calendarView();
    const int64_t june = calendar->currentMonthIndex();
    ASSERT_TRUE(calendar->monthViewDictionary().count(june));
    auto month = calendar->monthViewDictionary().at(june);
    const auto& days = month->dayViewsDictionary();
    // A day with entries but no thumbnail shows the placeholder; an empty day its light grey.
    auto placeholderDay = days.at(1);  // the 2nd
    ASSERT_FALSE(placeholderDay->records().empty());
    ASSERT_TRUE(MoodDayView::imageRecord(placeholderDay->records())->moodDescription()->thumbName().value_or("").empty());
    EXPECT_TRUE(near(placeholderDay->colorOfPoint({placeholderDay->width() / 2, 20}), colorFromHex(0xCE5123)));
    auto emptyDay = days.at(2);  // the 3rd
    ASSERT_TRUE(emptyDay->records().empty());
    EXPECT_TRUE(near(emptyDay->colorOfPoint({4, emptyDay->height() / 2}), colorFromHex(0xF8F8F8)));
    // The strip's first segment in its entry's level colour.
    auto strip = placeholderDay->lineView();
    const auto stripPoint = strip->convertPointTo({2, strip->height() / 2}, placeholderDay.get());
    EXPECT_TRUE(near(placeholderDay->colorOfPoint(stripPoint),
                     MoodLevelsPresentation::defaultMoodLevels()->interpolatedColorForMoodLevel(double(placeholderDay->records()[0]->moodLevel()))));
    // A thumbnail day shows its picture.
    auto photoDay = days.at(4);  // the 5th
    ASSERT_FALSE(photoDay->imageView()->image().isNull());

    screen->tableButtonClicked();
    driver->runUntilIdle();
    screen->setSelectedMoodRecordIndex(int64_t(screen->moodRecords().size()) - 1);
    // The newest entry with a photo.
    for (int64_t i = int64_t(screen->moodRecords().size()) - 1; i >= 0; --i) {
        if (!screen->moodRecords()[std::size_t(i)]->moodDescription()->photoName().value_or("").empty()) {
            screen->setSelectedMoodRecordIndex(i);
            break;
        }
    }
    screen->photoTouchUpInside();
    driver->advance(1);
    auto gallery = std::dynamic_pointer_cast<MoodGalleryViewController>(delegate->navigationController()->topViewController());
    ASSERT_TRUE(gallery);
    gallery->toggleBottomViewHidden();
    shoot("gallery");
    EXPECT_EQ(gallery->bottomView()->alpha(), 1);
    EXPECT_FALSE(gallery->viewsForRecordIndices().at(gallery->currentRecord())->image().isNull());
}

}  // namespace
}  // namespace historytest
