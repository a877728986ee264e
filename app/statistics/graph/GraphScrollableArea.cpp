/*
 * Keeps a zoomable, sliding date window over a diary and rebuilds the graph's contents whenever
 * zoom, window or tags change. Pinches and window moves settle a new rate or a new end date and
 * then go through reload, which sizes the surface, derives the window from its end, lays out the
 * grid and creates the mood and tag lines. The state that ties these steps together is
 * dayIntervalWidth_, set while sizing, and endUNIXDate_, the anchor the start is counted back
 * from. The constructor does not reload, so the lines and grid stay empty until a caller does.
 */
#include "app/statistics/graph/GraphScrollableArea.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>

#include "app/core/MoodAppDelegate.h"
#include "app/core/support/MobileUsable.h"
#include "app/core/support/MoodDateHelpers.h"
#include "app/statistics/graph/GraphDeviceTables.h"
#include "platform/foundation/String.h"

using foundation::Date;
using graphics::Color;
using graphics::Point;
using graphics::Rect;
using graphics::Size;

namespace {

constexpr double kDay = 86400;
std::atomic<std::size_t> compilations{0};

// Drops the fraction toward zero, so 12.9 becomes 12. A date that is not finite gives 0, because
// converting such a double to an integer is undefined.
int64_t wholeSeconds(Date date) {
    const double seconds = date.timeIntervalSince1970();
    return std::isfinite(seconds) ? static_cast<int64_t>(std::trunc(seconds)) : 0;
}

Date dateOfSeconds(int64_t seconds) { return Date::from1970Interval(static_cast<double>(seconds)); }

// A reading of the captured number: digits with at most one "." (a "," already turned into one). Values a
// double cannot hold are left out.
std::optional<double> valueOf(std::u16string_view digits) {
    std::string text;
    text.reserve(digits.size());
    // The tag pattern captures only ASCII digits, "." and ",", so narrowing to char loses nothing.
    for (char16_t c : digits) text.push_back(c == u',' ? '.' : static_cast<char>(c));
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A trailing separator is accepted: "7," arrives as "7." and reads as 7. Anything left unread
    // rejects the whole text.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

GraphScrollableArea::GraphScrollableArea(GraphDataObjects objectsArray, GraphTags tagsArray, Date startDate,
                                         Date endDate, GraphScrollableViewDelegate* delegate)
    : View(MoodGraphAreaFrameForDevice()), objectsArray_(std::move(objectsArray)), tagsArray_(std::move(tagsArray)),
      minimumDate_(startDate), maximumDate_(endDate), startDate_(startDate), endDate_(endDate),
      startUNIXDate_(wholeSeconds(startDate)), endUNIXDate_(wholeSeconds(endDate)), delegate_(delegate) {
    setBackgroundColor(std::nullopt);
    setOpaque(false);
    numberOfDays_ = daysBetweenDateOne(startDate, endDate);
    // At the largest rate the whole range spans the device's graph width; at the smallest, ten
    // days do.
    maximumZoomRate_ = static_cast<float>(numberOfDays_);
    minimumZoomRate_ = 10;
    setUserInteractionEnabled(true);
    // The handler holds a bare pointer to this surface, so the recognizer must not fire after the
    // surface is destroyed.
    pinch_ = std::make_shared<ui::PinchGestureRecognizer>(
        [this](ui::GestureRecognizer& recognizer) { userDidUsePinchGesture(static_cast<ui::PinchGestureRecognizer&>(recognizer)); });
    addGestureRecognizer(pinch_);
}

GraphScrollableArea::~GraphScrollableArea() = default;

bool GraphScrollableArea::isZoomRateValid(int64_t rate) const {
    const auto value = static_cast<float>(rate);
    return minimumZoomRate_ <= value && value <= maximumZoomRate_;
}

void GraphScrollableArea::setZoomRate(int64_t rate) {
    if (isZoomRateValid(rate)) zoomRate_ = rate;
}

// The result is at least 1, so newSizeForCurrentZoomRate can divide by it.
int64_t GraphScrollableArea::effectiveZoomRate() const {
    // No rate set (a range under ten days has none that is valid): every day across the width.
    return zoomRate_ > 0 ? zoomRate_ : std::max<int64_t>(numberOfDays_, 1);
}

// Also stores dayIntervalWidth_, which numberOfDaysInWidth and pointForValue read, so it must run
// before them. With a graph width of 300, a rate of 10 and 60 days, a day takes 30 points and the
// surface 1828; the 28 is the 14-point margin on both sides.
Size GraphScrollableArea::newSizeForCurrentZoomRate() {
    const Rect area = MoodGraphAreaFrameForDevice();
    dayIntervalWidth_ = static_cast<float>(area.size.width) / static_cast<float>(effectiveZoomRate());
    const float width = dayIntervalWidth_ * static_cast<float>(numberOfDays_) + 28.0f;
    return {width, area.size.height};
}

Rect GraphScrollableArea::frameForCurrentZoomRate() {
    const Size size = newSizeForCurrentZoomRate();
    return {0, 0, std::min(size.width, kMaximumWidth), size.height};
}

int64_t GraphScrollableArea::numberOfDaysInWidth(double width) const {
    // Adding 0.5 rounds to the nearest day: 2972 points at 30 a day is 99.07, giving 99. A day
    // width of 0 gives a non-finite quotient and so 0 days.
    const double days = width / dayIntervalWidth_ + 0.5;
    return std::isfinite(days) ? static_cast<int64_t>(std::trunc(days)) : 0;
}

// Counts the window back from endUNIXDate_, using the current frame width. A window that crosses a
// limit slides without changing length: with the minimum at day 0, days -10 to 20 become 0 to 30.
// The maximum is checked last, so it wins if both limits are crossed.
void GraphScrollableArea::recalculateStartDate() {
    const int64_t n = numberOfDaysInWidth(frame().size.width - 28);
    startUNIXDate_ = endUNIXDate_ - n * static_cast<int64_t>(kDay);
    startDate_ = dateOfSeconds(startUNIXDate_);
    endDate_ = dateOfSeconds(endUNIXDate_);
    if (startDate_ < minimumDate_) {
        const double span = endDate_.timeIntervalSince(startDate_);
        startDate_ = minimumDate_;
        endDate_ = minimumDate_.addingTimeInterval(span);
        endUNIXDate_ = wholeSeconds(endDate_);
    }
    if (endDate_ > maximumDate_) {
        const double span = endDate_.timeIntervalSince(startDate_);
        endDate_ = maximumDate_;
        startDate_ = maximumDate_.addingTimeInterval(-span);
        endUNIXDate_ = wholeSeconds(endDate_);
    }
}

void GraphScrollableArea::removeOldSubviews() {
    if (objectsLine_) objectsLine_->removeFromSuperview();
    objectsLine_.reset();
    for (auto& line : tagsLines_) line->removeFromSuperview();
    tagsLines_.clear();
}

// The order matters: computing the frame stores the day width, the window is counted from the
// frame just set, and the grid and lines need both. The old lines go before the new ones are
// added.
void GraphScrollableArea::reload() {
    if (delegate_) delegate_->graphScrollableViewDidStartRedraw(*this);
    const Rect newFrame = frameForCurrentZoomRate();
    if (delegate_) delegate_->graphScrollableViewWillUpdateFrame(*this, newFrame);
    setFrame(newFrame);
    recalculateStartDate();
    removeOldSubviews();
    layOutGrid();
    setNeedsDisplay();
    reloadWithStartDay();
    if (delegate_) delegate_->graphScrollableViewDidEndRedraw(*this);
}

void GraphScrollableArea::updateTags(GraphTags tags) {
    tagsArray_ = std::move(tags);
    reload();
}

Color GraphScrollableArea::tagColor(std::size_t position) {
    auto f = [](double v) { return static_cast<double>(static_cast<float>(v)); };
    switch (position) {
        case 0: return Color(1, 0, 0, 1);
        case 1: return Color(1, f(127.0 / 255), 0, 1);
        case 2: return Color(1, 1, 0, 1);
        case 3: return Color(0, 1, 0, 1);
        case 4: return Color(0, 0, 1, 1);
        case 5: return Color(f(75.0 / 255), 0, f(130.0 / 255), 1);
        case 6: return Color(f(143.0 / 255), 0, 1, 1);
        default: return Color::clear();
    }
}

std::optional<foundation::Regex> GraphScrollableArea::tagPattern(const MoodThirdValue& tag) {
    // Name and unit are the user's text: quoted. A value without a unit ends where no unit character or digit
    // follows, nor a "." or "," that one follows: so it is found before a line break or punctuation too (the
    // full stop of "#sleep:7.5."), and never inside "#sleep:7h" or "#sleep:7.5.5".
    std::string pattern = "#" + foundation::Regex::escapedPattern(tag.tagName()) + ":([0-9]+[\\.,]?[0-9]*)";
    // Digits count as word characters, so the number cannot be cut short to get a match: in "12h",
    // "12" is followed by "h" and "1" by "2", and both are refused.
    if (tag.unitValue() == " ")
        pattern += "(?![\\w\\-']|[.,][\\w\\-'])";
    else
        pattern += foundation::Regex::escapedPattern(tag.unitValue());
    ++compilations;
    return foundation::Regex::create(pattern);
}

std::size_t GraphScrollableArea::patternCompilations() { return compilations.load(); }

// Works on a sorted copy, leaving objectsArray_ in its given order; entries with equal times keep
// their relative order. Entries outside the window are passed on too, and the lines receive the
// window's dates separately.
void GraphScrollableArea::reloadWithStartDay() {
    GraphDataObjects sorted = objectsArray_;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a->time < b->time; });

    std::vector<std::optional<foundation::Regex>> patterns;
    for (std::size_t k = 0; k < tagsArray_.size(); ++k) {
        MoodThirdValue& tag = *tagsArray_[k];
        // The tag table reads this unit from now on.
        if (tag.unitValue().empty()) tag.setUnitValue(" ");
        // A tag whose pattern cannot be made still takes its place, so index k means the same tag
        // in patterns, lists and tagColor.
        if (k < kMaximumTagLines) patterns.push_back(tagPattern(tag));
    }
    std::vector<std::vector<GraphDataPoint>> lists(kMaximumTagLines);
    const bool scans = std::any_of(patterns.begin(), patterns.end(), [](const auto& p) { return p.has_value(); });
    if (scans) {
        for (const auto& object : sorted) {
            if (!object->note) continue;
            const std::u16string text = foundation::toUTF16(foundation::lowercased(*object->note) + " ");
            for (std::size_t k = 0; k < patterns.size(); ++k) {
                if (!patterns[k]) continue;
                patterns[k]->enumerateMatches(text, [&](foundation::RegexMatchRanges ranges) {
                    // Group 1 is the number. Its range counts UTF-16 units, which is why the note
                    // was converted before matching.
                    if (ranges.size() > 1 && ranges[1]) {
                        const std::u16string_view digits(text.data() + ranges[1]->location, ranges[1]->length);
                        if (auto value = valueOf(digits)) lists[k].push_back({object->time, *value});
                    }
                    return true;
                });
            }
        }
    }

    const Rect area = bounds();
    if (!sorted.empty()) {
        objectsLine_ = std::make_shared<GraphLine>(area, sorted, pointForValue(1, 0).y, pointForValue(10, 0).y,
                                                   startDate_, endDate_);
        addSubview(objectsLine_);
    }
    for (std::size_t k = 0; k < lists.size(); ++k) {
        // A tag without readings gets no line, and its colour is not passed to the next tag.
        if (lists[k].empty()) continue;
        auto line = std::make_shared<GraphTagLine>(area, std::move(lists[k]), startDate_, endDate_, tagColor(k));
        addSubview(line);
        tagsLines_.push_back(std::move(line));
    }
}

// With a range of 30 days, 40 becomes 30 and 4 becomes 10.
void GraphScrollableArea::correctNewZoomScale() {
    if (static_cast<float>(newZoomRate_) > maximumZoomRate_)
        newZoomRate_ = static_cast<int64_t>(maximumZoomRate_);
    else if (static_cast<float>(newZoomRate_) < minimumZoomRate_)
        newZoomRate_ = static_cast<int64_t>(minimumZoomRate_);
}

void GraphScrollableArea::userDidUsePinchGesture(ui::PinchGestureRecognizer& pinch) {
    const double scale = pinch.scale();
    // Divides the stored rate, not the last proposal, so events do not compound: at 30 days a
    // scale of 2 proposes 15, and a further event at 3 proposes 10.
    const double proposed = static_cast<double>(zoomRate_) / scale;
    // A scale of 0 or one that is not finite asks for the largest rate; nothing non-finite becomes an integer.
    if (!(scale > 0) || !std::isfinite(scale) || !std::isfinite(proposed) ||
        proposed > static_cast<double>(maximumZoomRate_))
        newZoomRate_ = static_cast<int64_t>(maximumZoomRate_);
    else
        newZoomRate_ = static_cast<int64_t>(std::trunc(proposed));
    correctNewZoomScale();
    if (delegate_) delegate_->graphScrollableViewDidChangeZoomRate(*this, newZoomRate_);
    if (pinch.state() == ui::GestureState::Began) {
        if (delegate_) delegate_->graphScrollableViewDidStartUpdateZoomRate(*this);
    } else if (pinch.state() == ui::GestureState::Ended) {
        // The delegate hears this before the rate is stored, so zoomRate() still returns the old
        // value during the call.
        if (delegate_) delegate_->graphScrollableViewDidEndUpdateZoomRate(*this);
        if (newZoomRate_ != zoomRate_) {
            setZoomRate(newZoomRate_);
            reload();
        }
    }
}

// Works out the new end without changing the surface. In a range of days 0 to 100, a window from
// 50 to 80 gets the end 50, a full step; one from 20 to 50 has no room for that and gets the end
// 30, so it starts at the minimum.
GraphScrollableArea::Move GraphScrollableArea::leftMove() const {
    Move move;
    if (wholeSeconds(startDate_) == wholeSeconds(minimumDate_)) {
        move.atEnd = true;
        return move;
    }
    const double span = endDate_.timeIntervalSince(startDate_);
    move.end = endDate_;
    if (startDate_.addingTimeInterval(-span) > minimumDate_) {
        move.end = endDate_.addingTimeInterval(-span);
    } else if (std::fabs(startDate_.timeIntervalSince(minimumDate_)) < 60) {
        return move;
    } else {
        move.end = startDate_;
        if (move.end.addingTimeInterval(-span) < minimumDate_) move.end = minimumDate_.addingTimeInterval(span);
    }
    // The window moved when its end did (also when start - span meets the minimum exactly).
    move.moves = wholeSeconds(move.end) != wholeSeconds(endDate_);
    return move;
}

// Mirrors leftMove at the maximum: in the same range a window from 20 to 50 gets the end 80, and
// one from 50 to 80 gets 100.
GraphScrollableArea::Move GraphScrollableArea::rightMove() const {
    Move move;
    if (wholeSeconds(endDate_) == wholeSeconds(maximumDate_)) {
        move.atEnd = true;
        return move;
    }
    const double span = endDate_.timeIntervalSince(startDate_);
    move.end = endDate_;
    if (endDate_.addingTimeInterval(span) < maximumDate_)
        move.end = endDate_.addingTimeInterval(span);
    else if (std::fabs(endDate_.timeIntervalSince(maximumDate_)) < 60)
        return move;
    else
        move.end = maximumDate_;
    move.moves = wholeSeconds(move.end) != wholeSeconds(endDate_);
    return move;
}

bool GraphScrollableArea::applyMove(const Move& move) {
    // At the range's end only the end of a redraw is told; otherwise the surface reloads from the new anchor,
    // also when the window stays (it lies less than a minute from the end).
    if (move.atEnd) {
        if (delegate_) delegate_->graphScrollableViewDidEndRedraw(*this);
        return false;
    }
    endDate_ = move.end;
    // recalculateStartDate rebuilds both dates from this anchor, so setting endDate_ alone would
    // be lost in the reload.
    endUNIXDate_ = wholeSeconds(endDate_);
    reload();
    return move.moves;
}

bool GraphScrollableArea::tryMoveLeft() { return applyMove(leftMove()); }

bool GraphScrollableArea::tryMoveRight() { return applyMove(rightMove()); }

bool GraphScrollableArea::canMoveLeft() const {
    const Move move = leftMove();
    return !move.atEnd && move.moves;
}

bool GraphScrollableArea::canMoveRight() const {
    const Move move = rightMove();
    return !move.atEnd && move.moves;
}

// For a surface 1828 wide and a graph width of 300 this starts at 1528.
Rect GraphScrollableArea::recentObjectsVisibleRect() const {
    const Rect area = MoodGraphAreaFrameForDevice();
    return {frame().size.width - area.size.width, 0, area.size.width, area.size.height};
}

// One level is 23.3 points, measured from the device's graph height b whatever the zoom: level 1
// lies at b - 9.6 and level 10 at b - 219.3. Day 0 sits at the 14-point left margin; x for other
// days needs dayIntervalWidth_ to be set.
Point GraphScrollableArea::pointForValue(double value, float atDayNumber) const {
    const double b = MoodGraphAreaFrameForDevice().size.height;
    return {static_cast<float>(dayIntervalWidth_ * atDayNumber + 14),
            static_cast<float>(b + 246.7 - 23.3 * (value + 10))};
}
