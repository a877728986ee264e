// The keychain file reader. A damaged file makes every call fail and is never overwritten; a sound one
// takes a new item and keeps every item it had.
#include <map>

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

    FUZZ_CHECK(keychain.store(item, &error));
    FUZZ_CHECK(keychain.read(item.service, item.account, &error) == item.value);
    ItemValues after = itemsInFile(fuzz::readFile(path));
    before[{item.service, item.account}] = item.value;
    FUZZ_CHECK(after == before);
    fuzz::removeScratchContents();
    return 0;
}
