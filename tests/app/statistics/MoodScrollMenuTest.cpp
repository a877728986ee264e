/*
 * Checks by injected touches, scroll offsets and saved-file notices how a column of mood rows
 * chooses a row and how a photo item shows its picture. The menu tests share one fixture: a window
 * holds the menu, touches enter through the window, and a recording delegate keeps the indexes the
 * menu reports. The photo tests replace the picture request or the loader's decoder, so each one
 * decides when an answer comes and what it holds. The device profile, the picture request and the
 * image loader are shared beyond a single view, so the profile must be selected before row heights
 * are read, and the request and loader are put back after each photo test. The last test puts both
 * parts in one window and samples the rendered pixels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/core/MoodAppDelegate.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/support/MobileUsableDevice.h"
#include "app/core/support/MoodLevelsPresentation.h"
#include "app/recording/MoodMenuItemView.h"
#include "app/statistics/CarouselPhotoView.h"
#include "app/statistics/MoodScrollMenu.h"
#include "app/statistics/MoodSummaryLevelView.h"
#include "app/sync/MoodSyncManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/ui/Carousel.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/InterfaceFile.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "tests/support/ImageLoads.h"
#include "tests/support/ManualTime.h"
#include "tests/support/ScreenTestReset.h"
#include "tests/support/TempDataRoot.h"

namespace {

using graphics::Color;
using graphics::Point;
using graphics::Rect;
using ui::TouchPhase;

// Appends instead of keeping the last index, so a test sees a doubled or unwanted choice as well
// as a wrong one.
struct Chosen : MoodScrollMenuDelegate {
    std::vector<int64_t> indexes;
    void viewSelected(int64_t index) override { indexes.push_back(index); }
};

class MoodScrollMenuTest : public ::testing::Test {
protected:
    // The order matters: the row height depends on the selected device profile, so the profile
    // comes first, then h, then the rows laid out with h.
    void SetUp() override {
        ASSERT_TRUE(ui::Screen::main().selectProfile("iphone8"));  // class 6: rows of 56 points
        h = MoodScrollMenuRowHeight();
        window = std::make_shared<ui::Window>(Rect(0, 0, 375, 667));
        menu = std::make_shared<MoodScrollMenu>(Rect(10, 100, 355, 300));
        menu->setMooddelegate(chosen);
        window->addSubview(menu);
        setRows(6);
    }

    // Each row is one point shorter than its pitch, which leaves a gap between neighbours. Six
    // rows give a content height of 6 * 56 = 336 against a menu of 300, so the menu has 36 points
    // to scroll.
    void setRows(int count) {
        std::vector<std::shared_ptr<MoodMenuItemView>> rows;
        for (int i = 0; i < count; ++i)
            rows.push_back(std::make_shared<MoodMenuItemView>(Rect(0, h * i, 346, h - 1), Color::fromHex(0x336699)));
        menu->setViews(rows);
        menu->setContentSize({355, h * count});
    }
    // One entry for each row in views(), top to bottom. The tests read 0 as plain, 1 as raised and
    // 2 as dimmed.
    std::vector<uint64_t> states() const {
        std::vector<uint64_t> result;
        for (const auto& row : menu->views()) result.push_back(row->itemState());
        return result;
    }
    // A point of row i in the window, for the menu's offset now.
    Point onRow(double row) const { return {100, 100 + h * row + h / 2 - menu->contentOffset().y}; }

    // Members are destroyed in reverse order, so the menu and window go before the clock, the
    // screen reset and the data root that stand above them.
    testsupport::TempDataRoot root;
    testsupport::ScreenTestReset screen;
    testsupport::ManualTime time;
    double h = 0;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<MoodScrollMenu> menu;
    std::shared_ptr<Chosen> chosen = std::make_shared<Chosen>();
};

TEST_F(MoodScrollMenuTest, TheRowUnderTheFingerIsRaisedTheOnesBelowDimmedAndALiftOnARowChoosesIt) {
    using S = std::vector<uint64_t>;
    // As while the photo strip shows: the menu does not scroll, so the finger may move along the rows.
    menu->setScrollEnabled(false);
    // Row 1 has its middle at window y 100 + 56 + 28 = 184. Row 0 above it stays plain and the
    // four below are dimmed.
    window->injectTouch(TouchPhase::Began, onRow(1));
    EXPECT_EQ(states(), (S{0, 1, 2, 2, 2, 2}));
    window->injectTouch(TouchPhase::Moved, onRow(3));
    EXPECT_EQ(states(), (S{0, 0, 0, 1, 2, 2}));
    EXPECT_EQ(menu->selectedView(), 3);
    window->injectTouch(TouchPhase::Ended, onRow(3));
    EXPECT_EQ(chosen->indexes, std::vector<int64_t>{3});

    // Points where a lift must choose nothing. The menu covers x 10 to 365 and y 100 to 400, so y
    // 90 is ten points above it and x 370 five points to its right. Row 6.2 gives y 100 + 347.2 +
    // 28 = 475.2, past both the rows and the menu.
    struct Case {
        const char* name;
        Point lift;
    } nothing[] = {
        {"below the last row", onRow(6.2)},
        {"outside the menu", {100, 90}},
        {"beside the menu", {370, onRow(2).y}},
    };
    // Each touch begins on row 2, so a row is raised before the finger leaves. The move has to
    // clear that selection, and the lift must not bring it back.
    for (const auto& c : nothing) {
        window->injectTouch(TouchPhase::Began, onRow(2));
        window->injectTouch(TouchPhase::Moved, c.lift);
        window->injectTouch(TouchPhase::Ended, c.lift);
        EXPECT_EQ(menu->selectedView(), -1) << c.name;
        EXPECT_EQ(states(), S(6, 0)) << c.name;
    }
    // The list is never emptied, so the one entry is still the earlier choice of row 3.
    EXPECT_EQ(chosen->indexes.size(), 1u);

    window->injectTouch(TouchPhase::Began, onRow(4));
    window->injectTouch(TouchPhase::Cancelled, onRow(4));
    EXPECT_EQ(menu->selectedView(), -1);
    // A scrolling menu: its pan beginning cancels the touch, and the lift sends nothing.
    menu->setScrollEnabled(true);
    window->injectTouch(TouchPhase::Began, onRow(4));
    EXPECT_EQ(menu->selectedView(), 4);
    // From row 4 to row 2 is 112 points, far enough for the pan to begin and take the touch over.
    window->injectTouch(TouchPhase::Moved, onRow(2));
    window->injectTouch(TouchPhase::Ended, onRow(2));
    EXPECT_EQ(menu->selectedView(), -1);
    EXPECT_EQ(states(), S(6, 0));
    // The page's swipe ends the touch the same way: its lift sends nothing.
    window->injectTouch(TouchPhase::Began, onRow(4));
    menu->cancelTouchTracking();
    window->injectTouch(TouchPhase::Ended, onRow(4));
    EXPECT_EQ(menu->selectedView(), -1);
    EXPECT_EQ(chosen->indexes.size(), 1u);
}

TEST_F(MoodScrollMenuTest, TheHitTestDividesTheContentYByTheClassRowHeight) {
    setRows(10);
    // The offset is 140, so content y 140 to 440 shows. Window y 101 is one point inside the menu,
    // content y 141, and 141 / 56 = 2.5 falls in row 2.
    menu->setContentOffset({0, 2.5 * h});
    // On screen at the menu's top edge lies content y 2.5 h: row 2.
    EXPECT_EQ(menu->viewIndexAtPoint(menu->convertPointFrom({100, 101}, nullptr)), 2);
    window->injectTouch(TouchPhase::Began, onRow(5));
    window->injectTouch(TouchPhase::Ended, onRow(5));
    EXPECT_EQ(chosen->indexes, std::vector<int64_t>{5});
    EXPECT_EQ(menu->viewIndexAtPoint({5, 2.5 * h - 1}), -1) << "above the visible part, outside the bounds";
    // 7 h + 1 = 393 lies within the visible 140 to 440, while 9 h + 1 = 505 does not, although a
    // row exists there.
    EXPECT_EQ(menu->viewIndexAtPoint({5, 7 * h + 1}), 7);
    EXPECT_EQ(menu->viewIndexAtPoint({5, 9 * h + 1}), -1) << "below the visible part";

    menu->setViews({});
    EXPECT_TRUE(menu->views().empty());
    EXPECT_EQ(menu->selectedView(), -1);
    EXPECT_EQ(menu->viewIndexAtPoint({5, 3 * h}), -1);
}

// A column of 800 rows given as a count and a maker: the menu, 300 points tall over rows of 56 (rows 0-5
// on screen at the top), builds only the rows on screen and two more on each side, as it scrolls.
TEST_F(MoodScrollMenuTest, ALongColumnHasViewsOnlyForTheRowsWithinReachAsItScrolls) {
    const std::size_t count = 800;
    // Keyed by address without holding the views, so the menu alone decides how long a row lives.
    // If a new row lands on the address of a dropped one, the maker overwrites the entry and the
    // lookup stays right.
    std::map<const ui::View*, std::size_t> rowOf;
    std::size_t made = 0;
    // The maker refers to locals of this test, while the menu belongs to the fixture and outlives
    // them. The menu is emptied at the end of the test, which leaves it no rows to ask for.
    menu->setRows(count, [&](std::size_t i) {
        ++made;
        auto row = std::make_shared<MoodMenuItemView>(Rect(0, h * double(i), 346, h - 1), Color::fromHex(0x336699));
        rowOf[row.get()] = i;
        return row;
    });
    menu->setContentSize({355, h * double(count)});
    // The rows with views, in the order of the menu's subviews (bottom first), which must be the rows' order.
    auto rowsWithViews = [&] {
        std::vector<std::size_t> rows;
        for (const auto& view : menu->subviews())
            if (auto found = rowOf.find(view.get()); found != rowOf.end()) rows.push_back(found->second);
        return rows;
    };
    // Both ends are included: range(0, 7) is eight rows.
    auto range = [](std::size_t first, std::size_t last) {
        std::vector<std::size_t> rows;
        for (std::size_t i = first; i <= last; ++i) rows.push_back(i);
        return rows;
    };
    EXPECT_EQ(menu->numberOfRows(), count);
    // 300 / 56 = 5.4, so rows 0 to 5 show. Two more below make 0 to 7, and there is nothing above
    // row 0 to add.
    EXPECT_EQ(rowsWithViews(), range(0, 7));
    EXPECT_EQ(made, 8u);
    EXPECT_EQ(menu->firstViewIndex(), 0u);
    EXPECT_EQ(menu->views().size(), 8u);
    EXPECT_FALSE(menu->viewAtIndex(8));

    // The cases run in order, each starting from the offset the one before left. The made column
    // counts only rows that had no view yet: 8-17 shares nothing with 0-7, so ten are made, while
    // 7-16 shares nine with 8-17, so one is.
    struct Case {
        const char* name;
        double offsetRows;
        std::size_t first, last, made;
    } cases[] = {
        {"ten rows down: rows 10-15 show", 10, 8, 17, 10},
        {"one row back up: row 7 comes, 17 goes", 9, 7, 16, 1},
        {"to the end", double(count) - 300 / h, 792, 799, 8},
        {"back to the top", 0, 0, 7, 8},
    };
    for (const auto& c : cases) {
        // Counts this step alone. Rows that left the reach are made again when they return, as the
        // last case shows with eight new rows at the top.
        made = 0;
        menu->setContentOffset({0, h * c.offsetRows});
        EXPECT_EQ(rowsWithViews(), range(c.first, c.last)) << c.name;
        EXPECT_EQ(made, c.made) << c.name;
        EXPECT_EQ(menu->firstViewIndex(), c.first) << c.name;
        ASSERT_TRUE(menu->viewAtIndex(int64_t(c.first))) << c.name;
        // A row made late must still lie at its own place in the content: row 8 at 8 * 56 = 448.
        EXPECT_EQ(menu->viewAtIndex(int64_t(c.first))->frame().minY(), h * double(c.first)) << c.name;
    }
    // Grown to nine rows, it reaches two rows further.
    menu->setHeight(9 * h);
    // 9 h = 504 ends exactly where row 9 begins, so row 9 does not count as on screen: rows 0 to 8
    // plus two give 0 to 10.
    EXPECT_EQ(rowsWithViews(), range(0, 10));
    menu->setHeight(300);
    EXPECT_EQ(rowsWithViews(), range(0, 7));

    // Rows made later take the selection's states at once; the hit test counts every row, made or not.
    menu->setSelectedView(12, false);
    // Row 12 had no view when it was selected, since only 0 to 7 did. At this offset rows 14 to 19
    // show and the reach is 12 to 21, so the selected row is the first one made and row 21 the
    // last.
    menu->setContentOffset({0, 14 * h});
    EXPECT_EQ(menu->viewAtIndex(12)->itemState(), MoodMenuItemView::Selected);
    EXPECT_EQ(menu->viewAtIndex(21)->itemState(), MoodMenuItemView::Lowered);
    EXPECT_EQ(menu->viewIndexAtPoint({5, 799.5 * h}), -1) << "outside the bounds";
    // 795 h = 44520, which brings 799.5 h = 44772 into the 300 points on show. The same point was
    // refused at the offset before.
    menu->setContentOffset({0, 795 * h});
    EXPECT_EQ(menu->viewIndexAtPoint({5, 799.5 * h}), 799);
    EXPECT_EQ(menu->viewAtIndex(799)->itemState(), MoodMenuItemView::Lowered);
    menu->setSelectedView(-1, false);

    // Scrolled by the finger: every row on screen has its view, and the scroll bar lies above the rows.
    menu->setContentOffset({0, 0});
    window->injectTouch(TouchPhase::Began, {100, 380});
    // Eight moves of 35 points, 0.02 s apart, cover 280 points at 1750 points a second, so the
    // finger is still moving fast when it lifts.
    for (int step = 1; step <= 8; ++step) {
        time.advance(0.02);
        window->injectTouch(TouchPhase::Moved, {100, 380 - 35.0 * step});
    }
    window->injectTouch(TouchPhase::Ended, {100, 100});
    // Long enough for the run-out to end, so the offset read next no longer changes.
    time.advance(5);
    const double top = menu->contentOffset().y;
    // The finger travelled 280 points, exactly 5 h, so only a run-out after the lift can carry the
    // offset past it.
    EXPECT_GT(top, 5 * h) << "the drag and its run-out scrolled the menu";
    EXPECT_TRUE(chosen->indexes.empty()) << "a scroll chooses nothing";
    for (auto i = std::size_t(top / h); double(i) * h < top + 300; ++i) EXPECT_TRUE(menu->viewAtIndex(int64_t(i))) << i;
    // At most seven rows can touch 300 points, for example one point of the first, five whole rows
    // (280) and 19 points of the last. Two more on each side make 11.
    EXPECT_LE(menu->views().size(), 11u);
    ASSERT_TRUE(menu->verticalScrollIndicator());
    // Subviews are ordered bottom first, so the last one is on top. Rows added during the scroll
    // must go in below the bar.
    EXPECT_EQ(menu->subviews().back(), menu->verticalScrollIndicator());
    // A lift on a row deep in the column chooses it.
    const double row = std::floor(top / h) + 2;
    // The second row below the first one showing is wholly on screen wherever the scroll stopped.
    // The finger does not move, so no pan takes the touch, even with scrolling on.
    window->injectTouch(TouchPhase::Began, onRow(row));
    window->injectTouch(TouchPhase::Ended, onRow(row));
    EXPECT_EQ(chosen->indexes, std::vector<int64_t>{int64_t(row)});

    menu->setViews({});
    EXPECT_EQ(menu->numberOfRows(), 0u);
    EXPECT_TRUE(rowsWithViews().empty());
}

// Walks the phone profiles and compares exactly, without a tolerance, so the table must hold the
// very doubles the function returns.
TEST_F(MoodScrollMenuTest, RowHeightsFollowTheDeviceClassTable) {
    const double table[] = {77.5999984741211, 75, 62, 56, 50, 62, 56};
    int seen = 0;
    for (const auto& profile : ui::deviceProfiles()) {
        if (profile.idiom != ui::UserInterfaceIdiom::Phone) continue;
        ASSERT_TRUE(ui::Screen::main().selectProfile(profile.name));
        const int c = MoodDeviceClass();
        // The table has entries for classes 0 to 6 only. From class 7 on the height depends on the
        // screen: 47 on a four-inch one, 39 otherwise.
        const double expected = c < 7 ? table[c] : (MoodIsFourInchScreen() ? 47 : 39);
        EXPECT_EQ(MoodScrollMenuRowHeight(), expected) << profile.name;
        // One bit for each class met. Only class 0 is required afterwards, so the profile list may
        // lack other classes without failing the test.
        seen |= 1 << c;
    }
    EXPECT_EQ(seen & 1, 1) << "class 0 among the profiles";
}

TEST_F(MoodScrollMenuTest, ATagRowTakesTheColourOfItsAverageWithArrowAndTitleInPlace) {
    const auto levels = MoodLevelsPresentation::defaultMoodLevels();
    ASSERT_TRUE(levels);
    // The figures give the average as 15 / 2 = 7.5, so the expected colour lies halfway between
    // those of levels 7 and 8, channel by channel.
    MoodSummaryLevelView row(Rect(0, 0, 346, h - 1), MoodTopTagFigures{"work", 15, 2});
    const Color c7 = levels->presentationForMoodLevel(7)->baseColor();
    const Color c8 = levels->presentationForMoodLevel(8)->baseColor();
    const Color shown = row.shadowLayer()->backgroundColor();
    EXPECT_NEAR(shown.red(), (c7.red() + c8.red()) / 2, 1e-9);
    EXPECT_NEAR(shown.green(), (c7.green() + c8.green()) / 2, 1e-9);
    EXPECT_NEAR(shown.blue(), (c7.blue() + c8.blue()) / 2, 1e-9);
    // The arrow starts 19 points from the right edge and is 9 wide, leaving 10 free. It is centred
    // on the full pitch and not on the row's own 55 points: (56 - 15) / 2 = 20.5.
    EXPECT_EQ(row.arrowView()->frame(), Rect(346 - 19, (h - 15) / 2, 9, 15));
    EXPECT_FALSE(row.arrowView()->image().isNull()) << "the bundled arrow";
    const auto& title = row.titleLabel();
    ASSERT_TRUE(title->attributedText());
    // The tag is given as "work"; the row adds the hash sign, capitalises the name and shows one
    // decimal of the average.
    EXPECT_EQ(title->attributedText()->string(), "#Work 7.5");
    EXPECT_EQ(title->x(), 8);
    EXPECT_NEAR(title->y(), (h - title->height()) / 2, 1e-9);
    EXPECT_GT(title->width(), 40);
    EXPECT_FALSE(row.isUserInteractionEnabled());
}

class CarouselPhotoViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        nib = ui::InterfaceNib::nibWithName("CarouselPhotoView");
        ASSERT_TRUE(nib);
    }
    // The request is static and the tests give it lambdas that refer to their own locals, so it
    // must be cleared before another test shows an item. The loader is reset for the same reason,
    // since a test may have set its decoder.
    void TearDown() override {
        CarouselPhotoView::setImageRequest({});
        ui::ImageLoader::resetShared();
    }

    // Announces a saved picture the way an item listens for it: the file name travels as the
    // notification's object value.
    static void post(const std::string& name) {
        foundation::Notification n;
        n.name = kMVNImageSavedNotification;
        n.objectValue = name;
        foundation::NotificationCenter::defaultCenter()->post(n);
    }

    testsupport::TempDataRoot root;
    testsupport::ScreenTestReset screen;
    testsupport::ManualTime time;
    std::shared_ptr<const ui::InterfaceNib> nib;
};

TEST_F(CarouselPhotoViewTest, AMissingOrUndecodableThumbnailShowsTheEmptyPictureUntilItsFileIsSaved) {
    int requests = 0;
    CarouselPhotoView::setImageRequest([&](const std::string& name, graphics::Size size,
                                           CarouselPhotoView::ImageCompletion completion) {
        ++requests;
        EXPECT_GT(size.width, 0);
        const auto path = MoodDescription::imageURLForName(name);
        completion(path ? graphics::loadImageFile(*path) : graphics::Image());
    });
    auto item = CarouselPhotoView::fromNib(*nib);
    ASSERT_TRUE(item);
    ASSERT_TRUE(item->imageView() && item->indicatorView() && item->imageContainerView() && item->overlayView());
    ASSERT_TRUE(item->imageContainerView()->layer()->mask());
    // The mask leaves out one point on each side of the container.
    EXPECT_EQ(item->imageContainerView()->layer()->mask()->frame(),
              item->imageContainerView()->bounds().insetBy(1, 1));
    EXPECT_TRUE(item->isObservingImageSaves());

    // Spins while its picture is read; no file: the empty picture, no spinner left going.
    std::function<void()> answer;
    CarouselPhotoView::ImageRequest reading = [&](const std::string& name, graphics::Size size,
                                                  CarouselPhotoView::ImageCompletion completion) {
        ++requests;
        EXPECT_GT(size.width, 0);
        const auto path = MoodDescription::imageURLForName(name);
        // The answer is kept instead of given, so the test can look at the spinner in between. The
        // file is read when the answer runs, not when the request is made, and without a path or a
        // decodable file the image is null.
        answer = [completion, path] { completion(path ? graphics::loadImageFile(*path) : graphics::Image()); };
    };
    CarouselPhotoView::setImageRequest(reading);
    const std::string name = "0000000a0000000b0000000c.jpg";
    item->showImageNamed(name);
    EXPECT_TRUE(item->indicatorView()->isAnimating());
    answer();
    EXPECT_TRUE(item->image().isNull());
    EXPECT_TRUE(item->imageView()->image().isNull());
    EXPECT_FALSE(item->indicatorView()->isAnimating()) << "spins for ever";
    // Loading the item from its nib asked for nothing; the one request came from showing the name.
    EXPECT_EQ(requests, 1);

    post("0000000a0000000b0000000d.jpg");
    post("not-a-store-name.jpg");
    EXPECT_EQ(requests, 1) << "other names are not this item's";

    // A file that does not decode is no picture either.
    const auto written = MoodDescription::imageURLForName(name);
    ASSERT_TRUE(written);
    // An output stream does not create missing directories, so the folder has to exist first.
    std::filesystem::create_directories(std::filesystem::path(*written).parent_path());
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the notice is posted.
    std::ofstream(*written, std::ios::binary) << "not a JPEG";
    // The notice alone makes the item ask again, though its earlier request was already answered
    // with no picture.
    post(name);
    EXPECT_EQ(requests, 2);
    answer();
    EXPECT_TRUE(item->image().isNull());
    EXPECT_FALSE(item->indicatorView()->isAnimating());

    // The file written again, whole: the picture shows.
    CarouselPhotoView::setImageRequest([&](const std::string& asked, graphics::Size size, CarouselPhotoView::ImageCompletion completion) {
        // The earlier request still counts the call and stores the answer, which then runs at
        // once. The item thus gets its picture before the request has returned, and must cope with
        // that too.
        reading(asked, size, std::move(completion));
        answer();
    });
    const auto jpeg = graphics::encodeJPEG(graphics::Image::filled(40, 40, Color(0, 0.5, 0)), 0.9);
    ASSERT_FALSE(jpeg.empty());
    // Opening the stream without append mode empties the file, so nothing of the undecodable text
    // stays behind the picture.
    std::ofstream(*written, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    post(name);
    EXPECT_EQ(requests, 3);
    EXPECT_FALSE(item->image().isNull());
    EXPECT_FALSE(item->indicatorView()->isAnimating());
    EXPECT_FALSE(item->imageView()->image().isNull());

    // A late answer for a name the reused item no longer shows is dropped.
    CarouselPhotoView::ImageCompletion late;
    CarouselPhotoView::setImageRequest(
        [&](const std::string&, graphics::Size, CarouselPhotoView::ImageCompletion completion) { late = completion; });
    item->showImageNamed("0000000a0000000b0000000e.jpg");
    // A copy, so the completion of the first request stays at hand even if showing no name should
    // store another one.
    auto pending = late;
    item->showImageNamed(std::nullopt);
    pending(graphics::Image::filled(4, 4, Color(1, 0, 0)));
    EXPECT_TRUE(item->image().isNull());
    EXPECT_FALSE(item->indicatorView()->isAnimating()) << "no name is no picture to wait for";
}

}  // namespace

namespace {

// The strip's data source over photo items from the file, each showing a picture of its own.
struct PhotoStrip : ui::CarouselDataSource {
    std::shared_ptr<const ui::InterfaceNib> nib;
    std::vector<std::string> names;
    std::size_t numberOfItemsInCarousel(ui::Carousel&) override { return names.size(); }
    std::shared_ptr<ui::View> viewForItemAtIndex(ui::Carousel&, std::size_t index, std::shared_ptr<ui::View> reusing) override {
        // The cast gives null both when there is no view to reuse and when it is of another type,
        // and a new item is made in either case.
        auto item = std::dynamic_pointer_cast<CarouselPhotoView>(reusing);
        if (!item) item = CarouselPhotoView::fromNib(*nib);
        // Set on every call, since a reused item still carries the name and picture of its former
        // place.
        item->showImageNamed(names[index]);
        return item;
    }
};

TEST_F(CarouselPhotoViewTest, TheSharedLoaderDecodesAtTheItemsPixelSizeAndAReusedItemDropsItsOldRequest) {
    ASSERT_TRUE(ui::Screen::main().selectProfile("iphone8"));
    auto loader = ui::ImageLoader::shared();
    std::vector<std::pair<std::string, graphics::Size>> decodes;
    // Stands in for real decoding: it records the file name and the pixel size asked for, and
    // returns an image of just that size, so the size can be followed to the item. The files
    // therefore need no real picture in them.
    loader->setDecoder([&](const std::string& path, graphics::Size pixels, foundation::Error*) {
        decodes.emplace_back(std::filesystem::path(path).filename().string(), pixels);
        return graphics::Image::filled(int(pixels.width), int(pixels.height), Color(0, 0.5, 0));
    });
    const std::string first = "0000000a0000000b0000000c.jpg", second = "0000000a0000000b0000000d.jpg";
    for (const auto& name : {first, second}) {
        const auto path = MoodDescription::imageURLForName(name);
        ASSERT_TRUE(path);
        std::filesystem::create_directories(std::filesystem::path(*path).parent_path());
        std::ofstream(*path, std::ios::binary) << "x";
    }
    auto item = CarouselPhotoView::fromNib(*nib);
    ASSERT_TRUE(item);
    item->showImageNamed(first);
    item->showImageNamed(second);  // reused before the first answer came
    testsupport::settleImageLoads();
    // This profile draws two pixels to the point, so the expected size is twice the image view's
    // bounds.
    const graphics::Size shown{item->imageView()->bounds().width() * 2, item->imageView()->bounds().height() * 2};
    ASSERT_FALSE(decodes.empty());
    // The first name may or may not have been decoded before the item moved on; the loop accepts
    // both, but each decode must have used the item's size.
    for (const auto& [name, pixels] : decodes) EXPECT_EQ(pixels, shown) << name;
    EXPECT_EQ(item->imageName(), second);
    ASSERT_FALSE(item->image().isNull());
    EXPECT_EQ(item->image().pixelWidth(), int(shown.width));
    EXPECT_FALSE(item->indicatorView()->isAnimating());
    // Asked again for a name already decoded: the cache answers, no new decode.
    const auto before = decodes.size();
    item->showImageNamed(second);
    testsupport::settleImageLoads();
    // The count may not grow, while the item must still end up with a picture.
    EXPECT_EQ(decodes.size(), before);
    EXPECT_FALSE(item->image().isNull());
}

TEST_F(CarouselPhotoViewTest, ScreenshotOfRowsAndAPhotoStrip) {
    ASSERT_TRUE(ui::Screen::main().selectProfile("iphone8"));
    auto window = std::make_shared<ui::Window>(Rect(0, 0, 375, 667));
    window->setBackgroundColor(Color::fromHex(0x3b2c20));
    auto strip = std::make_shared<PhotoStrip>();
    strip->nib = nib;
    const std::uint64_t colours[] = {0x8e6e53, 0x4f7942, 0x6a8caf, 0xb5651d, 0x9a4f6e, 0x50727b, 0xc9a66b};
    for (std::size_t i = 0; i < 7; ++i) {
        char name[32];
        // Three groups of eight hex digits and ".jpg" make 28 characters, 29 with the closing
        // zero, which fits the buffer of 32.
        std::snprintf(name, sizeof name, "%08x%08x%08x.jpg", 1u, 2u, unsigned(i));
        const auto path = MoodDescription::imageURLForName(std::string(name));
        ASSERT_TRUE(path);
        std::filesystem::create_directories(std::filesystem::path(*path).parent_path());
        graphics::BitmapContext photo({120, 120}, 2, true);
        photo.canvas().setFillColor(Color::fromHex(colours[i]));
        photo.canvas().fillRect({0, 0, 120, 120});
        photo.canvas().setFillColor(Color(1, 1, 1, 0.35));
        // The disc moves 8 points right with each photo. In the last one it starts at 20 + 48 =
        // 68, right of the photo's middle at 60, so the middle keeps the plain colour that is
        // sampled at the end.
        photo.canvas().fillEllipse({20 + 8.0 * double(i), 25, 50, 50});
        const auto jpeg = graphics::encodeJPEG(photo.image(), 0.9);
        std::ofstream(*path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
        strip->names.push_back(name);
    }
    // Beside them a photo whose thumbnail has not come yet and one whose file does not decode: the empty
    // picture, no spinner.
    strip->names.push_back("ffffffff0000000000000000.jpg");
    const std::string broken = "ffffffff0000000000000001.jpg";
    std::ofstream(*MoodDescription::imageURLForName(broken), std::ios::binary) << "not a JPEG";
    strip->names.push_back(broken);
    auto carousel = std::make_shared<ui::Carousel>(Rect(0, 10, 375, 150));
    carousel->setDataSource(strip);
    window->addSubview(carousel);
    carousel->reloadData();
    // Puts the seventh photo in the centre before the loads are settled, so that it and the two
    // pictureless items after it have views and have had their answers when they are checked.
    carousel->scrollToItemAtIndex(6, false);
    testsupport::settleImageLoads();
    // Index 7 has no file and index 8 has one that does not decode; both must come to rest in the
    // same state.
    for (std::size_t index : {std::size_t(7), std::size_t(8)}) {
        auto item = std::dynamic_pointer_cast<CarouselPhotoView>(carousel->itemViewAtIndex(index));
        ASSERT_TRUE(item) << index;
        EXPECT_TRUE(item->image().isNull()) << index;
        EXPECT_FALSE(item->indicatorView()->isAnimating()) << index;
    }

    const double h = MoodScrollMenuRowHeight();
    auto menu = std::make_shared<MoodScrollMenu>(Rect(10, 169, 355, h * 6.5));
    // Each average is the first number over the second: 9.5, 8.5, 7.5, 6.5, 6.25, 6 and 5.5, so
    // the rows run from high to low. The row selected below, index 2, is the one at 7.5.
    const MoodTopTagFigures tags[] = {{"holiday", 19, 2}, {"Family", 17, 2}, {"sport", 15, 2},
                                      {"work", 13, 2}, {"reading", 25, 4}, {"cooking", 6, 1}, {"Music", 11, 2}};
    std::vector<std::shared_ptr<MoodMenuItemView>> rows;
    for (std::size_t i = 0; i < std::size(tags); ++i)
        rows.push_back(std::make_shared<MoodSummaryLevelView>(Rect(0, h * double(i), 355 - 9, h - 1), tags[i]));
    menu->setViews(rows);
    menu->setContentSize({355, h * double(std::size(tags))});
    window->addSubview(menu);
    menu->setSelectedView(2, false);

    // Rendered at two pixels to the point, which is why the sampled point is multiplied by 2. The
    // carousel spans y 10 to 160, so its middle is at 85.
    const graphics::Image shot = window->renderImage(2);
    ASSERT_TRUE(graphics::writePNGFile(shot, testsupport::artifactPath("top_tags_rows_and_strip.png")));
    // The centred photo shows its own picture, the row at 7.5 its colour.
    const auto centre = shot.premultipliedColorAt(int(187.5 * 2), int(85 * 2));
    const Color c6 = Color::fromHex(colours[6]);
    // The tolerance leaves room for the small colour changes of JPEG encoding.
    EXPECT_NEAR(centre.red, c6.red(), 0.06);
    EXPECT_NEAR(centre.green, c6.green(), 0.06);
}

}  // namespace
