/*
 * Finds and reads resources under one folder: file paths, the info dictionary and strings tables.
 * The main bundle is made on demand and shared by the process, while each bundle loads its
 * dictionary and tables lazily and then keeps them. A resource that cannot be loaded is logged and
 * replaced by an empty one, so text lookups fall back to the given value or the key.
 */
#include "platform/foundation/Bundle.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"

namespace foundation {
namespace {

std::mutex gMainMutex;
std::shared_ptr<Bundle> gMain;

std::string executableDirectory() {
    std::string buffer(4096, '\0');
    // readlink adds no terminating zero, so the returned length decides where the path ends.
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return ".";
    buffer.resize(static_cast<size_t>(length));
    return deletingLastPathComponent(buffer);
}

}  // namespace

Bundle::Bundle(std::string path) : path_(std::move(path)) {}

std::shared_ptr<Bundle> Bundle::main() {
    std::lock_guard lock(gMainMutex);
    if (!gMain) {
        const char* override = std::getenv("MOODDIARY_RESOURCES");
        // A variable that is set but empty counts as unset.
        std::string path = override && *override ? std::string(override) : joinPath(executableDirectory(), "resources");
        gMain = std::make_shared<Bundle>(path);
    }
    // Callers share ownership, so a bundle they hold outlives a reset.
    return gMain;
}

void Bundle::resetMain() {
    // The next call of main() reads the environment again and builds a new bundle with empty
    // caches.
    std::lock_guard lock(gMainMutex);
    gMain.reset();
}

std::optional<std::string> Bundle::pathForResource(std::string_view name, std::string_view type,
                                                   std::string_view subdirectory) const {
    // The type may come with or without its dot: "png" and ".png" both give "name.png".
    if (!type.empty() && type.front() == '.') type.remove_prefix(1);
    std::string file(name);
    if (!type.empty()) file.append(".").append(type);
    std::string directory = subdirectory.empty() ? path_ : joinPath(path_, std::string(subdirectory));
    std::string path = joinPath(directory, file);
    // A folder (a model with its versions, an interface set) is a resource as well as a file.
    if (file.empty() || !fileExists(path)) return std::nullopt;
    return path;
}

const Dictionary& Bundle::infoDictionary() const {
    // Runs once per bundle even when several threads ask together; a failed read is not tried
    // again and leaves the dictionary empty.
    std::call_once(infoOnce_, [this] {
        std::string path = joinPath(path_, "Info.plist");
        Error error;
        if (auto info = propertyListDictionaryFromFile(path, &error)) info_ = std::move(*info);
        else logError("Bundle", "No info dictionary: " + error.localizedDescription());
    });
    return info_;
}

std::string Bundle::bundleIdentifier() const { return infoDictionary().get(kBundleIdentifierKey).stringOr(""); }
std::string Bundle::name() const { return infoDictionary().get(kBundleNameKey).stringOr(""); }
std::string Bundle::version() const { return infoDictionary().get(kBundleVersionKey).stringOr(""); }

const StringsTable& Bundle::table(std::string_view name) const {
    std::lock_guard lock(tablesMutex_);
    auto it = tables_.find(name);
    if (it != tables_.end()) return it->second;
    std::string path = joinPath(path_, std::string(name) + ".strings");
    Error error;
    auto loaded = StringsTable::load(path, &error);
    if (!loaded) logError("Bundle", "Strings table unreadable: " + error.localizedDescription());
    // An unreadable table is stored as an empty one, so it is loaded and logged only once. The
    // returned reference stays valid after the lock is released because map nodes do not move and
    // nothing here erases them.
    return tables_.emplace(std::string(name), loaded ? std::move(*loaded) : StringsTable()).first->second;
}

std::string Bundle::localizedString(std::string_view key, std::string_view value, std::string_view tableName) const {
    if (auto text = table(tableName).lookup(key)) return *text;
    return std::string(value.empty() ? key : value);
}

std::string localizedString(std::string_view key) { return Bundle::main()->localizedString(key); }

}  // namespace foundation
