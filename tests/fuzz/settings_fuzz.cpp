// The settings file reader. A sound file gives its values and takes new ones without losing any; a damaged
// one is moved aside byte for byte and the settings go on empty.
#include <filesystem>

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

const fuzz::Bounds kBounds{64 * 1024, 64 * fuzz::kMegabyte, 256 * fuzz::kMegabyte};

std::vector<std::string> setAsideCopies(const std::string& folder) {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("settings.plist.corrupt-")) paths.push_back(entry.path());
    return paths;
}

}  // namespace

MOOD_FUZZ_BOUNDS(kBounds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [input, path] = fuzz::writeInputFile(data, size, "Preferences/settings.plist");
    const std::string folder = fuzz::scratchPath("Preferences");
    auto parsed = foundation::propertyListFromData(input);
    const bool sound = parsed && parsed->isDictionary();
    bool writable = true;
    {
        foundation::UserDefaults settings(path);
        const foundation::Dictionary stored = settings.dictionaryRepresentation();
        if (sound) {
            FUZZ_CHECK(fuzz::sameValue(foundation::Value(stored), *parsed));
            FUZZ_CHECK(fuzz::readFile(path) == input);
        } else {
            FUZZ_CHECK(stored.empty());
            FUZZ_CHECK(!fuzz::fileExists(path));
            const auto copies = setAsideCopies(folder);
            FUZZ_CHECK(copies.size() == 1 && fuzz::readFile(copies.front()) == input);
        }
        settings.setInteger("fuzz", 7);
        // Settings are written as XML: a date it cannot hold fails the write and leaves the file as it was.
        writable = fuzz::xmlHoldsDates(foundation::Value(stored));
        FUZZ_CHECK(settings.synchronize() == writable);
    }
    if (!writable) {
        FUZZ_CHECK(fuzz::readFile(path) == input);
        fuzz::removeScratchContents();
        return 0;
    }
    foundation::UserDefaults again(path);
    foundation::Dictionary expected = sound ? *parsed->asDictionary() : foundation::Dictionary{};
    expected.set("fuzz", 7);
    FUZZ_CHECK(fuzz::sameValue(foundation::Value(again.dictionaryRepresentation()), foundation::Value(expected)));
    fuzz::removeScratchContents();
    return 0;
}
