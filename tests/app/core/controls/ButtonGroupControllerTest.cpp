/*
 * Checks a controller that keeps one of several buttons selected, and a button that unfolds into a
 * row of options. The fixture puts three buttons in a window and sends taps through that window,
 * so touch delivery, button actions, group and delegate all take part. The delegate records what
 * it is asked and told, and the tests compare those lists with the state of the buttons.
 * Animations run on a clock that the tests advance by hand.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/core/controls/ButtonGroupController.h"
#include "app/core/controls/MoodExpandableButton.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "tests/support/ManualTime.h"

namespace {

using graphics::Rect;

// The asked list is filled before the answer is given, so a refused tap shows there but not in
// changes. The default -1 for vetoed matches no button, which allows every tap until a test sets
// it.
struct Delegate : ButtonGroupDelegate {
    // Reading the index back from the group shows that the new selection is already stored when
    // the delegate hears of it.
    void buttonGroupSelectionChanged(ButtonGroupController& group) override { changes.push_back(group.selectedButtonIndex()); }
    bool buttonGroup(ButtonGroupController&, long index) override {
        asked.push_back(index);
        return index != vetoed;
    }
    std::vector<long> changes;
    std::vector<long> asked;
    long vetoed = -1;
};

class ButtonGroupTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::Application::resetShared();
        window = std::make_shared<ui::Window>(Rect(0, 0, 320, 480));
        std::vector<std::shared_ptr<ui::Button>> buttons;
        for (int i = 0; i < 3; ++i) {
            buttons.push_back(std::make_shared<ui::Button>(Rect(10 + 100 * i, 400, 80, 44)));
            window->addSubview(buttons.back());
        }
        group.setButtons(buttons);
        group.awakeFromNib();
        group.setDelegate(&delegate);
    }
    void TearDown() override {
        ui::resetAnimations();
        ui::Application::resetShared();
        ui::Screen::resetMain();
    }
    // Hits button i in its middle across: for i = 1, x is 150 in a button spanning 110 to 190, and
    // y 420 lies between 400 and 444.
    void tapButton(int i) { window->tap({50.0 + 100 * i, 420}); }

    testsupport::ManualTime time;
    std::shared_ptr<ui::Window> window;
    ButtonGroupController group;
    Delegate delegate;
};

TEST_F(ButtonGroupTest, TapSelectsOneButtonAndTheSelectedOneTakesNoTouches) {
    group.setSelectedButtonIndex(0);
    EXPECT_TRUE(delegate.changes.empty());
    tapButton(1);
    EXPECT_EQ(group.selectedButtonIndex(), 1);
    EXPECT_EQ(delegate.changes, (std::vector<long>{1}));
    EXPECT_FALSE(group.buttons()[0]->isSelected());
    EXPECT_TRUE(group.buttons()[1]->isSelected());
    EXPECT_FALSE(group.buttons()[1]->isHighlighted());
    EXPECT_FALSE(group.buttons()[1]->isUserInteractionEnabled());
    EXPECT_TRUE(group.buttons()[0]->isUserInteractionEnabled());
    // The selected button takes no touches, so this tap is not even put to the delegate and asked
    // keeps its single entry.
    tapButton(1);
    EXPECT_EQ(delegate.asked, (std::vector<long>{1}));
}

TEST_F(ButtonGroupTest, DelegateCanVetoASelection) {
    group.setSelectedButtonIndex(0);
    delegate.vetoed = 2;
    tapButton(2);
    EXPECT_EQ(delegate.asked, (std::vector<long>{2}));
    EXPECT_TRUE(delegate.changes.empty());
    EXPECT_EQ(group.selectedButtonIndex(), 0);
    EXPECT_TRUE(group.buttons()[0]->isSelected());
    EXPECT_FALSE(group.buttons()[2]->isSelected());
    EXPECT_FALSE(group.buttons()[2]->isHighlighted());
}

TEST_F(ButtonGroupTest, OutOfRangeIndexSelectsNoneAndWidthsFollowTheScreenFamily) {
    // With three buttons the valid indexes are 0 to 2, so these are the values just past each end.
    for (long index : {-1L, 3L}) {
        group.setSelectedButtonIndex(index);
        for (const auto& button : group.buttons()) {
            EXPECT_FALSE(button->isSelected()) << index;
            EXPECT_TRUE(button->isUserInteractionEnabled()) << index;
        }
    }
    ui::Screen::main().selectProfile("iphone12pro-zoomed");
    group.setChangeWidth(true);
    EXPECT_DOUBLE_EQ(group.buttons()[0]->width(), 54);
    ui::Screen::main().selectProfile("iphone8");
    group.setChangeWidth(true);
    EXPECT_DOUBLE_EQ(group.buttons()[2]->width(), 60);
}

TEST_F(ButtonGroupTest, ButtonsOutlivingTheGroupDoNotReachIt) {
    auto button = std::make_shared<ui::Button>(Rect(0, 0, 50, 50));
    {
        ButtonGroupController shortLived;
        shortLived.setButtons({button});
        shortLived.awakeFromNib();
    }
    // The button outlives the group here, and an action left on it would call into a destroyed
    // object.
    EXPECT_EQ(button->allControlEvents(), 0u);
}

class ExpandableButtonTest : public ButtonGroupTest {};

TEST_F(ExpandableButtonTest, UnfoldsFromItsRightEdgeAndFoldsToTheChosenOption) {
    auto expandable = std::make_shared<MoodExpandableButton>(Rect(200, 50, 100, 30));
    window->addSubview(expandable);
    expandable->setOptions({"Standard", "Satellite", "Hybrid"});
    ASSERT_EQ(expandable->buttons().size(), 3u);
    double widths = 0;
    for (const auto& b : expandable->buttons()) widths += b->width();
    EXPECT_EQ(expandable->buttons()[2]->tag(), 2);
    EXPECT_TRUE(expandable->clipsToBounds());

    // Without a selection block, taps do nothing.
    window->tap({215, 65});
    time.advance(1);
    EXPECT_FALSE(expandable->expanded());

    std::vector<long> chosen;
    expandable->setOptionSelectionBlock([&](long index) { chosen.push_back(index); });
    expandable->setExpanded(false);
    // One button with 10 points on each side. The right edge stays at 200 + 100 = 300, so the
    // folded button is found by counting back from there.
    double collapsed = expandable->buttons()[0]->width() + 20;
    EXPECT_NEAR(expandable->width(), collapsed, 1e-9);
    EXPECT_NEAR(expandable->xwidth(), 300, 1e-9);

    // The tap on the folded button unfolds it and also reports the current index, which is why 0
    // is expected in the list.
    window->tap({300 - collapsed / 2, 65});
    time.advance(MoodExpandableButton::kFadeDuration + MoodExpandableButton::kResizeDuration + 0.1);
    EXPECT_TRUE(expandable->expanded());
    EXPECT_EQ(chosen, (std::vector<long>{0}));
    EXPECT_NEAR(expandable->width(), widths + 40, 1e-9);
    EXPECT_NEAR(expandable->xwidth(), 300, 1e-9);
    EXPECT_DOUBLE_EQ(expandable->buttons()[1]->alpha(), 1);

    auto hybrid = expandable->buttons()[2];
    // The point is given in the option's own coordinates and converted to the window's, since the
    // option's place depends on the measured widths.
    window->tap(hybrid->convertPointTo({5, 5}, nullptr));
    time.advance(1);
    EXPECT_FALSE(expandable->expanded());
    EXPECT_EQ(chosen, (std::vector<long>{0, 2}));
    EXPECT_EQ(expandable->currentIndex(), 2);
    EXPECT_NEAR(expandable->width(), hybrid->width() + 20, 1e-9);
    EXPECT_NEAR(hybrid->x(), 10, 1e-9);
    EXPECT_DOUBLE_EQ(expandable->buttons()[0]->alpha(), 0);
    EXPECT_DOUBLE_EQ(hybrid->alpha(), 1);
}

}  // namespace
