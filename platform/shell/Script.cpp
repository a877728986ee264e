/*
 * Runs a line-based script against a HeadlessDriver and stops at the first failure, reported as
 * path, line number and reason. runScript() reads the file whole, cleans and checks each line, and
 * hands it to runLine(), which splits it into words and calls the driver. Malformed commands
 * arrive as ScriptError and requests the driver refuses as ShellError; both end the run with
 * status 1.
 */
#include "platform/shell/Script.h"

#include <charconv>
#include <cmath>
#include <ostream>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/foundation/FileManager.h"

namespace shell {

namespace {

struct ScriptError {
    std::string reason;
};

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// from_chars ignores the locale and stops at the first byte that does not fit, so the end is
// checked to refuse "12px"; isfinite refuses "inf" and "nan", which parse.
double number(const std::string& text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        throw ScriptError{"\"" + text + "\" is not a number"};
    return value;
}

void arguments(const std::vector<std::string>& w, std::size_t count, const char* usage) {
    // The command itself is a word, so a drag with 5 arguments has 6.
    if (w.size() != count + 1) throw ScriptError{std::string("usage: ") + usage};
}

// Answers false when the script asked to quit.
bool runLine(HeadlessDriver& driver, const std::string& line) {
    const auto w = words(line);
    if (w.empty()) return true;
    const std::string& command = w[0];
    if (command == "tap") {
        // The word count decides: two words after tap are always coordinates, so a name containing
        // a blank cannot be given.
        if (w.size() == 3) driver.tap(graphics::Point{number(w[1]), number(w[2])});
        else if (w.size() == 2) driver.tap(w[1]);
        else throw ScriptError{"usage: tap ID | tap X Y"};
    } else if (command == "drag") {
        arguments(w, 5, "drag X1 Y1 X2 Y2 SECONDS");
        const double seconds = number(w[5]);
        if (seconds < 0) throw ScriptError{"a drag cannot take negative time"};
        driver.drag(graphics::Point{number(w[1]), number(w[2])}, graphics::Point{number(w[3]), number(w[4])}, seconds);
    } else if (command == "type") {
        // Cut from the raw line, since words() would lose the spacing: "type a  b" types both
        // blanks.
        const auto at = line.find("type") + 4;
        const auto start = line.find_first_not_of(" \t", at);
        if (start == std::string::npos) throw ScriptError{"usage: type TEXT"};
        driver.type(line.substr(start));
    } else if (command == "key") {
        arguments(w, 1, "key NAME");
        // False ends the script early with status 0, leaving later lines unrun.
        if (driver.pressKey(w[1])) return false;
    } else if (command == "wait") {
        arguments(w, 1, "wait SECONDS");
        const double seconds = number(w[1]);
        if (seconds < 0 || seconds > 3600) throw ScriptError{"wait takes 0 to 3600 seconds"};
        driver.advance(seconds);
    } else if (command == "shot") {
        arguments(w, 1, "shot FILE.png");
        driver.writeScreenshot(w[1]);
    } else if (command == "expect" || command == "expect-not") {
        arguments(w, 1, command == "expect" ? "expect ID" : "expect-not ID");
        // findIfAny() rather than find(), as a missing view is what expect-not wants.
        auto view = driver.findIfAny(w[1]);
        bool shown = false;
        if (view) {
            try {
                // Called only for its exception: a view that is hidden, clipped away or off the
                // screen counts as not visible.
                driver.pointOf(*view);
                shown = true;
            } catch (const ShellError&) {
            }
        }
        if (command == "expect" && !shown) throw ScriptError{"no visible view \"" + w[1] + "\""};
        if (command == "expect-not" && shown) throw ScriptError{"the view \"" + w[1] + "\" is visible"};
    } else {
        throw ScriptError{"unknown command \"" + command.substr(0, 40) + "\""};
    }
    return true;
}

bool isText(const std::string& line) {
    // Unsigned, so UTF-8 bytes from 0x80 up do not turn negative and fail the test against 0x20.
    for (unsigned char c : line)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    return true;
}

}  // namespace

int runScript(HeadlessDriver& driver, const std::string& path, std::ostream& errors) {
    // A plain file of bounded size, read whole: a device or a FIFO given as the script is refused at once.
    foundation::Error readError;
    const auto text = foundation::readRegularFile(path, {.maxSize = kMaxScriptSize}, &readError);
    if (!text) {
        errors << path << ": the script cannot be read (" << readError.description << ")\n";
        return 1;
    }
    // Points into *text, which must outlive the loop.
    std::string_view rest(*text);
    // An editor's byte-order mark is no part of the first line.
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
    std::size_t number = 0, commands = 0;
    while (!rest.empty()) {
        const auto newline = rest.find('\n');
        const bool ended = newline != std::string_view::npos;
        std::string line(rest.substr(0, ended ? newline : rest.size()));
        rest.remove_prefix(ended ? newline + 1 : rest.size());
        // Counted before blank and comment lines are skipped, so reported numbers match an
        // editor's.
        ++number;
        const auto fail = [&](const std::string& reason) {
            errors << path << ":" << number << ": " << reason << "\n";
            return 1;
        };
        if (line.size() > kMaxScriptLine)
            return fail("the line is longer than " + std::to_string(kMaxScriptLine) + " bytes");
        // Must come before isText(), which would refuse the carriage return of a CRLF line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!isText(line)) return fail("the line holds bytes that are not text");
        // "#" starts a comment, except inside the text that a type command types.
        const auto first = line.find_first_not_of(" \t");
        const bool typing = first != std::string::npos && line.compare(first, 5, "type ") == 0;
        // "tap OK # go" becomes "tap OK ", while "type a#b" stays whole.
        if (const auto hash = line.find('#'); hash != std::string::npos && !typing) line.erase(hash);
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        ++commands;
        try {
            if (!runLine(driver, line)) return 0;
        } catch (const ScriptError& error) {
            return fail(error.reason);
        } catch (const ShellError& error) {
            return fail(error.what());
        }
    }
    if (commands == 0) {
        errors << path << ":" << (number ? number : 1) << ": the script holds no command\n";
        return 1;
    }
    return 0;
}

}  // namespace shell
