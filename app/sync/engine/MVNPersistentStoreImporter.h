#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/sync/engine/MVNEventModel.h"
#include "app/sync/engine/MVNEventStore.h"
#include "app/sync/engine/MVNPersistentStoreMervion.h"
#include "platform/data/Model.h"
#include "platform/data/PersistentStore.h"
#include "platform/foundation/Error.h"

class MVNPreparedEventFile;

// Records everything the entry store holds as one baseline event, once, when a store joins the shared set. The
// store file is opened through a stack of the importer's own and never saved to.
class MVNPersistentStoreImporter : public std::enable_shared_from_this<MVNPersistentStoreImporter> {
public:
    using Completion = std::function<void(std::optional<foundation::Error>)>;

    static std::shared_ptr<MVNPersistentStoreImporter> make(const std::string& persistentStorePath,
                                                            std::shared_ptr<const data::Model> managedObjectModel,
                                                            std::shared_ptr<MVNEventStore> eventStore);

    const std::string& persistentStorePath() const { return path_; }
    const std::shared_ptr<MVNEventStore>& eventStore() const { return eventStore_; }
    const std::shared_ptr<const data::Model>& managedObjectModel() const { return model_; }
    // Nothing: migration and inferred mapping on, and the store checked, so that a store the app itself would
    // refuse is never recorded.
    const std::optional<data::StoreOptions>& persistentStoreOptions() const { return options_; }
    void setPersistentStoreOptions(std::optional<data::StoreOptions> options) { options_ = std::move(options); }
    std::shared_ptr<MVNPersistentStoreMervion> mervion() const { return mervion_.lock(); }
    void setMervion(const std::shared_ptr<MVNPersistentStoreMervion>& mervion) { mervion_ = mervion; }

    // Once per importer; the completion runs on the event store's main queue. A missing store file is an
    // error (209): adding it would create an empty store and record nothing.
    void importWithCompletion(Completion completion);

    static data::StoreOptions defaultStoreOptions();

    // Whether the import also makes the baseline's event file from the objects it has in memory, for the export
    // to stage (`MVNCloudManager::addPreparedEventFile`); off by default, as a caller that exports nothing
    // would pay a helper thread's pass over every row for nothing.
    void setPreparesBaselineFile(bool prepares) { preparesBaselineFile_ = prepares; }
    // After a successful import that prepared it: the baseline's event file. Read on the main queue.
    const std::shared_ptr<MVNPreparedEventFile>& preparedBaselineFile() const { return preparedBaselineFile_; }

private:
    MVNPersistentStoreImporter() = default;
    void finish(const Completion& completion, std::optional<foundation::Error> error);
    // On the event store context's queue, right after the baseline's save.
    void prepareBaselineFile(const MVNEventPtr& event, std::shared_ptr<const data::Model> model);

    std::string path_;
    std::shared_ptr<const data::Model> model_;
    std::shared_ptr<MVNEventStore> eventStore_;
    std::optional<data::StoreOptions> options_;
    std::weak_ptr<MVNPersistentStoreMervion> mervion_;
    bool preparesBaselineFile_ = false;
    std::shared_ptr<MVNPreparedEventFile> preparedBaselineFile_;
};
