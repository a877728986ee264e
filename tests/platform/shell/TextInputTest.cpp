#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/shell/HeadlessDriver.h"
#include "platform/ui/TextView.h"

namespace {

using foundation::Range;

// Logs every question and report, and refuses the replacements it is told to.
struct Editing : ui::TextViewDelegate {
    std::vector<std::string> log;
    std::string refuse;
    bool shouldChangeTextInRange(ui::TextView&, Range range, const std::string& replacement) override {
        log.push_back("should " + std::to_string(range.location) + "+" + std::to_string(range.length) + " '" +
                      replacement + "'");
        return replacement != refuse || refuse.empty();
    }
    void textViewDidChange(ui::TextView& view) override { log.push_back("did '" + view.text() + "'"); }
    void textViewDidBeginEditing(ui::TextView&) override { log.push_back("begin"); }
};

TEST(TextInputTest, ATextViewTakesTypingFromTheDriverWithRangesInUtf16Units) {
    shell::HeadlessDriver driver;
    auto root = std::make_shared<ui::View>(graphics::Rect(0, 0, 390, 844));
    auto text = std::make_shared<ui::TextView>(graphics::Rect(20, 100, 350, 200));
    text->setAccessibilityIdentifier("note");
    root->addSubview(text);
    auto editing = std::make_shared<Editing>();
    text->setDelegate(editing);
    driver.show(root);

    EXPECT_THROW(driver.type("x"), shell::ShellError);  // nothing takes typing yet
    driver.tap("note");
    ASSERT_TRUE(text->isFirstResponder());
    driver.type("a😀");
    driver.type("b");
    EXPECT_EQ(text->text(), "a😀b");
    EXPECT_EQ(text->selectedRange(), (Range{4, 0}));
    driver.deleteBackward(2);  // "b", then the emoji as a whole
    EXPECT_EQ(text->text(), "a");

    // A refused change leaves text and cursor alone and is not reported as done.
    editing->refuse = "#";
    driver.type("#");
    EXPECT_EQ(text->text(), "a");
    // Typing replaces the selection.
    editing->refuse.clear();
    driver.type("xyz");
    text->setSelectedRange({1, 2});
    driver.type("Q");
    EXPECT_EQ(text->text(), "aQz");
    EXPECT_EQ(editing->log, (std::vector<std::string>{
                                // The driver types one character at a time.
                                "begin", "should 0+0 'a'", "did 'a'", "should 1+0 '😀'", "did 'a😀'",
                                "should 3+0 'b'", "did 'a😀b'", "should 3+1 ''", "did 'a😀'", "should 1+2 ''",
                                "did 'a'", "should 1+0 '#'", "should 1+0 'x'", "did 'ax'", "should 2+0 'y'",
                                "did 'axy'", "should 3+0 'z'", "did 'axyz'", "should 1+2 'Q'", "did 'aQz'"}));
}

}  // namespace
