/*
 * Keeps a process-wide table of named value transformers and uses it to turn transformable values
 * into bytes and back. A non-empty transformer name is looked up under the mutex and the found
 * transformer does the conversion; an empty name selects the binary property list instead. Both
 * directions report failure in the same way: an empty optional, plus a description in the error
 * when the caller passed one. Transformers have to be registered before the first value that names
 * them is encoded or decoded.
 */
#include "platform/data/ValueTransformer.h"

#include <map>
#include <mutex>

#include "platform/data/Model.h"
#include "platform/foundation/PropertyList.h"

namespace data {

namespace {
std::mutex gMutex;
std::map<std::string, ValueTransformer>& transformers() {
    // Built on first use, so a registration made while another source file's statics are
    // initialised already finds the map.
    static std::map<std::string, ValueTransformer> registry;
    return registry;
}
}  // namespace

void registerValueTransformer(const std::string& name, ValueTransformer transformer) {
    std::lock_guard lock(gMutex);
    // A second registration under the same name replaces the first.
    transformers()[name] = std::move(transformer);
}

std::optional<ValueTransformer> valueTransformerNamed(const std::string& name) {
    std::lock_guard lock(gMutex);
    auto it = transformers().find(name);
    if (it == transformers().end()) return std::nullopt;
    // The result is a copy, so the transformer's functions run after the lock is released and a
    // later registration cannot change them midway.
    return it->second;
}

namespace {
// The named transformer, or an error of the given code when it is not registered.
std::optional<ValueTransformer> requireTransformer(const std::string& name, long long code, foundation::Error* error) {
    auto transformer = valueTransformerNamed(name);
    if (!transformer && error) *error = dataError(code, "no value transformer named " + name);
    return transformer;
}
}  // namespace

std::optional<foundation::Bytes> encodeTransformable(const std::string& transformerName, const foundation::Value& value,
                                                     foundation::Error* error) {
    std::optional<foundation::Bytes> bytes;
    foundation::Error failure;
    if (!transformerName.empty()) {
        auto transformer = requireTransformer(transformerName, PersistentStoreSaveFailed, error);
        if (!transformer) return std::nullopt;
        // A transformer without this function leaves the bytes empty and so ends as a refused
        // value below.
        if (transformer->toData) bytes = transformer->toData(value);
        // Set on success too, but read only when there are no bytes.
        failure.description = "value transformer " + transformerName + " refused a value";
    } else {
        bytes = foundation::dataFromPropertyList(value, foundation::PropertyListFormat::Binary, &failure);
    }
    if (!bytes && error)
        *error = dataError(PersistentStoreSaveFailed, "cannot encode a transformable value: " + failure.description);
    return bytes;
}

std::optional<foundation::Value> decodeTransformable(const std::string& transformerName, const foundation::Bytes& bytes,
                                                     foundation::Error* error) {
    std::optional<foundation::Value> value;
    foundation::Error failure;
    if (!transformerName.empty()) {
        // The same lookup as for encoding, but a missing transformer is reported with the open
        // code, since here stored data is being read.
        auto transformer = requireTransformer(transformerName, PersistentStoreOpenFailed, error);
        if (!transformer) return std::nullopt;
        if (transformer->fromData) value = transformer->fromData(bytes);
        failure.description = "value transformer " + transformerName + " cannot read a value";
    } else {
        value = foundation::propertyListFromData(bytes, &failure);
    }
    if (!value && error)
        *error = dataError(PersistentStoreOpenFailed, "cannot decode a transformable value: " + failure.description);
    return value;
}

}  // namespace data
