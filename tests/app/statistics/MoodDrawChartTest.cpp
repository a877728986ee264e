/*
 * Checks the trend, weekly and daily mood charts mostly by drawing them onto a recording canvas
 * and reading back the fills, strokes and texts, so positions are compared as numbers and not as
 * pixels. Samples are built from UTC dates and read in a Berlin calendar, which brings daylight
 * saving and the first day of the week into play. The flags for too little data are static and
 * shared by all drawings, so the fixture resets them around each test. The last test renders real
 * images and looks at their size and a few colours.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "app/statistics/MoodDrawChart.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/RecordingCanvas.h"
#include "platform/graphics/TextLayout.h"
#include "tests/support/DateFixtures.h"
#include "tests/support/DiaryBuilder.h"
#include "tests/support/ScopedCalendarSettings.h"
#include "tests/support/ScreenTestReset.h"

namespace {

using foundation::CalendarUnit;
using foundation::Date;
using graphics::RecordedOperation;
using Kind = graphics::RecordedOperation::Kind;
using testsupport::utcDate;

// The chart size in points that the expected positions are worked out from. One level takes H/10 =
// 52.2 and half a level 26.1.
constexpr double W = 370, H = 522;

std::vector<MoodChartSample> samplesAt(const std::vector<Date>& dates, double level = 5) {
    std::vector<MoodChartSample> samples;
    for (const auto& date : dates) samples.push_back({date, level});
    return samples;
}

// The time zone and locale are fixed for the life of each test, since day, week and month
// boundaries, and with them the expected positions and labels, depend on both.
class MoodDrawChartTest : public testing::Test {
protected:
    void SetUp() override { MoodDrawChart::resetFlags(); }
    void TearDown() override { MoodDrawChart::resetFlags(); }
    testsupport::ScreenTestReset screens;
    testsupport::ScopedCalendarSettings calendar{"Europe/Berlin", "en_US"};
};

// The time lines are recorded as filled rectangles, not as strokes. They are recognised by the
// full chart height and a width of at most 0.2, which covers both the screen and the PDF width;
// fills under a transform are left out.
std::vector<RecordedOperation> fullHeightLines(const graphics::RecordingCanvas& canvas) {
    std::vector<RecordedOperation> lines;
    for (const auto& op : canvas.operations(Kind::FillPath)) {
        if (op.state.ctm.isIdentity() && std::fabs(op.rect.size.height - H) < 1e-9 && op.rect.size.width <= 0.2 + 1e-6)
            lines.push_back(op);
    }
    return lines;
}

std::vector<RecordedOperation> texts(const graphics::RecordingCanvas& canvas) { return canvas.operations(Kind::Text); }

// The trend's own stroke: the last stroke of the drawing.
RecordedOperation trendStroke(const graphics::RecordingCanvas& canvas) {
    auto strokes = canvas.operations(Kind::StrokePath);
    return strokes.back();
}

// Collects the end points of moves and straight lines; curves and closing elements add nothing.
std::vector<graphics::Point> points(const graphics::Path& path) {
    std::vector<graphics::Point> result;
    for (const auto& element : path.elements())
        if (element.type == graphics::Path::ElementType::MoveTo || element.type == graphics::Path::ElementType::LineTo)
            result.push_back(element.points[0]);
    return result;
}

// The daily chart starts at 06:00, the weekly one at midnight of the locale's first weekday.
// Positions are fractions of the width and follow the local clock, so the same wall time lands on
// the same place on both sides of a clock change.
TEST_F(MoodDrawChartTest, FoldsByTheWallClockOfTheCalendar) {
    struct Case {
        const char* what;
        Date date;
        const char* locale;
        double daily, weekly;
    };
    // 08:30 is 2.5 hours after the left edge at 06:00, which is about 0.104 of the width. An hour
    // before the edge wraps round: 02:30 is 20.5 hours after 06:00 and lies at about 0.854.
    const double at0830 = 2.5 / 24;
    const Case cases[] = {
        // Wednesdays at 08:30 in winter (UTC+1) and in summer (UTC+2) fold onto one place.
        {"January Wednesday", utcDate(2024, 1, 10, 7, 30), "en_US", at0830, (3 + 8.5 / 24) / 7},
        {"July Wednesday", utcDate(2024, 7, 10, 6, 30), "en_US", at0830, (3 + 8.5 / 24) / 7},
        {"Monday first", utcDate(2024, 1, 10, 7, 30), "en_GB", at0830, (2 + 8.5 / 24) / 7},
        {"Monday first in July", utcDate(2024, 7, 10, 6, 30), "en_GB", at0830, (2 + 8.5 / 24) / 7},
        {"06:00 is the left edge", utcDate(2024, 1, 10, 5, 0), "en_US", 0, (3 + 6.0 / 24) / 7},
        {"05:59 is next to the right edge", utcDate(2024, 1, 10, 4, 59), "en_US", 1 - 60.0 / 86400,
         (3 + (5 * 60 + 59) / 1440.0) / 7},
        // The repeated hour of 27 Oct 2024: both 02:30s fold onto 02:30 (a Sunday).
        {"first 02:30", utcDate(2024, 10, 27, 0, 30), "en_US", 20.5 / 24, (2.5 / 24) / 7},
        {"second 02:30", utcDate(2024, 10, 27, 1, 30), "en_US", 20.5 / 24, (2.5 / 24) / 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The locale moves the weekly position only. Wednesday is day 3 when the week starts on
        // Sunday, (3 + 8.5/24) / 7 or about 0.479, and day 2 when it starts on Monday, about
        // 0.336. The calendar is fetched after the change so that it picks up the new first
        // weekday.
        foundation::Locale::setCurrent(foundation::Locale(c.locale));
        const auto cal = foundation::Calendar::current();
        EXPECT_NEAR(MoodChartDailyPosition(c.date, cal), c.daily, 1e-9);
        EXPECT_NEAR(MoodChartWeeklyPosition(c.date, cal), c.weekly, 1e-9);
        // The dot lands at W·f, H·(1 − y) of the image.
        graphics::RecordingCanvas canvas;
        ASSERT_TRUE(MoodDrawDailyChart(canvas, samplesAt({c.date}, 8), {W, H}, false));
        const auto fills = canvas.operations(Kind::FillPath);
        // The search runs from the end and takes the last white fill that is 2 points wide, which
        // tells the dot from the other fills of the chart.
        const auto dot = std::find_if(fills.rbegin(), fills.rend(), [](const auto& op) {
            return op.state.fillColor == graphics::Color::white() && std::fabs(op.deviceBounds.size.width - 2) < 1e-9;
        });
        ASSERT_NE(dot, fills.rend());
        EXPECT_NEAR(dot->deviceBounds.midX(), W * c.daily, 1e-6);
        // Level 8 lies in the middle of its band, at (8 - 0.5) / 10 = 0.75 of the height, so the
        // dot is centred at y = 522 · 0.25 = 130.5 from the top.
        EXPECT_NEAR(dot->deviceBounds.midY(), H * (1 - 0.75), 1e-6);
        EXPECT_EQ(canvas.refusedCount(), 0u);
    }
}

// The length of the span chooses whether days, weeks, months or years are marked. Each calendar
// boundary inside the span gets a line, while labels are dropped where they would not fit, so
// lines and labels are counted apart.
TEST_F(MoodDrawChartTest, TrendLabelsFollowTheUnitOfTheSpan) {
    struct Case {
        const char* what;
        Date from, to;
        CalendarUnit unit;
        std::size_t boundaries;
        const char* first;
        bool atLeft = true;  // the first label is the first entry's own, at the left edge
    };
    const Date start = utcDate(2024, 1, 10, 8, 0);  // Wednesday 09:00 in Berlin
    // The boundaries can be counted by hand. From 10 to 20 January only Sunday the 14th falls
    // inside, and up to the 30th also the 21st and 28th, which makes 3. From 1 February 00:00 to 1
    // April the start itself does not count, which leaves 1 March and 1 April.
    const Case cases[] = {
        {"one day", start, utcDate(2024, 1, 10, 20, 0), CalendarUnit::Day, 0, "Jan 10, 2024"},
        {"10 days", start, utcDate(2024, 1, 20, 8, 0), CalendarUnit::WeekOfYear, 1, "Jan 10, 2024"},
        // The first week is too narrow for its label and the next one lies under the title.
        {"20 days", start, utcDate(2024, 1, 30, 8, 0), CalendarUnit::WeekOfYear, 3, "Jan 27, 2024", false},
        {"60 days", start, utcDate(2024, 3, 10, 8, 0), CalendarUnit::Month, 2, "Jan"},
        {"11 months", start, utcDate(2024, 12, 10, 8, 0), CalendarUnit::Month, 11, "Jan"},
        {"1 year 1 month", start, utcDate(2025, 2, 10, 8, 0), CalendarUnit::Year, 1, "2024"},
        {"2 years", start, utcDate(2026, 1, 10, 8, 0), CalendarUnit::Year, 2, "2024"},
        // A first entry at 00:00 of a month is labelled with the month before.
        {"from 1 February 00:00", utcDate(2024, 1, 31, 23, 0), utcDate(2024, 4, 1, 8, 0), CalendarUnit::Month, 2,
         "Jan"},
    };
    // The title's width is measured with its font and not written down as a number, so the box
    // follows the text metrics in use. It is centred and takes up the lowest 20 points of the
    // chart.
    graphics::TextAttributes titleAttributes;
    titleAttributes.font = graphics::Font::systemFont(13);
    const double titleWidth =
        graphics::measureText(graphics::AttributedString("From first record", titleAttributes)).width + 20;
    const graphics::Rect titleBox{(W - titleWidth) / 2, H - 20, titleWidth, 20};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MoodChartUnit(c.from, c.to), c.unit);
        graphics::RecordingCanvas canvas;
        // Only the first and the last date are given, so the unit and the boundaries come from the
        // span alone and not from the entries in between.
        ASSERT_TRUE(MoodDrawAlltimeChart(canvas, samplesAt({c.from, c.to}), {W, H}));
        EXPECT_EQ(fullHeightLines(canvas).size(), c.boundaries);
        const auto labels = texts(canvas);
        ASSERT_FALSE(labels.empty());
        EXPECT_EQ(labels.front().text.text, c.first);
        // Weeks and days are left-aligned: the first label starts at the left edge.
        if (c.atLeft && (c.unit == CalendarUnit::Day || c.unit == CalendarUnit::WeekOfYear)) {
            EXPECT_NEAR(labels.front().text.bounds.minX(), 0, 1e-6);
        }
        std::set<std::string> seen;
        for (std::size_t i = 0; i < labels.size(); ++i) {
            const auto& label = labels[i];
            // insert reports false for a text that is already in the set, which catches the same
            // day, month or year labelled twice.
            EXPECT_TRUE(seen.insert(label.text.text).second) << "twice: " << label.text.text;
            const auto overlap = label.text.bounds.intersection(titleBox);
            // A label may touch the title box by up to 2 points of width; a null intersection
            // means that they don't meet.
            EXPECT_TRUE(overlap.isNull() || overlap.size.width <= 2) << label.text.text;
            EXPECT_LE(label.text.bounds.maxX(), W + 1e-6) << label.text.text;
            // No two labels a few points apart.
            for (std::size_t j = 0; j < i; ++j)
                EXPECT_GT(std::fabs(labels[j].text.bounds.minX() - label.text.bounds.minX()), 5) << label.text.text;
        }
        EXPECT_EQ(canvas.refusedCount(), 0u);
    }
}

// Each time line is moved left to a multiple of its own width, 0.1 on screen and 0.2 for a PDF.
// The second weekly line has its ideal place at 370 / 7 · 2 = 105.71, and so goes to 105.7 on
// screen and to 105.6 in a PDF.
TEST_F(MoodDrawChartTest, LinesAreSnappedAndThePdfFlagWidensOnlyTheTimeLines) {
    const auto samples = samplesAt({utcDate(2024, 1, 10, 7, 30), utcDate(2024, 1, 12, 17, 0)}, 7);
    for (const bool pdf : {false, true}) {
        for (const bool weekly : {false, true}) {
            SCOPED_TRACE(std::string(pdf ? "pdf " : "screen ") + (weekly ? "weekly" : "daily"));
            graphics::RecordingCanvas canvas;
            if (weekly) MoodDrawWeeklyChart(canvas, samples, {W, H}, pdf);
            else MoodDrawDailyChart(canvas, samples, {W, H}, pdf);
            const auto lines = fullHeightLines(canvas);
            // Only the inner borders are drawn: 6 lines between seven days, and 7 lines between
            // eight parts of three hours.
            const std::size_t count = weekly ? 6 : 7;
            ASSERT_EQ(lines.size(), count);
            const double lw = pdf ? 0.2 : 0.1;
            for (std::size_t i = 0; i < count; ++i) {
                const double ideal = weekly ? W / 7 * double(i + 1) : W * double(i + 1) / 8;
                EXPECT_NEAR(lines[i].rect.size.width, lw, 1e-6);
                // The two bounds together demand rounding down: the line may not lie right of its
                // ideal place, nor a full line width or more left of it. The small allowances
                // absorb rounding errors.
                EXPECT_LE(lines[i].rect.minX(), ideal + 1e-4);
                EXPECT_GT(lines[i].rect.minX(), ideal - lw - 1e-4);
                // std::remainder measures the distance to the nearest multiple, on either side. A
                // position a hair below a multiple therefore gives almost 0, where fmod would give
                // almost a full step.
                EXPECT_NEAR(std::remainder(lines[i].rect.minX(), lw), 0, 1e-5);
            }
            // Ten level lines before the trend and ten after it, each on a multiple of 0.1 less H/20.
            std::vector<double> levels;
            for (const auto& op : canvas.operations(Kind::FillPath)) {
                if (op.state.ctm.isIdentity() && std::fabs(op.rect.size.width - W) < 1e-9) levels.push_back(op.rect.minY());
            }
            ASSERT_EQ(levels.size(), 20u);
            for (std::size_t i = 0; i < 10; ++i) {
                // Adding H/20 back gives the value that was snapped. The first line should lie
                // near 52.2 - 26.1 = 26.1, the middle of level 10, and each further one 52.2
                // lower, down to level 1. The step stays 0.1 when the PDF flag is set.
                const double y = levels[i] + H / 20;
                EXPECT_NEAR(std::remainder(y, 0.1), 0, 1e-4);
                EXPECT_NEAR(y, H / 10 * double(i + 1), 0.1 + 1e-4);
                EXPECT_DOUBLE_EQ(levels[i], levels[i + 10]);
            }
            EXPECT_EQ(canvas.refusedCount(), 0u);
        }
    }
}

// These samples have no spread in time, in level or in either, so a width or slope computed from
// them could divide by zero. The drawing must still finish with finite coordinates.
TEST_F(MoodDrawChartTest, TooLittleDataDrawsAFlatTrendWithTheNarrowestBand) {
    std::vector<Date> fifty, spread;
    for (int i = 0; i < 50; ++i) {
        fifty.push_back(utcDate(2024, 3, 5, 12, 0));
        // The entries lie 40000 seconds apart and cover about 23 days, so this set varies in time
        // while its level stays the same.
        spread.push_back(utcDate(2024, 3, 1, 0, 0).addingTimeInterval(i * 40000.0));
    }
    struct Case {
        const char* what;
        std::vector<MoodChartSample> samples;
        double flatAt;  // the level the trend lies at; 0 when it need not be flat
        // When set, the value the chart returns must be below 4; when false, that value is not
        // checked.
        bool flag;
    };
    std::vector<MoodChartSample> mixed = samplesAt(fifty, 3);
    // Half of the fifty entries get level 9 and the others keep 3, so the flat trend has to lie at
    // their mean, 6.
    for (int i = 0; i < 25; ++i) mixed[std::size_t(i)].level = 9;
    const Case cases[] = {
        {"one entry", samplesAt({utcDate(2024, 3, 5, 12, 0)}, 7), 7, true},
        {"fifty at one moment", mixed, 6, true},
        {"fifty at one level", samplesAt(spread, 4), 4, false},
        {"two in one minute", {{utcDate(2024, 3, 5, 12, 0), 2}, {utcDate(2024, 3, 5, 12, 0, 40), 9}}, 0, true},
    };
    for (const auto& c : cases) {
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE(std::string(c.what) + " kind " + std::to_string(kind));
            graphics::RecordingCanvas canvas;
            std::optional<int> kept;
            if (kind == 0) kept = MoodDrawAlltimeChart(canvas, c.samples, {W, H});
            if (kind == 1) kept = MoodDrawWeeklyChart(canvas, c.samples, {W, H}, false);
            if (kind == 2) kept = MoodDrawDailyChart(canvas, c.samples, {W, H}, false);
            // An empty optional means that nothing was drawn, so this must hold before the value
            // is compared below.
            ASSERT_TRUE(kept);
            EXPECT_EQ(canvas.refusedCount(), 0u);
            for (const auto& op : canvas.operations()) {
                EXPECT_TRUE(std::isfinite(op.deviceBounds.minX()) && std::isfinite(op.deviceBounds.maxY()));
            }
            if (c.flag) {
                EXPECT_LT(*kept, 4);
            }
            // Two entries within a minute but at different levels need not give a flat line, so
            // for them only the finite coordinates and the returned value are checked.
            if (c.flatAt == 0) continue;
            // The trend uses the same scale as the dots: level 7 gives 522 · (1 - 0.65) = 182.7
            // and level 4 gives 339.3.
            const double y = H * (1 - (c.flatAt - 0.5) / 10);
            for (const auto& p : points(trendStroke(canvas).devicePath)) EXPECT_NEAR(p.y, y, 1e-6);
            // The band: 0.02 of the height around the trend.
            const auto fills = canvas.operations(Kind::FillPath);
            // The regions above and below the band are the fills with an alpha of 0.05. The first
            // one found is the upper region and the fill right after it the lower, so this relies
            // on their order in the drawing.
            const auto regions = std::find_if(fills.begin(), fills.end(), [](const auto& op) {
                return std::fabs(op.state.fillColor.alpha() - 0.05) < 1e-9;
            });
            ASSERT_NE(regions, fills.end());
            const auto upper = points(regions->devicePath), lower = points((regions + 1)->devicePath);
            ASSERT_EQ(upper.size(), 102u);
            // Points 1 to 100 run along the trend and are compared in pairs; the first and the
            // last point of the outline are left out. The gap must be 0.02 · 522 = 10.44 points at
            // each of them.
            for (std::size_t k = 1; k <= 100; ++k) EXPECT_NEAR(lower[k].y - upper[k].y, 0.02 * H, 1e-6);
        }
    }
}

// A single entry first raises the trend and daily flags, so the calls without records have
// something they could wrongly clear. The weekly chart is not drawn with entries here, and its
// flag stays as SetUp left it.
TEST_F(MoodDrawChartTest, NoEntriesGiveNoImageAndKeepTheFlags) {
    EXPECT_FALSE(MoodDrawChart::drawAlltimeChartImage(samplesAt({utcDate(2024, 3, 5, 12, 0)}), {W, H}).isNull());
    EXPECT_FALSE(MoodDrawChart::drawDailyChartImage(samplesAt({utcDate(2024, 3, 5, 12, 0)}), {W, H}, false).isNull());
    ASSERT_TRUE(MoodDrawChart::notEnoughDataAlltime());
    ASSERT_TRUE(MoodDrawChart::notEnoughDataDaily());
    EXPECT_FALSE(MoodDrawChart::notEnoughDataWeekly());
    EXPECT_TRUE(MoodDrawChart::drawAlltimeChartImageForRecords({}, {W, H}).isNull());
    EXPECT_TRUE(MoodDrawChart::drawWeeklyChartImageForRecords({}, {W, H}, true).isNull());
    EXPECT_TRUE(MoodDrawChart::drawDailyChartImageForRecords({}, {W, H}, false).isNull());
    EXPECT_TRUE(MoodDrawChart::notEnoughDataAlltime());
    EXPECT_TRUE(MoodDrawChart::notEnoughDataDaily());
    graphics::RecordingCanvas canvas;
    EXPECT_FALSE(MoodDrawAlltimeChart(canvas, {}, {W, H}));
    EXPECT_TRUE(canvas.operations().empty());
    // A level that is not a number never reaches the canvas.
    graphics::RecordingCanvas odd;
    // The bad level sits between two good ones, so it would spoil the trend around it if it were
    // not handled before drawing.
    MoodDrawChartTrend(odd, {0.2, 0.5, 0.7}, {3, std::nan(""), 8}, false, W, H);
    EXPECT_EQ(odd.refusedCount(), 0u);
}

// With two years of entries there is ample data, and the images written out can be looked at by
// eye. The checks are limited to size, transparency and the label colour, which hold without
// comparing whole pictures.
TEST_F(MoodDrawChartTest, ImagesOfATwoYearDiaryForPeople) {
    testsupport::DiaryOptions options;
    options.years = 2;
    options.lastDay = utcDate(2024, 11, 20, 12, 0);
    options.timeZone = "Europe/Berlin";
    options.maxPerDay = 6;
    // Minutes after local midnight, from 07:10 to 21:40; there are six of them, as many as a day
    // may have entries.
    options.localTimes = {7 * 60 + 10, 9 * 60 + 30, 12 * 60 + 45, 15 * 60 + 20, 18 * 60 + 5, 21 * 60 + 40};
    std::vector<MoodChartSample> samples;
    for (const auto& entry : testsupport::diaryEntries(options)) samples.push_back({entry.date, double(entry.level)});
    ASSERT_GT(samples.size(), 700u);
    struct Shot {
        const char* name;
        graphics::Size size;
        bool pdf;
    };
    // The small size is drawn with the PDF flag and the card size without it. The trend drawing
    // takes no such flag, so its two images differ in size alone.
    for (const Shot& shot : {Shot{"card", {W, H}, false}, Shot{"pdf", {300, 230}, true}}) {
        const auto images = {std::pair{"trend", MoodDrawChart::drawAlltimeChartImage(samples, shot.size)},
                             std::pair{"weekly", MoodDrawChart::drawWeeklyChartImage(samples, shot.size, shot.pdf)},
                             std::pair{"daily", MoodDrawChart::drawDailyChartImage(samples, shot.size, shot.pdf)}};
        for (const auto& [kind, image] : images) {
            ASSERT_FALSE(image.isNull());
            // Images have three pixels to the point, so the card is 1110 pixels wide and the PDF
            // image 900.
            EXPECT_EQ(image.pixelWidth(), int(std::ceil(shot.size.width * 3)));
            EXPECT_TRUE(graphics::writePNGFile(
                image, testsupport::artifactPath(std::string("Chart-") + kind + "-" + shot.name + ".png")));
            // Transparent where nothing is drawn: the corner above the trend is only darkened by 5 %.
            EXPECT_LT(image.premultipliedColorAt(1, 1).alpha, 0.2);
            // The labels' own colour (199/202/157), darkened by the region over them, shows in the label row.
            bool labelColour = false;
            // The last 60 pixel rows are the lowest 20 points, where the labels stand.
            for (int y = image.pixelHeight() - 60; y < image.pixelHeight() && !labelColour; ++y) {
                for (int x = 0; x < image.pixelWidth() && !labelColour; ++x) {
                    const auto c = image.premultipliedColorAt(x, y);
                    // Darkening with black scales red, green and blue alike, so the ratios to
                    // green are compared and not the values: 199/202 is about 0.985 and 157/202
                    // about 0.777. The limits on alpha and green keep out faint and dark pixels,
                    // whose ratios mean little.
                    labelColour = c.alpha > 0.99 && c.green > 0.7 && std::fabs(c.red / c.green - 199.0 / 202) < 0.02 &&
                                  std::fabs(c.blue / c.green - 157.0 / 202) < 0.02;
                }
            }
            EXPECT_TRUE(labelColour) << kind;
        }
    }
    // The flags are read after both sizes have been drawn, so none of the three kinds may have
    // been left marked as short of data by its last drawing.
    EXPECT_FALSE(MoodDrawChart::notEnoughDataAlltime());
    EXPECT_FALSE(MoodDrawChart::notEnoughDataWeekly());
    EXPECT_FALSE(MoodDrawChart::notEnoughDataDaily());
}

}  // namespace
