#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/StringsTable.h"
#include "platform/foundation/Value.h"

namespace foundation {

// Keys of the info dictionary (resources/Info.plist).
inline constexpr const char* kBundleIdentifierKey = "BundleIdentifier";
inline constexpr const char* kBundleNameKey = "BundleName";
inline constexpr const char* kBundleVersionKey = "BundleVersion";

// The app's strings table.
inline constexpr const char* kDefaultStringsTable = "Tarvi";

// A folder of read-only resources. The main bundle is $MOODDIARY_RESOURCES when set, else the folder
// "resources" next to the executable.
class Bundle {
public:
    explicit Bundle(std::string path);

    // Process-wide; created on first use. A test that changes $MOODDIARY_RESOURCES resets it.
    static std::shared_ptr<Bundle> main();
    static void resetMain();

    const std::string& bundlePath() const { return path_; }

    // The path of "<name>.<type>" (just name when type is empty) in the bundle or in its subdirectory, or
    // nullopt when no such file exists.
    std::optional<std::string> pathForResource(std::string_view name, std::string_view type,
                                               std::string_view subdirectory = {}) const;

    // Info.plist as a dictionary; empty when missing or damaged (logged).
    const Dictionary& infoDictionary() const;
    std::string bundleIdentifier() const;
    std::string name() const;
    std::string version() const;

    // The text of key in the table; when absent, `value` unless it is empty, else the key itself.
    std::string localizedString(std::string_view key, std::string_view value = {},
                                std::string_view table = kDefaultStringsTable) const;

private:
    const StringsTable& table(std::string_view name) const;

    std::string path_;
    mutable std::once_flag infoOnce_;
    mutable Dictionary info_;
    mutable std::mutex tablesMutex_;
    mutable std::map<std::string, StringsTable, std::less<>> tables_;
};

// The main bundle's text for key in the "Tarvi" table (the key itself when missing).
std::string localizedString(std::string_view key);

}  // namespace foundation
