/*
 * Checks the HTML parser, the style sheet parser and the web view built on them, from plain
 * strings up to a rendered picture. The parser tests flatten a document to one string and compare
 * it, while the view tests load a page and read back block frames, text attributes, scroll offsets
 * and pixels. Expected positions are worked out from the page size given to pageOf, 300 by 400 by
 * default. Tests that need files share a fixture that writes pictures into a temporary folder used
 * as the base of the page. Link tests go through a recording delegate, whose answer decides
 * whether the page changes.
 */
#include "platform/services/WebView.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/ui/ViewClassRegistry.h"
#include "platform/ui/Window.h"
#include "tests/support/ManualTime.h"
#include "tests/support/TempDataRoot.h"

using graphics::Color;
using graphics::Rect;
using services::HtmlDocument;
using services::WebView;

namespace {

// Puts a bar between blocks and nothing between runs, so a case can tell a split into blocks from
// a change of style. The bar is added once there is text, so an empty block at the start leaves no
// trace in the result.
std::string allText(const HtmlDocument& document) {
    std::string text;
    for (const auto& block : document.blocks) {
        if (!text.empty()) text += "|";
        if (block.isImage) text += "[img " + block.imageSource + "]";
        for (const auto& run : block.runs) text += run.text;
    }
    return text;
}

// The default base does not exist, so a page that refers to files needs a base of its own. The
// height is fixed at 400, and the scrolling tests subtract that number to get the furthest offset.
std::shared_ptr<WebView> pageOf(const std::string& html, const std::string& base = "/nonexistent",
                                double width = 300) {
    auto view = std::make_shared<WebView>(Rect(0, 0, width, 400));
    view->loadHTMLString(html, base);
    return view;
}

// Falls back to the system's temporary folder when TEST_ARTIFACTS is not set. The folder is not
// created here, so it has to exist already.
std::string artifactPath(const std::string& name) {
    const char* folder = std::getenv("TEST_ARTIFACTS");
    std::string dir = folder ? folder : std::filesystem::temp_directory_path().string();
    return dir + "/" + name;
}

TEST(HtmlDocumentTest, TextEntitiesAndWhiteSpace) {
    // White space collapses to one space and is trimmed at the ends of a block, but a no-break
    // space is kept. Unknown entities and a lone ampersand stay as written. An image splits its
    // paragraph, so "before", the picture and "after" become three blocks, whereas a br stays
    // inside the block as a newline.
    struct Case {
        const char* html;
        const char* text;
    } cases[] = {
        {"<p>a &lt;b&gt; &amp; &quot;c&quot;</p>", "a <b> & \"c\""},
        {"<p>keep&nbsp;&nbsp;two</p>", "keep\u00a0\u00a0two"},
        {"<p>&#65;&#x42; &unknown; & alone</p>", "AB &unknown; & alone"},
        {"<p>  many \n\t spaces   here  </p>", "many spaces here"},
        {"<p>one<br>two <br/> three</p>", "one\ntwo\nthree"},
        {"<h1>Title</h1>text after<p>para</p>", "Title|text after|para"},
        {"<p>first<p>second</p>", "first|second"},
        {"<div><span class=x>kept</span> <blink>too</blink></div>", "kept too"},
        {"<p>a<!-- hidden <p>no</p> -->b</p>", "ab"},
        {"<html><head><title>No</title><script>var x = '<p>';</script></head><body>yes</body></html>", "yes"},
        {"<p>before<img src=\"pic.png\">after</p>", "before|[img pic.png]|after"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(allText(services::parseHtml(c.html)), c.text) << c.html;
    }
}

TEST(HtmlDocumentTest, InlineRunsCarryBoldItalicAndLinks) {
    auto document = services::parseHtml("<p>plain <b>bold <i>both</i></b> <em>it</em> <a href='n.html'>go</a></p>");
    ASSERT_EQ(document.blocks.size(), 1u);
    const auto& runs = document.blocks[0].runs;
    // The runs are "plain ", "bold ", "both", " ", "it", " " and "go". The single spaces between
    // the elements are runs of their own, which is why the link has index 6.
    ASSERT_EQ(runs.size(), 7u);
    EXPECT_EQ(runs[1].text, "bold ");
    EXPECT_TRUE(runs[1].bold);
    EXPECT_FALSE(runs[1].italic);
    EXPECT_EQ(runs[2].text, "both");
    EXPECT_TRUE(runs[2].bold && runs[2].italic);
    EXPECT_EQ(runs[4].text, "it");
    EXPECT_TRUE(runs[4].italic && !runs[4].bold);
    EXPECT_EQ(runs[6].text, "go");
    EXPECT_EQ(runs[6].href, "n.html");
    EXPECT_FALSE(runs[5].bold || runs[5].italic);
}

TEST(HtmlDocumentTest, StyleSheetRulesByTagName) {
    // The sheet covers a comment, a selector list, a shorthand margin and a property set twice.
    // For p the later rule wins, so its colour ends as rgb(255, 0, 0), which is Color(1, 0, 0),
    // and no longer #336699.
    services::StyleSheet sheet;
    services::parseStyleSheet(
        "/* c */ body, p { font-size: 17px; color: #336699 } h1 { font-size: 1.5em; text-align: center; "
        "margin: 4px 10px } .note { color: red } p { margin-left: 2em; color: rgb(255, 0, 0) !important; bogus }",
        sheet);
    // Fatal on purpose: the subscripts below need these three entries to have come from the
    // parser.
    ASSERT_TRUE(sheet.count("body") && sheet.count("p") && sheet.count("h1"));
    EXPECT_EQ(sheet.count(".note"), 0u);
    // The flag in a CssLength tells em from px: 17px is {17, false} and 2em is {2, true}.
    EXPECT_EQ(sheet["body"].fontSize, (services::CssLength{17, false}));
    EXPECT_EQ(sheet["body"].color, Color::fromHex(0x336699));
    EXPECT_EQ(sheet["p"].color, Color(1, 0, 0));
    EXPECT_EQ(sheet["p"].marginLeft, (services::CssLength{2, true}));
    EXPECT_EQ(sheet["h1"].fontSize, (services::CssLength{1.5, true}));
    EXPECT_EQ(sheet["h1"].textAlign, graphics::TextAlignment::Center);
    // With two values in the shorthand the first goes to top and bottom and the second to the
    // sides, so "4px 10px" gives 4 above and 10 on the left.
    EXPECT_EQ(sheet["h1"].marginTop, (services::CssLength{4, false}));
    EXPECT_EQ(sheet["h1"].marginLeft, (services::CssLength{10, false}));
}

TEST(WebViewTest, HeadingIsTallerThanAParagraphLineAndBoldRunsAreBold) {
    auto view = pageOf("<h1>Head</h1><p>line with <b>bold</b> word</p>");
    const auto& blocks = view->blocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].tag, "h1");
    EXPECT_GT(blocks[0].frame.size.height, blocks[1].frame.size.height * 1.5);
    // Strictly greater, so there must be a gap between the two blocks and not just no overlap.
    EXPECT_GT(blocks[1].frame.origin.y, blocks[0].frame.origin.y + blocks[0].frame.size.height);
    const auto& text = blocks[1].text;
    EXPECT_EQ(text.string(), "line with bold word");
    EXPECT_EQ(text.attributesAt(0).font->weight, graphics::FontWeight::Regular);
    // "line with " is 10 characters long, so index 10 is the b of "bold" and index 15 the w of
    // "word". Both edges of the bold range are covered this way.
    EXPECT_EQ(text.attributesAt(10).font->weight, graphics::FontWeight::Bold);
    EXPECT_EQ(text.attributesAt(15).font->weight, graphics::FontWeight::Regular);
    EXPECT_EQ(blocks[0].text.attributesAt(0).font->weight, graphics::FontWeight::Bold);
}

TEST(WebViewTest, StyleBlockSetsSizeColourAlignmentAndMargins) {
    // The tutorial's page form: a style block ahead of the body, the text in one paragraph.
    auto view = pageOf(
        "<html><meta name='viewport' content='width=device-width'><style>body { font-size: 17px; color: #224466; "
        "margin: 0 } p { text-align: center; margin: 5px 20px }</style><body><p>Centred text</p></body></html>");
    const auto& blocks = view->blocks();
    ASSERT_EQ(blocks.size(), 1u);
    const auto& attributes = blocks[0].text.attributesAt(0);
    EXPECT_DOUBLE_EQ(attributes.font->pointSize, 17);
    EXPECT_EQ(attributes.foregroundColor, Color::fromHex(0x224466));
    EXPECT_EQ(attributes.paragraphStyle->alignment, graphics::TextAlignment::Center);
    // The body margin is 0, so the paragraph's own margin alone sets the position: 20 from the
    // left, 5 from the top, and 300 - 2 * 20 = 260 wide. The content is 5 + 5 = 10 taller than the
    // block.
    EXPECT_DOUBLE_EQ(blocks[0].frame.origin.x, 20);
    EXPECT_DOUBLE_EQ(blocks[0].frame.origin.y, 5);
    EXPECT_DOUBLE_EQ(blocks[0].frame.size.width, 260);
    EXPECT_DOUBLE_EQ(view->contentSize().height, blocks[0].frame.size.height + 10);
}

TEST(WebViewTest, InterfaceFilesCanNameIt) {
    auto& registry = ui::ViewClassRegistry::shared();
    ASSERT_TRUE(registry.hasClass("WebView"));
    auto view = registry.make("WebView", Rect(0, 0, 100, 50));
    // Has to hold before the static cast further down, which does no check of its own.
    ASSERT_NE(std::dynamic_pointer_cast<WebView>(view), nullptr);
    auto* scrollEnabled = registry.findProperty("WebView", "scrollEnabled");
    ASSERT_NE(scrollEnabled, nullptr);
    // The setter reports through its result whether it took the value, and the getter afterwards
    // shows that the value arrived in the view.
    ASSERT_TRUE(scrollEnabled->setter(*view, foundation::Value(false)));
    EXPECT_FALSE(std::static_pointer_cast<WebView>(view)->isScrollEnabled());
}

TEST(WebViewTest, LayoutFollowsTheWidthAndSetsTheContentSize) {
    std::string html = "<p>";
    for (int i = 0; i < 40; ++i) html += "word ";
    html += "</p>";
    auto view = pageOf(html);
    // Copied as a number because the next change of frame lays the same block out again.
    double wide = view->blocks()[0].frame.size.height;
    EXPECT_GT(view->contentSize().height, wide);
    // Half the width needs about twice the lines; the factor 1.5 below leaves room for where the
    // words happen to break. No layout is asked for here, so reading blocks() after a new frame
    // must already give the new heights.
    view->setFrame(Rect(0, 0, 150, 400));
    double narrow = view->blocks()[0].frame.size.height;
    EXPECT_GT(narrow, wide * 1.5);
    EXPECT_DOUBLE_EQ(view->contentSize().width, 150);
}

class WebViewImageTest : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so the tests can rely on both
    // pictures being there.
    void SetUp() override {
        base = foundation::joinPath(root.path(), "html");
        ASSERT_TRUE(foundation::createDirectory(base, true));
        auto image = graphics::Image::filled(40, 20, Color(1, 0, 0));
        ASSERT_TRUE(graphics::writePNGFile(image, foundation::joinPath(base, "pic.png")));
        // The same 40 by 20 pixels under a name with @2x: only the name differs, so a different
        // size on the page can come only from the suffix.
        ASSERT_TRUE(graphics::writePNGFile(image, foundation::joinPath(base, "pic@2x.png")));
    }
    // A member and not a local of SetUp, so that it lives as long as the test that uses its path.
    testsupport::TempDataRoot root;
    std::string base;
};

TEST_F(WebViewImageTest, AnImageTakesItsSize) {
    // With a width alone the height follows the proportions: 80 wide gives 80 * 20 / 40 = 40. A
    // width of 1000 is cut to 284, which is 16 less than the page, and the height becomes 284 * 20
    // / 40 = 142. With both given, the proportions are ignored. A missing file still makes an
    // image block, of size zero.
    struct Case {
        std::string img;
        graphics::Size size;
    } cases[] = {
        {"<img src='pic.png'>", {40, 20}},
        {"<img src='pic@2x.png'>", {20, 10}},
        {"<img src='pic.png' width='80'>", {80, 40}},
        {"<img src='pic.png' width='10' height='30'>", {10, 30}},
        {"<img src='pic.png' width='1000'>", {284, 142}},  // no wider than the page
        {"<img src='missing.png'>", {0, 0}},
        {"<img src='../html/pic.png'>", {40, 20}},
    };
    for (const auto& c : cases) {
        auto view = pageOf("<p>" + c.img + "</p>", base);
        ASSERT_EQ(view->blocks().size(), 1u) << c.img;
        const auto& block = view->blocks()[0];
        EXPECT_TRUE(block.isImage);
        EXPECT_DOUBLE_EQ(block.frame.size.width, c.size.width) << c.img;
        EXPECT_DOUBLE_EQ(block.frame.size.height, c.size.height) << c.img;
    }
}

TEST(WebViewTest, MalformedInputKeepsItsTextAndDraws) {
    // A "<" that starts no tag is text, but a tag, quote or comment left open swallows the rest of
    // the input. Character references to zero, to a surrogate or beyond the range become the
    // replacement character. Bytes that are not valid UTF-8 pass through the parser unchanged.
    struct Case {
        const char* html;
        const char* text;
    } cases[] = {
        {"", ""},
        {"<", "<"},
        {"a < b > c", "a < b > c"},
        {"<p>unclosed <b>bold", "unclosed bold"},
        {"<p>cut <b", "cut"},
        {"</p></b></i></h1>stray closers", "stray closers"},
        {"<a href='x>never closed", ""},
        {"<img src=>", ""},
        {"&#xFFFFFFFFFFFF; &#0; &#xD800;", "\ufffd \ufffd \ufffd"},
        {"<style>body { font-size: ", ""},
        {"<style>p{font-size:-4px;margin:x}</style><p>ok</p>", "ok"},
        {"<!-- open comment", ""},
        {"<h1><h2><h3>nested</h1></h2></h3>", "nested"},
        {"\xff\xfe<p>\xc3</p>", "\xff\xfe|\xc3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(allText(services::parseHtml(c.html)), c.text) << c.html;
        // The same input also goes through layout and drawing, where the odd bytes and empty pages
        // must still yield a picture.
        auto view = pageOf(c.html);
        EXPECT_FALSE(view->snapshot(1).isNull()) << c.html;
    }
}

// Answers at once, inside the call, with whatever answer holds at that moment, so a test can
// switch between Cancel and Allow from link to link. It keeps the address as written in the page
// apart from the resolved one. If the second answer counted, a cancelled link would still be
// followed.
struct RecordingNavigationDelegate : services::WebViewNavigationDelegate {
    services::NavigationActionPolicy answer = services::NavigationActionPolicy::Allow;
    std::vector<std::string> asked;
    std::vector<std::string> absolute;
    void decidePolicyForNavigationAction(WebView&, const services::NavigationAction& action,
                                         std::function<void(services::NavigationActionPolicy)> handler) override {
        asked.push_back(action.url);
        absolute.push_back(action.absoluteURL);
        handler(answer);
        handler(services::NavigationActionPolicy::Allow);  // a second answer must be ignored
    }
};

TEST_F(WebViewImageTest, LinksAskTheDelegateBeforeTheyAreFollowed) {
    ASSERT_TRUE(foundation::writeFileAtomically(foundation::joinPath(base, "next.html"), "<h2>Next page</h2>"));
    auto view = pageOf("<p><a href='next.html'>Next</a> plain words after the link</p>", base);
    const auto& block = view->blocks()[0];
    // The paragraph fits on one line, so half its height hits the text. Three points in lies
    // within "Next", while 150 points in lies within the plain words.
    graphics::Point onLink{block.frame.origin.x + 3, block.frame.origin.y + block.frame.size.height / 2};
    graphics::Point offLink{block.frame.origin.x + 150, onLink.y};
    EXPECT_EQ(view->linkAtPoint(onLink), "next.html");
    EXPECT_EQ(view->linkAtPoint(offLink), std::nullopt);

    auto delegate = std::make_shared<RecordingNavigationDelegate>();
    view->setNavigationDelegate(delegate);
    delegate->answer = services::NavigationActionPolicy::Cancel;
    view->activateLink("next.html");
    EXPECT_EQ(delegate->asked, std::vector<std::string>{"next.html"});
    // The delegate was asked but said no, so the old text has to be still there.
    EXPECT_EQ(view->blocks()[0].text.string(), "Next plain words after the link");

    delegate->answer = services::NavigationActionPolicy::Allow;
    view->activateLink("next.html");
    EXPECT_EQ(delegate->asked.size(), 2u);
    ASSERT_EQ(view->blocks().size(), 1u);
    EXPECT_EQ(view->blocks()[0].text.string(), "Next page");

    // A finger on the link in a window asks as well; one beside it does not.
    testsupport::ManualTime time;
    auto page = pageOf("<p>Words first, then <a href='https://example.org/tap'>a link</a></p>", base);
    auto window = std::make_shared<ui::Window>(Rect(0, 0, 300, 400));
    window->setRootView(page);
    const auto& line = page->blocks()[0];
    // Searches the line in steps of 2 points for the first spot that reports a link, then goes 4
    // further to land inside it. If none is found, the right end of the line stays and the tap
    // below misses.
    double linkX = line.frame.origin.x + line.frame.size.width;
    for (double x = line.frame.origin.x; x < linkX; x += 2) {
        if (page->linkAtPoint({x, line.frame.origin.y + 5})) {
            linkX = x + 4;
            break;
        }
    }
    page->setNavigationDelegate(delegate);
    // This tap lies beside the link. The delegate already holds two requests, so a count of 3
    // after the second tap proves that the first asked nothing.
    window->tap({0, 0});
    window->tap({linkX, line.frame.origin.y + 5});
    EXPECT_EQ(delegate->asked.back(), "https://example.org/tap");
    EXPECT_EQ(delegate->asked.size(), 3u);

    // Remote addresses are asked about too, but there is nothing here to open them with.
    view->activateLink("https://example.org/");
    EXPECT_EQ(delegate->asked.back(), "https://example.org/");
    EXPECT_EQ(delegate->asked.size(), 4u);
    EXPECT_EQ(view->blocks()[0].text.string(), "Next page");
}

// Ids of blocks and of anchors in them; an anchor without text of its own leads to what follows.
TEST(HtmlDocumentTest, BlocksCarryTheirIdsAndThoseOfTheirAnchors) {
    auto document = services::parseHtml("<h3 id='q1'>One?</h3><p>Answer <a name='a1'>here</a> and <a id='b&amp;1'></a>on.</p>"
                                        "<a name='lead'></a><p id=''>Next</p><p>Last</p>");
    ASSERT_EQ(document.blocks.size(), 4u);
    EXPECT_EQ(document.blocks[0].ids, (std::vector<std::string>{"q1"}));
    // Both name and id of an anchor count, in document order, and entities in them are decoded:
    // "b&amp;1" becomes "b&1".
    EXPECT_EQ(document.blocks[1].ids, (std::vector<std::string>{"a1", "b&1"}));
    // The lead anchor stands between blocks, so its id goes to the paragraph after it. That
    // paragraph's own empty id adds nothing, and the last block inherits nothing.
    EXPECT_EQ(document.blocks[2].ids, (std::vector<std::string>{"lead"}));
    EXPECT_TRUE(document.blocks[3].ids.empty());
}

// A page longer than the view: an id scrolls its block to the top, one near the end as far as the content
// goes; an unknown id moves nothing.
TEST(WebViewTest, ScrollToElementPutsItsBlockOnTopClamped) {
    std::string html;
    for (int i = 1; i <= 30; ++i) html += "<h3 id='q" + std::to_string(i) + "'>Question " + std::to_string(i) + "</h3><p>Answer.</p>";
    auto view = pageOf(html);
    view->layoutIfNeeded();
    const auto& blocks = view->blocks();
    // At least twice the view's height, so there is room to scroll by 400 or more.
    ASSERT_GT(view->contentSize().height, 800);
    EXPECT_TRUE(view->scrollToElement("q5"));
    // Each question makes two blocks, a heading and an answer, so q5 is at (5 - 1) * 2 = 8.
    EXPECT_EQ(view->contentOffset().y, blocks[8].frame.origin.y);
    EXPECT_TRUE(view->scrollToElement("q30"));
    // The last heading cannot reach the top: the offset stops where the bottom of the content
    // meets the bottom of the 400 point view.
    EXPECT_EQ(view->contentOffset().y, view->contentSize().height - 400);
    // Ids are compared with their case, so "Q5" is unknown.
    EXPECT_FALSE(view->scrollToElement("Q5"));
    EXPECT_FALSE(view->scrollToElement(""));
    EXPECT_EQ(view->contentOffset().y, view->contentSize().height - 400);
}

// Links with fragments: the delegate is told the absolute URL; an allowed "#x" scrolls to x on this page
// (percent-decoded, exactly), anything with a second "#" or an unknown id scrolls nowhere, and the page
// stays the page. A link to another page with a fragment loads it and scrolls there.
TEST_F(WebViewImageTest, FragmentsScrollToKnownIdsOnly) {
    std::string html = "<h1>Top</h1>";
    for (int i = 1; i <= 20; ++i) html += "<h3 id='q" + std::to_string(i) + "'>Question</h3><p>Answer.</p>";
    auto view = pageOf(html, base);
    view->layoutIfNeeded();
    const auto blocksBefore = view->blocks().size();
    auto delegate = std::make_shared<RecordingNavigationDelegate>();
    view->setNavigationDelegate(delegate);
    // The title is block 0, so q3 is at 1 + 2 * 2 = 5.
    const double q3 = view->blocks()[5].frame.origin.y;
    struct Case {
        const char* href;
        double offset;
    };
    // "%71%33" decodes to "q3". The offset 0 in the other rows means that the page did not move,
    // since each round starts from the top.
    const Case cases[] = {{"#q3", q3}, {"#", 0}, {"#%71%33", q3}, {"#a#b", 0}, {"#x\");alert(1);//", 0}, {"#nothere", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.href);
        view->setContentOffset({0, 0});
        view->activateLink(c.href);
        // The delegate sees the fragment as it was written, still percent-encoded; decoding
        // concerns only the search for the id.
        EXPECT_EQ(delegate->absolute.back(), "file://" + base + "/" + c.href);
        EXPECT_EQ(view->contentOffset().y, c.offset);
        EXPECT_EQ(view->blocks().size(), blocksBefore);
    }

    std::string other;
    for (int i = 1; i <= 60; ++i) other += "<p id='p" + std::to_string(i) + "'>Paragraph</p>";
    ASSERT_TRUE(foundation::writeFileAtomically(foundation::joinPath(base, "other.html"), other));
    view->activateLink("other.html#p10");
    EXPECT_EQ(delegate->absolute.back(), "file://" + foundation::joinPath(base, "other.html") + "#p10");
    EXPECT_EQ(view->blocks().size(), 60u);
    EXPECT_EQ(view->contentOffset().y, view->blocks()[9].frame.origin.y);
    // The address of the document leaves the fragment out, and the next link is resolved against
    // this page and no longer against the base given at the start.
    EXPECT_EQ(view->documentURL(), "file://" + foundation::joinPath(base, "other.html"));
    view->activateLink("#p2");
    EXPECT_EQ(delegate->absolute.back(), "file://" + foundation::joinPath(base, "other.html") + "#p2");
    EXPECT_EQ(view->contentOffset().y, view->blocks()[1].frame.origin.y);
}

TEST_F(WebViewImageTest, ScreenshotOfASmallPage) {
    auto view = pageOf(
        "<style>body { color: #202020 } h1 { color: #aa2222; text-align: center }</style>"
        "<h1>Mood diary</h1><p>A <b>small</b> page with <i>styled</i> text,<br>a line break and a picture:</p>"
        "<p style='x'><img src='pic.png'></p>",
        base, 240);
    view->setBackgroundColor(Color::fromHex(0xF4EBD0));
    // Changes the height from 400 to 220 before the snapshot, so that the picture is 240 by 220
    // points.
    view->setFrame(Rect(0, 0, 240, 220));
    auto image = view->snapshot(2);
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(graphics::writePNGFile(image, artifactPath("WebViewTest-page.png")));

    const auto& blocks = view->blocks();
    ASSERT_EQ(blocks.size(), 3u);
    // The snapshot has two pixels per point, hence the factor 2 from view coordinates to pixels.
    auto pixel = [&](graphics::Point p) { return image.premultipliedColorAt(int(p.x * 2), int(p.y * 2)); };
    auto corner = pixel({2, 2});
    EXPECT_NEAR(corner.red, 0xF4 / 255.0, 0.01);
    EXPECT_NEAR(corner.blue, 0xD0 / 255.0, 0.01);
    // The br does not split the paragraph, so the blocks are heading, paragraph and picture, and
    // the picture is the third.
    const Rect& picture = blocks[2].frame;
    auto red = pixel({picture.origin.x + picture.size.width / 2, picture.origin.y + picture.size.height / 2});
    EXPECT_NEAR(red.red, 1, 0.01);
    EXPECT_NEAR(red.green, 0, 0.01);
    // Somewhere in the heading the red-brown ink shows.
    bool inked = false;
    const Rect& head = blocks[0].frame;
    // Half a point is one pixel at this scale, so no column is skipped. The background's green is
    // 0xEB / 255, about 0.92, and that of the ink 0x22 / 255, about 0.13, so the limit 0.3 tells
    // them apart.
    for (double x = head.origin.x; x < head.origin.x + head.size.width && !inked; x += 0.5) {
        auto c = pixel({x, head.origin.y + head.size.height / 2});
        inked = c.red > 0.5 && c.green < 0.3;
    }
    EXPECT_TRUE(inked);
}

}  // namespace
