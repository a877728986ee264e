// Event file names as another device lists them: every name parses or is refused without harm, a parsed name
// never reaches past its folder, its fields obey their form, and its fetch predicate is built.
#include "app/sync/engine/MVNEventFile.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {
const fuzz::Bounds kBounds{4096, 16 * fuzz::kMegabyte, 128 * fuzz::kMegabyte};
}

MOOD_FUZZ_BOUNDS(kBounds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name(fuzz::asText(data, size));
    for (auto folder : {MVNEventFileFolder::Unknown, MVNEventFileFolder::Baselines, MVNEventFileFolder::Events}) {
        auto file = MVNEventFile::fromFilename(name, folder);
        if (!file) continue;
        FUZZ_CHECK(name.find('/') == std::string::npos && !name.empty() && name.front() != '.');
        FUZZ_CHECK(file->eventFetchPredicate() != nullptr);
        // In "events" only the older two-part form reads as a baseline.
        if (folder == MVNEventFileFolder::Events && file->isBaseline()) FUZZ_CHECK(file->persistentStorePrefix() == std::nullopt);
        if (file->isBaseline()) {
            FUZZ_CHECK(file->revisionNumber() == -1 && !file->persistentStoreIdentifier() && file->uniqueIdentifier());
            FUZZ_CHECK(file->eventShouldBeUnique() == file->persistentStorePrefix().has_value());
        } else {
            FUZZ_CHECK(file->persistentStoreIdentifier() && file->persistentStorePrefix() && !file->uniqueIdentifier());
            FUZZ_CHECK(file->persistentStoreIdentifier()->rfind(*file->persistentStorePrefix(), 0) == 0);
            FUZZ_CHECK(file->persistentStorePrefix()->size() <= 8);
        }
        FUZZ_CHECK(file->globalCount() == MVNLeadingInteger(name.substr(0, name.find('_'))));
    }
    return 0;
}
