#pragma once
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
class MoodScrollMenu : public ui::ScrollView {
public:
    explicit MoodScrollMenu(const graphics::Rect& frame = {});

    const std::vector<std::shared_ptr<MoodMenuItemView>>& views() const { return rows_.views(); }
    // Replaces the rows (top first) and selects none, not animated. The caller sets frames and content size.
    void setViews(std::vector<std::shared_ptr<MoodMenuItemView>> views);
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

private:
    int64_t indexOfTouches(const ui::TouchSet& touches) const;

    MoodMenuRows rows_;
    std::weak_ptr<MoodScrollMenuDelegate> mooddelegate_;
    bool tracking_ = false;
};
