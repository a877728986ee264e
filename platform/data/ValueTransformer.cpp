#include "platform/data/ValueTransformer.h"

#include <map>
#include <mutex>

#include "platform/data/Model.h"
#include "platform/foundation/PropertyList.h"

namespace data {

namespace {
std::mutex gMutex;
std::map<std::string, ValueTransformer>& transformers() {
    static std::map<std::string, ValueTransformer> registry;
    return registry;
}
}  // namespace

void registerValueTransformer(const std::string& name, ValueTransformer transformer) {
    std::lock_guard lock(gMutex);
    transformers()[name] = std::move(transformer);
}

std::optional<ValueTransformer> valueTransformerNamed(const std::string& name) {
    std::lock_guard lock(gMutex);
    auto it = transformers().find(name);
    if (it == transformers().end()) return std::nullopt;
    return it->second;
}

std::optional<foundation::Bytes> encodeTransformable(const std::string& transformerName, const foundation::Value& value,
                                                     foundation::Error* error) {
    if (!transformerName.empty()) {
        auto transformer = valueTransformerNamed(transformerName);
        if (!transformer || !transformer->toData) {
            if (error) *error = dataError(PersistentStoreSaveFailed, "no value transformer named " + transformerName);
            return std::nullopt;
        }
        auto bytes = transformer->toData(value);
        if (!bytes && error)
            *error = dataError(PersistentStoreSaveFailed, "value transformer " + transformerName + " refused a value");
        return bytes;
    }
    foundation::Error plistError;
    auto bytes = foundation::dataFromPropertyList(value, foundation::PropertyListFormat::Binary, &plistError);
    if (!bytes && error)
        *error = dataError(PersistentStoreSaveFailed, "cannot encode a transformable value: " + plistError.description);
    return bytes;
}

std::optional<foundation::Value> decodeTransformable(const std::string& transformerName, const foundation::Bytes& bytes,
                                                     foundation::Error* error) {
    if (!transformerName.empty()) {
        auto transformer = valueTransformerNamed(transformerName);
        if (!transformer || !transformer->fromData) {
            if (error) *error = dataError(PersistentStoreOpenFailed, "no value transformer named " + transformerName);
            return std::nullopt;
        }
        auto value = transformer->fromData(bytes);
        if (!value && error)
            *error = dataError(PersistentStoreOpenFailed, "value transformer " + transformerName + " cannot read a value");
        return value;
    }
    foundation::Error plistError;
    auto value = foundation::propertyListFromData(bytes, &plistError);
    if (!value && error)
        *error = dataError(PersistentStoreOpenFailed, "cannot decode a transformable value: " + plistError.description);
    return value;
}

}  // namespace data
