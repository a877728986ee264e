/*
 * Formats and parses dates through ICU, with the settings and the ICU objects derived from them
 * held in one Engine per formatter. Setters store a value under the engine's mutex and, but for
 * the relative switch, call changed(), which drops the cached objects; the next call that needs a
 * format builds it again in icuFormat(). stringFromDate tries the relative path first, where a day
 * near today becomes a word, and falls back to the ordinary format when that path gives nothing. A
 * set pattern outranks the styles until a style is set. The weekday names come straight from ICU's
 * symbols and use no cache.
 */
#include "platform/foundation/DateFormatter.h"

#include <unicode/datefmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/reldatefmt.h>
#include <unicode/smpdtfmt.h>

#include <map>
#include <mutex>

#include "platform/foundation/Calendar.h"
#include "platform/foundation/IcuSupport.h"

namespace foundation {
namespace {

icu::DateFormat::EStyle icuStyle(DateFormatterStyle style) {
    switch (style) {
    case DateFormatterStyle::None: return icu::DateFormat::kNone;
    case DateFormatterStyle::Short: return icu::DateFormat::kShort;
    case DateFormatterStyle::Medium: return icu::DateFormat::kMedium;
    case DateFormatterStyle::Long: return icu::DateFormat::kLong;
    case DateFormatterStyle::Full: return icu::DateFormat::kFull;
    }
    // Reached only by a value outside the enum, which then counts as no style.
    return icu::DateFormat::kNone;
}

// Wraps the text in single quotes so that SimpleDateFormat copies it instead of reading its
// letters as fields. An apostrophe inside is doubled: o'clock becomes 'o''clock'.
icu::UnicodeString quoted(const icu::UnicodeString& literal) {
    icu::UnicodeString result("'");
    for (int32_t i = 0; i < literal.length(); ++i) {
        if (literal[i] == u'\'') result += u'\'';
        result += literal[i];
    }
    return result += u'\'';
}

// The caller owns the format ICU creates. None on one side leaves that half out, which is how
// makeRelativeForm gets the date part alone.
std::unique_ptr<icu::DateFormat> styledFormat(DateFormatterStyle dateStyle, DateFormatterStyle timeStyle,
                                              const icu::Locale& locale) {
    return std::unique_ptr<icu::DateFormat>(
        icu::DateFormat::createDateTimeInstance(icuStyle(dateStyle), icuStyle(timeStyle), locale));
}

// Gives the empty string for a null format as well as for one that is no SimpleDateFormat, since
// the cast yields null for both; dateFormat() relies on this when there is no format.
icu::UnicodeString patternOf(const icu::DateFormat* format) {
    icu::UnicodeString pattern;
    if (auto simple = dynamic_cast<const icu::SimpleDateFormat*>(format)) simple->toPattern(pattern);
    return pattern;
}

}  // namespace

struct DateFormatter::Engine {
    Locale locale = Locale::current();
    TimeZone timeZone = TimeZone::current();
    // Outranks both styles while it holds a value; an empty pattern that was set still counts as
    // set.
    std::optional<std::string> pattern;
    DateFormatterStyle dateStyle = DateFormatterStyle::None;
    DateFormatterStyle timeStyle = DateFormatterStyle::None;
    bool relative = false;

    // Mutable, as are the caches, because const methods lock it and fill them on demand.
    mutable std::mutex mutex;
    mutable std::unique_ptr<icu::DateFormat> format;  // built on first use after a change

    Engine() = default;
    // Copies the settings only: a mutex cannot be copied, and the caches start empty, to be built
    // by the copy on first use.
    Engine(const Engine& other)
        : locale(other.locale), timeZone(other.timeZone), pattern(other.pattern), dateStyle(other.dateStyle),
          timeStyle(other.timeStyle), relative(other.relative) {}

    // To be called with `mutex` held after a change of locale, time zone, pattern or style. The
    // cached objects have these values built in, so one left behind would go on formatting by the
    // old setting.
    void changed() {
        format.reset();
        relativeForms.clear();
        dayCalendar.reset();
    }

    void prepare(icu::DateFormat& f) const {
        // The format takes ownership of the calendar, hence release(). Strictness comes second
        // because ICU keeps it partly in the calendar: set first, that part would be lost with the
        // calendar replaced here.
        f.adoptCalendar(icusupport::gregorianCalendar(timeZone, locale).release());
        f.setLenient(false);
    }

    // With `mutex` held. Null when both styles are None and no pattern is set.
    icu::DateFormat* icuFormat() const {
        if (format) return format.get();
        icu::Locale icuLocale = icusupport::gregorianLocale(locale);
        if (pattern) {
            UErrorCode status = U_ZERO_ERROR;
            auto simple = std::make_unique<icu::SimpleDateFormat>(icusupport::unicode(*pattern), icuLocale, status);
            // A pattern ICU rejects leaves the cache empty: stringFromDate then gives an empty
            // string, dateFromString gives nothing, and the next call tries again.
            if (U_FAILURE(status)) return nullptr;
            format = std::move(simple);
        } else if (dateStyle != DateFormatterStyle::None || timeStyle != DateFormatterStyle::None) {
            format = styledFormat(dateStyle, timeStyle, icuLocale);
        }
        if (format) prepare(*format);
        return format.get();
    }

    // Relative texts cost several ICU objects each; they are kept per day offset until a setting changes.
    struct RelativeForm {
        std::string word;                              // empty when the language has no word for the day
        std::unique_ptr<icu::DateFormat> withTime;     // the word with the time, when there is a time style
    };
    mutable std::map<int, RelativeForm> relativeForms;
    mutable std::unique_ptr<Calendar> dayCalendar;

    // "Today", "Yesterday" and their kin for a day `offset` days from today, when the language names it.
    std::optional<icu::UnicodeString> relativeWord(int offset) const {
        // Ordered so that offset + 2 is the index: -2 takes LAST_2 at 0, today takes THIS at 2,
        // and 1 takes NEXT at 3.
        static constexpr UDateDirection kDirections[] = {UDAT_DIRECTION_LAST_2, UDAT_DIRECTION_LAST,
                                                         UDAT_DIRECTION_THIS, UDAT_DIRECTION_NEXT,
                                                         UDAT_DIRECTION_NEXT_2};
        if (offset < -2 || offset > 2) return std::nullopt;
        UErrorCode status = U_ZERO_ERROR;
        icu::RelativeDateTimeFormatter words(icusupport::gregorianLocale(locale), nullptr, UDAT_STYLE_LONG,
                                             UDISPCTX_CAPITALIZATION_FOR_BEGINNING_OF_SENTENCE, status);
        icu::UnicodeString word;
        words.format(kDirections[offset + 2], UDAT_ABSOLUTE_DAY, word, status);
        if (U_FAILURE(status) || word.isEmpty()) return std::nullopt;
        return word;
    }

    // A form with an empty word marks a day to be formatted the ordinary way. It is cached like
    // any other, so a failed attempt is not repeated until a setting changes.
    RelativeForm makeRelativeForm(int offset) const {
        RelativeForm form;
        auto word = relativeWord(offset);
        if (!word) return form;
        form.word = icusupport::utf8(*word);
        if (timeStyle == DateFormatterStyle::None) return form;
        // Put the word, as a literal, where the date stands in the locale's pattern for date and time.
        icu::Locale icuLocale = icusupport::gregorianLocale(locale);
        // If the pattern for both is "MMM d, y, h:mm a" and the one for the date alone "MMM d, y",
        // the date is found at 0 and the result is "'Today', h:mm a".
        auto both = styledFormat(dateStyle, timeStyle, icuLocale);
        auto dateOnly = styledFormat(dateStyle, DateFormatterStyle::None, icuLocale);
        icu::UnicodeString pattern = patternOf(both.get());
        icu::UnicodeString datePattern = patternOf(dateOnly.get());
        int32_t at = datePattern.isEmpty() ? -1 : pattern.indexOf(datePattern);
        if (at < 0) {
            // The date pattern does not stand in the combined one as a single piece, so there is
            // no place for the word; clearing it sends stringFromDate to the ordinary format.
            form.word.clear();
            return form;
        }
        pattern.replace(at, datePattern.length(), quoted(*word));
        UErrorCode status = U_ZERO_ERROR;
        auto combined = std::make_unique<icu::SimpleDateFormat>(pattern, icuLocale, status);
        if (U_FAILURE(status)) {
            form.word.clear();
            return form;
        }
        prepare(*combined);
        form.withTime = std::move(combined);
        return form;
    }

    // With `mutex` held: the relative text, or nothing when the day has no word.
    std::optional<std::string> relativeString(Date date, double milliseconds) const {
        if (!dayCalendar) dayCalendar = std::make_unique<Calendar>(timeZone, locale);
        // Both days are taken at their start, so the difference counts calendar days and not spans
        // of 24 hours: seen from 00:10 today, 23:50 yesterday has offset -1. Today is read afresh
        // on each call, so forms cached by offset stay right past midnight.
        Date today = dayCalendar->startOfDay(Date::now());
        auto offset = dayCalendar->components(CalendarUnit::Day, today, dayCalendar->startOfDay(date)).day;
        if (!offset || *offset < -2 || *offset > 2) return std::nullopt;
        auto found = relativeForms.find(*offset);
        // The range test above keeps this map to five entries at most, for offsets -2 to 2.
        if (found == relativeForms.end()) found = relativeForms.emplace(*offset, makeRelativeForm(*offset)).first;
        const RelativeForm& form = found->second;
        if (form.word.empty()) return std::nullopt;
        if (!form.withTime) return form.word;
        icu::UnicodeString text;
        form.withTime->format(milliseconds, text);
        return icusupport::utf8(text);
    }
};

DateFormatter::DateFormatter() : engine_(std::make_unique<Engine>()) {}
DateFormatter::DateFormatter(const DateFormatter& other) : engine_(std::make_unique<Engine>(*other.engine_)) {}
DateFormatter& DateFormatter::operator=(const DateFormatter& other) {
    if (this != &other) engine_ = std::make_unique<Engine>(*other.engine_);
    return *this;
}
// A moved-from formatter has no engine, and the other methods dereference it without a test. Until
// it is assigned to again, it may only be assigned to or destroyed.
DateFormatter::DateFormatter(DateFormatter&&) noexcept = default;
DateFormatter& DateFormatter::operator=(DateFormatter&&) noexcept = default;
DateFormatter::~DateFormatter() = default;

const Locale& DateFormatter::locale() const { return engine_->locale; }
void DateFormatter::setLocale(Locale locale) {
    std::lock_guard lock(engine_->mutex);
    engine_->locale = std::move(locale);
    engine_->changed();
}

const TimeZone& DateFormatter::timeZone() const { return engine_->timeZone; }
void DateFormatter::setTimeZone(TimeZone timeZone) {
    std::lock_guard lock(engine_->mutex);
    engine_->timeZone = std::move(timeZone);
    engine_->changed();
}

std::string DateFormatter::dateFormat() const {
    std::lock_guard lock(engine_->mutex);
    if (engine_->pattern) return *engine_->pattern;
    // May build and cache the format, so this const method needs the lock for more than reading.
    return icusupport::utf8(patternOf(engine_->icuFormat()));
}

void DateFormatter::setDateFormat(std::string pattern) {
    std::lock_guard lock(engine_->mutex);
    engine_->pattern = std::move(pattern);
    engine_->changed();
}

DateFormatterStyle DateFormatter::dateStyle() const { return engine_->dateStyle; }
void DateFormatter::setDateStyle(DateFormatterStyle style) {
    std::lock_guard lock(engine_->mutex);
    engine_->dateStyle = style;
    // The style set last must win; with the pattern left in place, icuFormat() would go on using
    // it.
    engine_->pattern.reset();
    engine_->changed();
}

DateFormatterStyle DateFormatter::timeStyle() const { return engine_->timeStyle; }
void DateFormatter::setTimeStyle(DateFormatterStyle style) {
    std::lock_guard lock(engine_->mutex);
    engine_->timeStyle = style;
    engine_->pattern.reset();
    engine_->changed();
}

bool DateFormatter::doesRelativeDateFormatting() const { return engine_->relative; }
void DateFormatter::setDoesRelativeDateFormatting(bool relative) {
    std::lock_guard lock(engine_->mutex);
    // No changed() here: the cached objects do not depend on this switch, which stringFromDate
    // reads on each call.
    engine_->relative = relative;
}

std::string DateFormatter::stringFromDate(Date date) const {
    auto parts = icusupport::split(date);
    if (!parts) return {};
    std::lock_guard lock(engine_->mutex);
    const Engine& e = *engine_;
    // A pattern turns the words off, and without a date style there is no date for a word to
    // replace.
    if (!e.pattern && e.relative && e.dateStyle != DateFormatterStyle::None)
        if (auto text = e.relativeString(date, parts->milliseconds)) return *text;
    icu::DateFormat* format = e.icuFormat();
    if (!format) return {};
    icu::UnicodeString text;
    format->format(parts->milliseconds, text);
    return icusupport::utf8(text);
}

std::optional<Date> DateFormatter::dateFromString(std::string_view text) const {
    icu::UnicodeString source = icusupport::unicode(text);
    std::lock_guard lock(engine_->mutex);
    // Parsing goes by the pattern or the styles alone, so a word such as "Today" written by
    // relative formatting is not read back.
    icu::DateFormat* format = engine_->icuFormat();
    if (!format || source.isEmpty()) return std::nullopt;
    icu::ParsePosition position(0);
    UDate parsed = format->parse(source, position);
    // ICU can stop before the end of the text and still report success, so the end position is
    // tested too: with yyyy-MM-dd, "2024-01-05x" stops at 10 of 11 characters and gives nothing.
    if (position.getErrorIndex() >= 0 || position.getIndex() != source.length()) return std::nullopt;
    return icusupport::join(parsed);
}

namespace {
// The list starts from Sunday in every locale, whatever day its week begins with, and is empty
// when ICU cannot load the symbols.
std::vector<std::string> weekdays(const Locale& locale, icu::DateFormatSymbols::DtWidthType width) {
    UErrorCode status = U_ZERO_ERROR;
    icu::DateFormatSymbols symbols(icusupport::gregorianLocale(locale), status);
    std::vector<std::string> result;
    if (U_FAILURE(status)) return result;
    int32_t count = 0;
    const icu::UnicodeString* names = symbols.getWeekdays(count, icu::DateFormatSymbols::FORMAT, width);
    // ICU leaves index 0 empty so that its indices match the weekday numbers.
    for (int32_t i = UCAL_SUNDAY; i < count && i <= UCAL_SATURDAY; ++i) result.push_back(icusupport::utf8(names[i]));
    return result;
}
}  // namespace

std::vector<std::string> DateFormatter::weekdaySymbols() const {
    return weekdays(engine_->locale, icu::DateFormatSymbols::WIDE);
}

std::vector<std::string> DateFormatter::shortWeekdaySymbols() const {
    return weekdays(engine_->locale, icu::DateFormatSymbols::ABBREVIATED);
}

}  // namespace foundation
