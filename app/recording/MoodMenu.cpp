/*
 * Turns touches into a selected row and an action. Each touch point becomes an index through
 * MoodMenuRows, with -1 for no row, and that index goes to setSelectedView. The rows object holds
 * the views and the selection, while the menu supplies its bounds and the row height.
 */
#include "app/recording/MoodMenu.h"

#include "app/core/support/MobileUsableDevice.h"
#include "app/recording/MoodMenuItemView.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Event.h"
#include "platform/ui/ViewClassRegistry.h"

namespace {
const ui::ViewClassRegistration registration([](ui::ViewClassRegistry& r) { r.registerClass<MoodMenu>("MoodMenu", "Control"); });
}  // namespace

double MoodMenuRowHeight() {
    switch (MoodDeviceClass()) {
        case 0: return 77.6;
        case 1: return 69.4;
        case 2: return 74.9;
        case 3: return 66.5;
        case 4: return 54.2;
        case 5: return 62;
        case 6: return 56;
        // Other device classes get 47 on a four-inch screen and 39 elsewhere.
        default: return MoodIsFourInchScreen() ? 47 : 39;
    }
}

MoodMenu::MoodMenu(const graphics::Rect& frame) : ui::Control(frame) {}

void MoodMenu::setViews(std::vector<std::shared_ptr<MoodMenuItemView>> views) {
    rows_.replace(*this, std::move(views), foundation::isMainThread());
}

void MoodMenu::setSelectedView(int64_t index, bool animated) { rows_.select(index, animated); }

int64_t MoodMenu::viewIndexAtPoint(graphics::Point point) const {
    return rows_.indexAtPoint(bounds(), point, MoodMenuRowHeight());
}

int64_t MoodMenu::indexOfTouches(const ui::TouchSet& touches) const {
    return touches.empty() ? -1 : viewIndexAtPoint(touches.front()->locationInView(this));
}

void MoodMenu::touchesBegan(const ui::TouchSet& touches, const ui::Event&) { setSelectedView(indexOfTouches(touches)); }

void MoodMenu::touchesMoved(const ui::TouchSet& touches, const ui::Event&) {
    const int64_t index = indexOfTouches(touches);
    // Moving within one row does not select it again.
    if (index != selectedView()) setSelectedView(index);
}

void MoodMenu::touchesEnded(const ui::TouchSet& touches, const ui::Event& event) {
    // Keeps the menu alive until the method returns, even if an action releases its last other
    // owner.
    auto keep = sharedAs<MoodMenu>();
    // The lift point decides: outside the rows the selection becomes -1 and no action is sent.
    setSelectedView(indexOfTouches(touches));
    if (selectedView() >= 0) sendActions(ui::ControlEventTouchUpInside, &event);
}

void MoodMenu::touchesCancelled(const ui::TouchSet&, const ui::Event&) { setSelectedView(-1); }
