/*
 * Turns locale names from callers and environment variables into one identifier form and answers
 * language and week questions from it. Every named Locale passes through normalisedIdentifier, so
 * equality and ICU lookups work on ids of the same shape. The current locale and the preferred
 * languages are process-wide settings that can be overridden; otherwise the environment is read.
 * Week rules come from an ICU calendar built for each question.
 */
#include "platform/foundation/Locale.h"

#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/foundation/IcuSupport.h"
#include "platform/foundation/CurrentSetting.h"

namespace foundation {
namespace {

CurrentSetting<Locale> gCurrent;
std::mutex gLanguagesMutex;
// Guarded by gLanguagesMutex. Unset means the environment decides; an empty list that was set is
// returned as it is.
std::optional<std::vector<std::string>> gLanguages;

// "fr_CA.UTF-8" -> "fr-CA"; nothing for "C", "POSIX" and the empty entry.
std::string bcp47Tag(std::string_view entry) {
    entry = entry.substr(0, entry.find_first_of(".@"));
    if (entry.empty() || entry == "C" || entry == "POSIX") return {};
    std::string tag(entry);
    for (char& c : tag)
        if (c == '_') c = '-';
    return tag;
}

std::string normalisedIdentifier(std::string_view id) {
    // The environment writes "de_DE.UTF-8" or "de_DE@euro"; only the language and region matter here.
    id = id.substr(0, id.find_first_of(".@"));
    if (id.empty() || id == "C" || id == "POSIX") return "en_US_POSIX";
    std::string result(id);
    for (char& c : result)
        if (c == '-') c = '_';
    return result;
}

// Null when ICU reports a failure, so callers need a fallback. The calendar takes ownership of the
// cloned time zone; GMT will do because the week rules depend on the locale alone.
std::unique_ptr<icu::Calendar> calendarFor(const Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(
        icu::Calendar::createInstance(icu::TimeZone::getGMT()->clone(), icusupport::gregorianLocale(locale), status));
    return U_SUCCESS(status) ? std::move(calendar) : nullptr;
}

}  // namespace

Locale::Locale(std::string_view identifier) : identifier_(normalisedIdentifier(identifier)) {}

Locale Locale::posix() { return Locale("en_US_POSIX"); }

Locale Locale::system() {
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"})
        if (const char* value = std::getenv(name); value && *value) return Locale(value);
    return posix();
}

Locale Locale::current() { return gCurrent.get(&Locale::system); }

void Locale::setCurrent(std::optional<Locale> locale) {
    gCurrent.set(std::move(locale), &Locale::system, [](const Locale& v) { return v.identifier(); },
                 kCurrentLocaleDidChangeNotification);
}

std::vector<std::string> Locale::preferredLanguages() {
    {
        std::lock_guard lock(gLanguagesMutex);
        if (gLanguages) return *gLanguages;
    }
    std::vector<std::string> languages;
    if (const char* list = std::getenv("LANGUAGE"); list && *list) {
        std::string_view rest(list);
        // "fr_CA:C:de" gives "fr-CA" and "de": the C entry yields no tag and is skipped.
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            std::string tag = bcp47Tag(rest.substr(0, colon));
            if (!tag.empty()) languages.push_back(std::move(tag));
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    if (languages.empty()) {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* value = std::getenv(name);
            if (!value || !*value) continue;
            // The first variable that is set decides, even when it yields no tag: LC_ALL=C with
            // LANG=de_DE ends up as "en".
            std::string tag = bcp47Tag(value);
            if (!tag.empty()) languages.push_back(tag.substr(0, tag.find('-')));
            break;
        }
    }
    if (languages.empty()) languages.push_back("en");
    return languages;
}

void Locale::setPreferredLanguages(std::optional<std::vector<std::string>> languages) {
    std::lock_guard lock(gLanguagesMutex);
    gLanguages = std::move(languages);
}

// ICU's pointer belongs to the temporary locale; the returned string copies the text before that
// temporary is destroyed.
std::string Locale::languageCode() const { return icu::Locale(identifier_.c_str()).getLanguage(); }

int Locale::firstWeekday() const {
    auto calendar = calendarFor(*this);
    // Without a calendar the week starts on Sunday.
    return calendar ? static_cast<int>(calendar->getFirstDayOfWeek()) : 1;
}

int Locale::minimumDaysInFirstWeek() const {
    auto calendar = calendarFor(*this);
    return calendar ? static_cast<int>(calendar->getMinimalDaysInFirstWeek()) : 1;
}

}  // namespace foundation
