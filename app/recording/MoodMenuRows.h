#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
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
//
// Rows are given whole, or as a count and a maker when a long column should build only the rows near
// what shows (`keepRange` says which); a row made later takes the state of the selection at once.
class MoodMenuRows {
public:
    // Builds one row with its frame set.
    using RowMaker = std::function<std::shared_ptr<MoodMenuItemView>(std::size_t index)>;

    // The row views that exist, top first, starting at row `firstViewIndex()`: all rows when given whole.
    const std::vector<std::shared_ptr<MoodMenuItemView>>& views() const { return views_; }
    std::size_t firstViewIndex() const { return first_; }
    // The view of a row while it exists, else null.
    std::shared_ptr<MoodMenuItemView> viewAtIndex(int64_t index) const;
    std::size_t count() const { return count_; }

    // Takes the rows off `menu` (when `attach`), keeps the new ones, puts them on it in order and selects none.
    void replace(ui::View& menu, std::vector<std::shared_ptr<MoodMenuItemView>> views, bool attach);
    // Takes the rows off their menu and selects none; `count` rows that `maker` builds once `keepRange` asks.
    void replace(std::size_t count, RowMaker maker);
    // With a maker: rows first..last - 1 (within the count) exist on `menu`, top first and below its other
    // subviews; the rest are dropped. Rows given whole all stay.
    void keepRange(ui::View& menu, std::size_t first, std::size_t last);

    int64_t selected() const { return selected_; }
    void select(int64_t index, bool animated);
    // The row under a point of the menu's own coordinates (scroll offset included), or -1: outside the
    // bounds, or not on a row.
    int64_t indexAtPoint(const graphics::Rect& bounds, graphics::Point point, double rowHeight) const;

    // The state of a row for a selection: 1 raised, 2 dimmed, 0 plain.
    static uint64_t stateOfRow(int64_t row, int64_t selected);

private:
    void detach();
    std::shared_ptr<MoodMenuItemView> make(std::size_t index);

    std::vector<std::shared_ptr<MoodMenuItemView>> views_;
    std::size_t first_ = 0;
    std::size_t count_ = 0;
    RowMaker maker_;
    int64_t selected_ = -1;
};
