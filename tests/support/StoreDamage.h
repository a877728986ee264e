#pragma once
#include <random>
#include <string>

#include "platform/foundation/FileManager.h"

namespace testsupport {

// Four pages past the header of a store file overwritten with seeded noise; false when it could not be
// read or written back.
inline bool overwriteStorePages(const std::string& path) {
    auto read = foundation::stringWithContentsOfFile(path);
    if (!read) return false;
    std::string bytes = *read;
    std::mt19937 random(7);
    const size_t pages = bytes.size() / 4096;
    if (pages < 3) return false;
    for (int n = 0; n < 4; ++n) {
        const size_t page = 2 + random() % (pages - 2);
        for (size_t i = 0; i < 4096; ++i) bytes[page * 4096 + i] = static_cast<char>(random());
    }
    return foundation::writeFileAtomically(path, bytes);
}

}  // namespace testsupport
