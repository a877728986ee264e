/*
 * Describes the running system from an os-release file and uname(2). systemDescription() drives
 * the path: readOSRelease takes the first usable file from the path list, parseOSRelease turns it
 * into a map, and systemName picks a name from that. Each step has a fallback, so the description
 * is never empty. The path list is the state that lasts between calls.
 */
#include "platform/foundation/SystemInfo.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <fstream>
#include <mutex>

#include "platform/foundation/Value.h"

namespace foundation {

namespace {

// The mutex and the list are created on first use, so they are ready even for a caller that runs
// during static initialization.
std::mutex& pathsMutex() {
    static std::mutex mutex;
    return mutex;
}
std::vector<std::string>& pathsSlot() {
    static std::vector<std::string> paths{"/etc/os-release", "/usr/lib/os-release"};
    return paths;
}

bool isKeyStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isKeyChar(char c) { return isKeyStart(c) || (c >= '0' && c <= '9'); }

// The value of one assignment, or nothing when the line is not a sound one.
std::optional<std::string> parseValue(std::string_view text) {
    std::string value;
    std::size_t i = 0;
    // Within single quotes everything up to the next single quote is literal, backslashes
    // included. An empty value, quoted or bare, is a sound one and gives an empty string.
    if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
        const char quote = text[i++];
        bool closed = false;
        while (i < text.size()) {
            const char c = text[i++];
            if (c == quote) {
                closed = true;
                break;
            }
            // A backslash before any other character is kept, so \n inside double quotes stays two
            // characters.
            if (quote == '"' && c == '\\' && i < text.size() &&
                (text[i] == '"' || text[i] == '\\' || text[i] == '$' || text[i] == '`')) {
                value += text[i++];
                continue;
            }
            value += c;
        }
        if (!closed) return std::nullopt;
        // Only white space may follow the closing quote.
        for (; i < text.size(); ++i)
            if (text[i] != ' ' && text[i] != '\t') return std::nullopt;
        return value;
    }
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            if (++i >= text.size()) return std::nullopt;
            value += text[i];
            continue;
        }
        // A bare value is one word; quotes, spaces and the shell's specials belong inside quotes.
        if (c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '$' || c == '`' || c == ';' || c == '&' || c == '|' ||
            c == '<' || c == '>' || c == '(' || c == ')')
            return std::nullopt;
        value += c;
    }
    return value;
}

bool hasControlCharacters(std::string_view text) {
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control
        // characters without the cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return true;
    }
    return false;
}

std::string uname(bool machine) {
    struct utsname info {};
    // The leading :: selects the system call; a plain uname would name this function.
    if (::uname(&info) != 0) return {};
    return machine ? info.machine : info.release;
}

}  // namespace

const std::vector<std::string>& osReleasePaths() {
    std::lock_guard lock(pathsMutex());
    return pathsSlot();
}

void setOSReleasePaths(std::vector<std::string> paths) {
    std::lock_guard lock(pathsMutex());
    if (paths.empty()) paths = {"/etc/os-release", "/usr/lib/os-release"};
    pathsSlot() = std::move(paths);
}

std::map<std::string, std::string> parseOSRelease(std::string_view text) {
    std::map<std::string, std::string> values;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // For a last line without a newline this lands past the end of the text, which ends the
        // loop.
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::size_t i = 0;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i == line.size() || line[i] == '#') continue;
        const std::size_t keyStart = i;
        if (!isKeyStart(line[i])) continue;
        while (i < line.size() && isKeyChar(line[i])) ++i;
        // The "=" must follow the key directly, so "export A=b" is skipped. Only the first "="
        // divides the line.
        if (i >= line.size() || line[i] != '=') continue;
        const std::string key(line.substr(keyStart, i - keyStart));
        auto value = parseValue(line.substr(i + 1));
        // A rejected line leaves the value an earlier line gave to the same key in place.
        if (!value || hasControlCharacters(*value) || !isValidUtf8(*value)) continue;
        values[key] = std::move(*value);
    }
    return values;
}

std::optional<std::map<std::string, std::string>> readOSRelease(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        struct stat st {};
        // The type is checked before opening, since opening something like a FIFO could block.
        // stat follows symbolic links, so a link to a regular file is accepted.
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || std::size_t(st.st_size) > kMaximumOSReleaseSize) continue;
        std::ifstream file(path, std::ios::binary);
        if (!file) continue;
        // One byte more than the limit, so that a file that is too long shows itself by filling
        // the buffer.
        std::string text(kMaximumOSReleaseSize + 1, '\0');
        file.read(text.data(), std::streamsize(text.size()));
        text.resize(std::size_t(file.gcount()));
        if (text.size() > kMaximumOSReleaseSize) continue;  // grew since it was looked at
        // The first readable file settles the result, even when no line of it could be parsed.
        return parseOSRelease(text);
    }
    return std::nullopt;
}

std::string systemName(const std::map<std::string, std::string>& values) {
    // A missing key and an empty value are treated alike, so both lead on to the next choice.
    auto value = [&](const char* key) {
        auto found = values.find(key);
        return found == values.end() ? std::string() : found->second;
    };
    if (const auto pretty = value("PRETTY_NAME"); !pretty.empty()) return pretty;
    if (const auto name = value("NAME"); !name.empty()) {
        const auto version = value("VERSION_ID");
        return version.empty() ? name : name + " " + version;
    }
    return "Linux";
}

std::string systemDescription() {
    std::string description = systemName(readOSRelease(osReleasePaths()).value_or(std::map<std::string, std::string>{}));
    // Empty parts are left out so that a failed uname adds no stray space.
    for (const std::string& part : {kernelRelease(), machineName()})
        if (!part.empty()) description += " " + part;
    return description;
}

std::string kernelRelease() { return uname(false); }
std::string machineName() { return uname(true); }

}  // namespace foundation
