#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "app/history/MoodDayView.h"
#include "platform/data/ObjectID.h"
#include "platform/foundation/Calendar.h"
#include "platform/foundation/Date.h"

class MoodRecord;
class MoodTag;

class MoodCalendarMonthViewDelegate {
public:
    virtual ~MoodCalendarMonthViewDelegate() = default;
    virtual void didCalendarMonthViewDayPressed(int64_t year, int64_t month, int64_t day, bool exist) = 0;
};

// One month of the history calendar: a row of weekday letters from the calendar's first weekday and a grid of
// 31 day cells. It fetches its month's entries itself (one fetch a load), limited to the tag filter.
class MoodCalendarMonthView : public MoodView, public MoodDayViewDelegate {
public:
    explicit MoodCalendarMonthView(const graphics::Rect& frame = {});
    // A month view with its interface file, cells and letters.
    static std::shared_ptr<MoodCalendarMonthView> create(const graphics::Rect& frame);
    std::string interfaceName() const override { return "MoodCalendarMonthView"; }
    void bindInterface(ui::InterfaceBindings& bindings) override;

    // The owner (the calendar) outlives its month views.
    void setDelegate(MoodCalendarMonthViewDelegate* delegate) { delegate_ = delegate; }
    int64_t year() const { return year_; }
    int64_t month() const { return month_; }
    // Shows and loads the month.
    void setYear(int64_t year, int64_t month);
    void reload() { setYear(year_, month_); }
    // The filter, kept as object IDs: a tag deleted meanwhile matches nothing, and no tag object is read.
    void setTags(const std::vector<std::shared_ptr<MoodTag>>& tags);
    void setTagIDs(std::vector<data::ObjectID> ids) { tagIDs_ = std::move(ids); }
    const std::vector<data::ObjectID>& tagIDs() const { return tagIDs_; }
    void didDayViewPressed(int64_t year, int64_t month, int64_t day, bool exist) override;

    const std::map<int, std::shared_ptr<MoodDayView>>& dayViewsDictionary() const { return dayViews_; }
    const std::shared_ptr<ui::View>& weeksView() const { return weeksView_; }
    const std::shared_ptr<ui::View>& daysView() const { return daysView_; }
    // The weekday letters, left to right.
    std::vector<std::string> weekdayLetters() const;
    // Fetches made so far (tests: one per load).
    int fetchCount() const { return fetchCount_; }

    static double space() { return 3; }
    static double dayViewSize();
    // The process's calendar (current zone and locale when first asked) and weekday names.
    static const foundation::Calendar& calendar();
    static const std::vector<std::string>& weekdaySymbols();
    // Drops the calendar, weekday names and placeholder picture, so the next use takes the settings of then.
    static void resetSharedState();
    // Cells before the 1st in its week row: (w - f + 7) mod 7.
    static int firstDayOffset(int64_t year, int64_t month);
    static int numberOfDays(int64_t year, int64_t month);
    static int numberOfRows(int64_t year, int64_t month);
    static double heightForYear(int64_t year, int64_t month);

private:
    void buildWeekdayLetters();
    std::vector<std::shared_ptr<MoodRecord>> fetchMonth(foundation::Date start, foundation::Date end);

    MoodCalendarMonthViewDelegate* delegate_ = nullptr;
    int64_t year_ = 0, month_ = 0;
    std::vector<data::ObjectID> tagIDs_;
    std::map<int, std::shared_ptr<MoodDayView>> dayViews_;
    std::shared_ptr<ui::View> weeksView_, daysView_;
    std::vector<std::shared_ptr<ui::Label>> letters_;
    int fetchCount_ = 0;
};
