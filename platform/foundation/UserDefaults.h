#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace foundation {

// The settings store: a stored domain kept in a property-list file, and a registration domain of defaults
// that lives only in memory. A lookup sees the stored value, else the registered default. Safe to use from
// any thread.
class UserDefaults {
public:
    // Reads the file at path (a missing file is an empty store; a damaged one is moved aside; one that others
    // may read is made private to its owner unless it is a link or made read-only). Only a plain file of at
    // most kPropertyListMaxFileSize bytes is read: anything else counts as could not be read.
    explicit UserDefaults(std::string path);
    // Writes pending changes.
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The store of the app: "<bundle identifier>.plist" in Library/Preferences of the data root. Created on
    // first use; resetStandard() writes and drops it, so the next call reads the data root afresh.
    static std::shared_ptr<UserDefaults> standard();
    static void resetStandard();
    static std::string standardPath();

    const std::string& path() const { return path_; }

    // Adds to the registration domain; a key registered again takes the new default.
    void registerDefaults(const Dictionary& defaults);

    // The stored value, else the registered default, else null.
    Value objectForKey(std::string_view key) const;
    // True only when the key is in the stored domain (a registered default does not count).
    bool hasObjectForKey(std::string_view key) const;

    // Stores a value; storing null removes the key.
    void setObject(std::string_view key, Value value);
    // Removes the key from the stored domain; a registered default shows again.
    void removeObjectForKey(std::string_view key);

    // Typed getters. Numbers and booleans convert into one another; a string of a number counts as that
    // number (and "YES"/"true" as true), as the settings store has always allowed. Otherwise the fallback:
    // false, 0, 0.0 or nullopt.
    bool boolForKey(std::string_view key) const;
    int64_t integerForKey(std::string_view key) const;
    double doubleForKey(std::string_view key) const;
    std::optional<std::string> stringForKey(std::string_view key) const;
    std::optional<Bytes> dataForKey(std::string_view key) const;
    std::optional<Date> dateForKey(std::string_view key) const;
    std::optional<Array> arrayForKey(std::string_view key) const;
    std::optional<Dictionary> dictionaryForKey(std::string_view key) const;

    void setBool(std::string_view key, bool value) { setObject(key, Value(value)); }
    void setInteger(std::string_view key, int64_t value) { setObject(key, Value(value)); }
    void setDouble(std::string_view key, double value) { setObject(key, Value(value)); }

    // Both domains merged, stored values over defaults.
    Dictionary dictionaryRepresentation() const;

    // Writes the stored domain atomically when it changed since the last write (storing a value equal to the
    // stored one, of the same kind, is no change). False (with the error
    // logged and returned) when the write fails; the values stay in memory and are written next time.
    bool synchronize(Error* error = nullptr);

    // The file exists but could not be read (not damaged: a damaged one is moved aside). Then the values live
    // in memory only and nothing is written to the file by this store, so the file is found as it was.
    bool couldNotBeRead() const;
    // The file was read but is a link that leads out of the data root: it is never written, so the values
    // changed in this run live in memory only.
    bool isKeptAsItIs() const;

private:
    void load();

    const std::string path_;
    mutable std::mutex mutex_;
    Dictionary stored_;
    Dictionary registered_;
    bool unreadable_ = false;
    bool kept_ = false;
    uint64_t changes_ = 0;
    uint64_t written_ = 0;
    std::mutex writeMutex_;  // keeps concurrent synchronisations in order
};

}  // namespace foundation
