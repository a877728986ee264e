#pragma once
#include "platform/data/MigrationPolicy.h"

// The step that gave records and descriptions their identifiers and descriptions the checksums of their files.
class ModelMapping4to5Policy : public data::EntityMigrationPolicy {
public:
    ModelMapping4to5Policy();

    // A new UUID string.
    static foundation::Value generateIdentifier();
    // Its argument: a tag is identified by its name.
    static foundation::Value generateTagIdentifier(const foundation::Value& value);
    // Nil for a nil or empty name; else the MD5 of that image-store file, "" when there is no such file.
    static foundation::Value checksumWithName(const foundation::Value& name);
};
