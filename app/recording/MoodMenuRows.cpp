/*
 * Keeps a window of row views over a numbered column: views_[k] shows row first_ + k, and count_
 * can exceed the window when a maker builds rows on demand. Both replace overloads reset the
 * window and the selection; keepRange then moves it, reusing views that stay and building the
 * others through make, which applies the current selection. Hit testing uses the count and the row
 * height, so a row without a view can still be found.
 */
#include "app/recording/MoodMenuRows.h"

#include <algorithm>

#include "app/recording/MoodMenuItemView.h"

std::shared_ptr<MoodMenuItemView> MoodMenuRows::viewAtIndex(int64_t index) const {
    // Compared as signed numbers, so -1 is turned away before the cast to an unsigned index. With
    // first_ 10 and five views, 12 gives views_[2] and 15 gives null.
    if (index < int64_t(first_) || index >= int64_t(first_ + views_.size())) return nullptr;
    return views_[std::size_t(index) - first_];
}

void MoodMenuRows::detach() {
    for (const auto& view : views_) view->removeFromSuperview();
}

void MoodMenuRows::replace(ui::View& menu, std::vector<std::shared_ptr<MoodMenuItemView>> views, bool attach) {
    if (attach) detach();
    views_ = std::move(views);
    first_ = 0;
    count_ = views_.size();
    // An empty maker marks rows as given whole; keepRange returns at once on it.
    maker_ = nullptr;
    if (attach) {
        for (const auto& view : views_) menu.addSubview(view);
    }
    select(-1, false);
}

void MoodMenuRows::replace(std::size_t count, RowMaker maker) {
    detach();
    views_.clear();
    first_ = 0;
    count_ = count;
    maker_ = std::move(maker);
    select(-1, false);
}

std::shared_ptr<MoodMenuItemView> MoodMenuRows::make(std::size_t index) {
    auto view = maker_(index);
    // Styled before it is inserted and without animation, so a row scrolled into view appears in
    // its final state.
    view->setItemState(stateOfRow(int64_t(index), selected_), false);
    return view;
}

void MoodMenuRows::keepRange(ui::View& menu, std::size_t first, std::size_t last) {
    if (!maker_) return;
    // Clamped so that first <= last <= count_: with 20 rows, 18..25 becomes 18..20 and 30..40
    // becomes the empty 20..20.
    last = std::min(last, count_);
    first = std::min(first, last);
    const std::size_t oldFirst = first_, oldLast = first_ + views_.size();
    if (first >= oldLast || last <= oldFirst) {
        // Nothing in common: a new run, below the menu's other subviews (its scroll indicators).
        detach();
        views_.clear();
        first_ = first;
        for (std::size_t i = first; i < last; ++i) {
            auto view = make(i);
            if (views_.empty()) menu.insertSubview(view, 0);
            else menu.insertSubviewAbove(view, views_.back().get());
            views_.push_back(std::move(view));
        }
        return;
    }
    // Rows that left the range go; the order of the subviews stays that of the rows.
    const std::size_t dropTop = first > oldFirst ? first - oldFirst : 0;
    const std::size_t dropBottom = oldLast > last ? oldLast - last : 0;
    // Example: a window of rows 4 to 8 asked for 6..12 drops two at the top and none at the
    // bottom, keeps 6 to 8 and later appends 9 to 11.
    for (std::size_t k = 0; k < dropTop; ++k) views_[k]->removeFromSuperview();
    for (std::size_t k = views_.size() - dropBottom; k < views_.size(); ++k) views_[k]->removeFromSuperview();
    views_.erase(views_.end() - std::ptrdiff_t(dropBottom), views_.end());
    views_.erase(views_.begin(), views_.begin() + std::ptrdiff_t(dropTop));
    first_ = std::max(first_, first);
    std::vector<std::shared_ptr<MoodMenuItemView>> above;
    // Runs upwards from the row just above the window, so `above` is filled bottom first and goes
    // in reversed. From 6 down to 4 it makes rows 5 and 4, stored as 4, 5. Testing before the
    // decrement keeps the unsigned index from wrapping at 0.
    for (std::size_t i = first_; i-- > first;) {
        auto view = make(i);
        menu.insertSubviewBelow(view, (above.empty() ? views_.front() : above.back()).get());
        above.push_back(std::move(view));
    }
    views_.insert(views_.begin(), above.rbegin(), above.rend());
    first_ = first;
    for (std::size_t i = first_ + views_.size(); i < last; ++i) {
        auto view = make(i);
        menu.insertSubviewAbove(view, views_.back().get());
        views_.push_back(std::move(view));
    }
}

uint64_t MoodMenuRows::stateOfRow(int64_t row, int64_t selected) {
    if (row == selected) return MoodMenuItemView::Selected;
    // Without the test for >= 0, a selection of -1 would dim the whole column.
    if (selected >= 0 && row > selected) return MoodMenuItemView::Lowered;
    return MoodMenuItemView::Normal;
}

void MoodMenuRows::select(int64_t index, bool animated) {
    selected_ = index;
    for (std::size_t k = 0; k < views_.size(); ++k)
        views_[k]->setItemState(stateOfRow(int64_t(first_ + k), index), animated);
}

int64_t MoodMenuRows::indexAtPoint(const graphics::Rect& bounds, graphics::Point point, double rowHeight) const {
    if (!bounds.contains(point) || !(rowHeight > 0)) return -1;
    // The fraction is cut off: y 95 with rows 44 high gives row 2.
    const auto index = static_cast<int64_t>(point.y / rowHeight);
    return index >= 0 && index < static_cast<int64_t>(count_) ? index : -1;
}
