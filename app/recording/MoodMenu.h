#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "app/recording/MoodMenuRows.h"
#include "platform/ui/Control.h"

class MoodMenuItemView;

// The height of one level row for the device class; layout and hit test both use it.
double MoodMenuRowHeight();

// The control of the level rows: the finger selects the row under it, and a lift over a row sends
// touch-up-inside (a lift anywhere else records nothing, whatever the control slack would say).
class MoodMenu : public ui::Control {
public:
    explicit MoodMenu(const graphics::Rect& frame = {});

    const std::vector<std::shared_ptr<MoodMenuItemView>>& views() const { return rows_.views(); }
    // Replaces the rows (top first) and selects none; the subviews change on the main thread only.
    void setViews(std::vector<std::shared_ptr<MoodMenuItemView>> views);
    int64_t selectedView() const { return rows_.selected(); }
    void setSelectedView(int64_t index) { setSelectedView(index, true); }
    void setSelectedView(int64_t index, bool animated);
    // The row under a point of the menu, or -1.
    int64_t viewIndexAtPoint(graphics::Point point) const;

    void touchesBegan(const ui::TouchSet& touches, const ui::Event& event) override;
    void touchesMoved(const ui::TouchSet& touches, const ui::Event& event) override;
    void touchesEnded(const ui::TouchSet& touches, const ui::Event& event) override;
    void touchesCancelled(const ui::TouchSet& touches, const ui::Event& event) override;

private:
    int64_t indexOfTouches(const ui::TouchSet& touches) const;
    MoodMenuRows rows_;
};
