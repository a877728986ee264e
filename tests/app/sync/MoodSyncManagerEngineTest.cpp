/*
 * Runs the sync manager in process against a local folder in place of the cloud, a scripted record
 * database and a clock moved by hand, and reads the outcome from completions, notifications, user
 * defaults and the engine's event store. The manager is a shared object that takes its cloud and
 * database from static factories, so the fixtures reset it and install the factories before asking
 * for it, and undo both afterwards. One fixture adds a SQLite-backed context for merges, pings and
 * quitting; the other looks only at the subscription set-up. Asynchronous work moves on only while
 * a helper turns the run loop and drains the database. A helper returns an empty optional for
 * success, so EXPECT_FALSE(sync()) means the sync succeeded.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/core/model/MoodTag.h"
#include "app/sync/MoodSyncManager.h"
#include "app/sync/engine/MVNCheckpoint.h"
#include "app/sync/engine/MVNEventModel.h"
#include "app/sync/engine/MVNEventStore.h"
#include "app/sync/engine/MVNLocalCloudFileSystem.h"
#include "platform/data/Context.h"
#include "platform/data/PersistentStoreCoordinator.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/NextFrame.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "tests/support/FakeCloudRecords.h"
#include "tests/support/ManualTime.h"
#include "tests/support/TempDataRoot.h"

namespace {

using foundation::Error;
using Result = std::optional<Error>;
using testsupport::FakeCloudRecords;

// A local cloud folder whose connection can be refused, so a first leech fails.
class RefusingFileSystem : public MVNLocalCloudFileSystem {
public:
    using MVNLocalCloudFileSystem::MVNLocalCloudFileSystem;
    // Read at each connect, so a test can set it after SetUp has handed this object to the
    // factory.
    bool refuse = false;
    void connect(MVNCloudCompletion completion) override {
        if (!refuse) return MVNLocalCloudFileSystem::connect(std::move(completion));
        // The refusal is queued, not called inline, so the caller sees it after connect has
        // returned, as with a real connection. The completion is captured by copy because the
        // parameter is gone by then.
        foundation::Queue::main()->async([completion] { completion(MVNError(MVNErrorCodeConnectionError, "refused")); });
    }
};

// The manager in-process over the real engine: a local cloud folder, the fake records, a manual clock.
class MoodSyncManagerEngineTest : public testing::Test {
protected:
    // The order matters: old defaults and the old shared manager go first, then the factories, the
    // store and the observers are put in place, and only then is the manager made. Made earlier,
    // it could miss the fake database or post notices nobody counts.
    void SetUp() override {
        foundation::UserDefaults::resetStandard();
        MoodSyncManager::resetSharedSyncManager();
        ui::Application::resetShared();
        foundation::ensureDataRoot();
        cloud = root.path() + "/cloud";
        std::filesystem::create_directories(cloud);
        fileSystem = std::make_shared<RefusingFileSystem>(cloud);
        // Only "iCloud" has a file system here; another name yields null. The same object is
        // handed out each time, so a test can flip its refuse flag.
        MoodSyncManager::setCloudFileSystemFactory([this](const std::string& service) -> std::shared_ptr<MVNCloudFileSystem> {
            return service == "iCloud" ? fileSystem : nullptr;
        });
        services::CloudRecords::setPrivateDatabaseFactory([this] { return database; });
        Error error;
        auto model = MoodModel::load(&error);
        ASSERT_TRUE(model) << error.localizedDescription();
        coordinator = data::PersistentStoreCoordinator::make(model);
        ASSERT_TRUE(coordinator->addPersistentStore(data::kSQLiteStoreType, storePath(), {}, &error)) << error.localizedDescription();
        context = data::Context::make(data::Context::ConcurrencyType::MainQueue);
        context->setPersistentStoreCoordinator(coordinator);
        auto center = foundation::NotificationCenter::defaultCenter();
        begins = center->addObserver(kTVSSyncActivityDidBeginNotification, [this](const auto&) { ++beginCount; });
        ends = center->addObserver(kTVSSyncActivityDidEndNotification, [this](const auto&) { ++endCount; });
        manager = MoodSyncManager::sharedSyncManager();
        // Creating the manager starts its subscription set-up. Finishing that here keeps it from
        // mixing with the calls a test makes.
        database->drain();
        foundation::RunLoop::runUntilIdle();
        // No engine is asked for yet: each test chooses whether it comes from connect(), setup()
        // or the deferred build.
        manager->setManagedObjectContext(context);
        manager->setStorePath(storePath());
    }
    // Undoes SetUp while the fixture's members still exist. The observers and factories capture
    // this, so they are removed, and the run loop is emptied before the context is released so
    // that no queued block finds it gone.
    void TearDown() override {
        begins.remove();
        ends.remove();
        // The facade can be null here, as after a reset or a failed first leech.
        if (auto facade = manager ? manager->mervion() : nullptr) facade->dismantle();
        manager.reset();
        MoodSyncManager::resetSharedSyncManager();
        MoodSyncManager::setCloudFileSystemFactory(nullptr);
        services::CloudRecords::setPrivateDatabaseFactory(nullptr);
        foundation::RunLoop::runUntilIdle();
        context.reset();
        foundation::UserDefaults::resetStandard();
        ui::Application::resetShared();
    }

    std::string storePath() const { return foundation::libraryDirectoryPath() + "/Model.sqlite"; }
    std::string eventDataPath() const { return foundation::libraryDirectoryPath() + "/eventdata"; }

    // Saves one record with its description. The entries share a fixed date and level, so only the
    // comment tells them apart. A failed ASSERT leaves this helper but not the calling test.
    void addEntry(const std::string& comment) {
        auto record = context->insert<MoodRecord>(kMoodRecordEntityName);
        auto description = context->insert<MoodDescription>(kMoodDescriptionEntityName);
        record->setMoodDescription(description);
        record->setDate(foundation::Date::fromReferenceInterval(800000000.0));
        record->setMoodLevel(5);
        description->setComment(comment);
        Error error;
        ASSERT_TRUE(context->save(&error)) << error.localizedDescription();
        // The empty block is a barrier: it waits its turn on the event context's queue, so the
        // event for this save is in place before the caller counts events.
        if (auto facade = manager->mervion())
            if (auto events = facade->eventStore()->managedObjectContext()) events->performAndWait([] {});
    }

    // Counts on the event context's own queue, and performAndWait lets the block write to the
    // local n. Gives 0 too when there is no engine or the fetch returns nothing, so tests that
    // expect a number above 0 also prove the engine is there.
    size_t eventsOfType(int16_t type) {
        size_t n = 0;
        auto facade = manager->mervion();
        auto events = facade ? facade->eventStore()->managedObjectContext() : nullptr;
        if (!events) return 0;
        events->performAndWait([&] {
            auto found = MVNStoreModificationEvent::fetchStoreModificationEventsWithTypes({type}, std::nullopt, *events);
            n = found ? found->size() : 0;
        });
        return n;
    }

    // Starts one sync and waits for its completion.
    Result sync(bool push = false, std::optional<std::string> record = std::nullopt) {
        // The completion writes to these locals by reference, so the function must not return
        // before it has run; the wait below is there for that.
        bool done = false;
        Result result;
        auto completion = [&](const Result& error) {
            result = error;
            done = true;
        };
        // The record name matters only on the push path; a plain sync ignores it.
        if (push) manager->synchronize(record, completion);
        else manager->synchronizeWithCompletion(completion);
        // The limit only keeps a lost completion from hanging the run; reaching it is reported as
        // a failure.
        EXPECT_TRUE(foundation::RunLoop::runUntil([&] { return done; }, 120));
        foundation::RunLoop::runUntilIdle();
        // The database is drained between two turns of the loop because work queued after the
        // completion may call it, and its answers may queue more work. Without this a test could
        // count queries or pings too early.
        database->drain();
        foundation::RunLoop::runUntilIdle();
        return result;
    }
    // Chooses the service and waits for the first leech. Unlike sync() it leaves the record
    // database undrained.
    Result connect() {
        bool done = false;
        Result result;
        manager->connectToSyncService("iCloud", [&](const Result& error) {
            result = error;
            done = true;
        });
        EXPECT_TRUE(foundation::RunLoop::runUntil([&] { return done; }, 120));
        foundation::RunLoop::runUntilIdle();
        return result;
    }
    Result fetch(const std::string& name) {
        bool done = false;
        Result result;
        manager->fetchRecord(name, [&](const Result& error) {
            result = error;
            done = true;
        });
        EXPECT_TRUE(foundation::RunLoop::runUntil([&] { return done; }, 30));
        return result;
    }
    // Drains first so that a ping still on its way is counted, and skips records of other types.
    size_t pingsOnDatabase() {
        database->drain();
        size_t n = 0;
        for (const auto& [name, record] : database->records()) n += record.recordType == "MoodSync";
        return n;
    }
    // The Device field names the writer, which is how the manager tells its own pings from those
    // of other devices.
    static services::CloudRecord pingFrom(const std::string& device, const std::string& name) {
        return {"MoodSync", name, foundation::Dictionary{{"Device", device}}, foundation::Date::now()};
    }

    testsupport::ManualTime time;
    // Declared before the file system, coordinator and context, so it is destroyed after them and
    // the cloud folder's root outlives its users.
    testsupport::TempDataRoot root;
    std::string cloud;
    std::shared_ptr<RefusingFileSystem> fileSystem;
    // Made with the fixture and shared by each manager the factory serves, so records and call
    // counts carry over when a test replaces the manager.
    std::shared_ptr<FakeCloudRecords> database = std::make_shared<FakeCloudRecords>();
    std::shared_ptr<data::PersistentStoreCoordinator> coordinator;
    std::shared_ptr<data::Context> context;
    std::shared_ptr<MoodSyncManager> manager;
    foundation::NotificationObserver begins, ends;
    int beginCount = 0, endCount = 0;
};

TEST_F(MoodSyncManagerEngineTest, WithoutServiceASyncFailsWith101AndForgetsTheLastDate) {
    // A date is stored first, so the missing key at the end proves it was removed and not merely
    // never written.
    manager->setLastSyncing(foundation::Date::now());
    manager->setup();
    const auto result = sync();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->domain, "MoodSyncManagerDomain");
    EXPECT_EQ(result->code, 101);
    EXPECT_EQ(result->description, "User is not logged. Please check your Settings.");
    EXPECT_EQ(manager->lastError()->code, 101);
    EXPECT_FALSE(foundation::UserDefaults::standard()->hasObjectForKey("TVSLastSyncing"));
    EXPECT_EQ(manager->mervion(), nullptr);
    EXPECT_EQ(beginCount, 0);
    EXPECT_EQ(endCount, 0);
    // The engine's data folder must not appear either: with no service, nothing is built on disk.
    EXPECT_FALSE(std::filesystem::exists(eventDataPath()));
}

TEST_F(MoodSyncManagerEngineTest, FirstSyncLeechesTheNextMergesAndAnnouncesTheActivity) {
    addEntry("before");
    bool indicatorDuring = false;
    // Samples the state from inside the begin notice, since by the time connect() returns the
    // indicator is off and the count is back to 0.
    auto watch = foundation::NotificationCenter::defaultCenter()->addObserver(
        kTVSSyncActivityDidBeginNotification, [&](const auto&) {
            indicatorDuring = ui::Application::shared().isNetworkActivityIndicatorVisible();
            EXPECT_EQ(manager->activeMergeCount(), 1);
        });
    EXPECT_FALSE(connect());
    ASSERT_TRUE(manager->mervion());
    EXPECT_TRUE(manager->mervion()->isLeeched());
    EXPECT_EQ(eventsOfType(MVNStoreModificationEventTypeBaseline), 1u);
    EXPECT_TRUE(manager->lastSyncing());
    EXPECT_EQ(beginCount, 1);
    EXPECT_EQ(endCount, 1);
    EXPECT_TRUE(indicatorDuring);
    EXPECT_FALSE(ui::Application::shared().isNetworkActivityIndicatorVisible());
    EXPECT_EQ(manager->activeMergeCount(), 0);
    // A leech wakes nobody.
    EXPECT_FALSE(manager->isPingPending());

    addEntry("after");
    EXPECT_FALSE(sync());
    // Still one baseline: the second sync merged into the existing history and did not leech
    // again.
    EXPECT_EQ(eventsOfType(MVNStoreModificationEventTypeBaseline), 1u);
    // Only the sum is checked, so the new entry may show up as a save event or a merge event.
    EXPECT_GE(eventsOfType(MVNStoreModificationEventTypeMerge) + eventsOfType(MVNStoreModificationEventTypeSave), 1u);
    EXPECT_EQ(beginCount, 2);
    EXPECT_EQ(endCount, 2);
    EXPECT_TRUE(manager->isPingPending());
    EXPECT_FALSE(manager->lastError());
}

// Two tags of one name (one made here while a merge brought the other): a sync makes them one, the one the
// engine knows under that name, so that its deletion never reaches the other devices as the name's.
TEST_F(MoodSyncManagerEngineTest, TwoTagsOfOneNameBecomeTheOneTheEngineKnows) {
    ASSERT_FALSE(connect());
    // Adds an entry and gives it a tag object of its own named "Run", without looking for an
    // existing one, which is how two tags of one name come about.
    auto tagged = [&](const std::string& comment, const std::string& unit) {
        addEntry(comment);
        Error error;
        auto request = data::FetchRequest(kMoodRecordEntityName);
        std::shared_ptr<MoodRecord> record;
        // addEntry returns nothing, so the record is found again by its comment.
        for (const auto& r : moodObjectsOfClass<MoodRecord>(context->executeFetchRequest(request, &error)))
            if (r->moodDescription()->comment() == comment) record = r;
        auto tag = context->insert<MoodTag>(kMoodTagEntityName);
        tag->setTagName("Run");
        tag->setTagUnit(unit);
        record->addMoodTagsObject(tag);
        EXPECT_TRUE(context->save(&error)) << error.localizedDescription();
        // A second barrier is needed because the tag's save came after the one inside addEntry.
        manager->mervion()->eventStore()->managedObjectContext()->performAndWait([] {});
        return tag;
    };
    auto older = tagged("first", "km");
    auto newer = tagged("second", "");  // the engine's record of "Run" names this one now
    EXPECT_FALSE(sync());
    Error error;
    auto tags = moodObjectsOfClass<MoodTag>(context->executeFetchRequest(data::FetchRequest(kMoodTagEntityName), &error));
    ASSERT_EQ(tags.size(), 1u);
    // The newer tag survives and takes what the older one had: its entry, making 2, and its unit
    // "km", since its own unit was empty.
    EXPECT_EQ(tags.front(), newer);
    EXPECT_EQ(newer->moodRecords().size(), 2u);
    EXPECT_EQ(newer->tagUnit(), std::optional<std::string>("km"));
    // Either state counts as gone: marked deleted, or already cut off from its context.
    EXPECT_TRUE(older->isDeleted() || !older->managedObjectContext());
    // No delete of the name was recorded.
    auto events = manager->mervion()->eventStore()->managedObjectContext();
    size_t deletes = 0;
    events->performAndWait([&] {
        data::FetchRequest request("MVNObjectChange");
        request.predicate = data::Predicate::parse("type == 300", {});
        deletes = events->executeFetchRequest(request, &error).size();
    });
    EXPECT_EQ(deletes, 0u);
    // The save that made them one travels with the next sync.
    EXPECT_FALSE(sync());
    // Lets the work queued on the event context finish before the test ends.
    events->performAndWait([] {});
}

// A tag respelt in case or accents (as a note writes it) stays the same tag to the other devices: an update,
// never a delete of one name and an insert of another.
TEST_F(MoodSyncManagerEngineTest, ATagRespeltInCaseOrAccentsKeepsItsIdentity) {
    ASSERT_FALSE(connect());
    addEntry("with a tag");
    Error error;
    auto record = moodObjectsOfClass<MoodRecord>(context->executeFetchRequest(data::FetchRequest(kMoodRecordEntityName), &error)).front();
    auto tag = context->insert<MoodTag>(kMoodTagEntityName);
    tag->setTagName("Café");
    record->addMoodTagsObject(tag);
    ASSERT_TRUE(context->save(&error));
    EXPECT_FALSE(sync());
    // Each spelling is saved and synced by itself, so either one could have left a delete behind.
    // The first drops the accent, the second brings it back in capitals.
    for (const char* spelling : {"cafe", "CAFÉ"}) {
        tag->setTagName(spelling);
        ASSERT_TRUE(context->save(&error));
        EXPECT_FALSE(sync());
    }
    auto events = manager->mervion()->eventStore()->managedObjectContext();
    size_t deletes = 0;
    // A set folds repeated rows together, so a single element means each row found for the tag
    // carries the same identifier. A row without one would show up as an empty string.
    std::set<std::string> identifiers;
    events->performAndWait([&] {
        data::FetchRequest changes("MVNObjectChange");
        changes.predicate = data::Predicate::parse("type == 300", {});
        deletes = events->executeFetchRequest(changes, &error).size();
        data::FetchRequest records("MVNGlobalIdentifier");
        records.predicate = data::Predicate::parse("nameOfEntity == %@", {foundation::Value(std::string(kMoodTagEntityName))});
        for (const auto& object : events->executeFetchRequest(records, &error))
            if (auto id = std::dynamic_pointer_cast<MVNGlobalIdentifier>(object)) identifiers.insert(id->globalIdentifier().value_or(""));
    });
    EXPECT_EQ(deletes, 0u);
    // "Café", "cafe" and "CAFÉ" all fold to "cafe", so neither respelling changes the identifier.
    EXPECT_EQ(identifiers, std::set<std::string>{"cafe"});
}

TEST_F(MoodSyncManagerEngineTest, ASyncAskedDuringAMergeRunsOnceMoreAfterItAndBothCompleteThen) {
    ASSERT_FALSE(connect());
    std::vector<Result> results;
    // The begin count at each completion shows which merge answered which request.
    std::vector<int> beginsAtCompletion;
    auto record = [&](const Result& error) {
        results.push_back(error);
        beginsAtCompletion.push_back(beginCount);
    };
    manager->synchronizeWithCompletion(record);
    // Makes sure the first merge is under way; otherwise the next two requests would not be asked
    // during it.
    ASSERT_TRUE(manager->mervion()->isMerging() || manager->activeMergeCount() == 1);
    addEntry("during");
    manager->synchronizeWithCompletion(record);
    manager->synchronizeWithCompletion(record);
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return results.size() == 3; }, 120));
    foundation::RunLoop::runUntilIdle();
    EXPECT_EQ(results, (std::vector<Result>{std::nullopt, std::nullopt, std::nullopt}));
    // The connect's leech, the first merge and one that served both later requests.
    EXPECT_EQ(beginCount, 3);
    // The connect makes the count 1, the first merge 2 and the follow-up 3. Seeing 3 here means
    // these two were not answered by the merge already running when they asked, which may have
    // missed the entry "during".
    EXPECT_EQ(beginsAtCompletion[1], 3);
    EXPECT_EQ(beginsAtCompletion[2], 3);
}

TEST_F(MoodSyncManagerEngineTest, AResetDuringAMergeStillCompletesItAndWakesNobody) {
    ASSERT_FALSE(connect());
    bool done = false;
    manager->synchronizeWithCompletion([&](const Result&) { done = true; });
    // The engine and service are gone as soon as reset returns, while the completion of the
    // running merge is still owed and arrives later.
    manager->reset();
    EXPECT_EQ(manager->mervion(), nullptr);
    EXPECT_FALSE(manager->service());
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return done; }, 120));
    foundation::RunLoop::runUntilIdle();
    EXPECT_FALSE(manager->isPingPending());
    // A finished merge queries the pings in order to delete them; after a reset even that is left
    // out.
    EXPECT_EQ(database->count(FakeCloudRecords::Query), 0u);
    // Longer than the twenty seconds a ping waits, so one that had been scheduled would have been
    // sent by now.
    time.advance(30);
    EXPECT_EQ(pingsOnDatabase(), 0u);
}

// The app quits while a merge runs, right after a save: the merge is cancelled and has ended before the facade
// is dismantled, nothing starts after, and at the next start the save is the history's.
TEST_F(MoodSyncManagerEngineTest, AQuitDuringAMergeEndsItBeforeDismantlingAndKeepsTheSave) {
    ASSERT_FALSE(connect());
    // Logs the steps as they happen; the test waits for three entries and then compares the whole
    // sequence.
    std::vector<std::string> order;
    // Held here because the manager may let go of it, and the quit block and later checks still
    // ask it.
    auto facade = manager->mervion();
    // Called from within the merge. At the first rebased checkpoint it saves an entry and asks to
    // quit; the test on order makes later calls do nothing. An "integrated" entry would show that
    // the merge ran on despite the quit.
    MVNSetCheckpointHandler([&](std::string_view name) {
        if (name == kMVNCheckpointMergeIntegrated) order.push_back("integrated");
        if (name != kMVNCheckpointMergeRebased || !order.empty()) return;
        order.push_back("rebased");
        addEntry("saved as the app quits");
        // The label records whether the event data was still open when the quit block ran, so a
        // plain "quit" shows that dismantling came first.
        manager->prepareForQuit([&] { order.push_back(facade->eventStore()->containsEventData() ? "quit, open" : "quit"); });
    });
    manager->synchronizeWithCompletion([&](const Result& error) { order.push_back("sync " + std::to_string(error ? error->code : 0)); });
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return order.size() == 3; }, 120));
    // The handler is global and refers to locals of this test, so it must be cleared before they
    // go out of scope.
    MVNSetCheckpointHandler(nullptr);
    foundation::RunLoop::runUntilIdle();
    // The interrupted sync is answered, with 101, before the quit block runs; no caller is left
    // waiting.
    EXPECT_EQ(order, (std::vector<std::string>{"rebased", "sync 101", "quit"}));
    EXPECT_FALSE(facade->isMerging());
    bool answered = false;
    manager->synchronizeWithCompletion([&](const Result&) { answered = true; });
    foundation::RunLoop::runUntilIdle();
    EXPECT_FALSE(answered) << "a request after the quit starts nothing";

    // Stands for the next start: a new manager over the same context and store. The defaults are
    // kept, so setup() alone brings back the leeched engine with no new connect.
    MoodSyncManager::resetSharedSyncManager();
    foundation::RunLoop::runUntilIdle();
    manager = MoodSyncManager::sharedSyncManager();
    manager->setManagedObjectContext(context);
    manager->setStorePath(storePath());
    manager->setup();
    ASSERT_TRUE(manager->mervion());
    EXPECT_TRUE(manager->mervion()->isLeeched());
    // The one save event is the entry made at the checkpoint, which outlived the cancelled merge.
    EXPECT_EQ(eventsOfType(MVNStoreModificationEventTypeSave), 1u);
    EXPECT_FALSE(sync());
}

TEST_F(MoodSyncManagerEngineTest, TwoMergesTenSecondsApartSendOnePingTwentySecondsAfterTheSecond) {
    ASSERT_FALSE(connect());
    EXPECT_FALSE(sync());
    time.advance(10);
    EXPECT_FALSE(sync());
    // With the first merge at 0 and the second at 10, the clock now reads 29. A ping timed from
    // the first would have gone at 20, so none here shows that the second merge put it off; one
    // more second makes 30, twenty after the second.
    time.advance(19);
    EXPECT_EQ(pingsOnDatabase(), 0u);
    time.advance(1);
    ASSERT_EQ(pingsOnDatabase(), 1u);
    const auto ping = database->records().begin()->second;
    EXPECT_EQ(ping.fields.get("Device").stringValue(), ui::Device::current().identifierForVendor());
    // The manager keeps the name of the ping it wrote.
    EXPECT_EQ(manager->syncedUUIDs(), std::vector<std::string>{ping.recordName});
    // Each merge queried the pings to delete them.
    EXPECT_EQ(database->count(FakeCloudRecords::Query), 2u);
    // Well past another delay, still one ping: sending it does not schedule the next.
    time.advance(60);
    EXPECT_EQ(pingsOnDatabase(), 1u);
}

TEST_F(MoodSyncManagerEngineTest, ThePushesPathMergesDeletesThePushedRecordAndPingsNobody) {
    ASSERT_FALSE(connect());
    database->putRecord(pingFrom("OTHER-DEVICE", "AAAA-1"));
    // The fetch must accept the pushed record first; the sync then merges and deletes it.
    EXPECT_FALSE(fetch("AAAA-1"));
    EXPECT_FALSE(sync(true, "AAAA-1"));
    EXPECT_EQ(beginCount, 2);
    EXPECT_FALSE(manager->isPingPending());
    EXPECT_EQ(pingsOnDatabase(), 0u);
    // Beyond the ping delay. Counting saves, not records, would also catch a ping that was written
    // and removed again.
    time.advance(30);
    EXPECT_EQ(database->count(FakeCloudRecords::Save), 0u);
    // Answered now: a second push of it is turned away.
    const auto again = fetch("AAAA-1");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->domain, "FetchDomain");
}

TEST_F(MoodSyncManagerEngineTest, PushedPingsAreCheckedByWriterAnswersAndExistence) {
    const std::string self = ui::Device::current().identifierForVendor();
    database->putRecord(pingFrom(self, "OWN-1"));
    database->putRecord(pingFrom("OTHER", "OTHER-1"));
    struct Case {
        const char* name;
        std::optional<long long> code;  // FetchDomain code, or none
    };
    // The cases build on one another, so their order matters. This device's own ping is turned
    // away at once with code 1. OTHER-1 passes once and is refused the second time. GONE-1 is not
    // in the database, yet it also passes once and is then refused.
    for (const Case& c : {Case{"OWN-1", 1}, Case{"OTHER-1", std::nullopt}, Case{"OTHER-1", 1}, Case{"GONE-1", std::nullopt},
                          Case{"GONE-1", 1}}) {
        const auto result = fetch(c.name);
        if (c.code) {
            ASSERT_TRUE(result) << c.name;
            EXPECT_EQ(result->domain, "FetchDomain") << c.name;
            EXPECT_EQ(result->code, *c.code) << c.name;
            EXPECT_TRUE(result->description.empty());
        } else {
            EXPECT_FALSE(result) << c.name;
        }
    }
    // Other fetch errors reach the caller unchanged.
    database->fail(FakeCloudRecords::Fetch, Error{"CloudRecordsErrorDomain", 6, "offline"});
    const auto failed = fetch("OTHER-2");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->code, 6);
}

TEST_F(MoodSyncManagerEngineTest, AFailedFirstLeechDisconnects) {
    fileSystem->refuse = true;
    const auto result = connect();
    ASSERT_TRUE(result);
    EXPECT_FALSE(manager->service());
    EXPECT_EQ(manager->mervion(), nullptr);
    EXPECT_EQ(manager->lastError()->code, result->code);
    EXPECT_FALSE(manager->lastSyncing());
    // At least one end notice is required, not an exact number; what matters is that the activity
    // does not stay open.
    EXPECT_GE(endCount, 1);
    EXPECT_EQ(manager->activeMergeCount(), 0);
    EXPECT_FALSE(ui::Application::shared().isNetworkActivityIndicatorVisible());
}

TEST_F(MoodSyncManagerEngineTest, DisconnectWhileIdleEndsTheActivityAndTheEnginesDeleechResets) {
    bool done = false;
    // Nothing is connected yet, and still the completion runs and an end notice is posted.
    manager->disconnectFromSyncServiceWithCompletion([&] { done = true; });
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return done; }, 10));
    EXPECT_EQ(endCount, 1);

    ASSERT_FALSE(connect());
    // Makes the engine leave the cloud by itself, where the user asked for nothing. The manager
    // must then drop the service and the facade as well.
    manager->mervion()->forceDeleechDueToError(MVNError(MVNErrorCodeGeneric, "forced"));
    foundation::RunLoop::runUntil([&] { return !manager->service(); }, 30);
    EXPECT_FALSE(manager->service());
    EXPECT_EQ(manager->mervion(), nullptr);
}

TEST_F(MoodSyncManagerEngineTest, AStoreTheAppRefusedGetsNoEngine) {
    // The service is chosen in the defaults, so the missing store is the only reason left for
    // building no engine.
    foundation::UserDefaults::standard()->setObject(kTVSCloudServiceUserDefaultKey, foundation::Value("iCloud"));
    // A context without a coordinator, as when the app could not open its store.
    auto bare = data::Context::make(data::Context::ConcurrencyType::MainQueue);
    manager->setManagedObjectContext(bare);
    manager->setup();
    EXPECT_EQ(manager->mervion(), nullptr);
    const auto result = sync();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->code, kMoodSyncManagerUnavailableError);
    EXPECT_EQ(beginCount, 0);
    EXPECT_FALSE(std::filesystem::exists(eventDataPath()));
    // The cloud folder stays empty too, so the other devices see nothing of this failed start.
    EXPECT_TRUE(foundation::contentsOfDirectory(cloud)->empty());
}

TEST_F(MoodSyncManagerEngineTest, SetupTwiceKeepsOneFacadeAndRecordsEachSaveOnce) {
    ASSERT_FALSE(connect());
    const auto first = manager->mervion();
    manager->setup();
    manager->setup();
    // A second facade would also listen for saves and record the entry below twice; the count of
    // one save event checks for that.
    EXPECT_EQ(manager->mervion(), first);
    EXPECT_EQ(manager->facadesBuilt(), 1u);
    addEntry("once");
    EXPECT_EQ(eventsOfType(MVNStoreModificationEventTypeSave), 1u);
}

// The next launch puts the engine's build off until the first frame; a save before then builds it first, so the
// save is recorded once, and the frame's turn builds no second engine.
TEST_F(MoodSyncManagerEngineTest, ASaveBeforeTheDeferredBuildBuildsTheEngineFirstAndIsRecorded) {
    ASSERT_FALSE(connect());
    addEntry("joined");
    // Taken as a base because the earlier entry may have left save events of its own; the later
    // checks look only at the growth.
    const size_t saves = eventsOfType(MVNStoreModificationEventTypeSave);
    // The old facade is dismantled before the new manager appears, so it cannot record the coming
    // saves as well.
    manager->mervion()->dismantle();
    MoodSyncManager::resetSharedSyncManager();
    foundation::RunLoop::runUntilIdle();
    manager = MoodSyncManager::sharedSyncManager();
    manager->setManagedObjectContext(context);
    manager->setStorePath(storePath());
    // Puts the frame state back to before any drawing, so setupAfterNextFrame has a frame to wait
    // for.
    ui::resetFrameState();
    manager->setupAfterNextFrame();
    foundation::RunLoop::runUntilIdle();
    EXPECT_EQ(manager->mervion(), nullptr) << "built before the first frame";

    addEntry("between the launch and its first frame");
    ASSERT_TRUE(manager->mervion());
    // Exactly one more: the engine was built in time to see this save, and only one engine
    // recorded it.
    EXPECT_EQ(eventsOfType(MVNStoreModificationEventTypeSave), saves + 1);
    const auto built = manager->mervion();
    // The deferred build gets its turn now and must find the engine already there.
    ui::frameDrawn();
    foundation::RunLoop::runUntilIdle();
    EXPECT_EQ(manager->mervion(), built);
    addEntry("after the frame");
    EXPECT_EQ(eventsOfType(MVNStoreModificationEventTypeSave), saves + 2);
}

// The subscription set-up at creation, on the fake's scripted answers.
class MoodSyncManagerSubscriptionTest : public testing::Test {
protected:
    // Stops short of making the manager, so a test can first script the subscriptions and failures
    // that its creation will meet.
    void SetUp() override {
        foundation::UserDefaults::resetStandard();
        MoodSyncManager::resetSharedSyncManager();
        services::CloudRecords::setPrivateDatabaseFactory([this] { return database; });
    }
    void TearDown() override {
        MoodSyncManager::resetSharedSyncManager();
        services::CloudRecords::setPrivateDatabaseFactory(nullptr);
        foundation::UserDefaults::resetStandard();
    }
    // Makes the manager, whose creation runs the set-up, and waits until `finished`.
    void create(const std::function<bool()>& finished) {
        manager = MoodSyncManager::sharedSyncManager();
        // Drains at each check because the set-up is a chain of calls, a listing and perhaps a
        // change, and the next step waits for the answer to the one before.
        ASSERT_TRUE(foundation::RunLoop::runUntil([&] {
            database->drain();
            return finished();
        }, 30));
        // Gives a late call the chance to arrive, so a test that expects none does not pass too
        // early.
        database->drain();
    }
    static bool keyIs(const std::string& value) {
        return foundation::UserDefaults::standard()->stringForKey("kSubscriptionSyncID") == value;
    }
    static services::CloudQuerySubscription subscription(const std::string& id, const std::string& type = "MoodSync") {
        services::CloudQuerySubscription s;
        s.subscriptionID = id;
        s.recordType = type;
        return s;
    }
    testsupport::ManualTime time;
    testsupport::TempDataRoot root;
    std::shared_ptr<FakeCloudRecords> database = std::make_shared<FakeCloudRecords>();
    std::shared_ptr<MoodSyncManager> manager;
};

TEST_F(MoodSyncManagerSubscriptionTest, ThreeFoundAreAllDeletedAndOneIsMade) {
    for (const char* id : {"S-1", "S-2", "S-3"}) database->putSubscription(subscription(id));
    database->putSubscription(subscription("OTHER-1", "Other"));
    // Waits for the key as well as the count, since the key may be written after the change lands.
    // The size is tested first, so index 1 is read only when there are two.
    create([&] { return database->subscriptions().size() == 2 && keyIs(database->subscriptions()[1].subscriptionID); });
    const auto left = database->subscriptions();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].subscriptionID, "OTHER-1");
    const auto& made = left[1];
    EXPECT_EQ(made.recordType, "MoodSync");
    EXPECT_EQ(made.options, 3);
    // The push is a silent one: it wakes the app, with no alert text and no badge.
    EXPECT_TRUE(made.shouldSendContentAvailable);
    EXPECT_EQ(made.alertLocalizationKey, "");
    EXPECT_FALSE(made.shouldBadge);
    EXPECT_EQ(foundation::UserDefaults::standard()->stringForKey("kSubscriptionSyncID"), made.subscriptionID);
}

TEST_F(MoodSyncManagerSubscriptionTest, AFailedListingChangesNothingAndAFailedSaveRemovesTheKey) {
    database->fail(FakeCloudRecords::ListSubscriptions, Error{"CloudRecordsErrorDomain", 6, "offline"});
    // A value set beforehand shows in the first half that a failed listing leaves the key alone,
    // and in the second that a failed save removes it.
    foundation::UserDefaults::standard()->setObject("kSubscriptionSyncID", foundation::Value("KEPT"));
    create([&] { return database->count(FakeCloudRecords::ListSubscriptions) == 1; });
    EXPECT_EQ(database->count(FakeCloudRecords::ModifySubscriptions), 0u);
    EXPECT_EQ(foundation::UserDefaults::standard()->stringForKey("kSubscriptionSyncID"), "KEPT");

    // Clearing the listing's failure lets the second run get past it to the change, which is now
    // the step that fails.
    database->fail(FakeCloudRecords::ListSubscriptions, std::nullopt);
    database->fail(FakeCloudRecords::ModifySubscriptions, Error{"CloudRecordsErrorDomain", 6, "offline"});
    bool done = false;
    // The manager already exists, so the set-up is run again directly instead of through create().
    manager->subscribe([&] { done = true; });
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return done; }, 30));
    EXPECT_FALSE(foundation::UserDefaults::standard()->hasObjectForKey("kSubscriptionSyncID"));
}

TEST_F(MoodSyncManagerSubscriptionTest, OneFoundIsKept) {
    database->putSubscription(subscription("ONLY-1"));
    create([&] { return keyIs("ONLY-1"); });
    // No change call at all: the one subscription found is neither replaced nor added to, and only
    // its ID is stored in the defaults.
    EXPECT_EQ(database->count(FakeCloudRecords::ModifySubscriptions), 0u);
    EXPECT_EQ(foundation::UserDefaults::standard()->stringForKey("kSubscriptionSyncID"), "ONLY-1");
}

}  // namespace
