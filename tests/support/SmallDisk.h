#pragma once
// Header only, free of gtest: a small disk of its own for a folder, to run the program out of room.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

// A tmpfs of `bytes` mounted over `folder` for the object's life (it needs root; mounted() tells, error()
// says why not), and a filler file on it that takes the room there is.
class SmallDisk {
public:
    static constexpr std::uint64_t kPage = 4096;  // what tmpfs allocates by

    SmallDisk(std::string folder, std::uint64_t bytes) : folder_(std::move(folder)) {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
            mounted_ = true;
        } else {
            error_ = std::strerror(errno);
        }
    }
    ~SmallDisk() {
        if (!mounted_) return;
        // A program that still holds a file there lets the mount go once it is done with it.
        if (::umount2(folder_.c_str(), 0) != 0) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    const std::string& folder() const { return folder_; }

    std::uint64_t freeBytes() const {
        struct statvfs facts {};
        return ::statvfs(folder_.c_str(), &facts) == 0 ? std::uint64_t(facts.f_bavail) * facts.f_frsize : 0;
    }
    // Takes all the room but `leave` bytes (rounded up to whole pages); false when the filler cannot do it.
    bool fill(std::uint64_t leave) {
        const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        std::vector<char> chunk(64 * 1024, 'f');
        for (;;) {
            const ssize_t wrote = ::write(fd, chunk.data(), chunk.size());
            if (wrote > 0) continue;
            if (wrote < 0 && errno == EINTR) continue;
            break;
        }
        struct stat facts {};
        bool ok = errno == ENOSPC && ::fstat(fd, &facts) == 0;
        const std::uint64_t pages = (std::uint64_t(facts.st_size) + kPage - 1) / kPage;
        const std::uint64_t freed = (leave + kPage - 1) / kPage;
        ok = ok && freed <= pages && ::ftruncate(fd, off_t((pages - freed) * kPage)) == 0;
        ::close(fd);
        return ok && freeBytes() == freed * kPage;
    }
    // Gives the room back.
    void empty() { ::unlink(filler().c_str()); }

private:
    std::string filler() const { return folder_ + "/filler"; }
    std::string folder_;
    bool mounted_ = false;
    std::string error_;
};

}  // namespace testsupport
