#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/core/MoodAppDelegate.h"
#include "platform/foundation/Paths.h"
#include "platform/shell/CommandLine.h"
#include "platform/shell/DesktopShell.h"
#include "platform/shell/ShellSupport.h"

namespace {
// The exit status of a second start on a data folder that a running program holds.
constexpr int kAlreadyRunningStatus = 3;
}  // namespace

int main(int argc, char** argv) {
    shell::CommandLine commandLine;
    try {
        commandLine = shell::parseCommandLine(argc, argv);
    } catch (const shell::ShellError& error) {
        std::fprintf(stderr, "%s\nTry %s --help\n", error.what(), argv[0]);
        return shell::kUsageStatus;
    }
    if (commandLine.help) {
        std::fputs(shell::usageText(argv[0]).c_str(), stdout);
        return 0;
    }
    if (commandLine.version) {
        std::printf("mooddiary %s\n", MOODDIARY_VERSION);
        std::printf("data root: %s\n", foundation::dataRootPath().c_str());
        return foundation::ensureDataRoot() ? 0 : 1;
    }
    // A start-up failure goes to stderr always and, for a person at a window, into a message box too.
    const auto fatal = [&](const std::string& message, int status) {
        std::fprintf(stderr, "%s\n", message.c_str());
        if (!commandLine.headless) {
            // Before any window, SDL's message box tries Wayland first and gives up without one: on X it is
            // pointed at X.
            if (!std::getenv("WAYLAND_DISPLAY")) setenv("SDL_VIDEODRIVER", "x11", 0);
            shell::DesktopShell::showMessageBox("Mood diary cannot start", message);
        }
        return status;
    };
    if (!foundation::ensureDataRoot())
        return fatal("Cannot create the data root " + foundation::dataRootPath(), 1);
    // One program per data folder: the lock lasts as long as this process (the kernel drops it at death).
    const std::string lockPath = foundation::libraryDirectoryPath() + "/.lock";
    int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // A folder that can only be read: its lock is taken if it is there; without one no program can write
    // into the folder, so both may read it.
    if (lock < 0 && (errno == EACCES || errno == EROFS)) {
        lock = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (lock < 0 && errno == ENOENT) lock = -2;
    }
    if (lock == -1)
        return fatal("Cannot open the lock " + lockPath + ": " + std::strerror(errno), 1);
    if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return fatal("The diary in " + foundation::dataRootPath() +
                             " is open in another mood diary already; close that one first.",
                         kAlreadyRunningStatus);
        return fatal("Cannot lock " + lockPath + ": " + std::strerror(errno), 1);
    }
    return shell::runApplication(commandLine, [] { return std::make_shared<MoodAppDelegate>(); });
}
