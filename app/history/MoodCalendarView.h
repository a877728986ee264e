#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/core/controls/MoodView.h"
#include "app/history/MoodCalendarMonthView.h"
#include "platform/data/ObjectID.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Queue.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScrollView.h"

class MoodTag;

// What the calendar tells the history screen.
class MoodCalendarViewDelegate {
public:
    virtual ~MoodCalendarViewDelegate() = default;
    // A day of the calendar was pressed (day of month from 1); `exist`: the day has entries.
    virtual void didCalendarViewPressed(int year, int month, int day, bool exist) = 0;
    virtual void didCalendarViewCurrentMonthIndexChanged(int monthIndex) = 0;
};

class MoodCalendarHeaderViewDelegate {
public:
    virtual ~MoodCalendarHeaderViewDelegate() = default;
};

// The 50-point title row above a month.
class MoodCalendarHeaderView : public MoodView {
public:
    explicit MoodCalendarHeaderView(const graphics::Rect& frame = {});
    static std::shared_ptr<MoodCalendarHeaderView> create(const graphics::Rect& frame);
    std::string interfaceName() const override { return "MoodCalendarHeaderView"; }
    void bindInterface(ui::InterfaceBindings& bindings) override;

    const std::string& header() const { return header_; }
    void setHeader(std::string header);
    // The month index it titles; -1 while it waits in the pool.
    int64_t index() const { return index_; }
    void setIndex(int64_t index) { index_ = index; }
    void setDelegate(MoodCalendarHeaderViewDelegate* delegate) { delegate_ = delegate; }
    const std::shared_ptr<ui::Label>& titleLabel() const { return titleLabel_; }
    static double heightForSection(int64_t section) {
        (void)section;
        return 50;
    }

private:
    std::string header_;
    int64_t index_ = -1;
    MoodCalendarHeaderViewDelegate* delegate_ = nullptr;
    std::shared_ptr<ui::Label> titleLabel_;
    std::shared_ptr<ui::View> contentView_;
};

// The calendar mode's column of every month from January 1970 to the current one, oldest at the top. The
// frames are computed ahead; only the months and titles that cross the visible area have views, taken from
// and given back to two pools. A scroll that comes to rest snaps to the month that shows most. When a new
// month begins while the program runs, its frames are appended.
class MoodCalendarView : public MoodView,
                         public ui::ScrollViewDelegate,
                         public MoodCalendarMonthViewDelegate,
                         public MoodCalendarHeaderViewDelegate {
public:
    explicit MoodCalendarView(const graphics::Rect& frame = {});
    ~MoodCalendarView() override;
    // A calendar with its interface file, laid out (what decoding it from the history's file does).
    static std::shared_ptr<MoodCalendarView> create(const graphics::Rect& frame);
    std::string interfaceName() const override { return "MoodCalendarView"; }
    void bindInterface(ui::InterfaceBindings& bindings) override;
    // Lays the months out once and shows the current one (run when the view is decoded).
    void setUp();

    std::shared_ptr<MoodCalendarViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<MoodCalendarViewDelegate> delegate) { delegate_ = std::move(delegate); }
    // The filter handed to every month view, bound by object IDs.
    void setTags(const std::vector<std::shared_ptr<MoodTag>>& tags);
    const std::vector<data::ObjectID>& tagIDs() const { return tagIDs_; }
    const std::shared_ptr<ui::ScrollView>& scrollView() const { return scrollView_; }

    void reload();
    // Puts the month's title row at the top; an index without a frame goes to the top of the column.
    void scrollToMonthIndex(int64_t monthIndex, bool animated);
    int64_t currentMonthIndex() const { return currentMonthIndex_; }
    int64_t getCurrentMonthIndex() const { return currentMonthIndex_; }
    void setCurrentMonthIndex(int64_t monthIndex) { currentMonthIndex_ = monthIndex; }
    // The last month laid out.
    int64_t lastMonthIndex() const { return int64_t(monthFrames_.size()) - 1; }
    static std::pair<int, int> dateByMonthIndex(int64_t monthIndex);
    static std::string headerByMonthIndex(int64_t monthIndex);
    std::vector<int64_t> visibleMonths() const;
    std::vector<int64_t> visibleHeaders() const;
    // The month whose visible part is the tallest (the earlier on a tie) becomes current and is snapped to.
    void checkCurrentIndex();

    const std::vector<graphics::Rect>& monthFrames() const { return monthFrames_; }
    const std::vector<graphics::Rect>& headerFrames() const { return headerFrames_; }
    const std::map<int64_t, std::shared_ptr<MoodCalendarMonthView>>& monthViewDictionary() const { return monthViews_; }
    const std::map<int64_t, std::shared_ptr<MoodCalendarHeaderView>>& headerViewDictionary() const { return headerViews_; }
    const std::vector<int64_t>& visibledMonths() const { return visibledMonths_; }
    // Month and header views made so far (placed and pooled).
    std::size_t monthViewCount() const { return monthViews_.size() + freeMonthViews_.size(); }
    std::size_t headerViewCount() const { return headerViews_.size() + freeHeaderViews_.size(); }

    void scrollViewDidScroll(ui::ScrollView& scrollView) override;
    void scrollViewDidEndDragging(ui::ScrollView& scrollView, bool willDecelerate) override;
    void scrollViewDidEndDecelerating(ui::ScrollView& scrollView) override;
    void didCalendarMonthViewDayPressed(int64_t year, int64_t month, int64_t day, bool exist) override;

protected:
    void boundsSizeDidChange(graphics::Size oldSize) override;

private:
    graphics::Rect visibleRect() const;
    std::vector<int64_t> visibleIn(const std::vector<graphics::Rect>& frames) const;
    void appendMonthsThrough(int64_t monthIndex);
    void appendCurrentMonthIfNeeded();
    void updateContentSize();
    void armMonthChange();
    void addMonthView(int64_t index);
    void addHeaderView(int64_t index);

    std::weak_ptr<MoodCalendarViewDelegate> delegate_;
    std::vector<data::ObjectID> tagIDs_;
    std::shared_ptr<ui::ScrollView> scrollView_;
    int64_t currentMonthIndex_ = 0;
    std::vector<graphics::Rect> monthFrames_, headerFrames_;
    double framesHeight_ = 0;
    double width_ = 0;
    double lastMonthHeight_ = 0;
    std::map<int64_t, std::shared_ptr<MoodCalendarMonthView>> monthViews_;
    std::map<int64_t, std::shared_ptr<MoodCalendarHeaderView>> headerViews_;
    std::vector<int64_t> visibledMonths_, visibledHeaders_;
    std::vector<std::shared_ptr<MoodCalendarMonthView>> freeMonthViews_;
    std::vector<std::shared_ptr<MoodCalendarHeaderView>> freeHeaderViews_;
    bool laidOut_ = false;
    foundation::DelayedBlock monthChange_;
    foundation::NotificationObserver zoneObserver_;
};
