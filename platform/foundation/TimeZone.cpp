/*
 * Resolves zone ids through ICU and answers questions about offsets, daylight saving and
 * transitions. Zones are built in named(), which returns one only for an id ICU knows, so the
 * query methods use the rules without checking them. system() tries its sources in order through
 * named(), and current() and setCurrent() both hand system() to one shared setting.
 */
#include "platform/foundation/TimeZone.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>

#include <unicode/basictz.h>
#include <unicode/tztrans.h>

#include "platform/foundation/IcuSupport.h"
#include "platform/foundation/CurrentSetting.h"

namespace foundation {
namespace {

CurrentSetting<TimeZone> gCurrent;

std::string zoneIdFromLocaltimeLink() {
    char buffer[4096];
    // readlink writes no terminator, so the string is built from the returned length. If the path
    // is not a link, the empty result is refused by named() and system() moves on.
    ssize_t length = readlink("/etc/localtime", buffer, sizeof buffer - 1);
    if (length <= 0) return {};
    std::string target(buffer, static_cast<size_t>(length));
    auto at = target.find("zoneinfo/");
    // Skips the nine characters of "zoneinfo/": "/usr/share/zoneinfo/Europe/Berlin" gives
    // "Europe/Berlin".
    return at == std::string::npos ? std::string() : target.substr(at + 9);
}

std::string zoneIdFromTimezoneFile() {
    std::ifstream file("/etc/timezone");
    std::string line;
    std::getline(file, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    return line;
}

}  // namespace

TimeZone::TimeZone(std::string name, std::shared_ptr<const Rules> rules)
    : name_(std::move(name)), rules_(std::move(rules)) {}

std::optional<TimeZone> TimeZone::named(std::string_view identifier) {
    if (identifier.empty()) return std::nullopt;
    // The current zone is looked up at every calendar call; loading its rules each time would dominate.
    static std::mutex cacheMutex;
    // Unknown ids are cached as null, so asking for one again does not go back to ICU.
    static std::map<std::string, std::shared_ptr<const Rules>, std::less<>> cache;
    std::lock_guard lock(cacheMutex);
    if (auto found = cache.find(identifier); found != cache.end()) {
        if (!found->second) return std::nullopt;
        return TimeZone(found->first, found->second);
    }
    // Keeps arbitrary ids from growing the cache without bound. Zones already handed out share
    // ownership of their rules and outlive the clearing.
    if (cache.size() > 256) cache.clear();
    auto rules = std::make_shared<Rules>();
    rules->zone.reset(icu::TimeZone::createTimeZone(icusupport::unicode(identifier)));
    // ICU answers an id it does not know with a special unknown zone instead of failing, hence the
    // comparison.
    bool known = rules->zone && *rules->zone != icu::TimeZone::getUnknown();
    cache.emplace(std::string(identifier), known ? std::shared_ptr<const Rules>(rules) : nullptr);
    if (!known) return std::nullopt;
    return TimeZone(std::string(identifier), std::move(rules));
}

TimeZone TimeZone::utc() {
    static const TimeZone zone = *named("UTC");
    return zone;
}

TimeZone TimeZone::system() {
    if (const char* tz = std::getenv("TZ"); tz && *tz) {
        std::string_view id(tz);
        // A leading colon is allowed in TZ, so ":Europe/Berlin" means "Europe/Berlin".
        if (id.front() == ':') id.remove_prefix(1);
        if (auto zone = named(id)) return *zone;
    }
    if (auto zone = named(zoneIdFromLocaltimeLink())) return *zone;
    if (auto zone = named(zoneIdFromTimezoneFile())) return *zone;
    return utc();
}

TimeZone TimeZone::current() { return gCurrent.get(&TimeZone::system); }

void TimeZone::setCurrent(std::optional<TimeZone> zone) {
    gCurrent.set(std::move(zone), &TimeZone::system, [](const TimeZone& v) { return v.name(); },
                 kSystemTimeZoneDidChangeNotification);
}

int TimeZone::secondsFromGMT(Date date) const {
    auto split = icusupport::split(date);
    if (!split) return 0;
    int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    // `false` says that the time is in UTC, not local. Berlin in summer has raw and dst of 3600000
    // ms each, which gives 7200 seconds.
    rules_->zone->getOffset(split->milliseconds, false, raw, dst, status);
    return U_SUCCESS(status) ? (raw + dst) / 1000 : 0;
}

std::optional<Date> TimeZone::nextTransitionAfter(Date date) const {
    auto split = icusupport::split(date);
    // Only ICU's BasicTimeZone can list transitions; for another kind of zone the answer is none.
    const auto* basic = dynamic_cast<const icu::BasicTimeZone*>(rules_->zone.get());
    if (!split || !basic) return std::nullopt;
    icu::TimeZoneTransition transition;
    // `false` leaves out a transition exactly at `date`, so repeated calls move forward.
    if (!basic->getNextTransition(split->milliseconds, false, transition))
        return Date::fromReferenceInterval(std::numeric_limits<double>::infinity());
    return icusupport::join(transition.getTime());
}

bool TimeZone::isDaylightSavingTime(Date date) const {
    auto split = icusupport::split(date);
    if (!split) return false;
    int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    rules_->zone->getOffset(split->milliseconds, false, raw, dst, status);
    return U_SUCCESS(status) && dst != 0;
}

}  // namespace foundation
