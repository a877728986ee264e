#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/graphics/Geometry.h"

class MoodMenuItemView;

namespace ui {
class View;
}

// The selection rule of the coloured row menus (the level menu and the top-tag menu): the rows, top first,
// and the selected index. Selecting restyles every row: the selected one raised, the rows below it dimmed,
// the rest plain (-1: all plain). Each menu gives its own row height for the hit test.
class MoodMenuRows {
public:
    const std::vector<std::shared_ptr<MoodMenuItemView>>& views() const { return views_; }
    // Takes the rows off `menu` (when `attach`), keeps the new ones, puts them on it in order and selects none.
    void replace(ui::View& menu, std::vector<std::shared_ptr<MoodMenuItemView>> views, bool attach);
    int64_t selected() const { return selected_; }
    void select(int64_t index, bool animated);
    // The row under a point of the menu's own coordinates (scroll offset included), or -1: outside the
    // bounds, or not on a row.
    int64_t indexAtPoint(const graphics::Rect& bounds, graphics::Point point, double rowHeight) const;

    // The state of a row for a selection: 1 raised, 2 dimmed, 0 plain.
    static uint64_t stateOfRow(int64_t row, int64_t selected);

private:
    std::vector<std::shared_ptr<MoodMenuItemView>> views_;
    int64_t selected_ = -1;
};
