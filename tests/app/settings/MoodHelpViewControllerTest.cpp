/*
 * Opens help from the main screen with simulated taps and checks its menu, the screens reached
 * from it and the FAQ page in its web view. The tutorial and the FAQ are pushed onto the help
 * stack while About is presented over it, so the tests look at topViewController for the first two
 * and at presentedViewController for the last. The FAQ tests read the page's laid-out blocks: a
 * block's id finds a question, and its frame tells where scrolling must stop.
 */
#include "app/settings/MoodHelpViewController.h"

#include <gtest/gtest.h>

#include "app/core/MoodTutorialViewController.h"
#include "app/core/controls/MoodSettingsCell.h"
#include "app/settings/MoodAboutViewController.h"
#include "app/settings/MoodFAQViewController.h"
#include "platform/graphics/ImageCodec.h"
#include "tests/support/HeadlessDiaryTest.h"
#include "tests/support/ScreenTestReset.h"

namespace {

// The helpers do not launch the app; a test calls launch() first and so picks the device profile.
// They return null when a step on the way fails.
class HelpTest : public HeadlessDiaryTest {
protected:
    std::shared_ptr<ui::NavigationController> helpStack() {
        return std::dynamic_pointer_cast<ui::NavigationController>(delegate->navigationController()->presentedViewController());
    }
    // The menu is the first controller of the stack, so it is taken from the front and not from
    // the top.
    std::shared_ptr<MoodHelpViewController> openHelp() {
        driver->tap("helpButton");
        driver->advance(1);
        auto stack = helpStack();
        return stack ? std::dynamic_pointer_cast<MoodHelpViewController>(stack->viewControllers().front()) : nullptr;
    }
    std::shared_ptr<MoodFAQViewController> openFAQ() {
        if (!openHelp()) return nullptr;
        driver->tap("helpFAQ");
        driver->advance(1);
        return std::dynamic_pointer_cast<MoodFAQViewController>(helpStack()->topViewController());
    }
    // The first block of a tag and its font size.
    static double fontSizeOf(services::WebView& page, const std::string& tag) {
        // Blocks without text are passed over, as attributesAt(0) needs a first character. A
        // missing tag gives 0, which fails the comparison with a real size.
        for (const auto& block : page.blocks())
            if (block.tag == tag && !block.text.string().empty()) return block.text.attributesAt(0).font->pointSize;
        return 0;
    }
    // A block can carry several ids. The pointer leads into the page's own list of blocks, so use
    // it before that list changes; it is null when no block has the id.
    static const services::WebView::Block* blockWithId(services::WebView& page, const std::string& id) {
        for (const auto& block : page.blocks())
            if (std::find(block.ids.begin(), block.ids.end(), id) != block.ids.end()) return &block;
        return nullptr;
    }
};

// Tutorial, FAQ, a spacer, About: their heights, positions and chevrons; the spacer takes no touches.
TEST_F(HelpTest, MenuRowsOnTheSettingsCells) {
    launch(foundation::ManualClock::kDefaultStart, "iphonese");
    auto help = openHelp();
    ASSERT_TRUE(help);
    auto& table = *help->tableView();
    ASSERT_EQ(help->items().size(), 4u);
    // The cells and frames read below come from the table's layout, so that is brought up to date
    // first.
    table.layoutIfNeeded();
    struct Row {
        double height;
        int32_t position;
        bool chevron;
        const char* id;
    };
    // The spacer takes up an index of its own, so About has position 3 and not 2. The -1 is only
    // this table's mark for the spacer, whose chevron and id are not compared.
    const Row rows[] = {{45, 0, true, "helpTutorial"}, {48, 1, true, "helpFAQ"}, {26, -1, false, ""}, {48, 3, false, "helpAbout"}};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(help->heightForRowAtIndexPath(table, {0, i}), rows[i].height);
        auto cell = table.cellForRowAtIndexPath({0, i});
        ASSERT_TRUE(cell);
        auto row = std::dynamic_pointer_cast<MoodSettingsCell>(cell);
        if (rows[i].position < 0) {
            EXPECT_TRUE(std::dynamic_pointer_cast<MoodSettingsSeparatorCell>(cell));
            EXPECT_FALSE(cell->isUserInteractionEnabled());
            continue;
        }
        ASSERT_TRUE(row);
        EXPECT_EQ(row->position(), rows[i].position);
        EXPECT_EQ(row->needChevron(), rows[i].chevron);
        EXPECT_EQ(row->label()->accessibilityIdentifier(), rows[i].id);
        EXPECT_EQ(row->label()->frame().origin.x, row->frame().origin.x + 30);
    }
    EXPECT_TRUE(graphics::writePNGFile(driver->screenshot(), testsupport::artifactPath("help-menu.png")));
}

// Leaving the tutorial with Back returns to the menu; finishing it closes the whole help stack. About is
// presented over the menu and its Done takes it away.
TEST_F(HelpTest, TutorialBackReturnsFinishingClosesAboutIsPresented) {
    launch();
    auto help = openHelp();
    ASSERT_TRUE(help);
    driver->tap("helpTutorial");
    driver->advance(1);
    auto tutorial = std::dynamic_pointer_cast<MoodTutorialViewController>(helpStack()->topViewController());
    ASSERT_TRUE(tutorial);
    tutorial->back();
    driver->advance(1);
    // The same menu object must be on top again, not a new one.
    EXPECT_EQ(helpStack()->topViewController(), help);

    driver->tap("helpAbout");
    driver->advance(1);
    EXPECT_TRUE(std::dynamic_pointer_cast<MoodAboutViewController>(helpStack()->presentedViewController())) << "over the help stack";
    // A row still selected would look pressed once About has gone.
    EXPECT_FALSE(help->tableView()->indexPathForSelectedRow());
    driver->tap("aboutDone");
    driver->advance(1);
    // Done may take away only About: the help stack must outlive it, as the next step taps one of
    // its rows.
    ASSERT_TRUE(helpStack());
    EXPECT_FALSE(helpStack()->presentedViewController());

    driver->tap("helpTutorial");
    driver->advance(1);
    // The earlier pointer belongs to the tutorial already left, so the one now on top is fetched
    // afresh.
    tutorial = std::dynamic_pointer_cast<MoodTutorialViewController>(helpStack()->topViewController());
    ASSERT_TRUE(tutorial);
    tutorial->done();
    driver->advance(1);
    EXPECT_FALSE(helpStack()) << "a finished tutorial closes help";
}

// The page's sizes by device: 19/15 from the 667-point phones up, 17/13 on the small phone; shots at the top
// and after a tap on a contents link, which puts its question at the top.
TEST_F(HelpTest, FAQSizesByDeviceAndContentsLinksScrollToTheirQuestion) {
    struct Case {
        const char* profile;
        double header, description;
    };
    for (const Case& c : {Case{"iphone12pro", 19, 15}, Case{"iphone8", 19, 15}, Case{"iphonese", 17, 13}}) {
        SCOPED_TRACE(c.profile);
        launch(foundation::ManualClock::kDefaultStart, c.profile);
        auto faq = openFAQ();
        ASSERT_TRUE(faq);
        auto& page = *faq->webView();
        EXPECT_EQ(fontSizeOf(page, "h3"), c.header);
        EXPECT_EQ(fontSizeOf(page, "p"), c.description);
        EXPECT_EQ(page.contentOffset().y, 0);
        EXPECT_TRUE(graphics::writePNGFile(driver->screenshot(), testsupport::artifactPath(std::string("faq-") + c.profile + ".png")));

        // The contents link to the third question, found on screen and tapped.
        const auto& contents = page.blocks()[1];
        std::optional<graphics::Point> onLink;
        // Tries points 2 apart down and 4 across and stops at the first that hits the link, so the
        // tap follows the layout at either font size. If no point hits, onLink stays empty and the
        // test ends at the assertion.
        for (double y = contents.frame.origin.y; y < contents.frame.maxY() && !onLink; y += 2)
            for (double x = contents.frame.origin.x; x < contents.frame.maxX() && !onLink; x += 4)
                if (page.linkAtPoint({x, y}) == "#q3") onLink = graphics::Point{x, y};
        ASSERT_TRUE(onLink);
        // The point was found in the page's coordinates, while the driver taps in those of the
        // whole screen.
        driver->tap(page.convertPointTo(*onLink, nullptr));
        driver->advance(1);
        const auto* question = blockWithId(page, "q3");
        ASSERT_TRUE(question);
        EXPECT_EQ(question->text.string(), "Can a tag carry a number?");
        EXPECT_EQ(page.contentOffset().y, question->frame.origin.y);
        EXPECT_TRUE(graphics::writePNGFile(driver->screenshot(), testsupport::artifactPath(std::string("faq-") + c.profile + "-q3.png")));
        driver->tap("faqBack");
        driver->advance(1);
        EXPECT_TRUE(std::dynamic_pointer_cast<MoodHelpViewController>(helpStack()->topViewController()));
    }
}

// The fragment is data: decoded and compared with the page's ids; every link is allowed, only known ids
// scroll and the page stays as it is.
TEST_F(HelpTest, FAQFragmentsAreMatchedNeverRun) {
    launch();
    auto faq = openFAQ();
    ASSERT_TRUE(faq);
    auto& page = *faq->webView();
    // Both values are taken before a link is followed: the count shows later that the page was
    // left alone, and q3's y is where a matching link must scroll to.
    const std::size_t blocks = page.blocks().size();
    const double q3 = blockWithId(page, "q3")->frame.origin.y;
    struct Case {
        const char* href;
        bool scrolls;
    };
    // "%71%33" decodes to "q3" and scrolls. "q33" merely begins with a known id and does not, so
    // ids are compared whole. The line with alert is just another id the page lacks.
    for (const Case& c : {Case{"#q3", true}, Case{"#%71%33", true}, Case{"#a#b", false}, Case{"#x\");alert(1);//", false},
                          Case{"#", false}, Case{"#q33", false}}) {
        SCOPED_TRACE(c.href);
        // Each half of a case starts at the top, as an offset left by an earlier scroll would make
        // a link that must not scroll look as if it had.
        page.setContentOffset({0, 0});
        // Starts empty, so a handler that is not called before the method returns fails the check
        // instead of passing as Allow.
        std::optional<services::NavigationActionPolicy> policy;
        faq->decidePolicyForNavigationAction(page, {c.href, page.absoluteURL(c.href)},
                                             [&](services::NavigationActionPolicy answer) { policy = answer; });
        EXPECT_EQ(policy, services::NavigationActionPolicy::Allow);
        EXPECT_EQ(page.contentOffset().y, c.scrolls ? q3 : 0);
        page.setContentOffset({0, 0});
        // The first half asks the FAQ's policy method directly; this sends the same link through
        // the web view, and the outcome must match.
        page.activateLink(c.href);
        EXPECT_EQ(page.contentOffset().y, c.scrolls ? q3 : 0);
        EXPECT_EQ(page.blocks().size(), blocks);
    }
}

// Without its page in the bundle the FAQ is empty, not broken.
TEST_F(HelpTest, MissingPageGivesAnEmptyPage) {
    // A bundle over a fresh folder has no page to find.
    testsupport::TempDataRoot bundleRoot;
    foundation::Bundle empty(bundleRoot.path());
    EXPECT_EQ(MoodFAQViewController::pageHTML(empty), "");
    launch();
    const auto html = MoodFAQViewController::pageHTML(*foundation::Bundle::main());
    // The size's placeholder must be gone from the served page. The 19 below is the header size of
    // the larger phones, which the default launch profile gets as well.
    EXPECT_EQ(html.find("kHeaderFontSize"), std::string::npos);
    EXPECT_NE(html.find("font-size: 19px"), std::string::npos);
}

}  // namespace
