/*
 * Drives the Summary tab inside a running application by taps and drags, and reads the results
 * from the controllers, the stored settings and the pixels on screen. The usual course is to
 * launch at a fixed moment, fill the diary, open the tab, and move a simulated clock by hand so
 * that animations and queued work have run before anything is compared. Diary entries and settings
 * outlast a relaunch within a test, while the controllers have to be asked for again. The longer
 * tests are one continuous journey, so later steps need the state that earlier ones left.
 */
#include "tests/app/statistics/SummaryFixture.h"

#include <cmath>
#include <thread>

#include "app/core/MoodSplashViewController.h"
#include "app/statistics/MoodSummaryGraphViewController.h"
#include "app/statistics/MoodTopTagsViewController.h"
#include "app/core/support/MoodLevelsPresentation.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Layer.h"
#include "platform/ui/NavigationController.h"
#include "tests/support/ScreenTestReset.h"

namespace summarytest {
namespace {

using foundation::Date;

class MoodSummaryViewControllerTest : public SummaryFixture {
protected:
    // A two-year tagged diary ending the day before the launch.
    void launchWithDiary(const std::string& profile = ui::kDefaultDeviceProfile) {
        launch(berlin(2024, 11, 20, 15, 0, 1), profile);
        // A second launch in the same test finds the earlier entries still in the store, so adding
        // them again would double the diary. ScreenshotsOnThreePhones comes through here three
        // times and inserts once.
        if (diaryAdded_) return;
        diaryAdded_ = true;
        testsupport::DiaryOptions options;
        options.years = 2;
        options.lastDay = berlin(2024, 11, 19, 12, 0, 1);
        options.timeZone = "Europe/Berlin";
        addDiary(testsupport::diaryEntries(options));
    }
    // Counts the gradient layers under the card's background. The cast yields null for other kinds
    // of layer, so those add nothing. A result of 2 would mean that a redraw had stacked a new
    // gradient on the old one instead of replacing it.
    std::size_t gradientLayers(const MoodSummaryChartView& card) {
        std::size_t count = 0;
        for (const auto& layer : card.backgroundImageView()->layer()->sublayers())
            count += std::dynamic_pointer_cast<ui::GradientLayer>(layer) != nullptr;
        return count;
    }
    // Settles before the capture, so that the picture is not taken half way through a change;
    // shoot("picker") writes Summary-picker.png.
    void shoot(const std::string& what) {
        settle();
        driver->writeScreenshot(testsupport::artifactPath("Summary-" + what + ".png"));
    }
    bool diaryAdded_ = false;
};

TEST_F(MoodSummaryViewControllerTest, MainRoad) {
    launchWithDiary();
    auto page = total();
    showSummary();
    ASSERT_EQ(summary()->currentContentController(), page);
    ASSERT_TRUE(page->dataUpToDate());
    for (const auto& bar : {page->totalStatBar(), page->weekStatBar(), page->monthStatBar()}) {
        EXPECT_FALSE(bar->barContainer()->isHidden());
        EXPECT_GT(bar->moodLevel(), 0);
    }
    auto trend = page->chartViewAlltime();
    EXPECT_EQ(trend->buttonStart()->currentTitle(), "From first record");
    EXPECT_FALSE(trend->chartImageView()->image().isNull());
    EXPECT_FALSE(trend->tagButton()->isHidden());
    EXPECT_TRUE(page->chartViewWeekly()->tagButton()->isHidden());

    // Drag to the Weekly and Daily Cycles and back: the dots follow.
    const auto scroll = page->scrollView();
    // Worked out once, while the first page shows. A scroll view's own coordinates move with its
    // content offset, so the same local point taken after a page turn would lie outside the
    // window.
    const auto centre = scroll->convertPointTo({scroll->width() / 2, 200}, nullptr);
    for (unsigned expected : {1u, 2u, 1u, 0u}) {
        // A finger moving left brings the next page: from 0 to 1 and from 1 to 2 the drag is -250,
        // and on the way back through 1 to 0 it is +250.
        const double dx = expected > page->pageControl()->currentPage() ? -250 : 250;
        driver->drag(centre, {centre.x + dx, centre.y}, 0.3);
        driver->advance(1);
        settle();
        EXPECT_EQ(page->pageControl()->currentPage(), expected);
        // Paging has to end on a whole page, so page 2 means an offset of two full widths; the
        // tolerance only takes up floating-point error.
        EXPECT_NEAR(scroll->contentOffset().x, scroll->width() * expected, 1e-6);
    }

    // Info on and off.
    driver->tap("summaryTrendInfo");
    driver->advance(0.3);
    // The value reaches 1 only when the fade is over, so this also bounds its length to the 0.3
    // seconds just advanced.
    EXPECT_DOUBLE_EQ(trend->infoView()->alpha(), 1);
    driver->tap("summaryTrendInfoHide");
    driver->advance(0.3);
    EXPECT_DOUBLE_EQ(trend->infoView()->alpha(), 0);

    // The period picker: "Last 30 days" and Done.
    const auto before = page->alltimeImage();
    const double totalBefore = page->currentAverages().total;
    driver->tap("summaryTrendPeriod");
    driver->advance(0.5);
    auto panel = page->filterContainer();
    ASSERT_FALSE(panel->isHidden());
    // The open panel rests with its lower edge on the page's lower edge. Put away, its top lies at
    // or below that edge, which is what the check after Done expects.
    EXPECT_NEAR(panel->y() + panel->height(), page->view()->height(), 0.01);
    shoot("picker");
    const auto wheel = page->pickerView();
    const auto wheelCentre = wheel->convertPointTo({wheel->width() / 2, wheel->height() / 2}, nullptr);
    // The drag goes up by four row heights, which turns the wheel from row 0 to row 4. Spread over
    // 1.5 seconds and 30 steps, it leaves the finger slow at release, with little speed to carry
    // the wheel past the row.
    driver->drag(wheelCentre, {wheelCentre.x, wheelCentre.y - 4 * ui::PickerView::kDefaultRowHeight}, 1.5, 30);
    driver->advance(1);
    ASSERT_EQ(wheel->selectedRowInComponent(0), 4);
    driver->tap("summaryPickerDone");
    driver->advance(0.5);
    EXPECT_EQ(foundation::UserDefaults::standard()->integerForKey(kMoodSummaryChartTypeKey), 4);
    EXPECT_EQ(trend->buttonStart()->currentTitle(), "Last 30 days");
    EXPECT_FALSE(page->alltimeImage().sharesPixelsWith(before));
    EXPECT_NE(page->currentAverages().total, totalBefore);
    EXPECT_GE(panel->y(), page->view()->height());

    // The graph stand-in turns the interface to landscape and back; the page does not reload for it.
    const auto reloads = page->reloadCount();
    driver->tap("summaryTrendGraph");
    driver->advance(0.5);
    auto& application = ui::Application::shared();
    EXPECT_TRUE(ui::isLandscape(application.statusBarOrientation()));
    auto stack = std::dynamic_pointer_cast<MoodLandscpeOnlyNavigationController>(
        driver->window()->rootViewController()->topPresentedViewController());
    ASSERT_TRUE(stack);
    EXPECT_TRUE(std::dynamic_pointer_cast<MoodSummaryGraphViewController>(stack->topViewController()));
    EXPECT_GT(driver->window()->bounds().width(), driver->window()->bounds().height());
    shoot("graph");
    driver->tap("graphDone");
    driver->advance(0.5);
    EXPECT_EQ(application.statusBarOrientation(), ui::InterfaceOrientation::Portrait);
    EXPECT_LT(driver->window()->bounds().width(), driver->window()->bounds().height());
    EXPECT_EQ(page->reloadCount(), reloads);

    // The three pages; the one shown stays across tabs.
    driver->tap("summaryPositiveButton");
    EXPECT_TRUE(driver->findIfAny("MoodTopTagsPositive"));
    driver->tap("summaryNegativeButton");
    EXPECT_TRUE(driver->findIfAny("MoodTopTagsNegative"));
    driver->tap("historyTab");
    driver->advance(1);
    // Leaving for History and returning must not fall back to the first page: index 2 is the
    // negative page, after total at 0 and positive at 1.
    showSummary();
    EXPECT_TRUE(driver->findIfAny("MoodTopTagsNegative"));
    EXPECT_TRUE(summary()->pageButtons()[2]->isSelected());
    driver->tap("summaryTotalButton");
    EXPECT_EQ(summary()->currentContentController(), page);

    // A level-9 entry recorded through Capture reaches the bars at the next visit, in one reload.
    const double weekBefore = page->currentAverages().lastWeek;
    const auto reloadsBefore = page->reloadCount();
    driver->tap("captureTab");
    driver->advance(1);
    settle();
    driver->tap("moodLevel9");
    driver->advance(1);
    driver->tap("editorDone");
    driver->advance(1);
    settle();
    // The save happened while Capture was showing, so the page has only marked itself stale. The
    // reload waits for the next showing, and the count after showSummary must be up by exactly
    // one.
    EXPECT_FALSE(page->dataUpToDate());
    showSummary();
    EXPECT_EQ(page->reloadCount(), reloadsBefore + 1);
    // An entry of level 9 lifts the week's average whenever that stood below 9; at exactly 9 this
    // strict comparison would fail.
    EXPECT_GT(page->currentAverages().lastWeek, weekBefore);
    EXPECT_DOUBLE_EQ(page->weekStatBar()->moodLevel(), page->currentAverages().lastWeek);

    // The period is kept after a relaunch.
    launch(berlin(2024, 11, 20, 16, 0, 1));
    showSummary();
    // The relaunch makes new controllers, so total() is asked again here; page still points at the
    // one from the first launch.
    EXPECT_EQ(total()->chartViewAlltime()->buttonStart()->currentTitle(), "Last 30 days");
    EXPECT_EQ(total()->pickerView()->selectedRowInComponent(0), 4);
}

// Preparing a card again must not add up: the fonts may not drift from one call to the next, and
// no second gradient layer may appear. The card is therefore prepared directly, with a frame and a
// type, besides being redrawn by the setting and by a save.
TEST_F(MoodSummaryViewControllerTest, CardsKeepTheirFontsAndOneGradientLayer) {
    launch(berlin(2024, 11, 20, 15, 0, 1), "iphone8");
    addEntry(berlin(2024, 11, 20, 9, 0, 1), 6);  // the tab opens once the diary holds an entry
    auto page = total();
    showSummary();
    auto card = page->chartViewAlltime();
    const graphics::Rect frame{10, 10, 300, 200};
    // Type 9 has no title, so the button is left with an empty one and a width of 20 points.
    card->prepareAllWithFrame(frame, {}, 9);
    EXPECT_EQ(card->buttonStart()->currentTitle(), "");
    EXPECT_DOUBLE_EQ(card->buttonStart()->width(), 20);
    card->prepareAllWithFrame(frame, {}, 3);
    const auto fonts = [&] {
        return std::vector<double>{card->buttonStart()->titleLabel()->font().pointSize,
                                   card->infoTitleLabel()->font().pointSize, card->infoLabel()->font().pointSize,
                                   card->notEnoughDataLabel()->font().pointSize,
                                   card->notEnoughDataDescriptionLabel()->font().pointSize};
    };
    const auto first = fonts();
    EXPECT_EQ(first, (std::vector<double>{15, 19, 17, 19, 17}));
    // The types run from 0 to 5 and then from 0 to 3. Sizes derived from the current font would
    // drift over the ten rounds; sizes derived from a fixed base stay at 15, 19, 17, 19 and 17.
    for (int i = 0; i < 10; ++i) card->prepareAllWithFrame(frame, {}, i % 6);
    EXPECT_EQ(fonts(), first);

    EXPECT_EQ(gradientLayers(*card), 0u);
    EXPECT_FALSE(card->backgroundImageView()->image().isNull());
    // The background takes one of two forms, an image or a gradient layer. The next updateGraph
    // after a change of the setting has to put in the one and remove the other.
    delegate->setGradientColorEnabled(true);
    card->updateGraph();
    EXPECT_EQ(gradientLayers(*card), 1u);
    EXPECT_TRUE(card->backgroundImageView()->image().isNull());
    shoot("iphone8-gradient");
    const auto background = card->backgroundImageView();
    // Sampled one point inside the edge, where the blend has already moved a little from its end
    // colour; the tolerance of 0.03 allows for that.
    const auto top = background->colorOfPoint({background->width() / 2, 1});
    const auto from = delegate->fromColor();
    EXPECT_NEAR(top.red(), from.red(), 0.03);
    EXPECT_NEAR(top.green(), from.green(), 0.03);
    const auto bottom = background->colorOfPoint({background->width() / 2, background->height() - 1});
    EXPECT_NEAR(bottom.red(), delegate->toColor().red(), 0.03);
    delegate->setGradientColorEnabled(false);
    card->updateGraph();
    EXPECT_EQ(gradientLayers(*card), 0u);
    // This time updateGraph is not called by the test: the save has to bring the gradient back,
    // and afterwards one layer, not two, must lie under the card.
    delegate->setGradientColorEnabled(true);
    delegate->saveContext();  // the cards renew on every model change
    driver->runUntilIdle();
    card->layoutIfNeeded();
    EXPECT_EQ(gradientLayers(*card), 1u);
    EXPECT_EQ(gradientLayers(*page->chartViewDaily()), 1u);
}

// Checks that the buttons and the pages agree whichever of them is changed, and that a page which
// is no longer current gives up its place in the content view.
TEST_F(MoodSummaryViewControllerTest, TheTabShowsOnePageAtATime) {
    launch(berlin(2024, 11, 20, 15, 0, 1));
    addEntry(berlin(2024, 11, 20, 9, 0, 1), 6);
    showSummary();
    auto tab = summary();
    auto page = total();
    tab->setCurrentContentController(page);
    EXPECT_EQ(tab->currentContentController(), page);
    EXPECT_EQ(page->view()->superview(), tab->contentView());
    EXPECT_TRUE(page->isVisible());
    EXPECT_EQ(tab->buttonGroupController().selectedButtonIndex(), 0);
    EXPECT_EQ(page->view()->frame(), tab->contentView()->bounds());

    auto& group = tab->buttonGroupController();
    // Neither 7 nor -1 has a page among the indices 0 to 2. Told of such a selection, the tab must
    // stay on the page it shows.
    group.setSelectedButtonIndex(7);
    tab->buttonGroupSelectionChanged(group);
    group.setSelectedButtonIndex(-1);
    tab->buttonGroupSelectionChanged(group);
    EXPECT_EQ(tab->currentContentController(), page);

    // The dots: a scroll view without width leaves them, a bounce past the last page stays on it.
    ui::ScrollView unlaid;
    // With a width of 0 no page number can be worked out from the offset, as that would mean
    // dividing by zero, so the dots have to stay at 0.
    page->scrollViewDidScroll(unlaid);
    EXPECT_EQ(page->pageControl()->currentPage(), 0u);
    ui::ScrollView pages(graphics::Rect{0, 0, 100, 100});
    pages.setContentSize({300, 100});
    // Pages of 100 points in a content of 300 give the indices 0 to 2. An offset of 260 is 2.6
    // pages, nearest to 3, and must be held at 2; the 140 that follows is 1.4 pages and gives 1.
    pages.setContentOffset({260, 0});
    page->scrollViewDidScroll(pages);
    EXPECT_EQ(page->pageControl()->currentPage(), 2u);
    pages.setContentOffset({140, 0});
    page->scrollViewDidScroll(pages);
    EXPECT_EQ(page->pageControl()->currentPage(), 1u);

    auto negative = std::dynamic_pointer_cast<MoodTopTagsViewController>(tab->controllers()[2]);
    ASSERT_TRUE(negative);
    EXPECT_TRUE(negative->negativeFilter());
    EXPECT_FALSE(std::dynamic_pointer_cast<MoodTopTagsViewController>(tab->controllers()[1])->negativeFilter());
    // Switching in code has to carry the button along to index 2, and it takes the old page's view
    // out of the hierarchy instead of merely covering it.
    tab->setCurrentContentController(negative);
    EXPECT_FALSE(page->isVisible());
    EXPECT_FALSE(page->view()->superview());
    EXPECT_TRUE(negative->isVisible());
    EXPECT_EQ(tab->buttonGroupController().selectedButtonIndex(), 2);
}

// The store could not be added (its file is no database): after its alert the diary runs without one. The
// tab is not offered, and the page, shown as a restore could leave it, stands in its empty state through a
// period change, the other pages and a change notice from another thread.
TEST_F(MoodSummaryViewControllerTest, WithoutAStoreThePageShowsItsEmptyState) {
    // The hook runs ahead of the launch, so the text file already lies at the store's path when
    // the application comes to open it. The data root is made first because the file needs a
    // directory. A failing ASSERT leaves only this lambda, which is why HasFatalFailure is asked
    // after the launch.
    beforeLaunch = [] {
        ASSERT_TRUE(foundation::ensureDataRoot());
        ASSERT_TRUE(foundation::writeFileAtomically(
            foundation::joinPath(foundation::libraryDirectoryPath(), kMoodStoreFileName), std::string("no store")));
    };
    // The qualified name calls HeadlessDiaryTest's own launch, passing by any launch of the
    // fixtures derived from it.
    HeadlessDiaryTest::launch(berlin(2024, 11, 20, 15, 0, 1));
    ASSERT_FALSE(HasFatalFailure());
    // Waiting comes first and running the queue second; the store's state and the alert about it
    // are looked at only after both.
    delegate->waitForStoreCheck();
    driver->runUntilIdle();
    ASSERT_FALSE(delegate->isStoreAvailable());
    auto alert = std::dynamic_pointer_cast<ui::AlertController>(driver->window()->rootViewController()->topPresentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), foundation::localizedString(kMoodStoreFailedTitleKey));
    alert->choose(*alert->actions().front());
    driver->advance(1);
    auto tab = delegate->tabBarController();
    ASSERT_TRUE(tab);
    EXPECT_FALSE(tab->summaryButton()->isEnabled());
    driver->tap("summaryTab");
    driver->advance(1);
    EXPECT_NE(tab->currentController(), summary());

    // The disabled button has just refused the tap, so the controller is put in place directly to
    // bring the page on screen at all.
    tab->setCurrentController(summary(), false);
    driver->advance(1);
    settle();
    auto page = total();
    ASSERT_EQ(summary()->currentContentController(), page);
    // Describes the empty form in one place for the three moments at which it is checked; the
    // trace puts the moment's name into a failure message.
    const auto expectEmpty = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(page->recordCount(), 0u);
        for (const auto& bar : {page->totalStatBar(), page->weekStatBar(), page->monthStatBar()}) {
            EXPECT_TRUE(bar->barContainer()->isHidden());
            EXPECT_FALSE(bar->notEnoughDataLabel()->isHidden());
        }
        for (const auto& card : {page->chartViewAlltime(), page->chartViewWeekly(), page->chartViewDaily()})
            EXPECT_TRUE(card->chartImageView()->image().isNull());
    };
    expectEmpty("shown");
    driver->writeScreenshot(testsupport::artifactPath("Summary-no-store.png"));

    driver->tap("summaryTrendPeriod");
    driver->advance(0.5);
    // Selecting the row only turns the wheel. The period changes with Done, and its title must
    // follow although there are no records to draw.
    page->pickerView()->selectRow(4, 0, false);
    driver->tap("summaryPickerDone");
    driver->advance(0.5);
    EXPECT_EQ(page->chartViewAlltime()->buttonStart()->currentTitle(), "Last 30 days");
    expectEmpty("another period");

    driver->tap("summaryPositiveButton");
    EXPECT_TRUE(driver->findIfAny("MoodTopTagsPositive"));
    driver->tap("summaryNegativeButton");
    EXPECT_TRUE(driver->findIfAny("MoodTopTagsNegative"));
    driver->tap("summaryTotalButton");
    ASSERT_EQ(summary()->currentContentController(), page);

    const auto reloads = page->reloadCount();
    // The join ends the posting thread before the clock moves on, so the post has returned by
    // then. The reload is left to the main thread, which gets its turn in the advance and settle
    // below.
    std::thread([] { foundation::NotificationCenter::defaultCenter()->post(kMoodModelHasChangedNotification); }).join();
    driver->advance(1);
    settle();
    EXPECT_GT(page->reloadCount(), reloads);
    expectEmpty("after a change notice");
}

// The cards lay their "Not enough data" overlay over a chart whose drawing found too little (and over one
// with no entry in its period to draw); two years of entries take it away again. The info text shows over
// it and gives it back when put away.
TEST_F(MoodSummaryViewControllerTest, TheNotEnoughDataOverlayShowsWhenTheChartsHaveTooLittle) {
    launch(berlin(2024, 11, 20, 15, 0, 1));
    addDiary({{berlin(2024, 10, 18, 9, 0, 1), 7, "", {}}, {berlin(2024, 10, 19, 21, 0, 1), 3, "", {}}});
    auto page = total();
    showSummary();
    const std::vector<std::shared_ptr<MoodSummaryChartView>> cards{page->chartViewAlltime(), page->chartViewWeekly(),
                                                                   page->chartViewDaily()};
    for (const auto& card : cards) ASSERT_TRUE(card && card->notEnoughDataView());
    // Lists the alphas in the order trend, weekly, daily, so that one comparison covers the three
    // cards and a failure shows which of them differs.
    auto overlaid = [&] {
        std::vector<double> alphas;
        for (const auto& card : cards) alphas.push_back(card->notEnoughDataView()->alpha());
        return alphas;
    };
    const std::vector<double> shown{1, 1, 1}, hidden{0, 0, 0};
    ASSERT_FALSE(page->alltimeImage().isNull());
    EXPECT_EQ(overlaid(), shown) << "two entries";
    shoot("not-enough-data");
    // "This month": no entry in November.
    setStoredChartType(foundation::Value(int64_t(3)));
    // Writing the stored type does not pass through the picker, so the page is told by hand to
    // read it and draw again.
    page->reloadMoodRecords();
    ASSERT_TRUE(page->alltimeImage().isNull());
    EXPECT_EQ(overlaid(), shown) << "an empty period";
    setStoredChartType(foundation::Value(int64_t(0)));
    page->reloadMoodRecords();
    auto trend = page->chartViewAlltime();
    driver->tap(driver->pointOf(*trend->infoButton()));
    settle();
    // Info and overlay take turns: while one is at alpha 1 the other is at 0. Hiding the info must
    // bring the overlay back, because the chart still has too little data.
    EXPECT_EQ(trend->notEnoughDataView()->alpha(), 0);
    EXPECT_EQ(trend->infoView()->alpha(), 1);
    trend->hideInfo();
    settle();
    EXPECT_EQ(trend->notEnoughDataView()->alpha(), 1);

    // Two years at seven times of the day (the daily cycle's fit needs more than three).
    testsupport::DiaryOptions options;
    options.years = 2;
    options.lastDay = berlin(2024, 11, 19, 12, 0, 1);
    options.timeZone = "Europe/Berlin";
    options.minPerDay = 2;
    options.maxPerDay = 7;
    // Minutes since local midnight: 9 * 60 + 30 is 570, or half past nine. Seven times are listed,
    // as many as maxPerDay allows.
    options.localTimes = {7 * 60, 9 * 60 + 30, 12 * 60 + 10, 14 * 60 + 45, 17 * 60 + 20, 19 * 60 + 50, 22 * 60 + 15};
    addDiary(testsupport::diaryEntries(options));
    EXPECT_EQ(overlaid(), hidden) << "two years";
}

// Runs through three screens with one diary. A round ends with the clock in February 2025, and the
// next round's launch sets it back to 20 November 2024.
TEST_F(MoodSummaryViewControllerTest, ScreenshotsOnThreePhones) {
    for (const char* profile : {"iphone12pro", "iphone8", "iphonese"}) {
        SCOPED_TRACE(profile);
        launchWithDiary(profile);
        auto page = total();
        showSummary();
        const std::string name = profile;
        shoot(name + "-trend");
        // The chart's labels show on the screen in their own colour (199/202/157), darkened as the image
        // draws them: looked for in the label row of the trend card as the tab shows it, and gone with the
        // image (so nothing else on the card passes for them).
        const auto chart = page->chartViewAlltime()->chartImageView();
        const auto labelColourShows = [&] {
            const graphics::Image screen = driver->screenshot();
            const graphics::Rect onScreen = chart->convertRectTo(chart->bounds(), nullptr);
            // Pixels per point, taken from the picture itself: 1170 pixels over a window of 390
            // points would give 3. The loops then walk pixels, not points, over the lowest 20
            // points of the chart.
            const double scale = screen.pixelWidth() / driver->window()->bounds().width();
            for (int y = int((onScreen.maxY() - 20) * scale); y < int(onScreen.maxY() * scale); ++y)
                for (int x = int(onScreen.minX() * scale); x < int(onScreen.maxX() * scale); ++x) {
                    const auto c = screen.premultipliedColorAt(x, y);
                    // Darkening scales the three channels alike, so their ratios to green survive
                    // it: about 0.985 for red and 0.777 for blue. With green at 0.8 that asks for
                    // red near 0.788 and blue near 0.622. The floor of 0.7 leaves out dark pixels
                    // and keeps the division away from zero.
                    if (c.green > 0.7 && std::fabs(c.red / c.green - 199.0 / 202) < 0.02 &&
                        std::fabs(c.blue / c.green - 157.0 / 202) < 0.02)
                        return true;
                }
            return false;
        };
        EXPECT_TRUE(labelColourShows()) << "no label in its colour under the trend";
        const graphics::Image trendImage = chart->image();
        // The card is checked once without its picture. The picture is put back afterwards because
        // the screenshot with the picker shows the same card again.
        chart->setImage(graphics::Image());
        EXPECT_FALSE(labelColourShows()) << "the card shows the label colour without the chart";
        chart->setImage(trendImage);
        // Bars in their colours.
        auto bar = page->totalStatBar();
        const auto barColour = bar->barView()->colorOfPoint({bar->barView()->width() / 2, bar->barView()->height() / 2});
        const auto expected = MoodLevelsPresentation::defaultMoodLevels()->interpolatedColorForMoodLevel(bar->moodLevel());
        EXPECT_NEAR(barColour.red(), expected.red(), 0.02);
        EXPECT_NEAR(barColour.green(), expected.green(), 0.02);
        for (unsigned p = 1; p <= 2; ++p) {
            page->scrollView()->setContentOffset({page->scrollView()->width() * p, 0});
            shoot(name + (p == 1 ? "-weekly" : "-daily"));
        }
        page->scrollView()->setContentOffset({0, 0});
        driver->tap("summaryTrendPeriod");
        driver->advance(0.5);
        shoot(name + "-picker");
        const auto panel = page->filterContainer();
        const auto orange = panel->colorOfPoint({4, 20});
        EXPECT_NEAR(orange.red(), 213 / 255.0, 0.01);
        EXPECT_NEAR(orange.green(), 81 / 255.0, 0.01);
        EXPECT_NEAR(orange.blue(), 23 / 255.0, 0.01);
        // An empty period: "This month" of a month without entries.
        page->pickerView()->selectRow(3, 0, false);
        // The diary ends on 19 November 2024, so with the clock in February 2025 the current month
        // holds no entry. The stored type is written before the tab opens, so that the page comes
        // up with the empty period.
        launch(berlin(2025, 2, 20, 15, 0, 1), profile);
        setStoredChartType(foundation::Value(int64_t(3)));
        showSummary();
        shoot(name + "-empty");
        EXPECT_TRUE(total()->chartViewAlltime()->chartImageView()->image().isNull());
        EXPECT_TRUE(total()->totalStatBar()->barContainer()->isHidden());
        setStoredChartType(foundation::Value(int64_t(0)));
        delegate->setGradientColorEnabled(true);
        total()->reloadMoodRecords();
        shoot(name + "-gradient");
        // The stored settings outlast a relaunch, so they go back before the next phone, whose
        // first checks expect the trend over the whole diary.
        delegate->setGradientColorEnabled(false);
        setStoredChartType(foundation::Value(int64_t(0)));
    }
}

}  // namespace
}  // namespace summarytest
