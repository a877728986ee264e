/*
 * Checks the event model's own behaviour inside a context, without any file transfer. Objects are
 * inserted through the fixture's helpers, saved, and then queried through the static fetch methods
 * of the model classes. The cases cover identifiers drawn on insert and fetch, revision sets and
 * their replacement, lookups and ordering, validation at save, and what a deletion takes along.
 * Most fetches follow a save, and a second context is opened where an object has to be read
 * afresh.
 */
#include <gtest/gtest.h>

#include "tests/app/sync/engine/EngineFixture.h"

namespace {

using foundation::Value;

class MVNEventModelTest : public EventModelFixture {};

TEST_F(MVNEventModelTest, ModelHasTheFiveClassesAndMarksWhatIsNotMigrated) {
    for (const char* name : {"MVNStoreModificationEvent", "MVNEventRevision", "MVNObjectChange", "MVNGlobalIdentifier",
                             "MVNDataFile"}) {
        auto object = context->insertNewObject(name);
        ASSERT_TRUE(object) << name;
        // The entity's name and its class name must agree, as the tests insert typed objects by
        // giving both.
        EXPECT_EQ(object->entity()->className(), name);
    }
    // The class name alone is only text in the model; the cast shows that inserting really creates
    // an object of that class.
    EXPECT_TRUE(std::dynamic_pointer_cast<MVNDataFile>(context->insertNewObject("MVNDataFile")));
    const auto* identifier = model->entityNamed("MVNGlobalIdentifier");
    // These marks keep a copy within bounds. An identifier's changes can belong to several events,
    // and its storeURI refers to an object in one particular store, while the global identifier
    // itself has to travel.
    EXPECT_EQ(identifier->relationshipNamed("objectChanges")->userInfo.count(kMVNExcludeFromMigrationKey), 1u);
    EXPECT_EQ(identifier->attributeNamed("storeURI")->userInfo.count(kMVNExcludeFromMigrationKey), 1u);
    EXPECT_EQ(identifier->attributeNamed("globalIdentifier")->userInfo.count(kMVNExcludeFromMigrationKey), 0u);
    EXPECT_EQ(model->entityNamed("MVNObjectChange")->attributeNamed("propertyChangeValues")->type,
              data::AttributeType::Transformable);
}

TEST_F(MVNEventModelTest, IdentifiersAreGivenOnInsertAndOnFetch) {
    auto e = event(*context, MVNStoreModificationEventTypeSave, "A", 0, 0);
    EXPECT_FALSE(e->uniqueIdentifier().empty());
    auto g = context->insert<MVNGlobalIdentifier>("MVNGlobalIdentifier");
    EXPECT_TRUE(g->globalIdentifier());
    // An event stored without one.
    e->setValueForKey("uniqueIdentifier", Value());
    save(context);
    // A second context is needed: the first still has the object registered and would not have to
    // load it again.
    auto other = openContext();
    auto fetched = MVNStoreModificationEvent::fetchStoreModificationEventsWithTypes({}, std::nullopt, *other);
    ASSERT_TRUE(fetched);
    ASSERT_EQ(fetched->size(), 1u);
    // 36 characters is the length of a UUID written with its four hyphens.
    EXPECT_EQ(fetched->front()->uniqueIdentifier().size(), 36u);

    // Copies bring their own identifiers; outside the copy's scope a fresh object draws one again.
    {
        // Works by scope: while this object lives, inserts draw no identifier, and the closing
        // brace ends that. The insert after the block proves that the switch is undone.
        MVNInsertingCopies copying;
        EXPECT_FALSE(context->insert<MVNGlobalIdentifier>("MVNGlobalIdentifier")->globalIdentifier());
        EXPECT_TRUE(context->insert<MVNStoreModificationEvent>("MVNStoreModificationEvent")->uniqueIdentifier().empty());
    }
    EXPECT_TRUE(context->insert<MVNGlobalIdentifier>("MVNGlobalIdentifier")->globalIdentifier());
}

TEST_F(MVNEventModelTest, RevisionSetsOfAnEvent) {
    EngineLogCapture log;
    // Store A is the event's own store at revision 5 and is deliberately listed among the others
    // at 3, which sets up the clash tested at the end.
    auto e = event(*context, MVNStoreModificationEventTypeSave, "A", 5, 40, setOf({{"A", 3}, {"B", 2}}));
    // The other stores' records carry the holding event's global count.
    for (const auto& record : e->eventRevisionsOfOtherStores()) EXPECT_EQ(record->revision().globalCount, 40);
    // A record made without an event has no global count to take over and reports -1.
    EXPECT_EQ(MVNEventRevision::makeEventRevision("C", 1, *context)->revision().globalCount, -1);
    EXPECT_EQ(numbers(e->revisionSetOfOtherStoresAtCreation()), "A:3 B:2 ");
    // Must be checked before the full set is asked for: the other stores alone hold A only once,
    // and the clash arises when the own revision joins them.
    EXPECT_TRUE(log.lines.empty());
    // Its own store twice: the own revision stays, the duplicate is logged.
    EXPECT_EQ(numbers(e->revisionSet()), "A:5 B:2 ");
    EXPECT_TRUE(log.contains("Found duplicate store in revision set"));
}

// Replacing splits the given set: the entry for the named store becomes the event's own revision
// and the rest become the records of other stores. The caller's set must come out unchanged,
// although the own entry is left out of the second part.
TEST_F(MVNEventModelTest, ReplacingTheRevisionsLeavesTheCallersSetWhole) {
    auto e = event(*context, MVNStoreModificationEventTypeBaseline, "A", 5, 1, setOf({{"B", 1}}));
    auto oldOwn = e->eventRevision();
    MVNRevisionSet without = setOf({{"B", 2}, {"C", 3}});
    e->setRevisionSet(without, "A");
    // The given set has no entry for A, so the own revision falls back to -1 but still names its
    // store.
    EXPECT_EQ(e->eventRevision()->revisionNumber(), -1);
    EXPECT_EQ(e->eventRevision()->persistentStoreIdentifier(), "A");
    EXPECT_EQ(numbers(e->revisionSetOfOtherStoresAtCreation()), "B:2 C:3 ");
    EXPECT_EQ(numbers(without), "B:2 C:3 ");
    EXPECT_TRUE(oldOwn->isDeleted());

    MVNRevisionSet with = setOf({{"A", 9}, {"B", 4}});
    e->setRevisionSet(with, "A");
    EXPECT_EQ(e->eventRevision()->revisionNumber(), 9);
    EXPECT_EQ(numbers(e->revisionSetOfOtherStoresAtCreation()), "B:4 ");
    EXPECT_EQ(numbers(with), "A:9 B:4 ");
    save(context);
    data::FetchRequest all("MVNEventRevision");
    foundation::Error error;
    // A at 9 and B at 4 remain. The records of the first state (A, B) and of the first replacement
    // (A, B, C) must all have been deleted, not merely detached.
    EXPECT_EQ(context->countForFetchRequest(all, &error), 2u);  // the replaced records are gone
}

TEST_F(MVNEventModelTest, GlobalIdentifierLookupsStayAlignedWithNulls) {
    auto known = context->insert<MVNGlobalIdentifier>("MVNGlobalIdentifier");
    known->setGlobalIdentifier("g1");
    known->setNameOfEntity("MoodRecord");
    auto app = context->insertNewObject("MVNDataFile");  // stands for an app object with a permanent ID
    save(context);
    auto unrecorded = context->insertNewObject("MVNDataFile");
    save(context);
    // The URI is taken only after the save above, when the object has its permanent ID; one taken
    // earlier would no longer match.
    known->setStoreURI(app->objectID().URIRepresentation());
    save(context);

    auto empty = MVNGlobalIdentifier::fetchGlobalIdentifiersForObjectIDs({}, *context);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    // The unknown object is asked for first. If misses were dropped instead of answered with null,
    // the known identifier would move to position 0.
    auto byID = MVNGlobalIdentifier::fetchGlobalIdentifiersForObjectIDs({unrecorded->objectID(), app->objectID()}, *context);
    ASSERT_TRUE(byID);
    ASSERT_EQ(byID->size(), 2u);
    EXPECT_EQ((*byID)[0], nullptr);
    EXPECT_EQ((*byID)[1], known);

    // Strings and entity names are paired by position. "g1" with MoodTag misses because the
    // identifier belongs to MoodRecord, the second pair matches, and the third fails on the
    // string.
    auto byString = MVNGlobalIdentifier::fetchGlobalIdentifiersForIdentifierStrings(
        {"g1", "g1", "nope"}, {"MoodTag", "MoodRecord", "MoodRecord"}, *context);
    ASSERT_TRUE(byString);
    EXPECT_EQ(*byString, (std::vector<MVNGlobalIdentifierPtr>{nullptr, known, nullptr}));
}

TEST_F(MVNEventModelTest, MostRecentBaselineAmongEqualGlobalCounts) {
    event(*context, MVNStoreModificationEventTypeBaseline, "B", 0, 7, {}, 100);
    auto later = event(*context, MVNStoreModificationEventTypeBaseline, "A", 0, 7, {}, 200);
    // Has the highest global count and the latest timestamp, but is a save, so it must not be
    // taken for a baseline.
    event(*context, MVNStoreModificationEventTypeSave, "C", 0, 9, {}, 300);
    save(context);
    // Both baselines have global count 7, so the timestamp decides: 200 for store A beats 100 for
    // store B.
    EXPECT_EQ(MVNStoreModificationEvent::fetchMostRecentBaselineStoreModificationEvent(*context), later);
    // Equal timestamps too: the greater store identifier.
    auto greater = event(*context, MVNStoreModificationEventTypeBaseline, "Z", 0, 7, {}, 200);
    save(context);
    EXPECT_EQ(MVNStoreModificationEvent::fetchMostRecentBaselineStoreModificationEvent(*context), greater);
}

TEST_F(MVNEventModelTest, FetchesByTypeStoreAndRevision) {
    auto saveA = event(*context, MVNStoreModificationEventTypeSave, "A", 1, 1);
    auto mergeA = event(*context, MVNStoreModificationEventTypeMerge, "A", 2, 2);
    auto baseA = event(*context, MVNStoreModificationEventTypeBaseline, "A", 3, 3);
    auto openA = event(*context, MVNStoreModificationEventTypeIncomplete, "A", 4, 4);
    auto saveB = event(*context, MVNStoreModificationEventTypeSave, "B", 1, 0);
    save(context);
    // Compares by identifiers in a set, for the fetches whose order is not under test; where order
    // matters, whole lists are compared below.
    auto ids = [](const std::optional<std::vector<MVNEventPtr>>& events) {
        std::set<std::string> out;
        for (const auto& e : *events) out.insert(e->uniqueIdentifier());
        return out;
    };
    auto idsOf = [](std::initializer_list<MVNEventPtr> events) {
        std::set<std::string> out;
        for (const auto& e : events) out.insert(e->uniqueIdentifier());
        return out;
    };
    using E = MVNStoreModificationEvent;
    // An empty type list means no restriction by type, and a missing store means all stores.
    EXPECT_EQ(ids(E::fetchStoreModificationEventsWithTypes({}, std::nullopt, *context)),
              idsOf({saveA, mergeA, baseA, openA, saveB}));
    EXPECT_EQ(ids(E::fetchStoreModificationEventsWithTypes({200, 300}, std::string("A"), *context)), idsOf({saveA, mergeA}));
    EXPECT_EQ(ids(E::fetchStoreModificationEventsWithTypes({200}, std::nullopt, *context)), idsOf({saveA, saveB}));
    // The lower bound is exclusive: the save at revision 1 is left out. The baseline at 3 and the
    // incomplete event at 4 lie above it but are not returned either.
    EXPECT_EQ(ids(E::fetchNonBaselineEventsForPersistentStoreIdentifier("A", 1, *context)), idsOf({mergeA}));
    // Ordered by global count, not by insertion: B's save has count 0 and comes before A's events
    // with 1 and 2.
    EXPECT_EQ(*E::fetchNonBaselineEvents(*context), (std::vector<MVNEventPtr>{saveB, saveA, mergeA}));
    // This bound is inclusive, as the event with count 1 is still returned.
    EXPECT_EQ(*E::fetchNonBaselineEventsUpToGlobalCount(1, *context), (std::vector<MVNEventPtr>{saveB, saveA}));
    EXPECT_EQ(E::fetchNonBaselineEventForPersistentStoreIdentifier("A", 2, *context), mergeA);
    EXPECT_EQ(E::fetchNonBaselineEventForPersistentStoreIdentifier("A", 3, *context), nullptr);  // a baseline
    // A negative revision or a missing store yields null instead of widening the search to any
    // match.
    EXPECT_EQ(E::fetchStoreModificationEventWithAllowedTypes({}, std::string("A"), -1, *context), nullptr);
    EXPECT_EQ(E::fetchStoreModificationEventWithAllowedTypes({}, std::nullopt, 1, *context), nullptr);
    EXPECT_EQ(E::fetchStoreModificationEventWithUniqueIdentifier(saveB->uniqueIdentifier(), *context), saveB);
    EXPECT_EQ(E::fetchStoreModificationEventWithUniqueIdentifier(mergeA->uniqueIdentifier(), 2, "A", *context), mergeA);
    // The identifier and the store match, but the number does not, and all three have to.
    EXPECT_EQ(E::fetchStoreModificationEventWithUniqueIdentifier(mergeA->uniqueIdentifier(), 3, "A", *context), nullptr);
    EXPECT_EQ(*MVNEventRevision::fetchPersistentStoreIdentifiers(*context), (std::set<std::string>{"A", "B"}));

    // Two events at one revision of one store: the history is damaged for that question.
    EngineLogCapture log;
    event(*context, MVNStoreModificationEventTypeSave, "B", 1, 5);
    save(context);
    // With two candidates, the fetch returns null and logs the clash rather than picking one of
    // them.
    EXPECT_EQ(E::fetchNonBaselineEventForPersistentStoreIdentifier("B", 1, *context), nullptr);
    EXPECT_TRUE(log.contains("Multiple events with same revision from same device found"));
}

TEST_F(MVNEventModelTest, ChangesNeedValuesUnlessTheyDelete) {
    auto e = event(*context, MVNStoreModificationEventTypeSave, "A", 0, 0);
    auto change = context->insert<MVNObjectChange>("MVNObjectChange");
    change->setType(MVNObjectChangeTypeInsert);
    change->setStoreModificationEvent(e);
    foundation::Error error;
    EXPECT_FALSE(context->save(&error));
    EXPECT_EQ(error.domain, "MVNErrorDomain");
    EXPECT_EQ(error.code, -1);
    // The same object without values passes as soon as it is a delete, and fails again as an
    // update below. The type alone decides whether values are required.
    change->setType(MVNObjectChangeTypeDelete);
    save(context);
    change->setType(MVNObjectChangeTypeUpdate);
    // Cleared so that the code checked next comes from the second save and is not left over from
    // the first.
    error = {};
    EXPECT_FALSE(context->save(&error));
    EXPECT_EQ(error.code, -1);
    // These bytes are stored as they are, and the save accepts them: the check asks whether an
    // archive is there, not whether it can be decoded.
    change->setPropertyChangeValuesArchive(Value(foundation::Bytes{1, 2, 3}));
    save(context);
}

// Reading a delete's values (the import's checks do) must not give it an archive at its next save: the copies
// of one event on two devices would differ.
TEST_F(MVNEventModelTest, ReadingADeletesValuesLeavesItWithout) {
    auto e = event(*context, MVNStoreModificationEventTypeSave, "A", 0, 0);
    auto change = context->insert<MVNObjectChange>("MVNObjectChange");
    change->setType(MVNObjectChangeTypeDelete);
    change->setStoreModificationEvent(e);
    save(context);
    auto values = change->propertyChangeValues();
    ASSERT_TRUE(values);
    // A delete without an archive reads as an empty list, not as a failure.
    EXPECT_TRUE(values->empty());
    e->setTimestamp(5);
    // Changing the change object itself makes the next save write it again, which is when an
    // archive created by the reading would slip in.
    change->setNameOfEntity("MoodRecord");
    save(context);
    EXPECT_TRUE(change->propertyChangeValuesArchive().isNull());
    // Values set on purpose are stored, even an empty list.
    change->setPropertyChangeValues({});
    save(context);
    EXPECT_FALSE(change->propertyChangeValuesArchive().isNull());
}

TEST_F(MVNEventModelTest, DeletingAnEventTakesItsRevisionsAndChangesButNotTheIdentifiers) {
    auto e = event(*context, MVNStoreModificationEventTypeSave, "A", 0, 0, setOf({{"B", 1}}));
    auto identifier = context->insert<MVNGlobalIdentifier>("MVNGlobalIdentifier");
    auto change = context->insert<MVNObjectChange>("MVNObjectChange");
    change->setType(MVNObjectChangeTypeDelete);
    change->setStoreModificationEvent(e);
    change->setGlobalIdentifier(identifier);
    auto file = context->insert<MVNDataFile>("MVNDataFile");
    file->setFilename("kept");
    file->setObjectChange(change);
    auto loose = context->insert<MVNDataFile>("MVNDataFile");
    loose->setFilename("loose");
    save(context);
    // Only files attached to a change are listed; "loose" is stored but has none.
    EXPECT_EQ(MVNDataFile::allFilenames(*context), std::set<std::string>{"kept"});
    EXPECT_TRUE(MVNGlobalIdentifier::fetchUnreferencedGlobalIdentifiers(*context)->empty());

    context->deleteObject(e);
    save(context);
    foundation::Error error;
    for (const char* entity : {"MVNStoreModificationEvent", "MVNEventRevision", "MVNObjectChange", "MVNDataFile"}) {
        data::FetchRequest request(entity);
        // The one data file left is "loose"; "kept" goes with its change. The string is built for
        // the comparison because two char pointers would compare by address.
        EXPECT_EQ(context->countForFetchRequest(request, &error), entity == std::string("MVNDataFile") ? 1u : 0u) << entity;
    }
    // The identifier outlives the change that pointed to it and now shows up as unreferenced,
    // where the same fetch was empty before the deletion.
    auto unreferenced = MVNGlobalIdentifier::fetchUnreferencedGlobalIdentifiers(*context);
    EXPECT_EQ(*unreferenced, std::vector<MVNGlobalIdentifierPtr>{identifier});
    EXPECT_TRUE(MVNDataFile::allFilenames(*context).empty());
}

}  // namespace
