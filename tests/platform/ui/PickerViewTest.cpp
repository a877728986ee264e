#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Application.h"
#include "platform/ui/DatePicker.h"
#include "platform/ui/PickerView.h"
#include "platform/ui/Window.h"
#include "tests/support/DateFixtures.h"
#include "tests/support/ManualTime.h"
#include "tests/support/ScopedCalendarSettings.h"

namespace {

using graphics::Point;
using graphics::Rect;
using testsupport::utcDate;
using ui::TouchPhase;

struct Wheels : ui::PickerViewDataSource, ui::PickerViewDelegate {
    std::vector<std::size_t> rows{20, 5, 8};
    std::vector<double> widths{100, 50, 80};
    std::vector<std::string> picks;
    std::size_t numberOfComponents(ui::PickerView&) override { return rows.size(); }
    std::size_t numberOfRowsInComponent(ui::PickerView&, std::size_t c) override { return rows[c]; }
    double widthForComponent(ui::PickerView&, std::size_t c) override { return widths[c]; }
    std::string titleForRow(ui::PickerView&, std::size_t row, std::size_t) override { return std::to_string(row); }
    void didSelectRow(ui::PickerView&, std::size_t row, std::size_t c) override {
        picks.push_back(std::to_string(c) + ":" + std::to_string(row));
    }
};

class PickerViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::Application::resetShared();
        window = std::make_shared<ui::Window>(Rect(0, 0, 320, 480));
    }
    void TearDown() override { ui::Application::resetShared(); }
    void drag(Point from, Point to) {
        window->injectTouch(TouchPhase::Began, from);
        for (int i = 1; i <= 5; ++i) {
            time.advance(1.0 / 60);
            window->injectTouch(TouchPhase::Moved, {from.x + (to.x - from.x) * i / 5, from.y + (to.y - from.y) * i / 5});
        }
        window->injectTouch(TouchPhase::Ended, to);
    }
    testsupport::ManualTime time;
    testsupport::ScopedCalendarSettings settings{"UTC", "en_US"};
    std::shared_ptr<ui::Window> window;
};

TEST_F(PickerViewTest, WheelsAreCentredAndTurnByDragsAndTaps) {
    auto wheels = std::make_shared<Wheels>();
    auto picker = std::make_shared<ui::PickerView>(Rect(0, 0, 320, 216));
    picker->setDataSource(wheels);
    picker->setDelegate(wheels);
    window->addSubview(picker);
    ASSERT_EQ(picker->numberOfComponents(), 3u);
    // 230 points of wheels and two gaps of 8, centred in 320.
    EXPECT_EQ(picker->rectForComponent(0), Rect(37, 0, 100, 216));
    EXPECT_EQ(picker->rectForComponent(1).minX(), 145);
    EXPECT_EQ(picker->rowSizeForComponent(2), (graphics::Size{80, ui::PickerView::kDefaultRowHeight}));

    const double row = ui::PickerView::kDefaultRowHeight;
    drag({80, 150}, {80, 150 - 3 * row});  // up by three rows
    EXPECT_EQ(picker->selectedRowInComponent(0), 3);
    window->tap({170, 108 + row});  // one row below the band of the second wheel
    EXPECT_EQ(picker->selectedRowInComponent(1), 1);
    drag({250, 100}, {250, 100 - 40 * row});  // far past the end: the last row
    EXPECT_EQ(picker->selectedRowInComponent(2), 7);
    drag({250, 100}, {250, 100 - 40 * row});  // nothing changes: nothing reported
    EXPECT_EQ(wheels->picks, (std::vector<std::string>{"0:3", "1:1", "2:7"}));

    picker->selectRow(99, 0, false);  // from code: clamped, not reported
    EXPECT_EQ(picker->selectedRowInComponent(0), 19);
    wheels->rows[0] = 4;
    picker->reloadComponent(0);
    EXPECT_EQ(picker->selectedRowInComponent(0), 3);
    wheels->rows[0] = 0;
    picker->reloadComponent(0);
    EXPECT_EQ(picker->selectedRowInComponent(0), -1);
    EXPECT_EQ(wheels->picks.size(), 3u);
}

TEST_F(PickerViewTest, ADatePickerKeepsItsDateWithinTheLimitsAndReportsPicks) {
    auto picker = std::make_shared<ui::DatePicker>(Rect(0, 0, 320, 216));
    picker->setDatePickerMode(ui::DatePickerMode::Date);
    picker->setMinimumDate(utcDate(2020, 1, 1));
    picker->setMaximumDate(utcDate(2024, 6, 15, 12));
    picker->setDate(utcDate(2019, 3, 31, 8, 30));  // before the minimum
    EXPECT_EQ(picker->date(), utcDate(2020, 1, 1));
    picker->setDate(utcDate(2021, 3, 31, 8, 30));
    int changes = 0;
    picker->addAction(ui::ControlEventValueChanged, [&](ui::Control&) { ++changes; });
    window->addSubview(picker);
    window->layoutIfNeeded();
    ASSERT_EQ(picker->pickerView()->superview(), picker);  // where a skin finds the wheels
    auto& wheels = *picker->pickerView();
    ASSERT_EQ(wheels.numberOfComponents(), 3u);
    EXPECT_EQ(wheels.numberOfRowsInComponent(2), 5u);  // 2020 ... 2024
    EXPECT_EQ(wheels.selectedRowInComponent(0), 2);     // March
    EXPECT_EQ(wheels.selectedRowInComponent(1), 30);

    const double row = ui::PickerView::kDefaultRowHeight;
    auto centre = [&](std::size_t c) { return wheels.rectForComponent(c).center(); };
    // March 31 to February: the day becomes the month's last.
    window->tap({centre(0).x, centre(0).y - row});
    EXPECT_EQ(picker->date(), utcDate(2021, 2, 28, 8, 30));
    // Past the maximum year and month: back to the maximum.
    drag(centre(2), {centre(2).x, centre(2).y - 5 * row});
    drag(centre(0), {centre(0).x, centre(0).y - 9 * row});
    EXPECT_EQ(picker->date(), utcDate(2024, 6, 15, 12));
    EXPECT_EQ(wheels.selectedRowInComponent(0), 5);
    EXPECT_EQ(changes, 3);

    // Minutes by five in the time mode.
    picker->setDatePickerMode(ui::DatePickerMode::Time);
    picker->setMinuteInterval(5);
    EXPECT_EQ(wheels.numberOfComponents(), 2u);
    EXPECT_EQ(wheels.numberOfRowsInComponent(1), 12u);
    picker->setMinuteInterval(7);
    EXPECT_EQ(wheels.numberOfRowsInComponent(1), 60u);
}

}  // namespace
