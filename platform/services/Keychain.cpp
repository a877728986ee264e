/*
 * Keeps secrets by service and account, either as given or as salted PBKDF2 records that can be
 * checked but not read back. The file keychain holds no items in memory: each operation takes the
 * lock, loads and validates the whole property list, and each change writes the whole list back
 * atomically. A file that cannot be loaded stops an operation before it writes, and stays in place
 * until it is set aside under another name. The fake keeps its items in a map and fails on demand,
 * and a process-wide slot hands out the keychain in use.
 */
#include "platform/services/Keychain.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Crypto.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"

namespace services {

using foundation::Error;

namespace {

// A record has four fields joined by "$": this scheme, the iteration count in decimal, the salt in
// hex and the hash in hex. parseSecretHashRecord accepts no other scheme.
constexpr const char* kHashScheme = "pbkdf2-sha256";
// Used for new records; the parser accepts any salt of at least 8 bytes.
constexpr size_t kSaltLength = 16;
constexpr size_t kHashLength = 32;

// Returns false so that a caller can fill the error and fail in one statement. A null error is
// allowed, and the path is attached only when one is given.
bool fail(Error* error, long long code, std::string text, const std::string& path = {}) {
    if (error) {
        *error = Error(kKeychainErrorDomain, code, std::move(text));
        if (!path.empty()) error->userInfo[foundation::kFilePathErrorKey] = path;
    }
    return false;
}

bool validKey(const std::string& service, const std::string& account, Error* error) {
    if (!service.empty() && !account.empty()) return true;
    return fail(error, KeychainInvalidItem, "A keychain item needs a service and an account");
}

// Reads two digits per byte: "0aff" gives 10 and 255. Odd lengths are refused, and so is a pair
// such as "1g", where parsing stops after one digit. Empty text gives an empty vector, so callers
// check the length themselves.
std::optional<std::vector<uint8_t>> fromHex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> bytes(text.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char* first = text.data() + 2 * i;
        auto [end, ec] = std::from_chars(first, first + 2, bytes[i], 16);
        if (ec != std::errc() || end != first + 2) return std::nullopt;
    }
    return bytes;
}

// Keeps empty parts: "a$$b" gives "a", "" and "b", and text without a separator gives one part.
// The parts are views into the text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string_view::npos; start = at + 1)
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

}  // namespace

// ---- hashed secrets ----

std::string secretHashRecord(const std::string& secret, int iterations) {
    // A fresh random salt on each call makes two records of the same secret differ, so records
    // cannot be compared with each other; a candidate has to be hashed with the record's own salt.
    std::vector<uint8_t> salt(kSaltLength);
    foundation::secureRandomBytes(salt.data(), salt.size());
    std::vector<uint8_t> hash = foundation::pbkdf2Sha256(secret, salt, iterations, kHashLength);
    return std::string(kHashScheme) + "$" + std::to_string(iterations) + "$" +
           foundation::hexString(salt.data(), salt.size()) + "$" + foundation::hexString(hash.data(), hash.size());
}

std::optional<SecretHashRecord> parseSecretHashRecord(std::string_view record) {
    std::vector<std::string_view> parts = split(record, '$');
    if (parts.size() != 4 || parts[0] != kHashScheme) return std::nullopt;
    SecretHashRecord parsed;
    // Conversion stops at the first non-digit, so the end is compared below as well: "100x" is
    // refused rather than read as 100. A count too large for the type sets the error code.
    auto [end, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), parsed.iterations);
    std::optional<std::vector<uint8_t>> salt = fromHex(parts[2]);
    std::optional<std::vector<uint8_t>> hash = fromHex(parts[3]);
    // The upper bound on iterations limits how much hashing a stored record can demand, and the
    // exact hash length is what lets secretMatchesRecord compare kHashLength bytes without a check
    // of its own.
    if (ec != std::errc() || end != parts[1].data() + parts[1].size() || parsed.iterations < 1 ||
        parsed.iterations > kMaxSecretHashIterations || !salt || salt->size() < 8 || !hash ||
        hash->size() != kHashLength)
        return std::nullopt;
    parsed.salt = std::move(*salt);
    parsed.hash = std::move(*hash);
    return parsed;
}

bool secretMatchesRecord(const std::string& record, const std::string& candidate, Error* error, int* iterations) {
    std::optional<SecretHashRecord> parsed = parseSecretHashRecord(record);
    // False has two meanings here: a damaged record sets the error, while a wrong candidate leaves
    // it untouched.
    if (!parsed) return fail(error, KeychainCorrupt, "The keychain item holds no secret hash");
    if (iterations) *iterations = parsed->iterations;
    std::vector<uint8_t> computed = foundation::pbkdf2Sha256(candidate, parsed->salt, parsed->iterations, kHashLength);
    // CRYPTO_memcmp takes a time that does not depend on where the bytes differ, so timing does
    // not tell how much of the hash matched.
    return CRYPTO_memcmp(computed.data(), parsed->hash.data(), kHashLength) == 0;
}

bool Keychain::setAsideDamaged(Error* error) {
    // The default for keychains that have nothing to move away; FileKeychain and FakeKeychain
    // supply their own.
    return fail(error, KeychainItemNotFound, "This keychain keeps nothing to set aside");
}

std::string Keychain::labelOf(const std::string& service, const std::string&) { return service; }

bool Keychain::storeSecret(const std::string& service, const std::string& account, const std::string& label,
                           const std::string& secret, Error* error) {
    // Only the hash record reaches the store; the secret itself is not written.
    return store(KeychainItem{service, account, label, secretHashRecord(secret)}, error);
}

bool Keychain::verifySecret(const std::string& service, const std::string& account, const std::string& candidate,
                            Error* error) {
    std::optional<std::string> record = read(service, account, error);
    // A missing or unreadable item also answers false, with the error set by read.
    if (!record) return false;
    int iterations = 0;
    if (!secretMatchesRecord(*record, candidate, error, &iterations)) return false;
    // An older, cheaper record is raised to today's cost now that the secret is at hand.
    if (iterations < kSecretHashIterations) {
        Error rewriteError;
        // The label is looked up first because storing replaces it along with the value. A failed
        // rewrite is only logged: the candidate did match, so the answer stays true and the next
        // successful check tries again.
        if (!storeSecret(service, account, labelOf(service, account), candidate, &rewriteError))
            foundation::logError("Keychain", "An older secret record could not be rewritten: " +
                                                 rewriteError.localizedDescription());
    }
    return true;
}

// ---- the file keychain ----

std::string FileKeychain::defaultPath() {
    return foundation::joinPath(foundation::joinPath(foundation::libraryDirectoryPath(), "Keychains"),
                                "keychain.plist");
}

std::string FileKeychain::path() const { return path_ ? *path_ : defaultPath(); }

// An empty list and no value mean different things: a missing or empty file is a keychain without
// items, while nullopt means the contents are unknown. Callers must stop on nullopt, or a save
// would replace a file they could not read.
std::optional<std::vector<KeychainItem>> FileKeychain::load(const std::string& path, Error* error) const {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return std::vector<KeychainItem>{};
        fail(error, KeychainReadFailed, "The keychain cannot be read", path);
        return std::nullopt;
    }
    // A file created for a first write that never completed holds nothing yet.
    if (S_ISREG(info.st_mode) && info.st_size == 0) return std::vector<KeychainItem>{};
    // Never read through a link: it may point at a file of someone else's choosing. A FIFO, socket or device
    // in its place is refused without waiting on it.
    Error readError;
    std::optional<std::string> contents =
        foundation::contentsOfPrivateFile(path, false, &readError, foundation::kPropertyListMaxFileSize);
    if (!contents) {
        fail(error, KeychainReadFailed, "The keychain cannot be read: " + readError.localizedDescription(), path);
        return std::nullopt;
    }
    std::optional<foundation::Value> root = foundation::propertyListFromData(*contents, &readError);
    const foundation::Array* list = root ? root->asArray() : nullptr;
    if (!list) {
        fail(error, KeychainCorrupt, "The keychain file is damaged", path);
        return std::nullopt;
    }
    std::vector<KeychainItem> items;
    // Pairs already met. A repeated service and account makes the whole file count as damaged, so
    // lookups can stop at the first match.
    std::set<std::pair<std::string, std::string>> seen;
    for (const foundation::Value& entry : *list) {
        const std::string* service = entry["service"].asString();
        const std::string* account = entry["account"].asString();
        const std::string* label = entry["label"].asString();
        const foundation::Bytes* value = entry["value"].asData();
        // One bad entry fails the entire load rather than being skipped, because the next save
        // would otherwise drop it for good.
        if (!service || !account || !label || !value || service->empty() || account->empty() ||
            !seen.emplace(*service, *account).second) {
            fail(error, KeychainCorrupt, "The keychain file holds a damaged item", path);
            return std::nullopt;
        }
        items.push_back({*service, *account, *label, std::string(value->begin(), value->end())});
    }
    return items;
}

bool FileKeychain::save(const std::string& path, const std::vector<KeychainItem>& items, Error* error) const {
    std::string directory = foundation::deletingLastPathComponent(path);
    // The mode is set by chmod after creation, so a folder that already existed is narrowed to its
    // owner too.
    if (!foundation::createDirectory(directory, true) || ::chmod(directory.c_str(), 0700) != 0)
        return fail(error, KeychainWriteFailed, "The keychain folder cannot be made", directory);

    foundation::Array list;
    // Writes the same four keys that load requires, with the value as data because it may hold any
    // bytes.
    for (const KeychainItem& item : items) {
        list.push_back(foundation::Value(foundation::Dictionary{
            {"service", foundation::Value(item.service)},
            {"account", foundation::Value(item.account)},
            {"label", foundation::Value(item.label)},
            {"value", foundation::Value(foundation::Bytes(item.value.begin(), item.value.end()))}}));
    }
    std::optional<foundation::Bytes> data =
        foundation::dataFromPropertyList(foundation::Value(std::move(list)), foundation::PropertyListFormat::XML);
    if (!data) return fail(error, KeychainWriteFailed, "The keychain items cannot be written", path);

    // Always 0600, whatever an older file had, and never through a link put in its place.
    foundation::AtomicWriteOptions options;
    options.mode = 0600;
    options.refuseSymbolicLink = true;
    Error writeError;
    // A view of the encoded data, not a copy; data must stay alive until the write returns.
    std::string_view bytes(reinterpret_cast<const char*>(data->data()), data->size());
    if (!foundation::writeFileAtomically(path, bytes, options, &writeError)) {
        foundation::logError("Keychain", "The keychain file cannot be written: " + writeError.localizedDescription());
        return fail(error, KeychainWriteFailed, "The keychain file cannot be written", path);
    }
    return true;
}

bool FileKeychain::store(const KeychainItem& item, Error* error) {
    if (!validKey(item.service, item.account, error)) return false;
    // Held from load to save, so two threads using this object cannot both load the same list and
    // lose one of the changes. Other processes are not held off by it.
    std::lock_guard lock(mutex_);
    // Resolved once, so that the load and the save concern the same file even if the default path
    // changes between them.
    std::string file = path();
    std::optional<std::vector<KeychainItem>> items = load(file, error);
    if (!items) return false;
    bool replaced = false;
    // A match is updated in place and keeps its position; otherwise the item is appended below.
    // Either way the pair stays unique, as load demands.
    for (KeychainItem& existing : *items) {
        if (existing.service == item.service && existing.account == item.account) {
            existing.label = item.label;
            existing.value = item.value;
            replaced = true;
        }
    }
    if (!replaced) items->push_back(item);
    return save(file, *items, error);
}

std::optional<std::string> FileKeychain::read(const std::string& service, const std::string& account,
                                              Error* error) {
    if (!validKey(service, account, error)) return std::nullopt;
    std::lock_guard lock(mutex_);
    std::optional<std::vector<KeychainItem>> items = load(path(), error);
    if (!items) return std::nullopt;
    for (const KeychainItem& item : *items)
        if (item.service == service && item.account == account) return item.value;
    fail(error, KeychainItemNotFound, "No such keychain item");
    return std::nullopt;
}

bool FileKeychain::remove(const std::string& service, const std::string& account, Error* error) {
    if (!validKey(service, account, error)) return false;
    std::lock_guard lock(mutex_);
    std::string file = path();
    std::optional<std::vector<KeychainItem>> items = load(file, error);
    if (!items) return false;
    // Removing an item that is not there succeeds without rewriting the file; the size comparison
    // tells the two cases apart.
    auto before = items->size();
    std::erase_if(*items, [&](const KeychainItem& item) { return item.service == service && item.account == account; });
    return items->size() == before || save(file, *items, error);
}

std::optional<bool> FileKeychain::exists(const std::string& service, const std::string& account, Error* error) {
    if (!validKey(service, account, error)) return std::nullopt;
    std::lock_guard lock(mutex_);
    std::optional<std::vector<KeychainItem>> items = load(path(), error);
    // No value means the file could not be loaded, which callers must not take for "does not
    // exist".
    if (!items) return std::nullopt;
    for (const KeychainItem& item : *items)
        if (item.service == service && item.account == account) return true;
    return false;
}

std::string FileKeychain::labelOf(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    // Load errors are dropped on purpose of the return type: any failure, like a missing item,
    // falls back to the service name.
    std::optional<std::vector<KeychainItem>> items = load(path(), nullptr);
    if (items)
        for (const KeychainItem& item : *items)
            if (item.service == service && item.account == account) return item.label;
    return service;
}

bool FileKeychain::setAsideDamaged(Error* error) {
    std::lock_guard lock(mutex_);
    const std::string file = path();
    Error loadError;
    // Only a file that fails to load may be moved. A missing or empty file loads as an empty list
    // and so counts as sound.
    if (load(file, &loadError)) return fail(error, KeychainItemNotFound, "The keychain is sound", file);
    // The name carries whole seconds since 1970, for example "keychain.plist.corrupt-1700000000".
    // If that is taken, the attempts below add "-1", "-2" and so on up to "-99".
    const std::string base = file + ".corrupt-" + std::to_string(static_cast<long long>(
                                                       foundation::processClock().now().timeIntervalSince1970()));
    // Never over another copy: link the new name first (which fails when taken), then drop the old name.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string target = attempt == 0 ? base : base + "-" + std::to_string(attempt);
        if (::link(file.c_str(), target.c_str()) == 0) {
            // For a moment both names refer to the same file. If the old name cannot be dropped,
            // the new one is removed again, so a failure leaves the keychain where it was.
            if (::unlink(file.c_str()) != 0) {
                ::unlink(target.c_str());
                return fail(error, KeychainWriteFailed, "The damaged keychain cannot be moved", file);
            }
            setAsidePath_ = target;
            foundation::logWarning("Keychain", "The damaged keychain was set aside as " + target);
            return true;
        }
        // Only a taken name is worth another attempt; any other failure leads to the rename below.
        if (errno != EEXIST) break;
    }
    // A file system without hard links: a rename that may not replace anything.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string target = attempt == 0 ? base : base + "-" + std::to_string(attempt);
        struct stat info {};
        // rename would replace an existing target, so a name already in use is passed over first.
        if (::lstat(target.c_str(), &info) == 0) continue;
        if (::rename(file.c_str(), target.c_str()) == 0) {
            setAsidePath_ = target;
            foundation::logWarning("Keychain", "The damaged keychain was set aside as " + target);
            return true;
        }
        break;
    }
    return fail(error, KeychainWriteFailed, "The damaged keychain cannot be moved", file);
}

std::string FileKeychain::setAsidePath() const {
    std::lock_guard lock(mutex_);
    return setAsidePath_;
}

// ---- the fake ----

bool FakeKeychain::store(const KeychainItem& item, Error* error) {
    // Refuses an empty service or account just as the file keychain does, before any simulated
    // failure is considered.
    if (!validKey(item.service, item.account, error)) return false;
    std::lock_guard lock(mutex_);
    if (damaged_) return fail(error, KeychainCorrupt, "The keychain is set to be damaged");
    if (writesFail_) return fail(error, KeychainWriteFailed, "Writing is set to fail");
    // Replaces an item with the same service and account, and the counter rises only for stores
    // that succeed.
    items_[{item.service, item.account}] = item;
    ++storeCount_;
    return true;
}

std::optional<std::string> FakeKeychain::read(const std::string& service, const std::string& account,
                                              Error* error) {
    std::lock_guard lock(mutex_);
    if (damaged_) {
        fail(error, KeychainCorrupt, "The keychain is set to be damaged");
        return std::nullopt;
    }
    auto found = items_.find({service, account});
    // A missing item is reported as not found even when reads of it are set to fail; the simulated
    // failure applies only to items that exist.
    if (found == items_.end()) {
        fail(error, KeychainItemNotFound, "No such keychain item");
        return std::nullopt;
    }
    if (failingReads_.count({service, account})) {
        fail(error, KeychainReadFailed, "Reading is set to fail");
        return std::nullopt;
    }
    return found->second.value;
}

bool FakeKeychain::remove(const std::string& service, const std::string& account, Error* error) {
    std::lock_guard lock(mutex_);
    if (damaged_) return fail(error, KeychainCorrupt, "The keychain is set to be damaged");
    if (writesFail_) return fail(error, KeychainWriteFailed, "Writing is set to fail");
    // Erasing an absent item still succeeds, matching FileKeychain::remove.
    items_.erase({service, account});
    return true;
}

std::optional<bool> FakeKeychain::exists(const std::string& service, const std::string& account, Error* error) {
    std::lock_guard lock(mutex_);
    if (damaged_) {
        fail(error, KeychainCorrupt, "The keychain is set to be damaged");
        return std::nullopt;
    }
    // Ignores the reads set to fail, so a test can have an item that exists and yet cannot be
    // read.
    return items_.count({service, account}) > 0;
}

void FakeKeychain::setReadFails(const std::string& service, const std::string& account, bool fails) {
    std::lock_guard lock(mutex_);
    if (fails) failingReads_.insert({service, account});
    else failingReads_.erase({service, account});
}

void FakeKeychain::setWritesFail(bool fail) {
    std::lock_guard lock(mutex_);
    writesFail_ = fail;
}

void FakeKeychain::setDamaged(bool damaged) {
    std::lock_guard lock(mutex_);
    damaged_ = damaged;
}

bool FakeKeychain::setAsideDamaged(Error* error) {
    std::lock_guard lock(mutex_);
    // Damage is just a flag here, so the items survive it. Setting aside moves them to setAside_,
    // replacing any earlier set, and leaves an empty, working keychain without simulated read
    // failures.
    if (!damaged_) return fail(error, KeychainItemNotFound, "The keychain is sound");
    setAside_.clear();
    for (const auto& [key, item] : items_) setAside_.push_back(item);
    items_.clear();
    failingReads_.clear();
    damaged_ = false;
    return true;
}

std::vector<KeychainItem> FakeKeychain::setAsideItems() const {
    std::lock_guard lock(mutex_);
    return setAside_;
}

int FakeKeychain::storeCount() const {
    std::lock_guard lock(mutex_);
    return storeCount_;
}

std::string FakeKeychain::labelOf(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    auto found = items_.find({service, account});
    return found == items_.end() ? service : found->second.label;
}

std::vector<KeychainItem> FakeKeychain::items() const {
    std::lock_guard lock(mutex_);
    std::vector<KeychainItem> result;
    for (const auto& [key, item] : items_) result.push_back(item);
    return result;
}

// ---- the process's keychain ----

namespace {
// The mutex and the slot are function-local statics, created on first use, so they also work when
// called during the static initialization of other files.
std::mutex& defaultMutex() {
    static std::mutex mutex;
    return mutex;
}
std::shared_ptr<Keychain>& defaultSlot() {
    static std::shared_ptr<Keychain> keychain;
    return keychain;
}
}  // namespace

std::shared_ptr<Keychain> defaultKeychain() {
    std::lock_guard lock(defaultMutex());
    // Creation happens under the lock, so simultaneous first callers get the same keychain.
    if (!defaultSlot()) defaultSlot() = std::make_shared<FileKeychain>();
    return defaultSlot();
}

void setDefaultKeychain(std::shared_ptr<Keychain> keychain) {
    std::lock_guard lock(defaultMutex());
    // Passing null empties the slot, and the next defaultKeychain() call makes a new FileKeychain.
    // Callers still holding the earlier pointer keep using that object.
    defaultSlot() = std::move(keychain);
}

}  // namespace services
