/*
 * Turns the stored reminder array into daily notification requests and puts newly drawn random
 * times back into such an array. Each enabled reminder gets its text and sound, then takes one of
 * three paths: a single time, times spread evenly over a window, or randomly drawn times. The
 * paths meet in one helper that takes a minute of the day, and only the random path also records
 * draws. The merge takes those draws with a newer copy of the array and finds their elements by
 * equality. Results go back to the caller; the store is not written here.
 */
#include "app/reminders/MoodReminderPlan.h"

#include <algorithm>

#include "platform/foundation/Log.h"
#include "platform/services/UserNotificationCenter.h"

namespace {

constexpr const char* kLogCategory = "Reminders";
constexpr int kMinutesPerDay = 24 * 60;

int minuteOfDay(foundation::Date date, const foundation::Calendar& calendar) {
    const auto parts = calendar.components(foundation::CalendarUnit::Hour | foundation::CalendarUnit::Minute, date);
    return parts.hour.value_or(0) * 60 + parts.minute.value_or(0);
}

struct Content {
    std::string body;
    std::string sound;
    std::string templateText;
};

// Minutes past midnight wrap to the clock time: 1500 becomes 60, which is asked for as 1:00.
void addAt(MoodReminderPlan& plan, const Content& content, int minute) {
    minute %= kMinutesPerDay;
    plan.requests.push_back({content.body, minute / 60, minute % 60, content.sound, content.templateText});
}

// Only the reminder sounds reach a request: a stored name is joined to the bundle's sound folder.
std::string requestSound(const foundation::Value& alarm) {
    // The flag can turn the name into the system's default sound, so that name is let through
    // before the lookup in the reminder sounds.
    auto sound = MoodReminder::soundFilenameFromDict(alarm, true);
    if (sound != services::kDefaultNotificationSoundName && MoodReminderUtil::indexOfSoundFilename(sound) < 0) {
        foundation::logWarning(kLogCategory, "a reminder names a sound that is not one of the reminder sounds; "
                                             "the default sound plays");
        sound = kMoodDefaultReminderSound;
    }
    return sound;
}

// Evenly spread over the window in whole minutes of the day, so a day with a daylight-saving change moves no
// later time.
void addEvenlySpaced(MoodReminderPlan& plan, const Content& content, const MoodReminder& reminder,
                     const foundation::Calendar& calendar) {
    if (!reminder.timeFrom() || !reminder.timeTo()) return;
    const int start = minuteOfDay(*reminder.timeFrom(), calendar);
    int end = minuteOfDay(*reminder.timeTo(), calendar);
    // A window that ends earlier in the day than it starts crosses midnight, so its end is counted
    // into the next day: 22:00 to 02:00 is 1320 to 1560.
    if (end < start) end += kMinutesPerDay;
    if (end == start) return;
    // A stored count of 0 or less still gives one request, at the start of the window.
    const int64_t n = std::clamp<int64_t>(reminder.reminderCount(), 1, kMoodReminderMaxCount);
    // The window's end is not itself a time. From 1320 to 1560 with n = 4 the steps are 0, 60, 120
    // and 180, giving 22:00, 23:00, 0:00 and 1:00.
    for (int64_t i = 0; i < n; ++i) addAt(plan, content, start + static_cast<int>(i * (end - start) / n));
}

// Uses the stored description while it is readable and still current, otherwise draws. Only a run
// that drew adds to plan.draws, so an unchanged description causes no store.
void addRandom(MoodReminderPlan& plan, const Content& content, const MoodReminder& reminder,
               const foundation::Dictionary& alarm, size_t index, foundation::Date now,
               const foundation::Calendar& calendar, const MoodRandomDraw& random) {
    std::optional<MoodRandomReminder> description;
    bool drew = false;
    if (const auto* stored = alarm.find(kMoodReminderRandomKey)) description = MoodRandomReminder::fromDictionary(*stored);
    if (description) {
        if (description->randomizeAllShotsIfNeed(now, calendar, random)) {
            // This follows the draw because the draw depends on now being past the old redraw
            // moment; moving the moment first would change that test.
            description->recalculateDateAfterWhichRandomizingPossible(now, calendar);
            drew = true;
        }
    } else {
        description.emplace();
        // The window and the count must be set before the draw, which works from them. This call
        // also sets the redraw moment that convertToDictionary needs.
        description->setFromTime(reminder.timeFrom(), reminder.timeTo(), now, calendar);
        // A negative count becomes 0 before the cast; as an unsigned number it would turn huge and
        // be cut to the maximum instead.
        description->setRepeatCount(static_cast<uint64_t>(std::max<int64_t>(0, reminder.reminderCount())));
        description->recreateRandomShots(calendar, random);
        drew = true;
    }
    // The element is copied as it was read, because the merge recognises it by its whole value and
    // not by the index.
    if (drew) plan.draws.push_back({index, foundation::Value(alarm), description->convertToDictionary()});
    const auto& shots = description->randomReminderShots();
    // A stored description may hold more or fewer shots than its count, so the smaller number
    // decides.
    const size_t count = std::min<size_t>(shots.size(), description->repeatCount());
    for (size_t i = 0; i < count; ++i) addAt(plan, content, minuteOfDay(shots[i].fireDate(), calendar));
}

}  // namespace

MoodReminderPlan moodReminderPlan(const foundation::Array& alarms, foundation::Date now,
                                  const foundation::Calendar& calendar, const std::string& globalText,
                                  const MoodRandomDraw& random) {
    MoodReminderPlan plan;
    for (size_t index = 0; index < alarms.size(); ++index) {
        const auto* alarm = alarms[index].asDictionary();
        if (!alarm) {
            foundation::logWarning(kLogCategory, "a stored reminder is not a dictionary; skipped");
            continue;
        }
        const auto reminder = MoodReminder::dictionaryToReminder(alarms[index]);
        // Disabled reminders stop here, so their random times are not redrawn either.
        if (!reminder->isEnabled()) continue;
        Content content;
        const auto ownText = reminder->reminderText();
        content.body = ownText && !ownText->empty() ? *ownText : globalText;
        content.sound = requestSound(alarms[index]);
        content.templateText = reminder->templateText().value_or("");
        if (!reminder->isPeriodic()) {
            // timeFrom already holds "date" when there is one.
            if (reminder->timeFrom()) addAt(plan, content, minuteOfDay(*reminder->timeFrom(), calendar));
        } else if (!reminder->isRandom()) {
            addEvenlySpaced(plan, content, *reminder, calendar);
        } else {
            addRandom(plan, content, *reminder, *alarm, index, now, calendar, random);
        }
    }
    return plan;
}

std::optional<foundation::Array> moodReminderMerge(const foundation::Array& current,
                                                   const std::vector<MoodReminderDraw>& draws, size_t* dropped) {
    foundation::Array merged = current;
    // Marks elements that already received a draw. With two identical reminders the first draw
    // goes to the first and the second draw to the other.
    std::vector<bool> taken(current.size(), false);
    bool any = false;
    size_t lost = 0;
    for (const auto& draw : draws) {
        bool placed = false;
        for (size_t i = 0; i < current.size() && !placed; ++i) {
            // The comparison uses current, not merged, whose elements change as draws go in.
            if (taken[i] || !(current[i] == draw.read)) continue;
            taken[i] = true;
            merged[i].asDictionary()->set(kMoodReminderRandomKey, foundation::Value(draw.randomReminder));
            placed = true;
        }
        if (placed) {
            any = true;
        } else {
            ++lost;
        }
    }
    // Written before the early return, so the caller learns of dropped draws even when nothing
    // merged.
    if (dropped) *dropped = lost;
    if (!any) return std::nullopt;
    return merged;
}

foundation::Array moodRemindersInDisplayOrder(const foundation::Array& stored) {
    struct Keyed {
        bool periodic;
        foundation::Date start;
        foundation::Value value;
    };
    std::vector<Keyed> keyed;
    for (const auto& value : stored) {
        const auto* dictionary = value.asDictionary();
        if (!dictionary) continue;  // not a reminder: dropped at the next store
        const bool periodic = MoodReminderValues::flag(*dictionary, kMoodReminderIsPeriodicKey).value_or(false);
        std::optional<foundation::Date> start;
        // A one-time reminder is ordered by its "date" and falls back to "timeFrom"; a periodic
        // one uses only "timeFrom".
        if (!periodic) start = MoodReminderValues::date(*dictionary, kMoodReminderDateKey);
        if (!start) start = MoodReminderValues::date(*dictionary, kMoodReminderTimeFromKey);
        keyed.push_back({periodic, start.value_or(foundation::Date::distantPast()), value});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.periodic != b.periodic) return !a.periodic;
        return a.start < b.start;
    });
    foundation::Array sorted;
    for (auto& item : keyed) sorted.push_back(std::move(item.value));
    return sorted;
}
