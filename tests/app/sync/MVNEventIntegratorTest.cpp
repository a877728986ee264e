#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/sync/engine/MVNCheckpoint.h"
#include "app/sync/engine/MVNEventIntegrator.h"
#include "app/sync/engine/MVNRebaser.h"
#include "platform/foundation/Crypto.h"
#include "tests/app/sync/engine/EngineFixture.h"
#include "tests/support/ManualTime.h"
#include "tests/support/SpecialFiles.h"
#include "tests/support/SyncDevice.h"
#include "tests/support/SyncSnapshot.h"
#include "tests/support/TempDataRoot.h"

namespace {

using testsupport::SyncDevice;
using testsupport::handOver;
using testsupport::syncSnapshot;

class MVNEventIntegratorTest : public testing::Test {
protected:
    std::unique_ptr<SyncDevice> device(const std::string& name) {
        return std::make_unique<SyncDevice>(name, root.path() + "/" + name);
    }

    static std::shared_ptr<MoodRecord> record(SyncDevice& d, int64_t level, const std::string& note = {}) {
        auto scope = d.use();
        auto r = d.context->insert<MoodRecord>(kMoodRecordEntityName);
        auto description = d.context->insert<MoodDescription>(kMoodDescriptionEntityName);
        r->setMoodLevel(level);
        r->setDate(foundation::Date::fromReferenceInterval(800000000));
        r->setMoodDescription(description);
        if (!note.empty()) description->setComment(note);
        return r;
    }
    static std::shared_ptr<MoodTag> tag(SyncDevice& d, const std::string& name) {
        auto t = d.context->insert<MoodTag>(kMoodTagEntityName);
        t->setTagName(name);
        return t;
    }
    template <class T>
    static std::shared_ptr<T> find(SyncDevice& d, const std::string& entity, const std::string& identifier) {
        foundation::Error error;
        for (const auto& object : d.context->executeFetchRequest(data::FetchRequest(entity), &error))
            if (testsupport::syncIdentifierOf(object) == identifier) return std::dynamic_pointer_cast<T>(object);
        return nullptr;
    }
    static void sync(SyncDevice& from, SyncDevice& to) {
        handOver(from, to);
        auto error = to.merge();
        ASSERT_FALSE(error) << error->localizedDescription();
    }

    testsupport::TempDataRoot root;
};

TEST_F(MVNEventIntegratorTest, AnotherDevicesEntryArrivesWithItsTagsAndTheRunIsRecorded) {
    auto a = device("A"), b = device("B");
    auto r = record(*a, 6, "Walk");
    r->addMoodTagsObject(tag(*a, "outside"));
    ASSERT_TRUE(a->save());
    EXPECT_EQ(handOver(*a, *b), 1u);
    auto error = b->merge();
    ASSERT_FALSE(error) << error->localizedDescription();
    EXPECT_EQ(syncSnapshot(*a), syncSnapshot(*b));
    EXPECT_EQ(b->eventIdentifiers(MVNStoreModificationEventTypeMerge).size(), 1u);
    EXPECT_TRUE(b->eventStore->incompleteEventIdentifiers().empty());
    EXPECT_TRUE(b->eventIdentifiers(MVNStoreModificationEventTypeSave).size() == 1u) << "the merge is no save event";
    // The device's own context sees the merged objects.
    auto arrived = find<MoodRecord>(*b, kMoodRecordEntityName, *r->uniqueIdentifier());
    ASSERT_TRUE(arrived);
    EXPECT_EQ(arrived->moodLevel(), 6);
}

TEST_F(MVNEventIntegratorTest, NothingNewOrValuesAlreadyThereMakeNoMergeEvent) {
    auto a = device("A"), b = device("B");
    record(*a, 3);
    ASSERT_TRUE(a->save());
    sync(*a, *b);
    // A's first run replays its own save and B's merge: every value is already in A's store.
    handOver(*b, *a);
    const auto handed = a->eventIdentifiers(MVNStoreModificationEventTypeMerge);
    EXPECT_FALSE(a->merge());
    EXPECT_EQ(a->eventIdentifiers(MVNStoreModificationEventTypeMerge), handed) << "no merge event of A's own";
    // And with nothing new at all.
    auto error = b->merge();
    EXPECT_FALSE(error);
    EXPECT_EQ(b->eventIdentifiers(MVNStoreModificationEventTypeMerge).size(), 1u);
}

TEST_F(MVNEventIntegratorTest, ASaveDuringTheMergeGives207AndTheNextMergeIntegrates) {
    auto a = device("A"), b = device("B");
    record(*a, 4);
    ASSERT_TRUE(a->save());
    handOver(*a, *b);
    auto error = b->merge([&] {
        tag(*b, "meanwhile");
        ASSERT_TRUE(b->save());
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, MVNErrorCodeSaveOccurredDuringMerge);
    EXPECT_TRUE(b->eventIdentifiers(MVNStoreModificationEventTypeMerge).empty());
    EXPECT_TRUE(b->eventStore->incompleteEventIdentifiers().empty());
    error = b->merge();
    ASSERT_FALSE(error) << error->localizedDescription();
    auto snapshot = syncSnapshot(*b);
    for (const auto& [key, value] : syncSnapshot(*a)) EXPECT_EQ(snapshot[key], value) << key;
}

// A run that deletes the object of an identifier and makes it anew (another device's rename deletes the tag,
// this device's later insert of that name makes it again) points the record at the new object before the
// commit. When the commit then fails, the record must name the stored object again: otherwise that object is
// no one's, the next run makes another, and the two of one name part the devices.
TEST_F(MVNEventIntegratorTest, AFailedCommitLeavesTheRecordsNamingTheStoredObjects) {
    auto a = device("A"), b = device("B"), c = device("C");
    // A has merged before, so its later runs are not full integrations.
    record(*c, 1);
    ASSERT_TRUE(c->save());
    sync(*c, *a);
    record(*b, 2)->addMoodTagsObject(tag(*b, "cafe"));
    ASSERT_TRUE(b->save());
    sync(*b, *c);
    auto onC = find<MoodTag>(*c, kMoodTagEntityName, "cafe");
    ASSERT_TRUE(onC);
    onC->setTagName("run");
    ASSERT_TRUE(c->save());

    // A's own saves lift its global count past C's rename: A's tag of that name comes after it in the order.
    auto entry = record(*a, 1);
    ASSERT_TRUE(a->save());
    for (int64_t level : {3, 4}) {
        entry->setMoodLevel(level);
        ASSERT_TRUE(a->save());
    }
    auto cafe = tag(*a, "cafe");
    record(*a, 7)->addMoodTagsObject(cafe);
    ASSERT_TRUE(a->save());
    const auto stored = cafe->objectID().URIRepresentation();
    auto recordURI = [&] {
        std::optional<std::string> uri;
        auto events = a->eventStore->managedObjectContext();
        events->performAndWait([&] {
            auto found = MVNGlobalIdentifier::fetchGlobalIdentifiersForIdentifierStrings({"cafe"}, {kMoodTagEntityName}, *events);
            if (found && !found->empty() && found->front()) uri = found->front()->storeURI();
        });
        return uri;
    };
    ASSERT_EQ(recordURI(), stored);

    handOver(*b, *a);
    handOver(*c, *a);
    auto error = a->merge([&] {
        tag(*a, "meanwhile");
        ASSERT_TRUE(a->save());
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, MVNErrorCodeSaveOccurredDuringMerge);
    EXPECT_EQ(recordURI(), stored) << "the record names an object the failed commit never stored";

    error = a->merge();
    ASSERT_FALSE(error) << error->localizedDescription();
    const auto here = syncSnapshot(*a);
    const std::string key = std::string(kMoodTagEntityName) + ":cafe";
    ASSERT_TRUE(here.count(key));
    EXPECT_EQ(here.at(key).find("TWICE"), std::string::npos) << here.at(key);
    for (auto* other : {b.get(), c.get()}) {
        sync(*a, *other);
        EXPECT_EQ(syncSnapshot(*other), here) << other->name();
    }
}

TEST_F(MVNEventIntegratorTest, RepairRefusedCancelsWith101AndLeavesNoEvent) {
    auto a = device("A"), b = device("B");
    record(*a, 4);
    ASSERT_TRUE(a->save());
    handOver(*a, *b);
    const auto before = b->eventIdentifiers();
    b->integrator->setShouldSaveBlock([](data::Context&, data::Context&) { return false; });
    auto error = b->merge();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, MVNErrorCodeCancelled);
    EXPECT_EQ(b->eventIdentifiers(), before);
    EXPECT_TRUE(syncSnapshot(*b).empty());
    // A repair that changes something is recorded in the merge event and reaches the other device.
    b->integrator->setShouldSaveBlock([](data::Context&, data::Context& reparation) {
        reparation.insert<MoodTag>(kMoodTagEntityName)->setTagName("repaired");
        return true;
    });
    error = b->merge();
    ASSERT_FALSE(error) << error->localizedDescription();
    EXPECT_TRUE(syncSnapshot(*b).count("MoodTag:repaired"));
    sync(*b, *a);
    EXPECT_TRUE(syncSnapshot(*a).count("MoodTag:repaired"));
}

TEST_F(MVNEventIntegratorTest, FailedSaveIsRetriedOnceAfterRepairs) {
    auto a = device("A"), b = device("B");
    record(*a, 4);
    ASSERT_TRUE(a->save());
    handOver(*a, *b);
    const std::string library = b->root() + "/Library";
    if (!testsupport::setImmutable(library, true)) GTEST_SKIP() << "no immutable flag here";
    testsupport::setImmutable(library, false);
    struct Case {
        const char* name;
        bool heals;  // the block makes the store writable again
        bool failsAgain;
    };
    for (const auto& c : {Case{"retry succeeds", true, false}, Case{"second failure", false, true}}) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        b->integrator->setFailedSaveBlock([&](data::Context&, const foundation::Error&, data::Context& reparation) {
            ++calls;
            if (c.heals) testsupport::setImmutable(library, false);
            reparation.insert<MoodTag>(kMoodTagEntityName)->setTagName(std::string("retry ") + c.name);
            return true;
        });
        // Right before the commit the journal can no longer be made next to the store: the save fails.
        MVNSetCheckpointHandler([&](std::string_view name) {
            if (name == kMVNCheckpointMergeAfterPreCommitSave) testsupport::setImmutable(library, true);
        });
        auto error = b->merge();
        MVNSetCheckpointHandler(nullptr);
        testsupport::setImmutable(library, false);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(error.has_value(), c.failsAgain);
        if (!c.failsAgain) {
            EXPECT_TRUE(syncSnapshot(*b).count(std::string("MoodTag:retry ") + c.name));
        }
        if (c.failsAgain) break;
        // Start again from a store not integrated yet.
        b.reset();
        std::filesystem::remove_all(root.path() + "/B");
        b = device("B");
        handOver(*a, *b);
    }
}

TEST_F(MVNEventIntegratorTest, FullIntegrationRemovesWhatNoInsertNames) {
    auto a = device("A"), b = device("B");
    // On B before it takes part: a tag and a record no event ever inserted.
    b->monitor->setEventStore(nullptr);
    tag(*b, "unsynced");
    record(*b, 1);
    ASSERT_TRUE(b->save());
    b->monitor->setEventStore(b->eventStore);
    tag(*a, "synced");
    ASSERT_TRUE(a->save());
    sync(*a, *b);
    auto snapshot = syncSnapshot(*b);
    EXPECT_TRUE(snapshot.count("MoodTag:synced"));
    EXPECT_FALSE(snapshot.count("MoodTag:unsynced")) << "its entity is mentioned and no insert names it";
    size_t records = 0;
    for (const auto& [key, value] : snapshot) records += key.rfind("MoodRecord:", 0) == 0;
    EXPECT_EQ(records, 1u) << "entities no event mentions stay";
}

// A removal folded into a baseline never arrives as an event: a device that held the link before must still
// lose it in the full integration that the new baseline brings.
TEST_F(MVNEventIntegratorTest, FullIntegrationKeepsOnlyTheLinksItsEventsMake) {
    auto a = device("A"), b = device("B");
    auto r = record(*a, 4);
    auto work = tag(*a, "work");
    r->addMoodTagsObject(work);
    r->addMoodTagsObject(tag(*a, "sleep"));
    ASSERT_TRUE(a->save());
    sync(*a, *b);
    r->removeMoodTagsObject(work);
    ASSERT_TRUE(a->save());

    // A folds its history into a new baseline, which B receives in place of the events.
    auto waitFor = [](auto start) {
        std::promise<std::optional<foundation::Error>> done;
        auto result = done.get_future();
        start([&done](std::optional<foundation::Error> error) { done.set_value(error); });
        ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        auto error = result.get();
        ASSERT_FALSE(error) << error->localizedDescription();
    };
    a->flushEvents();
    auto rebaser = MVNRebaser::make(a->eventStore);
    rebaser->setMervion(a->mervion);
    waitFor([&](auto done) { rebaser->rebaseWithCompletion(done); });
    auto events = a->eventStore->managedObjectContext();
    events->performAndWait([&] {
        auto baseline = MVNStoreModificationEvent::fetchMostRecentBaselineStoreModificationEvent(*events);
        ASSERT_TRUE(baseline);
        baseline->setUniqueIdentifier(foundation::uuidString());
        foundation::Error error;
        ASSERT_TRUE(events->save(&error)) << error.localizedDescription();
    });
    ASSERT_EQ(a->eventIdentifiers(MVNStoreModificationEventTypeSave).size(), 0u) << "the saves are folded";
    handOver(*a, *b);
    auto cleaner = MVNRebaser::make(b->eventStore);
    cleaner->setMervion(b->mervion);
    waitFor([&](auto done) { cleaner->deleteEventsPreceedingBaselineWithCompletion(done); });
    ASSERT_TRUE(b->integrator->needsFullIntegration());
    auto error = b->merge();
    ASSERT_FALSE(error) << error->localizedDescription();

    auto there = find<MoodRecord>(*b, kMoodRecordEntityName, *r->uniqueIdentifier());
    ASSERT_TRUE(there);
    ASSERT_EQ(there->moodTags().size(), 1u);
    EXPECT_EQ(there->moodTags().front()->tagName(), "sleep");
    EXPECT_EQ(syncSnapshot(*a), syncSnapshot(*b));
}

// A tag deleted, folded away by a rebase and made again: a late entry that linked the old tag, ordered between
// the delete and the new tag, finds no tag in event order, so the device that holds the new one links nothing
// either.
TEST_F(MVNEventIntegratorTest, ALateLinkToAnIdentifierDeletedBeforeItAndMadeAgainAfterItLinksNothing) {
    testsupport::ManualTime time(foundation::Date::fromReferenceInterval(1000));
    auto a = device("A"), b = device("B");
    auto first = record(*a, 2);
    auto tea = tag(*a, "tea");
    first->addMoodTagsObject(tea);
    ASSERT_TRUE(a->save());
    sync(*a, *b);
    a->context->deleteObject(tea);
    ASSERT_TRUE(a->save());
    // A's history so far becomes its baseline: the tea's insert and delete are gone from its events.
    a->flushEvents();
    auto rebaser = MVNRebaser::make(a->eventStore);
    rebaser->setMervion(a->mervion);
    std::promise<std::optional<foundation::Error>> rebased;
    rebaser->rebaseWithCompletion([&rebased](std::optional<foundation::Error> error) { rebased.set_value(error); });
    auto result = rebased.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_FALSE(result.get());

    time.clock().advanceTo(foundation::Date::fromReferenceInterval(2000));
    auto late = record(*b, 9);
    auto old = find<MoodTag>(*b, kMoodTagEntityName, "tea");
    ASSERT_TRUE(old);
    late->addMoodTagsObject(old);
    ASSERT_TRUE(b->save());
    time.clock().advanceTo(foundation::Date::fromReferenceInterval(3000));
    auto again = tag(*a, "tea");
    auto second = record(*a, 5);
    second->addMoodTagsObject(again);
    ASSERT_TRUE(a->save());

    // B's own events only: A's folded ones stay folded.
    const auto bStore = b->eventStore->persistentStoreIdentifier();
    handOver(*b, *a, [&](const MVNRevision& own) { return own.persistentStoreIdentifier == bStore; });
    auto error = a->merge();
    ASSERT_FALSE(error) << error->localizedDescription();
    auto there = find<MoodRecord>(*a, kMoodRecordEntityName, *late->uniqueIdentifier());
    ASSERT_TRUE(there);
    EXPECT_TRUE(there->moodTags().empty());
    ASSERT_EQ(again->moodRecords().size(), 1u);
    EXPECT_EQ(again->moodRecords().front(), second);
}

TEST_F(MVNEventIntegratorTest, ConcurrentEditsEndAlikeInEventOrder) {
    struct Case {
        const char* name;
        int aEarlierEdits;  // B's merge took a global count: one earlier edit on A makes the counts equal
        double aTime, bTime;
        const char* winner;  // "A", "B", or "store": the greater store identifier
    };
    const std::vector<Case> cases = {
        {"higher global count", 2, 100, 200, "A"},
        {"later timestamp", 1, 300, 200, "A"},
        {"later timestamp the other way", 1, 200, 300, "B"},
        {"greater store identifier", 1, 200, 200, "store"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ManualTime time(foundation::Date::fromReferenceInterval(0));
        auto a = device(std::string("A") + c.name), b = device(std::string("B") + c.name);
        auto r = record(*a, 5);
        ASSERT_TRUE(a->save());
        sync(*a, *b);
        const std::string id = *r->uniqueIdentifier();
        for (int i = 0; i < c.aEarlierEdits; ++i) {
            r->setMoodLevel(1 + i);
            ASSERT_TRUE(a->save());
        }
        auto other = find<MoodRecord>(*b, kMoodRecordEntityName, id);
        ASSERT_TRUE(other);
        auto editA = [&] {
            time.clock().advanceTo(foundation::Date::fromReferenceInterval(c.aTime));
            r->setMoodLevel(7);
            ASSERT_TRUE(a->save());
        };
        auto editB = [&] {
            time.clock().advanceTo(foundation::Date::fromReferenceInterval(c.bTime));
            other->setMoodLevel(9);
            ASSERT_TRUE(b->save());
        };
        // The clock only moves on: the earlier edit is made first.
        if (c.aTime <= c.bTime) {
            editA();
            editB();
        } else {
            editB();
            editA();
        }
        handOver(*a, *b);
        handOver(*b, *a);
        ASSERT_FALSE(a->merge());
        ASSERT_FALSE(b->merge());
        std::string winner = c.winner;
        if (winner == "store")
            winner = *a->eventStore->persistentStoreIdentifier() > *b->eventStore->persistentStoreIdentifier() ? "A" : "B";
        const int64_t expected = winner == "A" ? 7 : 9;
        EXPECT_EQ(syncSnapshot(*a), syncSnapshot(*b));
        EXPECT_NE(syncSnapshot(*a)["MoodRecord:" + id].find("moodLevel=[" + std::to_string(expected) + "]"), std::string::npos)
            << syncSnapshot(*a)["MoodRecord:" + id];
    }
}

TEST_F(MVNEventIntegratorTest, ToManyAdditionsAccumulateAndADeleteOnlyUnlinks) {
    auto a = device("A"), b = device("B");
    auto r = record(*a, 5);
    const std::string id = *r->uniqueIdentifier();
    auto shared = tag(*a, "shared");
    r->addMoodTagsObject(shared);
    ASSERT_TRUE(a->save());
    sync(*a, *b);
    r->addMoodTagsObject(tag(*a, "fromA"));
    ASSERT_TRUE(a->save());
    auto other = find<MoodRecord>(*b, kMoodRecordEntityName, id);
    other->addMoodTagsObject(tag(*b, "fromB"));
    ASSERT_TRUE(b->save());
    handOver(*a, *b);
    handOver(*b, *a);
    ASSERT_FALSE(a->merge());
    ASSERT_FALSE(b->merge());
    auto snapshot = syncSnapshot(*a);
    EXPECT_EQ(snapshot, syncSnapshot(*b));
    EXPECT_NE(snapshot["MoodRecord:" + id].find("moodTags=[fromA,fromB,shared,]"), std::string::npos);

    // A tag deleted on A: B's record stays, without it.
    a->context->deleteObject(shared);
    ASSERT_TRUE(a->save());
    sync(*a, *b);
    snapshot = syncSnapshot(*b);
    EXPECT_FALSE(snapshot.count("MoodTag:shared"));
    EXPECT_NE(snapshot["MoodRecord:" + id].find("moodTags=[fromA,fromB,]"), std::string::npos);
    // And a record deleted on B leaves its tags on A.
    other = find<MoodRecord>(*b, kMoodRecordEntityName, id);
    b->context->deleteObject(other);
    ASSERT_TRUE(b->save());
    sync(*b, *a);
    snapshot = syncSnapshot(*a);
    EXPECT_FALSE(snapshot.count("MoodRecord:" + id));
    EXPECT_TRUE(snapshot.count("MoodTag:fromA"));
    EXPECT_EQ(snapshot, syncSnapshot(*b));
}

// A member that an earlier run stored and that the new event names only inside another change's values (its
// own change left out, as a writer may) is still found: its record is read though no change of the run is its.
TEST_F(MVNEventIntegratorTest, AnEarlierObjectNamedOnlyInsideAValueIsLinked) {
    auto a = device("A"), b = device("B");
    auto first = record(*a, 5);
    auto kept = tag(*a, "kept");
    first->addMoodTagsObject(kept);
    ASSERT_TRUE(a->save());
    sync(*a, *b);
    auto second = record(*a, 7);
    second->addMoodTagsObject(kept);
    ASSERT_TRUE(a->save());
    ASSERT_EQ(handOver(*a, *b), 1u);
    auto ctx = b->eventStore->managedObjectContext();
    size_t dropped = 0;
    ctx->performAndWait([&] {
        foundation::Error error;
        auto changes = ctx->executeFetchRequest(data::FetchRequest("MVNObjectChange"), &error);
        MVNEventPtr secondSave;
        for (const auto& object : changes) {
            auto change = std::dynamic_pointer_cast<MVNObjectChange>(object);
            if (change->globalIdentifier()->globalIdentifier() == second->uniqueIdentifier())
                secondSave = change->storeModificationEvent();
        }
        ASSERT_TRUE(secondSave);
        for (const auto& object : changes) {
            auto change = std::dynamic_pointer_cast<MVNObjectChange>(object);
            if (change->nameOfEntity() != std::string(kMoodTagEntityName) || change->storeModificationEvent() != secondSave)
                continue;
            ctx->deleteObject(change);
            ++dropped;
        }
        ASSERT_TRUE(ctx->save(&error)) << error.localizedDescription();
    });
    ASSERT_EQ(dropped, 1u) << "the second save's change of the tag";
    auto error = b->merge();
    ASSERT_FALSE(error) << error->localizedDescription();
    auto snapshot = syncSnapshot(*b);
    EXPECT_NE(snapshot["MoodRecord:" + *second->uniqueIdentifier()].find("moodTags=[kept,]"), std::string::npos)
        << snapshot["MoodRecord:" + *second->uniqueIdentifier()];
    EXPECT_EQ(snapshot, syncSnapshot(*a));
}

TEST_F(MVNEventIntegratorTest, PhotoTableListsDescriptionsWithTheirNamesAndChecksums) {
    auto a = device("A");
    struct Row {
        const char* photo;
        const char* thumb;
        const char* photoSum;
        const char* thumbSum;
        const char* listed;  // "", "names", "sums", "both"
    };
    const std::vector<Row> rows = {
        {"aaaaaaaaaaaaaaaaaaaaaaaa.jpg", "bbbbbbbbbbbbbbbbbbbbbbbb.jpg", "1", "2", "both"},
        {"cccccccccccccccccccccccc.jpg", "", "", "", ""},
        {"dddddddddddddddddddddddd.jpg", "", "3", "4", "sums"},
        {"", "eeeeeeeeeeeeeeeeeeeeeeee.jpg", "5", "6", ""},
    };
    for (const auto& row : rows) {
        auto description = a->context->insert<MoodDescription>(kMoodDescriptionEntityName);
        description->setPrimitiveValueForKey("photoName", foundation::Value(row.photo));
        description->setPrimitiveValueForKey("thumbName", foundation::Value(row.thumb));
        description->setPrimitiveValueForKey("photoChecksum", foundation::Value(row.photoSum));
        description->setPrimitiveValueForKey("thumbChecksum", foundation::Value(row.thumbSum));
    }
    ASSERT_TRUE(a->save());
    std::optional<foundation::Dictionary> table;
    a->integrator->createPhotosAndThumbsWithCompletion(
        [&](std::optional<foundation::Dictionary> t, std::optional<foundation::Error> e) {
            EXPECT_FALSE(e);
            table = t;
        });
    ASSERT_TRUE(table);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.photo);
        const auto* entry = table->find(row.photo);
        const std::string listed = row.listed;
        ASSERT_EQ(entry != nullptr, !listed.empty());
        if (!entry) continue;
        const auto& d = *entry->asDictionary();
        EXPECT_EQ(d.contains("photoName"), listed == "both");
        EXPECT_EQ(d.contains("thumbChecksum"), listed != "names");
    }
    EXPECT_EQ(table->size(), 2u);
}

// The merge event's revision taken after the commit: the run fails with 207, and the next run finds the objects
// the first one inserted instead of inserting them again.
TEST_F(MVNEventIntegratorTest, RerunAfterTheRevisionWasTakenInsertsNothingTwice) {
    auto a = device("A"), b = device("B");
    tag(*a, "first");
    ASSERT_TRUE(a->save());
    sync(*a, *b);
    ASSERT_FALSE(b->integrator->needsFullIntegration()) << "B's store is built and not abandoned";
    auto r = record(*a, 4, "twice?");
    r->addMoodTagsObject(tag(*a, "once"));
    ASSERT_TRUE(a->save());
    handOver(*a, *b);
    const auto merges = b->eventIdentifiers(MVNStoreModificationEventTypeMerge);
    MVNSetCheckpointHandler([&](std::string_view name) {
        if (name != kMVNCheckpointMergeAfterCommit) return;
        // Written through a connection of its own, as another process would: the run's pending changes stay its own.
        auto coordinator = data::PersistentStoreCoordinator::make(MVNLoadEventStoreModel());
        foundation::Error error;
        ASSERT_TRUE(coordinator->addPersistentStore(data::kSQLiteStoreType, b->eventStore->pathToEventStore(), {}, &error));
        auto ctx = data::Context::make();
        ctx->setPersistentStoreCoordinator(coordinator);
        EventModelFixture::event(*ctx, MVNStoreModificationEventTypeSave, *b->eventStore->persistentStoreIdentifier(),
                                 b->eventStore->lastRevisionSaved() + 1, 99);
        ASSERT_TRUE(ctx->save(&error)) << error.localizedDescription();
    });
    auto error = b->merge();
    MVNSetCheckpointHandler(nullptr);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, MVNErrorCodeSaveOccurredDuringMerge);
    EXPECT_EQ(b->eventIdentifiers(MVNStoreModificationEventTypeMerge), merges) << "the merge event is gone";
    EXPECT_TRUE(b->eventStore->incompleteEventIdentifiers().empty());
    EXPECT_EQ(syncSnapshot(*a), syncSnapshot(*b)) << "the entry store was saved";
    error = b->merge();
    ASSERT_FALSE(error) << error->localizedDescription();
    EXPECT_EQ(syncSnapshot(*a), syncSnapshot(*b)) << "no object twice";
}

}  // namespace
