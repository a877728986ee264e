#pragma once
#include <cstdint>
#include <cstring>
#include <string>

// Edits of a zip archive's headers in place, for archives that lie about themselves.
namespace testsupport {

inline size_t findZipSignature(const std::string& archive, const char* signature, size_t from = 0) {
    return archive.find(std::string(signature, 4), from);
}

inline void putLittleEndian(std::string& archive, size_t at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) archive[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// The central-directory record of the n-th entry (0-based); npos when there is none.
inline size_t centralRecord(const std::string& archive, int n) {
    size_t at = findZipSignature(archive, "PK\x01\x02");
    for (int i = 0; i < n && at != std::string::npos; ++i) at = findZipSignature(archive, "PK\x01\x02", at + 4);
    return at;
}

// The local header of the n-th entry.
inline size_t localRecord(const std::string& archive, int n) {
    size_t at = findZipSignature(archive, "PK\x03\x04");
    for (int i = 0; i < n && at != std::string::npos; ++i) at = findZipSignature(archive, "PK\x03\x04", at + 4);
    return at;
}

// Sets a field of the n-th entry in both its local header and its central record, so the two still agree.
enum class ZipField { Flags, Method, Crc, CompressedSize, UncompressedSize };
inline void setZipField(std::string& archive, int n, ZipField field, uint64_t value) {
    const size_t local = localRecord(archive, n), central = centralRecord(archive, n);
    switch (field) {
        case ZipField::Flags: putLittleEndian(archive, local + 6, value, 2); putLittleEndian(archive, central + 8, value, 2); break;
        case ZipField::Method: putLittleEndian(archive, local + 8, value, 2); putLittleEndian(archive, central + 10, value, 2); break;
        case ZipField::Crc: putLittleEndian(archive, local + 14, value, 4); putLittleEndian(archive, central + 16, value, 4); break;
        case ZipField::CompressedSize: putLittleEndian(archive, local + 18, value, 4); putLittleEndian(archive, central + 20, value, 4); break;
        case ZipField::UncompressedSize: putLittleEndian(archive, local + 22, value, 4); putLittleEndian(archive, central + 24, value, 4); break;
    }
}

// Gives the n-th entry's central record a Unix mode (made by Unix).
inline void setZipUnixMode(std::string& archive, int n, uint32_t mode) {
    const size_t central = centralRecord(archive, n);
    putLittleEndian(archive, central + 4, (3u << 8) | 20u, 2);
    putLittleEndian(archive, central + 38, static_cast<uint64_t>(mode) << 16, 4);
}

}  // namespace testsupport
