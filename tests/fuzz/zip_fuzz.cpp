// The zip reader in memory, as a restore meets an archive: the listing, then each entry in chunks. No chunk is
// larger than asked, no entry hands out more than its declared size, and one that reads whole hands out
// exactly that; the capped read refuses what is declared larger than its cap; the entry cap holds. What reads
// is written again and must read back the same, names and contents. The allocation bound keeps the reader from
// trusting a declared size.
#include <string>
#include <vector>

#include "platform/foundation/Zip.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

const fuzz::Bounds kBounds{256 * 1024, 64 * fuzz::kMegabyte, 512 * fuzz::kMegabyte};
constexpr uint64_t kMaxEntries = 200;
// Entries declared larger are listed but not inflated, as the restore's caps refuse them first.
constexpr uint64_t kLargestRead = 8 * fuzz::kMegabyte;
constexpr size_t kChunk = 4096;

struct ReadBack {
    std::string name;
    std::string contents;
};

}  // namespace

MOOD_FUZZ_BOUNDS(kBounds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    foundation::ZipReader::Limits limits;
    limits.maxEntries = kMaxEntries;
    foundation::Error error;
    auto reader = foundation::ZipReader::openMemory(std::string(fuzz::asText(data, size)), limits, &error);
    if (!reader) {
        FUZZ_CHECK(error.domain == foundation::kZipErrorDomain);
        return 0;
    }
    const auto& entries = reader->entries();
    FUZZ_CHECK(entries.size() <= kMaxEntries);
    std::vector<ReadBack> whole;
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        if (entry.uncompressedSize > kLargestRead) {
            FUZZ_CHECK(!reader->readEntry(i, kLargestRead));
            continue;
        }
        std::string contents;
        bool chunksFit = true;
        foundation::Error readError;
        const bool read = reader->readEntry(i, [&](const char* bytes, size_t count) {
            if (count == 0 || count > kChunk) chunksFit = false;
            contents.append(bytes, count);
            return contents.size() <= entry.uncompressedSize;
        }, &readError, kChunk);
        FUZZ_CHECK(chunksFit);
        FUZZ_CHECK(contents.size() <= entry.uncompressedSize);
        if (!read) {
            FUZZ_CHECK(!readError.domain.empty());
            continue;
        }
        FUZZ_CHECK(contents.size() == entry.uncompressedSize);
        FUZZ_CHECK(!entry.isEncrypted());
        // The capped read agrees with the chunked one.
        auto again = reader->readEntry(i, entry.uncompressedSize);
        FUZZ_CHECK(again && *again == contents);
        if (entry.uncompressedSize > 0) FUZZ_CHECK(!reader->readEntry(i, entry.uncompressedSize - 1));
        whole.push_back({entry.name, std::move(contents)});
    }

    auto writer = foundation::ZipWriter::inMemory();
    std::vector<const ReadBack*> written;
    for (const auto& item : whole)
        if (writer->addEntry(item.name, item.contents, foundation::Date(), 1)) written.push_back(&item);
    FUZZ_CHECK(writer->close());
    // An archive of no entries does not open (minizip takes an end record at offset 0 for none).
    if (written.empty()) return 0;
    auto rewritten = foundation::ZipReader::openMemory(writer->contents(), limits, &error);
    FUZZ_CHECK(rewritten);
    FUZZ_CHECK(rewritten->entries().size() == written.size());
    for (size_t i = 0; i < written.size(); ++i) {
        FUZZ_CHECK(rewritten->entries()[i].name == written[i]->name);
        auto contents = rewritten->readEntry(i, written[i]->contents.size());
        FUZZ_CHECK(contents && *contents == written[i]->contents);
    }
    return 0;
}
