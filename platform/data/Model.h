#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace data {

// Errors of the object store.
inline constexpr const char* kDataErrorDomain = "MoodDataErrorDomain";
enum DataErrorCode : long long {
    ValidationError = 1550,              // a validation hook refused the value
    ValidationMissingMandatoryProperty = 1570,
    ValidationRelationshipLacksMinimumCount = 1580,
    ValidationRelationshipExceedsMaximumCount = 1590,
    ValidationRelationshipDeniedDelete = 1600,
    ObjectNotFound = 133000,             // a fault could not be fulfilled: its row is gone
    MergeConflict = 133020,              // a write made from a stale snapshot
    PersistentStoreInvalidType = 134000, // the file is not a store of ours
    PersistentStoreIncompatibleModel = 134020,
    PersistentStoreOpenFailed = 134080,
    PersistentStoreCorrupt = 134190,     // a store of ours, but damaged (its integrity check failed)
    PersistentStoreSaveFailed = 134030,
    ModelReadFailed = 134060,
    InvalidPredicate = 134070,
    InvalidFetchRequest = 134090,
    MigrationFailed = 134110,              // a step of a migration could not be carried out
    MigrationMissingSourceModel = 134130,  // no version of the model matches the store
    MigrationMissingMappingModel = 134140, // a step has no mapping file and cannot be inferred
};

foundation::Error dataError(long long code, std::string description);

enum class AttributeType { String, Integer16, Integer32, Integer64, Double, Boolean, Date, Binary, Transformable };
enum class DeleteRule { NoAction, Nullify, Cascade, Deny };

const char* attributeTypeName(AttributeType type);

class EntityDescription;

struct AttributeDescription {
    std::string name;
    AttributeType type = AttributeType::String;
    bool optional = true;
    bool transient = false;
    bool indexed = false;            // the store keeps an index on it; not part of the version hash
    foundation::Value defaultValue;  // null: none
    std::string valueTransformerName;  // transformable attributes only; empty: the store's own encoding
    std::map<std::string, std::string> userInfo;
};

struct RelationshipDescription {
    std::string name;
    std::string destinationEntityName;
    std::string inverseName;
    bool toMany = false;
    bool ordered = false;
    bool optional = true;
    bool transient = false;
    DeleteRule deleteRule = DeleteRule::Nullify;
    int64_t minCount = 0;
    int64_t maxCount = 0;  // 0: no limit
    std::map<std::string, std::string> userInfo;

    // Resolved when the model is loaded.
    const EntityDescription* destination = nullptr;
    const RelationshipDescription* inverse = nullptr;
};

class EntityDescription {
public:
    const std::string& name() const { return name_; }
    // The registered class that objects of this entity are made of; empty means the plain object class.
    const std::string& className() const { return className_; }
    bool isAbstract() const { return abstract_; }
    const EntityDescription* superentity() const { return parent_; }
    const std::vector<const EntityDescription*>& subentities() const { return subentities_; }
    // This entity and every entity below it, this one first.
    std::vector<const EntityDescription*> selfAndDescendants() const;
    const EntityDescription* rootEntity() const;
    bool isKindOfEntity(const EntityDescription* other) const;
    const std::map<std::string, std::string>& userInfo() const { return userInfo_; }

    // Properties including the inherited ones, inherited first, each group in model-file order.
    const std::vector<const AttributeDescription*>& attributes() const { return allAttributes_; }
    const std::vector<const RelationshipDescription*>& relationships() const { return allRelationships_; }
    std::vector<std::string> propertyNames() const;
    const AttributeDescription* attributeNamed(const std::string& name) const;
    const RelationshipDescription* relationshipNamed(const std::string& name) const;
    // Index of a property among attributes() followed by relationships(); -1 when there is none of that name.
    int propertyIndex(const std::string& name) const;
    int propertyCount() const { return static_cast<int>(allAttributes_.size() + allRelationships_.size()); }

    // SHA-256 of the entity's structure: names, types, optionality, relationships and the parent.
    const std::vector<uint8_t>& versionHash() const { return versionHash_; }

private:
    friend class Model;
    std::string name_;
    std::string className_;
    std::string parentName_;
    std::string hashModifier_;
    bool abstract_ = false;
    std::map<std::string, std::string> userInfo_;
    std::vector<AttributeDescription> ownAttributes_;
    std::vector<RelationshipDescription> ownRelationships_;
    const EntityDescription* parent_ = nullptr;
    std::vector<const EntityDescription*> subentities_;
    std::vector<const AttributeDescription*> allAttributes_;
    std::vector<const RelationshipDescription*> allRelationships_;
    std::unordered_map<std::string, int> propertyIndexes_;  // looked up for every key-value access
    std::vector<uint8_t> versionHash_;
};

// Files of a versions directory whose names begin so are mapping files between versions, not versions.
inline constexpr const char* kMappingFilePrefix = "Mapping ";

// A managed object model read from a model file of our own (JSON; see docs/ARCHITECTURE.md, "Object store").
class Model {
public:
    // One model file.
    static std::shared_ptr<const Model> fromFile(const std::string& path, foundation::Error* error = nullptr);
    // A directory of versions: the file that "CurrentVersion" names, else the only version in it.
    static std::shared_ptr<const Model> fromDirectory(const std::string& path, foundation::Error* error = nullptr);
    // A file or a directory, whichever the path is.
    static std::shared_ptr<const Model> fromPath(const std::string& path, foundation::Error* error = nullptr);
    static std::shared_ptr<const Model> fromJSON(const std::string& text, foundation::Error* error = nullptr);
    // Every version in a directory (or the one model of a file), in version order: file names compared with
    // their runs of digits as numbers, so "Model 2" comes before "Model 10".
    static std::vector<std::shared_ptr<const Model>> allVersionsAtPath(const std::string& path);

    const std::string& versionIdentifier() const { return versionIdentifier_; }
    // The directory of versions the model was read from; empty for a model read from one file or from text.
    const std::string& versionsDirectory() const { return versionsDirectory_; }
    // The versions of that directory in version order; empty when there is none.
    std::vector<std::shared_ptr<const Model>> versions() const;
    const std::vector<const EntityDescription*>& entities() const { return entityList_; }
    const EntityDescription* entityNamed(const std::string& name) const;
    std::map<std::string, std::vector<uint8_t>> entityVersionHashes() const;
    // True when both models have the same entities with the same version hashes.
    bool isStructurallyEqual(const std::map<std::string, std::vector<uint8_t>>& hashes) const;

private:
    Model() = default;
    static std::shared_ptr<Model> parse(const std::string& text, foundation::Error* error);
    static std::shared_ptr<Model> loadFile(const std::string& path, foundation::Error* error);
    std::string versionIdentifier_;
    std::string versionsDirectory_;
    std::vector<std::unique_ptr<EntityDescription>> entities_;
    std::vector<const EntityDescription*> entityList_;
    std::map<std::string, const EntityDescription*> byName_;
};

// Lower-case hexadecimal SHA-256 of bytes.
std::vector<uint8_t> sha256(const void* bytes, size_t length);

}  // namespace data
