#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace foundation {

// File operations. Each reports failure through its result and, when `error` is given, an Error in
// kFoundationErrorDomain (FileNoSuchFile, FileWriteFileExists, FileReadUnknown, FileWriteUnknown, ...) whose
// user info holds the path under kFilePathErrorKey and the system's errno under kPOSIXCodeErrorKey.
inline constexpr const char* kFilePathErrorKey = "path";
inline constexpr const char* kPOSIXCodeErrorKey = "posixCode";

// Symbolic links are followed by the questions and not by the changes (remove, move and copy act on the link).
bool fileExists(const std::string& path);
bool isDirectory(const std::string& path);

// Without intermediate folders the parent must exist and the folder must not; with them, an existing
// folder is success, as with `mkdir -p`.
bool createDirectory(const std::string& path, bool withIntermediateDirectories, Error* error = nullptr);

// Moves a file or a folder; fails with FileWriteFileExists when something stands at `to` already.
bool moveItem(const std::string& from, const std::string& to, Error* error = nullptr);
// Copies a file or a whole folder tree; fails with FileWriteFileExists when something stands at `to`.
bool copyItem(const std::string& from, const std::string& to, Error* error = nullptr);
// Removes a file or a whole folder tree; a missing item is FileNoSuchFile.
bool removeItem(const std::string& path, Error* error = nullptr);

// Names of the items directly in a folder, sorted by name, without "." and "..".
std::optional<std::vector<std::string>> contentsOfDirectory(const std::string& path, Error* error = nullptr);
// Paths relative to the folder of every item below it (folders and files, depth first, sorted by name at
// each level). Linked folders are listed but not entered.
std::optional<std::vector<std::string>> subpathsOfDirectory(const std::string& path, Error* error = nullptr);

std::optional<uint64_t> fileSize(const std::string& path, Error* error = nullptr);
// The birth time where the file system records it, else the modification time.
std::optional<Date> creationDate(const std::string& path, Error* error = nullptr);
std::optional<Date> modificationDate(const std::string& path, Error* error = nullptr);
bool setModificationDate(const std::string& path, Date date, Error* error = nullptr);

// Writes a temporary file in the same folder, flushes it to disk and renames it over `path`, so a reader
// sees the old content or the new, never a part. An existing file keeps its permissions; a new one gets 0644.
bool writeFileAtomically(const std::string& path, std::string_view contents, Error* error = nullptr);
bool writeFileAtomically(const std::string& path, const Bytes& contents, Error* error = nullptr);

std::optional<Bytes> contentsOfFile(const std::string& path, Error* error = nullptr);
std::optional<std::string> stringWithContentsOfFile(const std::string& path, Error* error = nullptr);

// Last component and parent folder of a path ("a/b.txt" -> "b.txt", "a").
std::string lastPathComponent(const std::string& path);
std::string deletingLastPathComponent(const std::string& path);

// An Error for a failed system call on path (errno as given).
Error fileError(int posixCode, const std::string& path, bool writing, const std::string& what);

}  // namespace foundation
