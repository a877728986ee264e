/*
 * Parses the command line, answers the help and version options itself, and otherwise hands
 * shell::runApplication a factory for the app delegate once the data root exists.
 */
#include <cstdio>
#include <memory>
#include <string>

#include "app/core/MoodAppDelegate.h"
#include "platform/foundation/Paths.h"
#include "platform/shell/CommandLine.h"
#include "platform/shell/ShellSupport.h"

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
        // The version option ensures the data root too, so a status of 1 means the folder printed
        // above could not be made ready.
        return foundation::ensureDataRoot() ? 0 : 1;
    }
    if (!foundation::ensureDataRoot()) {
        std::fprintf(stderr, "Cannot create the data root %s\n", foundation::dataRootPath().c_str());
        return 1;
    }
    return shell::runApplication(commandLine, [] { return std::make_shared<MoodAppDelegate>(); });
}
