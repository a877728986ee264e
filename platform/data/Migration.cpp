/*
 * Upgrades a store file by copying it, one model version at a time, into new files and renaming
 * the last copy over the original. The outer function finds the chain of versions and settles a
 * mapping for each step, then runs the steps in turn, each later one reading what the one before
 * it wrote. Within a step, objects and attribute values are made first and relationships are
 * joined afterwards, through a table from source object IDs to copies. Failures inside a step
 * travel as exceptions and become an Error and a false result at its edge.
 */
#include "platform/data/Migration.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "platform/data/Context.h"
#include "platform/data/MigrationPolicy.h"
#include "platform/data/PersistentStoreCoordinator.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"

namespace data {

namespace {

constexpr const char* kLogCategory = "data";

// Carries a whole Error out of nested helpers with its code intact. It is not a std::exception, so
// migrateStore catches it separately.
struct StepFailure {
    foundation::Error error;
};

[[noreturn]] void failStep(long long code, const std::string& message) { throw StepFailure{dataError(code, message)}; }

// The files SQLite may keep beside a store, and the store itself.
void removeStoreFiles(const std::string& path) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        const std::string file = path + suffix;
        if (foundation::fileExists(file)) foundation::removeItem(file);
    }
}

// Makes a rename in that directory last through a crash, since the new name is part of the
// directory's data, not the file's. Failure is ignored: the rename has already happened by then.
void syncDirectoryOf(const std::string& path) {
    std::string directory = foundation::deletingLastPathComponent(path);
    if (directory.empty()) directory = ".";
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Forces the finished copy to disk before it can replace the store; otherwise a crash after the
// rename could leave the store's name on a file with parts still unwritten.
bool syncFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// A value from a mapping made to fit the destination attribute's type; numbers may change kind where nothing is
// lost.
foundation::Value fitted(foundation::Value value, const EntityDescription& entity, const AttributeDescription& attribute) {
    if (value.isNull()) return value;
    bool fits = false;
    switch (attribute.type) {
        case AttributeType::String: fits = value.isString(); break;
        case AttributeType::Integer16:
        case AttributeType::Integer32:
        case AttributeType::Integer64:
            if (value.isBool()) value = static_cast<int64_t>(*value.boolValue());
            // Only a whole double below 9.0e15 in size is converted: 3.0 becomes 3, while 3.5
            // stays a double and is refused. The bound lies under 2^53, where doubles hold whole
            // numbers exactly, and keeps infinity out of the cast.
            if (value.isDouble() && std::trunc(*value.doubleValue()) == *value.doubleValue() &&
                std::fabs(*value.doubleValue()) < 9.0e15)
                value = static_cast<int64_t>(*value.doubleValue());
            fits = value.isInteger();
            break;
        case AttributeType::Double:
            if (value.isInteger()) value = static_cast<double>(*value.integerValue());
            fits = value.isDouble();
            break;
        case AttributeType::Boolean:
            // Any nonzero integer turns true, so 2 and -1 do as well as 1. A double is not
            // converted and is refused.
            if (value.isInteger()) value = *value.integerValue() != 0;
            fits = value.isBool();
            break;
        case AttributeType::Date:
            if (value.isNumber()) value = foundation::Date::fromReferenceInterval(*value.doubleValue());
            fits = value.isDate();
            break;
        case AttributeType::Binary: fits = value.isData(); break;
        case AttributeType::Transformable: fits = true; break;
    }
    if (!fits)
        failStep(MigrationFailed, "a value of type " + std::string(foundation::valueTypeName(value.type())) + " does not fit " +
                                      entity.name() + "." + attribute.name + " (" + attributeTypeName(attribute.type) +
                                      ")");
    return value;
}

// Works depth first: arguments are evaluated left to right, nested calls included, before the
// operation sees them. They are passed on unconverted; only the final result is fitted to the
// attribute, by copyObjects.
foundation::Value evaluate(const MappingExpression& expression, ManagedObject& source,
                           const EntityMigrationPolicy* policy, const std::string& policyName) {
    switch (expression.kind) {
        case MappingExpression::Kind::Source: return source.primitiveValueForKey(expression.name);
        case MappingExpression::Kind::Constant: return expression.constant;
        case MappingExpression::Kind::Call: break;
    }
    const auto* operation = policy ? policy->operationNamed(expression.name) : nullptr;
    if (!operation) failStep(MigrationFailed, "policy " + policyName + " has no operation " + expression.name);
    std::vector<foundation::Value> arguments;
    arguments.reserve(expression.arguments.size());
    for (const auto& argument : expression.arguments) arguments.push_back(evaluate(argument, source, policy, policyName));
    return (*operation)(arguments);
}

// One store behind its own coordinator and context, so two models can be open side by side. The
// destructor closes it when an exception leaves the step.
struct StoreStack {
    std::shared_ptr<PersistentStoreCoordinator> coordinator;
    std::shared_ptr<Context> context;

    void open(const std::string& type, const std::string& path, const std::shared_ptr<const Model>& model,
              const StoreOptions& options) {
        coordinator = PersistentStoreCoordinator::make(model);
        foundation::Error error;
        if (!coordinator->addPersistentStore(type, path, options, &error)) throw StepFailure{error};
        context = Context::make(Context::ConcurrencyType::Confinement);
        context->setPersistentStoreCoordinator(coordinator);
    }

    // Lets go of the file, so that nothing of it stays open when it is renamed or removed.
    void close() {
        // The context drops its objects before the stores they come from are removed. Both
        // pointers end up null, so the destructor does nothing after an explicit close.
        if (context) context->reset();
        if (coordinator)
            for (const auto& store : coordinator->persistentStores()) coordinator->removePersistentStore(store, nullptr);
        context.reset();
        coordinator.reset();
    }
    ~StoreStack() { close(); }
};

// sources[i] was copied to destinations[i]; the relationship pass relies on both lists keeping the
// same length and order. mapping points into the caller's vector.
struct MappedEntity {
    const ResolvedEntityMapping* mapping;
    std::vector<ObjectPtr> sources;
    std::vector<ObjectPtr> destinations;
};

// Works in two rounds because a relationship may lead to an object whose entity is mapped later.
// By the second round all copies exist and can be looked up. Nothing is saved here; migrateStore
// does that afterwards.
void copyObjects(StoreStack& from, StoreStack& to, const std::vector<ResolvedEntityMapping>& mappings) {
    std::unordered_map<ObjectID, ObjectPtr, ObjectIDHash> copies;
    std::vector<MappedEntity> mapped;
    for (const auto& mapping : mappings) {
        std::unique_ptr<EntityMigrationPolicy> policy;
        if (!mapping.policyClassName.empty()) {
            policy = EntityMigrationPolicy::makePolicy(mapping.policyClassName);
            if (!policy) failStep(MigrationFailed, "no migration policy class " + mapping.policyClassName);
        }
        FetchRequest request(mapping.source->name());
        // With subentities included, an object of a child entity could be copied once by its
        // parent's mapping and again by its own.
        request.includesSubentities = false;
        for (const auto& [toRelationship, fromRelationship] : mapping.relationships)
            if (fromRelationship->toMany) request.relationshipKeyPathsForPrefetching.push_back(fromRelationship->name);
        foundation::Error error;
        auto sources = from.context->executeFetchRequest(request, &error);
        if (!error.domain.empty()) throw StepFailure{error};
        MappedEntity entry{&mapping, std::move(sources), {}};
        entry.destinations.reserve(entry.sources.size());
        for (const auto& source : entry.sources) {
            auto copy = to.context->insertNewObject(mapping.destination->name());
            if (!copy) failStep(MigrationFailed, "cannot make an object of " + mapping.destination->name());
            for (const auto& [attribute, expression] : mapping.attributes)
                copy->setPrimitiveValueForKey(
                    attribute->name,
                    fitted(evaluate(expression, *source, policy.get(), mapping.policyClassName), *mapping.destination,
                           *attribute));
            // emplace keeps an existing entry: if two mappings read the same source entity,
            // relationships pointing to its objects lead to the copies of the earlier mapping.
            copies.emplace(source->objectID(), copy);
            entry.destinations.push_back(std::move(copy));
        }
        mapped.push_back(std::move(entry));
    }

    auto copyOf = [&](const ObjectPtr& source) -> ObjectPtr {
        if (!source) return nullptr;
        auto it = copies.find(source->objectID());
        // A target whose entity no mapping read has no copy, and the link to it is left out.
        return it == copies.end() ? nullptr : it->second;
    };
    // To-ones first: setting one also adds to its inverse, so ordered to-manys set afterwards keep their order.
    for (bool toManyPass : {false, true}) {
        for (auto& entry : mapped) {
            for (const auto& [toRelationship, fromRelationship] : entry.mapping->relationships) {
                if (toRelationship->toMany != toManyPass) continue;
                for (size_t i = 0; i < entry.sources.size(); ++i) {
                    auto& source = *entry.sources[i];
                    auto& copy = *entry.destinations[i];
                    if (!toManyPass) {
                        if (auto target = copyOf(source.primitiveObjectForKey(fromRelationship->name)))
                            copy.setPrimitiveObjectForKey(toRelationship->name, target);
                        continue;
                    }
                    std::vector<ObjectPtr> members;
                    // A to-many may also be fed by a to-one, giving a list of one member, or none
                    // when the source pointed to nothing.
                    if (fromRelationship->toMany) {
                        for (const auto& member : source.objectsForKey(fromRelationship->name))
                            if (auto target = copyOf(member)) members.push_back(std::move(target));
                    } else if (auto target = copyOf(source.primitiveObjectForKey(fromRelationship->name))) {
                        members.push_back(std::move(target));
                    }
                    copy.setObjectsForKey(toRelationship->name, members);
                }
            }
        }
    }
}

}  // namespace

bool migrateStore(const std::string& type, const std::string& sourcePath, const std::shared_ptr<const Model>& sourceModel,
                  const std::string& destinationPath, const std::shared_ptr<const Model>& destinationModel,
                  const MappingModel& mapping, const std::string& storeIdentifier, const StoreOptions& options,
                  foundation::Error* error) {
    auto mappings = mapping.resolve(*sourceModel, *destinationModel, error);
    if (!mappings) return false;
    StoreOptions plain = options;
    plain.migratePersistentStoresAutomatically = false;
    plain.inferMappingModelAutomatically = false;
    // A store about to be copied is checked first, never after.
    plain.deferIntegrityCheck = false;
    StoreOptions fresh = plain;
    fresh.identifierForNewStore = storeIdentifier;
    // Files left by an interrupted run would otherwise be opened as an existing store, and their
    // objects would mix with the new copies.
    removeStoreFiles(destinationPath);
    try {
        // Declared inside the try block, so both stores are closed before a handler runs and
        // before the failed copy is deleted below.
        StoreStack from, to;
        from.open(type, sourcePath, sourceModel, plain);
        to.open(type, destinationPath, destinationModel, fresh);
        copyObjects(from, to, *mappings);
        foundation::Error saveError;
        if (!to.context->save(&saveError)) throw StepFailure{saveError};
        // Closing comes before the flush, so that whatever closing writes is flushed too.
        to.close();
        from.close();
        if (!syncFile(destinationPath)) failStep(MigrationFailed, "cannot flush " + destinationPath);
        return true;
    } catch (const StepFailure& failure) {
        if (error) *error = failure.error;
    } catch (const std::exception& e) {
        if (error) *error = dataError(MigrationFailed, std::string("migration stopped: ") + e.what());
    }
    removeStoreFiles(destinationPath);
    return false;
}

bool migrateStoreIfNeeded(const std::string& type, const std::string& path, const std::shared_ptr<const Model>& model,
                          const StoreOptions& options, foundation::Error* error) {
    if (!model || !foundation::fileExists(path) || foundation::fileSize(path).value_or(0) == 0) return true;
    auto metadata = PersistentStoreCoordinator::metadataForPersistentStore(path, nullptr);
    // A file that says nothing of itself is judged by opening it.
    if (!metadata || metadata->storeType != type || model->isStructurallyEqual(metadata->entityVersionHashes))
        return true;
    auto fail = [&](long long code, const std::string& message) {
        if (error) {
            *error = dataError(code, message);
            error->userInfo["path"] = path;
        }
        foundation::logError(kLogCategory, "cannot migrate " + path + ": " + message);
        return false;
    };

    const auto versions = model->versions();
    // Without versions there is nothing to step through; opening reports the mismatch.
    if (versions.empty()) return true;
    size_t source = versions.size(), destination = versions.size();
    for (size_t i = 0; i < versions.size(); ++i) {
        // The store takes the first version that matches, the model the last. If the store matches
        // version 0 and the model both 1 and 2, the steps are 0 to 1 and 1 to 2.
        if (source == versions.size() && versions[i]->isStructurallyEqual(metadata->entityVersionHashes)) source = i;
        if (versions[i]->isStructurallyEqual(model->entityVersionHashes())) destination = i;
    }
    if (source == versions.size())
        return fail(MigrationMissingSourceModel,
                    "no version of the model matches the store (made with " + metadata->modelVersionIdentifier + ")");
    // Steps only go forward: a store matching version 2 is refused when the model matches version
    // 1.
    if (destination == versions.size() || destination < source)
        return fail(MigrationMissingSourceModel, "the store was made with a later version of the model (" +
                                                     metadata->modelVersionIdentifier + ")");

    // Every step is settled before anything is written.
    struct Step {
        std::shared_ptr<const Model> from, to;
        MappingModel mapping;
    };
    std::vector<Step> steps;
    for (size_t i = source; i < destination; ++i) {
        Step step{versions[i], i + 1 == destination ? model : versions[i + 1], {}};
        foundation::Error stepError;
        auto mapping = MappingModel::findInDirectory(model->versionsDirectory(), step.from->versionIdentifier(),
                                                     step.to->versionIdentifier(), &stepError);
        // No mapping but an error stops the migration. No mapping and no error means the directory
        // has none for this step, and only then is inference considered.
        if (!mapping && !stepError.domain.empty()) return fail(stepError.code, stepError.description);
        if (!mapping && !options.inferMappingModelAutomatically)
            return fail(MigrationMissingMappingModel, "no mapping from " + step.from->versionIdentifier() + " to " +
                                                          step.to->versionIdentifier());
        if (!mapping) mapping = MappingModel::inferred(*step.from, *step.to, &stepError);
        // This resolve is a trial whose result is dropped; migrateStore resolves again. A bad
        // mapping in a later step thus stops the work before the first copy.
        if (!mapping || !mapping->resolve(*step.from, *step.to, &stepError))
            return fail(stepError.code, stepError.description);
        step.mapping = std::move(*mapping);
        steps.push_back(std::move(step));
    }

    foundation::logInfo(kLogCategory, "migrating " + path + " from " + metadata->modelVersionIdentifier + " to " +
                                          model->versionIdentifier());
    std::string current = path;
    for (size_t i = 0; i < steps.size(); ++i) {
        // Two names are enough, because a step reads one file and writes another. Three steps go
        // from the store to -0, from -0 to -1, and from -1 to a new -0.
        const std::string next = path + ".migration-" + std::to_string(i % 2);
        foundation::Error stepError;
        const bool ok = migrateStore(type, current, steps[i].from, next, steps[i].to, steps[i].mapping,
                                     metadata->identifier, options, &stepError);
        // This step's input is finished with whether or not the step worked, but the original
        // store must survive until the rename.
        if (current != path) removeStoreFiles(current);
        if (!ok) return fail(stepError.code, stepError.description);
        current = next;
    }
    // rename swaps the files in one step, so the path holds either the old store or the whole new
    // one.
    if (std::rename(current.c_str(), path.c_str()) != 0) {
        removeStoreFiles(current);
        return fail(MigrationFailed, "cannot put the migrated store in place");
    }
    syncDirectoryOf(path);
    // Journals of the old file would be replayed into the new one.
    for (const char* suffix : {"-journal", "-wal", "-shm"})
        if (foundation::fileExists(path + suffix)) foundation::removeItem(path + suffix);
    return true;
}

}  // namespace data
