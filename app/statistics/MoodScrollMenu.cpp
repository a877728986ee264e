/*
 * Follows a finger over a column of equally high rows and keeps views for the rows near the
 * visible part. Scrolling, a size change and setRows lead to tileRows, which turns the bounds into
 * a row range. A touch becomes a row index, then the selection, and a lift reports it to the
 * delegate.
 */
#include "app/statistics/MoodScrollMenu.h"

#include <algorithm>
#include <cmath>

#include "app/core/support/MobileUsableDevice.h"
#include "app/recording/MoodMenuItemView.h"
#include "platform/ui/Event.h"
#include "platform/ui/ViewClassRegistry.h"

namespace {
const ui::ViewClassRegistration registration([](ui::ViewClassRegistry& r) {
    r.registerClass<MoodScrollMenu>("MoodScrollMenu", "ScrollView");
});
}  // namespace

double MoodScrollMenuRowHeight() {
    switch (MoodDeviceClass()) {
        // The float is widened to double, so the height is about 77.5999985 and not exactly 77.6.
        case 0: return double(77.6f);
        case 1: return 75;
        case 2: return 62;
        case 3: return 56;
        case 4: return 50;
        case 5: return 62;
        case 6: return 56;
        default: return MoodIsFourInchScreen() ? 47 : 39;
    }
}

MoodScrollMenu::MoodScrollMenu(const graphics::Rect& frame) : ui::ScrollView(frame) {}

void MoodScrollMenu::setViews(std::vector<std::shared_ptr<MoodMenuItemView>> views) {
    rows_.replace(*this, std::move(views), true);
}

void MoodScrollMenu::setRows(std::size_t count, RowMaker maker) {
    rows_.replace(count, std::move(maker));
    // New rows alone change neither offset nor size, so no callback would tile them.
    tileRows();
}

void MoodScrollMenu::tileRows() {
    const double height = MoodScrollMenuRowHeight();
    const graphics::Rect visible = bounds();
    // With height 50 and bounds from y 220 to 620, top is 4 and bottom 13, so the range runs from
    // 2 to 15. A pull past the top makes minY negative; the clamp to 0 keeps the conversion to an
    // unsigned number valid.
    const double top = std::floor(std::max(0.0, visible.minY()) / height);
    const double bottom = std::ceil(std::max(0.0, visible.maxY()) / height);
    // Compared before subtracting, as an unsigned 1 - 2 would wrap to a huge row number.
    const auto first = std::size_t(top) > kRowMargin ? std::size_t(top) - kRowMargin : 0;
    rows_.keepRange(*this, first, std::size_t(bottom) + kRowMargin);
}

void MoodScrollMenu::contentOffsetDidChange() { tileRows(); }

void MoodScrollMenu::boundsSizeDidChange(graphics::Size oldSize) {
    ui::ScrollView::boundsSizeDidChange(oldSize);
    tileRows();
}

void MoodScrollMenu::setSelectedView(int64_t index, bool animated) { rows_.select(index, animated); }

int64_t MoodScrollMenu::viewIndexAtPoint(graphics::Point point) const {
    return rows_.indexAtPoint(bounds(), point, MoodScrollMenuRowHeight());
}

int64_t MoodScrollMenu::indexOfTouches(const ui::TouchSet& touches) const {
    return touches.empty() ? -1 : viewIndexAtPoint(touches.front()->locationInView(this));
}

void MoodScrollMenu::cancelTouchTracking() {
    // Later moves and the lift return early until touchesBegan sets this again.
    tracking_ = false;
    setSelectedView(-1);
}

void MoodScrollMenu::touchesBegan(const ui::TouchSet& touches, const ui::Event&) {
    tracking_ = true;
    setSelectedView(indexOfTouches(touches));
}

void MoodScrollMenu::touchesMoved(const ui::TouchSet& touches, const ui::Event&) {
    if (!tracking_) return;
    const int64_t index = indexOfTouches(touches);
    if (index != selectedView()) setSelectedView(index);
}

void MoodScrollMenu::touchesEnded(const ui::TouchSet& touches, const ui::Event&) {
    if (!tracking_) return;
    tracking_ = false;
    // Keeps the menu alive through the delegate call, which may release its last other reference.
    auto keep = sharedAs<MoodScrollMenu>();
    setSelectedView(indexOfTouches(touches));
    // A lift away from the rows gives -1 and is not reported.
    if (selectedView() < 0) return;
    if (auto delegate = mooddelegate()) delegate->viewSelected(selectedView());
}

void MoodScrollMenu::touchesCancelled(const ui::TouchSet&, const ui::Event&) { cancelTouchTracking(); }
