#pragma once
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace data {

// What a policy operation throws to stop a migration; the store is then left as it was. Any other exception
// that leaves an operation stops it the same way.
class MigrationPolicyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Supplies values that a mapping file cannot state by itself. A mapping file names a policy class for an entity
// mapping and calls its operations by name; one policy object is made per entity mapping for each migration and
// its operations are called once per source object, with arguments taken from that object.
class EntityMigrationPolicy {
public:
    using Operation = std::function<foundation::Value(const std::vector<foundation::Value>& arguments)>;
    using Factory = std::function<std::unique_ptr<EntityMigrationPolicy>()>;

    EntityMigrationPolicy() = default;
    virtual ~EntityMigrationPolicy() = default;
    EntityMigrationPolicy(const EntityMigrationPolicy&) = delete;
    EntityMigrationPolicy& operator=(const EntityMigrationPolicy&) = delete;

    // Null when there is no operation of that name.
    const Operation* operationNamed(const std::string& name) const;

    static void registerPolicyClass(const std::string& className, Factory factory);
    template <class T>
    static void registerPolicyClass(const std::string& className) {
        registerPolicyClass(className, [] { return std::make_unique<T>(); });
    }
    // A new policy of a registered class; null when no class of that name is registered.
    static std::unique_ptr<EntityMigrationPolicy> makePolicy(const std::string& className);

protected:
    void addOperation(const std::string& name, Operation operation);

private:
    std::map<std::string, Operation> operations_;
};

}  // namespace data
