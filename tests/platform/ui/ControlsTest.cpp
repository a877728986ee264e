/*
 * Taps ready-made controls through a window and checks both their values and how often they report
 * a change. The fixture's add helper places a control in the window and hooks a shared counter to
 * its value-changed event, so a test can tell a change made by a finger, which is counted, from
 * one made by code, which is not. Layout follows from the frames given, and taps are aimed at
 * points worked out from them. The last test needs no window: it builds controls by class name and
 * sets their properties through the registry.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Application.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Switch.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/ViewClassRegistry.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/Window.h"
#include "tests/support/ManualTime.h"

namespace {

using graphics::Point;
using graphics::Rect;

class ControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::Application::resetShared();
        window = std::make_shared<ui::Window>(Rect(0, 0, 320, 480));
    }
    void TearDown() override { ui::Application::resetShared(); }
    // Returns the control with its own type, so that a test can create, place and keep it in one
    // line. Anything that is not a Control is placed without being counted.
    template <class T>
    std::shared_ptr<T> add(std::shared_ptr<T> control) {
        window->addSubview(control);
        if (auto* c = dynamic_cast<ui::Control*>(control.get()))
            c->addAction(ui::ControlEventValueChanged, [this](ui::Control&) { ++changes; });
        return control;
    }
    // Taps well apart in time, so that no two count as a double tap.
    void tap(Point p) {
        window->tap(p);
        time.advance(1);
    }
    testsupport::ManualTime time;
    std::shared_ptr<ui::Window> window;
    int changes = 0;
};

TEST_F(ControlsTest, SwitchFlipsOnATapButNotFromCode) {
    auto toggle = add(std::make_shared<ui::Switch>(Rect(10, 10, 100, 100)));
    // The switch keeps the origin but not the size asked for: 100 by 100 becomes its fixed 51 by
    // 31.
    EXPECT_EQ(toggle->frame(), Rect(10, 10, 51, 31));
    toggle->setOn(true);
    EXPECT_EQ(changes, 0);
    tap({30, 20});
    EXPECT_FALSE(toggle->isOn());
    EXPECT_EQ(changes, 1);
    // A touch that starts on the switch but is lifted elsewhere must neither flip it nor count as
    // a change.
    window->injectTouch(ui::TouchPhase::Began, {30, 20});
    window->injectTouch(ui::TouchPhase::Moved, {300, 400});
    window->injectTouch(ui::TouchPhase::Ended, {300, 400});
    EXPECT_FALSE(toggle->isOn());
    EXPECT_EQ(changes, 1);
}

TEST_F(ControlsTest, StepperStaysInItsRangeOrWraps) {
    auto stepper = add(std::make_shared<ui::Stepper>(Rect(10, 100, 94, 29)));
    stepper->setMinimumValue(1);
    stepper->setMaximumValue(3);
    EXPECT_DOUBLE_EQ(stepper->value(), 1);
    // The rows build on each other: value and change count carry over from one to the next. The
    // stepper covers x 10 to 104, so 20 falls on its minus half and 90 on its plus half.
    struct Case {
        double x;
        bool wraps;
        double expected;
        int changes;
    } cases[] = {
        {20, false, 1, 0},  // minus at the minimum: nothing
        {90, false, 2, 1}, {90, false, 3, 2},
        {90, false, 3, 2},  // plus at the maximum: nothing
        {90, true, 1, 3},   // wraps to the minimum
        {20, true, 3, 4},   // and back to the maximum
    };
    for (const auto& c : cases) {
        stepper->setWraps(c.wraps);
        tap({c.x, 110});
        EXPECT_DOUBLE_EQ(stepper->value(), c.expected) << c.x << " " << c.wraps;
        EXPECT_EQ(changes, c.changes);
    }
    // A value set from code is held at the maximum even though the last row left wrapping on: 40
    // becomes 3 and does not wrap.
    stepper->setValue(40);
    EXPECT_DOUBLE_EQ(stepper->value(), 3);
}

TEST_F(ControlsTest, SegmentedControlSelectsTheTappedSegmentOnce) {
    auto segments = add(std::make_shared<ui::SegmentedControl>(std::vector<std::string>{"Day", "Week", "Month"}));
    // Three segments share 300 points, 100 each, so x 250 falls in the third one, which covers 210
    // to 310.
    segments->setFrame(Rect(10, 200, 300, 29));
    EXPECT_EQ(segments->selectedSegmentIndex(), ui::SegmentedControl::kNoSegment);
    tap({250, 210});
    EXPECT_EQ(segments->selectedSegmentIndex(), 2);
    tap({250, 210});
    // The second tap hits the segment already selected and reports nothing.
    EXPECT_EQ(changes, 1);
    segments->insertSegment("Year", 0);
    // Inserting in front moves the selection from 2 to 3, so the same segment stays selected.
    EXPECT_EQ(segments->selectedSegmentIndex(), 3);
    EXPECT_EQ(segments->titleForSegment(0), "Year");
    // There are four segments now. An index outside them clears the selection and is not moved to
    // the nearest one.
    segments->setSelectedSegmentIndex(7);
    EXPECT_EQ(segments->selectedSegmentIndex(), ui::SegmentedControl::kNoSegment);
    segments->setMomentary(true);
    tap({20, 210});
    EXPECT_EQ(segments->selectedSegmentIndex(), ui::SegmentedControl::kNoSegment);
    // A momentary control still reports the tap, although it keeps no segment selected afterwards.
    EXPECT_EQ(changes, 2);
}

TEST_F(ControlsTest, PageControlStepsTowardsTheTappedSideWithinItsPages) {
    auto pages = add(std::make_shared<ui::PageControl>(Rect(0, 300, 320, 37)));
    pages->setNumberOfPages(3);
    // Only pages 0 to 2 exist, so 5 becomes 2. Being set from code, it is not counted either.
    pages->setCurrentPage(5);
    EXPECT_EQ(pages->currentPage(), 2);
    // The row is 39 points wide, three dots of 7 with 18 points between them, so it starts at
    // 140.5, rounded to 141. The dots are centred in the height of 37: (37 - 7) / 2 = 15.
    EXPECT_EQ(pages->dotRect(0), Rect(std::round((320 - 39) / 2.0), 15, 7, 7));
    tap({300, 318});  // right of the last page: nothing
    EXPECT_EQ(changes, 0);
    tap({20, 318});
    tap({20, 318});
    tap({20, 318});
    EXPECT_EQ(pages->currentPage(), 0);
    // Three taps on the left lead from page 2 to 1 to 0. The third finds no page and reports
    // nothing.
    EXPECT_EQ(changes, 2);
    pages->setHidesForSinglePage(true);
    EXPECT_FALSE(pages->isHidden());
    pages->setNumberOfPages(1);
    EXPECT_TRUE(pages->isHidden());
}

TEST_F(ControlsTest, ToolbarSharesTheRoomAmongFlexibleSpacesAndItemsRunTheirActions) {
    auto toolbar = add(std::make_shared<ui::Toolbar>(Rect(0, 436, 320, 44)));
    std::vector<std::string> tapped;
    auto cancel = std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::Cancel,
                                                      [&](ui::BarButtonItem& i) { tapped.push_back(i.title()); });
    auto fixed = std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::FixedSpace);
    fixed->setWidth(30);
    auto done = std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::Done,
                                                    [&](ui::BarButtonItem& i) { tapped.push_back(i.title()); });
    toolbar->setItems({cancel, fixed, std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::FlexibleSpace), done});
    toolbar->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(cancel->view()->x(), 12);
    // The flexible space takes up all the room left over, which pushes the last item against the
    // right margin: 320 - 12 = 308.
    EXPECT_NEAR(done->view()->xwidth(), 308, 1);
    // Four items but two views: the spaces take up room without having a view.
    EXPECT_EQ(toolbar->subviews().size(), 2u);

    // Starting from the item's own view keeps the tap on target however wide the titles turn out.
    tap(done->view()->convertPointTo({5, 5}, nullptr));
    done->setEnabled(false);
    tap(done->view()->convertPointTo({5, 5}, nullptr));
    tap(cancel->view()->convertPointTo({5, 5}, nullptr));
    EXPECT_EQ(tapped, (std::vector<std::string>{"Done", "Cancel"}));
}

TEST(ControlClassesTest, InterfaceFilesCanBuildThemByNameWithTheirProperties) {
    auto& registry = ui::ViewClassRegistry::shared();
    // False means either that the class has no such property or that its setter refused the value,
    // so one check covers the lookup and the conversion.
    auto set = [&](const std::string& cls, ui::View& view, const std::string& property, foundation::Value value) {
        const auto* found = registry.findProperty(cls, property);
        return found && found->setter(view, value);
    };
    auto label = std::dynamic_pointer_cast<ui::Label>(registry.make("Label", Rect(0, 0, 100, 20)));
    // The cast gives null for a missing or different class, so the test stops here before the
    // label is used.
    ASSERT_TRUE(label);
    EXPECT_TRUE(set("Label", *label, "text", foundation::Value(std::string("Hello"))));
    EXPECT_TRUE(set("Label", *label, "numberOfLines", foundation::Value(0.0)));
    // A word that names no alignment is refused by the setter.
    EXPECT_FALSE(set("Label", *label, "textAlignment", foundation::Value(std::string("sideways"))));
    EXPECT_EQ(label->text(), "Hello");
    EXPECT_EQ(label->numberOfLines(), 0);
    auto button = std::dynamic_pointer_cast<ui::Button>(registry.make("Button", Rect(0, 0, 100, 20)));
    ASSERT_TRUE(button);
    EXPECT_TRUE(set("Button", *button, "title", foundation::Value(std::string("Go"))));
    EXPECT_TRUE(set("Button", *button, "enabled", foundation::Value(false)));
    EXPECT_EQ(button->currentTitle(), "Go");
    EXPECT_FALSE(button->isEnabled());
    auto toggle = std::dynamic_pointer_cast<ui::Switch>(registry.make("Switch", Rect()));
    ASSERT_TRUE(toggle);
    EXPECT_TRUE(set("Switch", *toggle, "on", foundation::Value(true)));
    EXPECT_TRUE(toggle->isOn());
    for (const char* name : {"ImageView", "Stepper", "SegmentedControl", "PageControl"}) {
        EXPECT_TRUE(registry.make(name, Rect())) << name;
    }
}

}  // namespace
