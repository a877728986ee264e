#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"

namespace foundation {

// Zip archives on minizip and zlib, 64-bit throughout. Errors are in kZipErrorDomain with a readable
// description; the archive's path, when there is one, is under kFilePathErrorKey ("path").
inline constexpr const char* kZipErrorDomain = "Zip";
enum ZipErrorCode : long long {
    ZipNotAnArchive = 1,   // no central directory could be read
    ZipDamaged = 2,        // a header, a stream or the listing does not hold together
    ZipCrcMismatch = 3,    // an entry's content does not match its checksum
    ZipTooManyEntries = 4,
    ZipUnsupported = 5,    // encryption, a method other than stored or deflate
    ZipWriteFailed = 6,
    ZipReadFailed = 7,
};

inline constexpr uint16_t kZipMethodStored = 0;
inline constexpr uint16_t kZipMethodDeflate = 8;

// One entry as the central directory lists it.
struct ZipEntryInfo {
    std::string name;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint16_t method = 0;
    uint16_t flags = 0;        // general purpose bits; bit 0 is encryption
    uint32_t crc = 0;
    uint16_t versionMadeBy = 0;
    uint32_t externalAttributes = 0;
    // The Unix mode when the maker was Unix (the high 16 bits of the external attributes), else 0.
    uint32_t unixMode() const;
    bool isEncrypted() const { return (flags & 1u) != 0; }
    bool isSymbolicLink() const;
    // A name ending in "/", or a Unix mode of a folder, or the DOS folder attribute.
    bool isDirectory() const;
};

// Writes an archive to a file or into memory. Entries carry a modification time in the DOS form of the
// current calendar's zone and the Unix mode 0644.
class ZipWriter {
public:
    // Creates (or truncates) the file at path.
    static std::unique_ptr<ZipWriter> create(const std::string& path, Error* error = nullptr);
    static std::unique_ptr<ZipWriter> inMemory();
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Level 0 stores, 1-9 deflate.
    bool addEntry(const std::string& name, std::string_view contents, Date modified, int level,
                  Error* error = nullptr);
    // Writes the central directory; the writer takes no entries afterwards.
    bool close(Error* error = nullptr);
    // The archive written by an in-memory writer (complete after close).
    const std::string& contents() const;

    struct State;

private:
    explicit ZipWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Reads an archive from a file or from memory. open lists the whole central directory before any content
// is read; readEntry inflates in chunks and never hands out more than the entry's declared size.
class ZipReader {
public:
    struct Limits {
        // Listing more entries than this fails with ZipTooManyEntries (nothing of them is kept).
        uint64_t maxEntries = 100000;
    };
    // The file must be a regular file (no FIFO, device, socket), read without following a link at path.
    static std::unique_ptr<ZipReader> open(const std::string& path, Error* error = nullptr);
    static std::unique_ptr<ZipReader> open(const std::string& path, const Limits& limits, Error* error = nullptr);
    static std::unique_ptr<ZipReader> openMemory(std::string data, Error* error = nullptr);
    static std::unique_ptr<ZipReader> openMemory(std::string data, const Limits& limits, Error* error = nullptr);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    const std::vector<ZipEntryInfo>& entries() const;

    // Hands the entry's content to sink in chunks of at most chunkSize bytes; sink answers false to stop
    // (then readEntry answers false without an error). Fails on an encrypted entry or an unknown method, on a
    // stream that ends short of the declared size or runs past it, and on a checksum mismatch.
    bool readEntry(size_t index, const std::function<bool(const char* bytes, size_t count)>& sink,
                   Error* error = nullptr, size_t chunkSize = 64 * 1024);
    // The whole content, when the entry is at most maxSize bytes (declared).
    std::optional<std::string> readEntry(size_t index, uint64_t maxSize, Error* error = nullptr);

    struct State;

private:
    explicit ZipReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace foundation
