/*
 * Keeps one date and mirrors it on the wheels of a picker. The list from wheels() gives each
 * component its meaning; rowFor turns the date into rows and wheelSettled turns rows back into a
 * date, so both must count from the same first year, first day and minute interval. Dates set from
 * code pass through clamped and showDate. A user's turn arrives through Wheels at wheelSettled,
 * which rebuilds, limits and shows the date, then sends the event. A change of mode, clock, bounds
 * or interval reloads the picker before rows are selected.
 */
#include "platform/ui/DatePicker.h"

#include <unicode/dtptngen.h>

#include <algorithm>
#include <memory>

#include "platform/foundation/Calendar.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/IcuSupport.h"
#include "platform/foundation/Locale.h"
#include "platform/ui/ViewClassRegistry.h"

namespace ui {

using foundation::Calendar;
using foundation::CalendarUnit;
using foundation::Date;
using graphics::Rect;

namespace {

// The locale's own pattern for "an hour" tells its clock: h or K for 1-12 / 0-11 with a day period.
bool localeUsesTwelveHourClock(const foundation::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(foundation::icusupport::gregorianLocale(locale), status));
    if (U_FAILURE(status) || !generator) return false;
    // The skeleton j asks for the locale's preferred hour, so the pattern holds H or k for a
    // 24-hour clock and h or K for a 12-hour one.
    const std::string pattern = foundation::icusupport::utf8(generator->getBestPattern(foundation::icusupport::unicode("j"), status));
    if (U_FAILURE(status)) return false;
    // Text between apostrophes is literal: in HH 'h' the last letter is a word, not an hour field.
    // A doubled apostrophe flips the flag twice and so changes nothing.
    bool quoted = false;
    for (char c : pattern) {
        if (c == '\'') quoted = !quoted;
        else if (!quoted && (c == 'h' || c == 'K')) return true;
    }
    return false;
}

}  // namespace

// Answers the picker from the owner's state. It keeps no list of its own but calls wheels()
// afresh, so a component index matches the present mode and clock.
class DatePicker::Wheels : public PickerViewDataSource, public PickerViewDelegate {
public:
    explicit Wheels(DatePicker& owner) : owner_(owner) {}
    std::size_t numberOfComponents(PickerView&) override { return owner_.wheels().size(); }
    std::size_t numberOfRowsInComponent(PickerView&, std::size_t c) override { return owner_.rowsOf(owner_.wheels()[c]); }
    std::string titleForRow(PickerView&, std::size_t row, std::size_t c) override {
        return owner_.titleFor(owner_.wheels()[c], row);
    }
    double widthForComponent(PickerView& picker, std::size_t c) override {
        const auto list = owner_.wheels();
        const double width = picker.bounds().width();
        if (list[c] == Wheel::Month || list[c] == Wheel::DayOfRange) return width * 0.4;
        // The other wheels share what the wide one leaves.
        const double gaps = PickerView::kComponentGap * double(list.size() - 1) + 2 * PickerView::kSideMargin;
        // A wide wheel is always the first of its list, so looking at the front is enough. At
        // width 320 the day wheel takes 128, and hour, minute and AM/PM split the rest less the
        // gaps.
        const double wide = list.front() == Wheel::Month || list.front() == Wheel::DayOfRange ? width * 0.4 : 0;
        const double narrow = double(list.size()) - (wide > 0 ? 1 : 0);
        return std::max(0.0, (width - gaps - wide) / narrow);
    }
    void didSelectRow(PickerView&, std::size_t, std::size_t) override { owner_.wheelSettled(); }

private:
    DatePicker& owner_;
};

DatePicker::DatePicker() : DatePicker(Rect(0, 0, 320, kDefaultHeight)) {}

DatePicker::DatePicker(const Rect& frame)
    : Control(frame), picker_(std::make_shared<PickerView>(Rect(0, 0, frame.width(), frame.height()))),
      wheels_(std::make_shared<Wheels>(*this)), date_(Date::now()),
      twelveHour_(localeUsesTwelveHourClock(foundation::Locale::current())) {
    picker_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    // The delegate and data source must be in place before showDate, which selects rows that they
    // describe.
    picker_->setDelegate(wheels_);
    picker_->setDataSource(wheels_);
    addSubview(picker_);
    showDate();
    localeObserver_ = foundation::NotificationCenter::defaultCenter()->addObserver(
        foundation::kCurrentLocaleDidChangeNotification, [this](const foundation::Notification&) {
            // The clock is read first, as it decides how many wheels and hour rows the reload
            // finds. 15:00, on row 15 of 24, moves to row 3 plus row 1 of the AM/PM wheel.
            twelveHour_ = localeUsesTwelveHourClock(foundation::Locale::current());
            picker_->reloadAllComponents();
            showDate();
        });
}

DatePicker::~DatePicker() = default;

std::vector<DatePicker::Wheel> DatePicker::wheels() const {
    std::vector<Wheel> list;
    switch (mode_) {
        case DatePickerMode::Time: list = {Wheel::Hour, Wheel::Minute}; break;
        case DatePickerMode::Date: return {Wheel::Month, Wheel::Day, Wheel::Year};
        case DatePickerMode::DateAndTime: list = {Wheel::DayOfRange, Wheel::Hour, Wheel::Minute}; break;
        case DatePickerMode::MonthAndYear: return {Wheel::Month, Wheel::Year};
    }
    // This wheel must follow the hour wheel, because wheelSettled goes through the list in order
    // and corrects the hour it has just read. Modes without an hour have already returned.
    if (twelveHour_) list.push_back(Wheel::Meridiem);
    return list;
}

void DatePicker::setDatePickerMode(DatePickerMode mode) {
    mode_ = mode;
    picker_->reloadAllComponents();
    showDate();
}

Date DatePicker::clamped(Date date) const {
    if (minimum_ && date < *minimum_) date = *minimum_;
    if (maximum_ && date > *maximum_) date = *maximum_;
    return date;
}

void DatePicker::setDate(Date date, bool animated) {
    (void)animated;
    // A NaN or infinite date has no place on the wheels, so the old date stays.
    if (!std::isfinite(date.timeIntervalSinceReferenceDate())) return;
    date_ = clamped(date);
    showDate();
}

void DatePicker::setMinimumDate(std::optional<Date> date) {
    minimum_ = date;
    // The bound set last wins: a minimum later than the maximum drags the maximum along, leaving
    // one possible date. The setDate call below then limits the present date to the new bounds.
    if (minimum_ && maximum_ && *maximum_ < *minimum_) maximum_ = minimum_;
    picker_->reloadAllComponents();
    setDate(date_);
}

void DatePicker::setMaximumDate(std::optional<Date> date) {
    maximum_ = date;
    if (minimum_ && maximum_ && *maximum_ < *minimum_) minimum_ = maximum_;
    picker_->reloadAllComponents();
    setDate(date_);
}

void DatePicker::setMinuteInterval(int minutes) {
    // The range test comes first, so 0 never divides. 15 gives rows 0, 15, 30 and 45, while 7
    // becomes 1. The date itself is not rounded: with 15, 10:37 shows as 30 and stays 10:37 until
    // a wheel settles.
    minuteInterval_ = minutes >= 1 && minutes <= 30 && 60 % minutes == 0 ? minutes : 1;
    picker_->reloadAllComponents();
    showDate();
}

// The day on row 0 of the day wheel. Without a minimum it is counted back from date_ and moves
// with it, so wheelSettled must work out the chosen day before it assigns date_.
Date DatePicker::firstDay() const {
    const Calendar calendar = Calendar::current();
    if (minimum_) return calendar.startOfDay(*minimum_);
    return calendar.dateByAdding(CalendarUnit::Day, -kDaysAround, calendar.startOfDay(date_)).value_or(date_);
}

std::size_t DatePicker::rowsOf(Wheel wheel) const {
    const Calendar calendar = Calendar::current();
    switch (wheel) {
        case Wheel::Month: return 12;
        // The same for every month; wheelSettled pulls back a day that the month lacks.
        case Wheel::Day: return 31;
        case Wheel::Year: {
            const int first = minimum_ ? calendar.component(CalendarUnit::Year, *minimum_) : kFirstYear;
            const int last = maximum_ ? calendar.component(CalendarUnit::Year, *maximum_) : kLastYear;
            return std::size_t(std::max(1, last - first + 1));
        }
        case Wheel::Hour: return twelveHour_ ? 12 : 24;
        case Wheel::Meridiem: return 2;
        case Wheel::Minute: return std::size_t(60 / minuteInterval_);
        case Wheel::DayOfRange: {
            const Date end = maximum_ ? *maximum_
                                      : calendar.dateByAdding(CalendarUnit::Day, kDaysAround, calendar.startOfDay(date_))
                                            .value_or(date_);
            // Days are counted between starts of days. A minimum of 3 March 18:00 and a maximum of
            // 5 March 09:00 are less than two days apart, yet need 2 + 1 = 3 rows.
            const auto days = calendar.components(CalendarUnit::Day, firstDay(), calendar.startOfDay(end)).day;
            return std::size_t(std::max(0, days.value_or(0)) + 1);
        }
    }
    return 0;
}

std::size_t DatePicker::rowFor(Wheel wheel, Date date) const {
    const Calendar calendar = Calendar::current();
    switch (wheel) {
        case Wheel::Month: return std::size_t(calendar.component(CalendarUnit::Month, date) - 1);
        case Wheel::Day: return std::size_t(calendar.component(CalendarUnit::Day, date) - 1);
        case Wheel::Year: {
            const int first = minimum_ ? calendar.component(CalendarUnit::Year, *minimum_) : kFirstYear;
            return std::size_t(std::max(0, calendar.component(CalendarUnit::Year, date) - first));
        }
        // On a 12-hour clock 0 and 12 both give row 0, which titleFor names 12; 15 gives row 3.
        case Wheel::Hour: return std::size_t(calendar.component(CalendarUnit::Hour, date) % (twelveHour_ ? 12 : 24));
        case Wheel::Meridiem: return calendar.component(CalendarUnit::Hour, date) >= 12 ? 1 : 0;
        case Wheel::Minute: return std::size_t(calendar.component(CalendarUnit::Minute, date) / minuteInterval_);
        case Wheel::DayOfRange: {
            const auto days = calendar.components(CalendarUnit::Day, firstDay(), calendar.startOfDay(date)).day;
            return std::size_t(std::max(0, days.value_or(0)));
        }
    }
    return 0;
}

std::string DatePicker::titleFor(Wheel wheel, std::size_t row) const {
    const Calendar calendar = Calendar::current();
    foundation::DateFormatter formatter;
    auto format = [&](const char* pattern, std::optional<Date> date) {
        if (!date) return std::string();
        formatter.setDateFormat(pattern);
        return formatter.stringFromDate(*date);
    };
    foundation::DateComponents parts;
    switch (wheel) {
        case Wheel::Month:
            // Only the month's name is printed, so one fixed year serves for all twelve.
            parts.year = 2001;
            parts.month = int(row) + 1;
            return format("MMMM", calendar.date(parts));
        case Wheel::Day: return std::to_string(row + 1);
        case Wheel::Year:
            return std::to_string((minimum_ ? calendar.component(CalendarUnit::Year, *minimum_) : kFirstYear) + int(row));
        case Wheel::Hour:
            if (twelveHour_) return std::to_string(row == 0 ? 12 : row);
            return (row < 10 ? "0" : "") + std::to_string(row);
        case Wheel::Meridiem:
            // The locale's names of the two halves of a day.
            parts.year = 2001;
            parts.month = parts.day = 1;
            parts.hour = row == 0 ? 9 : 15;
            return format("a", calendar.date(parts));
        case Wheel::Minute: {
            const std::size_t minute = row * std::size_t(minuteInterval_);
            return (minute < 10 ? "0" : "") + std::to_string(minute);
        }
        case Wheel::DayOfRange: return format("EEE MMM d", calendar.dateByAdding(CalendarUnit::Day, int(row), firstDay()));
    }
    return {};
}

void DatePicker::showDate() {
    const auto list = wheels();
    for (std::size_t c = 0; c < list.size(); ++c) picker_->selectRow(rowFor(list[c], date_), c, false);
}

void DatePicker::wheelSettled() {
    const Calendar calendar = Calendar::current();
    const auto list = wheels();
    // Starting from the present date keeps what no wheel shows: in Time mode the year, month and
    // day survive.
    foundation::DateComponents parts = calendar.components(
        CalendarUnit::Year | CalendarUnit::Month | CalendarUnit::Day | CalendarUnit::Hour | CalendarUnit::Minute |
            CalendarUnit::Second,
        date_);
    std::optional<Date> day;
    for (std::size_t c = 0; c < list.size(); ++c) {
        const int row = int(std::max(0L, picker_->selectedRowInComponent(c)));
        switch (list[c]) {
            case Wheel::Month: parts.month = row + 1; break;
            case Wheel::Day: parts.day = row + 1; break;
            case Wheel::Year: parts.year = (minimum_ ? calendar.component(CalendarUnit::Year, *minimum_) : kFirstYear) + row; break;
            // The half of the day comes from the old date here, and the AM/PM wheel then settles
            // it. Old 15:20 with hour row 4 gives 16; AM turns that into 16 % 12 = 4, PM keeps 16.
            case Wheel::Hour: parts.hour = row + (twelveHour_ && parts.hour.value_or(0) >= 12 ? 12 : 0); break;
            case Wheel::Meridiem: parts.hour = parts.hour.value_or(0) % 12 + (row == 1 ? 12 : 0); break;
            case Wheel::Minute: parts.minute = row * minuteInterval_; break;
            case Wheel::DayOfRange: day = calendar.dateByAdding(CalendarUnit::Day, row, firstDay()); break;
        }
    }
    if (day) {
        // Only the calendar day is taken over, so the hour and minute just read stay.
        const auto chosen = calendar.components(CalendarUnit::Year | CalendarUnit::Month | CalendarUnit::Day, *day);
        parts.year = chosen.year;
        parts.month = chosen.month;
        parts.day = chosen.day;
    }
    // A day past the end of the month (31 February) becomes the month's last.
    foundation::DateComponents month{.year = parts.year, .month = parts.month};
    // The month is looked up by year and month alone, so the day being limited cannot shift it.
    // February 2023 has a range from 1 with length 28, giving 1 + 28 - 1 = 28.
    if (auto first = calendar.date(month))
        if (auto days = calendar.range(CalendarUnit::Day, CalendarUnit::Month, *first))
            parts.day = std::min(parts.day.value_or(1), days->location + days->length - 1);
    if (mode_ == DatePickerMode::MonthAndYear) parts.day = 1;
    // No wheel shows seconds, so a pick means the full minute.
    parts.second = 0;
    const auto picked = calendar.date(parts);
    if (!picked) return;
    // A pick outside the bounds moves to the nearer one, and showDate turns the wheels back to it.
    // The event goes last so that handlers read the final date; it is sent even if the date ends
    // up unchanged.
    date_ = clamped(*picked);
    showDate();
    sendActions(ControlEventValueChanged);
}

namespace {
const ViewClassRegistration registration([](ViewClassRegistry& r) {
    r.registerClass<DatePicker>("DatePicker", "Control");
    // 3 is left out because the mode enum has no such value. Other numbers that fail the test are
    // ignored too, and a fraction is cut: 1.5 sets mode 1.
    r.registerProperty("DatePicker", "datePickerMode", makeSetter<DatePicker, double>(numberFromValue, [](DatePicker& p, double m) {
                           if ((m >= 0 && m <= 2) || m == 4) p.setDatePickerMode(DatePickerMode(int(m)));
                       }));
    r.registerProperty("DatePicker", "minuteInterval", makeSetter<DatePicker, double>(numberFromValue, [](DatePicker& p, double m) {
                           p.setMinuteInterval(int(m));
                       }));
});
}  // namespace

}  // namespace ui
