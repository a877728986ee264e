/*
 * Moves image bytes out of the old store into image files during the migration and hands back each
 * new file's name. The constructor offers storeImage to the mapping by name, and a call without
 * arguments counts as nil.
 */
#include "app/core/model/ModelMapping2to3Policy.h"

#include <span>

#include "app/core/model/MoodDescription.h"
#include "platform/foundation/Log.h"
#include "platform/graphics/ImageCodec.h"

ModelMapping2to3Policy::ModelMapping2to3Policy() {
    addOperation("storeImage", [](const std::vector<foundation::Value>& arguments) {
        return storeImage(arguments.empty() ? foundation::Value() : arguments.front());
    });
}

foundation::Value ModelMapping2to3Policy::storeImage(const foundation::Value& image) {
    const auto* bytes = image.asData();
    if (!bytes || bytes->empty()) return {};
    foundation::Error error;
    auto decoded = graphics::decodeImage(std::span<const std::uint8_t>(bytes->data(), bytes->size()), &error);
    if (decoded.isNull()) {
        foundation::logWarning("ModelMapping2to3Policy",
                               "a stored image could not be read and is left out: " + error.localizedDescription());
        return {};
    }
    auto name = MoodDescription::newNameForImage(decoded);
    // These bytes did decode, so returning nil here would drop a good picture; the exception stops
    // instead.
    if (!name) throw data::MigrationPolicyError("an image could not be written into the image store");
    return *name;
}
