/*
 * Checks the layout, the selection and the editing of a multi-line text view. The layout tests set
 * a text and read back the lines, comparing their character ranges and frames with the width, the
 * content size and the exclusion rectangles. The other tests set a selection or typing attributes
 * first, because an insertion takes its place and its look from them. Positions in the text are
 * UTF-16 units throughout.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/ui/Application.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/TextView.h"
#include "platform/ui/Window.h"
#include "tests/platform/ui/InterfaceState.h"
#include "tests/support/ManualTime.h"

namespace {

using foundation::Range;
using graphics::Rect;

class TextViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_shared<ui::Window>(Rect(0, 0, 320, 480));
        view = std::make_shared<ui::TextView>(Rect(0, 0, 200, 300));
        // With no inset the lines can use the full 200 points from x 0, and the width and
        // exclusion checks count on those numbers.
        view->setTextContainerInset({0, 0, 0, 0});
        window->addSubview(view);
    }
    testsupport::ManualTime time;
    testsupport::ScopedInterfaceState state;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<ui::TextView> view;
};

TEST_F(TextViewTest, TextWrapsInTheWidthAndTheContentGrowsWithIt) {
    view->setText("one two three four five six seven eight nine ten eleven twelve");
    ASSERT_GT(view->lines().size(), 1u);
    // Holds where the next line must start. A gap or an overlap between two lines fails inside the
    // loop, and characters missing after the last line fail the length check below it.
    std::size_t next = 0;
    for (const auto& line : view->lines()) {
        EXPECT_EQ(line.range.location, next);  // every character on exactly one line
        // The small tolerance absorbs floating-point rounding in the summed widths.
        EXPECT_LE(line.frame.maxX(), 200 + 1e-9);
        next = line.range.end();
    }
    EXPECT_EQ(next, foundation::utf16Length(view->text()));
    EXPECT_DOUBLE_EQ(view->contentSize().height, view->lines().back().frame.maxY());
    // A final line break opens a line for the cursor below the last.
    const double before = view->contentSize().height;
    view->setText(view->text() + "\n");
    EXPECT_GT(view->contentSize().height, before);
    EXPECT_DOUBLE_EQ(view->caretRectForIndex(foundation::utf16Length(view->text())).minY(),
                     view->lines().back().frame.maxY());
}

TEST_F(TextViewTest, TextFlowsAroundExclusionRectangles) {
    const std::string words = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron";
    view->setText(words);
    const std::size_t plainLines = view->lines().size();
    // A picture in the top left corner: the lines beside it start to its right and are shorter.
    view->setExclusionRects({Rect(0, 0, 100, 40)});
    const auto& lines = view->lines();
    // Beside the picture only 200 - 100 = 100 points are left, so the same words need more lines
    // than before.
    ASSERT_GT(lines.size(), plainLines);
    for (const auto& line : lines) {
        // The top edge of a line decides: one that starts at y 40 or lower has cleared the picture
        // and goes back to x 0.
        if (line.frame.minY() < 40) {
            EXPECT_GE(line.frame.minX(), 100);
        } else {
            EXPECT_EQ(line.frame.minX(), 0);
        }
    }
    // A rectangle across the whole width pushes the text below it.
    view->setExclusionRects({Rect(0, 0, 200, 50)});
    EXPECT_GE(view->lines().front().frame.minY(), 50);
}

TEST_F(TextViewTest, SelectionStaysWithinTheTextAndOffSurrogateHalves) {
    view->setText("a😀b");
    // In this text a is unit 0, the emoji units 1 and 2, and b unit 3, for a length of 4. A cursor
    // at 2 would split the emoji and moves back to 1, while the range 2+1 widens to 1+2. Past the
    // end, 3+9 is cut to 3+1 and 9+9 becomes a cursor at 4.
    struct Case {
        Range asked, expected;
    } cases[] = {
        {{0, 0}, {0, 0}}, {{2, 0}, {1, 0}}, {{2, 1}, {1, 2}}, {{1, 2}, {1, 2}}, {{3, 9}, {3, 1}}, {{9, 9}, {4, 0}},
    };
    for (const auto& c : cases) {
        view->setSelectedRange(c.asked);
        EXPECT_EQ(view->selectedRange(), c.expected) << c.asked.location << "+" << c.asked.length;
    }
}

TEST_F(TextViewTest, TypingUsesTheTypingAttributesAndAReadOnlyViewTakesNone) {
    view->setText("ab");
    graphics::TextAttributes typing = view->typingAttributes();
    typing.foregroundColor = graphics::Color(1, 0, 0, 1);
    // The typing attributes affect later insertions only: X at index 1 turns red, and the a
    // already at index 0 keeps its colour.
    view->setTypingAttributes(typing);
    view->setSelectedRange({1, 0});
    view->insertText("X");
    EXPECT_EQ(view->text(), "aXb");
    EXPECT_EQ(view->attributedText().attributesAt(1).foregroundColor, graphics::Color(1, 0, 0, 1));
    EXPECT_NE(view->attributedText().attributesAt(0).foregroundColor, graphics::Color(1, 0, 0, 1));
    EXPECT_EQ(view->selectedRange(), (Range{2, 0}));

    view->setEditable(false);
    // The cursor is still at 2, after X, so in an editable view both calls would change the text.
    view->insertText("Y");
    view->deleteBackward();
    EXPECT_EQ(view->text(), "aXb");
    EXPECT_FALSE(view->becomeFirstResponder());
}

}  // namespace
