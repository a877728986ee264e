/*
 * Draws mood samples as three charts: the whole time span on one axis, all weeks folded onto one
 * week, and all days folded onto one day. Each chart turns dates into positions from 0 to 1 across
 * the width, draws its labels and column lines, and passes positions and levels to one trend
 * routine that fits a curve with a band around it. The count which that routine returns travels
 * back to the image functions, which render into a bitmap and keep a "not enough data" verdict per
 * chart in file-level flags. A flag therefore describes the latest successful drawing of its chart
 * and has to be read after it.
 */
#include "app/statistics/MoodDrawChart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "app/core/MoodAppDelegate.h"
#include "app/core/model/MoodRecord.h"
#include "app/core/support/MobileUsable.h"
#include "app/statistics/MoodSummaryChartView.h"
#include "app/statistics/numerics/MoodSpline.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Log.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/TextLayout.h"
#include "platform/ui/Screen.h"

using foundation::CalendarUnit;
using graphics::Rect;

namespace {

// One verdict per chart, shared by all callers. A call with no samples, or one whose bitmap cannot
// be made, leaves the old value in place.
bool notEnoughAlltime = false;
bool notEnoughWeekly = false;
bool notEnoughDaily = false;

// Height of the strip along the bottom edge that holds the unit and weekday labels; their top is
// at H - 20.
constexpr double kLabelRowHeight = 20;

// Measuring and drawing both take their font from here, so a size adjusted for the listed phones
// also enters the tests of whether a label fits.
graphics::Font labelFont() {
    const auto font = graphics::Font::systemFont(13);
    if (MobileUsable::isPhone6() || MobileUsable::isPhone6Plus() || MobileUsable::isPhoneX() ||
        MobileUsable::isPhoneX_Zoomed() || MobileUsable::isPhone11() || MobileUsable::isPhone12Pro() ||
        MobileUsable::isPhone12ProMax())
        return MoodAppDelegate::adjustedFont(font);
    return font;
}

graphics::Color labelColor() {
    return graphics::Color(double(199.0f / 255.0f), double(202.0f / 255.0f), double(157.0f / 255.0f), 1);
}

graphics::TextAttributes labelAttributes(graphics::TextAlignment alignment) {
    return MobileUsable::drawingAttributesWithFont(labelFont(), labelColor(), graphics::LineBreakMode::Clipping,
                                                   alignment);
}

// Pass the attributes the text will be drawn with; the label placement compares this width with
// the room available.
double textWidth(const std::string& text, const graphics::TextAttributes& attributes) {
    return graphics::measureText(graphics::AttributedString(text, attributes)).width;
}

// Without an app delegate the thin lines are used.
bool increasedWidth() {
    auto delegate = MoodAppDelegate::sharedDelegate();
    return delegate && delegate->graphIncreaseWidth();
}

int currentChartType() {
    auto delegate = MoodAppDelegate::sharedDelegate();
    return delegate ? delegate->chartType() : 0;
}

// Single precision as the lines were laid out on the phone: the quotient rounded down to the line's width.
double snapped(double value, float width) { return double(std::floor(float(value) / width)) * double(width); }

// The ten lines run through the middle of ten equal bands, where the trend routine puts whole
// levels. With H = 200 they lie near 10, 30 and so on to 190, and level 1, plotted at 0.05 of the
// height, falls on the lowest.
void drawLevelLines(graphics::Canvas& canvas, double W, double H) {
    canvas.setFillColor(graphics::Color::black());
    for (int i = 1; i <= 10; ++i) canvas.fillRect({0, snapped(H / 10 * i, 0.1f) - H / 20, W, 0.1});
}

// Built from clock components instead of the time elapsed since midnight, so 14:00 gives 50400
// even on a day when the clocks change. The floor keeps the added part of a second non-negative
// for dates before the reference date as well.
double localSecondsOfDay(foundation::Date date, const foundation::Calendar& calendar) {
    const auto c = calendar.components(CalendarUnit::Hour | CalendarUnit::Minute | CalendarUnit::Second, date);
    const double t = date.timeIntervalSinceReferenceDate();
    return c.hour.value_or(0) * 3600.0 + c.minute.value_or(0) * 60.0 + c.second.value_or(0) + (t - std::floor(t));
}

// Wraps a value into the range from 0 up to but not including 1: -0.25 becomes 0.75. A tiny
// negative value plus 1 can round to exactly 1, which the last line turns into 0. NaN passes
// through and is dealt with by the trend routine.
double fraction(double x) {
    double f = std::fmod(x, 1.0);
    if (f < 0) f += 1;
    return f >= 1 ? 0 : f;
}

// When the context is invalid, draw is not called and the image is empty; callers notice this
// because their optional result stays unset.
graphics::Image imageOf(graphics::Size size, const std::function<void(graphics::Canvas&)>& draw) {
    graphics::BitmapContext context(size, ui::Screen::main().scale(), false);
    if (!context.isValid()) return {};
    draw(context.canvas());
    return context.image();
}

}  // namespace

// Null records and records without a date are dropped, so the result can be shorter than the input
// or empty. The order is kept and nothing is sorted.
std::vector<MoodChartSample> MoodChartSamples(const std::vector<std::shared_ptr<MoodRecord>>& records) {
    std::vector<MoodChartSample> samples;
    samples.reserve(records.size());
    for (const auto& record : records) {
        if (!record) continue;
        const auto date = record->date();
        if (!date) continue;
        samples.push_back({*date, double(record->moodLevel())});
    }
    return samples;
}

// Fits and draws the trend, its band and the dots. Positions are fractions of the width, and
// surplus entries in the longer vector are ignored. Returns the count reported by the centred fit,
// or 0 when there are no points or the fit had to be replaced by the mean.
int MoodDrawChartTrend(graphics::Canvas& canvas, const std::vector<double>& positions,
                       const std::vector<double>& levels, bool periodic, double W, double H) {
    const int m = int(std::min(positions.size(), levels.size()));
    std::vector<double> x(static_cast<size_t>(m)), y(static_cast<size_t>(m));
    for (int i = 0; i < m; ++i) {
        double p = positions[size_t(i)];
        if (periodic) p = fraction(p);
        // The spline works on an axis from 0 to 10, and levels become fractions of the height at
        // band centres: level 7 gives (7 - 0.5) / 10 = 0.65.
        x[size_t(i)] = 10 * p;
        y[size_t(i)] = (levels[size_t(i)] - 0.5) / 10;
    }
    // The spline calls take no periodic flag; apart from the folded x values, n is all that
    // differs for them. Fitting and evaluation must use the same n, since it is also the length of
    // c and e.
    const int n = periodic ? 10 : 14;
    std::vector<double> c(static_cast<size_t>(n), 0.0), e(static_cast<size_t>(n), 0.0), r(static_cast<size_t>(m), 0.0);
    double mean = 0;
    int kept = m > 0 ? MoodSplineFitCentered(m, x.data(), y.data(), n, c.data(), &mean) : 0;
    // The distances of the points from the curve are fitted in turn, so the band is wide where
    // entries scatter and narrow where they agree. This second fit has no separate mean, hence the
    // 0 when e is evaluated below.
    for (int i = 0; i < m; ++i) r[size_t(i)] = std::fabs(y[size_t(i)] - MoodSplineEvaluate(n, c.data(), x[size_t(i)], mean));
    if (m > 0) MoodSplineFit(m, x.data(), r.data(), n, e.data());

    constexpr int kSteps = 100;
    std::vector<double> s(kSteps), T(kSteps), E(kSteps);
    double position = 0;
    bool finite = std::isfinite(mean);
    for (int k = 0; k < kSteps; ++k) {
        s[size_t(k)] = position;
        T[size_t(k)] = MoodSplineEvaluate(n, c.data(), position, mean);
        double band = MoodSplineEvaluate(n, e.data(), position, 0);
        // Keeps the band positive, since a fitted spread can dip below zero. The formula meets the
        // plain value at 0.02 (0.0004 / 0.02 = 0.02), gives 0.01 at 0 and shrinks towards zero for
        // negative values without reaching it.
        if (band < 0.02) band = 0.0004 / (0.04 - band);
        E[size_t(k)] = band;
        finite = finite && std::isfinite(T[size_t(k)]) && std::isfinite(band);
        // The step is 10 / 99, so the 100 samples run from 0 to 10 and the curve reaches both
        // edges.
        position += 0.10101010101010101;
    }
    // One value that is not finite discards the whole curve, because it would otherwise end up in
    // the paths. The warning is logged once per process, however many charts fall back.
    if (!finite) {
        static bool logged = false;
        if (!logged) {
            logged = true;
            foundation::logWarning("chart", "the trend fit gave a value that is not a number; drawing the mean");
        }
        double sum = 0;
        int count = 0;
        for (double v : y) {
            if (std::isfinite(v)) {
                sum += v;
                ++count;
            }
        }
        // A flat line at the mean of the finite levels, or at half height when there are none.
        // Setting kept to 0 makes the image functions report too little data.
        mean = count > 0 ? sum / count : 0.5;
        std::fill(T.begin(), T.end(), mean);
        std::fill(E.begin(), E.end(), 0.01);
        kept = 0;
    }

    const bool wide = increasedWidth();
    canvas.save();
    // Flips the axis so that y grows upwards and higher levels appear higher. It has to be undone
    // before the level lines, which are laid out from the top.
    canvas.translate(0, H);
    canvas.scale(1, -1);
    canvas.setLineJoin(graphics::LineJoin::Round);
    graphics::Path upper, lower, trend;
    // The two shapes cover everything above and below the band, leaving the band itself unshaded.
    // Their outer corners lie 100 beyond the picture, so stroking the closed shapes shows just the
    // edges along the band.
    upper.moveTo({-100, H + 100});
    lower.moveTo({-100, -100});
    trend.moveTo({0, H * T[0]});
    for (int k = 0; k < kSteps; ++k) {
        const double px = W / 10 * s[size_t(k)];
        upper.lineTo({px, H * (T[size_t(k)] + E[size_t(k)])});
        lower.lineTo({px, H * (T[size_t(k)] - E[size_t(k)])});
        if (k > 0) trend.lineTo({px, H * T[size_t(k)]});
    }
    upper.lineTo({W + 100, H + 100});
    upper.close();
    lower.lineTo({W + 100, -100});
    lower.close();

    canvas.setStrokeColor(graphics::Color::white());
    canvas.setFillColor(graphics::Color(0, 0, 0, 0.05));
    canvas.fillPath(upper);
    canvas.fillPath(lower);
    canvas.setLineWidth(wide ? 0.4 : 0.2);
    canvas.strokePath(upper);
    canvas.strokePath(lower);
    canvas.setLineWidth(wide ? 2 : 1);
    canvas.strokePath(trend);

    canvas.setFillColor(graphics::Color::white());
    for (int i = 0; i < m; ++i) {
        // The offset of 1 centres the 2 by 2 dot on its point. Points that made the fit fail may
        // still be in the list, so each is tested before drawing.
        const Rect dot{W / 10 * x[size_t(i)] - 1, H * y[size_t(i)] - 1, 2, 2};
        if (std::isfinite(dot.origin.x) && std::isfinite(dot.origin.y)) canvas.fillEllipse(dot);
    }
    canvas.restore();
    drawLevelLines(canvas, W, H);
    return kept;
}

// The day starts at 06:00 here: 06:00 gives 0, 18:00 gives 0.5, and 03:00 gives -10800 + 86400 =
// 75600 seconds, or 0.875. The hour labels of the daily chart rely on the same start.
double MoodChartDailyPosition(foundation::Date date, const foundation::Calendar& calendar) {
    constexpr double kDay = 86400;
    double seconds = std::fmod(localSecondsOfDay(date, calendar) - 6 * 3600.0, kDay);
    if (seconds < 0) seconds += kDay;
    return fraction(seconds / kDay);
}

double MoodChartWeeklyPosition(foundation::Date date, const foundation::Calendar& calendar) {
    const int weekday = calendar.component(CalendarUnit::Weekday, date);
    // The second modulo keeps the count between 0 and 6. With Monday (2) as first weekday, Sunday
    // (1) gives -1 and then 6; Wednesday noon gives (2 + 0.5) / 7, about 0.357.
    const int days = ((weekday - calendar.firstWeekday()) % 7 + 7) % 7;
    return fraction((days + localSecondsOfDay(date, calendar) / 86400) / 7);
}

// Counts whole elapsed units. Weeks are derived from days, so 20 days count as 2 weeks wherever
// the week starts; a unit not listed counts as 0.
long MoodChartUnitCount(foundation::Date from, foundation::Date to, CalendarUnit unit) {
    const auto calendar = foundation::Calendar::current();
    switch (unit) {
        case CalendarUnit::Year: return calendar.components(CalendarUnit::Year, from, to).year.value_or(0);
        case CalendarUnit::Month: return calendar.components(CalendarUnit::Month, from, to).month.value_or(0);
        case CalendarUnit::Day: return calendar.components(CalendarUnit::Day, from, to).day.value_or(0);
        case CalendarUnit::WeekOfYear: return calendar.components(CalendarUnit::Day, from, to).day.value_or(0) / 7;
        default: return 0;
    }
}

// Picks the label unit from the length of the span, and the order of the tests matters. A full
// year or more gives years, and 11 months still gives months. Below two months, 50 days are 7
// weeks and give months, 20 days give weeks, 10 days give weeks, and 5 days give days.
CalendarUnit MoodChartUnit(foundation::Date from, foundation::Date to) {
    const long years = MoodChartUnitCount(from, to, CalendarUnit::Year);
    if (years > 1) return CalendarUnit::Year;
    const long months = MoodChartUnitCount(from, to, CalendarUnit::Month);
    if (months >= 2) return months >= 7 && years != 0 ? CalendarUnit::Year : CalendarUnit::Month;
    const long weeks = MoodChartUnitCount(from, to, CalendarUnit::WeekOfYear);
    if (weeks >= 2) return weeks < 7 ? CalendarUnit::WeekOfYear : CalendarUnit::Month;
    if (MoodChartUnitCount(from, to, CalendarUnit::Day) >= 7) return CalendarUnit::WeekOfYear;
    return CalendarUnit::Day;
}

// Start of the unit after the one containing t, at midnight in the current calendar. Sums such as
// month 13 or day 32 are left to calendar.date to carry over. Empty when the unit is not handled
// or the calendar gives no date.
std::optional<double> MoodChartNextUnitStart(CalendarUnit unit, double t) {
    const auto calendar = foundation::Calendar::current();
    const auto date = foundation::Date::from1970Interval(t);
    const auto c = calendar.components(
        CalendarUnit::Year | CalendarUnit::Month | CalendarUnit::Day | CalendarUnit::Weekday, date);
    if (!c.year || !c.month || !c.day || !c.weekday) return std::nullopt;
    foundation::DateComponents next;
    next.year = *c.year;
    next.month = *c.month;
    next.day = *c.day;
    switch (unit) {
        case CalendarUnit::Year:
            next.year = *c.year + 1;
            next.month = 1;
            next.day = 1;
            break;
        case CalendarUnit::Month:
            next.month = *c.month + 1;
            next.day = 1;
            break;
        case CalendarUnit::Day: next.day = *c.day + 1; break;
        // Wednesday the 10th (weekday 4) gives 10 - 4 + 8 = 14, the coming Sunday; Sunday the 14th
        // gives 21, so the result moves on by a full week.
        case CalendarUnit::WeekOfYear: next.day = *c.day - *c.weekday + 8; break;
        default: return std::nullopt;
    }
    next.hour = 0;
    next.minute = 0;
    next.second = 0;
    const auto result = calendar.date(next);
    if (!result) return std::nullopt;
    return result->timeIntervalSince1970();
}

std::string MoodChartLabelText(CalendarUnit unit, double t) {
    foundation::DateFormatter formatter;
    const auto calendar = foundation::Calendar::current();
    formatter.setLocale(calendar.locale());
    formatter.setTimeZone(calendar.timeZone());
    if (unit == CalendarUnit::Year) {
        formatter.setDateFormat("yyyy");
    } else if (unit == CalendarUnit::Month) {
        formatter.setDateFormat("MMM");
    } else {
        formatter.setDateStyle(foundation::DateFormatterStyle::Medium);
        formatter.setTimeStyle(foundation::DateFormatterStyle::None);
    }
    // Callers pass the end of a segment, which is already the first moment of the next unit. Going
    // back one second names the unit that ends there: midnight on 1 January 2024 is labelled 2023.
    return formatter.stringFromDate(foundation::Date::from1970Interval(t - 1));
}

std::optional<int> MoodDrawAlltimeChart(graphics::Canvas& canvas, const std::vector<MoodChartSample>& samples,
                                        graphics::Size size) {
    if (samples.empty()) return std::nullopt;
    const double W = size.width, H = size.height;
    // The samples need not be sorted, so both ends of the span are searched for.
    const auto [first, last] = std::minmax_element(samples.begin(), samples.end(),
                                                   [](const auto& a, const auto& b) { return a.date < b.date; });
    const double t0 = first->date.timeIntervalSince1970();
    const double t1 = last->date.timeIntervalSince1970();
    // The extra 0.02 seconds keep P above zero when there is one sample or all share one date.
    const double P = t1 - t0 + double(0.02f);
    const auto xOf = [&](double t) { return W * (t - t0) / P; };

    const CalendarUnit unit = MoodChartUnit(first->date, last->date);
    const bool leftAligned = unit == CalendarUnit::WeekOfYear || unit == CalendarUnit::Day;
    const double inset = leftAligned ? 2 : 0;
    const auto attributes =
        labelAttributes(leftAligned ? graphics::TextAlignment::Left : graphics::TextAlignment::Center);
    const double y = H - kLabelRowHeight;
    // The title is measured but not drawn here; its box in the middle of the label row is only
    // kept free of labels, apart from an overlap of up to 2.
    const std::string title = MoodSummaryChartView::summaryType(currentChartType());
    const double titleWidth = textWidth(title, labelAttributes(graphics::TextAlignment::Center)) + 20;
    const Rect titleBox{(W - titleWidth) / 2, y, titleWidth, kLabelRowHeight};
    const auto clear = [&](const Rect& r) {
        const Rect overlap = r.intersection(titleBox);
        return overlap.isNull() || overlap.size.width <= 2;
    };
    const auto draw = [&](const std::string& text, const Rect& r) {
        graphics::drawText(canvas, graphics::AttributedString(text, attributes), r);
    };

    {
        // Labels the stretch from the left edge to the first boundary, or the full width when
        // there is no next unit. If that stretch touches the title box, a rectangle just as wide
        // as the text is tried, and failing that the label is left out.
        const std::string text = MoodChartLabelText(unit, t0);
        const double lw = textWidth(text, attributes);
        const auto next = MoodChartNextUnitStart(unit, t0);
        const double b = next ? xOf(*next) : W;
        if (b >= lw && clear({0, y, b, kLabelRowHeight})) draw(text, {0, y, b, kLabelRowHeight});
        else if (lw <= b && clear({0, y, lw, kLabelRowHeight})) draw(text, {0, y, lw, kLabelRowHeight});
    }

    std::optional<double> lastBoundary;
    bool lastSegmentLabelled = false;
    auto t = MoodChartNextUnitStart(unit, t0);
    // Each pass draws the line at one boundary and labels the segment to its right, until the last
    // entry is reached.
    while (t && *t < t1) {
        const double x = xOf(*t);
        canvas.setFillColor(graphics::Color::black());
        canvas.fillRect({x, 0, 0.1, H});
        lastBoundary = x;
        const auto next = MoodChartNextUnitStart(unit, *t);
        // Guards against an endless loop should the next boundary fail to advance.
        if (!next || *next <= *t) break;
        const double seg = xOf(*next) - x;
        const std::string text = MoodChartLabelText(unit, *next);
        const double lw = textWidth(text, attributes);
        const double xp = x + inset;
        // The last segment usually runs past the right edge. If the text fits what remains, the
        // segment is cut there: W = 300, xp = 250, seg = 80 and a text of 30 give w = 50. A text
        // of 60 keeps w = 80 and then finds no place.
        const double w = (W - xp > lw && xp + seg > W) ? W - xp : seg;
        const double right = xp + w;
        std::optional<Rect> place;
        // Places in order of preference: the whole segment, the text's own width just after the
        // line, and the same width just before the segment's end. The first that fits and avoids
        // the title wins.
        for (const auto& [fits, r] : {std::pair{w >= lw && right <= W, Rect{xp, y, w, kLabelRowHeight}},
                                      std::pair{xp + 2 + lw <= W, Rect{xp + 2, y, lw, kLabelRowHeight}},
                                      std::pair{right - 2 <= W, Rect{right - lw - 2, y, lw, kLabelRowHeight}}}) {
            if (fits && clear(r)) {
                place = r;
                break;
            }
        }
        if (place) draw(text, *place);
        lastSegmentLabelled = place.has_value();
        t = next;
    }

    // The last segment's own label names the last entry's unit already; this one stands in where it is missing.
    if (lastBoundary && !lastSegmentLabelled) {
        const std::string text = MoodChartLabelText(unit, t1);
        const double lw = textWidth(text, attributes);
        const double xL = *lastBoundary;
        if (W - xL >= lw && clear({xL, y, W - xL, kLabelRowHeight})) draw(text, {xL, y, W - xL, kLabelRowHeight});
        else if (xL + lw <= W && clear({xL, y, lw, kLabelRowHeight})) draw(text, {xL, y, lw, kLabelRowHeight});
    }

    // Half of the padding goes before the first entry, so positions stay strictly inside 0 and 1.
    // A single sample lands at 0.01 / 0.02, the middle of the chart.
    const double origin = t0 - double(0.01f);
    std::vector<double> positions, levels;
    positions.reserve(samples.size());
    levels.reserve(samples.size());
    for (const auto& sample : samples) {
        positions.push_back((sample.date.timeIntervalSince1970() - origin) / P);
        levels.push_back(sample.level);
    }
    return MoodDrawChartTrend(canvas, positions, levels, false, W, H);
}

std::optional<int> MoodDrawWeeklyChart(graphics::Canvas& canvas, const std::vector<MoodChartSample>& samples,
                                       graphics::Size size, bool pdf) {
    if (samples.empty()) return std::nullopt;
    const double W = size.width, H = size.height;
    const auto calendar = foundation::Calendar::current();
    // Falls back to seven columns when the calendar gives no weekday range.
    const int n = calendar.maximumRange(CalendarUnit::Weekday).value_or(foundation::CalendarRange{1, 7}).length;
    foundation::DateFormatter formatter;
    formatter.setLocale(calendar.locale());
    formatter.setTimeZone(calendar.timeZone());
    const auto symbols = formatter.shortWeekdaySymbols();
    const auto attributes = labelAttributes(graphics::TextAlignment::Center);
    for (int i = 0; i < n; ++i) {
        // Weekday numbers start at 1 and the symbols at 0. With Monday (2) first, column 0 takes
        // index 1 and column 6 wraps to index 0, Sunday.
        const size_t index = size_t((calendar.firstWeekday() + i - 1) % n);
        if (index >= symbols.size()) continue;
        graphics::drawText(canvas, graphics::AttributedString(symbols[index], attributes),
                           Rect{W / n * i, H - kLabelRowHeight, W / n, kLabelRowHeight});
    }
    // The pdf flag changes nothing but the width of the column lines, which are also snapped to
    // multiples of that width.
    const float lw = pdf ? 0.2f : 0.1f;
    canvas.setFillColor(graphics::Color::black());
    for (int i = 1; i < n; ++i) canvas.fillRect({snapped(W / n * i, lw), 0, double(lw), H});
    drawLevelLines(canvas, W, H);
    std::vector<double> positions, levels;
    for (const auto& sample : samples) {
        // Uses the calendar that ordered the labels, so each point falls in the column of its
        // weekday.
        positions.push_back(MoodChartWeeklyPosition(sample.date, calendar));
        levels.push_back(sample.level);
    }
    return MoodDrawChartTrend(canvas, positions, levels, true, W, H);
}

std::optional<int> MoodDrawDailyChart(graphics::Canvas& canvas, const std::vector<MoodChartSample>& samples,
                                      graphics::Size size, bool pdf) {
    if (samples.empty()) return std::nullopt;
    const double W = size.width, H = size.height;
    const auto calendar = foundation::Calendar::current();
    graphics::TextAttributes attributes;
    attributes.font = labelFont();
    attributes.foregroundColor = labelColor();
    for (int i = 1; i <= 8; ++i) {
        char text[16];
        // Each column spans three hours from 06:00: the first line reads 09:00, the sixth 00:00,
        // and the eighth, at the right edge, 06:00 again.
        std::snprintf(text, sizeof text, "%02ld:00", long((6 + 3 * i) % 24));
        // Restores the canvas after each label; otherwise the shifts and rotations would add up
        // from one pass to the next.
        graphics::CanvasStateSaver saver(canvas);
        canvas.translate(W * i / 8, H);
        canvas.rotate(-std::numbers::pi / 2);
        // After the quarter turn the text runs upwards, starting 5 above the bottom edge and 15 to
        // the left of its line, which keeps the eighth label inside the picture.
        graphics::drawText(canvas, graphics::AttributedString(text, attributes), graphics::Point{5, -15});
    }
    const float lw = pdf ? 0.2f : 0.1f;
    canvas.setFillColor(graphics::Color::black());
    for (int i = 1; i <= 7; ++i) canvas.fillRect({snapped(W * i / 8, lw), 0, double(lw), H});
    drawLevelLines(canvas, W, H);
    std::vector<double> positions, levels;
    for (const auto& sample : samples) {
        positions.push_back(MoodChartDailyPosition(sample.date, calendar));
        levels.push_back(sample.level);
    }
    return MoodDrawChartTrend(canvas, positions, levels, true, W, H);
}

graphics::Image MoodDrawChart::drawAlltimeChartImage(const std::vector<MoodChartSample>& samples, graphics::Size size) {
    if (samples.empty()) return {};
    // Stays unset if the drawing never ran, which differs from a fit that kept 0 points: the first
    // leaves the flag alone, the second sets it.
    std::optional<int> kept;
    auto image = imageOf(size, [&](graphics::Canvas& canvas) { kept = MoodDrawAlltimeChart(canvas, samples, size); });
    if (kept) notEnoughAlltime = *kept < 4;
    return image;
}

graphics::Image MoodDrawChart::drawWeeklyChartImage(const std::vector<MoodChartSample>& samples, graphics::Size size,
                                                    bool pdf) {
    if (samples.empty()) return {};
    std::optional<int> kept;
    auto image = imageOf(size, [&](graphics::Canvas& canvas) { kept = MoodDrawWeeklyChart(canvas, samples, size, pdf); });
    // Fewer than four kept points count as too little data, the same limit as in the other two
    // charts.
    if (kept) notEnoughWeekly = *kept < 4;
    return image;
}

graphics::Image MoodDrawChart::drawDailyChartImage(const std::vector<MoodChartSample>& samples, graphics::Size size,
                                                   bool pdf) {
    if (samples.empty()) return {};
    std::optional<int> kept;
    auto image = imageOf(size, [&](graphics::Canvas& canvas) { kept = MoodDrawDailyChart(canvas, samples, size, pdf); });
    if (kept) notEnoughDaily = *kept < 4;
    return image;
}

graphics::Image MoodDrawChart::drawAlltimeChartImageForRecords(const std::vector<std::shared_ptr<MoodRecord>>& records,
                                                               graphics::Size ofSize) {
    // If no record has a date, the sample list is empty, so the image is empty and the flag keeps
    // its former value.
    return drawAlltimeChartImage(MoodChartSamples(records), ofSize);
}

graphics::Image MoodDrawChart::drawWeeklyChartImageForRecords(const std::vector<std::shared_ptr<MoodRecord>>& records,
                                                              graphics::Size ofSize, bool pdf) {
    return drawWeeklyChartImage(MoodChartSamples(records), ofSize, pdf);
}

graphics::Image MoodDrawChart::drawDailyChartImageForRecords(const std::vector<std::shared_ptr<MoodRecord>>& records,
                                                             graphics::Size ofSize, bool pdf) {
    return drawDailyChartImage(MoodChartSamples(records), ofSize, pdf);
}

bool MoodDrawChart::notEnoughDataAlltime() { return notEnoughAlltime; }
bool MoodDrawChart::notEnoughDataWeekly() { return notEnoughWeekly; }
bool MoodDrawChart::notEnoughDataDaily() { return notEnoughDaily; }

// Call this before moving to other data: a chart without samples does not touch its flag, so an
// earlier true would otherwise remain.
void MoodDrawChart::resetFlags() { notEnoughAlltime = notEnoughWeekly = notEnoughDaily = false; }
