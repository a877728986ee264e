/*
 * Keeps the reminder, template and backup settings by passing each typed call through a few
 * private helpers. Setters turn their optional into a value with valueOf() and write it through
 * store(); getters read through string(), date() or the store's own array call, and the presence
 * tests go through exists(). All of them first ask userDefaults() which store to use, so
 * setUserDefaults() redirects every later call. One lock guards the shared instance and another,
 * in each operator, guards its store pointer.
 */
#include "app/core/support/MoodUserDefaultsOperator.h"

namespace {

std::mutex& sharedMutex() {
    static std::mutex mutex;
    return mutex;
}

// Touch the slot only with sharedMutex() held; the static's own thread-safe initialisation does
// not cover later reads and resets.
std::shared_ptr<MoodUserDefaultsOperator>& sharedSlot() {
    static std::shared_ptr<MoodUserDefaultsOperator> shared;
    return shared;
}

// Only the optional decides: nullopt becomes the null value that clears a key, while a text that
// is set but empty stays an ordinary value.
template <class T>
foundation::Value valueOf(const std::optional<T>& value) {
    return value ? foundation::Value(*value) : foundation::Value();
}

}  // namespace

std::shared_ptr<MoodUserDefaultsOperator> MoodUserDefaultsOperator::sharedOperator() {
    std::lock_guard lock(sharedMutex());
    if (!sharedSlot()) sharedSlot() = std::make_shared<MoodUserDefaultsOperator>();
    return sharedSlot();
}

void MoodUserDefaultsOperator::resetSharedOperator() {
    std::lock_guard lock(sharedMutex());
    // Callers that still hold the old operator keep it alive; the next sharedOperator() makes a
    // separate one, with no store set.
    sharedSlot().reset();
}

MoodUserDefaultsOperator::MoodUserDefaultsOperator() = default;

std::shared_ptr<foundation::UserDefaults> MoodUserDefaultsOperator::userDefaults() const {
    {
        // The lock covers only the copying of the pointer, so the store's own work never runs
        // under mutex_, and the returned reference outlives a concurrent setUserDefaults().
        std::lock_guard lock(mutex_);
        if (userDefaults_) return userDefaults_;
    }
    // Asked afresh, so that a store dropped by resetStandard() is never written behind the new one's back.
    return foundation::UserDefaults::standard();
}

void MoodUserDefaultsOperator::setUserDefaults(std::shared_ptr<foundation::UserDefaults> defaults) {
    std::lock_guard lock(mutex_);
    userDefaults_ = std::move(defaults);
}

void MoodUserDefaultsOperator::store(const char* key, foundation::Value value) const {
    // Fetched once, so the write and its synchronise reach the same store even if another is set
    // in between.
    auto defaults = userDefaults();
    if (!defaults) return;
    defaults->setObject(key, std::move(value));
    defaults->synchronize();
}

std::optional<std::string> MoodUserDefaultsOperator::string(const char* key) const {
    auto defaults = userDefaults();
    if (!defaults) return std::nullopt;
    const foundation::Value value = defaults->objectForKey(key);
    if (const std::string* text = value.asString()) return *text;
    return std::nullopt;
}

std::optional<foundation::Date> MoodUserDefaultsOperator::date(const char* key) const {
    auto defaults = userDefaults();
    if (!defaults) return std::nullopt;
    const foundation::Value value = defaults->objectForKey(key);
    if (!value.isDate()) return std::nullopt;
    return value.dateValue();
}

// Tests for a value of any kind, unlike string() and date(): with a number under kTemplateKey,
// templateTextExists() is true while templateText() gives nullopt.
bool MoodUserDefaultsOperator::exists(const char* key) const {
    auto defaults = userDefaults();
    return defaults && !defaults->objectForKey(key).isNull();
}

void MoodUserDefaultsOperator::setRemindersAlarms(const std::optional<foundation::Array>& alarms) {
    store(kRemindersAlarmsKey, valueOf(alarms));
}

std::optional<foundation::Array> MoodUserDefaultsOperator::remindersAlarms() const {
    auto defaults = userDefaults();
    return defaults ? defaults->arrayForKey(kRemindersAlarmsKey) : std::nullopt;
}

bool MoodUserDefaultsOperator::remindersAlarmsExists() const { return exists(kRemindersAlarmsKey); }

void MoodUserDefaultsOperator::setRemindersText(const std::optional<std::string>& text) {
    store(kRemindersTextKey, valueOf(text));
}

std::optional<std::string> MoodUserDefaultsOperator::remindersText() const { return string(kRemindersTextKey); }

bool MoodUserDefaultsOperator::remindersTextExists() const { return exists(kRemindersTextKey); }

void MoodUserDefaultsOperator::setTemplateText(const std::optional<std::string>& text) {
    store(kTemplateKey, valueOf(text));
}

std::optional<std::string> MoodUserDefaultsOperator::templateText() const { return string(kTemplateKey); }

bool MoodUserDefaultsOperator::templateTextExists() const { return exists(kTemplateKey); }

void MoodUserDefaultsOperator::setLastBackupDate(const std::optional<foundation::Date>& date) {
    store(kLastBackupDateKey, valueOf(date));
}

std::optional<foundation::Date> MoodUserDefaultsOperator::lastBackupDate() const { return date(kLastBackupDateKey); }

bool MoodUserDefaultsOperator::lastBackupDateExists() const { return exists(kLastBackupDateKey); }

void MoodUserDefaultsOperator::setRecentBackupMissedLastNotificationDate(const std::optional<foundation::Date>& date) {
    store(kRecentBackupMissedLastNotificationDateKey, valueOf(date));
}

std::optional<foundation::Date> MoodUserDefaultsOperator::recentBackupMissedLastNotificationDate() const {
    return date(kRecentBackupMissedLastNotificationDateKey);
}

bool MoodUserDefaultsOperator::recentBackupMissedLastNotificationDateExists() const {
    return exists(kRecentBackupMissedLastNotificationDateKey);
}

void MoodUserDefaultsOperator::setReminderTemplateText(const std::optional<std::string>& text) {
    store(kReminderTemplateKey, valueOf(text));
}

std::optional<std::string> MoodUserDefaultsOperator::reminderTemplateText() const {
    return string(kReminderTemplateKey);
}
