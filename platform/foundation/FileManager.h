#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
// A plain file (not a folder, FIFO, socket or device), through links.
bool isRegularFile(const std::string& path);
// Whether the atomic writer could replace the file at path (or make it): its folder, and the file if it is
// there, are writable for this process (the kernel's answer, so read-only mounts and immutable files count),
// what stands there is a plain file, and the write would not be refused for leaving the data root.
bool isReplaceable(const std::string& path);
// Whether path lies in the data root but a link (of the file or of a folder on the way) takes a write to it
// out of the data root; writeFileAtomically refuses those.
bool writeLeavesDataRoot(const std::string& path);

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

// One item of a walk: its path relative to the walked folder, its kind by lstat (a link is a link, whatever
// it names) and its size in bytes (a link's own).
enum class FileItemType { Folder, RegularFile, SymbolicLink, Other };
struct DirectoryWalkItem {
    std::string relativePath;
    FileItemType type = FileItemType::Other;
    uint64_t size = 0;
};
enum class WalkStep { Continue, SkipDescendants };
// Visits every item below a folder, depth first, sorted by name at each level; a folder is entered after its
// visit unless the visitor answers SkipDescendants. Links are never entered. Fails only when the folder itself
// cannot be listed.
bool walkDirectory(const std::string& path, const std::function<WalkStep(const DirectoryWalkItem&)>& visit,
                   Error* error = nullptr);

// Copies a file that came from outside (a download, a peer's folder): only a regular file is read (opened with
// O_NOFOLLOW and checked by fstat, so a link or a FIFO planted there fails), into a hidden ".<name>.tmp-XXXXXX"
// beside `to`, flushed and renamed in. Without `replace` an item at `to` fails the copy with
// FileWriteFileExists (moveItem's RENAME_NOREPLACE); with it a file at `to` is replaced. Nothing partial is
// ever left under `to`.
// `midway`, when given, runs once the first chunk is in the temporary file (a point to cut a copy short at).
bool copyRegularFile(const std::string& from, const std::string& to, bool replace, Error* error = nullptr,
                     const std::function<void()>& midway = {});

std::optional<uint64_t> fileSize(const std::string& path, Error* error = nullptr);
// The birth time where the file system records it, else the modification time.
std::optional<Date> creationDate(const std::string& path, Error* error = nullptr);
std::optional<Date> modificationDate(const std::string& path, Error* error = nullptr);
bool setModificationDate(const std::string& path, Date date, Error* error = nullptr);

struct AtomicWriteOptions {
    // The new file's permissions; without one an existing file's are kept and a new file gets 0666 less the
    // process's umask, as any file the program makes.
    std::optional<unsigned> mode;
    // A symbolic link standing at the path is refused (FileWriteNoPermission) instead of being written through.
    bool refuseSymbolicLink = false;
};

// The one way the program writes a file: a temporary file ".<name>.tmp-XXXXXX" in the same folder, written,
// flushed to disk, renamed over `path`, and the folder flushed, so a reader (or the next launch after a kill)
// sees the old content or the new, never a part. A symbolic link at `path` is written through (the file it
// names is replaced and the link stays), but never out of the data root: a path inside the data root that
// leads out of it through a link, of the file or of a folder, is refused (FileWriteNoPermission), and so is
// anything but a plain file at the target. Where the file system refuses to set a kept mode (a FAT stick), the
// write goes on with the mode it gives; an explicit `mode` that cannot be set fails the write.
bool writeFileAtomically(const std::string& path, std::string_view contents, Error* error = nullptr);
bool writeFileAtomically(const std::string& path, const Bytes& contents, Error* error = nullptr);
bool writeFileAtomically(const std::string& path, std::string_view contents, const AtomicWriteOptions& options,
                         Error* error = nullptr);

// Several files written as writeFileAtomically writes one (plain options), with the flushes shared: add()
// writes each file's temporary beside it at once, unflushed; commit() flushes the temporaries together, renames
// every temporary in and flushes their folders, so a file in place is on the disk, and a kill leaves each file
// old or new. A failed add leaves the batch as it was; temporaries never committed are removed with the batch.
// A failing rename in commit() leaves the files before it in place and removes the rest. Used on one thread at a time.
class AtomicFileBatch {
public:
    AtomicFileBatch() = default;
    ~AtomicFileBatch();
    AtomicFileBatch(const AtomicFileBatch&) = delete;
    AtomicFileBatch& operator=(const AtomicFileBatch&) = delete;

    bool add(const std::string& path, std::string_view contents, Error* error = nullptr);
    // A copy of a regular file from outside, taken as copyRegularFile takes it (no link, FIFO or device); without
    // `replace` an item at `to` fails the add, or the commit when one appeared meanwhile.
    bool addCopy(const std::string& from, const std::string& to, bool replace, Error* error = nullptr);
    bool commit(Error* error = nullptr);
    // How many files the last commit placed, in the order they were added.
    std::size_t placedCount() const { return placed_; }
    // Removes the temporaries written so far.
    void discard();
    std::size_t size() const { return written_.size(); }

private:
    struct Written {
        std::string temporary;
        std::string file;
        std::string directory;
        std::string path;
        bool replace = true;
    };
    std::vector<Written> written_;
    std::size_t placed_ = 0;
};
// All of `files` (path, contents) through one batch: none is placed when any temporary cannot be written.
bool writeFilesAtomically(const std::vector<std::pair<std::string, std::string_view>>& files, Error* error = nullptr);

// Whether a name is one of writeFileAtomically's temporary files.
bool isAtomicWriteTemporaryName(std::string_view name);
// Removes the temporary files a killed writer left directly in `folder`; gives their names.
std::vector<std::string> removeAtomicWriteLeftovers(const std::string& folder);

// Reads stop here unless the caller names its own bound.
inline constexpr uint64_t kFileReadDefaultLimit = 256ull * 1024 * 1024;

// Every read opens without blocking and takes plain files only: a FIFO, socket, device or folder fails at once
// (FileReadUnknown, "not a regular file"), and a file larger than `maxSize` fails with FileReadTooLarge
// without being read.
struct FileReadOptions {
    uint64_t maxSize = kFileReadDefaultLimit;
    // False: a symbolic link at the path is refused (FileReadNoPermission).
    bool followLinks = true;
    // A file that others may read or write is narrowed to 0600 (logged), unless it is reached through a link
    // or its owner has made it read-only: such a file is someone's arrangement and keeps its mode.
    bool makePrivate = false;
};
std::optional<std::string> readRegularFile(const std::string& path, const FileReadOptions& options,
                                           Error* error = nullptr);

// A file that must stay private to its owner, read with `makePrivate`.
std::optional<std::string> contentsOfPrivateFile(const std::string& path, bool followLinks, Error* error = nullptr,
                                                 uint64_t maxSize = kFileReadDefaultLimit);

std::optional<Bytes> contentsOfFile(const std::string& path, Error* error = nullptr,
                                    uint64_t maxSize = kFileReadDefaultLimit);
std::optional<std::string> stringWithContentsOfFile(const std::string& path, Error* error = nullptr,
                                                    uint64_t maxSize = kFileReadDefaultLimit);

// Last component and parent folder of a path ("a/b.txt" -> "b.txt", "a").
std::string lastPathComponent(const std::string& path);
std::string deletingLastPathComponent(const std::string& path);

// An Error for a failed system call on path (errno as given).
Error fileError(int posixCode, const std::string& path, bool writing, const std::string& what);

}  // namespace foundation
