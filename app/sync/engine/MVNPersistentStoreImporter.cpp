#include "app/sync/engine/MVNPersistentStoreImporter.h"

#include <unordered_set>

#include "app/sync/engine/MVNCloudManager.h"
#include "app/sync/engine/MVNEventBuilder.h"
#include "app/sync/engine/MVNEventFile.h"
#include "app/sync/engine/MVNEventMigrator.h"
#include "app/sync/engine/MVNFoundation.h"
#include "platform/data/Context.h"
#include "platform/data/PersistentStoreCoordinator.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Queue.h"

std::shared_ptr<MVNPersistentStoreImporter> MVNPersistentStoreImporter::make(
    const std::string& persistentStorePath, std::shared_ptr<const data::Model> managedObjectModel,
    std::shared_ptr<MVNEventStore> eventStore) {
    std::shared_ptr<MVNPersistentStoreImporter> importer(new MVNPersistentStoreImporter());
    importer->path_ = persistentStorePath;
    importer->model_ = std::move(managedObjectModel);
    importer->eventStore_ = std::move(eventStore);
    return importer;
}

data::StoreOptions MVNPersistentStoreImporter::defaultStoreOptions() {
    data::StoreOptions options;
    options.migratePersistentStoresAutomatically = true;
    options.inferMappingModelAutomatically = true;
    options.checkIntegrity = true;
    return options;
}

void MVNPersistentStoreImporter::finish(const Completion& completion, std::optional<foundation::Error> error) {
    auto queue = eventStore_->mainQueue();
    queue->async([completion, error] {
        if (completion) completion(error);
    });
}

void MVNPersistentStoreImporter::importWithCompletion(Completion completion) {
    MVN_LOG_VERBOSE("Importing persistent store");
    if (!foundation::fileExists(path_) || foundation::isDirectory(path_)) {
        finish(completion, MVNError(MVNErrorCodeMissingStore, "No store file to import at " + path_));
        return;
    }
    auto eventContext = eventStore_->managedObjectContext();
    if (!eventContext) {
        finish(completion, MVNError(MVNErrorCodeGeneric, "The event store holds no event data"));
        return;
    }

    auto importContext = data::Context::make(data::Context::ConcurrencyType::PrivateQueue);
    foundation::Error addError;
    bool added = false;
    importContext->performAndWait([&] {
        auto coordinator = data::PersistentStoreCoordinator::make(model_);
        importContext->setPersistentStoreCoordinator(coordinator);
        const data::StoreOptions options = options_ ? *options_ : defaultStoreOptions();
        coordinator->lock();
        added = coordinator->addPersistentStore(data::kSQLiteStoreType, path_, options, &addError) != nullptr;
        coordinator->unlock();
    });
    if (!added) {
        finish(completion, addError);
        return;
    }

    auto builder = std::make_shared<MVNEventBuilder>(eventStore_, eventContext);
    builder->setMervion(mervion_.lock());
    builder->makeNewEventOfType(MVNStoreModificationEventTypeBaseline, std::nullopt);
    builder->performBlockAndWait([&] {
        if (const auto& event = builder->event()) {
            event->setGlobalCount(0);
            event->setTimestamp(foundation::Date::distantPast().timeIntervalSinceReferenceDate());
        }
    });

    auto self = shared_from_this();
    importContext->perform([self, importContext, eventContext, builder, completion] {
        std::vector<data::ObjectPtr> objects;
        std::unordered_set<const data::ManagedObject*> seen;
        for (const auto* entity : self->model_->entities()) {
            if (entity->isAbstract()) continue;
            data::FetchRequest request(entity->name());
            // Each object under its own entity only, so none is recorded twice.
            request.includesSubentities = false;
            foundation::Error error;
            auto found = importContext->executeFetchRequest(request, &error);
            if (!error.domain.empty()) {
                self->finish(completion, error);
                return;
            }
            // The values read every to-many: each read for all of the entity's objects at once.
            for (const auto* relationship : entity->relationships())
                if (relationship->toMany && !relationship->transient) importContext->prefetchToMany(found, relationship->name);
            for (auto& object : found)
                if (seen.insert(object.get()).second) objects.push_back(std::move(object));
        }
        auto dataFiles = std::make_shared<foundation::AtomicFileBatch>();
        {
            MVNEventStore::StageDataFileWrites staging(*self->eventStore_, *dataFiles);
            builder->addChangesForImportedObjects(objects, *importContext);
        }
        eventContext->perform([self, eventContext, builder, importContext, dataFiles, completion] {
            if (!self->eventStore_->isOpenContext(eventContext)) {
                self->finish(completion, MVNEventStoreClosedError());
                return;
            }
            foundation::Error error;
            // On the disk before the baseline that names them.
            if (!dataFiles->commit(&error)) {
                self->finish(completion, error);
                return;
            }
            builder->finalizeNewEvent();
            std::optional<foundation::Error> result;
            if (!eventContext->save(&error)) result = error;
            else if (self->preparesBaselineFile_) self->prepareBaselineFile(builder->event(), eventContext->model());
            // The import context goes with this block: it was never saved.
            self->finish(completion, result);
        });
    });
}

void MVNPersistentStoreImporter::prepareBaselineFile(const MVNEventPtr& event, std::shared_ptr<const data::Model> model) {
    if (!event || !model) return;
    // The baseline's objects are all in memory now; the leech's export would read every one back after the
    // context's reset. Its rows are taken here, and the bytes made while the leech goes on.
    auto tables = std::make_shared<std::map<std::string, data::BinaryStore::Table>>(
        MVNEventMigrator::eventFileTables({event}, false));
    auto file = std::make_shared<MVNPreparedEventFile>(MVNEventFile(*event).preferredFilename());
    foundation::Queue::global()->async([file, tables, model] {
        foundation::Error error;
        auto contents = data::BinaryStore::contentsOfNewFile(*model, *tables, "", &error);
        if (!contents) MVN_LOG_WARNING("Could not prepare the baseline's file: " + error.localizedDescription());
        file->fulfil(std::move(contents));
    });
    preparedBaselineFile_ = std::move(file);
}
