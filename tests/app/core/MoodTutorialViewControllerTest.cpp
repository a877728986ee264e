/*
 * Runs the tutorial screen in a window: building cards from a list of pages, laying them out for
 * each phone, paging, and leaving by Done or Back. Tests use the app's own pages or a
 * FixtureBundle, which puts pages and pictures made on the spot beside the real interface files.
 * The clock is moved by hand, so a test has to advance it before it looks at the end of an
 * animation. Two stored settings show whether reaching the last page or pressing Done was
 * recorded, and forget() clears both between steps.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/core/support/MobileUsableDevice.h"
#include "app/core/MoodTutorialViewController.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"
#include "tests/support/ManualTime.h"
#include "tests/support/ScreenTestReset.h"
#include "tests/support/TempDataRoot.h"

namespace {

namespace fs = std::filesystem;
using foundation::UserDefaults;
using foundation::Value;
using graphics::Rect;
using ui::Screen;

// Keeps each reported controller in order, so a test can tell one report from two. It holds them
// strongly, so a reported screen lives at least as long as the recorder or its list entry.
class DoneRecorder : public CVModalViewControllerDelegate {
public:
    void viewControllerDone(const std::shared_ptr<ui::ViewController>& controller) override { done.push_back(controller); }
    std::vector<std::shared_ptr<ui::ViewController>> done;
};

class MoodTutorialViewControllerTest : public ::testing::Test {
protected:
    void show(const std::shared_ptr<ui::ViewController>& controller) {
        // A new window is made on each call because its size comes from the current screen; select
        // the device profile before calling this.
        window = std::make_shared<ui::Window>(Screen::main().bounds());
        window->makeKeyAndVisible();
        ui::setRootViewController(window, controller);
    }
    // Presented by the shell over a plain root.
    std::shared_ptr<MoodTutorialViewController> present(std::shared_ptr<foundation::Bundle> bundle = nullptr) {
        auto root = std::make_shared<ui::ViewController>();
        show(root);
        auto tutorial = std::make_shared<MoodTutorialViewController>(std::move(bundle));
        root->presentViewController(tutorial, false);
        // Gives whatever the appearance starts a second to finish before a test looks at the
        // screen.
        time.advance(1);
        return tutorial;
    }
    // Pages by moving the scroll view, so the screen has to notice the new page from the offset as
    // it would after a swipe. With pages 320 wide, page 2 is at offset 640.
    static void goToPage(MoodTutorialViewController& tutorial, long page) {
        auto scroll = tutorial.tutorialScrollView();
        scroll->setContentOffset({scroll->frame().size.width * double(page), 0});
    }
    // False for a missing setting as well as for one that holds anything but true.
    static bool stored(const char* key) { return UserDefaults::standard()->objectForKey(key) == Value(true); }
    static void forget() {
        UserDefaults::standard()->removeObjectForKey(kMoodTutorialCompletedKey);
        UserDefaults::standard()->removeObjectForKey(kMoodTutorialSyncCompletedKey);
    }

    // Members are destroyed from the last to the first, so the window goes while the clock and the
    // data folder still exist.
    testsupport::TempDataRoot root;
    testsupport::ManualTime time;
    testsupport::ScreenTestReset reset;
    std::shared_ptr<ui::Window> window;
};

// A bundle with the real interface files and our own pages and pictures.
class FixtureBundle {
public:
    // Good for one bundle per folder: creating the link throws when it is already there. The
    // folders are made first because the link and the style file go inside them.
    explicit FixtureBundle(const std::string& folder) : path_(folder + "/bundle") {
        fs::create_directories(path_ + "/images");
        const char* real = std::getenv("MOODDIARY_RESOURCES");
        fs::create_directory_symlink(fs::path(real ? real : "resources") / "interfaces", path_ + "/interfaces");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a bundle reads it. kTextFontSize stays in the text as a placeholder for the screen to
        // fill in.
        std::ofstream(path_ + "/style.css") << "<style>body { font-size: kTextFontSize; }</style>";
    }
    // A plain picture of `points` at the scale the name's suffix says.
    void picture(const std::string& name, graphics::Size points, double scale) {
        // Pixels are points times scale, so 10 points at scale 2 make a file 20 pixels wide.
        // Nothing here compares the scale with the name, so the caller must keep the two in step.
        graphics::BitmapContext context(points, scale, true);
        context.canvas().setFillColor(graphics::Color::white());
        context.canvas().fillRect({{0, 0}, points});
        // A failed ASSERT leaves only this helper; the test is marked as failed but runs on.
        ASSERT_TRUE(graphics::writePNGFile(context.image(), path_ + "/images/" + name + ".png"));
    }
    void pages(const foundation::Array& pages) {
        // Writes the whole list each time, replacing an earlier one; call it before the tutorial
        // is presented.
        ASSERT_TRUE(foundation::writePropertyListToFile(Value(pages), path_ + "/tutorial.plist",
                                                        foundation::PropertyListFormat::XML));
    }
    std::shared_ptr<foundation::Bundle> bundle() const { return std::make_shared<foundation::Bundle>(path_); }

private:
    std::string path_;
};

Value page(std::string name, std::string name7 = "", std::string text = "Text") {
    foundation::Dictionary d;
    d["name"] = Value(std::move(name));
    // An empty name7 leaves the key out altogether, so the tutorial meets a page without the key
    // and not one with an empty name.
    if (!name7.empty()) d["name7"] = Value(std::move(name7));
    d["text"] = Value(std::move(text));
    return Value(std::move(d));
}

TEST_F(MoodTutorialViewControllerTest, PicturesFollowThePreferredNameThenTheScaledName) {
    Screen::main().selectProfile("iphonese");  // scale 2
    FixtureBundle fixture(root.path());
    // Both files show 10 points, so only the pixels, 10 against 20, and the scale reveal which one
    // was loaded.
    fixture.picture("plain", {10, 10}, 1);
    fixture.picture("plain@2x", {10, 10}, 2);
    fixture.picture("chosen7", {12, 12}, 1);
    fixture.picture("only@2x", {14, 14}, 2);
    fixture.picture("big@2x", {400, 300}, 2);
    fixture.pages({page("plain", "missing7"), page("plain"), page("plain", "chosen7"), page("only"),
                   page("absent"), page("big")});
    auto tutorial = present(fixture.bundle());
    ASSERT_EQ(tutorial->pagesCount(), 6);
    ASSERT_EQ(tutorial->cards().size(), 6u);

    struct Expected {
        double pixelWidth;  // tells the files apart
        double scale;
    };
    // Rows are matched to the pages above by position, so a page added there needs its row here.
    const std::vector<Expected> expected = {
        {20, 2},   // "name7" missing: the scaled "name", never the plain file
        {10, 1},   // no "name7": the plain "name" first
        {12, 1},   // "name7" present
        {28, 2},   // no plain file: the scaled name
        {0, 0},    // nothing at all
        {800, 2},  // larger than its view
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& image = tutorial->cards()[i]->contentImage()->image();
        // A width of 0 stands for a page without a picture, which has no size or scale to compare.
        if (expected[i].pixelWidth == 0) {
            EXPECT_TRUE(image.isNull());
            continue;
        }
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.pixelWidth(), expected[i].pixelWidth);
        EXPECT_EQ(image.scale(), expected[i].scale);
    }
    // A small picture keeps the file's content mode; a large one is fitted.
    const auto fileMode = tutorial->cards()[4]->contentImage()->contentMode();
    // Card 4 got no picture, so it still has the mode from the interface file. That mode must
    // differ from ScaleAspectFit, or the check on the large picture would pass without the
    // tutorial having changed anything.
    EXPECT_NE(fileMode, ui::ContentMode::ScaleAspectFit);
    EXPECT_EQ(tutorial->cards()[0]->contentImage()->contentMode(), fileMode);
    EXPECT_EQ(tutorial->cards()[5]->contentImage()->contentMode(), ui::ContentMode::ScaleAspectFit);
}

TEST_F(MoodTutorialViewControllerTest, FontSizeFollowsTheScreenFamily) {
    for (const auto& profile : ui::deviceProfiles()) {
        SCOPED_TRACE(profile.name);
        Screen::main().setProfile(profile);
        const int family = MoodDeviceClass();
        // Families up to 6 and the two named phone sizes get 17px, the rest 15px. The rule is
        // spelled out again here, so a change on the tutorial's side alone will fail.
        const bool large = family <= 6 || MobileUsableDevice::isPhone6() || MobileUsableDevice::isPhone6Plus();
        EXPECT_EQ(MoodTutorialViewController::styleForScreen("a{font-size:kTextFontSize}"),
                  large ? "a{font-size:17px}" : "a{font-size:15px}");
    }
}

TEST_F(MoodTutorialViewControllerTest, PageTextIsDecodedIntoTheTemplate) {
    FixtureBundle fixture(root.path());
    // Decoding turns the entities into a real b tag, which the web view takes as markup, so only
    // the words inside it are left in the text. The # has to come through unchanged.
    fixture.pages({page("none", "", "&lt;b&gt;Tags&lt;/b&gt; with #")});
    auto tutorial = present(fixture.bundle());
    ASSERT_EQ(tutorial->cards().size(), 1u);
    auto web = tutorial->cards()[0]->webView();
    ASSERT_TRUE(web);
    EXPECT_FALSE(web->isScrollEnabled());
    EXPECT_FALSE(web->backgroundPatternImage().isNull());
    std::string shown;
    // Joins all blocks, so the result does not depend on how the web view splits the text.
    for (const auto& block : web->blocks()) shown += block.text.string();
    EXPECT_EQ(shown, "Tags with #");
}

TEST_F(MoodTutorialViewControllerTest, CardsDotsAndContentFollowTheFamilyTable) {
    // The dots are placed from t, not from the card's height: t is 68 more than the height in
    // families 0 to 4 and equal to it in the others.
    struct Size {
        double width, height, t;
    };
    // By family; family 7 uses the card file (298 x 368) and 456 on a 4-inch screen.
    const std::map<int, Size> table = {{0, {406, 766, 834}}, {1, {368, 684, 752}}, {2, {392, 716, 784}},
                                       {3, {353, 632, 700}}, {4, {300, 513, 581}}, {5, {392, 624, 624}},
                                       {6, {353, 555, 555}}};
    std::map<int, int> seen;
    for (const auto& profile : ui::deviceProfiles()) {
        Screen::main().setProfile(profile);
        const int family = MoodDeviceClass();
        // Tablets are skipped before they are counted, so the eight families required at the end
        // must all come from phones.
        if (MobileUsableDevice::isPadDevice()) continue;
        SCOPED_TRACE(profile.name);
        ++seen[family];
        auto tutorial = present();
        ASSERT_GE(tutorial->cards().size(), 2u);
        const double screenWidth = Screen::main().bounds().width();
        // Family 7 has no row and must be caught before the lookup. For an unknown family at()
        // throws, so a new one cannot slip through with made-up sizes.
        Size size = family == 7 ? (MoodIsFourInchScreen() ? Size{298, 456, 456} : Size{298, 368, 368})
                                : table.at(family);
        // Family 7 centres its card in the second 320-point page: (320 - 298) / 2 + 320 = 331. The
        // others follow the first card, with 11 points before it and 22 between cards, so a width
        // of 300 gives 333.
        const double x = family == 7 ? (320 - size.width) / 2 + 320 : size.width + 22 + 11;
        EXPECT_EQ(tutorial->cards()[1]->frame(), (Rect{x, 11, size.width, size.height}));
        EXPECT_EQ(tutorial->cards()[1]->layer()->cornerRadius(), 4);
        // The content is one screen wide for each page, even where the cards are spaced more
        // closely than that. Its height depends only on whether the screen is a 4-inch one, not on
        // the card's height.
        EXPECT_EQ(tutorial->tutorialScrollView()->contentSize(),
                  (graphics::Size{screenWidth * double(tutorial->pagesCount()), MoodIsFourInchScreen() ? 450.0 : 380.0}));
        auto dots = tutorial->pageControl()->frame();
        // Families 0 to 4 have their dots 38 points higher: family 0 expects 834 + 92 - 38 = 888,
        // family 6 expects 555 + 92 = 647.
        EXPECT_NEAR(dots.midY(), size.t + 92 - (family <= 4 ? 38 : 0), 0.5);
        EXPECT_NEAR(dots.midX(), screenWidth / 2, 0.5);
        EXPECT_EQ(tutorial->pageControl()->selectedDotLayers().size(), std::size_t(tutorial->pagesCount()));
        // Pages are one screen wide on the phones this table was drawn for.
        EXPECT_EQ(tutorial->tutorialScrollView()->frame().size.width, screenWidth);
    }
    // Stands for families 0 to 7. Dropping the last profile of a family fails here, where the loop
    // alone would just test less.
    EXPECT_EQ(seen.size(), 8u);  // every family was built
}

TEST_F(MoodTutorialViewControllerTest, PresentedByTheShellTheLastPageStoresTheSettingsOnce) {
    auto tutorial = present();
    const long last = tutorial->pagesCount() - 1;
    ASSERT_GE(last, 1);
    EXPECT_TRUE(tutorial->backButton()->isHidden());
    EXPECT_TRUE(tutorial->doneButton()->isHidden());

    goToPage(*tutorial, 1);
    EXPECT_EQ(tutorial->pageControl()->currentPage(), 1u);
    // Page 1 has to be a middle page for this to hold, so the bundled tutorial needs at least
    // three pages.
    EXPECT_FALSE(stored(kMoodTutorialCompletedKey));

    goToPage(*tutorial, last);
    EXPECT_TRUE(stored(kMoodTutorialCompletedKey));
    EXPECT_TRUE(stored(kMoodTutorialSyncCompletedKey));
    EXPECT_FALSE(tutorial->doneButton()->isHidden());
    time.advance(0.1);
    // The button already counts as shown, but its fade is still running; the presented value tells
    // the two apart.
    EXPECT_LT(std::get<double>(tutorial->doneButton()->layer()->presentedValue(ui::LayerProperty::Opacity)), 1.0);
    time.advance(0.2);

    // With both settings cleared, a second arrival that stored anything would be seen.
    forget();
    goToPage(*tutorial, 0);
    goToPage(*tutorial, last);
    EXPECT_FALSE(stored(kMoodTutorialCompletedKey));  // Done is up: nothing is stored again

    // Done keeps nothing outside the view, stores the sync flag and tells the delegate.
    auto recorder = std::make_shared<DoneRecorder>();
    tutorial->setDelegate(recorder);
    EXPECT_TRUE(tutorial->shouldKeepStatusBarBackground());
    EXPECT_FALSE(tutorial->view()->clipsToBounds());
    tutorial->done();
    EXPECT_FALSE(tutorial->shouldKeepStatusBarBackground());
    // The settings were cleared above and the second arrival stored nothing, so this value can
    // only come from done().
    EXPECT_TRUE(stored(kMoodTutorialSyncCompletedKey));
    ASSERT_EQ(recorder->done.size(), 1u);
    EXPECT_EQ(recorder->done[0], tutorial);
    // done() only tells its delegate, and the recorder does not close anything, so the test
    // dismisses the screen itself. The view is clipped again only after that.
    tutorial->dismissViewController(false);
    EXPECT_TRUE(tutorial->view()->clipsToBounds());
}

TEST_F(MoodTutorialViewControllerTest, InsideTheHelpStackEveryArrivalStoresAndBackPops) {
    UserDefaults::standard()->setBool(kMoodTutorialCompletedKey, true);
    auto help = std::make_shared<ui::ViewController>();
    auto stack = std::make_shared<ui::NavigationController>(help);
    show(stack);
    auto tutorial = std::make_shared<MoodTutorialViewController>();
    // Pushed on a stack instead of presented, the tutorial shows Back and keeps Done hidden, even
    // on the last page.
    stack->pushViewController(tutorial, false);
    time.advance(1);
    EXPECT_TRUE(tutorial->doneButton()->isHidden());
    EXPECT_FALSE(tutorial->backButton()->isHidden());

    const long last = tutorial->pagesCount() - 1;
    // Also clears the setting made at the top, so each true in the loop was written by that
    // arrival.
    forget();
    // Two rounds are needed: in a presented tutorial the visible Done button stops further
    // storing, but here it never appears, so the second arrival must store again.
    for (int arrival = 0; arrival < 2; ++arrival) {
        SCOPED_TRACE(arrival);
        goToPage(*tutorial, last);
        EXPECT_TRUE(stored(kMoodTutorialCompletedKey));
        EXPECT_TRUE(stored(kMoodTutorialSyncCompletedKey));
        EXPECT_TRUE(tutorial->doneButton()->isHidden());
        forget();
        goToPage(*tutorial, 0);
        EXPECT_FALSE(stored(kMoodTutorialCompletedKey));
    }

    tutorial->back();
    time.advance(1);
    EXPECT_EQ(stack->topViewController(), help);
    // Leaving by Back keeps the status bar background showing until the screen is gone.
    EXPECT_FALSE(tutorial->view()->clipsToBounds());
}

TEST_F(MoodTutorialViewControllerTest, SyncPageOpensOnTheLastPageWithDoneShowing) {
    for (const char* profile : {"iphone12pro", "iphonese"}) {
        SCOPED_TRACE(profile);
        Screen::main().selectProfile(profile);
        forget();
        // Sets up a user who has finished the tutorial but not yet seen the sync page.
        UserDefaults::standard()->setBool(kMoodTutorialCompletedKey, true);
        auto root = std::make_shared<ui::ViewController>();
        show(root);
        auto tutorial = std::make_shared<MoodTutorialViewController>();
        // Has to be set before the screen is presented, which is why this test does not use
        // present().
        tutorial->setShowSyncPage(true);
        root->presentViewController(tutorial, false);
        time.advance(1);
        const long last = tutorial->pagesCount() - 1;
        EXPECT_EQ(tutorial->pageControl()->currentPage(), unsigned(last));
        EXPECT_FALSE(tutorial->doneButton()->isHidden());
        auto scroll = tutorial->tutorialScrollView();
        const auto lastCard = tutorial->cards().back()->frame();
        // The offset itself is left open; together these two checks ask that the whole last card
        // lies within the visible width, from its left edge to its right.
        EXPECT_LE(scroll->contentOffset().x, lastCard.origin.x);
        EXPECT_GE(scroll->contentOffset().x + scroll->frame().size.width, lastCard.maxX());
        EXPECT_FALSE(stored(kMoodTutorialSyncCompletedKey));  // only Done stores it here
        tutorial->done();
        EXPECT_TRUE(stored(kMoodTutorialSyncCompletedKey));
    }
}

TEST_F(MoodTutorialViewControllerTest, ScreenshotsOfTheFirstPage) {
    for (const char* profile : {"iphone12pro", "iphone8plus", "iphonese"}) {
        SCOPED_TRACE(profile);
        Screen::main().selectProfile(profile);
        auto tutorial = present();
        ASSERT_FALSE(tutorial->cards().empty());
        const double scale = Screen::main().scale();
        auto image = window->renderImage(scale);
        foundation::Error error;
        // The picture is written out for people to look at and is not compared with a stored one;
        // the checks below are what can fail.
        ASSERT_TRUE(graphics::writePNGFile(image, testsupport::artifactPath(std::string("tutorial-") + profile + ".png"), &error))
            << error.localizedDescription();
        auto card = tutorial->cards()[0];
        EXPECT_FALSE(card->contentImage()->image().isNull());
        // The tutorial fits only pictures larger than their view, so the bundled first picture
        // must stay larger than its view on all three phones.
        EXPECT_EQ(card->contentImage()->contentMode(), ui::ContentMode::ScaleAspectFit);
        EXPECT_FALSE(card->webView()->blocks().empty());
        // The first dot is the theme's orange.
        auto dot = tutorial->pageControl()->convertPointTo(
            tutorial->pageControl()->selectedDotLayers()[0]->frame().center(), nullptr);
        // The dot's centre is in window points and the image is in pixels, so at scale 2 a dot at
        // x = 100 is read at pixel 200.
        auto c = image.premultipliedColorAt(int(dot.x * scale), int(dot.y * scale));
        // In white or grey, red and blue are equal, so a clear lead of red shows that the dot
        // itself was hit and coloured.
        EXPECT_GT(c.red, c.blue + 0.3);
    }
}

}  // namespace
