#pragma once
#include <memory>
#include <optional>

#include "platform/foundation/Date.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Control.h"
#include "platform/ui/PickerView.h"

namespace ui {

// The phone's values.
// MonthAndYear shows the Month and Year wheels; its dates are the 1st of the month.
enum class DatePickerMode { Time = 0, Date = 1, DateAndTime = 2, MonthAndYear = 4 };
enum class DatePickerStyle { Automatic = 0, Wheels = 1, Compact = 2, Inline = 3 };

// A date on wheels of a picker view (its subview, which picker skins look for): month, day and year for
// dates; hour and minute for times; day, hour and minute for both. The hour wheel takes the current
// locale's form: 00 to 23, or 12, 1 to 11 followed by a wheel of the locale's AM and PM. The date stays between the minimum and
// the maximum: a wheel turned beyond them springs back. A user's pick sends ControlEventValueChanged;
// setDate from code sends nothing. Titles follow the current locale and calendar; a locale change redraws.
class DatePicker : public Control {
public:
    static constexpr double kDefaultHeight = 216;
    // Without a minimum or maximum the year wheel runs over these, and the day wheel this many days around.
    static constexpr int kFirstYear = 1900;
    static constexpr int kLastYear = 2100;
    static constexpr int kDaysAround = 1000;

    DatePicker();
    explicit DatePicker(const graphics::Rect& frame);
    ~DatePicker() override;

    DatePickerMode datePickerMode() const { return mode_; }
    void setDatePickerMode(DatePickerMode mode);
    DatePickerStyle preferredDatePickerStyle() const { return style_; }
    void setPreferredDatePickerStyle(DatePickerStyle style) { style_ = style; }

    foundation::Date date() const { return date_; }
    void setDate(foundation::Date date, bool animated = false);
    std::optional<foundation::Date> minimumDate() const { return minimum_; }
    void setMinimumDate(std::optional<foundation::Date> date);
    std::optional<foundation::Date> maximumDate() const { return maximum_; }
    void setMaximumDate(std::optional<foundation::Date> date);
    // Minutes between the rows of the minute wheel, a divisor of 60 (others count as 1).
    int minuteInterval() const { return minuteInterval_; }
    void setMinuteInterval(int minutes);

    const std::shared_ptr<PickerView>& pickerView() const { return picker_; }
    // Whether the current locale writes hours from 1 to 12 with AM and PM (read again when it changes).
    bool usesTwelveHourClock() const { return twelveHour_; }

private:
    class Wheels;
    friend class Wheels;
    enum class Wheel { Month, Day, Year, Hour, Minute, DayOfRange, Meridiem };
    std::vector<Wheel> wheels() const;
    foundation::Date clamped(foundation::Date date) const;
    foundation::Date firstDay() const;
    std::size_t rowsOf(Wheel wheel) const;
    std::size_t rowFor(Wheel wheel, foundation::Date date) const;
    std::string titleFor(Wheel wheel, std::size_t row) const;
    void showDate();
    void wheelSettled();

    std::shared_ptr<PickerView> picker_;
    std::shared_ptr<Wheels> wheels_;
    foundation::NotificationObserver localeObserver_;
    DatePickerMode mode_ = DatePickerMode::DateAndTime;
    DatePickerStyle style_ = DatePickerStyle::Automatic;
    foundation::Date date_;
    std::optional<foundation::Date> minimum_;
    std::optional<foundation::Date> maximum_;
    int minuteInterval_ = 1;
    bool twelveHour_ = false;
};

}  // namespace ui
