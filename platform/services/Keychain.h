#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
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

    // Stores a salted hash of the secret (never the secret) as the item's value.
    bool storeSecret(const std::string& service, const std::string& account, const std::string& label,
                     const std::string& secret, foundation::Error* error = nullptr);
    // True when the item holds the hash of candidate. False when it holds another secret, is missing, cannot
    // be read or holds no hash of ours (the error tells which).
    bool verifySecret(const std::string& service, const std::string& account, const std::string& candidate,
                      foundation::Error* error = nullptr);
};

// The salted hash record kept for a secret: "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>".
std::string secretHashRecord(const std::string& secret);
// Whether record is a hash record of ours that matches candidate (compared in constant time); a record
// that is not one fails with KeychainCorrupt.
bool secretMatchesRecord(const std::string& record, const std::string& candidate, foundation::Error* error);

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

    bool store(const KeychainItem& item, foundation::Error* error = nullptr) override;
    std::optional<std::string> read(const std::string& service, const std::string& account,
                                    foundation::Error* error = nullptr) override;
    bool remove(const std::string& service, const std::string& account, foundation::Error* error = nullptr) override;
    std::optional<bool> exists(const std::string& service, const std::string& account,
                               foundation::Error* error = nullptr) override;

private:
    std::optional<std::vector<KeychainItem>> load(const std::string& path, foundation::Error* error) const;
    bool save(const std::string& path, const std::vector<KeychainItem>& items, foundation::Error* error) const;

    std::optional<std::string> path_;
    std::mutex mutex_;
};

// A keychain in memory for tests, which can be told that reading an item, or writing, fails.
class FakeKeychain : public Keychain {
public:
    bool store(const KeychainItem& item, foundation::Error* error = nullptr) override;
    std::optional<std::string> read(const std::string& service, const std::string& account,
                                    foundation::Error* error = nullptr) override;
    bool remove(const std::string& service, const std::string& account, foundation::Error* error = nullptr) override;
    std::optional<bool> exists(const std::string& service, const std::string& account,
                               foundation::Error* error = nullptr) override;

    void setReadFails(const std::string& service, const std::string& account, bool fails);
    void setWritesFail(bool fail);
    std::vector<KeychainItem> items() const;

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, KeychainItem> items_;
    std::set<std::pair<std::string, std::string>> failingReads_;
    bool writesFail_ = false;
};

// The keychain of the process: a FileKeychain under the data root unless a test has put another in place
// (null restores the file one).
std::shared_ptr<Keychain> defaultKeychain();
void setDefaultKeychain(std::shared_ptr<Keychain> keychain);

}  // namespace services
