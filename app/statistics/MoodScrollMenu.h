#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/recording/MoodMenuRows.h"
#include "platform/ui/ScrollView.h"

class MoodMenuItemView;

// The height of one top-tag row for the device class; the menu's hit test, the rows and the page use it.
double MoodScrollMenuRowHeight();

class MoodScrollMenuDelegate {
public:
    virtual ~MoodScrollMenuDelegate() = default;
    virtual void viewSelected(int64_t index) = 0;
};

// A scrolling column of coloured rows that follows the finger: the row under it is raised and those below
// dimmed; a lift on a row sends viewSelected. It knows nothing of what the rows stand for.
//
// A long column is given as a count and a maker, as a table is: only the rows on screen and a margin of
// kRowMargin rows above and below it have views, made as the menu scrolls or grows and dropped once they
// leave that reach. Row i lies at i times the row height, as the hit test counts.
class MoodScrollMenu : public ui::ScrollView {
public:
    using RowMaker = MoodMenuRows::RowMaker;
    static constexpr std::size_t kRowMargin = 2;

    explicit MoodScrollMenu(const graphics::Rect& frame = {});

    // The row views that exist, top first, from row firstViewIndex(): every row given by setViews.
    const std::vector<std::shared_ptr<MoodMenuItemView>>& views() const { return rows_.views(); }
    std::size_t firstViewIndex() const { return rows_.firstViewIndex(); }
    // The view of a row while it exists, else null.
    std::shared_ptr<MoodMenuItemView> viewAtIndex(int64_t index) const { return rows_.viewAtIndex(index); }
    std::size_t numberOfRows() const { return rows_.count(); }
    // Replaces the rows (top first) and selects none, not animated. The caller sets frames and content size.
    void setViews(std::vector<std::shared_ptr<MoodMenuItemView>> views);
    // The same for `count` rows that `maker` builds (frame set, never null) when they come within reach.
    void setRows(std::size_t count, RowMaker maker);
    int64_t selectedView() const { return rows_.selected(); }
    void setSelectedView(int64_t index) { setSelectedView(index, true); }
    void setSelectedView(int64_t index, bool animated);
    // The row under a point of the menu's coordinates (which include the scroll offset), or -1.
    int64_t viewIndexAtPoint(graphics::Point point) const;

    std::shared_ptr<MoodScrollMenuDelegate> mooddelegate() const { return mooddelegate_.lock(); }
    void setMooddelegate(std::weak_ptr<MoodScrollMenuDelegate> delegate) { mooddelegate_ = std::move(delegate); }

    // Ends the touch being followed as a cancel does: nothing selected, and its lift sends nothing.
    void cancelTouchTracking();

    void touchesBegan(const ui::TouchSet& touches, const ui::Event& event) override;
    void touchesMoved(const ui::TouchSet& touches, const ui::Event& event) override;
    void touchesEnded(const ui::TouchSet& touches, const ui::Event& event) override;
    void touchesCancelled(const ui::TouchSet& touches, const ui::Event& event) override;

protected:
    void contentOffsetDidChange() override;
    void boundsSizeDidChange(graphics::Size oldSize) override;

private:
    // Gives views to the rows within reach of the visible part and drops the others.
    void tileRows();
    int64_t indexOfTouches(const ui::TouchSet& touches) const;

    MoodMenuRows rows_;
    std::weak_ptr<MoodScrollMenuDelegate> mooddelegate_;
    bool tracking_ = false;
};
