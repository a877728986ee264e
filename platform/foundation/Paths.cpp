#include "platform/foundation/Paths.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace foundation {
namespace {
std::string envOrEmpty(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}
}  // namespace

std::string joinPath(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    if (name.empty()) return directory;
    bool slashLeft = directory.back() == '/';
    bool slashRight = name.front() == '/';
    if (slashLeft && slashRight) return directory + name.substr(1);
    if (slashLeft || slashRight) return directory + name;
    return directory + "/" + name;
}

std::string dataRootPath() {
    std::string root = envOrEmpty("MOODDIARY_HOME");
    if (!root.empty()) return root;
    std::string xdg = envOrEmpty("XDG_DATA_HOME");
    if (!xdg.empty()) return joinPath(xdg, "mooddiary");
    std::string home = envOrEmpty("HOME");
    if (home.empty()) home = "/tmp";
    return joinPath(home, ".local/share/mooddiary");
}

std::string documentsDirectoryPath() { return joinPath(dataRootPath(), "Documents"); }
std::string libraryDirectoryPath() { return joinPath(dataRootPath(), "Library"); }
std::string temporaryDirectoryPath() { return joinPath(dataRootPath(), "tmp"); }
std::string preferencesDirectoryPath() { return joinPath(libraryDirectoryPath(), "Preferences"); }

bool ensureDataRoot() {
    std::error_code ec;
    for (const auto& dir : {documentsDirectoryPath(), libraryDirectoryPath(), temporaryDirectoryPath()}) {
        std::filesystem::create_directories(dir, ec);
        if (ec) return false;
    }
    return true;
}

}  // namespace foundation
