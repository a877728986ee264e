#pragma once
// What an entry store holds, by global identifier: every object of the diary's three entities with its
// attributes and the identifiers of its related objects, as text, so two devices' stores compare as maps.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/core/model/MoodModel.h"
#include "platform/data/Context.h"
#include "platform/foundation/Json.h"
#include "tests/support/SyncDevice.h"

namespace testsupport {

inline std::string syncIdentifierOf(const data::ObjectPtr& object) {
    const foundation::Value value = object->valueForKey("uniqueIdentifier");
    return value.isString() ? *value.asString() : std::string("?");
}

inline std::string syncValueText(const foundation::Value& value) {
    if (value.isNull()) return "nil";
    if (value.isDate()) return "date:" + std::to_string(value.dateValue()->timeIntervalSinceReferenceDate());
    if (value.isData()) return "data:" + std::to_string(value.asData()->size());
    return foundation::jsonStringWithObject(foundation::Value::array({value})).value_or("?");
}

// Read through a fresh context, so that only what the store holds counts.
inline std::map<std::string, std::string> syncSnapshot(const SyncDevice& device) {
    std::map<std::string, std::string> out;
    auto scope = device.use();
    auto context = data::Context::make(data::Context::ConcurrencyType::Confinement);
    context->setPersistentStoreCoordinator(device.coordinator);
    for (const char* entity : {kMoodRecordEntityName, kMoodDescriptionEntityName, kMoodTagEntityName}) {
        foundation::Error error;
        for (const auto& object : context->executeFetchRequest(data::FetchRequest(entity), &error)) {
            std::string text;
            for (const auto* attribute : object->entity()->attributes()) {
                // Derived on each device from its own records.
                if (attribute->name == "frequency") continue;
                text += attribute->name + "=" + syncValueText(object->primitiveValueForKey(attribute->name)) + " ";
            }
            for (const auto* relationship : object->entity()->relationships()) {
                std::vector<std::string> related;
                if (relationship->toMany) {
                    for (const auto& member : object->objectsForKey(relationship->name)) related.push_back(syncIdentifierOf(member));
                } else if (auto target = object->primitiveObjectForKey(relationship->name)) {
                    related.push_back(syncIdentifierOf(target));
                }
                std::sort(related.begin(), related.end());
                text += relationship->name + "=[";
                for (const auto& r : related) text += r + ",";
                text += "] ";
            }
            const std::string key = std::string(entity) + ":" + syncIdentifierOf(object);
            if (out.count(key)) out[key] += " | TWICE: " + text;
            else out[key] = text;
        }
    }
    return out;
}

}  // namespace testsupport
