/*
 * Builds the views that stand for bar items and lays them out in one row. An item gets its view
 * when view() is first asked for: a custom view is handed out as it is, a space gives null, and
 * the rest get a button whose tap runs activate(). Title and enabled state set before the button
 * exists stay in the item until makeButton() copies them in. The toolbar asks for the views both
 * when it swaps its items and when it lays them out.
 */
#include "platform/ui/Toolbar.h"

#include <algorithm>
#include <cmath>

namespace ui {

namespace {
const char* systemTitle(BarButtonSystemItem item) {
    switch (item) {
        case BarButtonSystemItem::Done: return "Done";
        case BarButtonSystemItem::Cancel: return "Cancel";
        case BarButtonSystemItem::Edit: return "Edit";
        case BarButtonSystemItem::Save: return "Save";
        case BarButtonSystemItem::Add: return "+";
        case BarButtonSystemItem::Trash: return "Delete";
        case BarButtonSystemItem::Action: return "Share";
        case BarButtonSystemItem::FlexibleSpace:
        case BarButtonSystemItem::FixedSpace: break;
    }
    return "";
}
}  // namespace

BarButtonItem::BarButtonItem(std::string title, Action action) : title_(std::move(title)), action_(std::move(action)) {}

BarButtonItem::BarButtonItem(graphics::Image image, Action action) : image_(std::move(image)), action_(std::move(action)) {}

BarButtonItem::BarButtonItem(BarButtonSystemItem item, Action action)
    : title_(systemTitle(item)), systemItem_(item), action_(std::move(action)) {}

BarButtonItem::BarButtonItem(std::shared_ptr<View> customView) : customView_(std::move(customView)) {}

BarButtonItem::~BarButtonItem() {
    // The button may outlive its item (held by a bar); its action must not reach the item then.
    if (button_) button_->removeAction(buttonAction_);
}

bool BarButtonItem::isSpace() const {
    return systemItem_ == BarButtonSystemItem::FlexibleSpace || systemItem_ == BarButtonSystemItem::FixedSpace;
}

void BarButtonItem::setTitle(std::string title) {
    title_ = std::move(title);
    if (button_) {
        button_->setTitle(title_);
        button_->sizeToFit();
    }
}

// The flag is stored as well as passed on, because activate() tests it and a button made later
// starts from it.
void BarButtonItem::setEnabled(bool enabled) {
    enabled_ = enabled;
    if (button_) button_->setEnabled(enabled);
}

void BarButtonItem::makeButton() {
    button_ = std::make_shared<Button>();
    if (!title_.empty()) button_->setTitle(title_);
    if (!image_.isNull()) button_->setImage(image_);
    bool bold = systemItem_ == BarButtonSystemItem::Done;
    button_->titleLabel()->setFont(graphics::Font::systemFont(systemItem_ == BarButtonSystemItem::Add ? 24 : 17,
                                                              bold ? graphics::FontWeight::Semibold
                                                                   : graphics::FontWeight::Regular));
    button_->setTitleColor(graphics::Color::fromHex(0x007aff));
    button_->setTitleColor(graphics::Color::fromHex(0x007aff, 0.3), ControlStateHighlighted);
    button_->setTitleColor(graphics::Color::gray(0.6), ControlStateDisabled);
    button_->setEnabled(enabled_);
    // Sized after title, image and font are in place, since the toolbar's layout reads this width
    // when the item sets none.
    button_->sizeToFit();
    // The closure holds a bare pointer to the item, so the token is kept for the destructor to
    // remove it.
    buttonAction_ = button_->addAction(ControlEventTouchUpInside, [this](Control&) { activate(); });
}

std::shared_ptr<View> BarButtonItem::view() {
    if (customView_) return customView_;
    if (isSpace()) return nullptr;
    if (!button_) makeButton();
    return button_;
}

void BarButtonItem::activate() {
    if (enabled_ && action_) action_(*this);
}

Toolbar::Toolbar() : Toolbar(graphics::Rect(0, 0, 320, kHeight)) {}

Toolbar::Toolbar(const graphics::Rect& frame) : View(frame) {
    setBackgroundColor(graphics::Color::gray(0.97));
    // The bottom margin stays fixed: at y 436 in a parent growing from 480 to 568, the top margin
    // takes all 88 points and y becomes 524.
    setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleTopMargin);
}

void Toolbar::setItems(std::vector<std::shared_ptr<BarButtonItem>> items) {
    // Old views leave before new ones arrive; in the other order an item present in both lists
    // would be taken off again.
    for (const auto& item : items_) {
        if (auto view = item->view()) view->removeFromSuperview();
    }
    items_ = std::move(items);
    for (const auto& item : items_) {
        if (auto view = item->view()) addSubview(view);
    }
    setNeedsLayout();
}

void Toolbar::layoutSubviews() {
    double fixed = 0;
    int flexible = 0;
    std::size_t gaps = items_.empty() ? 0 : items_.size() - 1;
    for (const auto& item : items_) {
        if (item->isFlexibleSpace()) ++flexible;
        else if (item->isSpace()) fixed += item->width();
        else fixed += item->width() > 0 ? item->width() : item->view()->width();
    }
    // For a 320 wide bar with items of 50 and 70 around a flexible space: 320 - 24 - 16 - 120
    // leaves 160, and the last item ends at 308, the right margin. Negative room counts as 0, so
    // items then run past the edge.
    double room = bounds().size.width - 2 * kEdgeMargin - kItemSpacing * double(gaps) - fixed;
    double share = flexible > 0 ? std::max(0.0, room) / flexible : 0;
    double x = kEdgeMargin;
    for (const auto& item : items_) {
        double width = item->isFlexibleSpace() ? share : item->isSpace() ? item->width() : 0;
        if (auto view = item->view()) {
            width = item->width() > 0 ? item->width() : view->width();
            double height = std::min(view->height() > 0 ? view->height() : kHeight, bounds().size.height);
            view->setFrame(graphics::Rect(std::round(x), std::round((bounds().size.height - height) / 2), width, height));
        }
        // Spaces get the gap too, so a fixed space of 10 sets its neighbours 26 apart.
        x += width + kItemSpacing;
    }
}

}  // namespace ui
