// The keychain file reader. A damaged file makes every call fail and is never overwritten; a sound one
// takes a new item and keeps every item it had. Every value it holds also goes through the secret-hash and
// wrong-code-count parsers, which either refuse it or give a record within their bounds.
#include <cmath>
#include <map>

#include "app/core/MoodPassCodeAttempts.h"

#include "platform/foundation/PropertyList.h"
#include "platform/services/Keychain.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

const fuzz::Bounds kBounds{64 * 1024, 64 * fuzz::kMegabyte, 256 * fuzz::kMegabyte};

using ItemValues = std::map<std::pair<std::string, std::string>, std::string>;

// The items of a keychain file as the file itself says, read without the keychain.
ItemValues itemsInFile(std::string_view file) {
    ItemValues items;
    auto list = foundation::propertyListFromData(file);
    FUZZ_CHECK(list && list->isArray());
    for (const auto& entry : *list->asArray()) {
        const auto* value = entry["value"].asData();
        FUZZ_CHECK(value != nullptr);
        items[{entry["service"].stringOr(""), entry["account"].stringOr("")}] = std::string(value->begin(), value->end());
    }
    return items;
}

// The parsers of the two records the passcode keeps. No hash is computed: a record may ask for millions of
// rounds, which the parser allows and a fuzz run cannot wait for.
void checkRecordParsers(const std::string& value) {
    if (auto record = services::parseSecretHashRecord(value)) {
        FUZZ_CHECK(record->iterations >= 1 && record->iterations <= services::kMaxSecretHashIterations);
        FUZZ_CHECK(record->salt.size() >= 8 && record->hash.size() == 32);
    }
    if (auto attempts = MoodPassCodeAttempts::parse(value)) {
        FUZZ_CHECK(attempts->count >= 0 && attempts->count <= MoodPassCodeAttempts::kMaxCount);
        FUZZ_CHECK(std::isfinite(attempts->lastFailure));
        const double delay = MoodPassCodeAttempts::delayAfter(attempts->count);
        for (double now : {attempts->lastFailure - 1e9, attempts->lastFailure, attempts->lastFailure + 30.0}) {
            const double left = attempts->remaining(foundation::Date::fromReferenceInterval(now));
            FUZZ_CHECK(left >= 0 && left <= delay);
        }
        if (std::fabs(attempts->lastFailure) < 1e15) {
            auto again = MoodPassCodeAttempts::parse(attempts->record());
            FUZZ_CHECK(again && again->count == attempts->count &&
                       std::fabs(again->lastFailure - attempts->lastFailure) <= 5e-4);
        }
    }
}

}  // namespace

MOOD_FUZZ_BOUNDS(kBounds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [input, path] = fuzz::writeInputFile(data, size, "Keychains/keychain.plist");
    services::FileKeychain keychain(path);

    foundation::Error error;
    auto exists = keychain.exists("Tarvessa", "Tarvessa", &error);
    const services::KeychainItem item{"fuzz", "account", "label", std::string("a\0secret", 8)};
    if (!exists) {
        FUZZ_CHECK(error.domain == services::kKeychainErrorDomain && error.code == services::KeychainCorrupt);
        FUZZ_CHECK(!keychain.read("Tarvessa", "Tarvessa", &error) && error.code == services::KeychainCorrupt);
        FUZZ_CHECK(!keychain.store(item, &error) && error.code == services::KeychainCorrupt);
        FUZZ_CHECK(!keychain.remove("Tarvessa", "Tarvessa", &error));
        FUZZ_CHECK(fuzz::readFile(path) == input);
        fuzz::removeScratchContents();
        return 0;
    }
    auto value = keychain.read("Tarvessa", "Tarvessa", &error);
    FUZZ_CHECK(value.has_value() == *exists);
    ItemValues before = size == 0 ? ItemValues{} : itemsInFile(input);
    for (const auto& [key, itemValue] : before) checkRecordParsers(itemValue);
    checkRecordParsers(std::string(reinterpret_cast<const char*>(data), size));

    FUZZ_CHECK(keychain.store(item, &error));
    FUZZ_CHECK(keychain.read(item.service, item.account, &error) == item.value);
    ItemValues after = itemsInFile(fuzz::readFile(path));
    before[{item.service, item.account}] = item.value;
    FUZZ_CHECK(after == before);
    fuzz::removeScratchContents();
    return 0;
}
