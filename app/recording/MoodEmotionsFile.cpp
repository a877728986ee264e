/*
 * Loads the suggested tag names from a property list and takes a deleted name out of it. Both
 * public operations start in readArray and keep nothing in memory, so each call sees the file as
 * it is on disk. Removal builds a filtered copy and hands it to writeArray only when it differs.
 */
#include "app/recording/MoodEmotionsFile.h"

#include "app/core/MoodAppDelegate.h"
#include "app/recording/MoodTagEditing.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"

namespace MoodEmotionsFile {
namespace {

constexpr const char* kLogCategory = "MoodEmotionsFile";

std::optional<foundation::Array> readArray(const std::string& file) {
    foundation::Error error;
    auto array = foundation::propertyListArrayFromFile(file, &error);
    if (!array) foundation::logWarning(kLogCategory, std::string(kMoodEmotionsFileName) + " not read: " + error.localizedDescription());
    return array;
}

// The one place the file is written.
bool writeArray(const foundation::Array& array, const std::string& file) {
    foundation::Error error;
    if (foundation::writePropertyListToFile(foundation::Value(array), file, foundation::PropertyListFormat::XML, &error))
        return true;
    foundation::logError(kLogCategory, std::string(kMoodEmotionsFileName) + " not written: " + error.localizedDescription());
    return false;
}

}  // namespace

std::string path() {
    auto delegate = MoodAppDelegate::sharedDelegate();
    const std::string library = delegate ? delegate->applicationLibraryDirectory() : std::string();
    return library + "/" + kMoodEmotionsFileName;
}

std::vector<std::string> suggestedTagNames(const std::string& file) {
    std::vector<std::string> names;
    auto array = readArray(file);
    if (!array) return names;
    // Elements that are no strings or no valid tag names are skipped one by one, and the rest keep
    // their order and any duplicates.
    for (const auto& element : *array)
        if (const std::string* name = element.asString(); name && MoodTagEditing::isValidTagName(*name))
            names.push_back(*name);
    return names;
}

bool removeName(const std::string& name, const std::string& file) {
    auto array = readArray(file);
    if (!array) return false;
    foundation::Array kept;
    for (const auto& element : *array) {
        const std::string* text = element.asString();
        // A single element that is no string ends the removal before anything is written, so
        // foreign content survives untouched.
        if (!text) {
            foundation::logWarning(kLogCategory, std::string(kMoodEmotionsFileName) + " holds more than names; left as it is");
            return false;
        }
        // Removing "cafe" also drops "Café" and "CAFE".
        if (!foundation::stringEquals(*text, name, foundation::CompareOptions::CaseAndDiacriticInsensitive))
            kept.push_back(element);
    }
    // Equal sizes mean nothing matched, so the file is not rewritten.
    if (kept.size() == array->size()) return false;
    return writeArray(kept, file);
}

}  // namespace MoodEmotionsFile
