/*
 * Ties the diary's entities to their C++ classes and loads the data model from the main bundle.
 * Loading registers the classes first, then finds the model directory, then reads it, so a model
 * handed out here comes after its classes are known. The free functions at the end translate
 * between optional strings and stored values and give new objects their identifier.
 */
#include "app/core/model/MoodModel.h"

#include <mutex>

#include "app/core/model/ModelMapping2to3Policy.h"
#include "app/core/model/ModelMapping4to5Policy.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodRecord.h"
#include "app/core/model/MoodTag.h"
#include "platform/data/ManagedObject.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Crypto.h"

void MoodModel::registerEntityClasses() {
    static std::once_flag once;
    // A thread that arrives while another is registering waits here until that is done, so no
    // caller goes on with only some of the classes known.
    std::call_once(once, [] {
        data::ManagedObject::registerClass<MoodRecord>("MoodRecord");
        data::ManagedObject::registerClass<MoodDescription>("MoodDescription");
        data::ManagedObject::registerClass<MoodTag>("MoodTag");
        // The mapping files of the model name these.
        data::EntityMigrationPolicy::registerPolicyClass<ModelMapping2to3Policy>("ModelMapping2to3Policy");
        data::EntityMigrationPolicy::registerPolicyClass<ModelMapping4to5Policy>("ModelMapping4to5Policy");
    });
}

std::optional<std::string> MoodModel::path() {
    return foundation::Bundle::main()->pathForResource(kMoodModelResourceName, "");
}

std::shared_ptr<const data::Model> MoodModel::load(foundation::Error* error) {
    registerEntityClasses();
    auto modelPath = path();
    if (!modelPath) {
        if (error) *error = data::dataError(data::ModelReadFailed, "the bundle holds no model \"Model\"");
        return nullptr;
    }
    return data::Model::fromDirectory(*modelPath, error);
}

std::optional<std::string> moodStringValue(const foundation::Value& value) {
    // A value of another type also reads as nullopt, not just nil.
    if (const auto* text = value.asString()) return *text;
    return std::nullopt;
}

foundation::Value moodValueOfString(const std::optional<std::string>& text) {
    // Only nullopt becomes nil; an empty string is stored as a string.
    return text ? foundation::Value(*text) : foundation::Value();
}

void moodAssignUniqueIdentifier(data::ManagedObject& object) {
    // The test is for a string, so even an empty identifier counts as present and stays.
    if (!object.valueForKey("uniqueIdentifier").isString()) object.setValueForKey("uniqueIdentifier", foundation::uuidString());
}
