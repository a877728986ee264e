/*
 * Keeps a process-wide table of policy factories by class name, guarded by one mutex, while each
 * policy object holds its own table of operations; a later entry under the same name replaces the
 * earlier in both.
 */
#include "platform/data/MigrationPolicy.h"

#include <mutex>

namespace data {

namespace {
std::mutex gPolicyMutex;
std::map<std::string, EntityMigrationPolicy::Factory>& policyRegistry() {
    static std::map<std::string, EntityMigrationPolicy::Factory> factories;
    return factories;
}
}  // namespace

const EntityMigrationPolicy::Operation* EntityMigrationPolicy::operationNamed(const std::string& name) const {
    auto it = operations_.find(name);
    return it == operations_.end() ? nullptr : &it->second;
}

void EntityMigrationPolicy::addOperation(const std::string& name, Operation operation) {
    operations_[name] = std::move(operation);
}

void EntityMigrationPolicy::registerPolicyClass(const std::string& className, Factory factory) {
    std::lock_guard lock(gPolicyMutex);
    policyRegistry()[className] = std::move(factory);
}

std::unique_ptr<EntityMigrationPolicy> EntityMigrationPolicy::makePolicy(const std::string& className) {
    // Copied out so that the factory runs after the lock is released; one that registers a class
    // itself would otherwise deadlock.
    Factory factory;
    {
        std::lock_guard lock(gPolicyMutex);
        auto it = policyRegistry().find(className);
        if (it == policyRegistry().end()) return nullptr;
        factory = it->second;
    }
    return factory();
}

}  // namespace data
