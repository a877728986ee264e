#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/data/ManagedObject.h"
#include "platform/data/Model.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Queue.h"

class MVNPersistentStoreMervion;

// Global identifier strings: one per object, aligned; nothing at a position the delegate cannot name.
using MVNGlobalIdentifierStrings = std::vector<std::optional<std::string>>;

// What the owner of a mervion answers for it. Every member has a default, as if the delegate did not
// implement it.
class MVNPersistentStoreMervionDelegate {
public:
    virtual ~MVNPersistentStoreMervionDelegate() = default;
    // Called on the queue of the objects' context; nothing: the engine makes identifiers of its own.
    virtual std::optional<MVNGlobalIdentifierStrings> persistentStoreMervionGlobalIdentifiersForManagedObjects(
        MVNPersistentStoreMervion& mervion, const std::vector<data::ObjectPtr>& objects) {
        (void)mervion;
        (void)objects;
        return std::nullopt;
    }
};

// What the owner hands the mervion rather than the engine reaching for process-wide singletons.
struct MVNMervionEnvironment {
    std::shared_ptr<foundation::NotificationCenter> notificationCenter;  // null: the default centre
    std::shared_ptr<foundation::Queue> mainQueue;                        // null: Queue::main()
    std::string imageStoreDirectory;                                     // the app's image store
};

// The facade of one synced store, as far as the parts that hold it weakly use it: the app's model, global
// identifiers through the delegate, and the owner's centre, main queue and image store.
class MVNPersistentStoreMervion : public std::enable_shared_from_this<MVNPersistentStoreMervion> {
public:
    // The model is loaded from its location (a model file or a versions directory); null when it cannot be.
    static std::shared_ptr<MVNPersistentStoreMervion> make(const std::string& mervionIdentifier,
                                                           const std::string& storePath,
                                                           const std::string& managedObjectModelURL,
                                                           MVNMervionEnvironment environment = {},
                                                           foundation::Error* error = nullptr);

    const std::string& mervionIdentifier() const { return mervionIdentifier_; }
    const std::string& storeURL() const { return storePath_; }
    const std::string& managedObjectModelURL() const { return modelURL_; }
    const std::shared_ptr<const data::Model>& managedObjectModel() const { return model_; }
    const std::shared_ptr<foundation::NotificationCenter>& notificationCenter() const { return center_; }
    const std::shared_ptr<foundation::Queue>& mainQueue() const { return mainQueue_; }
    const std::string& imageStoreDirectory() const { return imageStoreDirectory_; }

    void setDelegate(std::weak_ptr<MVNPersistentStoreMervionDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<MVNPersistentStoreMervionDelegate> delegate() const { return delegate_.lock(); }

    // The delegate's answer; nothing without a delegate, or when its list does not match the objects.
    std::optional<MVNGlobalIdentifierStrings> globalIdentifiersForManagedObjects(const std::vector<data::ObjectPtr>& objects);

private:
    MVNPersistentStoreMervion() = default;

    std::string mervionIdentifier_;
    std::string storePath_;
    std::string modelURL_;
    std::shared_ptr<const data::Model> model_;
    std::shared_ptr<foundation::NotificationCenter> center_;
    std::shared_ptr<foundation::Queue> mainQueue_;
    std::string imageStoreDirectory_;
    std::weak_ptr<MVNPersistentStoreMervionDelegate> delegate_;
};
