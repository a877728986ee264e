/*
 * Reads migration mappings from JSON text, a file or a directory, or derives one by comparing two
 * models, and then binds a mapping to the entity and property descriptions of both models. The
 * parsing helpers report bad content by throwing, which the parser turns into an empty result and
 * an error. A mapping need only state what differs: resolving adds same-named entities, attributes
 * and relationships itself, so an inferred mapping carries just two version names. Parsing checks
 * the shape of the text, and whether the names in it exist comes out only in resolving.
 */
#include "platform/data/MappingModel.h"

#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/foundation/FileManager.h"

namespace data {

MappingExpression MappingExpression::source(std::string attribute) {
    MappingExpression e;
    e.kind = Kind::Source;
    e.name = std::move(attribute);
    return e;
}

MappingExpression MappingExpression::constantValue(foundation::Value value) {
    MappingExpression e;
    e.kind = Kind::Constant;
    e.constant = std::move(value);
    return e;
}

// Here `name` holds the operation, while for a Source expression it holds an attribute, so readers
// must look at `kind` first. Arguments are whole expressions, which is what lets calls nest.
MappingExpression MappingExpression::call(std::string operation, std::vector<MappingExpression> arguments) {
    MappingExpression e;
    e.kind = Kind::Call;
    e.name = std::move(operation);
    e.arguments = std::move(arguments);
    return e;
}

namespace {

// Not derived from std::exception, so a handler for that type would miss it. The helpers that
// throw it must run inside the try block of fromJSON, which catches it by name.
struct MappingFileError {
    std::string message;
};

// A missing key, a value of another type and an empty string all fail with the same message, so
// callers can treat an empty name as "not given".
std::string requiredString(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string() || it->get<std::string>().empty())
        throw MappingFileError{std::string("\"") + key + "\" must be a non-empty string"};
    return it->get<std::string>();
}

foundation::Value constantFromJSON(const nlohmann::json& value) {
    if (value.is_null()) return {};
    if (value.is_boolean()) return value.get<bool>();
    // The integer test must come before the general number test, which is true for integers too.
    // So 3 becomes an int64_t and 3.0 a double; the other way round, both would become doubles.
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return value.get<std::string>();
    throw MappingFileError{"a constant is null, true, false, a number or a string"};
}

// The outermost expression has depth 0 and each level of arguments adds one, so depth 16 is still
// read and depth 17 fails. This bounds the recursion here and in the later walk over the same tree
// in resolve.
MappingExpression expressionFromJSON(const nlohmann::json& value, int depth) {
    if (depth > 16) throw MappingFileError{"expressions nest too deeply"};
    // The size test rejects stray keys: {"source": "a", "constant": 1} has two keys but no
    // "arguments", so one is expected and it fails. A call without arguments may leave the list
    // out.
    if (!value.is_object() || value.size() != (value.contains("arguments") ? 2u : 1u))
        throw MappingFileError{"an expression is {\"source\": name}, {\"constant\": value} or {\"call\": name, "
                               "\"arguments\": [...]}"};
    if (value.contains("source")) return MappingExpression::source(requiredString(value, "source"));
    if (value.contains("constant")) return MappingExpression::constantValue(constantFromJSON(value["constant"]));
    if (!value.contains("call")) throw MappingFileError{"unknown kind of expression " + value.dump()};
    std::vector<MappingExpression> arguments;
    if (value.contains("arguments")) {
        const auto& list = value["arguments"];
        if (!list.is_array()) throw MappingFileError{"\"arguments\" must be an array"};
        for (const auto& argument : list) arguments.push_back(expressionFromJSON(argument, depth + 1));
    }
    return MappingExpression::call(requiredString(value, "call"), std::move(arguments));
}

// Problems of parsing, inferring and resolving share this one error code, so only the message
// tells them apart.
foundation::Error mappingError(const std::string& message) {
    return dataError(MigrationMissingMappingModel, message);
}

// Destinations are compared by name because the two descriptions belong to different models.
// Optionality is left to the caller, since it may change in one direction but not in the other.
bool sameRelationshipShape(const RelationshipDescription& a, const RelationshipDescription& b) {
    return a.destinationEntityName == b.destinationEntityName && a.toMany == b.toMany && a.ordered == b.ordered;
}

// The first change from source to destination that copying by name cannot carry; empty when there is none.
std::string firstNonAddition(const Model& source, const Model& destination) {
    // The first pass goes over what the source has and looks for losses and changes. Additions
    // can't show up here, so the second loop starts from the destination.
    for (const auto* from : source.entities()) {
        const auto* to = destination.entityNamed(from->name());
        if (!to) return "entity " + from->name() + " is removed or renamed";
        if (to->isAbstract() != from->isAbstract()) return "entity " + from->name() + " changes its abstract flag";
        // A root entity counts as having the parent "", so gaining or losing a parent is caught as
        // well as swapping one.
        const std::string fromParent = from->superentity() ? from->superentity()->name() : "";
        const std::string toParent = to->superentity() ? to->superentity()->name() : "";
        if (fromParent != toParent) return "entity " + from->name() + " changes its parent";
        for (const auto* a : from->attributes()) {
            // Transient attributes are skipped because they hold nothing stored that a copy could
            // lose. One that is stored in the source but transient in the destination counts as
            // removed.
            if (a->transient) continue;
            const auto* b = to->attributeNamed(a->name);
            const std::string where = from->name() + "." + a->name;
            if (!b || b->transient) return "attribute " + where + " is removed or renamed";
            if (b->type != a->type) return "attribute " + where + " changes its type";
            // Only this direction is refused: an optional attribute may hold null, which a
            // mandatory one can't take. Mandatory becoming optional passes.
            if (a->optional && !b->optional) return "attribute " + where + " becomes mandatory";
        }
        for (const auto* r : from->relationships()) {
            if (r->transient) continue;
            const auto* s = to->relationshipNamed(r->name);
            const std::string where = from->name() + "." + r->name;
            if (!s || s->transient) return "relationship " + where + " is removed or renamed";
            if (!sameRelationshipShape(*r, *s)) return "relationship " + where + " changes its kind or destination";
            if (r->optional && !s->optional) return "relationship " + where + " becomes mandatory";
        }
    }
    // The second pass looks for mandatory properties that a copy would leave without a value. An
    // entity the source lacks is held to the same rule, as `from` is then null.
    for (const auto* to : destination.entities()) {
        const auto* from = source.entityNamed(to->name());
        for (const auto* b : to->attributes()) {
            if (b->transient || b->optional || !b->defaultValue.isNull()) continue;
            const auto* a = from ? from->attributeNamed(b->name) : nullptr;
            // A transient source attribute counts as absent, since there is no stored value to
            // copy from it.
            if (!a || a->transient) return "new attribute " + to->name() + "." + b->name + " is mandatory without a default";
        }
        for (const auto* s : to->relationships()) {
            if (s->transient || s->optional) continue;
            if (!from || !from->relationshipNamed(s->name))
                return "new relationship " + to->name() + "." + s->name + " is mandatory";
        }
    }
    return {};
}

}  // namespace

std::optional<MappingModel> MappingModel::fromJSON(const std::string& text, foundation::Error* error) {
    MappingModel mapping;
    try {
        auto root = nlohmann::json::parse(text);
        if (!root.is_object()) throw MappingFileError{"a mapping file holds one object"};
        mapping.sourceVersion = requiredString(root, "source");
        mapping.destinationVersion = requiredString(root, "destination");
        auto entities = root.find("entities");
        // Without "entities" the mapping is still valid: it holds just the two versions, and
        // resolve pairs everything by name.
        if (entities != root.end()) {
            if (!entities->is_array()) throw MappingFileError{"\"entities\" must be an array"};
            for (const auto& item : *entities) {
                if (!item.is_object()) throw MappingFileError{"an entity mapping must be an object"};
                EntityMapping entity;
                entity.sourceEntity = requiredString(item, "source");
                entity.destinationEntity = requiredString(item, "destination");
                // The policy may be left out but not be empty, so an empty `policyClassName` later
                // means that there is none.
                if (item.contains("policy")) entity.policyClassName = requiredString(item, "policy");
                if (auto it = item.find("attributes"); it != item.end()) {
                    if (!it->is_object()) throw MappingFileError{"\"attributes\" must be an object"};
                    // The JSON library keeps object keys sorted and unique, so attributes arrive
                    // in name order rather than in the order of the file.
                    for (const auto& [name, expression] : it->items())
                        entity.attributes.emplace_back(name, expressionFromJSON(expression, 0));
                }
                if (auto it = item.find("relationships"); it != item.end()) {
                    if (!it->is_object()) throw MappingFileError{"\"relationships\" must be an object"};
                    for (const auto& [name, from] : it->items()) {
                        if (!from.is_string()) throw MappingFileError{"relationship " + name + " maps from a name"};
                        entity.relationships.emplace_back(name, from.get<std::string>());
                    }
                }
                mapping.entityMappings.push_back(std::move(entity));
            }
        }
    } catch (const nlohmann::json::exception& e) {
        if (error) *error = mappingError(std::string("mapping file is not valid JSON: ") + e.what());
        return std::nullopt;
    } catch (const MappingFileError& e) {
        if (error) *error = mappingError("mapping file: " + e.message);
        return std::nullopt;
    }
    return mapping;
}

std::optional<MappingModel> MappingModel::fromFile(const std::string& path, foundation::Error* error) {
    auto text = foundation::stringWithContentsOfFile(path, error);
    if (!text) return std::nullopt;
    auto mapping = fromJSON(*text, error);
    // fromJSON knows only the text, so the path is added here. It has already filled the error by
    // then; a failed read returns earlier and keeps its error as it is.
    if (!mapping && error) error->description += " (" + path + ")";
    return mapping;
}

// An empty result has several causes: the directory can't be listed, no file matches, or a
// candidate fails to load. Only the last passes on an error from here, so a caller that must tell
// them apart should start with a clear error.
std::optional<MappingModel> MappingModel::findInDirectory(const std::string& directory,
                                                          const std::string& sourceVersion,
                                                          const std::string& destinationVersion,
                                                          foundation::Error* error) {
    auto names = foundation::contentsOfDirectory(directory);
    if (!names) return std::nullopt;
    for (const auto& name : *names) {
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test that doesn't scan the rest of the name.
        if (name.rfind(kMappingFilePrefix, 0) != 0 || std::filesystem::path(name).extension() != ".json") continue;
        auto mapping = fromFile((std::filesystem::path(directory) / name).string(), error);
        // A damaged mapping file may be the one of this step: better to stop than to guess past it.
        if (!mapping) return std::nullopt;
        // Both versions must match exactly. The first match in listing order wins, and files after
        // it are not read.
        if (mapping->sourceVersion == sourceVersion && mapping->destinationVersion == destinationVersion)
            return mapping;
    }
    return std::nullopt;
}

std::optional<MappingModel> MappingModel::inferred(const Model& source, const Model& destination,
                                                   foundation::Error* error) {
    // An empty string means that copying by name is enough. The check comes first because the
    // mapping made below has no entity mappings and leaves all the pairing to resolve.
    if (auto problem = firstNonAddition(source, destination); !problem.empty()) {
        if (error)
            *error = mappingError("cannot infer a mapping from " + source.versionIdentifier() + " to " +
                                  destination.versionIdentifier() + ": " + problem);
        return std::nullopt;
    }
    MappingModel mapping;
    mapping.sourceVersion = source.versionIdentifier();
    mapping.destinationVersion = destination.versionIdentifier();
    return mapping;
}

// The result refers to descriptions obtained from both models, so the models must outlive it. The
// first problem found ends the whole call, and no partial result is returned.
std::optional<std::vector<ResolvedEntityMapping>> MappingModel::resolve(const Model& source,
                                                                        const Model& destination,
                                                                        foundation::Error* error) const {
    auto fail = [&](const std::string& message) -> std::optional<std::vector<ResolvedEntityMapping>> {
        if (error) *error = mappingError("mapping from " + sourceVersion + " to " + destinationVersion + ": " + message);
        return std::nullopt;
    };
    std::vector<EntityMapping> all = entityMappings;
    std::set<std::string> named;
    // Defaults are held back by destination name alone. If both models have A and B and the
    // mapping lists A to B, `named` is {B}: A to A is still added, while B to B is not.
    for (const auto& m : entityMappings) named.insert(m.destinationEntity);
    for (const auto* entity : destination.entities()) {
        if (named.count(entity->name()) || entity->isAbstract()) continue;
        // A destination entity with no concrete source entity of its name gets no mapping, and
        // that is not an error.
        if (const auto* from = source.entityNamed(entity->name()); from && !from->isAbstract())
            all.push_back(EntityMapping{entity->name(), entity->name(), {}, {}, {}});
    }

    std::vector<ResolvedEntityMapping> resolved;
    for (const auto& m : all) {
        ResolvedEntityMapping r;
        r.source = source.entityNamed(m.sourceEntity);
        r.destination = destination.entityNamed(m.destinationEntity);
        if (!r.source) return fail("no source entity " + m.sourceEntity);
        if (!r.destination || r.destination->isAbstract())
            return fail("no concrete destination entity " + m.destinationEntity);
        r.policyClassName = m.policyClassName;

        std::set<std::string> listed;
        // A std::function because the lambda has to call itself for nested arguments. Besides
        // checking names it sets `callsPolicy` on `r`, so a call at any depth marks the entity
        // mapping; a policy that is named but not called leaves the flag false.
        std::function<bool(const MappingExpression&, std::string&)> check = [&](const MappingExpression& e,
                                                                                 std::string& problem) {
            if (e.kind == MappingExpression::Kind::Source && !r.source->attributeNamed(e.name)) {
                problem = "no source attribute " + m.sourceEntity + "." + e.name;
                return false;
            }
            if (e.kind == MappingExpression::Kind::Call) {
                if (m.policyClassName.empty()) {
                    problem = "the mapping of " + m.destinationEntity + " calls " + e.name + " without a policy";
                    return false;
                }
                r.callsPolicy = true;
            }
            for (const auto& argument : e.arguments)
                if (!check(argument, problem)) return false;
            return true;
        };
        for (const auto& [name, expression] : m.attributes) {
            const auto* attribute = r.destination->attributeNamed(name);
            if (!attribute || attribute->transient)
                return fail("no stored destination attribute " + m.destinationEntity + "." + name);
            std::string problem;
            if (!check(expression, problem)) return fail(problem);
            // Listed names are remembered so that the loop below doesn't add a plain copy of the
            // same attribute next to its expression.
            listed.insert(name);
            r.attributes.emplace_back(attribute, expression);
        }
        // Fills in what the mapping leaves unsaid. An attribute without a stored source of the
        // same name is left out of the result, but a changed type is an error, since a plain copy
        // can't convert. A listed attribute skips this type check because its expression says how
        // to get the value.
        for (const auto* attribute : r.destination->attributes()) {
            if (attribute->transient || listed.count(attribute->name)) continue;
            const auto* from = r.source->attributeNamed(attribute->name);
            if (!from || from->transient) continue;
            if (from->type != attribute->type)
                return fail("attribute " + m.destinationEntity + "." + attribute->name +
                            " changes its type; the mapping must say how");
            r.attributes.emplace_back(attribute, MappingExpression::source(attribute->name));
        }

        std::set<std::string> listedRelationships;
        // Returns the problem as text, empty on success. To-one into to-many is accepted, as one
        // target fits in a set; to-many into to-one is refused, as nothing says which member to
        // keep. Both returns must be std::string for the return type to be deduced.
        auto addRelationship = [&](const RelationshipDescription* to, const RelationshipDescription* from) {
            if (!to->toMany && from->toMany)
                return "relationship " + m.destinationEntity + "." + to->name + " is to-one but " + from->name +
                       " is to-many";
            r.relationships.emplace_back(to, from);
            return std::string();
        };
        for (const auto& [name, fromName] : m.relationships) {
            const auto* to = r.destination->relationshipNamed(name);
            const auto* from = r.source->relationshipNamed(fromName);
            if (!to || to->transient) return fail("no stored destination relationship " + m.destinationEntity + "." + name);
            if (!from) return fail("no source relationship " + m.sourceEntity + "." + fromName);
            if (auto problem = addRelationship(to, from); !problem.empty()) return fail(problem);
            listedRelationships.insert(name);
        }
        // As with attributes, relationships not listed are paired by name and those without a
        // stored source are left out. The to-many rule applies to these pairs too.
        for (const auto* to : r.destination->relationships()) {
            if (to->transient || listedRelationships.count(to->name)) continue;
            const auto* from = r.source->relationshipNamed(to->name);
            if (!from || from->transient) continue;
            if (auto problem = addRelationship(to, from); !problem.empty()) return fail(problem);
        }
        // The move comes last because the lambdas above hold references to `r`.
        resolved.push_back(std::move(r));
    }
    return resolved;
}

}  // namespace data
