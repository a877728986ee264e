/*
 * Exercises the three ways an event history is shrunk: merging baselines into one, folding events
 * into the baseline by a rebase, and dropping events that precede the baseline. The fixture builds
 * a history of events and changes inside build(), runs one operation through a wrapper that turns
 * its completion callback into a return value, then reads the store back as plain strings with
 * held(), uids() or baselineLinks(). The consolidator, the rebaser and the helpers share one store
 * and its context, so make(), change() and link() belong inside build(), which supplies the
 * context's queue and the save. The local store's identifier is set before an operation runs,
 * because the surviving baseline's own revision is expected under that identifier.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/sync/engine/MVNBaselineConsolidator.h"
#include "app/sync/engine/MVNEventModel.h"
#include "app/sync/engine/MVNPersistentStoreMervion.h"
#include "app/sync/engine/MVNRebaser.h"
#include "app/sync/engine/MVNRevisionManager.h"
#include "tests/app/sync/engine/EngineFixture.h"
#include "tests/app/sync/engine/EventFiles.h"

using foundation::Error;
using foundation::Value;

namespace {

// Both sides of the Note and Tag relationship are to-many and name each other as inverse, so one
// link can be recorded on the note, on the tag or on both. The link tests depend on that.
const char* kModel = R"({"version": "Notes1", "entities": [
    {"name": "Note", "attributes": [{"name": "text", "type": "string"}, {"name": "mood", "type": "integer64"}],
     "relationships": [{"name": "tags", "destination": "Tag", "inverse": "notes", "toMany": true}]},
    {"name": "Tag", "attributes": [{"name": "name", "type": "string"}],
     "relationships": [{"name": "notes", "destination": "Note", "inverse": "tags", "toMany": true}]}]})";
// Shares no entity with kModel, so its hashes stand for a model version that the opened persistent
// store does not know.
const char* kOtherModel = R"({"version": "Other", "entities": [{"name": "Thing", "attributes": [{"name": "x", "type": "string"}]}]})";

// What one event holds, read back.
struct Held {
    // These defaults are also what a test sees when an event lacks the part in question; own, for
    // example, stays empty for an event without a revision.
    int16_t type = 0;
    int64_t globalCount = 0;
    std::string own;                              // "A:5"
    std::set<std::string> others;                 // "B:4"
    std::map<std::string, std::string> changes;   // gid -> "<type> text=<value> mood=<value>"
};

// Fixture holding a fresh store for each test, the builders that fill it and the readers that
// flatten it into comparable values.
class Compaction : public testing::Test {
public:
    void SetUp() override {
        modelPath = root.path() + "/Notes.json";
        // The temporary stream is closed at the end of this statement, so the model is completely
        // on disk before make() is given its path on the next lines.
        std::ofstream(modelPath) << kModel;
        Error error;
        mervion = MVNPersistentStoreMervion::make("MainStore", root.path() + "/Model.sqlite", modelPath, {}, &error);
        ASSERT_TRUE(mervion) << error.localizedDescription();
        store = eventfiles::leechedStore(root.path() + "/events");
        context = store->managedObjectContext();
        // The consolidator and the rebaser work on the same event store and the same persistent
        // store; what one of them saves is what the other and the readers then see.
        consolidator = MVNBaselineConsolidator::make(store);
        consolidator->setMervion(mervion);
        rebaser = MVNRebaser::make(store);
        rebaser->setMervion(mervion);
    }

    // Decides which store counts as local. With revisions A 5 and B 4, a baseline merged under "A"
    // owns A:5 and lists B:4 as another store, while under "C" it owns C:0 and lists both.
    void useLocalStore(const std::string& identifier) { store->setPersistentStoreIdentifier(identifier); }

    // Property list of a model's entity hashes, in the form events carry it. Both dereferences
    // expect valid JSON, which holds for the two constants above.
    std::string modelVersion(const char* text = kModel) {
        return *MVNEntityHashesPropertyList(*data::Model::fromJSON(text));
    }

    // Creates the identifier record on first use and returns the same one afterwards, so changes
    // in different events refer to one object. Keys here are the bare id while link() uses
    // "Note/n1"; using both helpers for the same id in one test would create two records.
    MVNGlobalIdentifierPtr gid(const std::string& id) {
        auto& record = gids[id];
        if (!record) record = eventfiles::globalIdentifier(*context, "Note", id);
        return record;
    }

    // On the context's queue. An event with its own revision and the other stores' revisions.
    MVNEventPtr make(const std::string& uid, int16_t type, const std::string& own, int64_t revision, int64_t count,
                     const std::vector<std::pair<std::string, int64_t>>& others = {}, double timestamp = 0) {
        // The type, revision and count go to the shared helper; what follows sets the parts these
        // tests look up or vary. A timestamp of 0 means that the helper's own choice stays. Each
        // event starts with the known model's version, which a test can overwrite afterwards.
        auto e = eventfiles::event(*context, type, own, revision, count, others);
        e->setUniqueIdentifier(uid);
        if (timestamp) e->setTimestamp(timestamp);
        e->setModelVersion(modelVersion());
        return e;
    }
    // Adds a change of a Note's attributes to an event. An empty value list is stored as an empty
    // list, which is how the deletes are written.
    MVNObjectChangePtr change(const MVNEventPtr& e, int16_t type, const std::string& id,
                              std::vector<std::pair<std::string, Value>> values = {}) {
        auto c = context->insert<MVNObjectChange>("MVNObjectChange");
        c->setType(type);
        c->setNameOfEntity("Note");
        c->setGlobalIdentifier(gid(id));
        c->setStoreModificationEvent(e);
        std::vector<MVNPropertyChangeValuePtr> list;
        for (auto& [name, value] : values) {
            auto v = std::make_shared<MVNPropertyChangeValue>(MVNPropertyChangeValue::Attribute, name);
            v->value = value;
            list.push_back(v);
        }
        c->setPropertyChangeValues(list);
        return c;
    }
    // A change of one to-many relationship of a note ("tags") or a tag ("notes").
    MVNObjectChangePtr link(const MVNEventPtr& e, int16_t type, const std::string& entity, const std::string& id,
                            const std::vector<std::string>& added, const std::vector<std::string>& removed = {}) {
        // The entity is part of the key, so a note and a tag with the same id get separate
        // records. Only the named side is written: a test that wants the inverse recorded calls
        // link() again for the other object, and leaving that call out is how one-sided links are
        // made.
        auto& record = gids[entity + "/" + id];
        if (!record) record = eventfiles::globalIdentifier(*context, entity, id);
        auto c = context->insert<MVNObjectChange>("MVNObjectChange");
        c->setType(type);
        c->setNameOfEntity(entity);
        c->setGlobalIdentifier(record);
        c->setStoreModificationEvent(e);
        auto v = std::make_shared<MVNPropertyChangeValue>(MVNPropertyChangeValue::ToMany, entity == "Note" ? "tags" : "notes");
        v->addedIdentifiers = MVNIdentifierSet(added.begin(), added.end());
        // Without removals the set stays unset rather than empty.
        if (!removed.empty()) v->removedIdentifiers = MVNIdentifierSet(removed.begin(), removed.end());
        c->setPropertyChangeValues({v});
        return c;
    }
    // The members of the to-many links of the baseline's changes: "Note/n1" -> "tea walk".
    std::map<std::string, std::string> baselineLinks() {
        std::map<std::string, std::string> out;
        context->performAndWait([&] {
            auto baseline = MVNStoreModificationEvent::fetchMostRecentBaselineStoreModificationEvent(*context);
            // Leaves the lambda only, so a history without a baseline reads back as an empty map.
            if (!baseline) return;
            for (const auto& c : baseline->objectChanges()) {
                // The sorted set makes the joined text independent of the order in which members
                // were stored. An object whose link has no members still gets an entry with an
                // empty text, which tells it apart from an object that is absent from the
                // baseline.
                std::set<std::string> members;
                for (const auto& v : c->propertyChangeValues().value_or(std::vector<MVNPropertyChangeValuePtr>{}))
                    for (const auto& member : v->addedIdentifiers.value_or(MVNIdentifierSet{}))
                        members.insert(member.string() ? *member.string() : "?");
                std::string text;
                for (const auto& m : members) text += (text.empty() ? "" : " ") + m;
                out[c->nameOfEntity().value_or("") + "/" + c->globalIdentifier()->globalIdentifier().value_or("")] = text;
            }
        });
        return out;
    }
    // Runs the body and the save in one block on the context's queue. A failed assertion here
    // marks the test as failed but returns from the lambda alone, not from the test.
    void build(const std::function<void()>& body) {
        context->performAndWait([&] {
            body();
            Error error;
            ASSERT_TRUE(context->save(&error)) << error.localizedDescription();
        });
    }

    // Each case of a table starts from an empty history.
    void rebuild(const std::function<void(Compaction&)>& make) {
        // Deletion and the new case go into a single save. held() is called from inside this
        // block, so the context has to accept a nested performAndWait. It returns a copy, which
        // makes it possible to delete events while looping over the result.
        build([&] {
            for (const auto& [uid, h] : held()) {
                (void)h;
                context->deleteObject(MVNStoreModificationEvent::fetchStoreModificationEventWithUniqueIdentifier(uid, *context));
            }
            for (auto& [id, record] : gids) context->deleteObject(record);
            // The map must be emptied before the next case is made, or gid() and link() would hand
            // out records that were just deleted.
            gids.clear();
            make(*this);
        });
    }

    // Copies every event into plain values keyed by unique identifier, so the results can be
    // compared off the queue and after later saves have changed the objects.
    std::map<std::string, Held> held() {
        std::map<std::string, Held> out;
        context->performAndWait([&] {
            data::FetchRequest request("MVNStoreModificationEvent");
            Error error;
            for (const auto& object : context->executeFetchRequest(request, &error)) {
                auto e = std::dynamic_pointer_cast<MVNStoreModificationEvent>(object);
                Held h;
                h.type = e->type();
                h.globalCount = e->globalCount();
                if (auto own = e->eventRevision())
                    h.own = own->persistentStoreIdentifier().value_or("") + ":" + std::to_string(own->revisionNumber());
                for (const auto& r : e->eventRevisionsOfOtherStores())
                    h.others.insert(r->persistentStoreIdentifier().value_or("") + ":" + std::to_string(r->revisionNumber()));
                for (const auto& c : e->objectChanges()) {
                    std::string text = std::to_string(c->type());
                    if (auto values = c->propertyChangeValues()) {
                        std::map<std::string, std::string> sorted;
                        // A string is shown as it is and other values as an integer, with -1 for a
                        // value that is neither. Sorting by property name gives a fixed text: type
                        // 100 with text "recent" and mood 3 reads "100 mood=3 text=recent".
                        for (const auto& v : *values) sorted[v->propertyName] = v->value.asString() ? *v->value.asString() : std::to_string(v->value.integerValue().value_or(-1));
                        for (const auto& [k, v] : sorted) text += " " + k + "=" + v;
                    }
                    // Keyed by identifier alone, so if one event held two changes of the same
                    // identifier, the one read last would be shown.
                    h.changes[*c->globalIdentifier()->globalIdentifier()] = text;
                }
                out[e->uniqueIdentifier()] = h;
            }
        });
        return out;
    }
    std::set<std::string> uids() {
        std::set<std::string> out;
        for (const auto& [uid, h] : held()) out.insert(uid);
        return out;
    }

    // Starts an asynchronous operation and waits for its completion. The callback writes to this
    // function's locals by reference, so it must not run after the wait has ended. An empty result
    // means success, hence the ASSERT_FALSE around calls that should succeed.
    template <class F>
    auto wait(F start) {
        bool done = false;
        std::optional<Error> result;
        start([&](std::optional<Error> e) {
            // The result is stored before the flag is raised, so whoever sees done also has the
            // final result.
            result = e;
            done = true;
        });
        eventfiles::waitFor(done);
        return result;
    }
    std::optional<Error> consolidate() { return wait([&](auto d) { consolidator->consolidateBaselineWithCompletion(d); }); }
    std::optional<Error> rebase() { return wait([&](auto d) { rebaser->rebaseWithCompletion(d); }); }
    std::optional<Error> dropPreceding() {
        return wait([&](auto d) { rebaser->deleteEventsPreceedingBaselineWithCompletion(d); });
    }
    // Waits by itself because this completion delivers a bool, not the optional error that wait()
    // collects.
    bool shouldRebase() {
        bool done = false, answer = false;
        rebaser->shouldRebaseWithCompletion([&](bool a) {
            answer = a;
            done = true;
        });
        eventfiles::waitFor(done);
        return answer;
    }

    // Declared first and therefore destroyed last, after the stores and contexts whose files lie
    // under its path.
    testsupport::TempDataRoot root;
    std::string modelPath;
    std::shared_ptr<MVNPersistentStoreMervion> mervion;
    std::shared_ptr<MVNEventStore> store;
    std::shared_ptr<data::Context> context;
    std::shared_ptr<MVNBaselineConsolidator> consolidator;
    std::shared_ptr<MVNRebaser> rebaser;
    // Identifier records of the current history, shared by gid() and link() under different key
    // forms.
    std::map<std::string, MVNGlobalIdentifierPtr> gids;
};

using Insert = std::vector<std::pair<std::string, Value>>;
// Event types, kept apart from the quoted "A" and "B" in the tests, which are store identifiers:
// make("b1", B, "A", 3, 5) is a baseline written by store A.
constexpr int16_t B = MVNStoreModificationEventTypeBaseline, S = MVNStoreModificationEventTypeSave,
                  M = MVNStoreModificationEventTypeMerge;
// Change types. They appear as numbers in the text held() returns, where an insert reads as 100.
constexpr int16_t I = MVNObjectChangeTypeInsert, U = MVNObjectChangeTypeUpdate, D = MVNObjectChangeTypeDelete;

}  // namespace

// Consolidation ------------------------------------------------------------------------------------------------

TEST_F(Compaction, RedundantBaselinesGoAndConcurrentOnesMergeIntoTheMostRecent) {
    // One history with the local store to run under and the baseline expected to survive. The
    // expected own and others apply to each surviving event, and no case leaves more than one.
    struct Case {
        const char* name;
        std::function<void(Compaction&)> build;
        std::string local;
        std::set<std::string> kept;  // "new" for the merged baseline's fresh identifier
        std::string own;
        std::set<std::string> others;
    };
    const std::vector<Case> cases = {
        {"none", [](Compaction&) {}, "A", {}, "", {}},
        {"one", [](Compaction& t) { t.make("b1", B, "A", 3, 5); }, "A", {"b1"}, "A:3", {}},
        {"older preceding",
         [](Compaction& t) {
             // Revision A 2 is below A 4 and B 1 equals B 1, so the newer baseline covers the old
             // one in every store and the old one is redundant.
             t.make("old", B, "A", 2, 3, {{"B", 1}});
             t.make("newer", B, "A", 4, 6, {{"B", 1}});
         },
         "A", {"newer"}, "A:4", {"B:1"}},
        {"equal sets, lower count goes",
         [](Compaction& t) {
             // With equal revisions the global count decides, 3 against 4. The lower one has the
             // later timestamp, 500 against 100, which shows that the count is weighed before the
             // time.
             t.make("low", B, "A", 2, 3, {{"B", 1}}, 500);
             t.make("high", B, "A", 2, 4, {{"B", 1}}, 100);
         },
         "A", {"high"}, "A:2", {"B:1"}},
        {"equal sets and counts, earlier goes",
         [](Compaction& t) {
             // Revisions and counts both tie here, so the timestamp is left to decide and 500
             // outlasts 100.
             t.make("early", B, "A", 2, 4, {{"B", 1}}, 100);
             t.make("late", B, "A", 2, 4, {{"B", 1}}, 500);
         },
         "A", {"late"}, "A:2", {"B:1"}},
        {"concurrent on A",
         [](Compaction& t) {
             // Neither baseline covers the other: the first is ahead on A, 5 to 3, and the second
             // on B, 4 to 2. The merged one takes the higher revision of each store, A 5 and B 4.
             // The first is the more recent by its count, 9 to 7, so its values win.
             auto a = t.make("a5b2", B, "A", 5, 9, {{"B", 2}});
             auto b = t.make("a3b4", B, "B", 4, 7, {{"A", 3}});
             t.change(a, I, "shared", {{"text", Value("recent")}});
             t.change(b, I, "shared", {{"text", Value("older")}, {"mood", Value(int64_t{3})}});
             t.change(b, I, "only-b", {{"text", Value("b")}});
         },
         "A", {"new"}, "A:5", {"B:4"}},
        {"concurrent on C",
         [](Compaction& t) {
             // The same pair seen from a store that neither baseline mentions. The local store
             // then owns revision 0, and A and B both move to the other stores.
             t.make("a5b2", B, "A", 5, 9, {{"B", 2}});
             t.make("a3b4", B, "B", 4, 7, {{"A", 3}});
         },
         "C", {"new"}, "C:0", {"A:5", "B:4"}},
        {"third preceding two concurrent",
         [](Compaction& t) {
             // The third baseline, at A 1 and B 1, is covered by each of the other two. It adds
             // nothing, and the result equals that of the pair alone.
             t.make("a5b2", B, "A", 5, 9, {{"B", 2}});
             t.make("a3b4", B, "B", 4, 7, {{"A", 3}});
             t.make("a1b1", B, "A", 1, 2, {{"B", 1}});
         },
         "A", {"new"}, "A:5", {"B:4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case is built before the identifiers are noted, so that a merged baseline can be
        // recognised by an identifier that was not there before.
        rebuild(c.build);
        useLocalStore(c.local);
        const std::set<std::string> before = uids();
        ASSERT_FALSE(consolidate());
        auto after = held();
        // Checked first because the loop below says nothing about missing events: with an empty
        // result it would run zero times and pass.
        ASSERT_EQ(after.size(), c.kept.size());
        for (const auto& [uid, h] : after) {
            if (c.kept.count("new")) EXPECT_FALSE(before.count(uid)) << uid << " kept its identifier";
            else EXPECT_TRUE(c.kept.count(uid)) << uid;
            EXPECT_EQ(h.own, c.own);
            EXPECT_EQ(h.others, c.others);
        }
        if (std::string(c.name) == "concurrent on A") {
            const Held& merged = after.begin()->second;
            // The merged baseline keeps the higher of the two counts, 9 and 7.
            EXPECT_EQ(merged.globalCount, 9);
            // The recent baseline's values win; what only the other has is added.
            EXPECT_EQ(merged.changes.at("shared"), "100 mood=3 text=recent");
            EXPECT_EQ(merged.changes.at("only-b"), "100 text=b");
        }
    }
}

TEST_F(Compaction, ABaselineOfAnUnknownModelStopsTheConsolidationWithEverythingKept) {
    useLocalStore("A");
    build([&] {
        // a5b2 covers "old" and is concurrent with a3b4, so with known models one would be deleted
        // and two merged. All three must remain, which means the redundant one is not lost either
        // when the model check fails.
        make("a5b2", B, "A", 5, 9, {{"B", 2}});
        make("a3b4", B, "B", 4, 7, {{"A", 3}})->setModelVersion(modelVersion(kOtherModel));
        make("old", B, "A", 1, 1);
    });
    auto error = consolidate();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, MVNErrorCodeUnknownModelVersion);
    EXPECT_EQ(uids(), (std::set<std::string>{"a5b2", "a3b4", "old"}));
}

// A value kept in a data file of its own is recorded with its change. The records of the changes that a
// redundant or an absorbed baseline takes with it go too; the merged baseline's change records the file it took.
TEST_F(Compaction, DataFileRecordsGoWithTheChangesOfTheBaselinesThatGo) {
    useLocalStore("A");
    // Builds a value that names a data file, the kind of value for which a file record is kept.
    const auto filed = [](const std::string& name, const std::string& file) {
        auto v = std::make_shared<MVNPropertyChangeValue>(MVNPropertyChangeValue::Attribute, name);
        v->value = Value(foundation::Bytes{1, 2, 3});
        v->filename = file;
        return v;
    };
    build([&] {
        // Each file shows one path. The recent n1 has no scan and takes f-taken from the
        // concurrent baseline. Both baselines have a scan for n2, so f-recent wins and f-absorbed
        // goes. f-redundant goes with "old", which A 5 covers.
        auto recent = make("a5b2", B, "A", 5, 9, {{"B", 2}});
        auto concurrent = make("a3b4", B, "B", 4, 7, {{"A", 3}});
        auto old = make("old", B, "A", 1, 1);
        change(recent, I, "n1", {{"text", Value("recent")}});
        change(recent, I, "n2", {{"text", Value("recent")}})->setPropertyChangeValues({filed("scan", "f-recent")});
        change(concurrent, I, "n1", {{"text", Value("older")}})->setPropertyChangeValues({filed("scan", "f-taken")});
        change(concurrent, I, "n2", {})->setPropertyChangeValues({filed("scan", "f-absorbed")});
        change(old, I, "n1", {})->setPropertyChangeValues({filed("scan", "f-redundant")});
    });
    ASSERT_FALSE(consolidate());
    // A multiset, so that a second record for the same file and change would show as a difference.
    // A record whose change is gone would read "none".
    std::multiset<std::string> records;  // "file:global identifier of its change"
    context->performAndWait([&] {
        Error error;
        for (const auto& object : context->executeFetchRequest(data::FetchRequest("MVNDataFile"), &error)) {
            auto record = std::dynamic_pointer_cast<MVNDataFile>(object);
            auto owner = record->objectChange();
            records.insert(record->filename().value_or("?") + ":" +
                           (owner ? owner->globalIdentifier()->globalIdentifier().value_or("?") : "none"));
        }
    });
    EXPECT_EQ(records, (std::multiset<std::string>{"f-recent:n2", "f-taken:n1"}));
}

// The rebase decision --------------------------------------------------------------------------------------------

TEST_F(Compaction, TheDecisionAndTheEstimateFollowTheirFigures) {
    // The value that stands for a count that could not be obtained. A failed event count leads to
    // a rebase, while a failed change count does not by itself.
    const uint64_t failed = MVNRebaser::kFailedCount;
    struct Decision {
        const char* name;
        bool hasBaseline, covers;
        uint64_t events, changes;
        float compaction;
        bool rebase;
    };
    // The rows sit on both sides of each limit. A baseline that is missing or does not cover the
    // stores means yes at once. Otherwise 50 events are not enough and 51 are, whatever the
    // compaction; below that, 499 changes are not enough and 500 are, provided the compaction is
    // high: 0.9 suffices, while exactly 0.5 fails even with 10000 changes.
    for (const auto& d : std::vector<Decision>{{"no baseline", false, false, 0, 0, 0, true},
                                               {"baseline of other stores", true, false, 1, 0, 0, true},
                                               {"50 events at exactly 0.5", true, true, 50, 10000, 0.5f, false},
                                               {"51 events", true, true, 51, 10000, 0.5f, true},
                                               {"499 changes at 0.9", true, true, 10, 499, 0.9f, false},
                                               {"500 changes at 0.9", true, true, 10, 500, 0.9f, true},
                                               {"failed event count", true, true, failed, 0, 0, true},
                                               {"failed change count", true, true, 1, failed, 0, false}}) {
        EXPECT_EQ(MVNRebaser::shouldRebase(d.hasBaseline, d.covers, d.events, d.changes, d.compaction), d.rebase) << d.name;
    }
    struct Estimate {
        uint64_t b, i, u, d;
        float compaction;
    };
    // The result stays between 0 and 1. A delete count of 50 against 100 gives 0.5, and against 10
    // it stops at 1. An entirely empty history gives 1, and a failed count gives 0, the figure
    // that argues least for a rebase.
    for (const auto& e : std::vector<Estimate>{{100, 0, 0, 0, 0.0f},
                                               {0, 10, 50, 10, 1.0f},
                                               {0, 0, 0, 0, 1.0f},
                                               {100, 0, 0, 50, 0.5f},
                                               {10, 0, 0, 50, 1.0f},  // more deletes than held: clamped
                                               {100, 0, failed, 0, 0.0f}}) {
        EXPECT_FLOAT_EQ(MVNRebaser::estimatedCompaction(e.b, e.i, e.u, e.d), e.compaction)
            << e.b << " " << e.i << " " << e.u << " " << e.d;
    }
}

TEST_F(Compaction, TheStoreAnswersTheDecisionFromItsCounts) {
    useLocalStore("A");
    // No baseline: yes whatever the counts.
    EXPECT_TRUE(shouldRebase());
    // The baseline counts as an event too, so 50 saves make 51 and cross the limit by one. The 150
    // changes stay well below 500, which leaves the event count as the sole reason. Deleting n0 to
    // n49 removes half of the 100 objects, hence the estimate of 0.5.
    build([&] {
        auto base = make("base", B, "A", 0, 0);
        for (int n = 0; n < 100; ++n) change(base, I, "n" + std::to_string(n), {{"mood", Value(int64_t{n})}});
        for (int n = 1; n <= 50; ++n) {
            auto save = make("s" + std::to_string(n), S, "A", n, n);
            change(save, D, "n" + std::to_string(n - 1));
        }
    });
    // 51 events, 150 changes.
    EXPECT_TRUE(shouldRebase());
    float compaction = -1;
    bool done = false;
    rebaser->estimateEventStoreCompactionFollowingRebaseWithCompletion([&](float c) {
        compaction = c;
        done = true;
    });
    eventfiles::waitFor(done);
    EXPECT_FLOAT_EQ(compaction, 0.5f);
    // Taking away one save brings the count from 51 back to 50, the highest that does not call for
    // a rebase.
    build([&] { context->deleteObject(MVNStoreModificationEvent::fetchStoreModificationEventWithUniqueIdentifier("s50", *context)); });
    // 50 events and fewer than 500 changes over a baseline that covers every store.
    EXPECT_FALSE(shouldRebase());
}

// Rebase ---------------------------------------------------------------------------------------------------------

TEST_F(Compaction, TheNewBaselineTakesTheSmallestUncoveredLatestCount) {
    useLocalStore("A");
    // An empty history has no uncovered revision to take a count from, so the answer is 0.
    EXPECT_EQ(rebaser->globalCountForNewBaseline(), 0);
    build([&] {
        // The baseline covers A up to 2 and B up to 3. The latest revisions beyond it are A 3 at
        // count 8 and B 4 at count 6, and the smaller count, 6, is taken.
        make("base", B, "A", 2, 4, {{"B", 3}});
        make("a3", S, "A", 3, 8);
        make("b4", S, "B", 4, 6);
    });
    EXPECT_EQ(rebaser->globalCountForNewBaseline(), 6);
    build([&] {
        context->deleteObject(MVNStoreModificationEvent::fetchStoreModificationEventWithUniqueIdentifier("a3", *context));
        context->deleteObject(MVNStoreModificationEvent::fetchStoreModificationEventWithUniqueIdentifier("b4", *context));
    });
    // A baseline that holds every store at or beyond its latest revision: 0, and the rebase changes nothing.
    EXPECT_EQ(rebaser->globalCountForNewBaseline(), 0);
    // Compares a dump of the store from before and after, which catches changes that the events'
    // identifiers alone would not reveal.
    const auto before = eventfiles::dump(*store);
    ASSERT_FALSE(rebase());
    EXPECT_EQ(eventfiles::dump(*store), before);
}

TEST_F(Compaction, RebasingFoldsEventsIntoTheBaselineChangeByChange) {
    useLocalStore("A");
    build([&] {
        auto base = make("base", B, "A", 0, 0);
        change(base, I, "kept", {{"text", Value("first")}, {"mood", Value(int64_t{1})}});
        change(base, I, "deleted-later", {{"text", Value("x")}});
        auto s1 = make("s1", S, "A", 1, 1);
        // This object is inserted in s1, updated in s2 and deleted in s3, so its whole life lies
        // within the folded range.
        change(s1, I, "made-and-gone", {{"text", Value("y")}});
        change(s1, U, "kept", {{"text", Value("second")}});
        change(s1, U, "orphan", {{"text", Value("nobody")}});
        auto s2 = make("s2", S, "A", 2, 2);
        change(s2, U, "made-and-gone", {{"mood", Value(int64_t{5})}});
        change(s2, D, "deleted-later");
        auto s3 = make("s3", S, "A", 3, 3);
        change(s3, D, "made-and-gone");
        // At count 4 this event lies past the cut at 3. It stays an event of its own, and store B
        // does not yet appear among the baseline's revisions.
        auto b1 = make("b1", M, "B", 1, 4, {{"A", 3}});
        change(b1, I, "from-b", {{"text", Value("b")}});
    });
    // The latest revisions the baseline lacks are A 3 (count 3) and B 1 (count 4): up to count 3 is folded.
    EXPECT_EQ(rebaser->globalCountForNewBaseline(), 3);
    ASSERT_FALSE(rebase());
    auto after = held();
    // The rebase extends the existing baseline, which keeps its identifier, unlike a consolidation
    // that merges concurrent baselines under a new one.
    EXPECT_EQ(uids(), (std::set<std::string>{"base", "b1"}));
    const Held& baseline = after.at("base");
    EXPECT_EQ(baseline.type, B);
    EXPECT_EQ(baseline.globalCount, 3);
    EXPECT_EQ(baseline.own, "A:3");
    EXPECT_TRUE(baseline.others.empty());
    // Insert, update, delete leaves nothing; an update of an object nobody inserted is dropped.
    EXPECT_EQ(baseline.changes, (std::map<std::string, std::string>{{"kept", "100 mood=1 text=second"}}));
    // One change is "kept" in the baseline and the other "from-b" in b1. The changes of the folded
    // events must be gone from the store, not merely detached.
    EXPECT_EQ(eventfiles::countOf(*store, "MVNObjectChange"), 2u);
}

// A store whose events past the baseline have a gap waits at the integration; the rebase leaves its waiting
// events (and those built over them) where they are and folds the rest, at every rebase.
TEST_F(Compaction, RebasingLeavesAWaitingStoresEventsOut) {
    useLocalStore("A");
    build([&] {
        make("base", B, "A", 0, 0);
        // Store F's first revision, 0, follows on directly and can be folded; it is the missing
        // revision 1 that holds up f2.
        change(make("f0", S, "F", 0, 1), I, "f-first", {{"text", Value("f0")}});
        change(make("f2", S, "F", 2, 2), U, "f-first", {{"text", Value("f2")}});  // F 1 never comes
        // a1 has count 3 and is folded although f2 at count 2 stays, so the count alone does not
        // decide what is folded.
        change(make("a1", S, "A", 1, 3), I, "from-a", {{"text", Value("a1")}});
        // Names F 2 among its revisions, so it has to wait for as long as f2 does.
        change(make("g0", M, "G", 0, 4, {{"F", 2}}), I, "from-g", {{"text", Value("g0")}});
    });
    ASSERT_FALSE(rebase());
    ASSERT_FALSE(rebase());
    EXPECT_EQ(uids(), (std::set<std::string>{"base", "f2", "g0"}));
    const Held baseline = held().at("base");
    // The baseline records F only up to 0. Recording F 2 would claim an update that was left out,
    // and "f-first" accordingly still has the text of f0.
    EXPECT_EQ(baseline.own, "A:1");
    EXPECT_EQ(baseline.others, (std::set<std::string>{"F:0"}));
    EXPECT_EQ(baseline.changes,
              (std::map<std::string, std::string>{{"f-first", "100 text=f0"}, {"from-a", "100 text=a1"}}));
    // Nothing further to fold while F 1 is missing.
    const auto before = eventfiles::dump(*store);
    ASSERT_FALSE(rebase());
    EXPECT_EQ(eventfiles::dump(*store), before);
}

TEST_F(Compaction, WithoutABaselineTheRebaseMakesOneAtRevisionZero) {
    useLocalStore("A");
    ASSERT_FALSE(rebase());
    auto after = held();
    // The new baseline's identifier is not known in advance, so the test relies on it being the
    // single event in the store.
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after.begin()->second.type, B);
    EXPECT_EQ(after.begin()->second.own, "A:0");
}

TEST_F(Compaction, AnInvalidChangeTypeStopsTheRebaseWithNothingChanged) {
    useLocalStore("A");
    build([&] {
        make("base", B, "A", 0, 0);
        auto s1 = make("s1", S, "A", 1, 1);
        // 400 matches no valid change type, and the rebase has to notice that before anything is
        // saved.
        change(s1, 400, "odd", {{"text", Value("?")}});
    });
    auto error = rebase();
    ASSERT_TRUE(error);
    EXPECT_NE(error->description.find("Invalid object change type"), std::string::npos);
    EXPECT_EQ(uids(), (std::set<std::string>{"base", "s1"}));
}

TEST_F(Compaction, DroppingPrecedingEventsSparesLaterOnesBaselinesAndUnfinishedOnes) {
    useLocalStore("A");
    build([&] {
        // The baseline covers A to 2 and B to 1. So a1, b1 and also a2, whose revision equals the
        // baseline's, are dropped, while a3 and b2 lie beyond it. b2 stays although its count 4 is
        // below the baseline's 5: the revision decides, not the count. "old-base" and "unfinished"
        // are covered by revision but spared for their type.
        make("base", B, "A", 2, 5, {{"B", 1}});
        make("old-base", B, "A", 1, 1);
        make("a1", S, "A", 1, 1);
        make("a2", M, "A", 2, 3);
        make("a3", S, "A", 3, 6);
        make("b1", S, "B", 1, 2);
        make("b2", S, "B", 2, 4);
        make("unfinished", MVNStoreModificationEventTypeIncomplete, "A", 1, 1);
    });
    ASSERT_FALSE(dropPreceding());
    EXPECT_EQ(uids(), (std::set<std::string>{"base", "old-base", "a3", "b2", "unfinished"}));
}

// A tag merged into another is deleted; a note that a concurrent save linked to it, and one linked while it was
// gone, must not keep the link in the baseline, or a tag made again under that name later is linked to them by
// a full integration on the devices that already hold it, and on no other.
TEST_F(Compaction, RebasingDropsLinksToObjectsTheFoldDeletedOrNeverHeld) {
    useLocalStore("A");
    build([&] {
        auto base = make("base", B, "A", 0, 0);
        // Each link is recorded on both sides here, as separate changes of the note and of the
        // tag.
        link(base, I, "Note", "n1", {"tea"});
        link(base, I, "Tag", "tea", {"n1"});
        link(base, I, "Tag", "walk", {});
        // A links a new note to tea and walk, not knowing that B merges tea into walk.
        auto a1 = make("a1", S, "A", 1, 1);
        link(a1, I, "Note", "b9", {"tea", "walk"});
        link(a1, U, "Tag", "tea", {"b9"});
        link(a1, U, "Tag", "walk", {"b9"});
        auto b1 = make("b1", S, "B", 0, 2);
        // B moves n1 from tea to walk and deletes tea without knowing of b9, so nothing in this
        // event takes tea out of b9's tags. The fold has to do that itself when it reaches the
        // delete.
        link(b1, U, "Note", "n1", {"walk"}, {"tea"});
        link(b1, U, "Tag", "walk", {"n1"});
        link(b1, D, "Tag", "tea", {});
        // A links another note to the tea it still holds, then B makes tea again for a third note.
        auto a2 = make("a2", S, "A", 2, 3);
        // Tea is gone at this point of the fold, so n2 keeps an empty link and the update of tea
        // is dropped. Otherwise the tea made in b2 would gain n2 as a member.
        link(a2, I, "Note", "n2", {"tea"});
        link(a2, U, "Tag", "tea", {"n2"});
        auto b2 = make("b2", S, "B", 1, 4);
        link(b2, I, "Tag", "tea", {"n3"});
        link(b2, I, "Note", "n3", {"tea"});
        // Has no changes but moves A's latest count from 3 to 5. The smallest uncovered count is
        // then B's 4, so b2 is folded as well; without this event the cut would fall at 3 and tea
        // would not be made again.
        make("a3", S, "A", 3, 5);
    });
    EXPECT_EQ(rebaser->globalCountForNewBaseline(), 4);
    ASSERT_FALSE(rebase());
    EXPECT_EQ(baselineLinks(), (std::map<std::string, std::string>{
                                   {"Note/n1", "walk"}, {"Note/b9", "walk"}, {"Note/n2", ""}, {"Note/n3", "tea"},
                                   {"Tag/tea", "n3"}, {"Tag/walk", "b9 n1"}}));
}

// A note's link that only the note's side recorded (the tag's change lost the member when the save could not
// name the note): the tag's delete must still take it out of the baseline, as replaying the events does.
TEST_F(Compaction, ADeletedTagLeavesNoLinkThatOnlyTheOtherSideRecorded) {
    useLocalStore("A");
    build([&] {
        auto base = make("base", B, "A", 0, 0);
        // Tea is inserted without members and no later change of it names n1, so looking through
        // the tag's own record would not find the note that links to it.
        link(base, I, "Tag", "tea", {});
        auto a1 = make("a1", S, "A", 1, 1);
        link(a1, I, "Note", "n1", {"tea"});
        auto a2 = make("a2", S, "A", 2, 2);
        link(a2, D, "Tag", "tea", {});
        make("a3", S, "A", 3, 3);
    });
    ASSERT_FALSE(rebase());
    // Tea itself is absent because its insert and delete cancel out. The note stays, with an empty
    // link.
    EXPECT_EQ(baselineLinks(), (std::map<std::string, std::string>{{"Note/n1", ""}}));
}

// The same from every side a link can be recorded on, and at the delete itself: a tag made again later in the
// fold keeps only the links made to it afterwards.
TEST_F(Compaction, ADeleteTakesItsObjectOutOfEveryLinkWhicheverSideRecordedIt) {
    // A history and the links the baseline should hold after a single rebase.
    struct Case {
        const char* name;
        std::function<void(Compaction&)> build;
        std::map<std::string, std::string> links;
    };
    const std::vector<Case> cases = {
        {"only the note's side, in the baseline",
         [](Compaction& t) {
             // The link is already in the baseline before the fold starts, so the delete has to
             // reach changes that no folded event touches.
             auto base = t.make("base", B, "A", 0, 0);
             t.link(base, I, "Tag", "tea", {});
             t.link(base, I, "Note", "n1", {"tea"});
             t.link(t.make("a1", S, "A", 1, 1), D, "Tag", "tea", {});
         },
         {{"Note/n1", ""}}},
        {"only the tag's side, the note deleted",
         [](Compaction& t) {
             // The mirror image: the note's own change lists no tags, and only the surviving tag
             // still names the deleted note.
             auto base = t.make("base", B, "A", 0, 0);
             t.link(base, I, "Tag", "tea", {"n1"});
             t.link(base, I, "Note", "n1", {});
             t.link(t.make("a1", S, "A", 1, 1), D, "Note", "n1", {});
         },
         {{"Tag/tea", ""}}},
        {"linked and deleted in one save",
         [](Compaction& t) {
             auto base = t.make("base", B, "A", 0, 0);
             t.link(base, I, "Tag", "tea", {});
             // The link and the delete belong to the same event, so the delete must also clear
             // links recorded alongside it and not just those from earlier events.
             auto a1 = t.make("a1", S, "A", 1, 1);
             t.link(a1, I, "Note", "n1", {"tea"});
             t.link(a1, D, "Tag", "tea", {});
         },
         {{"Note/n1", ""}}},
        {"deleted and made again",
         [](Compaction& t) {
             // Tea exists again at the end of the fold, so a final check for missing objects would
             // leave n1's old link in place. It must go when a2 is folded, while n2's link from a3
             // stays. Tag/tea is empty because that link was recorded on the note's side alone.
             auto base = t.make("base", B, "A", 0, 0);
             t.link(base, I, "Tag", "tea", {});
             t.link(t.make("a1", S, "A", 1, 1), I, "Note", "n1", {"tea"});
             t.link(t.make("a2", S, "A", 2, 2), D, "Tag", "tea", {});
             auto a3 = t.make("a3", S, "A", 3, 3);
             t.link(a3, I, "Tag", "tea", {});
             t.link(a3, I, "Note", "n2", {"tea"});
         },
         {{"Note/n1", ""}, {"Note/n2", "tea"}, {"Tag/tea", ""}}},
    };
    useLocalStore("A");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's events and identifier records first, so the baseline that the
        // last rebase extended does not carry over.
        rebuild(c.build);
        ASSERT_FALSE(rebase());
        EXPECT_EQ(baselineLinks(), c.links);
    }
}
