/*
 * Converts reminders between stored dictionaries and objects, and draws the times of random ones.
 * The typed reads log a value of the wrong kind and treat it as absent, after which the caller
 * uses a default or drops that part. A random description holds its start and end, a count, the
 * drawn shots and a date after which they are due to be drawn again; a draw clears the shots and
 * refills them inside one window. The current time, the calendar and the random source are passed
 * in, so a draw depends only on its arguments and the stored description.
 */
#include "app/reminders/MoodReminder.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/Log.h"
#include "platform/services/UserNotificationCenter.h"

namespace {

constexpr const char* kLogCategory = "Reminders";
constexpr const char* kFromTimeKey = "fromTime";
constexpr const char* kToTimeKey = "toTime";
constexpr const char* kRedrawKey = "dateAfterWhichRandomizingPossible";
constexpr const char* kRepeatCountKey = "repeatCount";
constexpr const char* kShotArrayKey = "shotArray";
constexpr const char* kFireDateKey = "fireDate";
// Seconds, half an hour: the least distance between two neighbouring drawn times.
constexpr int64_t kShotSpacing = 1800;
// A day's window is at most a day and a time zone's largest shift long.
constexpr double kLongestWindow = 2 * 86400;

void logWrongKind(const char* key, const foundation::Value& value) {
    foundation::logWarning(kLogCategory, std::string("reminder key \"") + key + "\" holds a " +
                                             foundation::valueTypeName(value.type()) + "; read as absent");
}

// Static, so that dictionaryOf can hand out a reference that stays valid.
const foundation::Dictionary& emptyDictionary() {
    static const foundation::Dictionary empty;
    return empty;
}

// Anything but a dictionary reads as an empty one, so each key looked up in it is absent. The
// reference must not be kept longer than the value.
const foundation::Dictionary& dictionaryOf(const foundation::Value& value) {
    const auto* dictionary = value.asDictionary();
    return dictionary ? *dictionary : emptyDictionary();
}

// Hour and minute of a date, as a minute of its day.
int minuteOfDay(foundation::Date date, const foundation::Calendar& calendar) {
    // 22:30 gives 1350. Day and seconds are dropped, so comparisons of these minutes look at the
    // clock time alone.
    const auto parts = calendar.components(foundation::CalendarUnit::Hour | foundation::CalendarUnit::Minute, date);
    return parts.hour.value_or(0) * 60 + parts.minute.value_or(0);
}

// The day of `day` (its day offset by `addDays`) at a minute of the day, seconds 0.
std::optional<foundation::Date> atMinuteOfDay(foundation::Date day, int addDays, int minute,
                                              const foundation::Calendar& calendar) {
    auto parts = calendar.components(
        foundation::CalendarUnit::Year | foundation::CalendarUnit::Month | foundation::CalendarUnit::Day, day);
    // The sum may pass the end of the month, as in 31 + 1 = 32; carrying it into the next month is
    // left to the calendar.
    parts.day = parts.day.value_or(1) + addDays;
    parts.hour = minute / 60;
    parts.minute = minute % 60;
    parts.second = 0;
    return calendar.date(parts);
}

}  // namespace

// ---- typed reads ----

namespace MoodReminderValues {

std::optional<bool> flag(const foundation::Dictionary& dictionary, const char* key) {
    const auto* value = dictionary.find(key);
    if (!value) return std::nullopt;
    // Numbers count as flags because reminderToDictionary writes the periodic and random keys as 1
    // or 0, but the on key as a bool.
    if (value->isBool() || value->isNumber()) {
        if (auto result = value->boolValue()) return result;
    }
    logWrongKind(key, *value);
    return std::nullopt;
}

std::optional<int64_t> integer(const foundation::Dictionary& dictionary, const char* key) {
    const auto* value = dictionary.find(key);
    if (!value) return std::nullopt;
    if (value->isNumber() || value->isBool()) {
        // A number that gives no integer falls through to the log too, and the caller's default
        // applies.
        if (auto result = value->integerValue()) return result;
    }
    logWrongKind(key, *value);
    return std::nullopt;
}

std::optional<foundation::Date> date(const foundation::Dictionary& dictionary, const char* key) {
    const auto* value = dictionary.find(key);
    if (!value) return std::nullopt;
    if (value->isDate()) {
        const auto result = value->dateValue();
        // An infinite or NaN date would upset the later comparisons and window arithmetic, so it
        // reads as absent.
        if (result && std::isfinite(result->timeIntervalSinceReferenceDate())) return result;
    }
    logWrongKind(key, *value);
    return std::nullopt;
}

std::optional<std::string> string(const foundation::Dictionary& dictionary, const char* key) {
    const auto* value = dictionary.find(key);
    if (!value) return std::nullopt;
    if (const auto* text = value->asString()) return *text;
    logWrongKind(key, *value);
    return std::nullopt;
}

}  // namespace MoodReminderValues

// ---- sounds ----

const std::vector<std::string>& MoodReminderUtil::reminderSoundFilenames() {
    static const std::vector<std::string> names = {
        "Default.mp3", "Atmosphere.mp3", "Boat horn.mp3", "Cordless phone.mp3", "Doorbell.mp3",
        "Gong big.mp3", "Gong small.mp3", "Pendulum clock.mp3", "Rooster.mp3", "Beep 1.mp3",
        "Beep 2.mp3", "Click 1.mp3", "Click 2.mp3", "Click 3.mp3", "Click 4.mp3"};
    return names;
}

// Returns -1 both for no name and for a name not in the list. Otherwise the result is the position
// in reminderSoundFilenames, so reordering that list changes the results.
int MoodReminderUtil::indexOfSoundFilename(const std::optional<std::string>& name) {
    if (!name) return -1;
    const auto& names = reminderSoundFilenames();
    const auto found = std::find(names.begin(), names.end(), *name);
    return found == names.end() ? -1 : static_cast<int>(found - names.begin());
}

// ---- shots ----

std::optional<MoodRandomReminderShot> MoodRandomReminderShot::fromDictionary(const foundation::Value& value) {
    const auto* dictionary = value.asDictionary();
    if (!dictionary) return std::nullopt;
    const auto fireDate = MoodReminderValues::date(*dictionary, kFireDateKey);
    if (!fireDate) return std::nullopt;
    return MoodRandomReminderShot(*fireDate);
}

foundation::Dictionary MoodRandomReminderShot::convertToDictionary() const {
    foundation::Dictionary dictionary;
    dictionary[kFireDateKey] = foundation::Value(fireDate_);
    return dictionary;
}

// ---- random descriptions ----

std::optional<MoodRandomReminder> MoodRandomReminder::fromDictionary(const foundation::Value& value) {
    const auto* dictionary = value.asDictionary();
    if (!dictionary) {
        // Null passes as plainly absent and is not logged; other wrong kinds are.
        if (!value.isNull()) logWrongKind(kMoodReminderRandomKey, value);
        return std::nullopt;
    }
    MoodRandomReminder reminder;
    reminder.fromTime_ = MoodReminderValues::date(*dictionary, kFromTimeKey);
    reminder.toTime_ = MoodReminderValues::date(*dictionary, kToTimeKey);
    reminder.redrawAfter_ = MoodReminderValues::date(*dictionary, kRedrawKey);
    // One missing date drops the whole description, so a restored one has all three.
    if (!reminder.fromTime_ || !reminder.toTime_ || !reminder.redrawAfter_) return std::nullopt;
    // Negative counts become 0 before the cast, since -1 as an unsigned number would be huge and
    // end up at the cap instead.
    reminder.setRepeatCount(static_cast<uint64_t>(std::max<int64_t>(
        0, MoodReminderValues::integer(*dictionary, kRepeatCountKey).value_or(0))));
    // A missing array is accepted and leaves no shots, whereas one of the wrong kind rejects the
    // description.
    if (const auto* shots = dictionary->find(kShotArrayKey)) {
        const auto* array = shots->asArray();
        if (!array) {
            logWrongKind(kShotArrayKey, *shots);
            return std::nullopt;
        }
        // Shots past the count are never scheduled; a huge stored list is not copied.
        const size_t kept = std::min(array->size(), static_cast<size_t>(kMoodReminderMaxCount));
        // Runs over the whole array, beyond the kept entries too, so a bad entry at any place
        // rejects the description.
        for (size_t i = 0; i < array->size(); ++i) {
            auto shot = MoodRandomReminderShot::fromDictionary((*array)[i]);
            if (!shot) {
                foundation::logWarning(kLogCategory, "a drawn reminder time is not {\"fireDate\": date}; drawn anew");
                return std::nullopt;
            }
            if (i < kept) reminder.shots_.push_back(*shot);
        }
    }
    return reminder;
}

void MoodRandomReminder::setRepeatCount(uint64_t count) {
    // Restored counts pass through here as well, so the cap holds for them too.
    repeatCount_ = std::min<uint64_t>(count, kMoodReminderMaxCount);
}

void MoodRandomReminder::setFromTime(std::optional<foundation::Date> from, std::optional<foundation::Date> to,
                                     foundation::Date now, const foundation::Calendar& calendar) {
    // A missing time becomes now. The existing shots stay untouched: only the redraw date is
    // worked out again, and new times need recreateRandomShots.
    fromTime_ = from.value_or(now);
    toTime_ = to.value_or(now);
    recalculateDateAfterWhichRandomizingPossible(now, calendar);
}

void MoodRandomReminder::recalculateDateAfterWhichRandomizingPossible(foundation::Date now,
                                                                      const foundation::Calendar& calendar) {
    if (!fromTime_ || !toTime_) return;
    const int end = minuteOfDay(*toTime_, calendar);
    // 22:00 to 06:00 compares 360 with 1320 and puts the redraw date at 06:00 on the day after
    // now; 09:00 to 17:00 puts it at 17:00 on the day of now. Equal times do not count as
    // crossing.
    const bool crossesMidnight = end < minuteOfDay(*fromTime_, calendar);
    redrawAfter_ = atMinuteOfDay(now, crossesMidnight ? 1 : 0, end, calendar);
}

bool MoodRandomReminder::needRescheduledRelativelyDate(foundation::Date date) const {
    // Strictly later: at the redraw date itself the shots still stand. Without such a date they
    // are never due.
    return redrawAfter_ && date > *redrawAfter_;
}

// Cuts the window into equal slots, draws one second from each and moves a draw that falls too
// close to the one before. The old shots go first, so each early return leaves the list empty.
void MoodRandomReminder::recreateRandomShots(const foundation::Calendar& calendar, const MoodRandomDraw& random) {
    shots_.clear();
    if (!fromTime_ || !toTime_) return;
    const auto from = *fromTime_;
    // The window ends at the first moment after its start with the end's hour and minute: a toTime chosen
    // days later must not let the draws run past the end of the day's window.
    const int end = minuteOfDay(*toTime_, calendar);
    // Equal clock times mean an empty window, not a full day, so nothing is drawn.
    if (end == minuteOfDay(from, calendar)) {
        toTime_ = from;
        return;
    }
    auto to = atMinuteOfDay(from, 0, end, calendar);
    // An end not after the start belongs to the next day: from 22:00 to 06:00 first gives 06:00 of
    // the same day, which is too early, then 06:00 of the following one.
    if (to && *to <= from) to = atMinuteOfDay(from, 1, end, calendar);
    const double fromSeconds = from.timeIntervalSince1970();
    const double toSeconds = to ? to->timeIntervalSince1970() : fromSeconds;
    // A start the calendar cannot place (a restored date millions of years away) gives no day's window.
    if (!(toSeconds > fromSeconds && toSeconds - fromSeconds <= kLongestWindow)) {
        foundation::logWarning(kLogCategory, "a random reminder's window has no day the calendar can place; nothing drawn");
        return;
    }
    // Replaces the chosen day with that of this window's end, even if the count is 0 and nothing
    // gets drawn.
    toTime_ = *to;

    const auto window = static_cast<uint64_t>(std::trunc(toSeconds - fromSeconds));
    const uint64_t n = repeatCount_;
    if (n == 0) return;  // nothing to draw (and nothing to divide by)
    // Keeps a quarter of an average slot free at both ends. For 09:00 to 17:00 and 4 shots the
    // window is 28800 s, the margin 7200 / 4 = 1800 and the step (28800 - 3600) / 4 = 6300.
    const uint64_t margin = (window / n) / 4;
    const uint64_t step = (window - 2 * margin) / n;
    // A window with fewer seconds than shots gives a step of 0, and candidate takes a remainder by
    // it.
    if (step == 0) return;
    // A whole second inside the given slot. In the example, slot 1 starts 1800 + 6300 = 8100 s
    // after 09:00 and so covers 11:15:00 to 12:59:59.
    auto candidate = [&](uint64_t slot) {
        const double start = fromSeconds + static_cast<double>(margin + slot * step);
        return std::trunc(start + static_cast<double>(uint64_t{random()} % step));
    };
    double h = candidate(0);
    uint64_t k = 0;
    // Moved times can reach the window's end, and the loop then stops with fewer shots than asked
    // for: one hour with 10 shots has room for only 2.
    while (toSeconds > h) {
        shots_.emplace_back(foundation::Date::from1970Interval(h));
        if (++k == n) break;
        const double t = candidate(k);
        // Here h is the time just stored. A draw less than half an hour after it, or even before
        // it, is replaced by h plus half an hour, which keeps order and spacing: 11:10 followed by
        // 11:20 becomes 11:40.
        h = t - h < kShotSpacing ? h + kShotSpacing : t;
    }
}

// The redraw date is not moved here. Until recalculateDateAfterWhichRandomizingPossible sets a
// later one, another call with the same time draws again.
bool MoodRandomReminder::randomizeAllShotsIfNeed(foundation::Date now, const foundation::Calendar& calendar,
                                                 const MoodRandomDraw& random) {
    if (!needRescheduledRelativelyDate(now)) return false;
    // Drawn again as when first drawn: spaced, ordered and inside the day's window.
    recreateRandomShots(calendar, random);
    return true;
}

foundation::Dictionary MoodRandomReminder::convertToDictionary() const {
    foundation::Dictionary dictionary;
    // The three dates are written even when unset, as default dates, because fromDictionary
    // rejects a description that lacks one.
    dictionary[kFromTimeKey] = foundation::Value(fromTime_.value_or(foundation::Date()));
    dictionary[kToTimeKey] = foundation::Value(toTime_.value_or(foundation::Date()));
    dictionary[kRedrawKey] = foundation::Value(redrawAfter_.value_or(foundation::Date()));
    dictionary[kRepeatCountKey] = foundation::Value(repeatCount_);
    foundation::Array shots;
    for (const auto& shot : shots_) shots.push_back(foundation::Value(shot.convertToDictionary()));
    dictionary[kShotArrayKey] = foundation::Value(std::move(shots));
    return dictionary;
}

// ---- reminders ----

std::shared_ptr<MoodReminder> MoodReminder::dictionaryToReminder(const foundation::Value& value) {
    using namespace MoodReminderValues;
    // A value that is no dictionary still gives a reminder, with the defaults: off, not periodic,
    // count 0.
    const auto& dictionary = dictionaryOf(value);
    auto reminder = std::make_shared<MoodReminder>();
    reminder->isEnabled_ = flag(dictionary, kMoodReminderOnKey).value_or(false);
    reminder->isPeriodic_ = flag(dictionary, kMoodReminderIsPeriodicKey).value_or(false);
    reminder->timeFrom_ = date(dictionary, kMoodReminderTimeFromKey);
    reminder->timeTo_ = date(dictionary, kMoodReminderTimeToKey);
    reminder->reminderCount_ = integer(dictionary, kMoodReminderCountKey).value_or(0);
    reminder->reminderText_ = string(dictionary, kMoodReminderTextKey);
    reminder->templateText_ = string(dictionary, kMoodReminderTemplateTextKey);
    // With false the default sound keeps its own file name, so that reminderToDictionary does not
    // store the system sound's name.
    reminder->soundFilename_ = soundFilenameFromDict(value, false);
    if (reminder->isPeriodic_) {
        reminder->isRandom_ = flag(dictionary, kMoodReminderIsRandomKey).value_or(false);
        if (reminder->isRandom_) {
            // A description that is missing or rejected leaves randomReminder_ empty while
            // isRandom_ stays true, so users of a reminder have to check both.
            if (const auto* random = dictionary.find(kMoodReminderRandomKey)) {
                reminder->randomReminder_ = MoodRandomReminder::fromDictionary(*random);
            }
        }
    } else {
        reminder->isRandom_ = false;
        // A time under the date key wins over the from time. Only the from key is written back, so
        // storing the reminder again moves the time there.
        if (const auto older = date(dictionary, kMoodReminderDateKey)) reminder->timeFrom_ = older;
    }
    return reminder;
}

foundation::Dictionary MoodReminder::reminderToDictionary() const {
    foundation::Dictionary dictionary;
    dictionary[kMoodReminderOnKey] = foundation::Value(isEnabled_);
    // Unset optional fields leave their key out, which reads back as absent.
    if (soundFilename_) dictionary[kMoodReminderSoundFilenameKey] = foundation::Value(*soundFilename_);
    dictionary[kMoodReminderIsPeriodicKey] = foundation::Value(int64_t{isPeriodic_ ? 1 : 0});
    dictionary[kMoodReminderIsRandomKey] = foundation::Value(int64_t{isRandom_ ? 1 : 0});
    if (timeFrom_) dictionary[kMoodReminderTimeFromKey] = foundation::Value(*timeFrom_);
    if (timeTo_) dictionary[kMoodReminderTimeToKey] = foundation::Value(*timeTo_);
    dictionary[kMoodReminderCountKey] = foundation::Value(reminderCount_);
    if (reminderText_) dictionary[kMoodReminderTextKey] = foundation::Value(*reminderText_);
    if (templateText_) dictionary[kMoodReminderTemplateTextKey] = foundation::Value(*templateText_);
    // The same condition under which dictionaryToReminder reads the description; for other
    // reminders it is not stored.
    if (isPeriodic_ && isRandom_ && randomReminder_) {
        dictionary[kMoodReminderRandomKey] = foundation::Value(randomReminder_->convertToDictionary());
    }
    return dictionary;
}

std::string MoodReminder::soundFilenameFromDict(const foundation::Value& value, bool replacesDefaultSoundOnSystemSound) {
    const auto& dictionary = dictionaryOf(value);
    std::optional<std::string> name = MoodReminderValues::string(dictionary, kMoodReminderSoundFilenameKey);
    if (!name) {
        // The number is looked at only when no usable name is stored, so a name wins over it.
        if (const auto number = MoodReminderValues::integer(dictionary, kMoodReminderSoundKey)) {
            static const char* const older[] = {"Boat horn.mp3", "Doorbell.mp3", "Gong big.mp3",
                                                "Gong small.mp3", "Pendulum clock.mp3", "Rooster.mp3",
                                                "Atmosphere.mp3", "Cordless phone.mp3"};
            // Numbers 1 to 8 pick entries 0 to 7, so 3 gives "Gong big.mp3"; any other number, 0
            // included, gives the default.
            name = *number >= 1 && *number <= 8 ? older[*number - 1] : kMoodDefaultReminderSound;
        }
    }
    if (!name) return kMoodDefaultReminderSound;
    if (*name == kMoodDefaultReminderSound && replacesDefaultSoundOnSystemSound) {
        return services::kDefaultNotificationSoundName;
    }
    return *name;
}
