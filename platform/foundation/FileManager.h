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
// Whether the atomic writer could replace the file at path (or make it): its folder, and the file if it is
// there, are writable for this process (the kernel's answer, so read-only mounts and immutable files count).
bool isReplaceable(const std::string& path);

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

struct AtomicWriteOptions {
    // The new file's permissions; without one an existing file's are kept and a new file gets 0644.
    std::optional<unsigned> mode;
    // A symbolic link standing at the path is refused (FileWriteNoPermission) instead of being replaced.
    bool refuseSymbolicLink = false;
};

// The one way the program writes a file: a temporary file ".<name>.tmp-XXXXXX" in the same folder, written,
// flushed to disk, renamed over `path`, and the folder flushed, so a reader (or the next launch after a kill)
// sees the old content or the new, never a part.
bool writeFileAtomically(const std::string& path, std::string_view contents, Error* error = nullptr);
bool writeFileAtomically(const std::string& path, const Bytes& contents, Error* error = nullptr);
bool writeFileAtomically(const std::string& path, std::string_view contents, const AtomicWriteOptions& options,
                         Error* error = nullptr);

// Whether a name is one of writeFileAtomically's temporary files.
bool isAtomicWriteTemporaryName(std::string_view name);
// Removes the temporary files a killed writer left directly in `folder`; gives their names.
std::vector<std::string> removeAtomicWriteLeftovers(const std::string& folder);

// Reads a file that must stay private to its owner: a file that others may read or write is first narrowed
// to 0600 (logged). With `followLinks` false a symbolic link at the path is refused (FileReadNoPermission).
std::optional<std::string> contentsOfPrivateFile(const std::string& path, bool followLinks, Error* error = nullptr);

std::optional<Bytes> contentsOfFile(const std::string& path, Error* error = nullptr);
std::optional<std::string> stringWithContentsOfFile(const std::string& path, Error* error = nullptr);

// Last component and parent folder of a path ("a/b.txt" -> "b.txt", "a").
std::string lastPathComponent(const std::string& path);
std::string deletingLastPathComponent(const std::string& path);

// An Error for a failed system call on path (errno as given).
Error fileError(int posixCode, const std::string& path, bool writing, const std::string& what);

}  // namespace foundation
