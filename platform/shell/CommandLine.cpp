/*
 * Turns the program's arguments into a checked CommandLine and carries it out as one run of the
 * app. Parsing comes first and throws ShellError on bad input, and running relies on what it
 * checked, such as a location that parses. A run stores the settings, then takes one of two paths:
 * a headless driver that runs a script or writes one frame, or a desktop window that loops until
 * it quits. On both paths the clock and a given location are in place before the delegate
 * launches, and a ShellError becomes a line on stderr and status 1.
 */
#include "platform/shell/CommandLine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string_view>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/services/DesktopNotifications.h"
#include "platform/services/GeoClueLocationService.h"
#include "platform/services/LocationManager.h"
#include "platform/services/OAuthLoopbackFlow.h"
#include "platform/ui/SignInBrowser.h"
#include "platform/services/ServiceSettings.h"
#include "platform/shell/DesktopShell.h"
#include "platform/shell/HeadlessDriver.h"
#include "platform/shell/Script.h"

namespace shell {

// Options are read from left to right, so a repeated option overwrites its earlier value, while
// each --setting is added to the list. Checks that involve several options wait until the loop is
// done, which lets them come in any order.
CommandLine parseCommandLine(int argc, const char* const argv[]) {
    CommandLine result;
    for (int n = 1; n < argc; ++n) {
        std::string_view argument = argv[n];
        std::optional<std::string_view> attached;
        // Only the first "=" splits, and only after "--": "--setting=KEY=a=b" gives the option
        // "--setting" and the attached value "KEY=a=b".
        if (const auto equals = argument.find('='); argument.starts_with("--") && equals != std::string_view::npos) {
            attached = argument.substr(equals + 1);
            argument = argument.substr(0, equals);
        }
        const auto value = [&]() -> std::string {
            if (attached) return std::string(*attached);
            // The next argument is taken whatever it looks like, so "--profile --headless" reads
            // "--headless" as the profile's name. Advancing n keeps the loop from reading the
            // value again as an option.
            if (n + 1 >= argc) throw ShellError(std::string(argument) + " needs a value");
            return argv[++n];
        };
        const auto flag = [&](bool& target) {
            if (attached) throw ShellError(std::string(argument) + " takes no value");
            target = true;
        };
        if (argument == "--profile") {
            result.profile = value();
            // Called only for its exception: an unknown name fails here, before anything is stored
            // or launched.
            deviceProfileNamed(result.profile);
        } else if (argument == "--zoom") {
            const std::string text = value();
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result.zoom);
            // The end check refuses trailing text such as "2x", and the negated comparison also
            // refuses NaN. Zero is refused because it stands for the default zoom. The upper and
            // lower limits are checked later, by DesktopShell's constructor.
            if (error != std::errc() || end != text.data() + text.size() || !(result.zoom > 0))
                throw ShellError("--zoom needs a positive number, not \"" + text + "\"");
        } else if (argument == "--screenshot") {
            result.screenshot = value();
            if (result.screenshot.empty()) throw ShellError("--screenshot needs a file name");
        } else if (argument == "--location") {
            result.location = value();
            if (!services::FixedLocationService::parse(result.location))
                throw ShellError("--location needs LAT,LON or LAT,LON,ACCURACY in degrees and metres, not \"" +
                                 result.location + "\"");
        } else if (argument == "--script") {
            result.script = value();
            if (result.script.empty()) throw ShellError("--script needs a file name");
        } else if (argument == "--after") {
            const std::string text = value();
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result.after);
            // A negative number must not get through, since the field's -1 means that no time was
            // given. NaN fails the negated comparison and infinity the upper limit.
            if (error != std::errc() || end != text.data() + text.size() || !(result.after >= 0) || result.after > 3600)
                throw ShellError("--after needs a number of seconds from 0 to 3600, not \"" + text + "\"");
        } else if (argument == "--setting") {
            const std::string text = value();
            const auto equals = text.find('=');
            const auto& keys = services::ServiceSettings::settableKeys();
            // The key ends at the first "=", so the value may hold further ones or be empty. An
            // unknown key is answered with the list of those allowed.
            if (equals == std::string::npos || std::find(keys.begin(), keys.end(), text.substr(0, equals)) == keys.end()) {
                std::string names;
                for (const auto& key : keys) names += (names.empty() ? "" : ", ") + key;
                throw ShellError("--setting needs KEY=VALUE with KEY one of " + names);
            }
            result.settings.emplace_back(text.substr(0, equals), text.substr(equals + 1));
        } else if (argument == "--headless") {
            flag(result.headless);
        } else if (argument == "--help" || argument == "-h") {
            flag(result.help);
        } else if (argument == "--version") {
            flag(result.version);
        } else {
            throw ShellError("Unknown option \"" + std::string(argv[n]) + "\"");
        }
    }
    // Asking for help or the version skips the checks below, so "--help --headless" is accepted.
    // Errors found inside the loop still throw.
    if (result.help || result.version) return result;
    // The two emptiness tests are equal when neither file is given and also when both are, so
    // exactly one of them passes.
    if (result.headless && result.screenshot.empty() == result.script.empty())
        throw ShellError("--headless needs either --screenshot <file.png> or --script <file>");
    if (!result.headless && (!result.screenshot.empty() || !result.script.empty()))
        throw ShellError("--screenshot and --script work with --headless only");
    // After the two checks above, a screenshot name implies a headless run, so this test alone
    // also turns down --after with a script or a window.
    if (result.after >= 0 && result.screenshot.empty()) throw ShellError("--after works with --screenshot only");
    return result;
}

// Profile names are padded to a column of 24 characters: a name of 10 gets 14 spaces, and one of
// 24 or more gets a single space.
std::string usageText(const std::string& program) {
    std::string profiles;
    for (const auto& profile : ui::deviceProfiles())
        profiles += "    " + profile.name + std::string(profile.name.size() < 24 ? 24 - profile.name.size() : 1, ' ') +
                    profile.description + "\n";
    return "Usage: " + program +
           " [--profile <name>] [--zoom <factor>] [--location LAT,LON[,ACCURACY]] [--setting KEY=VALUE ...]\n"
           "       " + program + " --headless --screenshot <file.png> [--after <seconds>] [--profile <name>] [--location ...]\n"
           "       " + program + " --headless --script <file> [--profile <name>] [--location ...]\n"
           "       " + program + " --help | --version\n\n"
           "  --profile <name>     the device to show (default " + ui::kDefaultDeviceProfile + ")\n"
           "  --zoom <factor>      window pixels per point (default: fits a 1080-pixel-high screen)\n"
           "  --location <place>   a fixed position, authorised, in degrees (and metres of accuracy, default 10)\n"
           "  --setting KEY=VALUE  stores a service's key, secret or address before the launch (empty: removes it);\n"
           "                       KEY is one of the Service... settings (the secret goes into the keychain)\n"
           "  --headless           no window, on the app's own clock\n"
           "  --screenshot <file>  launch, write the frame once the launch has settled (PNG at the device's scale)\n"
           "  --after <seconds>    take that frame this many app-clock seconds after the launch instead\n"
           "  --script <file>      launch and run the commands of the file, one a line:\n"
           "                       tap ID | tap X Y | drag X1 Y1 X2 Y2 SECONDS | type TEXT | key NAME |\n"
           "                       wait SECONDS | shot FILE.png | expect ID | expect-not ID   (# comments)\n\n"
           "In the window:\n" + DesktopShell::shortcutsHelp() + "\nProfiles:\n" + profiles;
}

namespace {
void installFixedLocation(const CommandLine& commandLine) {
    if (commandLine.location.empty()) return;
    // The result is used without a test because parseCommandLine has already parsed the same text.
    // A CommandLine filled in by other means must keep to that.
    const auto fix = services::FixedLocationService::parse(commandLine.location);
    services::LocationService::setCurrent(
        std::make_shared<services::FixedLocationService>(fix->coordinate, fix->horizontalAccuracy));
}
// $MOODDIARY_START_TIME (seconds since 1970) starts the clock of either run at that instant, so a window
// test and the headless run it is compared with show the same dates and times.
std::optional<foundation::Date> startTime() {
    const char* text = std::getenv("MOODDIARY_START_TIME");
    // An empty variable counts as unset.
    if (!text || !*text) return std::nullopt;
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    // The calendar's years 1970 to 9999: far beyond them date arithmetic stops meaning anything (and once
    // took the launch into an endless loop).
    constexpr double kLatest = 253402300799;  // 9999-12-31T23:59:59Z
    // Text without a number leaves end at its first character, which is not the terminator, so it
    // is refused like trailing text. strtod also reads "nan" and "inf" and returns infinity on
    // overflow, hence the finite test.
    if (*end != '\0' || !std::isfinite(seconds) || seconds < 0 || seconds > kLatest)
        throw ShellError("MOODDIARY_START_TIME needs seconds since 1970, from 0 to 253402300799 (the years 1970 to 9999)");
    return foundation::Date::from1970Interval(seconds);
}
}  // namespace

int runApplication(const CommandLine& commandLine, const DelegateFactory& makeDelegate) {
    // Stops at the first setting that fails, and those before it stay stored. The message names
    // the key but not the value, which may be a secret.
    for (const auto& [key, value] : commandLine.settings) {
        foundation::Error error;
        if (!services::ServiceSettings::store(key, value, &error)) {
            std::fprintf(stderr, "Cannot store %s: %s\n", key.c_str(), error.localizedDescription().c_str());
            return 1;
        }
    }
    // Sign-ins open in the browser of the settings.
    ui::setSignInLauncher(services::launchSignInBrowser);
    try {
        if (commandLine.headless) {
            // Without a start time the driver's clock begins at the present moment.
            HeadlessDriver driver({.profile = commandLine.profile, .start = startTime().value_or(foundation::Date::now())});
            installFixedLocation(commandLine);
            driver.launch(makeDelegate());
            // The launch settles before the first command, so the script starts from a quiet
            // screen. Its result becomes the exit status.
            if (!commandLine.script.empty()) {
                driver.settle();
                return runScript(driver, commandLine.script, std::cerr);
            }
            // Zero is a valid time and advances by nothing, where a negative one waits for the
            // launch to settle.
            if (commandLine.after >= 0) driver.advance(commandLine.after);
            else driver.settle();
            driver.writeScreenshot(commandLine.screenshot);
            return 0;
        }
        // The process clock is replaced before the shell exists, so the launch and the loop's
        // timers read the shifted time from the start.
        if (const auto start = startTime()) foundation::setProcessClock(std::make_shared<foundation::ShiftedSystemClock>(*start));
        // A zoom of 5 passes the parser but not this constructor, which allows 0.25 to 4. Its
        // ShellError ends in the catch below with status 1.
        DesktopShell desktop({.profile = commandLine.profile, .zoom = commandLine.zoom});
        std::string error;
        // Without a display the run ends here, before the factory has been called.
        if (!desktop.open(&error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return DesktopShell::kNoDisplayStatus;
        }
        if (!commandLine.location.empty())
            installFixedLocation(commandLine);
        else
            services::LocationService::setCurrent(std::make_shared<services::GeoClueLocationService>());
        // Reminders due while the window is in the background show on the desktop.
        services::UserNotificationCenter::current()->setPresenter(
            std::make_shared<services::DesktopNotifications>(foundation::Bundle::main()->name()));
        // The location service and the presenter are set by now, so app code that runs during the
        // launch finds them. The launch must also come before run(), because until it returns a
        // quit signal ends the program at once.
        desktop.launch(makeDelegate());
        return desktop.run();
    } catch (const ShellError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}

}  // namespace shell
