/*
 * Drives a text field through taps in its window and through direct edits, then checks its text,
 * its selection and the calls it sends out. The delegate and the control actions hooked up in
 * SetUp write into one log, so a single vector comparison pins the order across both channels. The
 * delegate's flags refuse or allow each step, and tests flip them midway to see both outcomes on
 * the same field.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Application.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"
#include "tests/platform/ui/InterfaceState.h"
#include "tests/support/ManualTime.h"

namespace {

using foundation::Range;
using graphics::Rect;

struct Answers : ui::TextFieldDelegate {
    std::vector<std::string> log;
    bool begin = true, change = true, clear = true;
    bool textFieldShouldBeginEditing(ui::TextField&) override { return begin; }
    bool shouldChangeCharactersInRange(ui::TextField&, Range range, const std::string& text) override {
        // Location and length count UTF-16 units. Typing ab into an empty field logs "change 0+0
        // ab"; a deletion brings an empty text, so its entry ends in a space.
        log.push_back("change " + std::to_string(range.location) + "+" + std::to_string(range.length) + " " + text);
        return change;
    }
    bool textFieldShouldClear(ui::TextField&) override { return clear; }
    bool textFieldShouldReturn(ui::TextField& field) override {
        log.push_back("return");
        // Ends the editing from inside the callback, which is why "did end" follows "return" in
        // the log.
        field.resignFirstResponder();
        return true;
    }
};

class TextFieldTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_shared<ui::Window>(Rect(0, 0, 320, 480));
        field = std::make_shared<ui::TextField>(Rect(10, 10, 200, 30));
        field->setDelegate(answers);
        window->addSubview(field);
        for (auto [event, name] : {std::pair{ui::ControlEventEditingDidBegin, "did begin"},
                                   {ui::ControlEventEditingChanged, "changed"},
                                   {ui::ControlEventEditingDidEndOnExit, "end on exit"},
                                   {ui::ControlEventEditingDidEnd, "did end"}})
            field->addAction(event, [this, label = std::string(name)](ui::Control&) { answers->log.push_back(label); });
    }
    testsupport::ManualTime time;
    testsupport::ScopedInterfaceState state;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<ui::TextField> field;
    std::shared_ptr<Answers> answers = std::make_shared<Answers>();
};

TEST_F(TextFieldTest, ATapStartsEditingTypingGoesThroughTheDelegateAndReturnEnds) {
    answers->begin = false;
    window->tap({50, 20});
    EXPECT_FALSE(field->isEditing());
    answers->begin = true;
    window->tap({50, 20});
    ASSERT_TRUE(field->isEditing());
    EXPECT_TRUE(ui::Keyboard::shared().isVisible());
    // The text before the line break goes in as one change, so the log has one change entry for ab
    // and none for cd.
    field->insertText("ab\ncd");
    EXPECT_EQ(field->text(), "ab");  // Return ended the editing before "cd"
    time.advance(1);
    EXPECT_FALSE(ui::Keyboard::shared().isVisible());
    EXPECT_EQ(answers->log, (std::vector<std::string>{"did begin", "change 0+0 ab", "changed", "end on exit", "return",
                                                      "did end"}));
}

TEST_F(TextFieldTest, RefusedChangesAndClearsLeaveTheText) {
    field->setText("h😀");
    // The h takes one UTF-16 unit and the emoji two, so setText leaves the cursor at 1 + 2 = 3.
    EXPECT_EQ(field->selectedRange(), (Range{3, 0}));
    field->deleteBackward();
    EXPECT_EQ(field->text(), "h");
    answers->change = false;
    field->insertText("x");
    EXPECT_EQ(field->text(), "h");
    // The deletion asks for both halves of the emoji at once, 1+2. The refused x is asked about
    // but gets no "changed" after it, and setText logs nothing.
    EXPECT_EQ(answers->log, (std::vector<std::string>{"change 1+2 ", "changed", "change 1+0 x"}));

    field->setClearButtonMode(ui::TextFieldViewMode::Always);
    answers->clear = false;
    // The field spans x 10 to 210 in the window, so 200 lies 10 points inside its right end, on
    // the clear button.
    window->tap({200, 20});
    EXPECT_EQ(field->text(), "h");
    answers->clear = true;
    window->tap({200, 20});
    EXPECT_EQ(field->text(), "");
    // Even in Always mode an empty field shows no clear button.
    EXPECT_FALSE(field->isClearButtonShown());
}

}  // namespace
