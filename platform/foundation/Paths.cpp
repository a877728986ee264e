/*
 * Builds directory paths from environment variables, computing them afresh at each call and
 * caching nothing. Paths of the application's own tree derive from dataRootPath(), while the
 * user's picture and document folders come from user-dirs.dirs, read line by line, with a folder
 * under the home directory as the fallback. The path functions return a string without checking
 * that the path exists; ensureDataRoot() creates the directories of the data root.
 */
#include "platform/foundation/Paths.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace foundation {
namespace {
// An unset variable and one set to nothing both give an empty string, so callers fall back the
// same way for either.
std::string envOrEmpty(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}
std::string homePath() {
    std::string home = envOrEmpty("HOME");
    return home.empty() ? std::string("/tmp") : home;
}

// One line of user-dirs.dirs: NAME="value" where value is "$HOME/..." or absolute,
// with \" and \\ escaped. Empty when the line is not that entry or not of that form.
std::string userDirFromLine(const std::string& line, const std::string& key) {
    size_t pos = line.find_first_not_of(" \t");
    if (pos == std::string::npos || line[pos] == '#') return {};
    if (line.compare(pos, key.size(), key) != 0) return {};
    // Only a prefix has matched so far; the '=' test below rejects a longer name such as
    // XDG_PICTURES_DIR2.
    pos += key.size();
    if (pos >= line.size() || line[pos] != '=') return {};
    ++pos;
    if (pos >= line.size() || line[pos] != '"') return {};
    ++pos;
    std::string raw;
    bool closed = false;
    for (; pos < line.size(); ++pos) {
        char c = line[pos];
        // The escaped character is taken literally, so \" does not end the value.
        if (c == '\\' && pos + 1 < line.size()) {
            raw += line[++pos];
        } else if (c == '"') {
            closed = true;
            break;
        } else {
            raw += c;
        }
    }
    if (!closed) return {};
    const std::string homePrefix = "$HOME";
    if (raw.compare(0, homePrefix.size(), homePrefix) == 0) {
        std::string rest = raw.substr(homePrefix.size());
        // Refuses a longer variable name: $HOMEDIR/x leaves DIR/x, which does not start with a
        // slash. A bare $HOME is accepted.
        if (!rest.empty() && rest.front() != '/') return {};
        return homePath() + rest;
    }
    if (!raw.empty() && raw.front() == '/') return raw;
    return {};
}

std::string userDirectory(const std::string& key, const char* fallbackName) {
    std::string config = envOrEmpty("XDG_CONFIG_HOME");
    if (config.empty()) config = joinPath(homePath(), ".config");
    std::ifstream file(joinPath(config, "user-dirs.dirs"));
    std::string found;
    for (std::string line; std::getline(file, line);) {
        std::string value = userDirFromLine(line, key);
        if (!value.empty()) found = value;  // the last entry wins, as the shell's sourcing does
    }
    auto normal = [](const std::string& path) {
        return std::filesystem::path(path).lexically_normal().string();
    };
    // lexically_normal keeps a trailing slash, so /home/a/ and /home/a would compare unequal
    // without this. The size test keeps the root / itself.
    auto trimmed = [](std::string path) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        return path;
    };
    if (found.empty() || trimmed(normal(found)) == trimmed(normal(homePath())))
        return joinPath(homePath(), fallbackName);
    return trimmed(normal(found));
}
}  // namespace

std::string userPicturesDirectory() { return userDirectory("XDG_PICTURES_DIR", "Pictures"); }
std::string userDocumentsDirectory() { return userDirectory("XDG_DOCUMENTS_DIR", "Documents"); }

std::string joinPath(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    if (name.empty()) return directory;
    bool slashLeft = directory.back() == '/';
    bool slashRight = name.front() == '/';
    // a/ and /b give a/b: one of the two slashes is dropped.
    if (slashLeft && slashRight) return directory + name.substr(1);
    if (slashLeft || slashRight) return directory + name;
    return directory + "/" + name;
}

std::string dataRootPath() {
    std::string root = envOrEmpty("MOODDIARY_HOME");
    if (!root.empty()) return root;
    std::string xdg = envOrEmpty("XDG_DATA_HOME");
    if (!xdg.empty()) return joinPath(xdg, "mooddiary");
    return joinPath(homePath(), ".local/share/mooddiary");
}

std::string documentsDirectoryPath() { return joinPath(dataRootPath(), "Documents"); }
std::string libraryDirectoryPath() { return joinPath(dataRootPath(), "Library"); }
std::string temporaryDirectoryPath() { return joinPath(dataRootPath(), "tmp"); }
std::string preferencesDirectoryPath() { return joinPath(libraryDirectoryPath(), "Preferences"); }

bool ensureDataRoot() {
    std::error_code ec;
    for (const auto& dir : {documentsDirectoryPath(), libraryDirectoryPath(), temporaryDirectoryPath()}) {
        // An existing directory is no error here, so the error code is tested rather than the
        // returned bool. Directories made before a failure stay.
        std::filesystem::create_directories(dir, ec);
        if (ec) return false;
    }
    return true;
}

}  // namespace foundation
