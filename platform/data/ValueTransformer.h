#pragma once
#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace data {

// Turns the value of a transformable attribute into stored bytes and back. A model names its transformer per
// attribute; an attribute without one is kept as a binary property list.
struct ValueTransformer {
    std::function<std::optional<foundation::Bytes>(const foundation::Value&)> toData;
    std::function<std::optional<foundation::Value>(const foundation::Bytes&)> fromData;
};

void registerValueTransformer(const std::string& name, ValueTransformer transformer);
// Null when no transformer of that name is registered.
std::optional<ValueTransformer> valueTransformerNamed(const std::string& name);

// The stored form of a transformable value; nothing (with an error) when it cannot be encoded.
std::optional<foundation::Bytes> encodeTransformable(const std::string& transformerName, const foundation::Value& value,
                                                     foundation::Error* error);
std::optional<foundation::Value> decodeTransformable(const std::string& transformerName, const foundation::Bytes& bytes,
                                                     foundation::Error* error);

}  // namespace data
