/*
 * Plans the graph's date grid and paints it in a separate pass. layOutGrid needs the surface's
 * frame and date window already settled: it measures the two corner dates, picks a week, month,
 * quarter or year step from the window's length, and turns the grid dates into line positions and
 * labels in grid_. The label helpers only append to grid_; painting happens in draw, which reads
 * that stored layout without changing it. A new window or frame therefore shows in the grid only
 * after another layout.
 */
#include <atomic>
#include <cmath>

#include "app/core/MoodAppDelegate.h"
#include "app/core/support/MobileUsable.h"
#include "app/core/support/MoodDateHelpers.h"
#include "app/statistics/graph/GraphDeviceTables.h"
#include "app/statistics/graph/GraphScrollableArea.h"
#include "platform/foundation/String.h"
#include "platform/graphics/TextLayout.h"

using foundation::CalendarUnit;
using foundation::Date;
using foundation::DateFormatter;
using graphics::Color;
using graphics::Font;
using graphics::Rect;

namespace {

constexpr double kDay = 86400;
std::atomic<std::size_t> layouts{0};

double single(double value) { return static_cast<double>(static_cast<float>(value)); }

// Centring matters only for grid labels, whose rectangle can be wider than the text. Corner dates
// get a rectangle of exactly their measured size.
graphics::AttributedString labelText(const std::string& text, const Font& font, const Color& color, bool centred) {
    graphics::TextAttributes attributes;
    attributes.font = font;
    attributes.foregroundColor = color;
    if (centred) {
        graphics::ParagraphStyle style;
        style.lineBreakMode = graphics::LineBreakMode::WordWrapping;
        style.alignment = graphics::TextAlignment::Center;
        attributes.paragraphStyle = style;
    }
    return graphics::AttributedString(text, attributes);
}

DateFormatter patternFormatter(const char* pattern) {
    DateFormatter formatter;
    formatter.setDateFormat(pattern);
    return formatter;
}

}  // namespace

std::optional<Date> GraphScrollableArea::nextDate(Date date, int interval, int64_t val) {
    CalendarUnit unit;
    switch (interval) {
        case 1: unit = CalendarUnit::WeekOfYear; break;
        case 2: unit = CalendarUnit::Month; break;
        case 3: unit = CalendarUnit::Quarter; break;
        case 4: unit = CalendarUnit::Year; break;
        default: return std::nullopt;
    }
    return addUnit(date, unit, static_cast<double>(val));
}

const DateFormatter& GraphScrollableArea::MonthFormatter() {
    if (!monthFormatter_) monthFormatter_ = patternFormatter("MMMM");
    return *monthFormatter_;
}

const DateFormatter& GraphScrollableArea::QuartelFormatter() {
    if (!quarterFormatter_) quarterFormatter_ = patternFormatter("QQQ");
    return *quarterFormatter_;
}

// The calendar year: the week-based "YYYY" would name 2020 for 2 January 2021 where weeks start on Monday.
const DateFormatter& GraphScrollableArea::YearFormatter() {
    if (!yearFormatter_) yearFormatter_ = patternFormatter("yyyy");
    return *yearFormatter_;
}

const DateFormatter& GraphScrollableArea::mediumFormatter() {
    if (!mediumFormatter_) {
        mediumFormatter_.emplace();
        mediumFormatter_->setDateStyle(foundation::DateFormatterStyle::Medium);
        mediumFormatter_->setTimeStyle(foundation::DateFormatterStyle::None);
    }
    return *mediumFormatter_;
}

Font GraphScrollableArea::baseFont() {
    const bool larger = MobileUsable::isPhone6() || MobileUsable::isPhone6Plus();
    return Font::systemFont(12 + (larger ? MoodAppDelegate::adjustedFontSizeModifier() : 0));
}

std::size_t GraphScrollableArea::gridLayouts() { return layouts.load(); }

// Keeps the rectangle's top and height but takes the text's own width around the same middle: a
// 30-point text in a rectangle from 100 to 150 gives 110 to 140. A wider text spills over both
// sides.
Rect GraphScrollableArea::rectFilledByString(const std::string& text, const Rect& rect, const Font& font) {
    const double w = MobileUsable::requiredTextSizeWithFixedWidth(text, font, 1000).width;
    return {rect.midX() - w / 2, rect.origin.y, w, rect.size.height};
}

// Nothing is painted here, and the free band must be in grid_ before the first call. The result is
// the rectangle passed in, not the one fitted to the text, so its maxX() can lie beyond the text's
// right edge.
Rect GraphScrollableArea::drawString(const std::string& text, const Rect& rect, const Font& font, const Color& color) {
    const Rect centred = rectFilledByString(text, rect, font);
    if (!(centred.minX() > grid_.minimalX && centred.maxX() < grid_.maximalX)) return Rect();
    grid_.labels.push_back({labelText(text, font, color, true), rect});
    return rect;
}

void GraphScrollableArea::layOutGrid() {
    ++layouts;
    grid_ = GridLayout{};
    const double F = frame().size.width;
    const double g = MoodGraphDateLabelRowForDevice();
    const Font font = baseFont();
    const Color cornerColor(single(209.0 / 255), single(212.0 / 255), single(173.0 / 255), 1);
    const Color labelColor(single(235.0 / 255), single(235.0 / 255), single(235.0 / 255), 1);

    const std::string startText = mediumFormatter().stringFromDate(startDate_);
    const std::string endText = mediumFormatter().stringFromDate(endDate_);
    const graphics::Size s1 = MobileUsable::requiredTextSizeWithFixedHeight(startText, font, font.pointSize);
    const graphics::Size s2 = MobileUsable::requiredTextSizeWithFixedHeight(endText, font, font.pointSize);
    grid_.corners.push_back({labelText(startText, font, cornerColor, false), {4, g, s1.width, s1.height}});
    grid_.corners.push_back({labelText(endText, font, cornerColor, false), {F - s2.width - 4, g, s2.width, s2.height}});
    // The free band stays 3 points clear of each corner date: with F = 300 and both dates 60 wide
    // it runs from 67 to 233.
    grid_.minimalX = 4 + s1.width + 3;
    grid_.maximalX = F - s2.width - 4 - 3;

    const double span = endDate_.timeIntervalSince(startDate_);
    // Part days are dropped before the choice, so 90.9 days still gives weeks; 91 gives months,
    // 367 quarters and 550 years.
    const double days = std::trunc(span / kDay);
    grid_.kind = days <= 90 ? 1 : days <= 366 ? 2 : days <= 549 ? 3 : 4;

    // Grid dates: those more than a day before the start are stepped past (their lines would lie left of
    // the window); one less than a day before has its line at the next midnight, inside the window. The
    // first date at or after the end closes the last period.
    std::optional<Date> v = nextDate(startDate_, grid_.kind, 0);
    while (v && *v < startDate_.addingTimeInterval(-kDay)) {
        const auto next = nextDate(*v, grid_.kind, 1);
        // A step that yields no date or the same one would otherwise repeat for ever.
        if (!next || *next == *v) break;
        v = next;
    }
    while (v) {
        if (*v >= endDate_ || *v < startDate_.addingTimeInterval(-kDay)) break;
        grid_.dates.push_back(*v);
        const auto next = nextDate(*v, grid_.kind, 1);
        if (!next || *next == *v) {
            // This date is already in the list; clearing v keeps the closing step below from
            // adding it again.
            v.reset();
            break;
        }
        v = next;
    }
    if (v && std::trunc(v->timeIntervalSince(startDate_) / kDay) >= 0) grid_.dates.push_back(*v);

    // The extra 0.02 seconds keeps the divisor above zero for a window of no length. With F = 3000
    // and a ten-day window, a line five days after the start lands just short of 1500.
    const double C = span + 0.02;
    // D is the x a label must start beyond: 3 points past the last accepted rectangle, or 3 after
    // a refusal, which returns the zero rectangle. P is the previous line's x, so the first period
    // is measured from the left edge.
    double D = 0, P = 0;
    for (const Date& date : grid_.dates) {
        // The line sits at the start of the day after its grid date, mapped as the lines map times.
        const double x = startOfNextDay(date).timeIntervalSince(startDate_) * 10 / C * F / 10;
        if (!std::isfinite(x)) continue;
        grid_.lineXs.push_back(x);
        if (grid_.kind == 1) {
            const std::string left = mediumFormatter().stringFromDate(date);
            const graphics::Size l = MobileUsable::requiredTextSizeWithFixedWidth(left, font, 100);
            // A week line carries two dates: the grid date ending 4 points to its left and the
            // following day starting 4 points to its right.
            if (x - l.width - 4 > D) D = drawString(left, {x - l.width - 4, g, l.width, l.height}, font, labelColor).maxX() + 3;
            const std::string right = mediumFormatter().stringFromDate(addDays(date, 1));
            const graphics::Size r = MobileUsable::requiredTextSizeWithFixedWidth(right, font, 100);
            if (x + 4 > D) D = drawString(right, {x + 4, g, r.width, r.height}, font, labelColor).maxX() + 3;
            continue;
        }
        // A period label fills the space left of its line, so it names the period one step before
        // the grid date.
        const int months = grid_.kind == 2 ? -1 : grid_.kind == 3 ? -3 : -12;
        const Date period = dateWithAddMonth(date, months);
        const DateFormatter& formatter =
            grid_.kind == 2 ? MonthFormatter() : grid_.kind == 3 ? QuartelFormatter() : YearFormatter();
        const std::string text = foundation::capitalized(formatter.stringFromDate(period));
        const double diff = x - P;
        const graphics::Size measured = MobileUsable::requiredTextSizeWithFixedWidth(text, font, 100);
        Font chosen = font;
        if (measured.width >= diff) {
            // A name at least as wide as its gap is retried in type 0.1 points smaller each time.
            // If no size above 9 fits, the search falls back to 12, not to the smallest size
            // tried.
            float size = 12;
            while (true) {
                size -= 0.1f;
                if (size <= 9) {
                    size = 12;
                    break;
                }
                if (MobileUsable::requiredTextSizeWithFixedWidth(text, Font::systemFont(size), 100).width < diff) break;
            }
            chosen = Font::systemFont(size);
        }
        const Rect rect(P, g, diff, measured.height);
        // The text may still be wider than its gap here. Years are then left out, while months and
        // quarters stay if they start beyond D and fit the free band.
        const Rect centred = rectFilledByString(text, rect, chosen);
        if (centred.minX() > D && (grid_.kind != 4 || centred.size.width <= diff))
            D = drawString(text, rect, chosen, labelColor).maxX() + 3;
        P = x;
    }
}

void GraphScrollableArea::draw(graphics::Canvas& canvas, const Rect& rect) {
    minimalXForDateLabels_ = grid_.minimalX;
    maximalXForDateLabels_ = grid_.maximalX;
    for (const GridText& corner : grid_.corners) graphics::drawText(canvas, corner.text, corner.rect);

    const double W = bounds().size.width, H = bounds().size.height;
    // For a device graph height b these are about b + 223.4 and b - 452.3, so the lines run past
    // the lower edge, and past the upper one while b is below 452.
    const double top = pointForValue(-9, 0).y, bottom = pointForValue(20, 0).y;
    canvas.save();
    canvas.setStrokeColor(Color::black());
    canvas.setLineWidth(single(0.1));
    canvas.setLineCap(graphics::LineCap::Square);
    for (double x : grid_.lineXs)
        if (x >= rect.minX() - 1 && x <= rect.maxX() + 1) canvas.strokeLine({x, top}, {x, bottom});
    canvas.restore();
    for (const GridText& label : grid_.labels)
        if (label.rect.maxX() >= rect.minX() && label.rect.minX() <= rect.maxX())
            graphics::drawText(canvas, label.text, label.rect);

    // The ten levels' heights snapped to a tenth of a point, level 10 at the top.
    canvas.setFillColor(Color::black());
    const float tenth = 0.1f;
    // Taking off H / 20 puts each line in the middle of its tenth of the height: at H = 300 the
    // first is near 15 and the last near 285.
    for (int i = 1; i <= 10; ++i) {
        const float q = std::floor(static_cast<float>(H / 10 * i) / tenth);
        const double y = static_cast<double>(q) * static_cast<double>(tenth) - H / 20;
        const double left = std::max(0.0, rect.minX()), right = std::min(W, rect.maxX());
        if (right > left) canvas.fillRect({left, y, right - left, static_cast<double>(tenth)});
    }
}
