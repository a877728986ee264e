#pragma once
// Devices of the sync engine in one process, for the app's tests and benchmarks: each has its own data root
// (and so its own image store), entry store on the app's model, event store, save monitor, integrator,
// mervion, notification centre and main queue; and a hand-over that copies finished events from one device's
// event store into another's, as event files carry them. Header only; the caller links app_sync.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/core/model/MoodTag.h"
#include "app/sync/engine/MVNEventBuilder.h"
#include "app/sync/engine/MVNEventIntegrator.h"
#include "app/sync/engine/MVNEventModel.h"
#include "app/sync/engine/MVNEventStore.h"
#include "app/sync/engine/MVNPersistentStoreMervion.h"
#include "app/sync/engine/MVNSaveMonitor.h"
#include "platform/data/Context.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"

namespace testsupport {

// Answers each object's "uniqueIdentifier", as the sync manager does.
class UniqueIdentifierDelegate : public MVNPersistentStoreMervionDelegate {
public:
    bool answers = true;
    std::optional<MVNGlobalIdentifierStrings> persistentStoreMervionGlobalIdentifiersForManagedObjects(
        MVNPersistentStoreMervion&, const std::vector<data::ObjectPtr>& objects) override {
        if (!answers) return std::nullopt;
        MVNGlobalIdentifierStrings strings;
        for (const auto& object : objects) {
            const foundation::Value value = object->valueForKey("uniqueIdentifier");
            strings.push_back(value.isString() ? std::optional<std::string>(*value.asString()) : std::nullopt);
        }
        return strings;
    }
};

// Points $MOODDIARY_HOME at a device's root for a scope; the previous root comes back at its end.
class ScopedDataRoot {
public:
    explicit ScopedDataRoot(const std::string& path) {
        if (const char* old = std::getenv("MOODDIARY_HOME")) previous_ = old;
        setenv("MOODDIARY_HOME", path.c_str(), 1);
    }
    ~ScopedDataRoot() {
        if (previous_) setenv("MOODDIARY_HOME", previous_->c_str(), 1);
        else unsetenv("MOODDIARY_HOME");
    }
    ScopedDataRoot(const ScopedDataRoot&) = delete;
    ScopedDataRoot& operator=(const ScopedDataRoot&) = delete;

private:
    std::optional<std::string> previous_;
};

inline constexpr const char* kSeedBaselineIdentifier = "seed-baseline";

class SyncDevice {
public:
    // A device under `root` (created), leeched: its event store holds event data. With `fresh` false, the
    // device as an earlier process left it there (a restart).
    SyncDevice(std::string name, const std::string& root, bool fresh = true) : name_(std::move(name)), root_(root) {
        std::filesystem::create_directories(root_);
        ScopedDataRoot scope(root_);
        foundation::ensureDataRoot();
        foundation::Error error;
        model_ = MoodModel::load(&error);
        if (!model_) throw std::runtime_error("model: " + error.localizedDescription());
        center = std::make_shared<foundation::NotificationCenter>();
        mainQueue = foundation::Queue::makeSerial("device." + name_ + ".main");
        coordinator = data::PersistentStoreCoordinator::make(model_);
        data::StoreOptions options;
        options.journalMode = "DELETE";
        if (!coordinator->addPersistentStore(data::kSQLiteStoreType, storePath(), options, &error))
            throw std::runtime_error("entry store: " + error.localizedDescription());
        context = data::Context::make(data::Context::ConcurrencyType::Confinement);
        context->setPersistentStoreCoordinator(coordinator);
        context->setNotificationCenter(center);

        MVNMervionEnvironment environment{center, mainQueue, MoodDescription::imagesURL()};
        mervion = MVNPersistentStoreMervion::make("MainStore", storePath(), *MoodModel::path(), environment, &error);
        if (!mervion) throw std::runtime_error("mervion: " + error.localizedDescription());
        delegate = std::make_shared<UniqueIdentifierDelegate>();
        mervion->setDelegate(delegate);
        eventStore = MVNEventStore::make("MainStore", root_ + "/eventdata",
                                         MVNEventStoreEnvironment{center, mainQueue, MoodDescription::imagesURL()});
        if (!eventStore) throw std::runtime_error("event store cannot be opened");
        if (!fresh && !eventStore->containsEventData()) throw std::runtime_error("event store holds no event data");
        if (fresh && !eventStore->prepareNewEventStore(&error))
            throw std::runtime_error("event store: " + error.localizedDescription());
        if (fresh) seedBaseline();
        integrator = MVNEventIntegrator::make(storePath(), model_, eventStore);
        integrator->setMervion(mervion);
        integrator->setDidSaveBlock([this](data::Context&, const foundation::UserInfo& info) {
            foundation::Notification notification;
            notification.userInfo = info;
            lastMergeSave = data::Context::saveInfoFromNotification(notification);
        });
        monitor = MVNSaveMonitor::make(storePath(), center);
        monitor->setMervion(mervion);
        monitor->setEventStore(eventStore);
        monitor->setEventIntegrator(integrator);
    }

    ~SyncDevice() {
        ScopedDataRoot scope(root_);
        flushEvents();
        monitor->stopMonitoring();
        integrator->stopMonitoringSaves();
        context.reset();
        eventStore->dismantle();
    }

    void seedBaseline() {
        foundation::Error error;
        // The one baseline every device starts from, as a leech leaves it: later runs are not full integrations.
        auto seed = eventStore->managedObjectContext();
        seed->performAndWait([&] {
            auto baseline = seed->insert<MVNStoreModificationEvent>("MVNStoreModificationEvent");
            baseline->setUniqueIdentifier(kSeedBaselineIdentifier);
            baseline->setType(MVNStoreModificationEventTypeBaseline);
            baseline->setGlobalCount(0);
            baseline->setTimestamp(foundation::Date::distantPast().timeIntervalSinceReferenceDate());
            // Of no store: every device's history starts after it.
            MVNEventRevision::makeEventRevision(std::nullopt, -1, *seed)->setObjectForKey("storeModificationEvent", baseline);
            if (!seed->save(&error)) throw std::runtime_error("baseline: " + error.localizedDescription());
        });
    }

    const std::string& name() const { return name_; }
    const std::string& root() const { return root_; }
    std::string storePath() const { return root_ + "/Library/Model.sqlite"; }
    std::string imagePath(const std::string& photoName) const { return root_ + "/Library/imageStore/" + photoName; }
    const std::shared_ptr<const data::Model>& model() const { return model_; }

    // Everything of the device runs with its root set (image store, atomic writes inside the root).
    ScopedDataRoot use() const { return ScopedDataRoot(root_); }

    // Waits for the event blocks queued so far.
    void flushEvents() const {
        if (auto ctx = eventStore->managedObjectContext()) ctx->performAndWait([] {});
    }

    bool save(foundation::Error* error = nullptr) {
        auto scope = use();
        foundation::Error local;
        const bool ok = context->save(error ? error : &local);
        flushEvents();
        return ok;
    }

    // One merge as the facade runs it: saves watched from before the run to after it; the store's baseline
    // noted after a run without error; the merged changes brought into the device's context.
    std::optional<foundation::Error> merge(const std::function<void()>& beforeCommit = nullptr) {
        auto scope = use();
        integrator->startMonitoringSaves();
        if (beforeCommit) beforeCommit();
        std::promise<std::optional<foundation::Error>> done;
        auto result = done.get_future();
        lastMergeSave.reset();
        integrator->mergeEventsWithCompletion([&done](std::optional<foundation::Error> error) { done.set_value(error); });
        // Generous: a merge of the benchmark's 10,000 events under callgrind on a loaded machine takes minutes.
        if (result.wait_for(std::chrono::seconds(900)) != std::future_status::ready)
            throw std::runtime_error("merge never completed on " + name_);
        auto error = result.get();
        integrator->stopMonitoringSaves();
        if (!error) eventStore->setIdentifierOfBaselineUsedToConstructStore(eventStore->currentBaselineIdentifier());
        if (lastMergeSave) context->mergeChangesFromContextDidSave(*lastMergeSave);
        flushEvents();
        return error;
    }

    // Finished events of the event store by unique identifier.
    std::set<std::string> eventIdentifiers(int16_t type = -1) const {
        std::set<std::string> ids;
        auto ctx = eventStore->managedObjectContext();
        ctx->performAndWait([&] {
            data::FetchRequest request("MVNStoreModificationEvent");
            foundation::Error error;
            for (const auto& object : ctx->executeFetchRequest(request, &error)) {
                auto event = std::dynamic_pointer_cast<MVNStoreModificationEvent>(object);
                if (!event || event->type() == MVNStoreModificationEventTypeIncomplete) continue;
                if (type >= 0 && event->type() != type) continue;
                ids.insert(event->uniqueIdentifier());
            }
        });
        return ids;
    }

    std::shared_ptr<foundation::NotificationCenter> center;
    std::shared_ptr<foundation::Queue> mainQueue;
    std::shared_ptr<data::PersistentStoreCoordinator> coordinator;
    std::shared_ptr<data::Context> context;
    std::shared_ptr<MVNPersistentStoreMervion> mervion;
    std::shared_ptr<UniqueIdentifierDelegate> delegate;
    std::shared_ptr<MVNEventStore> eventStore;
    std::shared_ptr<MVNEventIntegrator> integrator;
    std::shared_ptr<MVNSaveMonitor> monitor;
    std::optional<data::SaveInfo> lastMergeSave;

private:
    std::string name_;
    std::string root_;
    std::shared_ptr<const data::Model> model_;
};

// What an event file carries of one event.
struct HandedEvent {
    struct Change {
        int16_t type = 0;
        std::string entityName;
        std::optional<std::string> globalIdentifier;
        std::optional<std::string> globalIdentifierEntity;
        foundation::Value archive;
        std::vector<std::string> dataFiles;
    };
    std::string uniqueIdentifier;
    int16_t type = 0;
    int64_t globalCount = 0;
    double timestamp = 0;
    std::optional<std::string> modelVersion;
    MVNRevision own;
    MVNRevisionSet others;
    std::vector<Change> changes;
};

// Copies every finished event of `from` that `to` lacks: events, their revisions, changes with their archive
// bytes, data-file records, global identifiers merged on entity and string (store URIs stay behind), and the
// data files into "newdata". Answers how many events were copied. Either device may be busy elsewhere: the
// reading and the writing run on each event store's own queue. With `take`, only the events it answers true
// for travel (the others are late, or lost on the way).
inline size_t handOver(const SyncDevice& from, SyncDevice& to,
                       const std::function<bool(const MVNRevision& own)>& take = nullptr) {
    from.flushEvents();
    to.flushEvents();
    const std::set<std::string> present = to.eventIdentifiers();
    std::vector<HandedEvent> events;
    std::set<std::string> files;
    auto source = from.eventStore->managedObjectContext();
    source->performAndWait([&] {
        data::FetchRequest request("MVNStoreModificationEvent");
        foundation::Error error;
        for (const auto& object : source->executeFetchRequest(request, &error)) {
            auto event = std::dynamic_pointer_cast<MVNStoreModificationEvent>(object);
            if (!event || event->type() == MVNStoreModificationEventTypeIncomplete) continue;
            if (present.count(event->uniqueIdentifier())) continue;
            HandedEvent handed;
            handed.uniqueIdentifier = event->uniqueIdentifier();
            handed.type = event->type();
            handed.globalCount = event->globalCount();
            handed.timestamp = event->timestamp();
            handed.modelVersion = event->modelVersion();
            if (auto revision = event->eventRevision()) handed.own = revision->revision();
            if (take && !take(handed.own)) continue;
            handed.others = event->revisionSetOfOtherStoresAtCreation();
            for (const auto& change : event->objectChanges()) {
                HandedEvent::Change c;
                c.type = change->type();
                c.entityName = change->nameOfEntity().value_or("");
                if (auto record = change->globalIdentifier()) {
                    c.globalIdentifier = record->globalIdentifier();
                    c.globalIdentifierEntity = record->nameOfEntity();
                }
                c.archive = change->propertyChangeValuesArchive();
                for (const auto& file : change->dataFiles())
                    if (auto name = file->filename()) {
                        c.dataFiles.push_back(*name);
                        files.insert(*name);
                    }
                handed.changes.push_back(std::move(c));
            }
            events.push_back(std::move(handed));
        }
    });
    std::map<std::string, foundation::Bytes> contents;
    {
        auto scope = from.use();
        for (const auto& name : files)
            if (auto bytes = from.eventStore->dataForFile(name)) contents[name] = std::move(*bytes);
    }
    auto scope = to.use();
    const std::string newData = to.eventStore->pathToNewlyImportedDataFileDirectory();
    const std::set<std::string> have = to.eventStore->allDataFilenames();
    for (const auto& [name, bytes] : contents)
        if (!have.count(name)) foundation::writeFileAtomically(foundation::joinPath(newData, name), bytes);
    auto target = to.eventStore->managedObjectContext();
    target->performAndWait([&] {
        std::map<std::pair<std::string, std::string>, MVNGlobalIdentifierPtr> records;
        auto recordFor = [&](const std::string& entity, const std::string& identifier) {
            auto key = std::make_pair(entity, identifier);
            if (auto found = records.find(key); found != records.end()) return found->second;
            auto fetched = MVNGlobalIdentifier::fetchGlobalIdentifiersForIdentifierStrings({identifier}, {entity}, *target);
            MVNGlobalIdentifierPtr record = fetched && !fetched->empty() ? fetched->front() : nullptr;
            if (!record) {
                record = target->insert<MVNGlobalIdentifier>("MVNGlobalIdentifier");
                record->setGlobalIdentifier(identifier);
                record->setNameOfEntity(entity);
            }
            records[key] = record;
            return record;
        };
        for (const auto& handed : events) {
            auto event = target->insert<MVNStoreModificationEvent>("MVNStoreModificationEvent");
            event->setUniqueIdentifier(handed.uniqueIdentifier);
            event->setType(handed.type);
            event->setGlobalCount(handed.globalCount);
            event->setTimestamp(handed.timestamp);
            event->setModelVersion(handed.modelVersion);
            auto own = MVNEventRevision::makeEventRevision(handed.own.persistentStoreIdentifier, handed.own.revisionNumber, *target);
            own->setObjectForKey("storeModificationEvent", event);
            event->setRevisionSetOfOtherStoresAtCreation(handed.others);
            for (const auto& c : handed.changes) {
                auto change = target->insert<MVNObjectChange>("MVNObjectChange");
                change->setType(c.type);
                change->setNameOfEntity(c.entityName);
                change->setStoreModificationEvent(event);
                if (c.globalIdentifier)
                    change->setGlobalIdentifier(recordFor(c.globalIdentifierEntity.value_or(c.entityName), *c.globalIdentifier));
                change->setPropertyChangeValuesArchive(c.archive);
                for (const auto& name : c.dataFiles) {
                    auto file = target->insert<MVNDataFile>("MVNDataFile");
                    file->setFilename(name);
                    file->setObjectChange(change);
                }
            }
        }
        foundation::Error error;
        if (!target->save(&error)) throw std::runtime_error("hand-over to " + to.name() + ": " + error.localizedDescription());
    });
    return events.size();
}

}  // namespace testsupport
