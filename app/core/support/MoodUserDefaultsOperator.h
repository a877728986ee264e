#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Date.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"

// Settings keys of the reminder texts and dates.
inline constexpr const char* kRemindersAlarmsKey = "alarm";
inline constexpr const char* kRemindersTextKey = "kRemindersTextKey";
inline constexpr const char* kTemplateKey = "kTemplateKey";
inline constexpr const char* kLastBackupDateKey = "kLastBackupDateKey";
inline constexpr const char* kRecentBackupMissedLastNotificationDateKey = "kRecentBackupMissedLastNotificationDateKey";
inline constexpr const char* kReminderTemplateKey = "kReminderTemplateKey";

// The reminder array, the reminder and template texts and the backup dates in the settings store. Every
// setter writes and synchronises at once; setting nullopt removes the key. Getters give the stored value
// (or a registered default), nullopt when absent or of another kind; the Exists tests tell presence (a
// registered default counts, as it does for the getters).
// Safe to use from any thread (the reminders are rebuilt on a background queue).
class MoodUserDefaultsOperator {
public:
    // The one operator of the process, created on first use; resetSharedOperator() drops it (tests).
    static std::shared_ptr<MoodUserDefaultsOperator> sharedOperator();
    static void resetSharedOperator();

    // Works on the standard store (the one of the moment) until another is set; null goes back to it.
    MoodUserDefaultsOperator();

    std::shared_ptr<foundation::UserDefaults> userDefaults() const;
    void setUserDefaults(std::shared_ptr<foundation::UserDefaults> defaults);

    void setRemindersAlarms(const std::optional<foundation::Array>& alarms);
    std::optional<foundation::Array> remindersAlarms() const;
    bool remindersAlarmsExists() const;

    void setRemindersText(const std::optional<std::string>& text);
    std::optional<std::string> remindersText() const;
    bool remindersTextExists() const;

    void setTemplateText(const std::optional<std::string>& text);
    std::optional<std::string> templateText() const;
    bool templateTextExists() const;

    void setLastBackupDate(const std::optional<foundation::Date>& date);
    std::optional<foundation::Date> lastBackupDate() const;
    bool lastBackupDateExists() const;

    void setRecentBackupMissedLastNotificationDate(const std::optional<foundation::Date>& date);
    std::optional<foundation::Date> recentBackupMissedLastNotificationDate() const;
    bool recentBackupMissedLastNotificationDateExists() const;

    void setReminderTemplateText(const std::optional<std::string>& text);
    std::optional<std::string> reminderTemplateText() const;

private:
    void store(const char* key, foundation::Value value) const;
    std::optional<std::string> string(const char* key) const;
    std::optional<foundation::Date> date(const char* key) const;
    bool exists(const char* key) const;

    mutable std::mutex mutex_;
    std::shared_ptr<foundation::UserDefaults> userDefaults_;  // null: the standard store
};
