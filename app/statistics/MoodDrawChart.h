#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Calendar.h"
#include "platform/foundation/Date.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"

class MoodRecord;

// What a chart needs of one entry, read once from its record.
struct MoodChartSample {
    foundation::Date date;
    double level = 0;
};
// Records without a date are left out; the order is kept.
std::vector<MoodChartSample> MoodChartSamples(const std::vector<std::shared_ptr<MoodRecord>>& records);

// The three chart images of a set of entries: the Mood Trend, the Weekly Cycle and the Daily Cycle. Each is
// drawn into a transparent bitmap at the main screen's scale; no entries give no image (a null one) and leave
// the flags as they are. Main thread only (the fit is not reentrant).
class MoodDrawChart {
public:
    static graphics::Image drawAlltimeChartImageForRecords(const std::vector<std::shared_ptr<MoodRecord>>& records,
                                                           graphics::Size ofSize);
    static graphics::Image drawWeeklyChartImageForRecords(const std::vector<std::shared_ptr<MoodRecord>>& records,
                                                          graphics::Size ofSize, bool pdf);
    static graphics::Image drawDailyChartImageForRecords(const std::vector<std::shared_ptr<MoodRecord>>& records,
                                                         graphics::Size ofSize, bool pdf);
    // The same from samples already read.
    static graphics::Image drawAlltimeChartImage(const std::vector<MoodChartSample>& samples, graphics::Size size);
    static graphics::Image drawWeeklyChartImage(const std::vector<MoodChartSample>& samples, graphics::Size size,
                                                bool pdf);
    static graphics::Image drawDailyChartImage(const std::vector<MoodChartSample>& samples, graphics::Size size,
                                               bool pdf);

    // True when the last drawing of that kind kept fewer than 4 singular values in its trend fit.
    static bool notEnoughDataAlltime();
    static bool notEnoughDataWeekly();
    static bool notEnoughDataDaily();
    // Back to false, for tests.
    static void resetFlags();
};

// The drawings themselves, into any canvas in points (y down); each answers the trend fit's kept count, or
// nothing (and draws nothing) for no samples. The flags are set by the class operations only.
std::optional<int> MoodDrawAlltimeChart(graphics::Canvas& canvas, const std::vector<MoodChartSample>& samples,
                                        graphics::Size size);
std::optional<int> MoodDrawWeeklyChart(graphics::Canvas& canvas, const std::vector<MoodChartSample>& samples,
                                       graphics::Size size, bool pdf);
std::optional<int> MoodDrawDailyChart(graphics::Canvas& canvas, const std::vector<MoodChartSample>& samples,
                                      graphics::Size size, bool pdf);

// Samples, trend and band: positions are fractions of the chart's width (in [0, 1) when periodic), levels
// 1..10. Answers the kept count of the trend fit; a fit that gives a value that is not finite draws the flat
// trend at the mean with the narrowest band and answers 0.
int MoodDrawChartTrend(graphics::Canvas& canvas, const std::vector<double>& positions,
                       const std::vector<double>& levels, bool periodic, double W, double H);

// Where an entry lies in the folded day (06:00 to 06:00) and the folded week (from the calendar's first
// weekday), from its wall-clock time in the calendar: in [0, 1).
double MoodChartDailyPosition(foundation::Date date, const foundation::Calendar& calendar);
double MoodChartWeeklyPosition(foundation::Date date, const foundation::Calendar& calendar);

// The Mood Trend's labels (current calendar and locale; t in seconds since 1970). Units: Year, Month,
// WeekOfYear, Day.
long MoodChartUnitCount(foundation::Date from, foundation::Date to, foundation::CalendarUnit unit);
// The unit the labels of the span from → to use.
foundation::CalendarUnit MoodChartUnit(foundation::Date from, foundation::Date to);
// 00:00 of the next unit's first day (weeks: the Sunday after t); nothing where the calendar has no answer.
std::optional<double> MoodChartNextUnitStart(foundation::CalendarUnit unit, double t);
// The instant one second before t as "yyyy", "MMM" or the medium date.
std::string MoodChartLabelText(foundation::CalendarUnit unit, double t);
