/*
 * Does calendar arithmetic on top of an ICU Gregorian calendar: splitting dates into components,
 * composing them, adding, taking differences and finding the interval or range around a date. ICU
 * counts in milliseconds, so a date is first split into milliseconds and a smaller rest, the
 * calendar is set to the milliseconds, and the rest is added back when the result is joined. The
 * ICU object is scratch state that even const methods move, which is why the calculations hold the
 * engine's mutex from setting the time to reading the result. Failures come back as an empty
 * optional or empty components.
 */
#include "platform/foundation/Calendar.h"

#include <unicode/gregocal.h>

#include <cmath>
#include <map>
#include <mutex>
#include <string>

#include "platform/foundation/IcuSupport.h"

namespace foundation {
namespace {

using icusupport::join;
using icusupport::split;

// Limits on composed and added values that keep ICU's 32-bit day arithmetic from overflowing.
constexpr long long kMaximumYears = 1'000'000;
constexpr long long kMaximumMonths = 12'000'000;
constexpr long long kMaximumDays = 300'000'000;
constexpr long long kMaximumWeeks = 40'000'000;
constexpr double kMaximumSeconds = 1.0e13;

// An unset component passes; the limit applies to either sign.
bool within(const std::optional<int>& value, long long limit) { return !value || std::llabs(*value) <= limit; }

}  // namespace

// Builds the configured ICU calendar for a zone and locale. If ICU refuses the locale, a second
// attempt uses ICU's default locale; it needs a new zone object because the first constructor call
// already took ownership of the released one.
std::unique_ptr<icu::Calendar> icusupport::gregorianCalendar(const TimeZone& timeZone, const Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = std::make_unique<icu::GregorianCalendar>(
        icusupport::zone(timeZone).release(), icusupport::gregorianLocale(locale), status);
    if (U_FAILURE(status)) {
        status = U_ZERO_ERROR;
        calendar = std::make_unique<icu::GregorianCalendar>(icusupport::zone(timeZone).release(), status);
    }
    // Lenient fields roll over instead of failing: 32 January becomes 1 February.
    calendar->setLenient(true);
    // A wall time that occurs twice when clocks go back means the earlier one. One that is skipped
    // when they go forward is moved on by the gap, so 02:30 in a gap from 02:00 to 03:00 becomes
    // 03:30.
    calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    calendar->setSkippedWallTimeOption(UCAL_WALLTIME_LAST);
    return calendar;
}

// The ICU calendar with the zone and locale it was built from. The helpers are const yet change
// the ICU object through its pointer, so constness gives no thread safety here; the mutex does.
struct Calendar::Engine {
    TimeZone timeZone;
    Locale locale;
    std::unique_ptr<icu::Calendar> icu;
    mutable std::mutex mutex;

    // The ICU calendar is built from the members, not from the moved-out arguments, so it must
    // stay declared after them.
    Engine(TimeZone zone, Locale loc)
        : timeZone(std::move(zone)), locale(std::move(loc)), icu(icusupport::gregorianCalendar(timeZone, locale)) {}
    Engine(const Engine& other) : timeZone(other.timeZone), locale(other.locale) {
        std::lock_guard lock(other.mutex);
        // Cloning keeps the week settings, which building anew from the locale would lose.
        icu.reset(other.icu->clone());
    }

    // Everything below runs with `mutex` held.

    bool setTime(double milliseconds) const {
        UErrorCode status = U_ZERO_ERROR;
        icu->setTime(milliseconds, status);
        return U_SUCCESS(status);
    }

    // Reading the time makes ICU resolve the fields set so far, so this is also where an
    // impossible or too distant combination shows up.
    std::optional<double> time() const {
        UErrorCode status = U_ZERO_ERROR;
        double milliseconds = icu->getTime(status);
        if (U_FAILURE(status) || !std::isfinite(milliseconds) ||
            std::fabs(milliseconds) > icusupport::kMaximumMilliseconds)
            return std::nullopt;
        return milliseconds;
    }

    int get(UCalendarDateFields field) const {
        UErrorCode status = U_ZERO_ERROR;
        int value = icu->get(field, status);
        // A failed read looks the same as a field whose value is 0.
        return U_SUCCESS(status) ? value : 0;
    }

    bool add(UCalendarDateFields field, int amount) const {
        if (amount == 0) return true;
        UErrorCode status = U_ZERO_ERROR;
        icu->add(field, amount, status);
        return U_SUCCESS(status);
    }

    void clearTimeOfDay() const {
        icu->set(UCAL_HOUR_OF_DAY, 0);
        icu->set(UCAL_MINUTE, 0);
        icu->set(UCAL_SECOND, 0);
        icu->set(UCAL_MILLISECOND, 0);
    }

    // The start of the day, week, month, quarter or year at the calendar's current time.
    bool moveToStartOf(CalendarUnit unit) const {
        switch (unit) {
        // The fall-through sets the day as well. Nothing may read a field between the two sets: a
        // 31st would first be resolved in the new month and could roll over.
        case CalendarUnit::Year: icu->set(UCAL_MONTH, 0); [[fallthrough]];
        case CalendarUnit::Month: icu->set(UCAL_DATE, 1); break;
        case CalendarUnit::Quarter:
            // Rounds the zero-based month down to its quarter: August is 7, 7 / 3 * 3 is 6, July.
            // The month is read before it is set; reading again before the day is set would turn
            // 31 May into 31 April and so into 1 May.
            icu->set(UCAL_MONTH, get(UCAL_MONTH) / 3 * 3);
            icu->set(UCAL_DATE, 1);
            break;
        case CalendarUnit::WeekOfYear: {
            // Days since the week began; adding 7 keeps the remainder from going negative. With
            // Monday (2) first, Wednesday gives (4 - 2 + 7) % 7 = 2 and Sunday gives (1 - 2 + 7) %
            // 7 = 6.
            int back = (get(UCAL_DAY_OF_WEEK) - static_cast<int>(icu->getFirstDayOfWeek()) + 7) % 7;
            if (!add(UCAL_DATE, -back)) return false;
            break;
        }
        case CalendarUnit::Day: break;
        default: return false;
        }
        clearTimeOfDay();
        // Forces the pending fields to be resolved, so that a failure is reported here.
        return time().has_value();
    }
};

Calendar::Calendar() : Calendar(TimeZone::utc(), Locale::posix()) {}
Calendar::Calendar(TimeZone timeZone, Locale locale)
    : engine_(std::make_unique<Engine>(std::move(timeZone), std::move(locale))) {}
Calendar::Calendar(const Calendar& other) : engine_(std::make_unique<Engine>(*other.engine_)) {}
Calendar& Calendar::operator=(const Calendar& other) {
    if (this != &other) engine_ = std::make_unique<Engine>(*other.engine_);
    return *this;
}
// A moved-from calendar has no engine, and the methods use the engine without checking; it may
// only be assigned to or destroyed.
Calendar::Calendar(Calendar&&) noexcept = default;
Calendar& Calendar::operator=(Calendar&&) noexcept = default;
Calendar::~Calendar() = default;

Calendar Calendar::current() {
    // Building an ICU calendar loads locale data; copying a prototype is much cheaper, and the helpers ask
    // for the current calendar at every call.
    thread_local std::map<std::string, Calendar> prototypes;
    // The key holds both current settings, so a change of zone or locale selects another
    // prototype. The map is per thread and needs no lock.
    TimeZone zone = TimeZone::current();
    Locale locale = Locale::current();
    std::string key = zone.name() + '\n' + locale.identifier();
    auto found = prototypes.find(key);
    if (found == prototypes.end()) {
        // Bounds the cache: it is emptied rather than trimmed once it holds 17 entries.
        if (prototypes.size() > 16) prototypes.clear();
        found = prototypes.emplace(key, Calendar(std::move(zone), std::move(locale))).first;
    }
    // Returns a copy with its own engine, so a caller's changes do not reach the prototype.
    return found->second;
}

const TimeZone& Calendar::timeZone() const { return engine_->timeZone; }

// Changes the zone in place and keeps the week settings, unlike setLocale. ICU takes ownership of
// the released zone.
void Calendar::setTimeZone(TimeZone timeZone) {
    std::lock_guard lock(engine_->mutex);
    engine_->icu->adoptTimeZone(icusupport::zone(timeZone).release());
    engine_->timeZone = std::move(timeZone);
}

const Locale& Calendar::locale() const { return engine_->locale; }

// Builds a new engine, so a first weekday or minimum of days set earlier is replaced by the new
// locale's.
void Calendar::setLocale(Locale locale) {
    auto fresh = std::make_unique<Engine>(engine_->timeZone, std::move(locale));
    engine_ = std::move(fresh);
}

int Calendar::firstWeekday() const {
    std::lock_guard lock(engine_->mutex);
    return static_cast<int>(engine_->icu->getFirstDayOfWeek());
}

void Calendar::setFirstWeekday(int weekday) {
    // Weekdays count from 1 for Sunday to 7 for Saturday; other numbers are ignored and the old
    // setting stays.
    if (weekday < 1 || weekday > 7) return;
    std::lock_guard lock(engine_->mutex);
    engine_->icu->setFirstDayOfWeek(static_cast<UCalendarDaysOfWeek>(weekday));
}

int Calendar::minimumDaysInFirstWeek() const {
    std::lock_guard lock(engine_->mutex);
    return engine_->icu->getMinimalDaysInFirstWeek();
}

void Calendar::setMinimumDaysInFirstWeek(int days) {
    // A week has seven days, so a value outside 1 to 7 is ignored.
    if (days < 1 || days > 7) return;
    std::lock_guard lock(engine_->mutex);
    engine_->icu->setMinimalDaysInFirstWeek(static_cast<uint8_t>(days));
}

// Fills only the requested units. A date that cannot be split or set gives components with nothing
// in them.
DateComponents Calendar::components(CalendarUnits units, Date date) const {
    DateComponents result;
    auto parts = split(date);
    if (!parts) return result;
    std::lock_guard lock(engine_->mutex);
    const Engine& e = *engine_;
    if (!e.setTime(parts->milliseconds)) return result;
    if (units.contains(CalendarUnit::Era)) result.era = e.get(UCAL_ERA);
    if (units.contains(CalendarUnit::Year)) result.year = e.get(UCAL_YEAR);
    // ICU counts months from 0, the components from 1.
    if (units.contains(CalendarUnit::Month)) result.month = e.get(UCAL_MONTH) + 1;
    if (units.contains(CalendarUnit::Day)) result.day = e.get(UCAL_DATE);
    if (units.contains(CalendarUnit::Hour)) result.hour = e.get(UCAL_HOUR_OF_DAY);
    if (units.contains(CalendarUnit::Minute)) result.minute = e.get(UCAL_MINUTE);
    if (units.contains(CalendarUnit::Second)) result.second = e.get(UCAL_SECOND);
    // Joins ICU's millisecond field with the rest below a millisecond: 123 ms and a rest of
    // 0.0004567 s give 123,000,000 + 456,700 = 123,456,700.
    if (units.contains(CalendarUnit::Nanosecond))
        result.nanosecond = static_cast<long long>(e.get(UCAL_MILLISECOND)) * 1'000'000 +
                            std::llround(parts->restSeconds * 1e9);
    if (units.contains(CalendarUnit::Weekday)) result.weekday = e.get(UCAL_DAY_OF_WEEK);
    if (units.contains(CalendarUnit::Quarter)) result.quarter = e.get(UCAL_MONTH) / 3 + 1;
    if (units.contains(CalendarUnit::WeekOfYear)) result.weekOfYear = e.get(UCAL_WEEK_OF_YEAR);
    // The year the week belongs to, which around New Year can differ from the calendar year.
    if (units.contains(CalendarUnit::YearForWeekOfYear)) result.yearForWeekOfYear = e.get(UCAL_YEAR_WOY);
    return result;
}

// Asks for one unit and returns the one member that gets set. Nanoseconds are looked at last
// because they have another type. A failed conversion gives 0, which a caller cannot tell from a
// real 0.
int Calendar::component(CalendarUnit unit, Date date) const {
    DateComponents c = components(unit, date);
    for (const std::optional<int>* value : {&c.era, &c.year, &c.month, &c.day, &c.hour, &c.minute, &c.second,
                                            &c.weekday, &c.quarter, &c.weekOfYear, &c.yearForWeekOfYear})
        if (*value) return **value;
    return c.nanosecond ? static_cast<int>(*c.nanosecond) : 0;
}

// Measures from one date to the other in the requested units, largest first. Counts are negative
// when the second date is the earlier one, and an ICU failure on the way discards the whole
// result.
DateComponents Calendar::components(CalendarUnits units, Date from, Date to) const {
    DateComponents result;
    auto start = split(from);
    auto end = split(to);
    if (!start || !end) return result;
    std::lock_guard lock(engine_->mutex);
    const Engine& e = *engine_;
    if (!e.setTime(start->milliseconds)) return result;
    struct Step {
        CalendarUnit unit;
        UCalendarDateFields field;
        std::optional<int> DateComponents::*member;
    };
    // The order matters: each count moves the calendar towards the end, and the next unit measures
    // what is left. From 15 January to 20 March, months and days give 2 and 5; days alone give 64
    // in a common year.
    static constexpr Step kSteps[] = {
        {CalendarUnit::Year, UCAL_YEAR, &DateComponents::year},
        {CalendarUnit::Month, UCAL_MONTH, &DateComponents::month},
        {CalendarUnit::WeekOfYear, UCAL_WEEK_OF_YEAR, &DateComponents::weekOfYear},
        {CalendarUnit::Day, UCAL_DATE, &DateComponents::day},
        {CalendarUnit::Hour, UCAL_HOUR_OF_DAY, &DateComponents::hour},
        {CalendarUnit::Minute, UCAL_MINUTE, &DateComponents::minute},
        {CalendarUnit::Second, UCAL_SECOND, &DateComponents::second},
    };
    if (units.contains(CalendarUnit::Era)) {
        // ICU cannot step by eras; there are only two, so the difference is theirs.
        int fromEra = e.get(UCAL_ERA);
        if (!e.setTime(end->milliseconds)) return result;
        result.era = e.get(UCAL_ERA) - fromEra;
        // Back to the start, since the steps below measure from the calendar's current time.
        if (!e.setTime(start->milliseconds)) return result;
    }
    for (const Step& step : kSteps) {
        // A unit left out does not move the calendar, so its share falls to the smaller requested
        // units.
        if (!units.contains(step.unit)) continue;
        UErrorCode status = U_ZERO_ERROR;
        int count = e.icu->fieldDifference(end->milliseconds, step.field, status);
        if (U_FAILURE(status)) return DateComponents{};
        result.*step.member = count;
    }
    if (units.contains(CalendarUnit::Nanosecond)) {
        auto reached = e.time();
        if (!reached) return DateComponents{};
        // What the steps left over, plus the difference of the rests. For 1.5 seconds this is
        // 500,000,000 ns when seconds were requested as well and 1,500,000,000 ns when they were
        // not.
        double rest = (end->milliseconds - *reached) / 1000.0 + (end->restSeconds - start->restSeconds);
        result.nanosecond = std::llround(rest * 1e9);
    }
    return result;
}

// Composes a date from whatever components are set. Values outside the limits are refused before
// ICU sees them; smaller excesses roll over, so month 13 is January of the next year.
std::optional<Date> Calendar::date(const DateComponents& c) const {
    if (!within(c.year, kMaximumYears) || !within(c.yearForWeekOfYear, kMaximumYears) ||
        !within(c.month, kMaximumMonths) || !within(c.day, kMaximumDays) || !within(c.weekOfYear, kMaximumWeeks) ||
        !within(c.weekday, kMaximumDays) || !within(c.hour, static_cast<long long>(kMaximumSeconds / 3600)) ||
        !within(c.minute, static_cast<long long>(kMaximumSeconds / 60)) || !within(c.era, 2))
        return std::nullopt;
    std::lock_guard lock(engine_->mutex);
    icu::Calendar& cal = *engine_->icu;
    // Drops the fields left by the previous calculation; unset ones then take ICU's defaults,
    // which start from 1 January 1970.
    cal.clear();
    // ICU resolves competing fields by the order they were set: the day of the month, set last, wins over
    // a week and weekday.
    if (c.era) cal.set(UCAL_ERA, *c.era);
    if (c.yearForWeekOfYear) cal.set(UCAL_YEAR_WOY, *c.yearForWeekOfYear);
    if (c.year) cal.set(UCAL_YEAR, *c.year);
    if (c.month) cal.set(UCAL_MONTH, *c.month - 1);
    if (c.weekOfYear) cal.set(UCAL_WEEK_OF_YEAR, *c.weekOfYear);
    if (c.weekday) cal.set(UCAL_DAY_OF_WEEK, *c.weekday);
    if (c.day) cal.set(UCAL_DATE, *c.day);
    cal.set(UCAL_HOUR_OF_DAY, c.hour.value_or(0));
    cal.set(UCAL_MINUTE, c.minute.value_or(0));
    cal.set(UCAL_SECOND, c.second.value_or(0));
    cal.set(UCAL_MILLISECOND, 0);
    // The set calls only record fields; the date is worked out here.
    auto milliseconds = engine_->time();
    if (!milliseconds) return std::nullopt;
    double nanoseconds = c.nanosecond ? static_cast<double>(*c.nanosecond) : 0.0;
    if (std::fabs(nanoseconds) > kMaximumSeconds * 1e9) return std::nullopt;
    // Nanoseconds are added outside ICU, which knows nothing finer than milliseconds, so they may
    // be negative or exceed a second.
    return join(*milliseconds, nanoseconds / 1e9);
}

// Adds the components one after another and gives nothing if a value is beyond its limit or a step
// fails.
std::optional<Date> Calendar::dateByAdding(const DateComponents& c, Date date) const {
    if (!within(c.year, kMaximumYears) || !within(c.month, kMaximumMonths) || !within(c.day, kMaximumDays) ||
        !within(c.weekOfYear, kMaximumWeeks) || !within(c.era, 2) ||
        !within(c.hour, static_cast<long long>(kMaximumSeconds / 3600)) ||
        !within(c.minute, static_cast<long long>(kMaximumSeconds / 60)) ||
        !within(c.second, static_cast<long long>(kMaximumSeconds)))
        return std::nullopt;
    auto parts = split(date);
    if (!parts) return std::nullopt;
    std::lock_guard lock(engine_->mutex);
    const Engine& e = *engine_;
    if (!e.setTime(parts->milliseconds)) return std::nullopt;
    // Larger units go first, and ICU pins the day to the month's length. In a common year 30
    // January plus a month and a day goes by 28 February to 1 March; adding the day first would
    // end on 28 February. Days and weeks keep the wall-clock time across a daylight-saving change,
    // while hours and smaller units add elapsed time.
    if (!e.add(UCAL_ERA, c.era.value_or(0)) || !e.add(UCAL_YEAR, c.year.value_or(0)) ||
        !e.add(UCAL_MONTH, c.month.value_or(0)) || !e.add(UCAL_WEEK_OF_YEAR, c.weekOfYear.value_or(0)) ||
        !e.add(UCAL_DATE, c.day.value_or(0)) || !e.add(UCAL_HOUR_OF_DAY, c.hour.value_or(0)) ||
        !e.add(UCAL_MINUTE, c.minute.value_or(0)) || !e.add(UCAL_SECOND, c.second.value_or(0)))
        return std::nullopt;
    auto milliseconds = e.time();
    if (!milliseconds) return std::nullopt;
    double nanoseconds = c.nanosecond ? static_cast<double>(*c.nanosecond) : 0.0;
    if (std::fabs(nanoseconds) > kMaximumSeconds * 1e9) return std::nullopt;
    // The part below a millisecond that ICU never saw is put back here.
    return join(*milliseconds, parts->restSeconds + nanoseconds / 1e9);
}

// Puts the value into the matching component and leaves the range checks to the other overload,
// except for quarters.
std::optional<Date> Calendar::dateByAdding(CalendarUnit unit, int value, Date date) const {
    DateComponents c;
    switch (unit) {
    case CalendarUnit::Era: c.era = value; break;
    case CalendarUnit::Year: c.year = value; break;
    case CalendarUnit::Quarter:
        // Checked before multiplying so that the int cannot overflow: at most 4,000,000 quarters,
        // which is the limit of 12,000,000 months.
        if (std::llabs(value) > kMaximumMonths / 3) return std::nullopt;
        c.month = value * 3;
        break;
    case CalendarUnit::Month: c.month = value; break;
    case CalendarUnit::WeekOfYear: c.weekOfYear = value; break;
    case CalendarUnit::Day:
    // Moving by weekdays is moving by days.
    case CalendarUnit::Weekday: c.day = value; break;
    case CalendarUnit::Hour: c.hour = value; break;
    case CalendarUnit::Minute: c.minute = value; break;
    case CalendarUnit::Second: c.second = value; break;
    case CalendarUnit::Nanosecond: c.nanosecond = value; break;
    case CalendarUnit::YearForWeekOfYear: c.year = value; break;
    }
    return dateByAdding(c, date);
}

Date Calendar::startOfDay(Date date) const {
    auto day = interval(CalendarUnit::Day, date);
    // A date whose day cannot be worked out is returned unchanged.
    return day ? day->start : date;
}

// Finds the unit's span that contains the date. Seconds, minutes and hours have a fixed length and
// are counted back from the instant; days and larger are found by moving the calendar to the start
// and on to the next start. Units without such a span give nothing.
std::optional<DateInterval> Calendar::interval(CalendarUnit unit, Date date) const {
    auto parts = split(date);
    if (!parts) return std::nullopt;
    std::lock_guard lock(engine_->mutex);
    const Engine& e = *engine_;
    if (!e.setTime(parts->milliseconds)) return std::nullopt;

    // Hours and smaller start where the wall clock says so; counting back keeps a repeated hour apart from
    // its twin at a daylight-saving change.
    auto exact = [&](double seconds, double length) -> std::optional<DateInterval> {
        auto start = join(parts->milliseconds, parts->restSeconds - seconds);
        if (!start) return std::nullopt;
        return DateInterval{*start, length};
    };
    double intoSecond = e.get(UCAL_MILLISECOND) / 1000.0 + parts->restSeconds;
    switch (unit) {
    case CalendarUnit::Second: return exact(intoSecond, 1);
    case CalendarUnit::Minute: return exact(e.get(UCAL_SECOND) + intoSecond, 60);
    case CalendarUnit::Hour:
        // At 10:20:30.25 this goes back 20 * 60 + 30 + 0.25 = 1230.25 seconds, to 10:00.
        return exact(e.get(UCAL_MINUTE) * 60.0 + e.get(UCAL_SECOND) + intoSecond, 3600);
    default: break;
    }

    UCalendarDateFields step = UCAL_DATE;
    int amount = 1;
    switch (unit) {
    case CalendarUnit::Day: break;
    case CalendarUnit::WeekOfYear: amount = 7; break;
    case CalendarUnit::Month: step = UCAL_MONTH; break;
    case CalendarUnit::Quarter: step = UCAL_MONTH; amount = 3; break;
    case CalendarUnit::Year: step = UCAL_YEAR; break;
    default: return std::nullopt;
    }
    // Starting from the first day also keeps the month step below from being pinned to a shorter
    // month.
    if (!e.moveToStartOf(unit)) return std::nullopt;
    auto start = e.time();
    if (!start || !e.add(step, amount)) return std::nullopt;
    // Where midnight is skipped a day may start at 01:00, and adding a day keeps that hour;
    // clearing it puts the end at the next day's own start.
    e.clearTimeOfDay();
    auto end = e.time();
    if (!end) return std::nullopt;
    auto startDate = join(*start);
    if (!startDate) return std::nullopt;
    // The length is elapsed time, so a day on which clocks go forward an hour lasts 82,800 seconds
    // instead of 86,400.
    return DateInterval{*startDate, (*end - *start) / 1000.0};
}

// Gives the first value and the count of the smaller unit within the larger one around the date.
// Pairs other than the four below have no answer.
std::optional<CalendarRange> Calendar::range(CalendarUnit smaller, CalendarUnit larger, Date date) const {
    auto parts = split(date);
    if (!parts) return std::nullopt;
    std::lock_guard lock(engine_->mutex);
    const Engine& e = *engine_;
    if (!e.setTime(parts->milliseconds)) return std::nullopt;
    auto actual = [&](UCalendarDateFields field) -> std::optional<CalendarRange> {
        UErrorCode status = U_ZERO_ERROR;
        int low = e.icu->getActualMinimum(field, status);
        int high = e.icu->getActualMaximum(field, status);
        if (U_FAILURE(status)) return std::nullopt;
        // February of a common year gives low 1 and high 28, so {1, 28}. Months come from ICU as 0
        // to 11; only the start is shifted, giving {1, 12}.
        return CalendarRange{field == UCAL_MONTH ? low + 1 : low, high - low + 1};
    };
    if (smaller == CalendarUnit::Day && larger == CalendarUnit::Month) return actual(UCAL_DATE);
    if (smaller == CalendarUnit::Day && larger == CalendarUnit::Year) return actual(UCAL_DAY_OF_YEAR);
    if (smaller == CalendarUnit::Month && larger == CalendarUnit::Year) return actual(UCAL_MONTH);
    if (smaller == CalendarUnit::Weekday && larger == CalendarUnit::WeekOfYear) return CalendarRange{1, 7};
    return std::nullopt;
}

// The widest range a unit can have whatever the date, again as first value and count: hours {0,
// 24} run from 0 to 23, and days {1, 31} cover the longest month.
std::optional<CalendarRange> Calendar::maximumRange(CalendarUnit unit) const {
    switch (unit) {
    case CalendarUnit::Weekday: return CalendarRange{1, 7};
    case CalendarUnit::Day: return CalendarRange{1, 31};
    case CalendarUnit::Month: return CalendarRange{1, 12};
    case CalendarUnit::Quarter: return CalendarRange{1, 4};
    case CalendarUnit::WeekOfYear: return CalendarRange{1, 53};
    case CalendarUnit::Hour: return CalendarRange{0, 24};
    case CalendarUnit::Minute:
    case CalendarUnit::Second: return CalendarRange{0, 60};
    default: return std::nullopt;
    }
}

}  // namespace foundation
