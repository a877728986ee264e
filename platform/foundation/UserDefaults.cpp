/*
 * Keeps settings in two dictionaries, one loaded from a property-list file and one of registered
 * defaults, and answers lookups from the first before the second. The constructor loads the file
 * and decides whether this store may write it at all. Setters change memory and raise a change
 * counter; synchronize() writes a snapshot and records the counter it covered, so differing
 * counters mean unsaved changes. One mutex guards the values, and a second, taken first, puts file
 * writes in order. The typed getters go through objectForKey and convert the copy it returns.
 */
#include "platform/foundation/UserDefaults.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"

namespace foundation {
namespace {

constexpr const char* kCategory = "UserDefaults";
constexpr const char* kFallbackIdentifier = "mooddiary";

// Guards the shared pointer below, not the contents of the store.
std::mutex gStandardMutex;
std::shared_ptr<UserDefaults> gStandard;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// A whole string read as a number, as settings written by hand or by older versions may hold them.
std::optional<double> numberInString(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    // Words come first, in either case: "YES" gives 1 and "False" gives 0.
    if (equalsIgnoringCase(text, "yes") || equalsIgnoringCase(text, "true")) return 1.0;
    if (equalsIgnoringCase(text, "no") || equalsIgnoringCase(text, "false")) return 0.0;
    // std::from_chars does not accept a leading plus sign, so "+5" is read as "5".
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed: "12 kg" stops at the space and gives nullopt.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::optional<int64_t> integerInString(std::string_view text) {
    // Tried as an integer first, because a double cannot hold all large ones: 9007199254740993
    // would become 9007199254740992. Text such as "7.5", "yes" or " 7" falls through to the number
    // reading below.
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) return value;
    auto number = numberInString(text);
    if (!number) return std::nullopt;
    return Value(*number).integerValue();
}

// The damaged file is kept under a new name so nothing is lost, and never over an earlier one.
void moveAside(const std::string& path) {
    // The name carries whole seconds. If it is taken, "-1", "-2" and so on are tried until a free
    // one is found.
    auto stamp = static_cast<long long>(std::floor(Date::now().timeIntervalSince1970()));
    std::string target = path + ".corrupt-" + std::to_string(stamp);
    for (int attempt = 1; fileExists(target); ++attempt)
        target = path + ".corrupt-" + std::to_string(stamp) + "-" + std::to_string(attempt);
    Error error;
    if (moveItem(path, target, &error)) logError(kCategory, "Damaged settings file kept as " + target);
    else logError(kCategory, "Damaged settings file could not be moved aside: " + error.localizedDescription());
}

}  // namespace

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) { load(); }

// The lock must be released before synchronize(), which takes the same non-recursive mutex.
UserDefaults::~UserDefaults() {
    bool pending;
    {
        std::lock_guard lock(mutex_);
        pending = changes_ != written_;
    }
    if (pending) synchronize();
}

// Runs from the constructor, before other threads can see the object, so it takes no lock. A
// missing file leaves an empty store that may be written later.
void UserDefaults::load() {
    if (!fileExists(path_)) return;
    Error error;
    std::optional<Value> root;
    if (auto contents = contentsOfPrivateFile(path_, true, &error, kPropertyListMaxFileSize)) {
        root = propertyListFromData(*contents, &error);
        // A readable list with another root type is treated as damage, so it takes the same path
        // as one that cannot be parsed.
        if (root && !root->isDictionary()) {
            root.reset();
            error = Error(kFoundationErrorDomain, PropertyListReadCorrupt, "Settings file holds no dictionary");
        }
    }
    if (root) {
        stored_ = std::move(*root->asDictionary());
        if (writeLeavesDataRoot(path_)) {
            kept_ = true;
            logError(kCategory, "The settings file " + path_ +
                                    " is a link out of the data folder: read, but changes will not be written to it");
        }
        return;
    }
    // The error code separates damage from failure to read. A damaged file is moved away and the
    // path may be written again; after other errors, writing stays blocked for the life of this
    // object.
    if (error.code == PropertyListReadCorrupt) {
        logError(kCategory, "Settings file is damaged, going on with defaults: " + error.localizedDescription());
        moveAside(path_);
    } else {
        // Unreadable is not damaged: the file may be fine once it can be read again, so this run never
        // writes over it.
        unreadable_ = true;
        logError(kCategory, "Settings file unreadable, going on with defaults that will not be saved: " +
                                error.localizedDescription());
    }
}

std::string UserDefaults::standardPath() {
    std::string identifier = Bundle::main()->bundleIdentifier();
    // The identifier names a file, so only a plain single component is taken.
    if (identifier.empty() || identifier.find('/') != std::string::npos || identifier == "." || identifier == "..")
        identifier = kFallbackIdentifier;
    return joinPath(preferencesDirectoryPath(), identifier + ".plist");
}

std::shared_ptr<UserDefaults> UserDefaults::standard() {
    // Held while the store is built, so two threads asking at once share one instance and the file
    // is loaded once.
    std::lock_guard lock(gStandardMutex);
    if (!gStandard) gStandard = std::make_shared<UserDefaults>(standardPath());
    return gStandard;
}

void UserDefaults::resetStandard() {
    // The pointer is taken out under the lock and the file written after it, so standard() does
    // not wait for the disk. Code that still holds the old store can go on using it, but it is no
    // longer the shared one.
    std::shared_ptr<UserDefaults> old;
    {
        std::lock_guard lock(gStandardMutex);
        old = std::move(gStandard);
    }
    if (old) old->synchronize();
}

// Does not touch the change counter: defaults are not part of what synchronize() writes.
void UserDefaults::registerDefaults(const Dictionary& defaults) {
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : defaults) registered_.set(key, value);
}

// Returns a copy, so the result does not depend on the store once the lock is released.
Value UserDefaults::objectForKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    if (const Value* value = stored_.find(key)) return *value;
    return registered_.get(key);
}

bool UserDefaults::hasObjectForKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return stored_.contains(key);
}

void UserDefaults::setObject(std::string_view key, Value value) {
    // Handled before locking, because removeObjectForKey takes the mutex itself.
    if (value.isNull()) {
        removeObjectForKey(key);
        return;
    }
    // A value of another type counts as a change even if the two compare equal.
    std::lock_guard lock(mutex_);
    // The same value again is no change, so the file is not written for it.
    if (const Value* old = stored_.find(key); old && old->type() == value.type() && *old == value) return;
    stored_.set(key, std::move(value));
    ++changes_;
}

void UserDefaults::removeObjectForKey(std::string_view key) {
    std::lock_guard lock(mutex_);
    // Removing an absent key leaves the counter alone and so causes no write.
    if (stored_.remove(key)) ++changes_;
}

// Text is read as a number, and anything but 0 is true: "YES" and "2" give true, while "0" and
// "abc" give false. Registered defaults convert in the same way.
bool UserDefaults::boolForKey(std::string_view key) const {
    Value value = objectForKey(key);
    if (const auto* text = value.asString()) return numberInString(*text).value_or(0) != 0;
    return value.boolOr(false);
}

int64_t UserDefaults::integerForKey(std::string_view key) const {
    Value value = objectForKey(key);
    if (const auto* text = value.asString()) return integerInString(*text).value_or(0);
    return value.integerOr(0);
}

double UserDefaults::doubleForKey(std::string_view key) const {
    Value value = objectForKey(key);
    if (const auto* text = value.asString()) return numberInString(*text).value_or(0);
    return value.doubleOr(0);
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
    return objectForKey(key).stringValue();
}

std::optional<Bytes> UserDefaults::dataForKey(std::string_view key) const {
    Value value = objectForKey(key);
    if (const auto* bytes = value.asData()) return *bytes;
    return std::nullopt;
}

std::optional<Date> UserDefaults::dateForKey(std::string_view key) const { return objectForKey(key).dateValue(); }

std::optional<Array> UserDefaults::arrayForKey(std::string_view key) const {
    Value value = objectForKey(key);
    // Moves the items out of the local copy, so the store keeps its own.
    if (auto* items = value.asArray()) return std::move(*items);
    return std::nullopt;
}

std::optional<Dictionary> UserDefaults::dictionaryForKey(std::string_view key) const {
    Value value = objectForKey(key);
    if (auto* dictionary = value.asDictionary()) return std::move(*dictionary);
    return std::nullopt;
}

Dictionary UserDefaults::dictionaryRepresentation() const {
    std::lock_guard lock(mutex_);
    Dictionary merged = registered_;
    for (const auto& [key, value] : stored_) merged.set(key, value);
    return merged;
}

bool UserDefaults::synchronize(Error* error) {
    // Held for the whole write, so a slower call with an older snapshot cannot overwrite a newer
    // file. The value mutex is held just for the snapshot and the final update, so getters and
    // setters need not wait for the disk.
    std::lock_guard writeLock(writeMutex_);
    Dictionary snapshot;
    uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        // Checked before the write block, so a store without changes reports success even when its
        // file may not be written.
        if (changes_ == written_) return true;
        if (unreadable_ || kept_) {
            if (error)
                *error = Error(kFoundationErrorDomain, FileWriteNoPermission,
                               unreadable_ ? "The settings file could not be read, so it is not written over"
                                           : "The settings file leads out of the data folder, so it is not written",
                               {{kFilePathErrorKey, path_}});
            return false;
        }
        snapshot = stored_;
        // Remembers which changes the snapshot holds. If it is taken at 5 and a setter raises the
        // counter to 6 during the write, written_ becomes 5 and the next call writes again.
        generation = changes_;
    }
    Error failure;
    // A new file is private from its first byte (an existing one keeps the mode it has).
    AtomicWriteOptions options;
    if (!fileExists(path_)) options.mode = 0600;
    std::optional<Bytes> data;
    // The steps run in order and stop at the first failure, so data is set before it is
    // dereferenced and failure describes the step that went wrong.
    bool ok = createDirectory(deletingLastPathComponent(path_), true, &failure) &&
              (data = dataFromPropertyList(Value(std::move(snapshot)), PropertyListFormat::XML, &failure)) &&
              writeFileAtomically(path_, std::string_view(reinterpret_cast<const char*>(data->data()), data->size()),
                                  options, &failure);
    // written_ stays as it was, so the changes still count as pending and a later call tries
    // again.
    if (!ok) {
        logError(kCategory, "Settings could not be written: " + failure.localizedDescription());
        if (error) *error = failure;
        return false;
    }
    std::lock_guard lock(mutex_);
    written_ = generation;
    return true;
}

bool UserDefaults::couldNotBeRead() const {
    std::lock_guard lock(mutex_);
    return unreadable_;
}

bool UserDefaults::isKeptAsItIs() const {
    std::lock_guard lock(mutex_);
    return kept_;
}

}  // namespace foundation
