// The store metadata reader on files of either type: a binary store's header (with its digest made right
// as well as left as the fuzzer made it) and SQLite files. It must never write anything.
#include <filesystem>

#include "platform/data/PersistentStoreCoordinator.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/fuzz/StoreFuzzSupport.h"

namespace {

// SQLite files of the test model take some 100 KB; SQLite reads them page by page.
const fuzz::Bounds kBounds{128 * 1024, 16 * fuzz::kMegabyte, 128 * fuzz::kMegabyte};

std::vector<std::string> folderListing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

void readMetadataOf(const std::string& file) {
    const std::string folder = fuzz::scratchPath("metadata");
    const std::string path = folder + "/store";
    fuzz::writeFile(path, file);
    const auto before = folderListing(folder);
    foundation::Error error;
    auto metadata = data::PersistentStoreCoordinator::metadataForPersistentStore(path, &error);
    if (metadata) {
        FUZZ_CHECK(metadata->storeType == data::kSQLiteStoreType || metadata->storeType == data::kBinaryStoreType);
        FUZZ_CHECK((metadata->storeType == data::kBinaryStoreType) == file.starts_with(fuzz::kBinaryStoreMagic));
    } else {
        FUZZ_CHECK(error.code == data::PersistentStoreInvalidType || error.code == data::PersistentStoreOpenFailed);
    }
    FUZZ_CHECK(fuzz::readFile(path) == file);
    FUZZ_CHECK(folderListing(folder) == before);
    std::filesystem::remove_all(folder);
}

}  // namespace

MOOD_FUZZ_BOUNDS(kBounds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = fuzz::asText(data, size);
    readMetadataOf(std::string(input));
    if (input.starts_with(fuzz::kBinaryStoreMagic)) readMetadataOf(fuzz::withStoreDigest(input));
    return 0;
}
