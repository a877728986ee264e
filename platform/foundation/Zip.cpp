/*
 * Writes and reads zip archives by running minizip over callbacks that work on a file descriptor
 * or a string in memory. A writer takes entries one after another and then needs close, which
 * writes the central directory and reports whether the archive is complete. A reader lists the
 * entries while opening and remembers where each one lies, so that readEntry can jump straight to
 * it by index. Each object has one minizip handle and one stream position, shared by its calls, so
 * entries are handled one at a time.
 */
#include "platform/foundation/Zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include "platform/foundation/Calendar.h"
#include "platform/foundation/FileManager.h"

namespace foundation {

namespace {

// The bytes under minizip: a file descriptor read and written at explicit offsets, or a string in memory.
struct Stream {
    // Stays -1 for an archive in memory; the cleanup code tests it before closing.
    int fd = -1;
    bool memory = false;
    std::string data;
    // The position is kept here, since pread and pwrite leave the descriptor's own offset alone.
    uint64_t position = 0;
    // Set by a failed read or write and not cleared again, so an early failure still shows when
    // the writer closes.
    bool failed = false;
    // minizip reads headers a few bytes at a time: small reads come from one read-ahead of the file.
    std::string ahead;
    // The file offset of the first byte in ahead.
    uint64_t aheadStart = 0;

    uint64_t size() const {
        if (memory) return data.size();
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    }
};

// Opens nothing: the Stream given as opaque becomes the handle the other callbacks receive. The
// name passed by the callers is only a label.
voidpf streamOpen(voidpf opaque, const void*, int) { return opaque; }

uLong streamRead(voidpf, voidpf handle, void* buffer, uLong size) {
    auto* stream = static_cast<Stream*>(handle);
    if (stream->memory) {
        // streamSeek allows positions past the end; without this test the subtraction below would
        // wrap around.
        if (stream->position >= stream->data.size()) return 0;
        const auto count = std::min<uint64_t>(size, stream->data.size() - stream->position);
        std::memcpy(buffer, stream->data.data() + stream->position, count);
        stream->position += count;
        return static_cast<uLong>(count);
    }
    constexpr uLong kAhead = 64 * 1024;
    if (size < kAhead) {
        // Refills unless the whole request lies in the buffer. With bytes 0 to 65535 held, a read
        // of 30 bytes at 65520 reloads from 65520.
        if (stream->position < stream->aheadStart || stream->position + size > stream->aheadStart + stream->ahead.size()) {
            stream->ahead.resize(kAhead);
            size_t filled = 0;
            // pread may return less than asked, so it repeats until the buffer is full or the file
            // ends.
            while (filled < kAhead) {
                const auto got = ::pread(stream->fd, stream->ahead.data() + filled, kAhead - filled,
                                         static_cast<off_t>(stream->position + filled));
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) { stream->failed = true; break; }
                if (got == 0) break;
                filled += static_cast<size_t>(got);
            }
            // Cut to what was really read, or the zeros left by the resize would pass for file
            // contents.
            stream->ahead.resize(filled);
            stream->aheadStart = stream->position;
        }
        const auto offset = stream->position - stream->aheadStart;
        // Near the end of the file this gives fewer bytes than asked; the inner minimum keeps the
        // subtraction from going below zero.
        const auto count = std::min<uint64_t>(size, stream->ahead.size() - std::min<uint64_t>(offset, stream->ahead.size()));
        if (count > 0) std::memcpy(buffer, stream->ahead.data() + offset, count);
        stream->position += count;
        return static_cast<uLong>(count);
    }
    // Large reads go straight into the caller's buffer and leave the read-ahead as it is.
    uLong done = 0;
    while (done < size) {
        const auto got = ::pread(stream->fd, static_cast<char*>(buffer) + done, size - done,
                                 static_cast<off_t>(stream->position));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) { stream->failed = true; break; }
        if (got == 0) break;
        done += static_cast<uLong>(got);
        stream->position += static_cast<uint64_t>(got);
    }
    return done;
}

uLong streamWrite(voidpf, voidpf handle, const void* buffer, uLong size) {
    auto* stream = static_cast<Stream*>(handle);
    if (stream->memory) {
        const auto end = stream->position + size;
        // Writing past the end grows the string, with zeros in any gap; writing before it
        // overwrites in place, as minizip does when it returns to complete an entry's header.
        if (end > stream->data.size()) stream->data.resize(end);
        std::memcpy(stream->data.data() + stream->position, buffer, size);
        stream->position = end;
        return size;
    }
    // The read-ahead may no longer match the file after a write.
    stream->ahead.clear();
    uLong done = 0;
    while (done < size) {
        const auto put = ::pwrite(stream->fd, static_cast<const char*>(buffer) + done, size - done,
                                  static_cast<off_t>(stream->position));
        if (put < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as a failure, otherwise the loop might not end.
        if (put <= 0) { stream->failed = true; break; }
        done += static_cast<uLong>(put);
        stream->position += static_cast<uint64_t>(put);
    }
    return done;
}

ZPOS64_T streamTell(voidpf, voidpf handle) { return static_cast<Stream*>(handle)->position; }

long streamSeek(voidpf, voidpf handle, ZPOS64_T offset, int origin) {
    auto* stream = static_cast<Stream*>(handle);
    uint64_t base = 0;
    switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
        case ZLIB_FILEFUNC_SEEK_CUR: base = stream->position; break;
        case ZLIB_FILEFUNC_SEEK_END: base = stream->size(); break;
        default: return -1;
    }
    // Refuses an offset that would overflow the position. Offsets are unsigned, so seeking from
    // the current position or the end only goes forward.
    if (offset > UINT64_MAX - base) return -1;
    stream->position = base + offset;
    return 0;
}

// The descriptor belongs to the State, which closes it after minizip is done.
int streamClose(voidpf, voidpf) { return 0; }
int streamError(voidpf, voidpf handle) { return static_cast<Stream*>(handle)->failed ? 1 : 0; }

// minizip holds on to the Stream pointer, so the Stream must stay at its address until the zip
// handle is closed. Callers pass one inside a heap-allocated State for that reason.
zlib_filefunc64_def functionsFor(Stream* stream) {
    zlib_filefunc64_def functions{};
    functions.zopen64_file = streamOpen;
    functions.zread_file = streamRead;
    functions.zwrite_file = streamWrite;
    functions.ztell64_file = streamTell;
    functions.zseek64_file = streamSeek;
    functions.zclose_file = streamClose;
    functions.zerror_file = streamError;
    functions.opaque = stream;
    return functions;
}

Error zipError(long long code, const std::string& description, const std::string& path) {
    std::map<std::string, std::string> info;
    // Archives in memory have no path, and their errors carry no path key.
    if (!path.empty()) info[kFilePathErrorKey] = path;
    return Error(kZipErrorDomain, code, description, std::move(info));
}

void setError(Error* error, Error value) {
    if (error) *error = std::move(value);
}

}  // namespace

uint32_t ZipEntryInfo::unixMode() const {
    // The high byte names the system that made the entry, 3 being Unix; only then do the upper 16
    // bits of the attributes hold a file mode. Others give 0, which matches neither the link nor
    // the directory type.
    return (versionMadeBy >> 8) == 3 ? (externalAttributes >> 16) : 0;
}

bool ZipEntryInfo::isSymbolicLink() const { return (unixMode() & S_IFMT) == S_IFLNK; }

bool ZipEntryInfo::isDirectory() const {
    // Any one sign is enough: a trailing slash in the name, the Unix directory type or the DOS
    // directory bit 0x10.
    return (!name.empty() && name.back() == '/') || (unixMode() & S_IFMT) == S_IFDIR || (externalAttributes & 0x10u);
}

// ---- writer ----

struct ZipWriter::State {
    Stream stream;
    std::string path;
    zipFile zip = nullptr;
    bool closed = false;
    // Covers a writer dropped without close. zipClose still writes through the descriptor, so it
    // comes first; its result is lost here, which is why callers need close to learn of a failure.
    ~State() {
        if (zip) zipClose(zip, nullptr);
        if (stream.fd >= 0) ::close(stream.fd);
    }
};

ZipWriter::ZipWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined where State is complete, as destroying the unique_ptr requires.
ZipWriter::~ZipWriter() = default;

std::unique_ptr<ZipWriter> ZipWriter::create(const std::string& path, Error* error) {
    auto state = std::make_unique<State>();
    state->path = path;
    // An existing file is emptied, while a symbolic link as the last part of the path is refused.
    state->stream.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (state->stream.fd < 0) {
        setError(error, fileError(errno, path, true, "cannot create the archive"));
        return nullptr;
    }
    auto functions = functionsFor(&state->stream);
    state->zip = zipOpen2_64("archive", APPEND_STATUS_CREATE, nullptr, &functions);
    if (!state->zip) {
        setError(error, zipError(ZipWriteFailed, "cannot start the archive", path));
        return nullptr;
    }
    return std::unique_ptr<ZipWriter>(new ZipWriter(std::move(state)));
}

// There is no error to hand back: a handle that did not start makes addEntry and close fail.
std::unique_ptr<ZipWriter> ZipWriter::inMemory() {
    auto state = std::make_unique<State>();
    state->stream.memory = true;
    auto functions = functionsFor(&state->stream);
    state->zip = zipOpen2_64("memory", APPEND_STATUS_CREATE, nullptr, &functions);
    return std::unique_ptr<ZipWriter>(new ZipWriter(std::move(state)));
}

// Writes one whole entry: header, contents and closing record. A level of 0 or below stores the
// bytes as they are; a level above 9 is treated as 9.
bool ZipWriter::addEntry(const std::string& name, std::string_view contents, Date modified, int level,
                         Error* error) {
    if (!state_->zip || state_->closed) {
        setError(error, zipError(ZipWriteFailed, "the archive is closed", state_->path));
        return false;
    }
    // minizip takes the name up to its first NUL: the entry would be stored under another name.
    if (name.find('\0') != std::string::npos) {
        setError(error, zipError(ZipWriteFailed, "an entry name holds a NUL", state_->path));
        return false;
    }
    zip_fileinfo info{};
    // The zip date is made of calendar fields, so the instant is split up first.
    const auto parts = Calendar::current().components(
        CalendarUnit::Year | CalendarUnit::Month | CalendarUnit::Day | CalendarUnit::Hour | CalendarUnit::Minute |
            CalendarUnit::Second,
        modified);
    // The DOS form holds 1980-2107 only.
    const int year = std::clamp(parts.year.value_or(1980), 1980, 2107);
    info.tmz_date.tm_year = static_cast<uInt>(year);
    // minizip counts months from 0, the calendar from 1: January goes in as 0.
    info.tmz_date.tm_mon = static_cast<uInt>(parts.month.value_or(1) - 1);
    info.tmz_date.tm_mday = static_cast<uInt>(parts.day.value_or(1));
    info.tmz_date.tm_hour = static_cast<uInt>(parts.hour.value_or(0));
    info.tmz_date.tm_min = static_cast<uInt>(parts.minute.value_or(0));
    info.tmz_date.tm_sec = static_cast<uInt>(parts.second.value_or(0));
    // Marks a regular file with mode 0644 in the upper half, where unixMode looks for it:
    // 0x81A40000.
    info.external_fa = static_cast<uLong>(0100644u) << 16;
    // The header is written before the contents, so room for 64-bit sizes must be chosen now, from
    // the uncompressed size.
    const int zip64 = contents.size() >= 0xffffffffull ? 1 : 0;
    const int method = level > 0 ? Z_DEFLATED : 0;
    // The 3 in the high byte of the version declares a Unix origin, without which the mode above
    // would not be read as one. The negative window size asks for raw deflate data, as zip entries
    // hold it.
    if (zipOpenNewFileInZip4_64(state_->zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                std::clamp(level, 0, 9), 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr,
                                0, (3u << 8) | 20u, 0, zip64) != ZIP_OK) {
        setError(error, zipError(ZipWriteFailed, "cannot start the entry " + name, state_->path));
        return false;
    }
    size_t offset = 0;
    bool written = true;
    while (offset < contents.size()) {
        // minizip takes an unsigned count, so contents go in pieces of at most 1 GiB. Empty
        // contents skip the loop and still make an entry.
        const auto chunk = static_cast<unsigned>(std::min<size_t>(contents.size() - offset, 1u << 30));
        if (zipWriteInFileInZip(state_->zip, contents.data() + offset, chunk) != ZIP_OK) { written = false; break; }
        offset += chunk;
    }
    // Closed even after a failed write, so that no entry is left open in the handle.
    if (zipCloseFileInZip(state_->zip) != ZIP_OK) written = false;
    if (!written || state_->stream.failed) {
        setError(error, zipError(ZipWriteFailed, "cannot write the entry " + name, state_->path));
        return false;
    }
    return true;
}

// The first call does the work and gives the verdict; later calls return true whatever that
// verdict was.
bool ZipWriter::close(Error* error) {
    if (state_->closed) return true;
    state_->closed = true;
    // This writes the central directory, so it must come before the fsync.
    const bool finished = state_->zip && zipClose(state_->zip, nullptr) == ZIP_OK;
    // Cleared so that the destructor does not close the handle again.
    state_->zip = nullptr;
    bool synced = true;
    if (state_->stream.fd >= 0) {
        synced = ::fsync(state_->stream.fd) == 0;
        // The close stands first in the condition, so it runs even when fsync failed.
        synced = ::close(state_->stream.fd) == 0 && synced;
        state_->stream.fd = -1;
    }
    if (!finished || !synced || state_->stream.failed) {
        setError(error, zipError(ZipWriteFailed, "cannot finish the archive", state_->path));
        return false;
    }
    return true;
}

// Holds the archive of an in-memory writer, complete only after close; with a file the string
// stays empty.
const std::string& ZipWriter::contents() const { return state_->stream.data; }

// ---- reader ----

struct ZipReader::State {
    Stream stream;
    std::string path;
    unzFile zip = nullptr;
    std::vector<ZipEntryInfo> entries;
    // Runs parallel to entries: the same index gives an entry and its place in the archive, so
    // both must grow and be cleared together.
    std::vector<unz64_file_pos> positions;
    ~State() {
        // The handle goes before the descriptor it reads through.
        if (zip) unzClose(zip);
        if (stream.fd >= 0) ::close(stream.fd);
    }
};

ZipReader::ZipReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipReader::~ZipReader() = default;

namespace {

// Fills entries and positions from the central directory. On failure after listing has begun both
// are emptied, so no partial list remains.
bool listEntries(ZipReader::State& state, const ZipReader::Limits& limits, Error* error) {
    auto functions = functionsFor(&state.stream);
    state.zip = unzOpen2_64("archive", &functions);
    if (!state.zip) {
        setError(error, zipError(ZipNotAnArchive, "not a zip archive", state.path));
        return false;
    }
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(state.zip, &global) == UNZ_OK && global.number_entry == 0) return true;
    // (minizip finds no end record at offset 0, so an archive of no entries does not open at all.)
    int status = unzGoToFirstFile(state.zip);
    while (status == UNZ_OK) {
        // Tested before another entry is read: exactly maxEntries entries pass, one more fails.
        if (state.entries.size() >= limits.maxEntries) {
            state.entries.clear();
            state.positions.clear();
            setError(error, zipError(ZipTooManyEntries, "the archive holds too many entries", state.path));
            return false;
        }
        unz_file_info64 info{};
        // The first call learns the length of the name, the second fills a string of that size.
        if (unzGetCurrentFileInfo64(state.zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) break;
        std::string name(info.size_filename, '\0');
        if (unzGetCurrentFileInfo64(state.zip, &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0,
                                    nullptr, 0) != UNZ_OK)
            break;
        unz64_file_pos position{};
        if (unzGetFilePos64(state.zip, &position) != UNZ_OK) break;
        ZipEntryInfo entry;
        entry.name = std::move(name);
        entry.compressedSize = info.compressed_size;
        entry.uncompressedSize = info.uncompressed_size;
        entry.method = static_cast<uint16_t>(info.compression_method);
        entry.flags = static_cast<uint16_t>(info.flag);
        entry.crc = static_cast<uint32_t>(info.crc);
        entry.versionMadeBy = static_cast<uint16_t>(info.version);
        entry.externalAttributes = static_cast<uint32_t>(info.external_fa);
        state.entries.push_back(std::move(entry));
        state.positions.push_back(position);
        status = unzGoToNextFile(state.zip);
    }
    // A break above leaves status at UNZ_OK, so only a walk that reached the end of the list gets
    // past this test.
    if (status != UNZ_END_OF_LIST_OF_FILE) {
        state.entries.clear();
        state.positions.clear();
        setError(error, zipError(ZipDamaged, "the archive's listing is damaged", state.path));
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<ZipReader> ZipReader::open(const std::string& path, Error* error) {
    return open(path, Limits{}, error);
}

std::unique_ptr<ZipReader> ZipReader::open(const std::string& path, const Limits& limits, Error* error) {
    auto state = std::make_unique<State>();
    state->path = path;
    // O_NONBLOCK keeps the open from waiting on a FIFO, which the file type test then turns away.
    state->stream.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (state->stream.fd < 0) {
        setError(error, fileError(errno, path, false, "cannot open the archive"));
        return nullptr;
    }
    struct stat st {};
    // Asking the open descriptor, not the path, makes the answer hold for the very file that will
    // be read.
    if (::fstat(state->stream.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        setError(error, zipError(ZipNotAnArchive, "not a regular file", path));
        return nullptr;
    }
    if (!listEntries(*state, limits, error)) return nullptr;
    return std::unique_ptr<ZipReader>(new ZipReader(std::move(state)));
}

std::unique_ptr<ZipReader> ZipReader::openMemory(std::string data, Error* error) {
    return openMemory(std::move(data), Limits{}, error);
}

std::unique_ptr<ZipReader> ZipReader::openMemory(std::string data, const Limits& limits, Error* error) {
    auto state = std::make_unique<State>();
    state->stream.memory = true;
    // The state takes over the bytes, since minizip reads from them as long as the reader lives.
    state->stream.data = std::move(data);
    if (!listEntries(*state, limits, error)) return nullptr;
    return std::unique_ptr<ZipReader>(new ZipReader(std::move(state)));
}

const std::vector<ZipEntryInfo>& ZipReader::entries() const { return state_->entries; }

// Hands the contents to sink piece by piece. The size and checksum are judged only after the last
// piece, so what sink received must be discarded when this returns false. A sink that returns
// false ends the reading, and error is then left untouched.
bool ZipReader::readEntry(size_t index, const std::function<bool(const char*, size_t)>& sink, Error* error,
                          size_t chunkSize) {
    if (index >= state_->entries.size()) {
        setError(error, zipError(ZipReadFailed, "no such entry", state_->path));
        return false;
    }
    const auto& entry = state_->entries[index];
    if (entry.isEncrypted() || (entry.method != kZipMethodStored && entry.method != kZipMethodDeflate)) {
        setError(error, zipError(ZipUnsupported, "the entry " + entry.name + " is encrypted or of an unknown method",
                                 state_->path));
        return false;
    }
    auto position = state_->positions[index];
    if (unzGoToFilePos64(state_->zip, &position) != UNZ_OK || unzOpenCurrentFile(state_->zip) != UNZ_OK) {
        setError(error, zipError(ZipDamaged, "the entry " + entry.name + " cannot be opened", state_->path));
        return false;
    }
    // At least one byte, because a read into an empty buffer would look like the end of the entry;
    // at most 1 GiB, which fits minizip's unsigned count.
    std::string buffer(std::max<size_t>(1, std::min<size_t>(chunkSize, 1u << 30)), '\0');
    uint64_t total = 0;
    bool stopped = false;
    int got = 0;
    while ((got = unzReadCurrentFile(state_->zip, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) {
        total += static_cast<uint64_t>(got);
        // Checked before sink is called, so sink never gets more than the listed size.
        if (total > entry.uncompressedSize) break;
        if (!sink(buffer.data(), static_cast<size_t>(got))) { stopped = true; break; }
    }
    // Closing comes before the results are judged, which frees the handle for the next entry on
    // each path below. It is also where minizip reports a checksum mismatch.
    const int closed = unzCloseCurrentFile(state_->zip);
    if (stopped) return false;
    if (got < 0 || total > entry.uncompressedSize) {
        setError(error, zipError(ZipDamaged, "the entry " + entry.name + " is damaged", state_->path));
        return false;
    }
    // Comes before the checksum result, since minizip compares checksums only for an entry read to
    // its end.
    if (total != entry.uncompressedSize) {
        setError(error, zipError(ZipDamaged, "the entry " + entry.name + " ends short of its size", state_->path));
        return false;
    }
    if (closed == UNZ_CRCERROR) {
        setError(error, zipError(ZipCrcMismatch, "the entry " + entry.name + " fails its checksum", state_->path));
        return false;
    }
    if (closed != UNZ_OK) {
        setError(error, zipError(ZipDamaged, "the entry " + entry.name + " is damaged", state_->path));
        return false;
    }
    return true;
}

std::optional<std::string> ZipReader::readEntry(size_t index, uint64_t maxSize, Error* error) {
    if (index >= state_->entries.size()) {
        setError(error, zipError(ZipReadFailed, "no such entry", state_->path));
        return std::nullopt;
    }
    // Tested on the listed size before memory is reserved for it.
    if (state_->entries[index].uncompressedSize > maxSize) {
        setError(error, zipError(ZipReadFailed, "the entry " + state_->entries[index].name + " is too large",
                                 state_->path));
        return std::nullopt;
    }
    std::string contents;
    contents.reserve(static_cast<size_t>(state_->entries[index].uncompressedSize));
    // The other overload stops at the listed size, so contents stays within the reservation. If it
    // fails, the part already read is dropped.
    if (!readEntry(index, [&](const char* bytes, size_t count) { contents.append(bytes, count); return true; },
                   error))
        return std::nullopt;
    return contents;
}

}  // namespace foundation
