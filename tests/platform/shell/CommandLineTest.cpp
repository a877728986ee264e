/*
 * Tests the command line in two ways: the parser is called directly, and the built program is
 * started as a child process. The parser tests compare the fields of the result or the text of the
 * ShellError it throws. The program tests go through runProgram, which returns the exit code with
 * the combined output. They give the program a temporary MOODDIARY_HOME, and what it leaves there,
 * a picture or stored settings, is then read back in the test process.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/services/ServiceSettings.h"
#include "platform/shell/CommandLine.h"
#include "platform/shell/ShellSupport.h"
#include "tests/support/TempDataRoot.h"

namespace {

// Puts the program name in front, as argv has it, so cases list just the options. The vector is
// taken by value, so the insertion does not touch the caller's list.
shell::CommandLine parse(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "mooddiary");
    return shell::parseCommandLine(static_cast<int>(arguments.size()), arguments.data());
}

TEST(CommandLineTest, ReadsTheOptions) {
    shell::CommandLine plain = parse({});
    EXPECT_EQ(plain.profile, "iphone12pro");
    // Zero stands for no --zoom given. It cannot be confused with a given value, since the option
    // has to be positive.
    EXPECT_EQ(plain.zoom, 0);
    EXPECT_FALSE(plain.headless);

    shell::CommandLine desktop = parse({"--profile", "iphone8", "--zoom=1.5"});
    EXPECT_EQ(desktop.profile, "iphone8");
    EXPECT_EQ(desktop.zoom, 1.5);

    shell::CommandLine headless = parse({"--headless", "--screenshot", "out.png", "--profile=ipad"});
    EXPECT_TRUE(headless.headless);
    EXPECT_EQ(headless.screenshot, "out.png");
    EXPECT_EQ(headless.profile, "ipad");

    // Only the first "=" after the key separates it from the value, so "ServiceDropboxAppKey=k=1"
    // yields the value "k=1". An empty value is allowed, and the pairs keep the order in which
    // they were given.
    shell::CommandLine settings =
        parse({"--setting", "ServiceDropboxAppKey=k=1", "--setting=ServiceDropboxRedirectPort=8080",
               "--setting", "ServiceBrowserCommand="});
    EXPECT_EQ(settings.settings, (std::vector<std::pair<std::string, std::string>>{
                                     {"ServiceDropboxAppKey", "k=1"},
                                     {"ServiceDropboxRedirectPort", "8080"},
                                     {"ServiceBrowserCommand", ""}}));

    EXPECT_TRUE(parse({"--version"}).version);
    // --headless without a screenshot or script is an error otherwise, but a request for help goes
    // through.
    EXPECT_TRUE(parse({"--help", "--headless"}).help);
}

TEST(CommandLineTest, SaysWhatIsWrong) {
    // The message is the expected beginning, not the whole text, so lists of known profiles or
    // keys can grow at their end without changes here.
    struct Case {
        std::vector<const char*> arguments;
        const char* message;
    };
    const Case cases[] = {
        {{"--fast"}, "Unknown option \"--fast\""},
        {{"--profile"}, "--profile needs a value"},
        {{"--profile", "nokia"}, "Unknown device profile \"nokia\"; known profiles: iphone12promax,"},
        {{"--zoom", "big"}, "--zoom needs a positive number, not \"big\""},
        {{"--zoom", "1.5x"}, "--zoom needs a positive number, not \"1.5x\""},
        {{"--zoom=-1"}, "--zoom needs a positive number"},
        {{"--headless"}, "--headless needs either --screenshot <file.png> or --script <file>"},
        {{"--headless", "--screenshot", "a.png", "--script", "s"}, "--headless needs either"},
        {{"--headless", "--screenshot", "a.png", "--after", "-1"}, "--after needs a number of seconds"},
        {{"--screenshot", "a.png"}, "--screenshot and --script work with --headless only"},
        {{"--headless=yes", "--screenshot", "a.png"}, "--headless takes no value"},
        {{"--setting", "ServiceDropboxAppKey"}, "--setting needs KEY=VALUE with KEY one of ServiceDropboxAppKey,"},
        {{"--setting=alarm=1"}, "--setting needs KEY=VALUE"},
    };
    for (const Case& c : cases) {
        try {
            parse(c.arguments);
            // Reached only when parse throws nothing. It does not end the test, so the remaining
            // cases still run.
            ADD_FAILURE() << "accepted " << c.arguments.front();
        } catch (const shell::ShellError& error) {
            // rfind with position 0 can match only at the start, which makes it a test for a
            // prefix.
            EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
        }
    }
}

// The program beside the tests' folder, run through the shell with some environment variables removed.
struct ProgramRun {
    // The program's exit code, or -1 when it could not be started or did not end normally; output
    // then holds the reason if it was never started.
    int status;
    std::string output;
};

// Both strings are pasted into a shell command as they are, so callers put quotes around paths
// themselves. The environment is a list of NAME=value words for env, which has to come before the
// program.
ProgramRun runProgram(const std::string& arguments, const std::string& environment) {
    // Goes from the test binary to its folder and then one further up, so a test at
    // build/tests/name looks for build/mooddiary. It relies on /proc, as found on Linux.
    const auto program = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "mooddiary";
    if (!std::filesystem::exists(program)) return {-1, "build the mooddiary target first: " + program.string()};
    // Without the two display variables the program behaves the same on a desktop as on a server.
    // Standard error is joined to the output because popen hands over standard output alone.
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY " + environment + " '" + program.string() + "' " +
                                arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {-1, "popen failed"};
    ProgramRun run{0, {}};
    std::array<char, 256> buffer;
    while (std::fgets(buffer.data(), buffer.size(), pipe)) run.output += buffer.data();
    // Called after the output has been read to its end, so the program is never cut off while
    // writing. The result is a wait status, from which the exit code has to be taken out.
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(CommandLineTest, TheProgramWithoutADisplayPointsToTheHeadlessMode) {
    testsupport::TempDataRoot root;
    const ProgramRun run = runProgram("--profile iphone8", "MOODDIARY_HOME='" + root.path() + "'");
    // A missing display has exit code 2, apart from the 1 that the other refusals in these tests
    // give.
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("No display found; run the tests headless with scripts/test, or use --headless "
                              "--screenshot out.png"),
              std::string::npos)
        << run.output;
}

TEST(CommandLineTest, TheProgramHeadlessWritesItsFirstFrame) {
    testsupport::TempDataRoot root;
    const std::string path = root.path() + "/first.png";
    const ProgramRun run = runProgram("--headless --profile iphone4s --screenshot '" + path + "'",
                               "MOODDIARY_HOME='" + root.path() + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    // Decodes the file itself, so an exit code of 0 without a proper picture would not pass.
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const graphics::Image image = graphics::decodePNG(bytes);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.pixelWidth(), 640);
    EXPECT_EQ(image.pixelHeight(), 960);

    // The folder does not exist, so the program gets as far as writing the picture and must then
    // report the path and fail.
    const ProgramRun unwritable = runProgram("--headless --screenshot /nonexistent/dir/x.png", "MOODDIARY_HOME='" +
                                      root.path() + "'");
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_NE(unwritable.output.find("Cannot write the screenshot /nonexistent/dir/x.png"), std::string::npos)
        << unwritable.output;
}

// Settings given on the command line are there for the launch; the secret only in the keychain.
TEST(CommandLineTest, TheProgramStoresItsSettingsBeforeTheLaunch) {
    testsupport::TempDataRoot root;
    const std::string env = "MOODDIARY_HOME='" + root.path() + "'";
    const ProgramRun run = runProgram("--headless --screenshot '" + root.path() + "/x.png' --setting "
                                      "ServiceDropboxAppKey=appkey7 --setting ServiceSignInClientSecret=hush-4711",
                                      env);
    ASSERT_EQ(run.status, 0) << run.output;
    // The child process has written the settings in the meantime, so the shared object is dropped
    // before anything is read through it.
    foundation::UserDefaults::resetStandard();
    EXPECT_EQ(services::ServiceSettings::dropboxAppKey(), "appkey7");
    EXPECT_EQ(services::ServiceSettings::signInClientSecret(), "hush-4711");
    std::ifstream settingsFile(foundation::UserDefaults::standardPath(), std::ios::binary);
    const std::string settingsBytes{std::istreambuf_iterator<char>(settingsFile), std::istreambuf_iterator<char>()};
    // Looks at the raw bytes: the app key has to be in the settings file, while the secret, which
    // could be read back just above, must not appear there.
    EXPECT_NE(settingsBytes.find("appkey7"), std::string::npos);
    EXPECT_EQ(settingsBytes.find("hush-4711"), std::string::npos);

    const ProgramRun badPort = runProgram("--headless --screenshot '" + root.path() +
                                              "/x.png' --setting ServiceDropboxRedirectPort=99999",
                                          env);
    EXPECT_EQ(badPort.status, 1);
    EXPECT_NE(badPort.output.find("ServiceDropboxRedirectPort needs a port from 1 to 65535"), std::string::npos)
        << badPort.output;
    // Leaves no settings of this temporary folder behind for later tests in the same process.
    foundation::UserDefaults::resetStandard();
}

// A start time the calendar cannot hold is refused before any launch, with what it must be.
TEST(CommandLineTest, AStartTimeOutsideTheCalendarsYearsIsRefused) {
    testsupport::TempDataRoot root;
    // The values are far too large, negative, one second too many and not a number. The limit
    // 253402300799 is the last second of the year 9999 in UTC, so 253402300800 is the first one
    // refused.
    for (const char* seconds : {"1e300", "-1", "253402300800", "soon"}) {
        SCOPED_TRACE(seconds);
        const ProgramRun run = runProgram("--headless --screenshot '" + root.path() + "/x.png'",
                                          "MOODDIARY_HOME='" + root.path() + "' MOODDIARY_START_TIME=" + seconds);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find("MOODDIARY_START_TIME needs seconds since 1970, from 0 to 253402300799"),
                  std::string::npos)
            << run.output;
    }
}

}  // namespace
