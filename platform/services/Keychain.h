#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/Error.h"

namespace services {

inline constexpr const char* kKeychainErrorDomain = "KeychainErrorDomain";

enum KeychainErrorCode : long long {
    KeychainItemNotFound = 1,
    KeychainReadFailed = 2,   // the item or the keychain could not be read
    KeychainCorrupt = 3,      // the keychain file is damaged; it is left as it is
    KeychainWriteFailed = 4,
    KeychainInvalidItem = 5,  // empty service or account
};

// A generic-password item. One item exists per service and account.
struct KeychainItem {
    std::string service;
    std::string account;
    std::string label;
    std::string value;  // bytes, usually UTF-8
};

// A store of generic-password items. Secrets that only need comparing go through storeSecret, which keeps a
// salted PBKDF2 hash in place of the secret; verifySecret compares a candidate with it.
class Keychain {
public:
    virtual ~Keychain() = default;

    // Adds the item, or replaces the value and label of the one with the same service and account.
    virtual bool store(const KeychainItem& item, foundation::Error* error = nullptr) = 0;
    // The item's value; nullopt with KeychainItemNotFound when there is none, or another code when it
    // cannot be read.
    virtual std::optional<std::string> read(const std::string& service, const std::string& account,
                                            foundation::Error* error = nullptr) = 0;
    // A missing item is no error.
    virtual bool remove(const std::string& service, const std::string& account,
                        foundation::Error* error = nullptr) = 0;
    // Whether the item is there, even when its value cannot be read; nullopt when the keychain cannot tell.
    virtual std::optional<bool> exists(const std::string& service, const std::string& account,
                                       foundation::Error* error = nullptr) = 0;

    // Sets a damaged or unreadable store aside, never deleting it, so that a new one can start; false when
    // there is nothing to set aside or it cannot be moved. A keychain that cannot be damaged has nothing.
    virtual bool setAsideDamaged(foundation::Error* error = nullptr);

    // Stores a salted hash of the secret (never the secret) as the item's value.
    bool storeSecret(const std::string& service, const std::string& account, const std::string& label,
                     const std::string& secret, foundation::Error* error = nullptr);
    // True when the item holds the hash of candidate. False when it holds another secret (no error code), is
    // missing, cannot be read or holds no hash of ours (the error tells which). A match against a record of
    // fewer than kSecretHashIterations is stored again at today's count (a failed rewrite is logged; the
    // match stands).
    bool verifySecret(const std::string& service, const std::string& account, const std::string& candidate,
                      foundation::Error* error = nullptr);

protected:
    // The item's label, for rewriting a record in place; the service name when the store keeps none.
    virtual std::string labelOf(const std::string& service, const std::string& account);
};

// PBKDF2-SHA256 rounds of a new record (about 110 ms here: all 10,000 codes take a guesser 18 minutes), and
// the most a record may ask for, so that a damaged one cannot hold the caller for hours.
inline constexpr int kSecretHashIterations = 450'000;
inline constexpr int kMaxSecretHashIterations = 10'000'000;

// The salted hash record kept for a secret: "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>".
std::string secretHashRecord(const std::string& secret, int iterations = kSecretHashIterations);
// A hash record's parts; nullopt when record is none of ours (wrong scheme, iterations 0 or above the cap,
// odd or non-hex fields, a salt under 8 bytes, a hash not of 32).
struct SecretHashRecord {
    int iterations = 0;
    std::vector<uint8_t> salt;
    std::vector<uint8_t> hash;
};
std::optional<SecretHashRecord> parseSecretHashRecord(std::string_view record);
// Whether record is a hash record of ours that matches candidate (compared in constant time); a record
// that is not one fails with KeychainCorrupt. `iterations` receives the record's count when given.
bool secretMatchesRecord(const std::string& record, const std::string& candidate, foundation::Error* error,
                         int* iterations = nullptr);

// The keychain of the desktop: one property-list file, mode 0600, in a folder of mode 0700, rewritten
// whole and atomically at every change. A damaged file is never overwritten: every call fails with
// KeychainCorrupt until it is mended or removed. Safe to use from any thread.
class FileKeychain : public Keychain {
public:
    // Without a path: "<data root>/Library/Keychains/keychain.plist", found afresh at each call.
    FileKeychain() = default;
    explicit FileKeychain(std::string path) : path_(std::move(path)) {}
    static std::string defaultPath();
    std::string path() const;

    // Renames a file that is damaged or cannot be read to "keychain.plist.corrupt-<unix seconds>" beside it
    // (a further "-<n>" when that name is taken); a sound or missing file stays.
    bool setAsideDamaged(foundation::Error* error = nullptr) override;
    // Where the last setAsideDamaged put the file.
    std::string setAsidePath() const;

    bool store(const KeychainItem& item, foundation::Error* error = nullptr) override;
    std::optional<std::string> read(const std::string& service, const std::string& account,
                                    foundation::Error* error = nullptr) override;
    bool remove(const std::string& service, const std::string& account, foundation::Error* error = nullptr) override;
    std::optional<bool> exists(const std::string& service, const std::string& account,
                               foundation::Error* error = nullptr) override;

protected:
    std::string labelOf(const std::string& service, const std::string& account) override;

private:
    std::optional<std::vector<KeychainItem>> load(const std::string& path, foundation::Error* error) const;
    bool save(const std::string& path, const std::vector<KeychainItem>& items, foundation::Error* error) const;

    std::optional<std::string> path_;
    std::string setAsidePath_;
    mutable std::mutex mutex_;
};

// A keychain in memory for tests, which can be told that reading an item, or writing, fails, or that the
// whole store is damaged (every call fails with KeychainCorrupt until setAsideDamaged, which keeps the items
// it had as the set-aside copy and starts empty).
class FakeKeychain : public Keychain {
public:
    bool store(const KeychainItem& item, foundation::Error* error = nullptr) override;
    std::optional<std::string> read(const std::string& service, const std::string& account,
                                    foundation::Error* error = nullptr) override;
    bool remove(const std::string& service, const std::string& account, foundation::Error* error = nullptr) override;
    std::optional<bool> exists(const std::string& service, const std::string& account,
                               foundation::Error* error = nullptr) override;

    bool setAsideDamaged(foundation::Error* error = nullptr) override;

    void setReadFails(const std::string& service, const std::string& account, bool fails);
    void setWritesFail(bool fail);
    void setDamaged(bool damaged);
    std::vector<KeychainItem> items() const;
    std::vector<KeychainItem> setAsideItems() const;
    // Store calls that reached the items, to tell a rewrite from none.
    int storeCount() const;

protected:
    std::string labelOf(const std::string& service, const std::string& account) override;

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, KeychainItem> items_;
    std::set<std::pair<std::string, std::string>> failingReads_;
    std::vector<KeychainItem> setAside_;
    bool writesFail_ = false;
    bool damaged_ = false;
    int storeCount_ = 0;
};

// The keychain of the process: a FileKeychain under the data root unless a test has put another in place
// (null restores the file one).
std::shared_ptr<Keychain> defaultKeychain();
void setDefaultKeychain(std::shared_ptr<Keychain> keychain);

}  // namespace services
