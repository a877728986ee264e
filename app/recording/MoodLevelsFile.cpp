/*
 * Picks the level dictionaries to use, trying the user's file first and the bundle's resource
 * second. Both candidates go through usableLevels, and an empty array is the last resort.
 */
#include "app/recording/MoodLevelsFile.h"

#include "app/core/support/MoodPaths.h"
#include "app/core/support/MoodLevelsPresentation.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"

namespace {

std::optional<foundation::Array> usableLevels(const std::string& path) {
    auto root = foundation::propertyListFromFile(path);
    // The parse serves only as a check; its result is dropped and the stored array is returned.
    // The dereference below relies on that check refusing a root that is no array.
    if (!root || !MoodLevelsPresentation::levelsFromPropertyList(*root, nullptr)) return std::nullopt;
    return *root->asArray();
}

}  // namespace

foundation::Array moodLevelsArrayInUse() {
    const std::string user = applicationNewCaptionPath();
    if (foundation::fileExists(user)) {
        if (auto levels = usableLevels(user)) return *levels;
        foundation::logError("MoodLevels", "the levels of " + user + " are not usable; the bundle's serve instead");
    }
    if (auto bundled = foundation::Bundle::main()->pathForResource(kMoodLevelsResourceName, kMoodLevelsResourceType))
        if (auto levels = usableLevels(*bundled)) return *levels;
    foundation::logError("MoodLevels", "the bundle's levels cannot be read");
    return {};
}
