#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "app/sync/engine/MVNRevisionManager.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "tests/app/sync/engine/EngineFixture.h"

namespace {

namespace fs = std::filesystem;
using Fixture = EventModelFixture;

class MVNRevisionManagerTest : public testing::Test {
protected:
    void SetUp() override {
        MVNRegisterEventModelClasses();
        store = MVNEventStore::make("MainStore", root.path() + "/events");
        foundation::Error error;
        ASSERT_TRUE(store->prepareNewEventStore(&error)) << error.localizedDescription();
        context = store->managedObjectContext();
        self = *store->persistentStoreIdentifier();
        manager = std::make_unique<MVNRevisionManager>(store);
    }
    // Events are made and saved on the store context's queue.
    MVNEventPtr event(int16_t type, const std::string& owner, int64_t revision, int64_t count,
                      const MVNRevisionSet& others = {}, double timestamp = 0) {
        MVNEventPtr made;
        context->performAndWait([&] { made = Fixture::event(*context, type, owner, revision, count, others, timestamp); });
        return made;
    }
    void save() {
        context->performAndWait([&] {
            foundation::Error error;
            ASSERT_TRUE(context->save(&error)) << error.localizedDescription();
        });
    }
    // "store:revision" of each event, in order.
    std::vector<std::string> labels(const std::vector<MVNEventPtr>& events) {
        std::vector<std::string> out;
        context->performAndWait([&] {
            for (const auto& e : events) {
                auto own = e->eventRevision();
                std::string owner = *own->persistentStoreIdentifier();
                out.push_back((owner == self ? std::string("self") : owner) + ":" + std::to_string(own->revisionNumber()));
            }
        });
        return out;
    }
    // "store:revision" of each revision, this store as "self", sorted.
    std::set<std::string> numbers(const MVNRevisionSet& set) {
        std::set<std::string> out;
        for (const auto& revision : set.revisions())
            out.insert((*revision.persistentStoreIdentifier == self ? std::string("self") : *revision.persistentStoreIdentifier) +
                       ":" + std::to_string(revision.revisionNumber));
        return out;
    }

    testsupport::TempDataRoot root;
    std::shared_ptr<MVNEventStore> store;
    std::shared_ptr<data::Context> context;
    std::string self;
    std::unique_ptr<MVNRevisionManager> manager;
};

constexpr int16_t kSave = MVNStoreModificationEventTypeSave;
constexpr int16_t kMerge = MVNStoreModificationEventTypeMerge;
constexpr int16_t kBaseline = MVNStoreModificationEventTypeBaseline;
constexpr int16_t kOpen = MVNStoreModificationEventTypeIncomplete;

TEST_F(MVNRevisionManagerTest, EmptyStoreAndSortTies) {
    EXPECT_EQ(manager->maximumGlobalCount(), -1);
    EXPECT_EQ(manager->revisionSetOfMostRecentEvents().numberOfRevisions(), 0u);
    EXPECT_EQ(manager->revisionSetForLastMergeOrBaseline().numberOfRevisions(), 0u);
    EXPECT_TRUE(manager->fetchUncommittedStoreModificationEvents().empty());
    EXPECT_TRUE(manager->fetchStoreModificationEventsConcurrentWithEvents({}).empty());
    EXPECT_TRUE(manager->recursivelyFetchStoreModificationEventsConcurrentWithEvents({})->empty());
    EXPECT_TRUE(manager->allPersistentStoreIdentifiers().empty());

    auto b = event(kSave, "B", 0, 5, {}, 10);
    auto a = event(kSave, "A", 0, 5, {}, 10);
    auto early = event(kSave, "C", 0, 5, {}, 9);
    auto first = event(kSave, "Z", 0, 4, {}, 99);
    std::vector<MVNEventPtr> sorted;
    context->performAndWait([&] { sorted = MVNRevisionManager::sortStoreModificationEvents({b, a, early, first}); });
    EXPECT_EQ(labels(sorted), (std::vector<std::string>{"Z:0", "C:0", "A:0", "B:0"}));
    EXPECT_EQ(manager->maximumGlobalCount(), 5);  // unsaved events count too
}

// The stored counts and the unsaved events together, whichever of them holds the highest.
TEST_F(MVNRevisionManagerTest, MaximumGlobalCountSeesStoredAndUnsavedEvents) {
    event(kSave, "B", 0, 3);
    auto seven = event(kSave, "B", 1, 7);
    save();
    auto nine = event(kSave, "B", 2, 9);
    EXPECT_EQ(manager->maximumGlobalCount(), 9);  // a new event over the stored ones
    save();
    context->performAndWait([&] { nine->setGlobalCount(2); });
    EXPECT_EQ(manager->maximumGlobalCount(), 7);  // an unsaved change lowers a stored count
    context->performAndWait([&] { context->deleteObject(seven); });
    EXPECT_EQ(manager->maximumGlobalCount(), 3);  // an unsaved delete takes one away
}

TEST_F(MVNRevisionManagerTest, UncommittedEventsWithAndWithoutMergeAndBaseline) {
    event(kSave, self, 0, 0);
    event(kSave, "B", 0, 1);
    event(kMerge, "B", 1, 2);
    event(kOpen, "B", 2, 3);
    save();
    // No merge, no baseline: every save and merge of every store.
    EXPECT_EQ(labels(manager->fetchUncommittedStoreModificationEvents()), (std::vector<std::string>{"self:0", "B:0", "B:1"}));

    // A baseline that knows B at 0: B's later events, and all of self's, which it does not know.
    event(kBaseline, "B", 0, 1, {});
    save();
    EXPECT_EQ(labels(manager->fetchUncommittedStoreModificationEvents()), (std::vector<std::string>{"self:0", "B:1"}));

    // This store's merge built on B at 1: only what came after, this store's own saves among it.
    MVNRevisionSet mergedOn;
    mergedOn.addRevision(MVNRevision("B", 1));
    event(kMerge, self, 1, 4, mergedOn);
    event(kSave, self, 2, 5, mergedOn);
    event(kSave, "B", 2, 6);
    event(kSave, "C", 0, 7);  // a store the merge did not know, nor the baseline
    save();
    EXPECT_EQ(labels(manager->fetchUncommittedStoreModificationEvents()),
              (std::vector<std::string>{"self:2", "B:2", "C:0"}));
    EXPECT_EQ(numbers(manager->revisionSetForLastMergeOrBaseline()), (std::set<std::string>{"B:1", "self:1"}));
}

TEST_F(MVNRevisionManagerTest, ConcurrentEventsOfThePartsExample) {
    MVNRevisionSet baselineSet;
    baselineSet.addRevision(MVNRevision("C", 1));
    event(kBaseline, "A", 0, 0, baselineSet);
    // The later events know at least what A:9 knows, as a real history's would.
    MVNRevisionSet builtOn, knowsA8, knowsA8B4;
    builtOn.addRevision(MVNRevision("B", 4));
    knowsA8.addRevision(MVNRevision("A", 8));
    knowsA8B4.addRevision(MVNRevision("A", 8));
    knowsA8B4.addRevision(MVNRevision("B", 4));
    for (int64_t r = 8; r <= 11; ++r) event(kSave, "A", r, r, r >= 10 ? builtOn : MVNRevisionSet());
    for (int64_t r = 3; r <= 5; ++r) event(kSave, "B", r, 20 + r, r == 5 ? knowsA8 : MVNRevisionSet());
    for (int64_t r = 0; r <= 2; ++r) event(kSave, "C", r, 30 + r, r == 2 ? knowsA8B4 : MVNRevisionSet());
    auto a9 = event(kSave, "A", 9, 40, builtOn);
    save();
    // Drop the plain A:9 made above; the one built on B keeps the revision.
    context->performAndWait([&] {
        auto laterOfA = MVNStoreModificationEvent::fetchNonBaselineEventsForPersistentStoreIdentifier("A", 8, *context);
        for (const auto& e : *laterOfA)
            if (e != a9 && e->eventRevision()->revisionNumber() == 9) context->deleteObject(e);
    });
    save();
    auto concurrent = manager->fetchStoreModificationEventsConcurrentWithEvents({a9});
    EXPECT_EQ(labels(concurrent), (std::vector<std::string>{"A:10", "A:11", "B:5", "C:2", "A:9"}));
    // Again and again until nothing more comes: the events found know no earlier revision than these.
    auto closure = manager->recursivelyFetchStoreModificationEventsConcurrentWithEvents({a9});
    ASSERT_TRUE(closure);
    EXPECT_EQ(labels(*closure), labels(concurrent));
}

// This store saved at count 5 knowing no other store, then merged A's save of count 9 over it. C's new save
// knows A's but not this store's: replaying this store's older save brings A's along, or its value would come
// back over A's. A store an event names no revision of counts from the baseline's revision, else from the start.
TEST_F(MVNRevisionManagerTest, ConcurrentEventsOfAStoreAnEventDoesNotKnow) {
    for (bool withBaseline : {false, true}) {
        SCOPED_TRACE(withBaseline ? "baseline knows A at 0" : "no baseline");
        if (withBaseline) {
            MVNRevisionSet baselineSet;
            baselineSet.addRevision(MVNRevision("A", 0));
            event(kBaseline, "Z", 0, 0, baselineSet);
        }
        const int64_t a = withBaseline ? 1 : 0;
        event(kSave, "A", a, 1);
        auto older = event(kSave, self, 0, 5);
        MVNRevisionSet knowsA;
        knowsA.addRevision(MVNRevision("A", a + 1));
        event(kSave, "A", a + 1, 9);
        event(kMerge, self, 1, 10, knowsA);
        auto fresh = event(kSave, "C", 0, 11, knowsA);
        save();
        const std::vector<std::string> expected = {"A:" + std::to_string(a), "self:0", "A:" + std::to_string(a + 1),
                                                   "self:1", "C:0"};
        auto closure = manager->recursivelyFetchStoreModificationEventsConcurrentWithEvents({fresh});
        ASSERT_TRUE(closure);
        EXPECT_EQ(labels(*closure), expected);
        EXPECT_EQ(labels(manager->fetchStoreModificationEventsConcurrentWithEvents({fresh, older})), expected);
        context->performAndWait([&] {
            data::FetchRequest request("MVNStoreModificationEvent");
            for (const auto& e : context->executeFetchRequest(request, nullptr)) context->deleteObject(e);
        });
        save();
    }
}

TEST_F(MVNRevisionManagerTest, ContinuityTable) {
    struct Case {
        const char* what;
        std::vector<std::pair<int16_t, int64_t>> events;  // of one store
        bool continuous;
    } cases[] = {
        {"3 4 4 5", {{kSave, 3}, {kSave, 4}, {kMerge, 4}, {kSave, 5}}, true},
        {"3 5", {{kSave, 3}, {kSave, 5}}, false},
        {"a baseline and an unfinished event in the gap are ignored", {{kSave, 3}, {kBaseline, 4}, {kOpen, 4}, {kSave, 5}}, false},
        {"one event", {{kSave, 7}}, true},
        {"out of order", {{kSave, 5}, {kSave, 3}, {kSave, 4}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<MVNEventPtr> events;
        for (const auto& [type, revision] : c.events) events.push_back(event(type, "A", revision, 0));
        bool continuous = false;
        context->performAndWait([&] { continuous = manager->checkContinuityOfStoreModificationEvents(events); });
        EXPECT_EQ(continuous, c.continuous);
        context->performAndWait([&] { context->reset(); });
    }
}

TEST_F(MVNRevisionManagerTest, DependencyTableAndTheOrderOfTheChecks) {
    struct Case {
        const char* what;
        std::optional<int64_t> baselineHoldsB;
        bool eventSevenPresent;
        int64_t dependency;
        bool met;
    } cases[] = {
        {"baseline at 7", 7, false, 7, true},
        {"baseline at 8", 8, false, 7, true},
        {"baseline at 6, event missing", 6, false, 7, false},
        {"baseline at 6, event present", 6, true, 7, true},
        {"no baseline, event missing", std::nullopt, false, 7, false},
        {"on no revision of B", std::nullopt, false, -1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.baselineHoldsB) {
            MVNRevisionSet baselineSet;
            baselineSet.addRevision(MVNRevision("B", *c.baselineHoldsB));
            event(kBaseline, "A", 0, 0, baselineSet);
        }
        if (c.eventSevenPresent) event(kSave, "B", 7, 1);
        MVNRevisionSet builtOn;
        builtOn.addRevision(MVNRevision("B", c.dependency));
        auto dependent = event(kSave, "A", 1, 2, builtOn);
        save();
        foundation::Error error;
        EXPECT_EQ(manager->checkIntegrationPrequisitesForEvents({dependent}, &error), c.met);
        if (!c.met) {
            EXPECT_EQ(error.code, MVNErrorCodeMissingDependencies);
        }
        context->performAndWait([&] {
            auto all = MVNStoreModificationEvent::fetchStoreModificationEventsWithTypes({}, std::nullopt, *context);
            for (const auto& e : *all) context->deleteObject(e);
        });
        save();
    }

    // A gap with its dependencies present fails on continuity; a missing dependency is found first.
    auto a1 = event(kSave, "A", 1, 1);
    auto a3 = event(kSave, "A", 3, 2);
    save();
    foundation::Error error;
    EXPECT_FALSE(manager->checkIntegrationPrequisitesForEvents({a1, a3}, &error));
    EXPECT_EQ(error.code, MVNErrorCodeDiscontinuousRevisions);
    MVNRevisionSet missing;
    missing.addRevision(MVNRevision("B", 9));
    auto a4 = event(kSave, "A", 4, 3, missing);
    save();
    EXPECT_FALSE(manager->checkIntegrationPrequisitesForEvents({a1, a3, a4}, &error));
    EXPECT_EQ(error.code, MVNErrorCodeMissingDependencies);
    // Rebasing asks the same of the events with the baseline put first (which continuity passes over).
    event(kBaseline, "A", 0, 0, MVNRevisionSet());
    auto a2 = event(kSave, "A", 2, 4);
    save();
    EXPECT_TRUE(manager->checkRebasingPrerequisitesForEvents({a2}, &error));
    EXPECT_FALSE(manager->checkRebasingPrerequisitesForEvents({a2, a4}, &error));
    EXPECT_EQ(error.code, MVNErrorCodeMissingDependencies);
    EXPECT_FALSE(manager->checkRebasingPrerequisitesForEvents({a1, a3}, &error));
    EXPECT_EQ(error.code, MVNErrorCodeDiscontinuousRevisions);
}

TEST_F(MVNRevisionManagerTest, ModelVersionsAgainstTheAppsModel) {
    const std::string appModel = *foundation::Bundle::main()->pathForResource("Model", "");
    auto current = data::Model::fromDirectory(appModel);
    ASSERT_TRUE(current);
    auto text = MVNEntityHashesPropertyList(*current);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("<data>"), std::string::npos);
    EXPECT_EQ(MVNEntityHashesByNameFromPropertyList(*text)->size(), current->entities().size());

    // The same model with one attribute more: a version the app does not have.
    std::string json = *foundation::stringWithContentsOfFile(appModel + "/Model 5.json");
    json = std::regex_replace(json, std::regex("\\{\"name\": \"comment\", \"type\": \"string\"\\}"),
                              "{\"name\": \"comment\", \"type\": \"string\"}, {\"name\": \"mood2\", \"type\": \"string\"}");
    auto changed = data::Model::fromJSON(json);
    ASSERT_TRUE(changed);
    auto changedText = MVNEntityHashesPropertyList(*changed);
    ASSERT_NE(changedText, text);
    auto older = data::Model::fromFile(appModel + "/Model 1.json");

    auto known = event(kSave, "A", 0, 0);
    auto old = event(kSave, "A", 1, 1);
    auto unknown = event(kSave, "A", 2, 2);
    auto unreadable = event(kSave, "A", 3, 3);
    auto without = event(kSave, "A", 4, 4);
    context->performAndWait([&] {
        known->setModelVersion(*text);
        old->setModelVersion(*MVNEntityHashesPropertyList(*older));
        unknown->setModelVersion(*changedText);
        unreadable->setModelVersion("not a property list");
    });
    save();
    auto check = [&](std::vector<MVNEventPtr> events) {
        bool ok = false;
        context->performAndWait([&] { ok = manager->checkModelVersionsOfStoreModificationEvents(events); });
        return ok;
    };
    EXPECT_TRUE(check({known, old, unknown}));  // no model location: everything passes
    manager->managedObjectModelURL = appModel;
    EngineLogCapture log;
    EXPECT_TRUE(check({known, old, unreadable, without}));
    EXPECT_FALSE(check({known, unknown}));
    foundation::Error error;
    EXPECT_FALSE(manager->checkIntegrationPrequisitesForEvents({known, old, unknown, unreadable, without}, &error));
    EXPECT_EQ(error.code, MVNErrorCodeUnknownModelVersion);
    // Versions are read from the model files only, never from the mappings.
    EXPECT_EQ(manager->entityHashesByNameForAllVersionsInModelAtURL(appModel).size(), 5u);
    manager->managedObjectModelURL = root.path() + "/nowhere";
    EXPECT_THROW(check({known}), MVNException);
}

TEST_F(MVNRevisionManagerTest, AbandonmentAndTheLatestRevisions) {
    EXPECT_FALSE(manager->checkThatLocalPersistentStoreHasNotBeenAbandoned());
    MVNRevisionSet baselineSet;
    baselineSet.addRevision(MVNRevision(self, 2));
    baselineSet.addRevision(MVNRevision("B", 3));
    event(kBaseline, "B", 3, 10, baselineSet);
    MVNRevisionSet behind;
    behind.addRevision(MVNRevision("B", 3));
    event(kMerge, self, 2, 11, behind);
    save();
    EXPECT_FALSE(manager->checkThatLocalPersistentStoreHasNotBeenAbandoned());  // the merge is not later
    MVNRevisionSet ahead;
    ahead.addRevision(MVNRevision("B", 3));
    event(kMerge, self, 3, 12, ahead);
    save();
    EXPECT_TRUE(manager->checkThatLocalPersistentStoreHasNotBeenAbandoned());

    // The latest revision of every store: own revisions of any type and a baseline's records; the first of
    // equal numbers stays. A save's record of another store does not count.
    MVNRevisionSet seen;
    seen.addRevision(MVNRevision("C", 50));
    event(kSave, "D", 0, 13, seen);
    event(kOpen, "D", 1, 14);
    event(kSave, "B", 3, 20);
    save();
    auto latest = manager->revisionSetOfMostRecentEvents();
    EXPECT_EQ(numbers(latest), (std::set<std::string>{"B:3", "D:1", "self:3"}));
    EXPECT_EQ(latest.revisionForPersistentStoreIdentifier("B")->globalCount, 10);  // the baseline's, fetched first
    EXPECT_EQ(latest.revisionForPersistentStoreIdentifier(self)->globalCount, 12);
    EXPECT_EQ(manager->allPersistentStoreIdentifiers(), (std::set<std::string>{"B", "D", self}));
    EXPECT_EQ(manager->maximumGlobalCount(), 20);
}

}  // namespace
