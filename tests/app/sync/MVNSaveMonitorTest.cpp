/*
 * Runs real saves of the diary's context and checks what the save monitor turns them into: which
 * saves become events, what each change holds, and what stays registered when a save or an event
 * write fails. Apart from the cases about a store not yet leeched, a test calls leech(), changes
 * objects, saves, and reads the outcome through events(), which waits for the event context's
 * queue and copies its managed objects into plain structs. The fixture joins one monitor to a
 * mervion, an event store and an integrator over the same diary file, and lists the notices posted
 * around each save. Checkpoint handlers and notification observers let tests look or act in the
 * middle of a save.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/sync/engine/MVNCheckpoint.h"
#include "app/sync/engine/MVNEventBuilder.h"
#include "app/sync/engine/MVNEventIntegrator.h"
#include "app/sync/engine/MVNEventStore.h"
#include "app/sync/engine/MVNSaveMonitor.h"
#include "tests/app/sync/engine/EngineFixture.h"
#include "tests/support/DiaryStoreFixture.h"
#include "tests/support/SpecialFiles.h"
#include "tests/support/SyncDevice.h"

namespace {

using foundation::Value;

// What an event holds, read back from the event store.
struct ChangeRead {
    int16_t type = 0;
    std::string entity;
    // Stays empty when the change has no identifier record or the record holds no string.
    std::string identifier;
    // Keyed by property name, so a test asks count() to learn whether a property was recorded at
    // all and at() for its value.
    std::map<std::string, MVNPropertyChangeValuePtr> values;
    std::vector<std::string> dataFiles;
};
// A plain copy of one event, so tests can look at it outside the event context's queue.
struct EventRead {
    std::string uniqueIdentifier;
    int16_t type = 0;
    int64_t globalCount = 0;
    // events() sorts by this number, which lets a test address its nth save by index.
    int64_t revision = 0;
    std::string store;
    // The other stores' revisions as text, each as name, colon, number and a space, for example
    // "A:2 ".
    std::string others;
    std::vector<ChangeRead> changes;
    // Gives the first change of that type and entity, or null. The pointer leads into this event's
    // own vector, so it is good only as long as the EventRead lives. Where one event may hold
    // several such changes, tests loop over changes instead.
    const ChangeRead* change(int16_t changeType, const std::string& entity) const {
        for (const auto& c : changes)
            if (c.type == changeType && c.entity == entity) return &c;
        return nullptr;
    }
};

// The wiring every test shares. WhichSavesAreRecorded calls SetUp and TearDown itself between its
// cases, so both must also work when repeated on the same object.
class MVNSaveMonitorTest : public DiaryStoreFixture {
protected:
    void SetUp() override {
        DiaryStoreFixture::SetUp();
        // A repeated SetUp would otherwise keep the notices of the case before.
        notices.clear();
        foundation::Error error;
        mervion = MVNPersistentStoreMervion::make("MainStore", storePath(), *MoodModel::path(),
                                                  {nullptr, nullptr, MoodDescription::imagesURL()}, &error);
        ASSERT_TRUE(mervion) << error.localizedDescription();
        // Kept as a member so that a test can switch its answers off and see what the monitor does
        // without them.
        delegate = std::make_shared<testsupport::UniqueIdentifierDelegate>();
        mervion->setDelegate(delegate);
        // Lives under the fixture's root, in the directory that WhichSavesAreRecorded removes to
        // start a case without earlier events.
        store = MVNEventStore::make("MainStore", root.path() + "/eventdata",
                                    MVNEventStoreEnvironment{nullptr, nullptr, MoodDescription::imagesURL()});
        ASSERT_TRUE(store);
        integrator = MVNEventIntegrator::make(storePath(), model, store);
        monitor = MVNSaveMonitor::make(storePath());
        monitor->setMervion(mervion);
        monitor->setEventStore(store);
        monitor->setEventIntegrator(integrator);
        auto center = foundation::NotificationCenter::defaultCenter();
        // Names no sender, so notices are still noted after a test has put another monitor in
        // place of this one.
        willSaveNotice = center->addObserver(kMVNMonitoredManagedObjectContextWillSaveNotification,
                                             [this](const foundation::Notification& n) { noted(n, "will"); });
        didSaveNotice = center->addObserver(kMVNMonitoredManagedObjectContextDidSaveNotification,
                                            [this](const foundation::Notification& n) { noted(n, "did"); });
    }

    void TearDown() override {
        // Cleared before the flush: handlers hold references to a test's local variables, which
        // are gone by now, and work still queued could reach a checkpoint.
        MVNSetCheckpointHandler(nullptr);
        // Lets queued event work end while the monitor, integrator and store are all still there.
        flush();
        willSaveNotice.remove();
        didSaveNotice.remove();
        monitor.reset();
        integrator.reset();
        // SetUp may have stopped at an assertion before the store was made.
        if (store) store->dismantle();
        DiaryStoreFixture::TearDown();
    }

    // Adds to the text when the notice carries no mervion or a different one. Comparing the list
    // with {"will", "did"} therefore checks the user info as well as the order of the notices.
    void noted(const foundation::Notification& n, const std::string& kind) {
        const auto* owner = n.userInfoValue<std::shared_ptr<MVNPersistentStoreMervion>>(kMVNPersistentStoreMervionKey);
        notices.push_back(kind + (owner && owner->get() == mervion.get() ? "" : " without mervion"));
    }

    // A failed assertion here returns from this helper only; the test body goes on and fails at
    // its later checks.
    void leech() {
        foundation::Error error;
        ASSERT_TRUE(store->prepareNewEventStore(&error)) << error.localizedDescription();
    }

    // An empty block that is waited for: when it has run, the work queued on the event context
    // before it has run too. Without this a test could look before the monitor's event is stored.
    // A store without a context has nothing to wait for.
    void flush() {
        if (store && store->managedObjectContext()) store->managedObjectContext()->performAndWait([] {});
    }

    // Every finished or unfinished event, in revision order.
    std::vector<EventRead> events() {
        flush();
        std::vector<EventRead> out;
        auto ctx = store->managedObjectContext();
        // Without a context there is nothing to read, which counts as no events.
        if (!ctx) return out;
        // Managed objects are touched only inside this block, on their context's queue; what
        // leaves it is the copy.
        ctx->performAndWait([&] {
            foundation::Error error;
            for (const auto& object : ctx->executeFetchRequest(data::FetchRequest("MVNStoreModificationEvent"), &error)) {
                auto event = std::dynamic_pointer_cast<MVNStoreModificationEvent>(object);
                EventRead read;
                read.uniqueIdentifier = event->uniqueIdentifier();
                read.type = event->type();
                read.globalCount = event->globalCount();
                read.revision = event->eventRevision()->revisionNumber();
                read.store = event->eventRevision()->persistentStoreIdentifier().value_or("");
                read.others = EventModelFixture::numbers(event->revisionSetOfOtherStoresAtCreation());
                for (const auto& change : event->objectChanges()) {
                    ChangeRead c;
                    c.type = change->type();
                    c.entity = change->nameOfEntity().value_or("");
                    if (auto record = change->globalIdentifier()) c.identifier = record->globalIdentifier().value_or("");
                    // A change can come without any values, which leaves the map empty.
                    if (auto values = change->propertyChangeValues())
                        for (const auto& value : *values) c.values[value->propertyName] = value;
                    for (const auto& file : change->dataFiles()) c.dataFiles.push_back(file->filename().value_or(""));
                    read.changes.push_back(std::move(c));
                }
                out.push_back(std::move(read));
            }
        });
        // The fetch asks for no order. After three saves numbered 0, 1 and 2, all[1] is the second
        // save whatever order the fetch gave.
        std::sort(out.begin(), out.end(), [](const EventRead& a, const EventRead& b) { return a.revision < b.revision; });
        return out;
    }

    // The store URIs that identifier records point to, leaving out records without one. It needs a
    // leeched store, since the context is used unchecked, and no flush(), since its own
    // performAndWait waits just as flush's does.
    std::set<std::string> storeURIs() {
        std::set<std::string> uris;
        auto ctx = store->managedObjectContext();
        ctx->performAndWait([&] {
            foundation::Error error;
            for (const auto& object : ctx->executeFetchRequest(data::FetchRequest("MVNGlobalIdentifier"), &error))
                if (auto uri = std::dynamic_pointer_cast<MVNGlobalIdentifier>(object)->storeURI()) uris.insert(*uri);
        });
        return uris;
    }

    std::shared_ptr<MVNPersistentStoreMervion> mervion;
    std::shared_ptr<testsupport::UniqueIdentifierDelegate> delegate;
    std::shared_ptr<MVNEventStore> store;
    std::shared_ptr<MVNEventIntegrator> integrator;
    std::shared_ptr<MVNSaveMonitor> monitor;
    foundation::NotificationObserver willSaveNotice, didSaveNotice;
    // "will" and "did" in the order they were posted, with a suffix where the mervion did not
    // match.
    std::vector<std::string> notices;
};

// Which saves become events: one row per situation, each a fresh fixture's worth of state.
TEST_F(MVNSaveMonitorTest, WhichSavesAreRecorded) {
    struct Case {
        const char* name;
        std::function<void()> run;
        // Counted after run has returned, so it includes events of saves that only prepare the
        // situation.
        size_t events;
        std::vector<std::string> notices;
    };
    // The lambdas hold the fixture and not its members, so each sees the store, monitor and
    // context that the SetUp just before it made.
    const std::vector<Case> cases = {
        {"not leeched", [this] { this->insertRecord(3); this->save(); }, 0, {}},
        {"a child context, then its parent",
         [this] {
             this->leech();
             // Has a parent instead of a coordinator, so its save moves the tag into the parent
             // and writes no file.
             auto child = data::Context::make(data::Context::ConcurrencyType::MainQueue);
             child->setParentContext(this->context);
             child->insert<MoodTag>(kMoodTagEntityName)->setTagName("child");
             this->save(child);
             EXPECT_EQ(this->events().size(), 0u) << "the child's save reaches only its parent";
             // The first save that reaches the diary's file, so one event and one pair of notices
             // stand for both saves.
             this->save();
         },
         1, {"will", "did"}},
        {"another store file",
         [this] {
             this->leech();
             // Same model but a coordinator and file of its own. The monitor must tell the stores
             // apart by file, and posts no notice for this one.
             auto coordinator = data::PersistentStoreCoordinator::make(this->model);
             foundation::Error error;
             ASSERT_TRUE(coordinator->addPersistentStore(data::kSQLiteStoreType, this->root.path() + "/Library/Other.sqlite", {}, &error));
             auto other = data::Context::make(data::Context::ConcurrencyType::MainQueue);
             other->setPersistentStoreCoordinator(coordinator);
             other->insert<MoodTag>(kMoodTagEntityName)->setTagName("elsewhere");
             this->save(other);
         },
         0, {}},
        {"the same file by another spelling of its path",
         [this] {
             this->leech();
             // The path resolves to the file in Library that the context saves to, so comparing
             // the raw text would miss the save. Assigning here also lets go of the monitor SetUp
             // made, which keeps the notices to one pair.
             this->monitor = MVNSaveMonitor::make(this->root.path() + "/Library/./../Library/Model.sqlite");
             this->monitor->setEventStore(this->store);
             this->monitor->setMervion(this->mervion);
             this->insertTag("spelled");
             this->save();
         },
         1, {"will", "did"}},
        {"the integrator's context",
         [this] {
             this->leech();
             auto merge = this->newContext();
             // From here on the monitor has to treat saves of this context as the integrator's own
             // and not record them as events.
             this->integrator->setManagedObjectContext(merge);
             auto record = this->insertRecord(4);
             this->save();
             // Drops the pair from the save that made the row, so only what the merge context's
             // save posts is compared. That earlier save is also the one event this case expects.
             this->notices.clear();
             auto same = std::dynamic_pointer_cast<MoodRecord>(merge->existingObjectWithID(record->objectID(), nullptr));
             same->setMoodLevel(9);
             this->save(merge);
             // The will-save is captured and announced, but the did-save neither uses the capture
             // up nor posts a notice.
             EXPECT_EQ(this->monitor->numberOfPendingCaptures(), 1u) << "it captures";
             this->flush();
             // The captured save left no mandatory identifier behind, although no event was made
             // for it.
             EXPECT_TRUE(this->store->incompleteMandatoryEventIdentifiers().empty());
             this->integrator->setManagedObjectContext(nullptr);
         },
         1, {"will"}},
        {"a save whose updates had no capture",
         [this] {
             auto record = this->insertRecord(4);
             // Saved while the store is not leeched, so the record gets a row but no event and no
             // notice.
             this->save();
             record->setMoodLevel(5);
             // Leeched after the monitor saw the will-save: nothing was captured.
             bool leeched = false;
             // Added after SetUp made the monitor, and so heard after it. The monitor sees a store
             // not leeched at will-save and a leeched one at did-save, which is why "did" comes
             // without "will".
             auto leechNow = foundation::NotificationCenter::defaultCenter()->addObserver(
                 data::kContextWillSaveNotification, this->context.get(), [this, &leeched](const foundation::Notification&) {
                     if (!leeched) this->leech();
                     leeched = true;
                 });
             this->save();
         },
         0, {"did"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The test framework has already run SetUp once, so each round starts by taking that down.
        // The last round's SetUp is matched by the framework's own TearDown.
        TearDown();
        // Both the events and the diary file go; otherwise rows and events of one case would be
        // counted in the next.
        std::filesystem::remove_all(root.path() + "/eventdata");
        std::filesystem::remove_all(root.path() + "/Library");
        SetUp();
        c.run();
        EXPECT_EQ(events().size(), c.events);
        EXPECT_EQ(notices, c.notices);
        EXPECT_TRUE(store->incompleteMandatoryEventIdentifiers().empty()) << "nothing stays registered";
    }
}

TEST_F(MVNSaveMonitorTest, InsertsRecordEveryPropertyWithGlobalIdentifiersAndFirstNumbers) {
    leech();
    // Brings a mood description along, which is why the event below holds three changes: the
    // record, the tag and the description.
    auto record = insertRecord(7, "Walk #outside");
    auto tag = insertTag("outside");
    record->addMoodTagsObject(tag);
    record->moodDescription()->setPhoto(solidImage(graphics::Color{1, 0, 0, 1}));
    save();
    auto all = events();
    ASSERT_EQ(all.size(), 1u);
    const auto& event = all[0];
    EXPECT_EQ(event.type, MVNStoreModificationEventTypeSave);
    // A newly leeched store starts both the global count and its own revision at 0.
    EXPECT_EQ(event.globalCount, 0);
    EXPECT_EQ(event.revision, 0);
    EXPECT_EQ(event.store, *store->persistentStoreIdentifier());
    EXPECT_EQ(event.changes.size(), 3u);

    const auto* recordChange = event.change(MVNObjectChangeTypeInsert, kMoodRecordEntityName);
    ASSERT_TRUE(recordChange);
    EXPECT_EQ(recordChange->identifier, *record->uniqueIdentifier());
    EXPECT_EQ(recordChange->values.at("moodLevel")->value, Value(7));
    // A to-one link is stored as the target's global identifier, because an object ID means
    // nothing on another device.
    ASSERT_TRUE(recordChange->values.at("moodDescription")->relatedIdentifier);
    EXPECT_EQ(*recordChange->values.at("moodDescription")->relatedIdentifier->string(),
              *record->moodDescription()->uniqueIdentifier());
    const auto& tags = *recordChange->values.at("moodTags")->addedIdentifiers;
    ASSERT_EQ(tags.size(), 1u);
    // A tag is identified by its name, so the same tag made on two devices is one object.
    EXPECT_EQ(*tags[0].string(), "outside");

    // The photo travels as a data file named like the photo.
    const auto* description = event.change(MVNObjectChangeTypeInsert, kMoodDescriptionEntityName);
    ASSERT_TRUE(description);
    const std::string photo = *record->moodDescription()->photoName();
    ASSERT_TRUE(description->values.count("photoData"));
    EXPECT_EQ(description->values.at("photoData")->filename, photo);
    EXPECT_EQ(description->dataFiles, std::vector<std::string>{photo});
    EXPECT_TRUE(store->dataForFile(photo).has_value());
    // The identifier record also keeps the row's URI, which ties the identity to the local object
    // for later saves.
    EXPECT_EQ(storeURIs().count(record->objectID().URIRepresentation()), 1u);
    EXPECT_TRUE(store->incompleteMandatoryEventIdentifiers().empty());
}

TEST_F(MVNSaveMonitorTest, UpdatesDeletesAndQuickSavesMakeConsecutiveEvents) {
    leech();
    auto record = insertRecord(3, "first");
    auto tag = insertTag("work");
    auto other = insertTag("home");
    record->addMoodTagsObject(tag);
    save();
    // No flush between the saves: the next one may start while the event of the last is still
    // queued, and the numbers must still come out as 0, 1 and 2.
    record->setMoodLevel(8);
    record->removeMoodTagsObject(tag);
    record->addMoodTagsObject(other);
    save();
    context->deleteObject(record);
    save();
    auto all = events();
    ASSERT_EQ(all.size(), 3u);
    for (int64_t i = 0; i < 3; ++i) {
        EXPECT_EQ(all[i].revision, i);
        EXPECT_EQ(all[i].globalCount, i);
        EXPECT_EQ(all[i].type, MVNStoreModificationEventTypeSave);
    }
    const auto* update = all[1].change(MVNObjectChangeTypeUpdate, kMoodRecordEntityName);
    ASSERT_TRUE(update);
    // Only what changed, with the saved values.
    EXPECT_EQ(update->values.count("date"), 0u);
    EXPECT_EQ(update->values.at("moodLevel")->value, Value(8));
    // A to-many change is stored as a difference and not as the new set: "home" under added and
    // "work" under removed.
    const auto& tags = *update->values.at("moodTags");
    ASSERT_EQ(tags.addedIdentifiers->size(), 1u);
    EXPECT_EQ(*(*tags.addedIdentifiers)[0].string(), "home");
    ASSERT_EQ(tags.removedIdentifiers->size(), 1u);
    EXPECT_EQ(*(*tags.removedIdentifiers)[0].string(), "work");
    // The cascade takes the description along; both deletes are recorded.
    EXPECT_TRUE(all[2].change(MVNObjectChangeTypeDelete, kMoodRecordEntityName));
    EXPECT_TRUE(all[2].change(MVNObjectChangeTypeDelete, kMoodDescriptionEntityName));
}

// A tag renamed in the same save that links a new entry and an old one to it: both links name the new identifier,
// which the save inserts, and the old identifier goes. Linked under the old one, the entry would hold a link to
// a deleted identity that comes back with the next tag of that name.
TEST_F(MVNSaveMonitorTest, LinksToATagRenamedInTheSameSaveNameItsNewIdentifier) {
    leech();
    auto kept = insertRecord(3, "kept");
    auto moved = insertRecord(4, "moved");
    auto tag = insertTag("run");
    kept->addMoodTagsObject(tag);
    save();
    tag->setTagName("walk");
    auto added = insertRecord(5, "new");
    added->addMoodTagsObject(tag);
    moved->addMoodTagsObject(tag);
    save();
    auto all = events();
    ASSERT_EQ(all.size(), 2u);
    const auto& event = all[1];
    bool deletedOld = false, insertedNew = false;
    for (const auto& change : event.changes) {
        // Since the name is the identity, a rename cannot be an update: it shows as a delete of
        // "run" and an insert of "walk".
        if (change.entity != kMoodTagEntityName) continue;
        deletedOld |= change.type == MVNObjectChangeTypeDelete && change.identifier == "run";
        insertedNew |= change.type == MVNObjectChangeTypeInsert && change.identifier == "walk";
    }
    EXPECT_TRUE(deletedOld);
    EXPECT_TRUE(insertedNew);
    // Covers the new entry's insert and the old entry's update alike; either must add exactly one
    // link, to "walk".
    for (const auto& change : event.changes) {
        if (change.entity != kMoodRecordEntityName) continue;
        SCOPED_TRACE(change.identifier);
        ASSERT_TRUE(change.values.count("moodTags"));
        const auto& tags = *change.values.at("moodTags")->addedIdentifiers;
        ASSERT_EQ(tags.size(), 1u);
        EXPECT_EQ(*tags[0].string(), "walk");
    }
}

// A merge beside the save moved the records of "sleep" and "tea" to inserts its failed commit never stored: the
// save finds them by their identifiers. The links its other objects make to them, converted before the tags'
// own changes, still name them.
TEST_F(MVNSaveMonitorTest, LinksToTagsWhoseRecordsAreFoundByNameNameThem) {
    leech();
    auto kept = insertRecord(3, "kept");
    auto sleep = insertTag("sleep");
    auto tea = insertTag("tea");
    kept->addMoodTagsObject(sleep);
    kept->addMoodTagsObject(tea);
    save();
    auto eventContext = store->managedObjectContext();
    // Breaks the tie between the tags' records and their rows: with "999" added, a search by store
    // URI misses, and only the identifier still leads to the record. The entries' records keep
    // their URIs.
    eventContext->performAndWait([&] {
        foundation::Error error;
        for (const auto& object : eventContext->executeFetchRequest(data::FetchRequest("MVNGlobalIdentifier"), &error))
            if (auto id = std::dynamic_pointer_cast<MVNGlobalIdentifier>(object);
                id && id->nameOfEntity() == kMoodTagEntityName && id->storeURI())
                id->setStoreURI(*id->storeURI() + "999");
        // Saved, so the changed URIs are what the next save's lookups find in the event store.
        ASSERT_TRUE(eventContext->save(&error)) << error.localizedDescription();
    });
    // Raised for the log capture and set back to 1 after the save, since the level would otherwise
    // carry over into later tests.
    MVNSetLoggingLevel(2);
    EngineLogCapture log(foundation::LogLevel::Error);
    insertRecord(5, "new")->addMoodTagsObject(sleep);
    // Dropped by hand, while the link to "tea" goes because that tag is deleted. The entry's
    // update must therefore list both among its removed identifiers.
    kept->removeMoodTagsObject(sleep);
    context->deleteObject(tea);
    save();
    MVNSetLoggingLevel(1);
    auto all = events();
    ASSERT_EQ(all.size(), 2u);
    const auto& event = all[1];
    const auto* inserted = event.change(MVNObjectChangeTypeInsert, kMoodRecordEntityName);
    const auto* updated = event.change(MVNObjectChangeTypeUpdate, kMoodRecordEntityName);
    ASSERT_TRUE(inserted && updated);
    // A member without a string becomes "?", so it spoils the comparison below instead of quietly
    // dropping out of the set.
    auto names = [](const std::optional<MVNIdentifierSet>& set) {
        std::set<std::string> out;
        if (set)
            for (const auto& member : *set) out.insert(member.string() ? *member.string() : "?");
        return out;
    };
    EXPECT_EQ(names(inserted->values.at("moodTags")->addedIdentifiers), std::set<std::string>{"sleep"});
    EXPECT_EQ(names(updated->values.at("moodTags")->removedIdentifiers), (std::set<std::string>{"sleep", "tea"}));
    // "sleep" had none of its own properties set, only its links changed, and still gets an update
    // under its identifier.
    const auto* tagUpdate = event.change(MVNObjectChangeTypeUpdate, kMoodTagEntityName);
    const auto* tagDelete = event.change(MVNObjectChangeTypeDelete, kMoodTagEntityName);
    ASSERT_TRUE(tagUpdate && tagDelete);
    EXPECT_EQ(tagUpdate->identifier, "sleep");
    EXPECT_EQ(tagDelete->identifier, "tea");
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();
}

TEST_F(MVNSaveMonitorTest, PhotoChangeGivesUpTheEarlierDataFileAndADeleteRemovesThemAll) {
    leech();
    auto record = insertRecord(5);
    record->moodDescription()->setPhoto(solidImage(graphics::Color{0, 1, 0, 1}));
    save();
    const std::string first = *record->moodDescription()->photoName();
    // A different colour gives a different image and with it a new photo name.
    record->moodDescription()->setPhoto(solidImage(graphics::Color{0, 0, 1, 1}));
    save();
    const std::string second = *record->moodDescription()->photoName();
    // If both photos had one name, the check for a single remaining file would prove nothing.
    ASSERT_NE(first, second);
    // Reads the names of the data files known to the event store, on its context's queue, anew at
    // each call.
    auto names = [&] {
        std::set<std::string> out;
        auto ctx = store->managedObjectContext();
        ctx->performAndWait([&] { out = MVNDataFile::allFilenames(*ctx); });
        return out;
    };
    EXPECT_EQ(names(), std::set<std::string>{second});
    // The photo belongs to the description, which goes with the record, so the last data file must
    // go as well.
    context->deleteObject(record);
    save();
    flush();
    EXPECT_TRUE(names().empty());
}

TEST_F(MVNSaveMonitorTest, RecordsAreReusedOrMadeWithoutADelegateAnswer) {
    leech();
    auto tag = insertTag("again");
    save();
    // Only the tag has been saved so far, so the set holds its URI alone and begin() below is that
    // one.
    const auto before = storeURIs();
    context->deleteObject(tag);
    save();
    // A new tag of the same name is the same object on every device: its record is reused and points here now.
    auto again = insertTag("again");
    save();
    auto all = events();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2].change(MVNObjectChangeTypeInsert, kMoodTagEntityName)->identifier, "again");
    auto uris = storeURIs();
    EXPECT_EQ(uris.count(again->objectID().URIRepresentation()), 1u);
    EXPECT_EQ(uris.count(*before.begin()), 0u) << "the store URI moved";

    // Without a name from the delegate the monitor has to make an identifier itself. Its value
    // cannot be foretold, so only its form is checked.
    delegate->answers = false;
    auto unnamed = insertTag("unnamed");
    save();
    all = events();
    // The last event by revision is the one from the save just made.
    const auto* insert = all.back().change(MVNObjectChangeTypeInsert, kMoodTagEntityName);
    ASSERT_TRUE(insert);
    EXPECT_TRUE(MVNIsValidDataFileName(insert->identifier)) << "a generated identifier: " << insert->identifier;
}

// Two new tags of one name in one save are one object to the other devices: one record, which both entries' links
// name.
TEST_F(MVNSaveMonitorTest, TwoNewObjectsOfOneIdentityInOneSaveShareOneRecord) {
    leech();
    auto first = insertRecord(3, "#twin");
    auto second = insertRecord(4, "#twin");
    // Each call inserts a tag object of its own; the two have only their name in common.
    first->addMoodTagsObject(insertTag("twin"));
    second->addMoodTagsObject(insertTag("twin"));
    save();
    int records = 0;
    auto ctx = store->managedObjectContext();
    // Counts by identifier over all records, so a second record for the twin would show as 2.
    ctx->performAndWait([&] {
        foundation::Error error;
        for (const auto& object : ctx->executeFetchRequest(data::FetchRequest("MVNGlobalIdentifier"), &error))
            records += std::dynamic_pointer_cast<MVNGlobalIdentifier>(object)->globalIdentifier() == std::optional<std::string>("twin");
    });
    EXPECT_EQ(records, 1);
    auto all = events();
    ASSERT_EQ(all.size(), 1u);
    int entries = 0;
    // The number of tag changes is left open; what matters is that any there are name the one
    // shared identity.
    for (const auto& change : all[0].changes) {
        if (change.entity == kMoodTagEntityName) {
            EXPECT_EQ(change.identifier, "twin");
        }
        if (change.entity != kMoodRecordEntityName) continue;
        ++entries;
        const auto& tags = *change.values.at("moodTags")->addedIdentifiers;
        ASSERT_EQ(tags.size(), 1u);
        EXPECT_EQ(*tags[0].string(), "twin");
    }
    // Makes sure the loop has seen both entries; with none found its checks would have passed
    // unnoticed.
    EXPECT_EQ(entries, 2);
}

TEST_F(MVNSaveMonitorTest, MembersAndTargetsWithoutRecordsAreLeftOut) {
    leech();
    auto record = insertRecord(2);
    auto known = insertTag("known");
    record->addMoodTagsObject(known);
    save();
    // Objects saved before the store was leeched have no records.
    monitor->setEventStore(nullptr);
    auto stranger = insertTag("stranger");
    auto orphan = context->insert<MoodDescription>(kMoodDescriptionEntityName);
    save();
    monitor->setEventStore(store);
    MVNSetLoggingLevel(2);
    EngineLogCapture log(foundation::LogLevel::Warning);
    // Three uses of objects without a record: a member of a to-many link, the target of a to-one
    // link, and an update of such an object itself. Each has its own warning below.
    record->addMoodTagsObject(stranger);
    record->setMoodDescription(orphan);
    stranger->setTagUnit("kg");
    save();
    auto all = events();
    ASSERT_EQ(all.size(), 2u);
    const auto* update = all[1].change(MVNObjectChangeTypeUpdate, kMoodRecordEntityName);
    ASSERT_TRUE(update);
    // The property is still recorded, with an empty set: what cannot be named is left out, and the
    // rest of the event is kept.
    EXPECT_TRUE(update->values.at("moodTags")->addedIdentifiers->empty());
    EXPECT_FALSE(update->values.at("moodDescription")->relatedIdentifier.has_value());
    EXPECT_FALSE(all[1].change(MVNObjectChangeTypeUpdate, kMoodTagEntityName)) << "no record, no update";
    EXPECT_TRUE(log.contains("Missing global ids for added ids"));
    EXPECT_TRUE(log.contains("No global id found for to-one relationship"));
    EXPECT_TRUE(log.contains("Tried to store updates for object with no global identifier"));
    MVNSetLoggingLevel(1);
}

TEST_F(MVNSaveMonitorTest, OtherStoresRevisionsDependOnTheEventType) {
    leech();
    const std::string local = *store->persistentStoreIdentifier();
    auto ctx = store->managedObjectContext();
    ctx->performAndWait([&] {
        // A baseline naming A:1, then an event of A at 4, and a merge of this store that took A at 2.
        auto baseline = EventModelFixture::event(*ctx, MVNStoreModificationEventTypeBaseline, "A", 1, 0);
        // Has the highest global count of the three events, 3, so the next event made here must
        // get 4.
        EventModelFixture::event(*ctx, MVNStoreModificationEventTypeSave, "A", 4, 3);
        EventModelFixture::event(*ctx, MVNStoreModificationEventTypeMerge, local, 0, 2, EventModelFixture::setOf({{"A", 2}}));
        foundation::Error error;
        ASSERT_TRUE(ctx->save(&error));
    });
    struct Case {
        int16_t type;
        std::string others;
    };
    // A save depends on what this store had taken in when it was made, here A up to 2 through its
    // merge. A merge takes in all that is present, so A up to 4. A baseline names no others.
    for (const auto& c : std::vector<Case>{{MVNStoreModificationEventTypeSave, "A:2 "},
                                           {MVNStoreModificationEventTypeMerge, "A:4 "},
                                           {MVNStoreModificationEventTypeBaseline, ""}}) {
        SCOPED_TRACE(c.type);
        MVNEventBuilder builder(store);
        builder.setMervion(mervion);
        auto revision = builder.makeNewEventOfType(c.type, std::nullopt);
        ASSERT_TRUE(revision);
        // This store's last event, the merge, had revision 0; A's higher revisions do not count
        // towards it.
        EXPECT_EQ(revision->revisionNumber, 1);
        EXPECT_EQ(revision->globalCount, 4);
        ctx->performAndWait([&] {
            // Type 0 marks an event still being built, so one left half made can be told from a
            // finished one.
            EXPECT_EQ(builder.event()->type(), 0) << "unfinished until finalised";
            EXPECT_EQ(EventModelFixture::numbers(builder.event()->revisionSetOfOtherStoresAtCreation()), c.others);
            // Removes the unfinished event so that the next row starts from the same three events
            // and again gets revision 1 and count 4.
            ctx->deleteObject(builder.event());
        });
    }
}

// The save's mandatory identifier is in place before the store commits, and stays when its event could not be
// stored whole.
TEST_F(MVNSaveMonitorTest, MandatoryIdentifierIsRegisteredBeforeTheCommit) {
    leech();
    // Starts at 0, so the check for 1 also fails if the checkpoint is never reached.
    size_t registeredAtDidSave = 0;
    MVNSetCheckpointHandler([&](std::string_view name) {
        if (name == kMVNCheckpointSaveDidSaveBegins) registeredAtDidSave = store->incompleteMandatoryEventIdentifiers().size();
    });
    insertTag("early");
    save();
    flush();
    EXPECT_EQ(registeredAtDidSave, 1u);
    // Once the event is stored the identifier is taken off again; the flush above waits for that.
    EXPECT_TRUE(store->incompleteMandatoryEventIdentifiers().empty());
}

TEST_F(MVNSaveMonitorTest, FailedSaveLeavesNothingRegisteredOnceTheContextSavesAgainOrGoes) {
    leech();
    auto record = insertRecord(1);
    save();
    // A second context changes the same row first: this context's save then fails with a merge conflict.
    auto other = newContext();
    // Loaded into the second context so that both contexts hold the same row, each with its own
    // copy.
    auto same = std::dynamic_pointer_cast<MoodRecord>(other->existingObjectWithID(record->objectID(), nullptr));
    same->setMoodLevel(2);
    save(other);
    flush();
    record->setMoodLevel(3);
    foundation::Error error;
    EXPECT_FALSE(context->save(&error));
    // The will-save registered it, and a failed save brings no did-save that would take it off.
    EXPECT_EQ(store->incompleteMandatoryEventIdentifiers().size(), 1u);
    // The next will-save of the context drops it and captures afresh.
    context->refreshObject(record, false);
    record->setMoodLevel(4);
    save();
    flush();
    EXPECT_TRUE(store->incompleteMandatoryEventIdentifiers().empty());
    auto all = events();
    // The insert, the other context's change and the repeated save. The failed attempt leaves no
    // event and no gap in the list.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2].change(MVNObjectChangeTypeUpdate, kMoodRecordEntityName)->values.at("moodLevel")->value, Value(4));

    // A context that failed and is then dropped leaves nothing registered either.
    auto third = newContext();
    auto again = std::dynamic_pointer_cast<MoodRecord>(third->existingObjectWithID(record->objectID(), nullptr));
    // Set before this context saves 6 to the same row, so the third context's copy is out of date
    // when it saves.
    again->setMoodLevel(9);
    record->setMoodLevel(6);
    save();
    flush();
    EXPECT_FALSE(third->save(&error));
    EXPECT_EQ(store->incompleteMandatoryEventIdentifiers().size(), 1u);
    // Both the object and the context are let go, so the context really ends; the monitor then
    // drops its capture and the identifier.
    again.reset();
    third.reset();
    EXPECT_EQ(monitor->numberOfPendingCaptures(), 0u);
    EXPECT_TRUE(store->incompleteMandatoryEventIdentifiers().empty());
}

TEST_F(MVNSaveMonitorTest, PhotoCopyIsWrittenOnTheEventQueueBeforeItsEvent) {
    leech();
    const auto saving = std::this_thread::get_id();
    std::optional<std::string> name;
    // Each starts at the value its check below rejects, so a handler or observer that never runs
    // fails the test instead of passing it.
    bool onSavingThread = true, presentAtDidSave = true, presentBeforeEvent = false;
    size_t eventsBeforeFiles = 1;
    // Reads the name when called, so the name must be set before the save that triggers the
    // handlers.
    auto path = [&] { return foundation::joinPath(store->pathToDataFileDirectory(), *name); };
    // The event queue is held until the save has returned.
    std::promise<void> release;
    auto held = release.get_future().share();
    // Keeps the event queue busy, so whatever the did-save observer sees was done by the saving
    // thread alone.
    store->managedObjectContext()->perform([held] { held.wait(); });
    auto didSave = foundation::NotificationCenter::defaultCenter()->addObserver(
        kMVNMonitoredManagedObjectContextDidSaveNotification,
        [&](const foundation::Notification&) { presentAtDidSave = foundation::fileExists(path()); });
    // Runs where the event work runs, so it may use the event context directly; waiting on that
    // queue from here is not needed.
    MVNSetCheckpointHandler([&](std::string_view point) {
        if (point == kMVNCheckpointSaveDataFilesWritten) {
            onSavingThread = std::this_thread::get_id() == saving;
            presentBeforeEvent = foundation::fileExists(path());
            data::FetchRequest request("MVNStoreModificationEvent");
            eventsBeforeFiles = store->managedObjectContext()->executeFetchRequest(request, nullptr).size();
        }
    });
    auto record = insertRecord(4);
    record->moodDescription()->setPhoto(solidImage(graphics::Color{1, 0, 0, 1}));
    name = record->moodDescription()->photoName();
    ASSERT_TRUE(name);
    save();
    didSave.remove();
    // Must come before the flush, which would otherwise wait behind the held block for ever.
    release.set_value();
    flush();
    EXPECT_FALSE(presentAtDidSave) << "the save does not wait for the copy";
    EXPECT_FALSE(onSavingThread);
    EXPECT_TRUE(presentBeforeEvent);
    EXPECT_EQ(eventsBeforeFiles, 0u) << "no event names a file not yet written";
    ASSERT_EQ(events().size(), 1u);
    EXPECT_TRUE(store->dataForFile(*name).has_value());
}

TEST_F(MVNSaveMonitorTest, UnwritableDataFileStoresNoEventAndKeepsTheIdentifierRegistered) {
    leech();
    const std::string directory = store->pathToDataFileDirectory();
    // The flag keeps new files out of the directory, so copying the photo fails. Where the flag
    // cannot be set the failure cannot be staged and the test is skipped.
    if (!testsupport::setImmutable(directory, true)) GTEST_SKIP() << "no immutable flag here";
    EngineLogCapture log;
    auto record = insertRecord(2);
    record->moodDescription()->setPhoto(solidImage(graphics::Color{0, 0, 0, 1}));
    save();
    // The copy is tried on the event queue, so it has to be waited for while the directory is
    // still locked.
    flush();
    // Unlocked before the checks, so that a failed one does not leave a directory that cannot be
    // removed.
    testsupport::setImmutable(directory, false);
    EXPECT_TRUE(log.contains("Could not write data file"));
    EXPECT_TRUE(events().empty()) << "an event must not name a missing file";
    // The identifier is what remains of a save whose event is missing.
    EXPECT_EQ(store->incompleteMandatoryEventIdentifiers().size(), 1u);
}

TEST_F(MVNSaveMonitorTest, FailedEventStoreSaveKeepsTheIdentifierRegistered) {
    leech();
    const std::string directory = store->pathToEventStoreRootDirectory();
    if (!testsupport::setImmutable(directory, true)) GTEST_SKIP() << "no immutable flag here";
    // Only a trial of whether the flag works here. The directory must be writable again for the
    // event store's work up to the checkpoint.
    testsupport::setImmutable(directory, false);
    MVNSetCheckpointHandler([&](std::string_view name) {
        // Locks the store file and its directory only at this point, so the steps before it
        // succeed and the save after it fails.
        if (name == kMVNCheckpointSaveBetweenSaves) {
            testsupport::setImmutable(store->pathToEventStore(), true);
            testsupport::setImmutable(directory, true);
        }
    });
    EngineLogCapture log;
    insertTag("lost");
    save();
    flush();
    // Taken off before unlocking, so that no later work can lock the files a second time.
    MVNSetCheckpointHandler(nullptr);
    testsupport::setImmutable(directory, false);
    testsupport::setImmutable(store->pathToEventStore(), false);
    EXPECT_TRUE(log.contains("Error saving event store"));
    EXPECT_EQ(store->incompleteMandatoryEventIdentifiers().size(), 1u)
        << "the store is detached at the next start rather than this save never syncing";
}

}  // namespace

// The app syncs from its did-save observer, and a sync may save the context again (tags of one name made one)
// before the monitor has heard of the first save: both saves are recorded, the first with its own changes.
// When the inner save fails instead, the outer one is still recorded and nothing stays registered.
TEST_F(MVNSaveMonitorTest, SaveMadeByAnObserverOfTheDidSaveLosesNeitherSave) {
    leech();
    // The outer save changes only this record's photo and the inner save only the other record's
    // level, so each change in the events shows which save it came from.
    auto photographed = insertRecord(5, "sunny");
    auto other = insertRecord(2, "grey");
    save();
    flush();
    ASSERT_EQ(events().size(), 1u);

    // Heard before the monitor, as the sync manager's observer is in the app.
    std::function<void()> inner;
    auto center = foundation::NotificationCenter::defaultCenter();
    auto observer = center->addObserver(data::kContextDidSaveNotification, context.get(), [&](const foundation::Notification&) {
        // Empties inner before running it. The inner save posts a did-save as well, and this
        // observer would otherwise start another save from within it.
        if (auto run = std::exchange(inner, nullptr)) run();
    });
    // Made anew so that it starts listening after the observer above and hears the outer did-save
    // only when the inner save is over.
    monitor = MVNSaveMonitor::make(storePath());
    monitor->setMervion(mervion);
    monitor->setEventStore(store);
    monitor->setEventIntegrator(integrator);

    struct Case {
        const char* name;
        bool innerFails;
    };
    for (const Case& c : {Case{"inner save commits", false}, Case{"inner save fails", true}}) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<data::Context> rival;
        if (c.innerFails) {
            // Another context changes the inner save's row first: that save meets a merge conflict.
            rival = newContext();
            auto same = std::dynamic_pointer_cast<MoodRecord>(rival->existingObjectWithID(other->objectID(), nullptr));
            same->setMoodLevel(7);
            save(rival);
            flush();
        }
        // Taken after the rival's save, so that its event is not counted as one of this round's.
        const size_t before = events().size();
        bool innerSaved = false;
        inner = [&] {
            other->setMoodLevel(other->moodLevel() + 1);
            foundation::Error error;
            innerSaved = context->save(&error);
        };
        // The colour differs between the rounds, so the second round's photo is also a real
        // change.
        photographed->moodDescription()->setPhoto(solidImage(graphics::Color{0, c.innerFails ? 0.0 : 1.0, 1, 1}));
        save();
        flush();
        EXPECT_EQ(innerSaved, !c.innerFails);
        auto all = events();
        // In the first round 1 event becomes 3, for the outer and the inner save. The rival's save
        // then makes 4, and the failing round adds only the outer one, giving 5.
        ASSERT_EQ(all.size(), before + (c.innerFails ? 1u : 2u));
        const ChangeRead* photo = nullptr;
        const ChangeRead* level = nullptr;
        // Looks only at this round's events and in either of them, since the order of the two
        // saves' events is not what is tested.
        for (size_t i = before; i < all.size(); ++i) {
            EXPECT_EQ(all[i].type, MVNStoreModificationEventTypeSave);
            if (!photo) photo = all[i].change(MVNObjectChangeTypeUpdate, kMoodDescriptionEntityName);
            if (!level) level = all[i].change(MVNObjectChangeTypeUpdate, kMoodRecordEntityName);
        }
        ASSERT_TRUE(photo) << "the photo's save was not recorded";
        EXPECT_EQ(photo->values.at("photoName")->value, Value(*photographed->moodDescription()->photoName()));
        EXPECT_EQ(photo->values.count("photoData"), 1u);
        // A failed inner save must leave no trace, so no level change may turn up in the outer
        // save's event.
        EXPECT_EQ(level != nullptr, !c.innerFails);
        if (level) {
            EXPECT_EQ(level->values.at("moodLevel")->value, Value(other->moodLevel()));
        }
        EXPECT_TRUE(store->incompleteMandatoryEventIdentifiers().empty());
        // Drops the level that could not be saved and the out-of-date copy of the row, so the
        // context does not carry the conflict on.
        if (rival) context->refreshObject(other, false);
    }
    observer.remove();
    // Counts captures of outer, inner and failed saves together: none of them may outlast its
    // save.
    EXPECT_EQ(monitor->numberOfPendingCaptures(), 0u);
}
