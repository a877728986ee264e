#include "app/recording/MoodMenuRows.h"

#include "app/recording/MoodMenuItemView.h"

void MoodMenuRows::replace(ui::View& menu, std::vector<std::shared_ptr<MoodMenuItemView>> views, bool attach) {
    if (attach) {
        for (const auto& view : views_) view->removeFromSuperview();
    }
    views_ = std::move(views);
    if (attach) {
        for (const auto& view : views_) menu.addSubview(view);
    }
    select(-1, false);
}

uint64_t MoodMenuRows::stateOfRow(int64_t row, int64_t selected) {
    if (row == selected) return MoodMenuItemView::Selected;
    if (selected >= 0 && row > selected) return MoodMenuItemView::Lowered;
    return MoodMenuItemView::Normal;
}

void MoodMenuRows::select(int64_t index, bool animated) {
    selected_ = index;
    for (size_t k = 0; k < views_.size(); ++k) views_[k]->setItemState(stateOfRow(static_cast<int64_t>(k), index), animated);
}

int64_t MoodMenuRows::indexAtPoint(const graphics::Rect& bounds, graphics::Point point, double rowHeight) const {
    if (!bounds.contains(point) || !(rowHeight > 0)) return -1;
    const auto index = static_cast<int64_t>(point.y / rowHeight);
    return index >= 0 && index < static_cast<int64_t>(views_.size()) ? index : -1;
}
