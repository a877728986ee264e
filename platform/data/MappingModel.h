#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/data/Model.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace data {

// The value of one destination attribute, worked out from one source object.
struct MappingExpression {
    enum class Kind { Source, Constant, Call };
    Kind kind = Kind::Constant;
    std::string name;                     // Source: the source attribute; Call: the policy operation
    foundation::Value constant;           // Constant
    std::vector<MappingExpression> arguments;  // Call

    static MappingExpression source(std::string attribute);
    static MappingExpression constantValue(foundation::Value value);
    static MappingExpression call(std::string operation, std::vector<MappingExpression> arguments);
};

// How the objects of one source entity become objects of one destination entity.
struct EntityMapping {
    std::string sourceEntity;
    std::string destinationEntity;
    std::string policyClassName;  // empty: no policy
    // Destination attribute -> expression. Attributes left out take the source attribute of the same name, else
    // their default.
    std::vector<std::pair<std::string, MappingExpression>> attributes;
    // Destination relationship -> source relationship. Relationships left out follow the source relationship of
    // the same name when there is one.
    std::vector<std::pair<std::string, std::string>> relationships;
};

// A mapping checked against both models, with every name looked up and the implicit parts made explicit.
struct ResolvedEntityMapping {
    const EntityDescription* source = nullptr;
    const EntityDescription* destination = nullptr;
    std::string policyClassName;
    std::vector<std::pair<const AttributeDescription*, MappingExpression>> attributes;
    // Destination relationship, source relationship.
    std::vector<std::pair<const RelationshipDescription*, const RelationshipDescription*>> relationships;
    bool callsPolicy = false;
};

// The mapping of one version step: read from a mapping file of the model directory, or inferred where the newer
// version only adds attributes, relationships or entities.
class MappingModel {
public:
    std::string sourceVersion;
    std::string destinationVersion;
    std::vector<EntityMapping> entityMappings;  // destination entities not named here map by name

    static std::optional<MappingModel> fromJSON(const std::string& text, foundation::Error* error);
    static std::optional<MappingModel> fromFile(const std::string& path, foundation::Error* error);
    // The mapping file of a directory for this step; nothing, without an error, when it has none.
    static std::optional<MappingModel> findInDirectory(const std::string& directory, const std::string& sourceVersion,
                                                       const std::string& destinationVersion,
                                                       foundation::Error* error);
    // The mapping that copies everything by name; an error (MigrationMissingMappingModel) names the first change
    // that is not an addition: a removed, renamed or retyped property or entity, a property made mandatory, or a
    // new mandatory attribute without a default.
    static std::optional<MappingModel> inferred(const Model& source, const Model& destination,
                                                foundation::Error* error);

    std::optional<std::vector<ResolvedEntityMapping>> resolve(const Model& source, const Model& destination,
                                                              foundation::Error* error) const;
};

}  // namespace data
