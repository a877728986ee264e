#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/data/ManagedObject.h"
#include "platform/data/Model.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

// Entity names of the diary's model, as fetch requests use them.
inline constexpr const char* kMoodRecordEntityName = "MoodRecord";
inline constexpr const char* kMoodDescriptionEntityName = "MoodDescription";
inline constexpr const char* kMoodTagEntityName = "MoodTag";

// The model resource: a directory of versions in the bundle, the current one named by "CurrentVersion".
inline constexpr const char* kMoodModelResourceName = "Model";

struct MoodModel {
    // Makes the object store build MoodRecord, MoodDescription and MoodTag objects for the three entities.
    // Safe to call any number of times, from any thread.
    static void registerEntityClasses();
    // The path of the model directory in the main bundle; nullopt when the bundle has none.
    static std::optional<std::string> path();
    // The current version of the model, with the entity classes registered; null and an error when it is
    // missing or cannot be read.
    static std::shared_ptr<const data::Model> load(foundation::Error* error = nullptr);
};

// A stored string attribute as the entities hand it out: nullopt for nil.
std::optional<std::string> moodStringValue(const foundation::Value& value);
foundation::Value moodValueOfString(const std::optional<std::string>& text);
// The insert rule of records and descriptions: a fresh UUID as "uniqueIdentifier" when the object has none.
void moodAssignUniqueIdentifier(data::ManagedObject& object);

// Fetched objects or the members of a to-many relationship as objects of one entity class (members of other classes are left out).
template <class T>
std::vector<std::shared_ptr<T>> moodObjectsOfClass(const std::vector<data::ObjectPtr>& objects) {
    std::vector<std::shared_ptr<T>> result;
    result.reserve(objects.size());
    for (const auto& object : objects)
        if (auto typed = std::dynamic_pointer_cast<T>(object)) result.push_back(std::move(typed));
    return result;
}
