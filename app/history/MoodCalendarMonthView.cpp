/*
 * Lays out one calendar month and hands every day cell its records. create() makes the 31 cells
 * and the weekday letters once; setYear() then reuses them for any month, moving, refilling and
 * hiding cells as the month needs. It fetches the month's records in a single date-ordered query
 * and splits them by day in one pass, so the sort order and the day boundaries must agree. The
 * static size functions work without a view, which lets a container compute a month's height
 * before making one. All date arithmetic goes through one shared calendar kept behind a mutex
 * until resetSharedState().
 */
#include "app/history/MoodCalendarMonthView.h"

#include <cmath>
#include <mutex>
#include <optional>

#include "app/core/MoodAppDelegate.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/core/model/MoodTag.h"
#include "app/core/support/MobileUsableDevice.h"
#include "app/core/support/MoodColorHelpers.h"
#include "app/core/support/MoodDateHelpers.h"
#include "platform/data/FetchRequest.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/String.h"
#include "platform/ui/ViewClassRegistry.h"

namespace {

constexpr const char* kLogCategory = "MoodCalendarMonthView";
// The longest month. Shorter months hide the surplus cells instead of removing them.
constexpr int kDayCount = 31;
// The weekday row and the margins around the grid.
constexpr double kChromeHeight = 68;

// Guards the two caches below. It is not recursive, so nothing that calls calendar() or
// weekdaySymbols() may run while it is held.
std::mutex sharedMutex;
std::optional<foundation::Calendar> sharedCalendar;
std::optional<std::vector<std::string>> sharedWeekdaySymbols;

const ui::ViewClassRegistration registration([](ui::ViewClassRegistry& r) {
    r.registerClass<MoodCalendarMonthView>("MoodCalendarMonthView", "MoodView");
});

// Empty when the calendar cannot form the date; the callers then answer 0.
std::optional<foundation::Date> firstOfMonth(int64_t year, int64_t month) {
    foundation::DateComponents components;
    components.year = int(year);
    components.month = int(month);
    components.day = 1;
    return MoodCalendarMonthView::calendar().date(components);
}

}  // namespace

MoodCalendarMonthView::MoodCalendarMonthView(const graphics::Rect& frame) : MoodView(frame) {}

std::shared_ptr<MoodCalendarMonthView> MoodCalendarMonthView::create(const graphics::Rect& frame) {
    auto view = MoodView::make<MoodCalendarMonthView>(frame);
    const double size = dayViewSize();
    for (int d = 0; d < kDayCount; ++d) {
        auto cell = MoodDayView::create({0, 0, size, size});
        // A raw back pointer: the view owns its cells, and the cells do not own the view.
        cell->setDelegate(view.get());
        // Cell numbers start at 0, so cell d stands for day d + 1 of the month.
        cell->setDay(d);
        view->dayViews_[d] = cell;
        if (view->daysView_) view->daysView_->addSubview(cell);
    }
    // Needs weeksView_, so it runs after make() has built the view.
    view->buildWeekdayLetters();
    return view;
}

void MoodCalendarMonthView::bindInterface(ui::InterfaceBindings& bindings) {
    bindings.outlet("weeksView", weeksView_);
    bindings.outlet("daysView", daysView_);
}

// Created on first use and then kept. The reference points into the shared cache, so it must not
// be held across resetSharedState().
const foundation::Calendar& MoodCalendarMonthView::calendar() {
    std::lock_guard<std::mutex> lock(sharedMutex);
    if (!sharedCalendar) sharedCalendar = foundation::Calendar::current();
    return *sharedCalendar;
}

const std::vector<std::string>& MoodCalendarMonthView::weekdaySymbols() {
    std::lock_guard<std::mutex> lock(sharedMutex);
    if (!sharedWeekdaySymbols) sharedWeekdaySymbols = foundation::DateFormatter().weekdaySymbols();
    return *sharedWeekdaySymbols;
}

void MoodCalendarMonthView::resetSharedState() {
    {
        // The inner block releases the lock before MoodDayView is called.
        std::lock_guard<std::mutex> lock(sharedMutex);
        sharedCalendar.reset();
        sharedWeekdaySymbols.reset();
    }
    MoodDayView::resetEmptyImage();
}

double MoodCalendarMonthView::dayViewSize() {
    static constexpr double kSizes[] = {59, 53, 56, 51, 43, 56, 51, 43};
    const int family = MoodDeviceClass();
    // A device class outside 0 to 7 takes the last size, 43.
    return kSizes[family >= 0 && family <= 7 ? family : 7];
}

int MoodCalendarMonthView::firstDayOffset(int64_t year, int64_t month) {
    auto first = firstOfMonth(year, month);
    if (!first) return 0;
    const auto& cal = calendar();
    const int w = cal.component(foundation::CalendarUnit::Weekday, *first);
    // The added 7 keeps the remainder from going negative: with a Sunday 1st (w = 1) and weeks
    // from Monday (2), -1 becomes 6, so the 1st sits in the last column.
    return ((w - cal.firstWeekday()) % 7 + 7) % 7;
}

int MoodCalendarMonthView::numberOfDays(int64_t year, int64_t month) {
    auto first = firstOfMonth(year, month);
    if (!first) return 0;
    auto range = calendar().range(foundation::CalendarUnit::Day, foundation::CalendarUnit::Month, *first);
    return range ? range->length : 0;
}

int MoodCalendarMonthView::numberOfRows(int64_t year, int64_t month) {
    // Adding 6 rounds up to whole weeks: an offset of 6 and 31 days give 43 / 7 = 6 rows, while an
    // offset of 0 and 28 days give 34 / 7 = 4.
    return (firstDayOffset(year, month) + numberOfDays(year, month) + 6) / 7;
}

double MoodCalendarMonthView::heightForYear(int64_t year, int64_t month) {
    const int rows = numberOfRows(year, month);
    // Gaps lie between rows, hence one fewer than the rows: 5 rows of 51 give 255 + 12 + 68 = 335.
    // A month without rows keeps just the 68.
    return rows * dayViewSize() + std::max(0, rows - 1) * space() + kChromeHeight;
}

void MoodCalendarMonthView::buildWeekdayLetters() {
    if (!weeksView_) return;
    // Old labels leave the superview first, so building again does not stack a second row on the
    // first.
    for (const auto& letter : letters_) letter->removeFromSuperview();
    letters_.clear();
    const auto& symbols = weekdaySymbols();
    const int first = calendar().firstWeekday();
    const double size = dayViewSize();
    for (int i = 0; i < 7; ++i) {
        // firstWeekday() counts from 1 and the symbols from 0, both starting at Sunday. With weeks
        // from Monday (2), i = 0 picks symbol 1 and i = 6 wraps round to symbol 0.
        const std::size_t symbol = std::size_t((first - 1 + i) % 7);
        auto label = std::make_shared<ui::Label>(graphics::Rect((size + space()) * i, 0, size - 6, weeksView_->height()));
        label->setText(symbol < symbols.size() ? foundation::uppercased(foundation::firstGrapheme(symbols[symbol])) : "");
        label->setTextColor(colorFromHex(0xB4B4B4));
        label->setFont(graphics::Font::preferredFont(graphics::TextStyle::Subheadline));
        label->setBackgroundColor(graphics::Color(0, 0, 0, 0));
        label->setTextAlignment(graphics::TextAlignment::Right);
        weeksView_->addSubview(label);
        letters_.push_back(label);
    }
}

std::vector<std::string> MoodCalendarMonthView::weekdayLetters() const {
    std::vector<std::string> out;
    for (const auto& label : letters_) out.push_back(label->text());
    return out;
}

// Changes the filter alone; the cells keep their records until the next setYear() or reload().
void MoodCalendarMonthView::setTags(const std::vector<std::shared_ptr<MoodTag>>& tags) {
    tagIDs_.clear();
    for (const auto& tag : tags) {
        if (tag) tagIDs_.push_back(tag->objectID());
    }
}

std::vector<std::shared_ptr<MoodRecord>> MoodCalendarMonthView::fetchMonth(foundation::Date start, foundation::Date end) {
    // Counted before the context check, so a load without a context counts too.
    ++fetchCount_;
    auto delegate = MoodAppDelegate::sharedDelegate();
    auto context = delegate ? delegate->managedObjectContext() : nullptr;
    if (!context) return {};
    data::FetchRequest request(kMoodRecordEntityName);
    std::vector<data::PredicateArgument> arguments = {foundation::Value(start), foundation::Value(end)};
    // Half-open range: an entry at the very start of the next month belongs to that month.
    std::string format = "date >= %@ AND date < %@";
    if (!tagIDs_.empty()) {
        // The third placeholder takes the third argument, so text and arguments must grow
        // together. Without tags the clause is left out and entries are not limited by tag.
        format += " AND (ANY moodTags IN %@)";
        arguments.emplace_back(tagIDs_);
    }
    request.predicate = data::Predicate::parse(format, arguments);
    // Ascending dates are what the single walk in setYear() relies on.
    request.sortDescriptors = {{"date", true}};
    request.relationshipKeyPathsForPrefetching = {"moodDescription"};
    foundation::Error error;
    auto objects = context->executeFetchRequest(request, &error);
    // A failed fetch is logged, not raised; whatever came back is still passed on.
    if (!error.domain.empty()) foundation::logWarning(kLogCategory, "the month's entries could not be read: " + error.localizedDescription());
    return moodObjectsOfClass<MoodRecord>(objects);
}

void MoodCalendarMonthView::setYear(int64_t year, int64_t month) {
    year_ = year;
    month_ = month;
    const int n = numberOfDays(year, month);
    const int o = firstDayOffset(year, month);
    // Whole days of the current calendar, whatever their length: day d runs from its start to the next one's.
    std::vector<foundation::Date> starts;
    // Runs one past the last day, because the start of day n + 1 is the end of day n and of the
    // whole fetch.
    for (int d = 1; d <= n + 1; ++d) {
        auto start = dateByYear(int(year), int(month), d);
        if (!start) break;
        starts.push_back(*start);
    }
    std::vector<std::shared_ptr<MoodRecord>> records;
    // If a boundary could not be computed there is no fetch, and the cells are filled with empty
    // lists.
    if (starts.size() == std::size_t(n) + 1) records = fetchMonth(starts.front(), starts.back());
    const double size = dayViewSize();
    // The grid (and the letters above it) centred in the month's width.
    const double left = std::round((width() - (7 * size + 6 * space())) / 2);
    if (daysView_) daysView_->setX(left);
    if (weeksView_) weeksView_->setX(left);
    // Position in records, carried from one day to the next and never moved back.
    std::size_t next = 0;
    for (int d = 0; d < kDayCount; ++d) {
        auto& cell = dayViews_[d];
        if (!cell) continue;
        // Column and row come from the cell's place counted from the start of the first week: with
        // an offset of 6, the 1st is column 6 of row 0 and the 2nd column 0 of row 1.
        cell->setFrame({(size + space()) * ((o + d) % 7), (size + space()) * ((o + d) / 7), size, size});
        cell->setYear(year);
        cell->setMonth(month);
        std::vector<std::shared_ptr<MoodRecord>> day;
        if (d < n && std::size_t(d) + 1 < starts.size()) {
            const auto end = starts[std::size_t(d) + 1];
            // The fetch is in date order: one walk splits it.
            while (next < records.size()) {
                auto date = records[next]->date();
                // The record belongs to a later day, so it stays at next for a following cell.
                // With entries on the 1st, 1st and 3rd, the first cell takes two, the second none
                // and the third one.
                if (date && *date >= end) break;
                // Records without a date, or dated before this day, are passed over so they cannot
                // stall the walk.
                if (date && *date >= starts[std::size_t(d)]) day.push_back(records[next]);
                ++next;
            }
        }
        // Surplus cells get an empty list as well, so a reused view keeps no records of its
        // previous month.
        cell->setRecords(std::move(day));
        cell->setHidden(d >= n);
    }
}

void MoodCalendarMonthView::didDayViewPressed(int64_t year, int64_t month, int64_t day, bool exist) {
    if (delegate_) delegate_->didCalendarMonthViewDayPressed(year, month, day, exist);
}
