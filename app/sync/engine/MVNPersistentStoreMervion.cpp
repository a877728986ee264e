#include "app/sync/engine/MVNPersistentStoreMervion.h"

#include "app/sync/engine/MVNFoundation.h"

std::shared_ptr<MVNPersistentStoreMervion> MVNPersistentStoreMervion::make(const std::string& mervionIdentifier,
                                                                           const std::string& storePath,
                                                                           const std::string& managedObjectModelURL,
                                                                           MVNMervionEnvironment environment,
                                                                           foundation::Error* error) {
    auto model = data::Model::fromPath(managedObjectModelURL, error);
    if (!model) return nullptr;
    std::shared_ptr<MVNPersistentStoreMervion> mervion(new MVNPersistentStoreMervion());
    mervion->mervionIdentifier_ = mervionIdentifier;
    mervion->storePath_ = storePath;
    mervion->modelURL_ = managedObjectModelURL;
    mervion->model_ = std::move(model);
    mervion->center_ = environment.notificationCenter ? environment.notificationCenter
                                                      : foundation::NotificationCenter::defaultCenter();
    mervion->mainQueue_ = environment.mainQueue ? environment.mainQueue : foundation::Queue::main();
    mervion->imageStoreDirectory_ = environment.imageStoreDirectory;
    return mervion;
}

std::optional<MVNGlobalIdentifierStrings> MVNPersistentStoreMervion::globalIdentifiersForManagedObjects(
    const std::vector<data::ObjectPtr>& objects) {
    auto delegate = delegate_.lock();
    if (!delegate) return std::nullopt;
    auto answer = delegate->persistentStoreMervionGlobalIdentifiersForManagedObjects(*this, objects);
    if (answer && answer->size() != objects.size()) {
        // A list out of step would pair identifiers with the wrong objects.
        MVN_LOG_ERROR("Global identifiers from the delegate do not match the objects: " +
                      std::to_string(answer->size()) + " for " + std::to_string(objects.size()));
        return std::nullopt;
    }
    return answer;
}
