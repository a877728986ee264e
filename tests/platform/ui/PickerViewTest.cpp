/*
 * Works picker wheels and date pickers with injected touches and time moved by hand, and checks
 * where each wheel rests and what is reported. A touch moves a wheel, passing time lets it glide
 * and settle on a row, and only then does the delegate or the date picker's action hear of it;
 * rows selected from code stay silent. Date pickers are tested through their inner picker view, so
 * a tap on a wheel has to come back as a changed date. Touch points are computed from the default
 * row height and a wheel's center, where the selected row lies.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Locale.h"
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

// Serves as data source and delegate at once. Rows and widths are indexed by the same component,
// so both need an entry for each wheel. A pick is logged as "component:row", so row 3 of the first
// wheel gives "0:3". Tests that change rows must reload the component afterwards.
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
    // A quick drag; held still before lifting, the wheel does not fling. Then the wheel is left to settle.
    void drag(Point from, Point to, bool hold = true) {
        flick(from, to, hold);
        settle();
    }
    // The finger covers the way in five equal steps of 1/60 s, about 0.08 s in all. Lifted right
    // after the last step, it leaves the wheel with speed, and the caller decides how much time
    // passes next.
    void flick(Point from, Point to, bool hold = false) {
        window->injectTouch(TouchPhase::Began, from);
        for (int i = 1; i <= 5; ++i) {
            time.advance(1.0 / 60);
            window->injectTouch(TouchPhase::Moved, {from.x + (to.x - from.x) * i / 5, from.y + (to.y - from.y) * i / 5});
        }
        // The pause and the repeated position make the latest movement zero, so no speed is left
        // at the lift.
        if (hold) {
            time.advance(0.2);
            window->injectTouch(TouchPhase::Moved, to);
        }
        window->injectTouch(TouchPhase::Ended, to);
    }
    // A tapped row glides to the middle, so the pick is complete only after settling.
    void tap(Point p) {
        window->tap(p);
        settle();
    }
    // Five seconds outlast the glides in these tests; a flick test confirms that the wheel has
    // stopped by then.
    void settle() { time.advance(5); }
    testsupport::ManualTime time;
    // Pins time zone and locale, since the hour wheels and the expected dates depend on them.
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
    // 37 + 100 + 8 = 145. The third wheel starts at 145 + 50 + 8 = 203, so the touches below at x
    // = 80, 170 and 250 each fall on a different wheel.
    EXPECT_EQ(picker->rectForComponent(1).minX(), 145);
    EXPECT_EQ(picker->rowSizeForComponent(2), (graphics::Size{80, ui::PickerView::kDefaultRowHeight}));

    const double row = ui::PickerView::kDefaultRowHeight;
    // Dragging up brings later rows to the middle. The drag is held at its end, so it moves
    // exactly three rows.
    drag({80, 150}, {80, 150 - 3 * row});  // up by three rows
    EXPECT_EQ(picker->selectedRowInComponent(0), 3);
    // 108 is the middle of the 216 point height, so one row height further down is row 1.
    tap({170, 108 + row});  // one row below the band of the second wheel
    EXPECT_EQ(picker->selectedRowInComponent(1), 1);
    drag({250, 100}, {250, 100 - 40 * row});  // far past the end: the last row
    EXPECT_EQ(picker->selectedRowInComponent(2), 7);
    drag({250, 100}, {250, 100 - 40 * row});  // nothing changes: nothing reported
    EXPECT_EQ(wheels->picks, (std::vector<std::string>{"0:3", "1:1", "2:7"}));

    picker->selectRow(99, 0, false);  // from code: clamped, not reported
    EXPECT_EQ(picker->selectedRowInComponent(0), 19);
    // Row 19 is selected when the wheel shrinks to four rows, so the reload has to pull the
    // selection back to row 3.
    wheels->rows[0] = 4;
    picker->reloadComponent(0);
    EXPECT_EQ(picker->selectedRowInComponent(0), 3);
    // A wheel without rows has no valid selection, which reads as -1.
    wheels->rows[0] = 0;
    picker->reloadComponent(0);
    EXPECT_EQ(picker->selectedRowInComponent(0), -1);
    // Still the three picks made by touch: neither selectRow nor the reloads added one.
    EXPECT_EQ(wheels->picks.size(), 3u);
}

TEST_F(PickerViewTest, TheMonthModeHasMonthAndYearWheelsAndPicksTheFirstOfTheMonth) {
    testsupport::ScopedCalendarSettings settings("UTC", "en_US");
    auto picker = std::make_shared<ui::DatePicker>(Rect(0, 0, 320, 216));
    picker->setDatePickerMode(ui::DatePickerMode::MonthAndYear);
    picker->setMinimumDate(utcDate(1970, 1, 1));
    picker->setMaximumDate(utcDate(2024, 6, 15, 12));
    picker->setDate(utcDate(2023, 3, 1));
    window->addSubview(picker);
    // The layout gives the wheels their places; the touch points below are computed from them.
    window->layoutIfNeeded();
    auto& wheels = *picker->pickerView();
    ASSERT_EQ(wheels.numberOfComponents(), 2u);
    EXPECT_EQ(wheels.numberOfRowsInComponent(1), 55u);  // 1970 ... 2024
    // Month rows count from zero, so March is row 2, and the tap two rows lower picks row 4, May.
    EXPECT_EQ(wheels.selectedRowInComponent(0), 2);
    const double row = ui::PickerView::kDefaultRowHeight;
    const auto month = wheels.rectForComponent(0).center();
    tap({month.x, month.y + 2 * row});
    EXPECT_EQ(picker->date(), utcDate(2023, 5, 1));
}

TEST_F(PickerViewTest, ADatePickerKeepsItsDateWithinTheLimitsAndReportsPicks) {
    auto picker = std::make_shared<ui::DatePicker>(Rect(0, 0, 320, 216));
    picker->setDatePickerMode(ui::DatePickerMode::Date);
    picker->setMinimumDate(utcDate(2020, 1, 1));
    picker->setMaximumDate(utcDate(2024, 6, 15, 12));
    picker->setDate(utcDate(2019, 3, 31, 8, 30));  // before the minimum
    // The whole date is replaced by the minimum, so the time of 8:30 is gone as well.
    EXPECT_EQ(picker->date(), utcDate(2020, 1, 1));
    picker->setDate(utcDate(2021, 3, 31, 8, 30));
    int changes = 0;
    // Added after the dates are set from code, so the count covers only what the touches below
    // cause.
    picker->addAction(ui::ControlEventValueChanged, [&](ui::Control&) { ++changes; });
    window->addSubview(picker);
    window->layoutIfNeeded();
    ASSERT_EQ(picker->pickerView()->superview(), picker);  // where a skin finds the wheels
    auto& wheels = *picker->pickerView();
    ASSERT_EQ(wheels.numberOfComponents(), 3u);
    EXPECT_EQ(wheels.numberOfRowsInComponent(2), 5u);  // 2020 ... 2024
    EXPECT_EQ(wheels.selectedRowInComponent(0), 2);     // March
    // Day rows count from zero too: row 30 is the 31st.
    EXPECT_EQ(wheels.selectedRowInComponent(1), 30);

    const double row = ui::PickerView::kDefaultRowHeight;
    auto centre = [&](std::size_t c) { return wheels.rectForComponent(c).center(); };
    // March 31 to February: the day becomes the month's last.
    tap({centre(0).x, centre(0).y - row});
    EXPECT_EQ(picker->date(), utcDate(2021, 2, 28, 8, 30));
    // Past the maximum year and month: back to the maximum.
    drag(centre(2), {centre(2).x, centre(2).y - 5 * row});
    // February is row 1, and nine rows on is November 2024, past the maximum. The date goes back
    // to June 15 and the month wheel has to turn back to row 5 with it.
    drag(centre(0), {centre(0).x, centre(0).y - 9 * row});
    EXPECT_EQ(picker->date(), utcDate(2024, 6, 15, 12));
    EXPECT_EQ(wheels.selectedRowInComponent(0), 5);
    // One change each for the tap and the two drags; the correction to the maximum is not reported
    // separately.
    EXPECT_EQ(changes, 3);

    // Minutes by five in the time mode.
    picker->setDatePickerMode(ui::DatePickerMode::Time);
    // 60 / 5 gives 12 rows. The 7 below does not divide 60 evenly, and the wheel then shows every
    // minute.
    picker->setMinuteInterval(5);
    EXPECT_EQ(wheels.numberOfRowsInComponent(1), 12u);
    picker->setMinuteInterval(7);
    EXPECT_EQ(wheels.numberOfRowsInComponent(1), 60u);
}

TEST_F(PickerViewTest, AFlickTurnsOnAndSettlesOnARowBeforeTheDelegateHears) {
    auto wheels = std::make_shared<Wheels>();
    // Sixty rows leave the flick room to run out before the wheel reaches its end.
    wheels->rows = {60};
    wheels->widths = {100};
    auto picker = std::make_shared<ui::PickerView>(Rect(0, 0, 320, 216));
    picker->setDataSource(wheels);
    picker->setDelegate(wheels);
    window->addSubview(picker);
    const double row = ui::PickerView::kDefaultRowHeight;

    flick({160, 150}, {160, 150 - 2 * row});
    // Read before any time passes, so this is the finger's own travel of two rows.
    const double released = picker->positionOfComponent(0);
    EXPECT_NEAR(released, 2, 0.01);
    EXPECT_TRUE(picker->isMoving(0));
    time.advance(0.1);
    const double early = picker->positionOfComponent(0);
    EXPECT_GT(early, released);
    EXPECT_TRUE(wheels->picks.empty());
    // While the wheel turns, the selection stays at the old row, although the position is already
    // past 2.
    EXPECT_EQ(picker->selectedRowInComponent(0), 0);
    // Slowing down: the next tenth of a second covers less than the first.
    time.advance(0.1);
    EXPECT_LT(picker->positionOfComponent(0) - early, early - released);

    settle();
    EXPECT_FALSE(picker->isMoving(0));
    const double rest = picker->positionOfComponent(0);
    EXPECT_EQ(rest, std::round(rest));
    // The flick must carry the wheel more than one row beyond the release, or the glide would not
    // be proven.
    EXPECT_GT(rest, 3);
    EXPECT_EQ(picker->selectedRowInComponent(0), long(rest));
    // The rows passed on the way are not reported, only the one it rests on.
    EXPECT_EQ(wheels->picks, (std::vector<std::string>{"0:" + std::to_string(long(rest))}));

    // A finger on a turning wheel stops it; it settles on the row nearest to where it stopped.
    wheels->picks.clear();
    flick({160, 150}, {160, 150 + 2 * row});
    // A short wait, so that the wheel is still turning when the finger comes down.
    time.advance(0.05);
    window->injectTouch(TouchPhase::Began, {160, 108});
    const double held = picker->positionOfComponent(0);
    time.advance(0.5);
    EXPECT_EQ(picker->positionOfComponent(0), held);
    // The finger lifts in the middle of the wheel without having moved, so it asks for no other
    // row and only the settling remains.
    window->injectTouch(TouchPhase::Ended, {160, 108});
    settle();
    EXPECT_EQ(picker->selectedRowInComponent(0), long(std::round(held)));
    EXPECT_EQ(wheels->picks.size(), 1u);

    // From code, animated: the row is selected at once, the wheel glides there, the delegate hears nothing.
    wheels->picks.clear();
    picker->selectRow(40, 0, true);
    EXPECT_EQ(picker->selectedRowInComponent(0), 40);
    // Half way through the glide the position lies between the old row and 40, while the selection
    // already says 40.
    time.advance(ui::PickerView::kSettleDuration / 2);
    EXPECT_GT(picker->positionOfComponent(0), held);
    EXPECT_LT(picker->positionOfComponent(0), 40);
    settle();
    EXPECT_EQ(picker->positionOfComponent(0), 40);
    EXPECT_TRUE(wheels->picks.empty());
}

TEST_F(PickerViewTest, TheHourWheelFollowsTheLocalesClock) {
    auto picker = std::make_shared<ui::DatePicker>(Rect(0, 0, 320, 216));
    picker->setDatePickerMode(ui::DatePickerMode::Time);
    picker->setDate(utcDate(2021, 3, 31, 15, 20));
    window->addSubview(picker);
    window->layoutIfNeeded();
    auto& wheels = *picker->pickerView();
    // Titles are asked of the delegate that the date picker gave its inner wheels, as the wheels
    // themselves would.
    auto title = [&](std::size_t row, std::size_t c) { return picker->pickerView()->delegate()->titleForRow(wheels, row, c); };

    // en_US: 12, 1 ... 11 and a wheel of AM and PM.
    ASSERT_TRUE(picker->usesTwelveHourClock());
    ASSERT_EQ(wheels.numberOfComponents(), 3u);
    EXPECT_EQ(wheels.numberOfRowsInComponent(0), 12u);
    EXPECT_EQ(title(0, 0), "12");
    EXPECT_EQ(title(3, 0), "3");
    EXPECT_EQ(title(0, 2), "AM");
    EXPECT_EQ(title(1, 2), "PM");
    // 12 stands at row 0, so the row is the hour modulo 12: 15 gives row 3, and PM is row 1 of the
    // last wheel.
    EXPECT_EQ(wheels.selectedRowInComponent(0), 3);
    EXPECT_EQ(wheels.selectedRowInComponent(2), 1);
    const Rect last = wheels.rectForComponent(2);
    // The added AM/PM wheel must not push the others out of the picker's 320 points.
    EXPECT_LE(last.maxX(), 320);
    EXPECT_GE(wheels.rectForComponent(0).minX(), 0);

    // Turning AM/PM keeps the hour on the clock face; turning the hour keeps the half of the day.
    tap({last.midX(), last.midY() - ui::PickerView::kDefaultRowHeight});
    EXPECT_EQ(picker->date(), utcDate(2021, 3, 31, 3, 20));
    const Rect hours = wheels.rectForComponent(0);
    // Three rows up from 3 is the row titled 12, which in the AM half means hour 0.
    tap({hours.midX(), hours.midY() - 3 * ui::PickerView::kDefaultRowHeight});
    EXPECT_EQ(picker->date(), utcDate(2021, 3, 31, 0, 20));

    // de_DE: 00 ... 23, no AM/PM; the wheels change with the locale.
    foundation::Locale::setCurrent(foundation::Locale("de_DE"));
    EXPECT_FALSE(picker->usesTwelveHourClock());
    ASSERT_EQ(wheels.numberOfComponents(), 2u);
    EXPECT_EQ(wheels.numberOfRowsInComponent(0), 24u);
    picker->setDate(utcDate(2021, 3, 31, 15, 20));
    EXPECT_EQ(wheels.selectedRowInComponent(0), 15);
    EXPECT_EQ(title(15, 0), "15");

    picker->setDatePickerMode(ui::DatePickerMode::DateAndTime);
    foundation::Locale::setCurrent(foundation::Locale("en_US"));
    // With the date added and the twelve-hour clock back there are four wheels, and they still
    // have to fit the same width.
    ASSERT_EQ(wheels.numberOfComponents(), 4u);
    EXPECT_LE(wheels.rectForComponent(3).maxX(), 320);
    EXPECT_GE(wheels.rectForComponent(0).minX(), 0);
}

}  // namespace
