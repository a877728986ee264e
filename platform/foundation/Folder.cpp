/*
 * Works on the entries of one directory through a descriptor held for the object's life, so later
 * changes depend on that descriptor and not on what its path names by then; the stored path only
 * feeds error texts and child paths. Methods taking an entry name accept a single path component,
 * checked before the system call. The calls that move, remove or redate an entry first look at its
 * type without following links, then act relative to the descriptor. Failures go through one
 * helper that turns an errno value into the caller's error.
 */
#include "platform/foundation/Folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"

namespace foundation {

namespace {

// Always returns false, so a failing bool method can report and leave in one statement; callers
// returning an optional ignore the result.
bool fail(Error* error, int code, const std::string& path, bool writing, const std::string& what) {
    if (error) *error = fileError(code, path, writing, what);
    return false;
}

// Without this check "../x" or "a/b" would let an *at call leave the held folder, since the kernel
// resolves each component.
bool isSingleName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Nanoseconds count forward even before 1970: 1.5 s before it is stored as -2 s and 500000000 ns,
// and the sum gives -1.5.
Date dateOf(const struct timespec& time) {
    return Date::from1970Interval(static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9);
}

// The folder, or -1 with errno set; a link at the name is ELOOP (O_DIRECTORY answers it with ENOTDIR first).
int openFolderAt(int at, const char* name) {
    // O_NOFOLLOW covers only the last component; links earlier in a longer path are still
    // followed.
    const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || errno != ENOTDIR) return fd;
    struct stat st {};
    // errno is set on both outcomes, so a failure of fstatat itself, say because the entry has
    // just gone, is still reported as ENOTDIR.
    errno = ::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
    return -1;
}

}  // namespace

std::optional<Folder> Folder::open(const std::string& path, Error* error) {
    const int fd = openFolderAt(AT_FDCWD, path.c_str());
    if (fd < 0) {
        fail(error, errno, path, false, "Could not open the folder");
        return std::nullopt;
    }
    return Folder(fd, path);
}

// Ownership of the descriptor moves along; -1 in the source keeps its destructor from closing it.
Folder::Folder(Folder&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

Folder& Folder::operator=(Folder&& other) noexcept {
    // Self-assignment would otherwise close the descriptor and then keep its number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

Folder::~Folder() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<Folder> Folder::subfolder(const std::string& name, bool create, Error* error) const {
    const std::string path = joinPath(path_, name);
    if (!isSingleName(name)) {
        fail(error, EINVAL, path, false, "Not a name in the folder");
        return std::nullopt;
    }
    int fd = openFolderAt(fd_, name.c_str());
    // Only a missing entry leads to creation; a link (ELOOP) or a file (ENOTDIR) falls through to
    // the error below.
    if (fd < 0 && errno == ENOENT && create) {
        // EEXIST is accepted because someone else may have made the entry since the first attempt;
        // the second open then decides whether it is a folder.
        if (::mkdirat(fd_, name.c_str(), 0700) != 0 && errno != EEXIST) {
            fail(error, errno, path, true, "Could not create the folder");
            return std::nullopt;
        }
        fd = openFolderAt(fd_, name.c_str());
    }
    if (fd < 0) {
        fail(error, errno, path, false, "Could not open the folder");
        return std::nullopt;
    }
    return Folder(fd, path);
}

std::vector<std::string> Folder::names() const {
    std::vector<std::string> names;
    // The listing gets a descriptor of its own: reading moves the descriptor's position.
    const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure gives an empty list, which the caller cannot tell from an empty folder.
    if (fd < 0) return names;
    DIR* dir = ::fdopendir(fd);
    // Once fdopendir succeeds the stream owns the descriptor and closedir closes it; only on
    // failure must it be closed here.
    if (!dir) {
        ::close(fd);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

bool Folder::contains(const std::string& name) const {
    struct stat st {};
    return isSingleName(name) && ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<Folder::FileFacts> Folder::regularFile(const std::string& name) const {
    struct stat st {};
    if (!isSingleName(name) || ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return FileFacts{static_cast<uint64_t>(st.st_size), dateOf(st.st_mtim)};
}

bool Folder::moveFile(const std::string& name, const Folder& to, const std::string& newName, Error* error) const {
    const std::string path = joinPath(path_, name);
    if (!isSingleName(name) || !isSingleName(newName)) return fail(error, EINVAL, path, true, "Not a name in the folder");
    // The second lookup only picks the error: ENOENT when nothing is there, EPERM for a link,
    // folder or other kind.
    if (!regularFile(name)) {
        if (!contains(name)) return fail(error, ENOENT, path, true, "Could not move");
        return fail(error, EPERM, path, true, "Not a regular file, not moved");
    }
    // The kernel tests for the target and renames in one step, so a taken name gives EEXIST and is
    // left as it was.
    if (::renameat2(fd_, name.c_str(), to.fd_, newName.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Only these two codes lead to the fallback; others, such as EXDEV between file systems, are
    // final.
    if (errno != EINVAL && errno != ENOSYS) return fail(error, errno, path, true, "Could not move");
    // A file system without the no-replace rename: a hard link fails just the same when the name is taken.
    if (::linkat(fd_, name.c_str(), to.fd_, newName.c_str(), 0) != 0) return fail(error, errno, path, true, "Could not move");
    // Until this succeeds the file has both names. If it fails, the new name is taken away again
    // so that the file stays where it was.
    if (::unlinkat(fd_, name.c_str(), 0) != 0) {
        // Saved first, because the clean-up call may overwrite errno.
        const int code = errno;
        ::unlinkat(to.fd_, newName.c_str(), 0);
        return fail(error, code, path, true, "Could not move");
    }
    return true;
}

bool Folder::removeFile(const std::string& name, Error* error) const {
    const std::string path = joinPath(path_, name);
    if (!isSingleName(name)) return fail(error, EINVAL, path, true, "Not a name in the folder");
    if (!regularFile(name)) {
        if (!contains(name)) return fail(error, ENOENT, path, true, "Could not remove");
        return fail(error, EPERM, path, true, "Not a regular file, not removed");
    }
    // With flags 0 a directory is refused, and a link put there after the check would itself be
    // removed, not its target.
    if (::unlinkat(fd_, name.c_str(), 0) != 0) return fail(error, errno, path, true, "Could not remove");
    return true;
}

bool Folder::setModificationDate(const std::string& name, Date date, Error* error) const {
    const std::string path = joinPath(path_, name);
    if (!isSingleName(name) || !regularFile(name)) return fail(error, ENOENT, path, true, "Could not set date of");
    const double seconds = date.timeIntervalSince1970();
    // Rounding down keeps the nanoseconds non-negative, as the call demands: -1.25 s becomes -2 s
    // and 750000000 ns, where truncation would give -1 s and a negative rest.
    const double whole = std::floor(seconds);
    struct timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time as it is.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(whole);
    times[1].tv_nsec = static_cast<long>((seconds - whole) * 1e9);
    if (::utimensat(fd_, name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(error, errno, path, true, "Could not set date of");
    return true;
}

}  // namespace foundation
