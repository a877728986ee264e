/*
 * Checks the zip writer and reader against each other, against the system's unzip tool and against
 * archives altered on purpose. Most tests build an archive with ZipWriter, on disk or in memory,
 * close it, and open the result with ZipReader to compare the listing or the content of an entry.
 * The damage tests change single fields or bytes in a good archive and expect an error in place of
 * the content. The last test covers the volume helpers for swapping two items, syncing and asking
 * for free space.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Volume.h"
#include "platform/foundation/Zip.h"
#include "tests/support/TempDataRoot.h"
#include "tests/support/ZipCrafting.h"

using namespace foundation;
using testsupport::ZipField;

namespace {

// Makes text that is the same on every run for a given size and seed. The state is unsigned, so
// its overflow wraps and is well defined.
std::string sample(size_t size, unsigned seed) {
    std::string text(size, '\0');
    unsigned state = seed;
    for (auto& c : text) {
        state = state * 1103515245u + 12345u;
        // Keeps 6 bits, which gives values from 0 to 63. The data therefore holds NULs and control
        // characters, and leaves deflate something to gain without shrinking to almost nothing.
        c = static_cast<char>((state >> 16) & 0x3f);
    }
    return text;
}

// Builds the archive that several tests alter: entry 0 is the small JSON text, entry 1 the
// 200000-byte sample. It uses EXPECT because ASSERT can only be used in functions returning void.
std::string twoEntries() {
    auto writer = ZipWriter::inMemory();
    EXPECT_TRUE(writer->addEntry("/backup.json", "[]", Date::fromReferenceInterval(0), 1));
    EXPECT_TRUE(writer->addEntry("/imageStore/a.jpg", sample(200000, 7), Date::fromReferenceInterval(0), 1));
    EXPECT_TRUE(writer->close());
    return writer->contents();
}

// A file written to disk passes the system's own checker, and reads back the same through listing and chunks.
TEST(ZipTest, WrittenArchivePassesUnzipAndReadsBackInChunks) {
    testsupport::TempDataRoot root;
    const auto path = joinPath(root.path(), "a.backup");
    const auto photo = sample(300000, 3);
    {
        // The writer lives in its own block, so it is closed and gone before unzip and the reader
        // open the file.
        auto writer = ZipWriter::create(path);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->addEntry("/backup.json", "[{\"a\":1}]", Date::fromReferenceInterval(8e8), 1));
        ASSERT_TRUE(writer->addEntry("/imageStore/p.jpg", photo, Date::fromReferenceInterval(8e8), 1));
        ASSERT_TRUE(writer->addEntry("/empty", "", Date::fromReferenceInterval(8e8), 0));
        ASSERT_TRUE(writer->close());
    }
    // Needs an unzip program on the machine; a result of 0 means that its test of the archive
    // succeeded.
    EXPECT_EQ(std::system(("unzip -tq '" + path + "' >/dev/null 2>&1").c_str()), 0);

    Error error;
    auto reader = ZipReader::open(path, &error);
    ASSERT_TRUE(reader) << error.description;
    ASSERT_EQ(reader->entries().size(), 3u);
    EXPECT_EQ(reader->entries()[1].name, "/imageStore/p.jpg");
    EXPECT_EQ(reader->entries()[1].uncompressedSize, photo.size());
    // The last argument of addEntry decides this: the photo was added with 1 and is deflated, the
    // empty entry with 0 and is stored.
    EXPECT_EQ(reader->entries()[1].method, kZipMethodDeflate);
    EXPECT_EQ(reader->entries()[2].method, kZipMethodStored);
    EXPECT_EQ(reader->entries()[1].unixMode() & 0777, 0644u);
    EXPECT_FALSE(reader->entries()[1].isSymbolicLink());
    std::vector<size_t> chunks;
    std::string back;
    ASSERT_TRUE(reader->readEntry(1, [&](const char* bytes, size_t count) {
        chunks.push_back(count);
        back.append(bytes, count);
        return true;
    }, &error, 4096));
    EXPECT_EQ(back, photo);
    // The sink was promised blocks of at most 4096 bytes, so 300000 bytes have to arrive in many
    // calls.
    for (auto count : chunks) EXPECT_LE(count, 4096u);
    EXPECT_EQ(reader->readEntry(0, 100), std::optional<std::string>("[{\"a\":1}]"));
    EXPECT_EQ(reader->readEntry(2, 100), std::optional<std::string>(""));
    // Over the caller's bound: nothing read.
    EXPECT_FALSE(reader->readEntry(1, 1000, &error));
}

// Damage of each kind is an error of its own, never content handed out as good.
TEST(ZipTest, DamagedArchivesAreRefused) {
    const auto good = twoEntries();
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        bool listed;            // the listing still opens
        long long code;         // the error of open, or of reading entry 1
    };
    // Cases that are not listed fail in open, the others on reading entry 1. With 400000 declared
    // the stream ends after 200000 bytes and counts as damaged; with 1000 declared it is the
    // checksum that does not match.
    const std::vector<Case> cases = {
        {"not a zip", [](std::string& a) { a = "hello, this is no archive at all"; }, false, ZipNotAnArchive},
        {"cut short", [](std::string& a) { a.resize(a.size() / 2); }, false, ZipNotAnArchive},
        {"bad crc", [](std::string& a) { testsupport::setZipField(a, 1, ZipField::Crc, 0x12345678); }, true, ZipCrcMismatch},
        {"declared larger", [](std::string& a) { testsupport::setZipField(a, 1, ZipField::UncompressedSize, 400000); }, true, ZipDamaged},
        {"declared smaller", [](std::string& a) { testsupport::setZipField(a, 1, ZipField::UncompressedSize, 1000); }, true, ZipCrcMismatch},
        {"encrypted", [](std::string& a) { testsupport::setZipField(a, 1, ZipField::Flags, 1); }, true, ZipUnsupported},
        {"method 12", [](std::string& a) { testsupport::setZipField(a, 1, ZipField::Method, 12); }, true, ZipUnsupported},
        {"stream flipped", [](std::string& a) {
             // Steps over the 30 fixed bytes of a local header, the 17 bytes of the name
             // "/imageStore/a.jpg" and 50 more, which lands inside the compressed data. Inverting
             // 64 bytes there changes every one of them.
             const auto at = testsupport::localRecord(a, 1) + 30 + 17 + 50;
             for (int i = 0; i < 64; ++i) a[at + i] = static_cast<char>(~a[at + i]);
         }, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case damages a fresh copy, so one change cannot add to another.
        auto archive = good;
        c.damage(archive);
        Error error;
        auto reader = ZipReader::openMemory(archive, &error);
        if (!c.listed) {
            EXPECT_FALSE(reader);
            EXPECT_EQ(error.code, c.code);
            continue;
        }
        ASSERT_TRUE(reader) << error.description;
        uint64_t handed = 0;
        const bool read = reader->readEntry(1, [&](const char*, size_t count) { handed += count; return true; }, &error);
        EXPECT_FALSE(read);
        EXPECT_EQ(error.domain, kZipErrorDomain);
        // A code of 0 in the table leaves the exact error open, as flipped bytes may show up in
        // more than one way; the error domain is checked regardless.
        if (c.code) {
            EXPECT_EQ(error.code, c.code);
        }
        // A read that fails in the end may already have passed some bytes to the sink, but no more
        // than the listing declares for the entry.
        EXPECT_LE(handed, reader->entries()[1].uncompressedSize);
    }
}

TEST(ZipTest, ListingStopsAtTheEntryLimit) {
    auto writer = ZipWriter::inMemory();
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(writer->addEntry("e" + std::to_string(i), "x", Date(), 0));
    ASSERT_TRUE(writer->close());
    Error error;
    // The limit is inclusive: 12 entries are refused at a limit of 10 and accepted at 12.
    EXPECT_FALSE(ZipReader::openMemory(writer->contents(), ZipReader::Limits{10}, &error));
    EXPECT_EQ(error.code, ZipTooManyEntries);
    auto reader = ZipReader::openMemory(writer->contents(), ZipReader::Limits{12});
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->entries().size(), 12u);
}

// The name would be cut at the NUL and the entry stored under another name (found by fuzzing).
TEST(ZipTest, ANameHoldingANulIsRefused) {
    auto writer = ZipWriter::inMemory();
    Error error;
    // The length is given because a string made from the literal alone would stop at the NUL: 17
    // bytes of name, the NUL and "PK" make 20.
    EXPECT_FALSE(writer->addEntry(std::string("/imageStore/a.jpg\0PK", 20), "x", Date(), 1, &error));
    EXPECT_EQ(error.code, ZipWriteFailed);
    // A refused entry must leave the writer usable and add nothing to the archive, so this becomes
    // the one entry listed.
    ASSERT_TRUE(writer->addEntry("/backup.json", "[]", Date(), 1));
    ASSERT_TRUE(writer->close());
    auto reader = ZipReader::openMemory(writer->contents());
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->entries().size(), 1u);
    EXPECT_EQ(reader->entries()[0].name, "/backup.json");
}

TEST(ZipTest, SymbolicLinkModeIsReported) {
    auto archive = twoEntries();
    // The type bits in the Unix mode are what mark an entry as a link; entry 1 keeps its own mode
    // and serves as the counterexample.
    testsupport::setZipUnixMode(archive, 0, S_IFLNK | 0777);
    auto reader = ZipReader::openMemory(archive);
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->entries()[0].isSymbolicLink());
    EXPECT_FALSE(reader->entries()[1].isSymbolicLink());
}

TEST(ZipTest, ReaderTakesRegularFilesOnly) {
    testsupport::TempDataRoot root;
    const auto fifo = joinPath(root.path(), "fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Error error;
    // Nothing writes to this FIFO, so the reader has to turn it down without waiting for data.
    EXPECT_FALSE(ZipReader::open(fifo, &error));
    const auto link = joinPath(root.path(), "link");
    ASSERT_TRUE(writeFileAtomically(joinPath(root.path(), "real"), twoEntries()));
    // The target is a sound archive, as the last check shows by opening it under its own name, so
    // the refusal here is due to the link alone.
    std::filesystem::create_symlink(joinPath(root.path(), "real"), link);
    EXPECT_FALSE(ZipReader::open(link, &error));
    EXPECT_TRUE(ZipReader::open(joinPath(root.path(), "real")));
}

TEST(ZipTest, VolumeHelpers) {
    testsupport::TempDataRoot root;
    const auto a = joinPath(root.path(), "a"), b = joinPath(root.path(), "b");
    ASSERT_TRUE(writeFileAtomically(a, std::string("first")));
    ASSERT_TRUE(createDirectory(b, false));
    // One is a file and the other a directory, so the swap has to work across kinds: afterwards a
    // is the directory and b holds "first".
    ASSERT_TRUE(exchangeItems(a, b));
    EXPECT_TRUE(isDirectory(a));
    EXPECT_EQ(stringWithContentsOfFile(b), std::optional<std::string>("first"));
    Error error;
    // Both items must exist; a missing partner is an error and not a plain move.
    EXPECT_FALSE(exchangeItems(a, joinPath(root.path(), "missing"), &error));
    EXPECT_TRUE(syncFileSystem(root.path()));
    EXPECT_GT(availableSpace(root.path()).value_or(0), 0u);
    // A path that does not exist gives no value, which differs from a volume with 0 bytes free.
    EXPECT_FALSE(availableSpace(joinPath(root.path(), "missing")));
}

}  // namespace
