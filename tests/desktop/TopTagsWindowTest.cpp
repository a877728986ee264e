/*
 * Goes through the Summary's positive page twice over diaries seeded alike: first headless, to
 * learn where the things to tap lie, then in a real window, where the taps land on those points.
 * The window run is judged by its screenshots and exit status: many differing pixels between two
 * shots mean the screen changed, few mean it came back. Every step starts from the screen the one
 * before left, so the strip must be shown again and the tag history closed before the photo is
 * tapped. Each run has its own temporary home, so the headless taps leave the window's diary
 * alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/core/MoodAppDelegate.h"
#include "app/main/MoodTabBarController.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/history/MoodGalleryViewController.h"
#include "app/history/MoodTagHistoryViewController.h"
#include "app/recording/MoodMenuItemView.h"
#include "app/recording/MoodRecordState.h"
#include "app/statistics/MoodSummaryViewController.h"
#include "app/statistics/MoodTopTagsViewController.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/shell/HeadlessDriver.h"
#include "platform/ui/NavigationController.h"
#include "tests/desktop/DesktopSession.h"
#include "tests/desktop/HeadlessLayout.h"
#include "tests/support/DiaryBuilder.h"
#include "tests/support/ScreenTestReset.h"
#include "tests/support/TempDataRoot.h"

namespace {

using desktoptest::DesktopSession;
using desktoptest::keep;

// A diary whose tour has been seen: good days with "#sun" and "#friends", photos on three of them, and a
// rainy one.
void seed(const std::string& home) {
    desktoptest::seeTutorial();
    desktoptest::launchHeadless(home, [](shell::HeadlessDriver&, MoodAppDelegate& delegate) {
        auto context = delegate.managedObjectContext();
        const struct {
            int level;
            const char* note;
            bool photo;
        } entries[] = {{8, "Hill walk #sun", true}, {9, "Dinner #friends #sun", true}, {7, "#friends", false},
                       {3, "Grey #rain", false},     {8, "Beach #sun", true}};
        // Counts down as entries are written, so the first is dated 5 days back and the last 1 day
        // back. The decrement comes before the pictures are made: the three photos get 4, 3 and 0,
        // and an entry's photo and thumb share one number.
        int day = int(std::size(entries));
        for (const auto& e : entries) {
            auto record = context->insert<MoodRecord>(kMoodRecordEntityName);
            record->setMoodLevel(e.level);
            record->setDate(foundation::Date::now().addingTimeInterval(-86400.0 * day--));
            // Must come before the photo lines below, which reach the description through the
            // record.
            record->setMoodDescription(context->insert<MoodDescription>(kMoodDescriptionEntityName));
            MoodRecordState state(record);
            state.setComment(std::string(e.note));
            state.applyToRecord(record);
            if (e.photo) {
                record->moodDescription()->setPhoto(testsupport::diaryPicture(day, 640, 480));
                record->moodDescription()->setThumb(testsupport::diaryPicture(day, 128, 128));
            }
        }
        delegate.saveContext();
    });
}

// Where a person finds what the walk touches, in screen points, from the same program laid out headless.
struct Places {
    // The test takes a y of 0 to mean that the headless walk never reached that place.
    graphics::Point summaryTab, positiveButton, strip, firstRow, historyBack, galleryBack;
};

Places locate() {
    testsupport::TempDataRoot scratch;
    seed(scratch.path());
    Places places;
    desktoptest::launchHeadless(scratch.path(), [&](shell::HeadlessDriver& driver, MoodAppDelegate& delegate) {
        places.summaryTab = driver.pointOf(*driver.find("summaryTab"));
        driver.tap("summaryTab");
        driver.advance(1);
        places.positiveButton = driver.pointOf(*driver.find("summaryPositiveButton"));
        driver.tap("summaryPositiveButton");
        driver.advance(1);
        // Index 0 of the stack is the Summary itself, and 1 is the page the button pushed; at()
        // throws if nothing was pushed.
        auto page = std::dynamic_pointer_cast<MoodTopTagsViewController>(
            delegate.tabBarController()->summaryController()->controllers().at(1));
        // Leaving here keeps the row and both Back points unset, and the test's first assertion
        // then reports it before a window is opened.
        if (!page || !page->menu()->viewAtIndex(0)) return;
        places.strip = driver.pointOf(*page->carousel());
        places.firstRow = driver.pointOf(*page->menu()->viewAtIndex(0));
        driver.tap(places.firstRow);
        driver.advance(1);
        if (auto back = driver.findIfAny("narrowHistoryBack")) places.historyBack = driver.pointOf(*back);
        driver.tap("narrowHistoryBack");
        driver.advance(1);
        // The strip belongs to the page under the tag history, so this tap has to follow that
        // screen's Back.
        driver.tap(places.strip);
        driver.advance(1);
        if (auto back = driver.findIfAny("galleryBack")) places.galleryBack = driver.pointOf(*back);
    });
    return places;
}

// Summary, the positive page: a mouse swipe up hides the photo strip and one down shows it again; the first
// row opens its tag's history, Back; the centred photo opens the gallery, Back.
TEST(TopTagsWindowTest, TheStripSlidesRowsAndPhotoOpenTheirScreensAndBackReturns) {
    const Places places = locate();
    // The strip's point needs no check of its own, as it is set just before this one.
    ASSERT_GT(places.firstRow.y, 0) << "the headless walk found no rows";
    ASSERT_GT(places.historyBack.y, 0) << "the headless walk opened no tag history";
    ASSERT_GT(places.galleryBack.y, 0) << "the headless walk opened no gallery";
    testsupport::TempDataRoot home;
    seed(home.path());
    desktoptest::seeTutorial();

    DesktopSession session(home.path());
    session.start();
    session.tap(places.summaryTab.x, places.summaryTab.y);
    desktoptest::pause(1);
    session.tap(places.positiveButton.x, places.positiveButton.y);
    desktoptest::pause(1.5);
    const graphics::Image page = session.shot();
    keep(page, "top-tags-window-positive.png");

    // Up from inside the strip's band: hidden.
    session.drag(160, 150, 160, 40, 0.4);
    desktoptest::pause(1.5);
    const graphics::Image hidden = session.shot();
    keep(hidden, "top-tags-window-hidden.png");
    EXPECT_GT(desktoptest::differingPixels(page, hidden), 10000) << "the swipe moved nothing";
    // The way back is longer than the way up, 140 points against 110.
    session.drag(160, 80, 160, 220, 0.4);
    desktoptest::pause(1.5);
    const graphics::Image shown = session.shot();
    keep(shown, "top-tags-window-shown.png");
    // The limit scales with what hiding changed: if that was 40000 pixels, fewer than 10000 may
    // still differ now. Had the swipe moved nothing, this would fail too, since 0 is not below 0.
    EXPECT_LT(desktoptest::differingPixels(page, shown), desktoptest::differingPixels(page, hidden) / 4)
        << "the strip did not come back";

    // From here the shots are compared with the page as it stands after both swipes, not with the
    // first shot.
    const graphics::Image history =
        desktoptest::tapAndKeep(session, places.firstRow, 1.5, "top-tags-window-tag-history.png");
    EXPECT_GT(desktoptest::differingPixels(shown, history), 10000) << "the row opened nothing";
    const graphics::Image back = desktoptest::tapAndKeep(session, places.historyBack, 1.5, "top-tags-window-back.png");
    EXPECT_LT(desktoptest::differingPixels(shown, back), desktoptest::differingPixels(shown, history) / 4);

    // The point was measured with the strip in view, so it meets a photo only because the strip
    // was brought back and the history closed.
    const graphics::Image gallery = desktoptest::tapAndKeep(session, places.strip, 1.5, "top-tags-window-gallery.png");
    EXPECT_GT(desktoptest::differingPixels(back, gallery), 10000) << "the centred photo opened nothing";
    desktoptest::tapAndKeep(session, places.galleryBack, 1.5, "top-tags-window-after-gallery.png");
    EXPECT_EQ(session.stop(SIGTERM), 0);
}

}  // namespace
