#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Calendar.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"

// Keys of one reminder dictionary under "alarm".
inline constexpr const char* kMoodReminderOnKey = "on";
inline constexpr const char* kMoodReminderIsPeriodicKey = "isPeriodic";
inline constexpr const char* kMoodReminderIsRandomKey = "isRandom";
inline constexpr const char* kMoodReminderTimeFromKey = "timeFrom";
inline constexpr const char* kMoodReminderTimeToKey = "timeTo";
inline constexpr const char* kMoodReminderCountKey = "reminderCount";
inline constexpr const char* kMoodReminderTextKey = "reminderText";
inline constexpr const char* kMoodReminderTemplateTextKey = "templateText";
inline constexpr const char* kMoodReminderSoundFilenameKey = "kSoundFilenameKey";
inline constexpr const char* kMoodReminderRandomKey = "randomReminder";
inline constexpr const char* kMoodReminderDateKey = "date";
inline constexpr const char* kMoodReminderSoundKey = "sound";

inline constexpr const char* kMoodDefaultReminderSound = "Default.mp3";
// The most times a day one reminder asks for (the editor's stepper stops there too). A stored count beyond
// it, from a restore, would otherwise make that many requests at every launch.
inline constexpr int64_t kMoodReminderMaxCount = 100;

// A 32-bit random number for each call.
using MoodRandomDraw = std::function<uint32_t()>;

// The reminder sounds, in the order the sound picker lists them.
class MoodReminderUtil {
public:
    static const std::vector<std::string>& reminderSoundFilenames();
    // -1 when the name is not one of them.
    static int indexOfSoundFilename(const std::optional<std::string>& name);
};

class MoodRandomReminderShot {
public:
    MoodRandomReminderShot() = default;
    explicit MoodRandomReminderShot(foundation::Date fireDate) : fireDate_(fireDate) {}
    // None unless the dictionary holds a date under "fireDate".
    static std::optional<MoodRandomReminderShot> fromDictionary(const foundation::Value& value);
    foundation::Date fireDate() const { return fireDate_; }
    foundation::Dictionary convertToDictionary() const;
    bool operator==(const MoodRandomReminderShot&) const = default;

private:
    foundation::Date fireDate_;
};

// The drawn times of a periodic random reminder and when they are drawn again. Every draw works on the
// stretch from fromTime to the first moment after it at toTime's time of day (no later), in 30-minute-spaced
// slots; the window's days beyond that play no part.
class MoodRandomReminder {
public:
    MoodRandomReminder() = default;
    // A stored description; none when one of its three dates is missing or not a date, or a shot is not
    // {"fireDate": date} (the run then draws afresh). A repeat count that is not an integer reads as 0 (logged);
    // counts are kept within 0..kMoodReminderMaxCount.
    static std::optional<MoodRandomReminder> fromDictionary(const foundation::Value& value);

    std::optional<foundation::Date> fromTime() const { return fromTime_; }
    std::optional<foundation::Date> toTime() const { return toTime_; }
    std::optional<foundation::Date> dateAfterWhichRandomizingPossible() const { return redrawAfter_; }
    uint64_t repeatCount() const { return repeatCount_; }
    void setRepeatCount(uint64_t count);
    const std::vector<MoodRandomReminderShot>& randomReminderShots() const { return shots_; }

    // Stores both ends, an empty one replaced by `now`, then sets the redraw moment from `now`'s day.
    void setFromTime(std::optional<foundation::Date> from, std::optional<foundation::Date> to, foundation::Date now,
                     const foundation::Calendar& calendar);
    // A fresh draw; moves toTime to the end of the stretch drawn in.
    void recreateRandomShots(const foundation::Calendar& calendar, const MoodRandomDraw& random);
    // `now`'s day at toTime's hour and minute, a day later when the window crosses midnight.
    void recalculateDateAfterWhichRandomizingPossible(foundation::Date now, const foundation::Calendar& calendar);
    bool needRescheduledRelativelyDate(foundation::Date date) const;
    // A draw by the rules of the fresh one, when `now` is past the redraw moment. True when it drew.
    bool randomizeAllShotsIfNeed(foundation::Date now, const foundation::Calendar& calendar,
                                 const MoodRandomDraw& random);

    // The five keys; all three dates are set by then (setFromTime does it).
    foundation::Dictionary convertToDictionary() const;

private:
    std::optional<foundation::Date> fromTime_;
    std::optional<foundation::Date> toTime_;
    std::optional<foundation::Date> redrawAfter_;
    uint64_t repeatCount_ = 0;
    std::vector<MoodRandomReminderShot> shots_;
};

// One reminder as the screens edit it. Reading never fails: a key that is missing, or stored with another
// kind of value than its own (logged), gives the field's default.
class MoodReminder {
public:
    static std::shared_ptr<MoodReminder> dictionaryToReminder(const foundation::Value& dictionary);
    foundation::Dictionary reminderToDictionary() const;
    // "kSoundFilenameKey", else the older "sound" number, else "Default.mp3". With the flag, a found
    // "Default.mp3" is the system's default notification sound.
    static std::string soundFilenameFromDict(const foundation::Value& dictionary,
                                             bool replacesDefaultSoundOnSystemSound);

    bool isEnabled() const { return isEnabled_; }
    void setIsEnabled(bool enabled) { isEnabled_ = enabled; }
    std::optional<foundation::Date> timeFrom() const { return timeFrom_; }
    void setTimeFrom(std::optional<foundation::Date> date) { timeFrom_ = date; }
    std::optional<foundation::Date> timeTo() const { return timeTo_; }
    void setTimeTo(std::optional<foundation::Date> date) { timeTo_ = date; }
    std::optional<std::string> soundFilename() const { return soundFilename_; }
    void setSoundFilename(std::optional<std::string> name) { soundFilename_ = std::move(name); }
    bool isRandom() const { return isRandom_; }
    void setIsRandom(bool random) { isRandom_ = random; }
    bool isPeriodic() const { return isPeriodic_; }
    void setIsPeriodic(bool periodic) { isPeriodic_ = periodic; }
    int64_t reminderCount() const { return reminderCount_; }
    void setReminderCount(int64_t count) { reminderCount_ = count; }
    std::optional<std::string> reminderText() const { return reminderText_; }
    void setReminderText(std::optional<std::string> text) { reminderText_ = std::move(text); }
    std::optional<std::string> templateText() const { return templateText_; }
    void setTemplateText(std::optional<std::string> text) { templateText_ = std::move(text); }
    const std::optional<MoodRandomReminder>& randomReminder() const { return randomReminder_; }
    void setRandomReminder(std::optional<MoodRandomReminder> random) { randomReminder_ = std::move(random); }

private:
    bool isEnabled_ = false;
    std::optional<foundation::Date> timeFrom_;
    std::optional<foundation::Date> timeTo_;
    std::optional<std::string> soundFilename_;
    bool isRandom_ = false;
    bool isPeriodic_ = false;
    int64_t reminderCount_ = 0;
    std::optional<std::string> reminderText_;
    std::optional<std::string> templateText_;
    std::optional<MoodRandomReminder> randomReminder_;
};

// Typed reads of a reminder dictionary: a key stored with a value of another kind is logged and reads as
// absent. Booleans and integers stand in for one another, as older arrays store both.
namespace MoodReminderValues {
std::optional<bool> flag(const foundation::Dictionary& dictionary, const char* key);
std::optional<int64_t> integer(const foundation::Dictionary& dictionary, const char* key);
std::optional<foundation::Date> date(const foundation::Dictionary& dictionary, const char* key);
std::optional<std::string> string(const foundation::Dictionary& dictionary, const char* key);
}  // namespace MoodReminderValues
