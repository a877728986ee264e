/*
 * Shows a long column of months while keeping views just for those near the visible area. A
 * month's index, counted from January 1970 as 0, is also its position in the frame vectors, so
 * frames are appended in order and never removed. Scrolling compares those frames with the visible
 * rectangle, places missing month and title views, and returns the ones that left to the pools.
 * When scrolling stops, the month showing most becomes current and is snapped to. setUp() must
 * have run before months can be appended; a delayed block and a time zone observer then keep the
 * column up to date.
 */
#include "app/history/MoodCalendarView.h"

#include <algorithm>

#include "app/core/controls/CVPickerOverlayView.h"
#include "app/core/model/MoodTag.h"
#include "app/core/support/MoodDateHelpers.h"
#include "app/core/support/MoodUtils.h"
#include "platform/foundation/TimeZone.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewClassRegistry.h"

namespace {

// Must match the 50 that MoodCalendarHeaderView::heightForSection() returns.
constexpr double kHeaderHeight = 50;

// The first pooled view, else a new one.
template <class V, class Make>
std::shared_ptr<V> takeOrMake(std::vector<std::shared_ptr<V>>& pool, Make make) {
    if (pool.empty()) return make();
    auto view = pool.front();
    pool.erase(pool.begin());
    return view;
}

// Placed views that no longer cross the visible rectangle are hidden and go back to the pool.
template <class V, class Leave>
void poolInvisible(std::map<int64_t, std::shared_ptr<V>>& placed, std::vector<std::shared_ptr<V>>& pool,
                   std::vector<int64_t>& indices, const graphics::Rect& visible, Leave leave) {
    for (auto it = placed.begin(); it != placed.end();) {
        if (it->second->frame().intersects(visible)) {
            ++it;
            continue;
        }
        // Hidden, not removed: a pooled view stays a subview of the scroll view, which is why
        // views are added there just once, when made.
        it->second->setHidden(true);
        leave(*it->second);
        pool.push_back(it->second);
        // Keeps the index list in step with the map of placed views.
        std::erase(indices, it->first);
        it = placed.erase(it);
    }
}

const ui::ViewClassRegistration registration([](ui::ViewClassRegistry& r) {
    r.registerClass<MoodCalendarHeaderView>("MoodCalendarHeaderView", "MoodView");
    r.registerClass<MoodCalendarView>("MoodCalendarView", "MoodView");
    // After MoodView's hook has loaded the file.
    r.registerAwake("MoodCalendarView", [](ui::View& view) {
        if (auto* calendar = dynamic_cast<MoodCalendarView*>(&view)) calendar->setUp();
    });
    // The history's picker panels are the first files to hold a picker skin.
    if (!r.hasClass("CVPickerOverlayView")) r.registerClass<CVPickerOverlayView>("CVPickerOverlayView", "View");
});

}  // namespace

// ---- header ----

MoodCalendarHeaderView::MoodCalendarHeaderView(const graphics::Rect& frame) : MoodView(frame) {}

std::shared_ptr<MoodCalendarHeaderView> MoodCalendarHeaderView::create(const graphics::Rect& frame) {
    return MoodView::make<MoodCalendarHeaderView>(frame);
}

void MoodCalendarHeaderView::bindInterface(ui::InterfaceBindings& bindings) {
    bindings.outlet("titleLabel", titleLabel_);
    bindings.outlet("contentView", contentView_);
}

void MoodCalendarHeaderView::setHeader(std::string header) {
    // The text is kept even without a label, so header() answers either way.
    header_ = std::move(header);
    if (titleLabel_) titleLabel_->setText(header_);
}

// ---- calendar ----

MoodCalendarView::MoodCalendarView(const graphics::Rect& frame) : MoodView(frame) {}

// The pending block holds a weak pointer, so it would do nothing once the view is gone; cancelling
// drops it at once.
MoodCalendarView::~MoodCalendarView() { monthChange_.cancel(); }

std::shared_ptr<MoodCalendarView> MoodCalendarView::create(const graphics::Rect& frame) {
    auto view = MoodView::make<MoodCalendarView>(frame);
    view->setUp();
    return view;
}

void MoodCalendarView::bindInterface(ui::InterfaceBindings& bindings) { bindings.outlet("scrollView", scrollView_); }

// Both create() and the awake hook call this, and laidOut_ makes the second call do nothing.
// Without a scroll view it returns before setting the flag, so a later call can still succeed. The
// view must already be owned by a shared pointer, since weak references to it are taken here.
void MoodCalendarView::setUp() {
    if (laidOut_ || !scrollView_) return;
    // Set before the work below, because appendCurrentMonthIfNeeded(), reached through
    // scrollToMonthIndex(), returns early while it is false.
    laidOut_ = true;
    scrollView_->setDelegate(std::weak_ptr<ui::ScrollViewDelegate>(sharedAs<MoodCalendarView>()));
    // Read before any month is appended, since the frames take this width.
    width_ = ui::Screen::main().bounds().width();
    const int64_t now = monthFrom1970(foundation::Date::now());
    appendMonthsThrough(now);
    currentMonthIndex_ = now;
    scrollView_->setDecelerationRate(ui::ScrollView::kDecelerationRateFast);
    std::weak_ptr<MoodCalendarView> weakSelf = sharedAs<MoodCalendarView>();
    zoneObserver_ = foundation::NotificationCenter::defaultCenter()->addObserver(
        foundation::kSystemTimeZoneDidChangeNotification, [weakSelf](const foundation::Notification&) {
            // The work is queued on the main queue, and the view is looked up again there in case
            // it has gone meanwhile.
            foundation::Queue::main()->async([weakSelf] {
                if (auto self = weakSelf.lock()) self->appendCurrentMonthIfNeeded();
            });
        });
    armMonthChange();
    scrollToMonthIndex(now, false);
    // Places the first views directly, without depending on the offset change to report a scroll.
    scrollViewDidScroll(*scrollView_);
}

// Adds the frames from the last known month up to monthIndex. With no frames yet lastMonthIndex()
// is -1, so the first pass starts at January 1970. An index already covered changes nothing, not
// even the content size.
void MoodCalendarView::appendMonthsThrough(int64_t monthIndex) {
    if (monthIndex < lastMonthIndex() + 1) return;
    for (int64_t i = lastMonthIndex() + 1; i <= monthIndex; ++i) {
        const auto [year, month] = dateByMonthIndex(i);
        const double h = MoodCalendarMonthView::heightForYear(year, month);
        headerFrames_.emplace_back(0, framesHeight_, width_, kHeaderHeight);
        // The month sits right under its title: if the column is 1000 high so far, the title spans
        // 1000 to 1050 and the month starts at 1050.
        monthFrames_.emplace_back(0, framesHeight_ + kHeaderHeight, width_, h);
        framesHeight_ += kHeaderHeight + h;
        lastMonthHeight_ = h;
    }
    updateContentSize();
}

void MoodCalendarView::appendCurrentMonthIfNeeded() {
    if (!laidOut_) return;
    // A clock or zone moved back removes nothing.
    appendMonthsThrough(monthFrom1970(foundation::Date::now()));
    // Armed again whether or not a month was added, so the wait follows the present clock and
    // zone.
    armMonthChange();
}

// Replaces any pending wait, so one at most is outstanding. When the block runs it comes back here
// through appendCurrentMonthIfNeeded() and waits for the following month; if it ran a little
// early, no month is added and the remaining time is waited for.
void MoodCalendarView::armMonthChange() {
    monthChange_.cancel();
    auto next = dateByMonthIndexFrom1970(monthFrom1970(foundation::Date::now()) + 1);
    if (!next) return;
    std::weak_ptr<MoodCalendarView> weakSelf = sharedAs<MoodCalendarView>();
    // Not below zero, in case the month turns between the two readings of the clock.
    const double seconds = std::max(0.0, next->timeIntervalSinceReferenceDate() - foundation::Date::now().timeIntervalSinceReferenceDate());
    monthChange_ = foundation::Queue::main()->after(seconds, [weakSelf] {
        if (auto self = weakSelf.lock()) self->appendCurrentMonthIfNeeded();
    });
}

void MoodCalendarView::updateContentSize() {
    if (!scrollView_) return;
    // Room below the last month so that it can reach the top; recomputed, never added up.
    const double extra = std::max(0.0, scrollView_->height() - kHeaderHeight - lastMonthHeight_);
    scrollView_->setContentSize({width_, framesHeight_ + extra});
}

void MoodCalendarView::boundsSizeDidChange(graphics::Size oldSize) {
    MoodView::boundsSizeDidChange(oldSize);
    if (!laidOut_) return;
    updateContentSize();
    // The month frames stay as they are; the current month is put back at the top for the new
    // size.
    scrollToMonthIndex(currentMonthIndex_, false);
}

// Stores the filter alone. Placed months take it at reload(), others when they are next placed.
void MoodCalendarView::setTags(const std::vector<std::shared_ptr<MoodTag>>& tags) {
    tagIDs_.clear();
    for (const auto& tag : tags) {
        if (tag) tagIDs_.push_back(tag->objectID());
    }
}

std::pair<int, int> MoodCalendarView::dateByMonthIndex(int64_t monthIndex) {
    // The same arithmetic as dateByMonthIndexFrom1970, without a calendar.
    const int64_t q = monthIndex / 12;
    int64_t month = monthIndex - 12 * q + 1;
    int64_t year = 1970 + q;
    if (month <= 0) {
        month += 12;
        year -= 1;
    }
    return {int(year), int(month)};
}

std::string MoodCalendarView::headerByMonthIndex(int64_t monthIndex) {
    const auto [year, month] = dateByMonthIndex(monthIndex);
    return MoodUtils::monthStringByMonth(month) + " " + std::to_string(year);
}

graphics::Rect MoodCalendarView::visibleRect() const {
    if (!scrollView_) return {};
    return {0, scrollView_->contentOffset().y, scrollView_->width(), scrollView_->height()};
}

std::vector<int64_t> MoodCalendarView::visibleIn(const std::vector<graphics::Rect>& frames) const {
    std::vector<int64_t> out;
    const auto visible = visibleRect();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].intersects(visible)) {
            out.push_back(int64_t(i));
        } else if (!out.empty()) {
            // Frames run from top to bottom, so the visible ones are consecutive and the first
            // miss after a hit ends the search.
            break;
        }
    }
    return out;
}

std::vector<int64_t> MoodCalendarView::visibleMonths() const { return visibleIn(monthFrames_); }
std::vector<int64_t> MoodCalendarView::visibleHeaders() const { return visibleIn(headerFrames_); }

void MoodCalendarView::addMonthView(int64_t index) {
    auto view = takeOrMake(freeMonthViews_, [this] {
        auto made = MoodCalendarMonthView::create({0, 0, width(), width()});
        made->setDelegate(this);
        scrollView_->addSubview(made);
        return made;
    });
    view->setHidden(false);
    view->setBackgroundColor(graphics::Color(0, 0, 0, 0));
    // The filter goes in before setYear(), which fetches with it; a pooled view may still hold an
    // older one.
    view->setTagIDs(tagIDs_);
    const auto [year, month] = dateByMonthIndex(index);
    view->setYear(year, month);
    // Replaces the provisional square frame the view was made with.
    view->setFrame(monthFrames_[std::size_t(index)]);
    monthViews_[index] = view;
}

void MoodCalendarView::addHeaderView(int64_t index) {
    auto view = takeOrMake(freeHeaderViews_, [this] {
        auto made = MoodCalendarHeaderView::create({0, 0, width(), kHeaderHeight});
        made->setDelegate(this);
        // Inserted at the bottom of the subview order, behind the month views.
        scrollView_->insertSubview(made, 0);
        return made;
    });
    view->setHidden(false);
    view->setHeader(headerByMonthIndex(index));
    view->setFrame(headerFrames_[std::size_t(index)]);
    view->setIndex(index);
    headerViews_[index] = view;
}

// Placed views are skipped, so small scrolls cause no new fetches. Views that left are pooled
// after the new ones are placed, so they serve a later scroll, not this one.
void MoodCalendarView::scrollViewDidScroll(ui::ScrollView&) {
    if (!scrollView_) return;
    for (int64_t index : visibleMonths()) {
        if (monthViews_.count(index)) continue;
        visibledMonths_.push_back(index);
        addMonthView(index);
    }
    for (int64_t index : visibleHeaders()) {
        if (headerViews_.count(index)) continue;
        visibledHeaders_.push_back(index);
        addHeaderView(index);
    }
    const auto visible = visibleRect();
    poolInvisible(monthViews_, freeMonthViews_, visibledMonths_, visible, [](MoodCalendarMonthView&) {});
    // A waiting header gets index -1, so it cannot be taken for the title of a month.
    poolInvisible(headerViews_, freeHeaderViews_, visibledHeaders_, visible, [](MoodCalendarHeaderView& header) { header.setIndex(-1); });
}

void MoodCalendarView::checkCurrentIndex() {
    const auto visible = visibleRect();
    int64_t best = -1;
    double tallest = 0;
    for (int64_t index : visibleMonths()) {
        const double h = monthFrames_[std::size_t(index)].intersection(visible).height();
        // The strict comparison keeps the earlier month on a tie. With 180 points of one month and
        // 320 of the next showing, the next one wins.
        if (best < 0 || h > tallest) {
            best = index;
            tallest = h;
        }
    }
    if (best < 0) return;
    const bool changed = best != currentMonthIndex_;
    // Stored before the delegate is told, so it reads the new month if it asks.
    currentMonthIndex_ = best;
    if (changed) {
        if (auto delegate = delegate_.lock()) delegate->didCalendarViewCurrentMonthIndexChanged(int(best));
    }
    // Snaps even when the month is unchanged, since a drag can leave it partly scrolled.
    scrollToMonthIndex(best, true);
}

void MoodCalendarView::scrollViewDidEndDragging(ui::ScrollView&, bool willDecelerate) {
    // If the scroll still has momentum, the check waits for scrollViewDidEndDecelerating(), when
    // the resting place is known.
    if (!willDecelerate) checkCurrentIndex();
}

void MoodCalendarView::scrollViewDidEndDecelerating(ui::ScrollView&) { checkCurrentIndex(); }

void MoodCalendarView::scrollToMonthIndex(int64_t monthIndex, bool animated) {
    if (!scrollView_) return;
    // Comes first so that a month that has just begun already has a frame to scroll to.
    appendCurrentMonthIfNeeded();
    double y = 0;
    if (monthIndex >= 0 && monthIndex <= lastMonthIndex()) y = headerFrames_[std::size_t(monthIndex)].minY();
    scrollView_->setContentOffset({0, y}, animated);
}

void MoodCalendarView::reload() {
    if (!scrollView_) return;
    appendCurrentMonthIfNeeded();
    // Brings the placed views in line with the visible area before they are given the filter and
    // loaded again.
    scrollViewDidScroll(*scrollView_);
    for (const auto& [index, view] : monthViews_) {
        view->setTagIDs(tagIDs_);
        view->reload();
    }
}

void MoodCalendarView::didCalendarMonthViewDayPressed(int64_t year, int64_t month, int64_t day, bool exist) {
    if (auto delegate = delegate_.lock()) delegate->didCalendarViewPressed(int(year), int(month), int(day), exist);
}
