#include "platform/data/Model.h"

#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

namespace data {

foundation::Error dataError(long long code, std::string description) {
    return foundation::Error(kDataErrorDomain, code, std::move(description));
}

std::vector<uint8_t> sha256(const void* bytes, size_t length) {
    std::vector<uint8_t> digest(32);
    unsigned int size = 0;
    EVP_Digest(bytes, length, digest.data(), &size, EVP_sha256(), nullptr);
    digest.resize(size);
    return digest;
}

const char* attributeTypeName(AttributeType type) {
    switch (type) {
        case AttributeType::String: return "string";
        case AttributeType::Integer16: return "integer16";
        case AttributeType::Integer32: return "integer32";
        case AttributeType::Integer64: return "integer64";
        case AttributeType::Double: return "double";
        case AttributeType::Boolean: return "boolean";
        case AttributeType::Date: return "date";
        case AttributeType::Binary: return "binary";
        case AttributeType::Transformable: return "transformable";
    }
    return "?";
}

namespace {

std::optional<AttributeType> attributeTypeFromName(const std::string& name) {
    static const AttributeType all[] = {AttributeType::String,  AttributeType::Integer16, AttributeType::Integer32,
                                        AttributeType::Integer64, AttributeType::Double,  AttributeType::Boolean,
                                        AttributeType::Date,    AttributeType::Binary,    AttributeType::Transformable};
    for (AttributeType type : all)
        if (name == attributeTypeName(type)) return type;
    return std::nullopt;
}

std::optional<DeleteRule> deleteRuleFromName(const std::string& name) {
    if (name == "nullify") return DeleteRule::Nullify;
    if (name == "cascade") return DeleteRule::Cascade;
    if (name == "deny") return DeleteRule::Deny;
    if (name == "noAction") return DeleteRule::NoAction;
    return std::nullopt;
}

struct ModelFileError {
    std::string message;
};

// Names become column and table names of the store, so they are plain identifiers and nothing else.
void checkIdentifier(const std::string& name) {
    bool ok = !name.empty() && !std::isdigit(static_cast<unsigned char>(name[0]));
    for (char c : name) ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
    if (!ok) throw ModelFileError{"\"" + name + "\" is not a plain name"};
}

const nlohmann::json& member(const nlohmann::json& object, const char* key) {
    static const nlohmann::json null;
    auto it = object.find(key);
    return it == object.end() ? null : *it;
}

std::string stringMember(const nlohmann::json& object, const char* key, const std::string& fallback = {}) {
    const auto& value = member(object, key);
    if (value.is_null()) return fallback;
    if (!value.is_string()) throw ModelFileError{std::string("\"") + key + "\" must be a string"};
    return value.get<std::string>();
}

bool boolMember(const nlohmann::json& object, const char* key, bool fallback) {
    const auto& value = member(object, key);
    if (value.is_null()) return fallback;
    if (!value.is_boolean()) throw ModelFileError{std::string("\"") + key + "\" must be true or false"};
    return value.get<bool>();
}

int64_t intMember(const nlohmann::json& object, const char* key, int64_t fallback) {
    const auto& value = member(object, key);
    if (value.is_null()) return fallback;
    if (!value.is_number_integer() || value.get<int64_t>() < 0)
        throw ModelFileError{std::string("\"") + key + "\" must be a whole number, 0 or more"};
    return value.get<int64_t>();
}

std::map<std::string, std::string> userInfoMember(const nlohmann::json& object) {
    std::map<std::string, std::string> info;
    const auto& value = member(object, "userInfo");
    if (value.is_null()) return info;
    if (!value.is_object()) throw ModelFileError{"\"userInfo\" must be an object"};
    for (auto it = value.begin(); it != value.end(); ++it)
        info[it.key()] = it->is_string() ? it->get<std::string>() : it->dump();
    return info;
}

const nlohmann::json& arrayMember(const nlohmann::json& object, const char* key) {
    const auto& value = member(object, key);
    if (!value.is_null() && !value.is_array()) throw ModelFileError{std::string("\"") + key + "\" must be an array"};
    return value;
}

foundation::Value defaultFromJSON(const AttributeDescription& attribute, const nlohmann::json& value) {
    if (value.is_null()) return {};
    bool ok = false;
    switch (attribute.type) {
        case AttributeType::String: ok = value.is_string(); break;
        case AttributeType::Integer16:
        case AttributeType::Integer32:
        case AttributeType::Integer64: ok = value.is_number_integer(); break;
        case AttributeType::Double:
        case AttributeType::Date: ok = value.is_number(); break;
        case AttributeType::Boolean: ok = value.is_boolean(); break;
        case AttributeType::Binary:
        case AttributeType::Transformable: ok = false; break;
    }
    if (!ok) throw ModelFileError{"default of \"" + attribute.name + "\" does not fit its type"};
    switch (attribute.type) {
        case AttributeType::String: return value.get<std::string>();
        case AttributeType::Boolean: return value.get<bool>();
        case AttributeType::Double: return value.get<double>();
        case AttributeType::Date: return foundation::Date::fromReferenceInterval(value.get<double>());
        default: return value.get<int64_t>();
    }
}

std::string readFile(const std::string& path, foundation::Error* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = dataError(ModelReadFailed, "cannot read model file " + path);
        return {};
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::vector<const EntityDescription*> EntityDescription::selfAndDescendants() const {
    std::vector<const EntityDescription*> out{this};
    for (size_t i = 0; i < out.size(); ++i)
        for (const auto* sub : out[i]->subentities_) out.push_back(sub);
    return out;
}

const EntityDescription* EntityDescription::rootEntity() const {
    const EntityDescription* entity = this;
    while (entity->parent_) entity = entity->parent_;
    return entity;
}

bool EntityDescription::isKindOfEntity(const EntityDescription* other) const {
    for (const EntityDescription* entity = this; entity; entity = entity->parent_)
        if (entity == other) return true;
    return false;
}

std::vector<std::string> EntityDescription::propertyNames() const {
    std::vector<std::string> names;
    for (const auto* attribute : allAttributes_) names.push_back(attribute->name);
    for (const auto* relationship : allRelationships_) names.push_back(relationship->name);
    return names;
}

int EntityDescription::propertyIndex(const std::string& name) const {
    auto it = propertyIndexes_.find(name);
    return it == propertyIndexes_.end() ? -1 : it->second;
}

const AttributeDescription* EntityDescription::attributeNamed(const std::string& name) const {
    int index = propertyIndex(name);
    return index >= 0 && index < static_cast<int>(allAttributes_.size()) ? allAttributes_[index] : nullptr;
}

const RelationshipDescription* EntityDescription::relationshipNamed(const std::string& name) const {
    int index = propertyIndex(name) - static_cast<int>(allAttributes_.size());
    return index >= 0 ? allRelationships_[index] : nullptr;
}

std::shared_ptr<const Model> Model::fromJSON(const std::string& text, foundation::Error* error) {
    return parse(text, error);
}

std::shared_ptr<Model> Model::parse(const std::string& text, foundation::Error* error) {
    std::shared_ptr<Model> model(new Model);
    try {
        nlohmann::json root = nlohmann::json::parse(text);
        if (!root.is_object()) throw ModelFileError{"a model file holds one object"};
        model->versionIdentifier_ = stringMember(root, "version");
        const auto& entities = arrayMember(root, "entities");
        if (entities.is_null()) throw ModelFileError{"a model needs \"entities\""};
        for (const auto& item : entities) {
            if (!item.is_object()) throw ModelFileError{"an entity must be an object"};
            auto entity = std::make_unique<EntityDescription>();
            entity->name_ = stringMember(item, "name");
            checkIdentifier(entity->name_);
            if (model->byName_.count(entity->name_)) throw ModelFileError{"entity " + entity->name_ + " twice"};
            entity->className_ = stringMember(item, "class");
            entity->parentName_ = stringMember(item, "parent");
            entity->abstract_ = boolMember(item, "abstract", false);
            entity->hashModifier_ = stringMember(item, "versionHashModifier");
            entity->userInfo_ = userInfoMember(item);
            std::set<std::string> names;
            auto claim = [&](const std::string& name) {
                checkIdentifier(name);
                if (!names.insert(name).second) throw ModelFileError{"property " + name + " twice in " + entity->name_};
            };
            for (const auto& a : arrayMember(item, "attributes")) {
                AttributeDescription attribute;
                attribute.name = stringMember(a, "name");
                claim(attribute.name);
                auto type = attributeTypeFromName(stringMember(a, "type"));
                if (!type) throw ModelFileError{"attribute " + attribute.name + " has an unknown type"};
                attribute.type = *type;
                attribute.optional = boolMember(a, "optional", true);
                attribute.transient = boolMember(a, "transient", false);
                attribute.indexed = boolMember(a, "indexed", false);
                attribute.defaultValue = defaultFromJSON(attribute, member(a, "default"));
                attribute.valueTransformerName = stringMember(a, "transformer");
                attribute.userInfo = userInfoMember(a);
                entity->ownAttributes_.push_back(std::move(attribute));
            }
            for (const auto& r : arrayMember(item, "relationships")) {
                RelationshipDescription relationship;
                relationship.name = stringMember(r, "name");
                claim(relationship.name);
                relationship.destinationEntityName = stringMember(r, "destination");
                relationship.inverseName = stringMember(r, "inverse");
                relationship.toMany = boolMember(r, "toMany", false);
                relationship.ordered = boolMember(r, "ordered", false);
                relationship.optional = boolMember(r, "optional", true);
                relationship.transient = boolMember(r, "transient", false);
                auto rule = deleteRuleFromName(stringMember(r, "deleteRule", "nullify"));
                if (!rule) throw ModelFileError{"relationship " + relationship.name + " has an unknown delete rule"};
                relationship.deleteRule = *rule;
                relationship.minCount = intMember(r, "minCount", 0);
                relationship.maxCount = intMember(r, "maxCount", 0);
                relationship.userInfo = userInfoMember(r);
                if (relationship.ordered && !relationship.toMany)
                    throw ModelFileError{"relationship " + relationship.name + " is ordered but not to-many"};
                entity->ownRelationships_.push_back(std::move(relationship));
            }
            model->byName_[entity->name_] = entity.get();
            model->entityList_.push_back(entity.get());
            model->entities_.push_back(std::move(entity));
        }
        // Parents, then inherited properties top-down, then relationship ends.
        for (auto& entity : model->entities_) {
            if (entity->parentName_.empty()) continue;
            auto it = model->byName_.find(entity->parentName_);
            if (it == model->byName_.end()) throw ModelFileError{"unknown parent entity " + entity->parentName_};
            entity->parent_ = it->second;
            const_cast<EntityDescription*>(it->second)->subentities_.push_back(entity.get());
        }
        for (auto& entity : model->entities_) {
            std::set<const EntityDescription*> seen;
            for (const EntityDescription* e = entity.get(); e; e = e->parent_)
                if (!seen.insert(e).second) throw ModelFileError{"entity " + entity->name_ + " inherits from itself"};
        }
        for (auto& entity : model->entities_) {
            std::vector<const EntityDescription*> chain;
            for (const EntityDescription* e = entity.get(); e; e = e->parent_) chain.insert(chain.begin(), e);
            std::set<std::string> names;
            for (const auto* e : chain) {
                for (const auto& a : e->ownAttributes_) {
                    if (!names.insert(a.name).second) throw ModelFileError{"property " + a.name + " hides another"};
                    entity->allAttributes_.push_back(&a);
                }
                for (const auto& r : e->ownRelationships_) {
                    if (!names.insert(r.name).second) throw ModelFileError{"property " + r.name + " hides another"};
                    entity->allRelationships_.push_back(&r);
                }
            }
            int index = 0;
            for (const auto* a : entity->allAttributes_) entity->propertyIndexes_[a->name] = index++;
            for (const auto* r : entity->allRelationships_) entity->propertyIndexes_[r->name] = index++;
        }
        for (auto& entity : model->entities_) {
            for (auto& relationship : entity->ownRelationships_) {
                auto it = model->byName_.find(relationship.destinationEntityName);
                if (it == model->byName_.end())
                    throw ModelFileError{"relationship " + relationship.name + " has no destination entity"};
                relationship.destination = it->second;
                if (relationship.inverseName.empty()) continue;
                relationship.inverse = it->second->relationshipNamed(relationship.inverseName);
                if (!relationship.inverse)
                    throw ModelFileError{"inverse " + relationship.inverseName + " of " + relationship.name + " missing"};
                if (relationship.inverse->inverseName != relationship.name)
                    throw ModelFileError{"inverse of " + relationship.name + " does not point back"};
            }
        }
        // Structure hash: everything that decides how objects are stored, nothing that does not.
        for (auto& entity : model->entities_) {
            std::string shape = "entity " + entity->name_ + (entity->abstract_ ? " abstract" : "") + " parent " +
                               entity->parentName_ + " modifier " + entity->hashModifier_ + "\n";
            std::vector<std::string> lines;
            for (const auto* a : entity->allAttributes_)
                lines.push_back("a " + a->name + " " + attributeTypeName(a->type) + (a->optional ? " o" : "") +
                                (a->transient ? " t" : ""));
            for (const auto* r : entity->allRelationships_)
                lines.push_back("r " + r->name + " " + r->destinationEntityName + " " + r->inverseName +
                                (r->toMany ? " many" : " one") + (r->ordered ? " ordered" : "") +
                                (r->optional ? " o" : "") + (r->transient ? " t" : ""));
            std::sort(lines.begin(), lines.end());
            for (const auto& line : lines) shape += line + "\n";
            entity->versionHash_ = sha256(shape.data(), shape.size());
        }
    } catch (const nlohmann::json::exception& e) {
        if (error) *error = dataError(ModelReadFailed, std::string("model file is not valid JSON: ") + e.what());
        return nullptr;
    } catch (const ModelFileError& e) {
        if (error) *error = dataError(ModelReadFailed, "model file: " + e.message);
        return nullptr;
    }
    return model;
}

std::shared_ptr<Model> Model::loadFile(const std::string& path, foundation::Error* error) {
    foundation::Error readError;
    std::string text = readFile(path, &readError);
    if (!readError.domain.empty()) {
        if (error) *error = readError;
        return nullptr;
    }
    auto model = parse(text, error);
    if (!model && error) error->description += " (" + path + ")";
    return model;
}

std::shared_ptr<const Model> Model::fromFile(const std::string& path, foundation::Error* error) {
    return loadFile(path, error);
}

namespace {
// Runs of digits compare as numbers, everything else byte by byte.
bool versionOrderLess(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digitA = std::isdigit(static_cast<unsigned char>(a[i]));
        const bool digitB = std::isdigit(static_cast<unsigned char>(b[j]));
        if (digitA && digitB) {
            size_t endA = i, endB = j;
            while (endA < a.size() && std::isdigit(static_cast<unsigned char>(a[endA]))) ++endA;
            while (endB < b.size() && std::isdigit(static_cast<unsigned char>(b[endB]))) ++endB;
            std::string_view runA(a.data() + i, endA - i), runB(b.data() + j, endB - j);
            while (runA.size() > 1 && runA.front() == '0') runA.remove_prefix(1);
            while (runB.size() > 1 && runB.front() == '0') runB.remove_prefix(1);
            if (runA.size() != runB.size()) return runA.size() < runB.size();
            if (runA != runB) return runA < runB;
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    if ((a.size() - i) != (b.size() - j)) return a.size() - i < b.size() - j;
    return a < b;
}

std::vector<std::string> versionFiles(const std::string& directory) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) {
        const auto name = entry.path().filename().string();
        if (!name.empty() && name[0] != '.' && name.rfind(kMappingFilePrefix, 0) != 0 &&
            entry.path().extension() == ".json" && entry.is_regular_file(ec))
            files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end(), versionOrderLess);
    return files;
}
}  // namespace

std::shared_ptr<const Model> Model::fromDirectory(const std::string& path, foundation::Error* error) {
    const auto marker = std::filesystem::path(path) / "CurrentVersion";
    std::error_code ec;
    if (std::filesystem::exists(marker, ec)) {
        foundation::Error readError;
        std::string name = readFile(marker.string(), &readError);
        while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
        if (name.empty() || name.find('/') != std::string::npos || name == "..") {
            if (error) *error = dataError(ModelReadFailed, "CurrentVersion of " + path + " names no version file");
            return nullptr;
        }
        auto model = loadFile((std::filesystem::path(path) / name).string(), error);
        if (model) model->versionsDirectory_ = path;
        return model;
    }
    auto files = versionFiles(path);
    if (files.size() != 1) {
        if (error) *error = dataError(ModelReadFailed, "no current version in model directory " + path);
        return nullptr;
    }
    auto model = loadFile(files.front(), error);
    if (model) model->versionsDirectory_ = path;
    return model;
}

std::vector<std::shared_ptr<const Model>> Model::versions() const {
    if (versionsDirectory_.empty()) return {};
    return allVersionsAtPath(versionsDirectory_);
}

std::shared_ptr<const Model> Model::fromPath(const std::string& path, foundation::Error* error) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return fromDirectory(path, error);
    return fromFile(path, error);
}

std::vector<std::shared_ptr<const Model>> Model::allVersionsAtPath(const std::string& path) {
    std::vector<std::shared_ptr<const Model>> models;
    std::error_code ec;
    std::vector<std::string> files =
        std::filesystem::is_directory(path, ec) ? versionFiles(path) : std::vector<std::string>{path};
    for (const auto& file : files)
        if (auto model = fromFile(file)) models.push_back(model);
    return models;
}

const EntityDescription* Model::entityNamed(const std::string& name) const {
    auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : it->second;
}

std::map<std::string, std::vector<uint8_t>> Model::entityVersionHashes() const {
    std::map<std::string, std::vector<uint8_t>> hashes;
    for (const auto* entity : entityList_) hashes[entity->name()] = entity->versionHash();
    return hashes;
}

bool Model::isStructurallyEqual(const std::map<std::string, std::vector<uint8_t>>& hashes) const {
    return entityVersionHashes() == hashes;
}

}  // namespace data
