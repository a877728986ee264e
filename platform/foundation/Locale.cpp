#include "platform/foundation/Locale.h"

#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/foundation/IcuSupport.h"
#include "platform/foundation/CurrentSetting.h"

namespace foundation {
namespace {

CurrentSetting<Locale> gCurrent;

std::string normalisedIdentifier(std::string_view id) {
    // The environment writes "de_DE.UTF-8" or "de_DE@euro"; only the language and region matter here.
    id = id.substr(0, id.find_first_of(".@"));
    if (id.empty() || id == "C" || id == "POSIX") return "en_US_POSIX";
    std::string result(id);
    for (char& c : result)
        if (c == '-') c = '_';
    return result;
}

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

std::string Locale::languageCode() const { return icu::Locale(identifier_.c_str()).getLanguage(); }

int Locale::firstWeekday() const {
    auto calendar = calendarFor(*this);
    return calendar ? static_cast<int>(calendar->getFirstDayOfWeek()) : 1;
}

int Locale::minimumDaysInFirstWeek() const {
    auto calendar = calendarFor(*this);
    return calendar ? static_cast<int>(calendar->getMinimalDaysInFirstWeek()) : 1;
}

}  // namespace foundation
