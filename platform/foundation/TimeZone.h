#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Date.h"

namespace foundation {

// Posted (no object) by TimeZone::setCurrent when the current time zone changes.
inline constexpr const char* kSystemTimeZoneDidChangeNotification = "SystemTimeZoneDidChangeNotification";

// A time zone of the tz database, named by its IANA id ("Europe/Berlin") or a fixed offset ("GMT+02:00").
// Cheap to copy; the rules are shared.
class TimeZone {
public:
    // Nothing when the id is unknown.
    static std::optional<TimeZone> named(std::string_view identifier);
    static TimeZone utc();
    // The machine's zone: $TZ when it names a known zone, else /etc/localtime, else /etc/timezone, else UTC.
    // Read afresh at each call.
    static TimeZone system();
    // The zone the app works in: the one a test or the user set, else the machine's.
    static TimeZone current();
    // Replaces the current zone (nothing restores the machine's) and posts the change notification when the
    // current zone's name changes.
    static void setCurrent(std::optional<TimeZone> zone);

    const std::string& name() const { return name_; }
    // The zone's offset from UTC at that moment, daylight saving included.
    int secondsFromGMT(Date date) const;
    // The first moment after `date` at which the offset may change (a transition of the rules), an infinitely
    // late date when the rules have no later one, none when they cannot say. Until then every moment has the
    // offset `date` has.
    std::optional<Date> nextTransitionAfter(Date date) const;
    bool isDaylightSavingTime(Date date) const;

    bool operator==(const TimeZone& other) const { return name_ == other.name_; }

    struct Rules;
    const Rules& rules() const { return *rules_; }

private:
    TimeZone(std::string name, std::shared_ptr<const Rules> rules);
    std::string name_;
    std::shared_ptr<const Rules> rules_;
};

}  // namespace foundation
