#pragma once
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"

namespace shell {

// What the program was asked to do.
struct CommandLine {
    std::string profile = ui::kDefaultDeviceProfile;
    double zoom = 0;  // 0: the shell's default for the profile
    bool headless = false;
    std::string screenshot;
    std::string location;  // "LAT,LON[,ACCURACY]": a fixed position; empty: the desktop's own service
    std::string script;
    // App-clock seconds after the launch at which --screenshot takes its frame; negative: once settled.
    double after = -1;
    bool help = false;
    bool version = false;
    // Service settings (keys and addresses) stored before the launch, in order.
    std::vector<std::pair<std::string, std::string>> settings;
};

// The exit status of a command line that cannot be understood.
inline constexpr int kUsageStatus = 64;

// Options: --profile <name>, --zoom <factor>, --headless --screenshot <file.png> [--after <seconds>],
// --headless --script <file>, --location LAT,LON[,ACCURACY], --setting KEY=VALUE (repeatable; one of
// ServiceSettings::settableKeys()), --help, --version; a value may also follow "=".
// Throws ShellError saying what is wrong (unknown option or profile, missing value, a number that is not
// one, --headless without --screenshot or --script or the other way round).
CommandLine parseCommandLine(int argc, const char* const argv[]);
std::string usageText(const std::string& program);

using DelegateFactory = std::function<std::shared_ptr<ui::ApplicationDelegate>()>;

// Runs the app the factory makes: headless to render its settled frame to the screenshot file or to run a
// script, else in the desktop window until it quits (Ctrl+Q, closing, SIGTERM or SIGINT). Failures are
// reported on stderr; answers the exit status (0, 1 for a failure, DesktopShell::kNoDisplayStatus
// without a display).
int runApplication(const CommandLine& commandLine, const DelegateFactory& makeDelegate);

}  // namespace shell
