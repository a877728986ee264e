/*
 * Asks for free space, flushes a file system and swaps two items through Linux calls, turning
 * errno into an Error when the caller passed one.
 */
#include "platform/foundation/Volume.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "platform/foundation/FileManager.h"

namespace foundation {

std::optional<uint64_t> availableSpace(const std::string& path, Error* error) {
    struct statvfs facts {};
    if (::statvfs(path.c_str(), &facts) != 0) {
        if (error) *error = fileError(errno, path, false, "cannot ask the file system");
        return std::nullopt;
    }
    // The block count is in units of f_frsize; both are widened before multiplying.
    return static_cast<uint64_t>(facts.f_bavail) * static_cast<uint64_t>(facts.f_frsize);
}

bool syncFileSystem(const std::string& path, Error* error) {
    // Any descriptor on the file system will do for syncfs; O_NONBLOCK keeps the open from waiting
    // on a FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (error) *error = fileError(errno, path, true, "cannot open for flushing");
        return false;
    }
    const bool flushed = ::syncfs(fd) == 0;
    // Saved at once, because close may overwrite errno.
    const int code = errno;
    ::close(fd);
    if (!flushed && error) *error = fileError(code, path, true, "cannot flush the file system");
    return flushed;
}

bool exchangeItems(const std::string& first, const std::string& second, Error* error) {
    if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) != 0) {
        if (error) *error = fileError(errno, first, true, "cannot exchange with " + second);
        return false;
    }
    return true;
}

}  // namespace foundation
