#pragma once
#include "platform/data/MigrationPolicy.h"

// The step that took the images out of the store: each photo and thumbnail kept as bytes becomes a file of the
// image store, and the description keeps its name.
class ModelMapping2to3Policy : public data::EntityMigrationPolicy {
public:
    ModelMapping2to3Policy();

    // Image bytes -> the name of the new image-store file; nil for nil and (logged) for bytes that are no image.
    // An image that cannot be written stops the migration, so that no photo is lost on the way.
    static foundation::Value storeImage(const foundation::Value& image);
};
