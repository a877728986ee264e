#pragma once
#include <memory>
#include <vector>

#include "platform/ui/ScrollView.h"

class MoodTag;
class MoodCalendarView;

// What the calendar tells the history screen.
class MoodCalendarViewDelegate {
public:
    virtual ~MoodCalendarViewDelegate() = default;
    // A day of the calendar was pressed; `exist`: the day has entries.
    virtual void didCalendarViewPressed(int year, int month, int day, bool exist) = 0;
    virtual void didCalendarViewCurrentMonthIndexChanged(int monthIndex) = 0;
};

// The calendar mode's column of months. This is only its interface: it keeps the tags, the current month and
// the reloads it is asked for, and draws nothing.
class MoodCalendarView : public ui::ScrollView {
public:
    MoodCalendarView();
    explicit MoodCalendarView(const graphics::Rect& frame);

    std::shared_ptr<MoodCalendarViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<MoodCalendarViewDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::vector<std::shared_ptr<MoodTag>>& tags() const { return tags_; }
    void setTags(std::vector<std::shared_ptr<MoodTag>> tags) { tags_ = std::move(tags); }
    void reload() { ++reloadCount_; }
    void scrollToMonthIndex(int monthIndex, bool animated);
    int currentMonthIndex() const { return currentMonthIndex_; }
    int getCurrentMonthIndex() const { return currentMonthIndex_; }
    void setCurrentMonthIndex(int monthIndex) { currentMonthIndex_ = monthIndex; }
    int reloadCount() const { return reloadCount_; }
    int scrolledMonthIndex() const { return scrolledMonthIndex_; }

private:
    std::weak_ptr<MoodCalendarViewDelegate> delegate_;
    std::vector<std::shared_ptr<MoodTag>> tags_;
    int currentMonthIndex_ = 0;
    int scrolledMonthIndex_ = -1;
    int reloadCount_ = 0;
};
