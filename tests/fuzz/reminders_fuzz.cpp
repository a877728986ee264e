// Any stored "alarm" value (a property list, binary or XML) through the scheduling run's plan, the merge of
// its draws and the list's order. No input may crash them or make them unbounded: every request is a time of
// day with one of the reminder sounds, at most the top count per reminder; every draw belongs to the element
// it names, reads back, and holds ordered, spaced times inside its window; the merge into the array as read
// places every draw and changes nothing else; the list keeps every reminder once, in its order.
#include <algorithm>
#include <cmath>
#include <optional>

#include "app/reminders/MoodReminder.h"
#include "app/reminders/MoodReminderPlan.h"
#include "platform/foundation/Calendar.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/TimeZone.h"
#include "platform/services/UserNotificationCenter.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

const fuzz::Bounds kBounds{64 * 1024, 64 * fuzz::kMegabyte, 256 * fuzz::kMegabyte};
constexpr double kShotSpacing = 1800;
const std::string kGlobalText = "global text";

// Runs near both daylight-saving nights of the zone and on a plain day, so draws cross the changes.
const double kRunTimes1970[] = {
    1743292800,  // 2025-03-30 00:00 UTC, the spring night in Helsinki
    1761436800,  // 2025-10-26 00:00 UTC, the autumn night
    1749812400,  // 2025-06-13 11:00 UTC
};

const foundation::Calendar& helsinki() {
    static const foundation::Calendar calendar(foundation::TimeZone::named("Europe/Helsinki").value(),
                                               foundation::Locale("en_GB"));
    return calendar;
}

// A fixed stream, so one input always plans alike.
MoodRandomDraw seededDraw(uint32_t seed) {
    return [state = seed | 1u]() mutable {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
}

size_t enabledDictionaries(const foundation::Array& alarms) {
    size_t count = 0;
    for (const auto& alarm : alarms) {
        const auto* dictionary = alarm.asDictionary();
        if (dictionary && MoodReminderValues::flag(*dictionary, kMoodReminderOnKey).value_or(false)) ++count;
    }
    return count;
}

bool validSound(const std::string& sound) {
    return sound == services::kDefaultNotificationSoundName || MoodReminderUtil::indexOfSoundFilename(sound) >= 0;
}

void checkDraw(const MoodReminderDraw& draw, const foundation::Array& alarms) {
    FUZZ_CHECK(draw.index < alarms.size());
    FUZZ_CHECK(alarms[draw.index].isDictionary());
    FUZZ_CHECK(fuzz::sameValue(alarms[draw.index], draw.read));
    const auto description = MoodRandomReminder::fromDictionary(foundation::Value(draw.randomReminder));
    FUZZ_CHECK(description.has_value());
    FUZZ_CHECK(description->repeatCount() <= static_cast<uint64_t>(kMoodReminderMaxCount));
    const auto& shots = description->randomReminderShots();
    FUZZ_CHECK(shots.size() <= description->repeatCount());
    const double from = description->fromTime()->timeIntervalSince1970();
    const double to = description->toTime()->timeIntervalSince1970();
    for (size_t i = 0; i < shots.size(); ++i) {
        const double at = shots[i].fireDate().timeIntervalSince1970();
        // Whole seconds: a window starting within a second may hold a time cut down to that second.
        FUZZ_CHECK(std::isfinite(at) && at > from - 1 && at < to);
        if (i > 0) FUZZ_CHECK(at - shots[i - 1].fireDate().timeIntervalSince1970() >= kShotSpacing);
    }
}

void checkPlan(const foundation::Array& alarms, foundation::Date now, uint32_t seed) {
    const auto plan = moodReminderPlan(alarms, now, helsinki(), kGlobalText, seededDraw(seed));
    FUZZ_CHECK(plan.requests.size() <= enabledDictionaries(alarms) * static_cast<size_t>(kMoodReminderMaxCount));
    for (const auto& request : plan.requests) {
        FUZZ_CHECK(request.hour >= 0 && request.hour < 24 && request.minute >= 0 && request.minute < 60);
        FUZZ_CHECK(validSound(request.sound));
        FUZZ_CHECK(!request.body.empty());
    }
    FUZZ_CHECK(plan.draws.size() <= alarms.size());
    for (size_t i = 0; i < plan.draws.size(); ++i) {
        checkDraw(plan.draws[i], alarms);
        if (i > 0) FUZZ_CHECK(plan.draws[i - 1].index < plan.draws[i].index);
    }

    const auto again = moodReminderPlan(alarms, now, helsinki(), kGlobalText, seededDraw(seed));
    FUZZ_CHECK(again.requests == plan.requests);
    FUZZ_CHECK(again.draws.size() == plan.draws.size());

    size_t dropped = 99;
    const auto merged = moodReminderMerge(alarms, plan.draws, &dropped);
    FUZZ_CHECK(dropped == 0);
    FUZZ_CHECK(merged.has_value() == !plan.draws.empty());
    if (!merged) return;
    FUZZ_CHECK(merged->size() == alarms.size());
    size_t next = 0;
    for (size_t i = 0; i < alarms.size(); ++i) {
        if (next < plan.draws.size() && plan.draws[next].index == i) {
            foundation::Dictionary expected = *alarms[i].asDictionary();
            expected.set(kMoodReminderRandomKey, foundation::Value(plan.draws[next].randomReminder));
            FUZZ_CHECK(fuzz::sameValue((*merged)[i], foundation::Value(expected)));
            ++next;
        } else {
            FUZZ_CHECK(fuzz::sameValue((*merged)[i], alarms[i]));
        }
    }
    // A draw stored goes on reading as the run drew it.
    for (const auto& draw : plan.draws) {
        const auto* stored = (*merged)[draw.index].asDictionary()->find(kMoodReminderRandomKey);
        FUZZ_CHECK(stored && MoodRandomReminder::fromDictionary(*stored).has_value());
    }
    // Planned on what it stored, the run draws only what is due again, never more.
    const auto replanned = moodReminderPlan(*merged, now, helsinki(), kGlobalText, seededDraw(seed + 1));
    FUZZ_CHECK(replanned.draws.size() <= plan.draws.size());
}

void checkOrder(const foundation::Array& alarms) {
    const auto sorted = moodRemindersInDisplayOrder(alarms);
    size_t dictionaries = 0;
    for (const auto& alarm : alarms) dictionaries += alarm.isDictionary() ? 1 : 0;
    FUZZ_CHECK(sorted.size() == dictionaries);
    std::vector<bool> used(alarms.size(), false);
    for (const auto& item : sorted) {
        bool found = false;
        for (size_t i = 0; i < alarms.size() && !found; ++i) {
            if (used[i] || !alarms[i].isDictionary() || !fuzz::sameValue(alarms[i], item)) continue;
            used[i] = true;
            found = true;
        }
        FUZZ_CHECK(found);
    }
    const auto twice = moodRemindersInDisplayOrder(sorted);
    FUZZ_CHECK(twice.size() == sorted.size());
    for (size_t i = 0; i < sorted.size(); ++i) FUZZ_CHECK(fuzz::sameValue(twice[i], sorted[i]));
}

}  // namespace

MOOD_FUZZ_BOUNDS(kBounds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parsed = foundation::propertyListFromData(fuzz::asText(data, size));
    if (!parsed) return 0;
    // The store hands the run an array; any other value stands as the array's one element.
    foundation::Array alarms;
    if (const auto* array = parsed->asArray()) {
        alarms = *array;
    } else {
        alarms.push_back(*parsed);
    }
    uint32_t seed = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 16777619u;
    for (const double at : kRunTimes1970) checkPlan(alarms, foundation::Date::from1970Interval(at), seed);
    checkOrder(alarms);
    return 0;
}
