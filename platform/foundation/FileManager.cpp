/*
 * Wraps POSIX calls and std::filesystem for files and folders, turning failures into Error values
 * through fileError(). The central path is the atomic write: writeTemporary() resolves the target,
 * checks it and fills a hidden temporary in the same folder, a rename gives it the final name, and
 * the folder is flushed to make that durable. AtomicFileBatch splits these steps, so that many
 * temporaries are flushed together before the first is renamed. Reads go through
 * readRegularFile(), which tests the open descriptor before taking its contents. Helpers that must
 * see a link itself use lstat, the others follow links.
 */
#include "platform/foundation/FileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/foundation/Crypto.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"

namespace foundation {
namespace {

constexpr const char* kLogCategory = "FileManager";

// Returns false so that a caller can fail and return in one statement; those returning an optional
// add std::nullopt after a comma. A null `error` is allowed.
bool fail(Error* error, int posixCode, const std::string& path, bool writing, const std::string& what) {
    if (error) *error = fileError(posixCode, path, writing, what);
    return false;
}

// Sees the link itself, so a dangling link counts as existing here while fileExists() answers
// false for it.
bool lexists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// The nanoseconds count forward from the second even before 1970: -1 s and 750000000 ns make
// -0.25.
Date dateFromTimespec(int64_t seconds, int64_t nanoseconds) {
    return Date::from1970Interval(static_cast<double>(seconds) + static_cast<double>(nanoseconds) / 1e9);
}

// write() may take only part of the data, so it is repeated from where it stopped. On failure
// errno is left for the caller to read.
bool writeAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

Error notRegularError(const std::string& path) {
    return Error(kFoundationErrorDomain, FileReadUnknown, "Could not read \"" + path + "\": not a regular file",
                 {{kFilePathErrorKey, path}});
}

Error tooLargeError(const std::string& path, uint64_t maxSize) {
    return Error(kFoundationErrorDomain, FileReadTooLarge,
                 "Could not read \"" + path + "\": larger than " + std::to_string(maxSize) + " bytes",
                 {{kFilePathErrorKey, path}});
}

// Reads a plain file to its end, never more than maxSize bytes (it may grow while read).
std::optional<std::string> readOpenFile(int fd, const struct stat& st, const std::string& path, uint64_t maxSize,
                                        Error* error) {
    std::string out;
    // The size is only a hint for the allocation; the loop reads until end of file, whatever was
    // reported.
    if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    char buffer[1 << 16];
    while (true) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail(error, errno, path, false, "Could not read");
            return std::nullopt;
        }
        if (got == 0) break;
        // Tested before appending, so the result stays within the limit. With maxSize 100000, a
        // first read of 65536 bytes passes and a second of 34465 would make 100001, which fails.
        if (out.size() + static_cast<size_t>(got) > maxSize) {
            if (error) *error = tooLargeError(path, maxSize);
            return std::nullopt;
        }
        out.append(buffer, static_cast<size_t>(got));
    }
    return out;
}

// Narrows a file open to others to its owner, unless the owner made it read-only or it was reached through a
// link: then someone chose how it stands.
void makeFilePrivate(int fd, const struct stat& st, const std::string& path) {
    // Nothing to do when group and others have no rights.
    if ((st.st_mode & 077) == 0) return;
    struct stat link {};
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) return;
    if ((st.st_mode & S_IWUSR) == 0 || st.st_uid != geteuid()) return;
    // Keeps the owner's bits alone: 0644 becomes 0600 and 0755 becomes 0700. A failure here is
    // logged and does not stop the read.
    if (fchmod(fd, st.st_mode & 0700) == 0)
        logWarning(kLogCategory, "Made " + path + " private to its owner (it was open to others)");
    else
        logError(kLogCategory, "Could not make " + path + " private: " + std::strerror(errno));
}

// Compares component by component, so "/database" is not inside "/data" as a plain prefix test
// would say. A folder counts as inside itself.
bool isInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty() && std::next(f) == folder.end()) break;  // a trailing slash
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

// Where a write to path lands: the links at the file resolved hop by hop (a dangling link names the file it
// would make) and its folder made canonical.
std::optional<std::filesystem::path> resolvedWriteTarget(const std::string& path, Error* error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path target = fs::absolute(path, ec).lexically_normal();
    if (ec) {
        fail(error, ec.value(), path, true, "Could not write");
        return std::nullopt;
    }
    // Follows one link per round and stops at a name that is no link or does not exist yet, which
    // is then the file to be made.
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        // Forty links are followed; one more gives ELOOP, which also ends a circle of links.
        if (hops == 40) {
            fail(error, ELOOP, path, true, "Could not write");
            return std::nullopt;
        }
        fs::path next = fs::read_symlink(target, ec);
        if (ec) {
            fail(error, ec.value(), path, true, "Could not write");
            return std::nullopt;
        }
        // A relative link is read from the folder that holds it: "../f" found at /data/x/link
        // leads to /data/f.
        target = (next.is_absolute() ? next : target.parent_path() / next).lexically_normal();
    }
    // The last name is known to be no link by now, so only the folder needs resolving; parts of it
    // that do not exist are kept as written.
    fs::path folder = fs::weakly_canonical(target.parent_path(), ec);
    if (ec) folder = target.parent_path();
    return folder / target.filename();
}

// True when the path as written lies in the data root but its resolved target does not. A path
// outside the root to begin with gives false.
bool leavesDataRoot(const std::string& path, const std::filesystem::path& target) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path root = fs::absolute(dataRootPath(), ec).lexically_normal();
    if (ec || !isInside(fs::absolute(path, ec).lexically_normal(), root)) return false;
    // The resolved target is compared with the resolved root. If the root /home/u/data is itself a
    // link to /mnt/d, a target /mnt/d/f still counts as inside.
    const fs::path realRoot = fs::weakly_canonical(root, ec);
    return !ec && !isInside(target, realRoot);
}

// Six letters or digits for a temporary file's name.
std::string randomSuffix() {
    // isAtomicWriteTemporaryName() expects six letters or digits, so length and alphabet must
    // change in both places.
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
    secureRandomBytes(bytes, sizeof bytes);
    std::string out;
    // The -1 leaves out the string's closing null, giving 62 characters: byte 200 gives 200 % 62 =
    // 14, the letter O.
    for (unsigned char b : bytes) out += kLetters[b % (sizeof kLetters - 1)];
    return out;
}

// Adds each name before what lies below it, as a path relative to `root`. lstat keeps links to
// folders from being entered, so a link to a parent cannot make the recursion endless. A subfolder
// that cannot be listed stays in the result with nothing below it.
void listInto(const std::string& root, const std::string& prefix, std::vector<std::string>& out) {
    auto names = contentsOfDirectory(prefix.empty() ? root : root + "/" + prefix);
    if (!names) return;
    for (const auto& name : *names) {
        std::string relative = prefix.empty() ? name : prefix + "/" + name;
        out.push_back(relative);
        struct stat st {};
        if (lstat((root + "/" + relative).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) listInto(root, relative, out);
    }
}

}  // namespace

// Maps errno to the code callers test for. `writing` picks between the read and the write code,
// but a missing item gives FileNoSuchFile either way; the original errno travels along in
// userInfo.
Error fileError(int posixCode, const std::string& path, bool writing, const std::string& what) {
    long long code;
    switch (posixCode) {
        case ENOENT:
        // A plain file in the middle of the path means the item cannot exist, so this counts as
        // missing too.
        case ENOTDIR: code = FileNoSuchFile; break;
        case EEXIST:
        case ENOTEMPTY: code = writing ? FileWriteFileExists : FileReadUnknown; break;
        case EACCES:
        case EPERM:
        case ELOOP: code = writing ? FileWriteNoPermission : FileReadNoPermission; break;
        default: code = writing ? FileWriteUnknown : FileReadUnknown; break;
    }
    std::string text = what + " \"" + path + "\": " + std::strerror(posixCode);
    return Error(kFoundationErrorDomain, code, text,
                 {{kFilePathErrorKey, path}, {kPOSIXCodeErrorKey, std::to_string(posixCode)}});
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isReplaceable(const std::string& path) {
    // Replacing by rename needs rights on the folder only, so a read-only file must be turned down
    // here explicitly, as must a folder or a device.
    if (::access(path.c_str(), F_OK) == 0 && (::access(path.c_str(), W_OK) != 0 || !isRegularFile(path))) return false;
    if (writeLeavesDataRoot(path)) return false;
    // Climbs to the nearest folder that exists: for /a/b/c/f with only /a present, /a is the one
    // tested. A bare name has an empty folder, which stands for the current one.
    std::string folder = deletingLastPathComponent(path);
    while (!folder.empty() && ::access(folder.c_str(), F_OK) != 0 && folder != "/") folder = deletingLastPathComponent(folder);
    return ::access(folder.empty() ? "." : folder.c_str(), W_OK) == 0;
}

bool writeLeavesDataRoot(const std::string& path) {
    // A path that cannot be resolved answers false here; the write itself then fails with the
    // reason.
    auto target = resolvedWriteTarget(path, nullptr);
    return target && leavesDataRoot(path, *target);
}

bool createDirectory(const std::string& path, bool withIntermediateDirectories, Error* error) {
    // Without intermediates an existing folder is an error (EEXIST); with them it counts as
    // success.
    if (!withIntermediateDirectories) {
        if (mkdir(path.c_str(), 0755) != 0) return fail(error, errno, path, true, "Could not create folder");
        return true;
    }
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return fail(error, ec.value(), path, true, "Could not create folder");
    // Makes sure that what now stands at the path is a folder, since an item of another kind may
    // have been there.
    if (!isDirectory(path)) return fail(error, EEXIST, path, true, "Could not create folder");
    return true;
}

// Does not replace: an existing target, even a dangling link, gives EEXIST.
bool moveItem(const std::string& from, const std::string& to, Error* error) {
    if (!lexists(from)) return fail(error, ENOENT, from, false, "Could not move");
    // renameat2 with RENAME_NOREPLACE refuses an existing target without a window between test and rename.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    int code = errno;
    // A rename cannot cross file systems, so the item is copied, and the source is removed only
    // after the whole copy succeeded.
    if (code == EXDEV) {
        if (!copyItem(from, to, error)) return false;
        return removeItem(from, error);
    }
    // EINVAL also comes from moving a folder into itself; the plain rename below then fails with
    // it again and it is reported.
    if (code == EINVAL || code == ENOSYS) {
        // File systems without RENAME_NOREPLACE.
        if (lexists(to)) return fail(error, EEXIST, to, true, "Could not move onto");
        if (std::rename(from.c_str(), to.c_str()) == 0) return true;
        code = errno;
    }
    // Names the path at fault: the target when it is in the way, else the source.
    return fail(error, code, code == EEXIST ? to : from, true, "Could not move");
}

bool copyItem(const std::string& from, const std::string& to, Error* error) {
    if (!lexists(from)) return fail(error, ENOENT, from, false, "Could not copy");
    if (lexists(to)) return fail(error, EEXIST, to, true, "Could not copy onto");
    std::error_code ec;
    // Links are copied as links, so the copy does not pull in what they point to.
    std::filesystem::copy(from, to,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks, ec);
    if (ec) return fail(error, ec.value(), from, true, "Could not copy");
    return true;
}

bool removeItem(const std::string& path, Error* error) {
    // remove_all takes a missing path for success, so that case is reported here. A link is
    // removed itself, not the item it names.
    if (!lexists(path)) return fail(error, ENOENT, path, true, "Could not remove");
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) return fail(error, ec.value(), path, true, "Could not remove");
    return true;
}

std::optional<std::vector<std::string>> contentsOfDirectory(const std::string& path, Error* error) {
    DIR* dir = opendir(path.c_str());
    if (!dir) {
        fail(error, errno, path, false, "Could not list");
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        // Left in, these two would send the recursive callers round in circles.
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    closedir(dir);
    // readdir gives no fixed order; sorting makes the listings and walks built on this repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::vector<std::string>> subpathsOfDirectory(const std::string& path, Error* error) {
    // Follows links, so the top folder may be reached through one, although links below it are not
    // entered.
    if (!isDirectory(path)) {
        fail(error, fileExists(path) ? ENOTDIR : ENOENT, path, false, "Could not list");
        return std::nullopt;
    }
    std::vector<std::string> out;
    listInto(path, "", out);
    return out;
}

namespace {

bool walkInto(const std::string& root, const std::string& prefix,
              const std::function<WalkStep(const DirectoryWalkItem&)>& visit) {
    auto names = contentsOfDirectory(prefix.empty() ? root : root + "/" + prefix);
    // An unreadable subfolder is passed over; walkDirectory() has already tested the top one.
    if (!names) return true;
    for (const auto& name : *names) {
        DirectoryWalkItem item;
        item.relativePath = prefix.empty() ? name : prefix + "/" + name;
        struct stat st {};
        if (lstat((root + "/" + item.relativePath).c_str(), &st) != 0) continue;  // gone meanwhile
        if (S_ISDIR(st.st_mode)) item.type = FileItemType::Folder;
        else if (S_ISREG(st.st_mode)) item.type = FileItemType::RegularFile;
        else if (S_ISLNK(st.st_mode)) item.type = FileItemType::SymbolicLink;
        // For a link this is the length of the path it holds, not the size of the file it names.
        item.size = static_cast<uint64_t>(st.st_size);
        WalkStep step = visit(item);
        // Only Continue leads into a folder. Any other answer skips what is below it, and the walk
        // goes on with the next name.
        if (item.type == FileItemType::Folder && step == WalkStep::Continue) walkInto(root, item.relativePath, visit);
    }
    return true;
}

}  // namespace

bool walkDirectory(const std::string& path, const std::function<WalkStep(const DirectoryWalkItem&)>& visit,
                   Error* error) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return fail(error, errno, path, false, "Could not list");
    if (!S_ISDIR(st.st_mode)) {
        // A link to a folder is walked as the folder it names only when it is the walk's own root.
        if (!S_ISLNK(st.st_mode) || !isDirectory(path)) return fail(error, ENOTDIR, path, false, "Could not list");
    }
    // walkInto() passes over a folder it cannot open, so the top one is opened once here to have
    // the failure reported.
    DIR* probe = opendir(path.c_str());
    if (!probe) return fail(error, errno, path, false, "Could not list");
    closedir(probe);
    return walkInto(path, "", visit);
}

// Copies through a temporary beside `to` and renames it in, so `to` does not appear half written.
// The source's mode is not carried over: the copy gets the usual mode for new files. With
// `replace`, a link at `to` is itself replaced, unlike in writeFileAtomically(), which writes to
// the file it names.
bool copyRegularFile(const std::string& from, const std::string& to, bool replace, Error* error,
                     const std::function<void()>& midway) {
    // O_NOFOLLOW refuses a link at the source, and O_NONBLOCK keeps the open of a FIFO from
    // waiting for a writer.
    int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) return fail(error, errno, from, false, "Could not copy");
    struct stat st {};
    // Asks the descriptor, not the path, so the answer holds for the very file that is read below.
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        if (error) *error = notRegularError(from);
        return false;
    }
    // Spares a useless copy; moveItem() tests again at the end, as an item may appear meanwhile.
    if (!replace && lexists(to)) {
        ::close(in);
        return fail(error, EEXIST, to, true, "Could not copy onto");
    }
    std::filesystem::path target(to);
    // The temporary must lie in the target's own folder, because a rename works only within one
    // file system.
    const std::string directory = target.has_parent_path() ? target.parent_path().string() : std::string(".");
    std::string temporary;
    int out = -1;
    for (int attempt = 0; out < 0 && attempt < 100; ++attempt) {
        // For /x/photo.jpg this makes a name like /x/.photo.jpg.tmp-aB3dE9.
        temporary = directory + "/." + target.filename().string() + ".tmp-" + randomSuffix();
        out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        // Only a name already taken is worth another try; any other failure would come back each
        // time.
        if (out < 0 && errno != EEXIST) break;
    }
    if (out < 0) {
        int code = errno;
        ::close(in);
        return fail(error, code, to, true, "Could not copy onto");
    }
    bool ok = true;
    int code = 0;
    char buffer[1 << 16];
    bool midwayRun = false;
    for (;;) {
        ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ok = false;
            code = errno;
            break;
        }
        if (got == 0) break;
        if (!writeAll(out, buffer, static_cast<size_t>(got))) {
            ok = false;
            code = errno;
            break;
        }
        // Runs once, after the first block is written, while `to` is still untouched. An empty
        // source does not reach it.
        if (midway && !midwayRun) {
            midwayRun = true;
            midway();
        }
    }
    ::close(in);
    // The data must be on the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (ok && fsync(out) != 0) {
        ok = false;
        code = errno;
    }
    // Closed even after a failure, but an earlier error keeps its code.
    if (::close(out) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return fail(error, code, to, true, "Could not copy onto");
    }
    Error moveError;
    if (replace) {
        struct stat existing {};
        if (lstat(to.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
            ::unlink(temporary.c_str());
            return fail(error, EISDIR, to, true, "Could not copy onto");
        }
        if (std::rename(temporary.c_str(), to.c_str()) != 0) {
            code = errno;
            ::unlink(temporary.c_str());
            return fail(error, code, to, true, "Could not copy onto");
        }
    } else if (!moveItem(temporary, to, &moveError)) {
        ::unlink(temporary.c_str());
        if (error) *error = moveError;
        return false;
    }
    // Makes the rename itself durable. A failure here is not reported, since the copy already has
    // its name.
    int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

std::optional<uint64_t> fileSize(const std::string& path, Error* error) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        fail(error, errno, path, false, "Could not read attributes of");
        return std::nullopt;
    }
    return static_cast<uint64_t>(st.st_size);
}

std::optional<Date> creationDate(const std::string& path, Error* error) {
    struct statx stx {};
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &stx) != 0) {
        fail(error, errno, path, false, "Could not read attributes of");
        return std::nullopt;
    }
    // Not every file system records a birth time; the mask tells whether this one did. If not, the
    // modification time stands in.
    if (stx.stx_mask & STATX_BTIME) return dateFromTimespec(stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec);
    return dateFromTimespec(stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec);
}

std::optional<Date> modificationDate(const std::string& path, Error* error) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        fail(error, errno, path, false, "Could not read attributes of");
        return std::nullopt;
    }
    return dateFromTimespec(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

bool setModificationDate(const std::string& path, Date date, Error* error) {
    double seconds = date.timeIntervalSince1970();
    // floor, not truncation, because the nanoseconds must not be negative: -0.25 becomes -1 s and
    // 750000000 ns.
    double whole = std::floor(seconds);
    struct timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time as it is; the seconds beside it are then ignored.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(whole);
    times[1].tv_nsec = static_cast<long>((seconds - whole) * 1e9);
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return fail(error, errno, path, true, "Could not set date of");
    return true;
}

bool writeFileAtomically(const std::string& path, std::string_view contents, Error* error) {
    return writeFileAtomically(path, contents, AtomicWriteOptions{}, error);
}

namespace {

// A written temporary beside its target, not yet renamed in.
struct WrittenTemporary {
    std::string temporary;
    // The resolved target, which differs from the caller's path when that goes through a link.
    // Error messages name the caller's path instead.
    std::string file;
    std::string directory;
};

// Every check of writeFileAtomically, then the contents into a new temporary beside the target, flushed when
// asked; nothing is left behind on failure.
std::optional<WrittenTemporary> writeTemporary(const std::string& path, std::string_view contents,
                                               const AtomicWriteOptions& options, bool flush, Error* error) {
    struct stat link {};
    if (options.refuseSymbolicLink && lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
        return fail(error, ELOOP, path, true, "Refused to write over a symbolic link at"), std::nullopt;
    auto target = resolvedWriteTarget(path, error);
    if (!target) return std::nullopt;
    // A link inside the data root must not carry a write out of it.
    if (leavesDataRoot(path, *target)) {
        logError(kLogCategory, "Refused to write " + path + " through a link that leads out of the data folder");
        return fail(error, EACCES, path, true, "Refused to write out of the data folder through a link at"), std::nullopt;
    }
    const std::string file = target->string();
    // The target has its links resolved, so lstat describes the file that will be replaced.
    struct stat existing {};
    const bool exists = lstat(file.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode))
        return fail(error, S_ISDIR(existing.st_mode) ? EISDIR : EACCES, path, true, "Refused to write over a special file at"),
               std::nullopt;
    // Stays unset for a new file without a requested mode. Otherwise an existing file passes on
    // its permissions, and a requested mode overrides them; the mask drops the file type bits, so
    // 0100644 becomes 0644.
    std::optional<mode_t> mode;
    if (exists) mode = existing.st_mode & 07777;
    if (options.mode) mode = static_cast<mode_t>(*options.mode & 07777);

    // A file of a known mode starts private and is given its mode once written; a new one is made as the
    // process makes any file, its umask (and the folder's default ACL) applied by the kernel.
    const std::string directory = target->parent_path().string();
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = directory + "/." + target->filename().string() + ".tmp-" + randomSuffix();
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return fail(error, errno, path, true, "Could not write"), std::nullopt;

    bool ok = writeAll(fd, contents.data(), contents.size());
    // fchmod is not subject to the umask, unlike the mode given to open().
    if (ok && mode && fchmod(fd, *mode) != 0) {
        // Asked for, the mode must hold; kept, it gives way to a file system that has no modes.
        if (options.mode) ok = false;
        else logWarning(kLogCategory, "The file system keeps its own mode for " + path + ": " + std::strerror(errno));
    }
    // Unflushed, its write-back starts now, so the batch's flush later mostly waits for it.
    if (ok && !flush) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    ok = ok && (!flush || fsync(fd) == 0);
    // No other call runs between a failing step and this line, so errno still belongs to that
    // step; it is used only when `ok` is false.
    int code = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return fail(error, code, path, true, "Could not write"), std::nullopt;
    }
    return WrittenTemporary{temporary, file, directory};
}

// Either the target has the new contents under its name or the temporary is gone. errno is saved
// first because unlink may change it.
bool placeTemporary(const WrittenTemporary& written, const std::string& path, Error* error) {
    if (std::rename(written.temporary.c_str(), written.file.c_str()) == 0) return true;
    const int code = errno;
    ::unlink(written.temporary.c_str());
    return fail(error, code, path, true, "Could not write");
}

// Makes renames in the folder durable.
void flushFolder(const std::string& directory) {
    // Failures are passed over: the files already have their names, and only the moment this
    // reaches the disk is left open.
    int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        ::close(dirFd);
    }
}

}  // namespace

// The order matters: contents flushed, then renamed, then the folder flushed. A reader of the path
// finds the old contents or the new, not a mixture.
bool writeFileAtomically(const std::string& path, std::string_view contents, const AtomicWriteOptions& options,
                         Error* error) {
    auto written = writeTemporary(path, contents, options, true, error);
    if (!written || !placeTemporary(*written, path, error)) return false;
    flushFolder(written->directory);
    return true;
}

// A batch given up before commit() leaves no temporaries behind; after a commit the list is empty
// and this does nothing.
AtomicFileBatch::~AtomicFileBatch() { discard(); }

void AtomicFileBatch::discard() {
    for (const auto& each : written_) ::unlink(each.temporary.c_str());
    written_.clear();
}

// Leaves the target as it is until commit(). A path added twice gets two temporaries, and the
// later one wins because they are renamed in order.
bool AtomicFileBatch::add(const std::string& path, std::string_view contents, Error* error) {
    auto one = writeTemporary(path, contents, AtomicWriteOptions{}, false, error);
    if (!one) return false;
    written_.push_back({one->temporary, one->file, one->directory, path, true});
    return true;
}

// Holds the whole source in memory while copying it. A link at `from` is refused, and the source's
// mode is not carried over.
bool AtomicFileBatch::addCopy(const std::string& from, const std::string& to, bool replace, Error* error) {
    FileReadOptions reading;
    // Lifts the size limit for copies.
    reading.maxSize = UINT64_MAX;
    reading.followLinks = false;
    auto contents = readRegularFile(from, reading, error);
    if (!contents) return false;
    // An item in the way fails now, as the copy would, not only at the commit.
    if (!replace && lexists(to)) return fail(error, EEXIST, to, true, "Could not copy onto");
    auto one = writeTemporary(to, *contents, AtomicWriteOptions{}, false, error);
    if (!one) return false;
    // With `replace` false, commit() places the file by moveItem(), which tests for an item in the
    // way once more.
    written_.push_back({one->temporary, one->file, one->directory, to, replace});
    return true;
}

// Flushes each of `paths` to the disk; the first failure's errno and path, if any. A few threads at once: the
// disk's cache flushes of concurrent syncs are merged, where one after another each waits for its own.
static std::optional<std::pair<int, std::string>> flushFiles(const std::vector<std::string>& paths) {
    std::atomic<size_t> next{0};
    std::mutex guard;
    std::optional<std::pair<int, std::string>> failure;
    auto work = [&] {
        // The shared counter hands each index to exactly one thread, so no path is flushed twice
        // or left out.
        for (size_t i; (i = next++) < paths.size();) {
            const int fd = ::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            // Flushing acts on the file, not the descriptor, so opening it for reading is enough.
            const bool flushed = fd >= 0 && ::fdatasync(fd) == 0;
            const int code = errno;
            if (fd >= 0) ::close(fd);
            if (!flushed) {
                std::lock_guard lock(guard);
                // Keeps the failure that was recorded first, which need not be the first in the
                // list. The other files are still flushed.
                if (!failure) failure = std::make_pair(code, paths[i]);
            }
        }
    };
    constexpr size_t kFlushThreads = 8;
    std::vector<std::thread> helpers;
    try {
        // Starts at 1 because the calling thread works too: 3 paths make 2 helpers, 20 paths make
        // 7. The exception must be caught here, since destroying helpers that are still running
        // would end the program.
        for (size_t t = 1; t < std::min(kFlushThreads, paths.size()); ++t) helpers.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer helpers only make it slower.
    }
    work();
    // The helpers use this function's locals by reference, so they must end before it returns.
    for (auto& helper : helpers) helper.join();
    return failure;
}

// Two stages: if flushing fails, no target has been touched; if a rename fails, the files placed
// before it stay. placed_ counts those, in the order they were added.
bool AtomicFileBatch::commit(Error* error) {
    placed_ = 0;
    if (written_.empty()) return true;
    // Every temporary is on the disk before any of them takes its name. Only the batch's own files are
    // flushed, never the whole file system with whatever other programs left dirty.
    std::set<std::string> folders;
    std::vector<std::string> temporaries;
    for (const auto& each : written_) {
        folders.insert(each.directory);
        temporaries.push_back(each.temporary);
    }
    if (auto failure = flushFiles(temporaries)) {
        discard();
        return fail(error, failure->first, failure->second, true, "Could not flush the file written at");
    }
    placed_ = 0;
    bool placed = true;
    // After the first failure the rest are only cleaned up: if the third of five fails, placed_ is
    // 2 and three temporaries are removed.
    for (const auto& each : written_) {
        if (placed) {
            if (each.replace) {
                placed = std::rename(each.temporary.c_str(), each.file.c_str()) == 0;
                if (!placed) fail(error, errno, each.path, true, "Could not write");
            } else {
                placed = moveItem(each.temporary, each.file, error);
            }
            if (placed) {
                ++placed_;
                continue;
            }
        }
        ::unlink(each.temporary.c_str());
    }
    // The temporaries are renamed or removed by now, so discard() must not go over them again.
    written_.clear();
    // Done after a partial failure too, for the files that were placed. The set has each folder
    // flushed once.
    for (const auto& folder : folders) flushFolder(folder);
    return placed;
}

// A failed add returns before any target is touched, and the batch's destructor removes the
// temporaries written so far.
bool writeFilesAtomically(const std::vector<std::pair<std::string, std::string_view>>& files, Error* error) {
    AtomicFileBatch batch;
    for (const auto& [path, contents] : files)
        if (!batch.add(path, contents, error)) return false;
    return batch.commit(error);
}

bool writeFileAtomically(const std::string& path, const Bytes& contents, Error* error) {
    return writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(contents.data()), contents.size()),
                               error);
}

bool isAtomicWriteTemporaryName(std::string_view name) {
    constexpr std::string_view suffix = ".tmp-";
    constexpr size_t randomPart = 6;
    // The shortest match has 13 characters: the dot, one of the file's name, five of the suffix
    // and six random ones, as in ".a.tmp-Ab12Cd".
    if (name.size() < 1 + 1 + suffix.size() + randomPart || name.front() != '.') return false;
    std::string_view tail = name.substr(name.size() - randomPart - suffix.size());
    if (tail.substr(0, suffix.size()) != suffix) return false;
    for (char c : tail.substr(suffix.size()))
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

// Looks at the folder itself, not below it; one that cannot be listed gives an empty result.
// Temporaries of a write in progress or of an uncommitted batch match as well, so call it when
// neither has files in this folder.
std::vector<std::string> removeAtomicWriteLeftovers(const std::string& folder) {
    std::vector<std::string> removed;
    for (const auto& name : contentsOfDirectory(folder).value_or(std::vector<std::string>{})) {
        if (!isAtomicWriteTemporaryName(name)) continue;
        std::string path = folder + "/" + name;
        struct stat st {};
        // Only plain files are ours; a folder or a link of that name is left alone.
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.c_str()) == 0)
            removed.push_back(name);
    }
    return removed;
}

std::optional<std::string> readRegularFile(const std::string& path, const FileReadOptions& options, Error* error) {
    // Without O_NONBLOCK a FIFO's open waits for a writer that may never come.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (options.followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        int code = errno;
        struct stat st {};
        // With O_NOFOLLOW, a link as the last name fails to open with ELOOP; when links are
        // followed, the same code is an ordinary failure.
        if (code == ELOOP && !options.followLinks) {
            logError(kLogCategory, "Refused to read through the symbolic link " + path);
            fail(error, code, path, false, "Refused to read through a symbolic link at");
        } else if ((options.followLinks ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) == 0 &&
                   !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
            // A socket, or a device without its driver, cannot even be opened.
            if (error) *error = notRegularError(path);
        } else {
            fail(error, code, path, false, "Could not read");
        }
        return std::nullopt;
    }
    struct stat st {};
    // Stays empty on each failing branch, so all of them share the one close and return below.
    std::optional<std::string> text;
    if (fstat(fd, &st) != 0) {
        fail(error, errno, path, false, "Could not read");
    } else if (S_ISDIR(st.st_mode)) {
        // A folder opens for reading without complaint, so it has to be turned away here.
        fail(error, EISDIR, path, false, "Could not read");
    } else if (!S_ISREG(st.st_mode)) {
        if (error) *error = notRegularError(path);
    } else if (static_cast<uint64_t>(st.st_size) > options.maxSize) {
        if (error) *error = tooLargeError(path, options.maxSize);
    } else {
        // Narrows the rights on the open descriptor before the contents are read.
        if (options.makePrivate) makeFilePrivate(fd, st, path);
        text = readOpenFile(fd, st, path, options.maxSize, error);
    }
    ::close(fd);
    return text;
}

std::optional<std::string> contentsOfPrivateFile(const std::string& path, bool followLinks, Error* error,
                                                 uint64_t maxSize) {
    return readRegularFile(path, {.maxSize = maxSize, .followLinks = followLinks, .makePrivate = true}, error);
}

std::optional<std::string> stringWithContentsOfFile(const std::string& path, Error* error, uint64_t maxSize) {
    return readRegularFile(path, {.maxSize = maxSize}, error);
}

std::optional<Bytes> contentsOfFile(const std::string& path, Error* error, uint64_t maxSize) {
    auto text = stringWithContentsOfFile(path, error, maxSize);
    if (!text) return std::nullopt;
    return Bytes(text->begin(), text->end());
}

// Trailing slashes do not count: "/a/b/" gives "b". The root gives "/" and an empty path stays
// empty.
std::string lastPathComponent(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    auto slash = trimmed.rfind('/');
    if (slash == std::string::npos || trimmed == "/") return trimmed;
    return trimmed.substr(slash + 1);
}

// "/a/b/" gives "/a", "/a" gives "/", and a bare name gives the empty string. The root gives
// itself, so a loop climbing by this must stop at "/", as isReplaceable() does.
std::string deletingLastPathComponent(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    auto slash = trimmed.rfind('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return trimmed.substr(0, slash);
}

}  // namespace foundation
