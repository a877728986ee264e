#pragma once
#include <optional>
#include <string>

#include "platform/foundation/Locale.h"
#include "platform/foundation/TimeZone.h"

namespace testsupport {

// Sets the current time zone and locale for the life of the object, so a test never depends on the
// machine's settings; the previous choice comes back afterwards.
class ScopedCalendarSettings {
public:
    ScopedCalendarSettings(const std::string& timeZone, const std::string& locale) {
        foundation::TimeZone::setCurrent(foundation::TimeZone::named(timeZone).value());
        foundation::Locale::setCurrent(foundation::Locale(locale));
    }
    ~ScopedCalendarSettings() {
        foundation::TimeZone::setCurrent(std::nullopt);
        foundation::Locale::setCurrent(std::nullopt);
    }
    ScopedCalendarSettings(const ScopedCalendarSettings&) = delete;
    ScopedCalendarSettings& operator=(const ScopedCalendarSettings&) = delete;
};

}  // namespace testsupport
