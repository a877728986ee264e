#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

// Posted (no object) by Locale::setCurrent when the current locale changes.
inline constexpr const char* kCurrentLocaleDidChangeNotification = "CurrentLocaleDidChangeNotification";

// A locale named by an id such as "de_DE" or "ar_EG"; it decides names of months and days, the shapes of
// date styles and the first day of the week.
class Locale {
public:
    // Accepts "de_DE", "de-DE" and the environment's forms ("de_DE.UTF-8", "de_DE@euro"); "C", "POSIX" and
    // the empty id mean the fixed POSIX locale.
    explicit Locale(std::string_view identifier);

    // The fixed locale "en_US_POSIX" for machine-readable formats: it never follows the user.
    static Locale posix();
    // The locale of the environment: $LC_ALL, else $LC_TIME, else $LANG. Read afresh at each call.
    static Locale system();
    // The locale the app works in: the one a test or the user set, else the environment's.
    static Locale current();
    // Replaces the current locale (nothing restores the environment's) and posts the change notification
    // when the current locale's id changes.
    static void setCurrent(std::optional<Locale> locale);

    // The user's languages, most wanted first, as BCP 47 tags ("fr-CA", "de"): the entries of $LANGUAGE
    // (colon-separated), else the language alone of $LC_ALL, $LC_MESSAGES or $LANG, else "en". Read afresh.
    static std::vector<std::string> preferredLanguages();
    // Replaces the environment's answer (tests); nullopt gives it back.
    static void setPreferredLanguages(std::optional<std::vector<std::string>> languages);

    const std::string& identifier() const { return identifier_; }
    std::string languageCode() const;
    // The first day of the week in this locale's region, 1 = Sunday ... 7 = Saturday.
    int firstWeekday() const;
    // Days the first week of a year must have in this locale's region (1 in the US, 4 under ISO rules).
    int minimumDaysInFirstWeek() const;

    bool operator==(const Locale& other) const { return identifier_ == other.identifier_; }

private:
    std::string identifier_;
};

}  // namespace foundation
