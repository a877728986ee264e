#include "app/history/MoodCalendarView.h"

#include "app/core/controls/CVPickerOverlayView.h"
#include "app/core/support/MoodDateHelpers.h"
#include "platform/ui/ViewClassRegistry.h"

MoodCalendarView::MoodCalendarView() : MoodCalendarView(graphics::Rect{}) {}

MoodCalendarView::MoodCalendarView(const graphics::Rect& frame) : ui::ScrollView(frame) {
    currentMonthIndex_ = monthFrom1970(foundation::Date::now());
}

void MoodCalendarView::scrollToMonthIndex(int monthIndex, bool animated) {
    (void)animated;
    scrolledMonthIndex_ = monthIndex;
}

namespace {
const ui::ViewClassRegistration registration([](ui::ViewClassRegistry& r) {
    r.registerClass<MoodCalendarView>("MoodCalendarView", "ScrollView");
    // The history's picker panels are the first files to hold a picker skin.
    if (!r.hasClass("CVPickerOverlayView")) r.registerClass<CVPickerOverlayView>("CVPickerOverlayView", "View");
});
}  // namespace
