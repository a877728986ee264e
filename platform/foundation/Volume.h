#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"

namespace foundation {

// Bytes an unprivileged writer may still put on the file system that holds path (statvfs).
std::optional<uint64_t> availableSpace(const std::string& path, Error* error = nullptr);
// Flushes the whole file system that holds path (syncfs): renames and removals reach the disk.
bool syncFileSystem(const std::string& path, Error* error = nullptr);
// Swaps two items of one file system in one step (renameat2 RENAME_EXCHANGE); both must exist.
bool exchangeItems(const std::string& first, const std::string& second, Error* error = nullptr);

}  // namespace foundation
