/*
 * Runs object, count, dictionary and values fetches against a small saved graph and checks that
 * they agree with each other, with pending changes counted or left out. Each test builds rows in a
 * context, usually saves them, then asks again from the same context or from a new one that holds
 * only what the store gives it. The expected sets come from the shared predicate cases or are
 * written out by hand. The later tests compare values read directly from rows with what the
 * objects of the same fetch hold, then cover subentities, prefetching and lazily made to-one
 * targets. A new context matters wherever a test must see stored rows or count registered objects,
 * since objects already in a context would hide the difference.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "tests/platform/data/PredicateCases.h"
#include "tests/platform/data/StoreFixture.h"

namespace {

using data::ObjectPtr;
using foundation::Value;

// Helpers for the tests below. The graph builders return the objects of one context, and the table
// check here is run with a graph taken from the context it queries.
class FetchTest : public StoreFixture {
protected:
    // Reduces a result to a set, so row order does not matter and a row returned twice would go
    // unnoticed. The value at the key must be a string on each object, because the result of
    // asString is dereferenced without a check.
    std::set<std::string> names(const std::vector<ObjectPtr>& objects, const std::string& key) {
        std::set<std::string> out;
        for (const auto& object : objects) out.insert(*object->valueForKey(key).asString());
        return out;
    }
    // Runs both predicate tables in one context, matching records by uid and labels by name. The
    // what text and the predicate format appear in a failure, since one call covers many cases.
    void expectTable(const std::shared_ptr<data::Context>& ctx, const PredicateGraph& graph, const std::string& what) {
        for (const auto& test : recordPredicateCases(graph))
            EXPECT_EQ(names(fetch(ctx, request("Record", test.format, test.args)), "uid"), test.expected)
                << what << ": " << test.format;
        for (const auto& test : labelPredicateCases())
            EXPECT_EQ(names(fetch(ctx, request("Label", test.format, test.args)), "name"), test.expected)
                << what << ": " << test.format;
    }
    // Only inserts the graph. Nothing reaches the store until the caller saves, which lets a test
    // query the unsaved state first.
    PredicateGraph graphIn(const std::shared_ptr<data::Context>& ctx) {
        return makePredicateGraph([&](const char* entity) { return ctx->insertNewObject(entity); });
    }
    // The graph as a fresh context sees it, looked up by name.
    PredicateGraph graphFetchedIn(const std::shared_ptr<data::Context>& ctx) {
        // Records and labels share one map, so a label named like a record's uid would replace it.
        // A name that was not fetched gives a null pointer through operator[], not a failure here.
        std::map<std::string, ObjectPtr> byName;
        for (const auto& r : fetch(ctx, request("Record"))) byName[*r->valueForKey("uid").asString()] = r;
        for (const auto& l : fetch(ctx, request("Label"))) byName[*l->valueForKey("name").asString()] = l;
        PredicateGraph g;
        g.a = byName["a"], g.b = byName["b"], g.c = byName["c"];
        g.work = byName["work"], g.sleep = byName["Sleep"];
        // These names hold pattern characters such as % and *, but the map compares whole strings,
        // so the two lookalikes stay apart.
        g.tricky = byName["50%_off'*?"], g.trickyLookalike = byName["50%_off'xy"];
        return g;
    }
};

// The same table runs three times: over inserted objects, over the same objects once saved, and
// over rows read through a second coordinator. The answers must not depend on which of these holds
// the data.
TEST_F(FetchTest, PredicateTableOnPendingChangesThenOnSavedData) {
    auto graph = graphIn(context);
    expectTable(context, graph, "unsaved");
    save(context);
    expectTable(context, graph, "saved, same context");
    // Another coordinator on the file: nothing but the saved rows.
    auto other = contextOn(openCoordinator());
    expectTable(other, graphFetchedIn(other), "saved, another coordinator");
}

TEST_F(FetchTest, PendingChangesCountUnlessLeftOut) {
    graphIn(context);
    save(context);
    // The graph is looked up again after the save, and the edits below are made on these objects
    // and left unsaved, so the store keeps the old values for the rest of the test.
    auto graph = graphFetchedIn(context);
    graph.b->setValueForKey("level", 3);             // an update moves b into "level < 5"
    context->deleteObject(graph.a);                  // a pending delete leaves
    auto d = context->insertNewObject("Record");     // an unsaved insert arrives
    d->setValueForKey("uid", "d");
    d->setValueForKey("level", 1);

    // Saved levels are below 5 for a, 7 for b and 10 for c. With b changed to 3, a deleted and d
    // inserted at 1, the pending view gives b and d, while the saved view still gives only a.
    auto low = request("Record", "level < 5");
    EXPECT_EQ(names(fetch(context, low), "uid"), (std::set<std::string>{"b", "d"}));
    low.includesPendingChanges = false;
    EXPECT_EQ(names(fetch(context, low), "uid"), (std::set<std::string>{"a"}));
    // A predicate through a relationship is judged in memory over the saved rows too.
    auto labelled = request("Record", "ANY labels.name == 'Sleep'");
    EXPECT_EQ(names(fetch(context, labelled), "uid"), (std::set<std::string>{"b"}));
    labelled.includesPendingChanges = false;
    EXPECT_EQ(names(fetch(context, labelled), "uid"), (std::set<std::string>{"a", "b"}));
    // Left out, pending changes count at no step of a key path.
    graph.a->setValueForKey("uid", "z");
    auto back = request("Record", "detail.record.uid == 'a'");
    back.includesPendingChanges = false;
    EXPECT_EQ(fetch(context, back).size(), 1u);
    back.includesPendingChanges = true;
    EXPECT_TRUE(fetch(context, back).empty());
    foundation::Error error;
    // A count follows the pending state as well: three saved records, less the deleted a, plus the
    // inserted d.
    EXPECT_EQ(context->countForFetchRequest(request("Record"), &error), 3u);  // b, c, d
}

// The predicate reads a value on the detail, so a change there must alter which records match,
// although the records themselves are unchanged.
TEST_F(FetchTest, ARelatedObjectsPendingChangeMovesARowInOrOut) {
    graphIn(context);
    save(context);
    auto other = contextOn(coordinator);
    auto graph = graphFetchedIn(other);
    // The [cd] option ignores case and accents, so 'cafe' matches the saved note "Café au lait" on
    // a but not "tea" on b.
    auto cafe = request("Record", "detail.note BEGINSWITH[cd] 'cafe'");
    EXPECT_EQ(names(fetch(other, cafe), "uid"), std::set<std::string>{"a"});
    // Only the details change; the records themselves stay as saved.
    graph.a->objectForKey("detail")->setValueForKey("note", "water");
    graph.b->objectForKey("detail")->setValueForKey("note", "Caf\u00e9 cr\u00e8me");
    // Guards the setup: if the record were marked as changed, the next fetch could pass just by
    // looking at changed records.
    EXPECT_FALSE(graph.a->hasChanges());
    EXPECT_EQ(names(fetch(other, cafe), "uid"), std::set<std::string>{"b"});
    foundation::Error error;
    EXPECT_EQ(other->countForFetchRequest(request("Record", "detail.note == 'water'"), &error), 1u);
    // The saved notes still decide here, so a matches again until the save below makes b the
    // answer for a new context too.
    cafe.includesPendingChanges = false;
    EXPECT_EQ(names(fetch(other, cafe), "uid"), std::set<std::string>{"a"});
    save(other);
    EXPECT_EQ(names(fetch(contextOn(coordinator), request("Record", "detail.note BEGINSWITH[cd] 'cafe'")), "uid"),
              std::set<std::string>{"b"});
}

// Checks ordering and windows over unsaved rows, saved rows in the same context, and rows read by
// a new context. Two rows share level 7, so the second sort key has to decide between them.
TEST_F(FetchTest, SortLimitOffsetAndCount) {
    const std::vector<std::pair<std::string, int>> rows = {{"Emma", 3}, {"adam", 7}, {"\u00c9lise", 7}, {"bob", 1}};
    for (const auto& [uid, level] : rows) {
        auto r = context->insertNewObject("Record");
        r->setValueForKey("uid", uid);
        r->setValueForKey("level", level);
    }
    auto check = [&](const std::string& what) {
        auto r = request("Record");
        // Level runs downward, then uid upward without regard to case or accents. Élise therefore
        // sorts as "elise", after adam and before the lower levels of Emma and bob. A plain byte
        // comparison would not be a fair test of this, as É lies beyond the ASCII letters.
        r.sortDescriptors = {{"level", false, {}}, {"uid", true, foundation::CompareOptions::CaseAndDiacriticInsensitive}};
        std::vector<std::string> order;
        for (const auto& o : fetch(context, r)) order.push_back(*o->valueForKey("uid").asString());
        EXPECT_EQ(order, (std::vector<std::string>{"adam", "\u00c9lise", "Emma", "bob"})) << what;
        // The window is cut after sorting: skipping adam and taking two leaves Élise and Emma.
        r.fetchOffset = 1;
        r.fetchLimit = 2;
        order.clear();
        for (const auto& o : fetch(context, r)) order.push_back(*o->valueForKey("uid").asString());
        EXPECT_EQ(order, (std::vector<std::string>{"\u00c9lise", "Emma"})) << what;
        // The predicate drops bob at level 1 before the limit applies, so the first remaining row
        // upward is Emma at 3. Limiting first would have picked bob and then lost him.
        auto byLevel = request("Record", "level > 1");
        byLevel.sortDescriptors = {{"level", true, {}}};
        byLevel.fetchLimit = 1;
        auto first = fetch(context, byLevel);
        // A failed ASSERT leaves only this lambda, not the whole test, so the later calls to check
        // still run. It also keeps first[0] from being read on an empty result.
        ASSERT_EQ(first.size(), 1u) << what;
        EXPECT_EQ(first[0]->valueForKey("uid"), Value("Emma")) << what;
        foundation::Error error;
        EXPECT_EQ(context->countForFetchRequest(request("Record", "level == 7"), &error), 2u) << what;
        // Three rows have a level of at least 3. The offset removes one and the limit of 5 does
        // not bind, so the count is 2: counting respects the window.
        auto window = request("Record", "level >= 3");
        window.fetchOffset = 1;
        window.fetchLimit = 5;
        EXPECT_EQ(context->countForFetchRequest(window, &error), 2u) << what;
    };
    check("unsaved");
    save(context);
    check("saved");
    auto other = contextOn(coordinator);
    // The lambda reaches context through the fixture, so replacing the member points the next
    // check at the new context without any other change.
    context = other;
    check("fresh context");
    foundation::Error error;
    // An unknown entity gives the kNotFound marker and an error code, which keeps a failed count
    // apart from a true count of zero.
    EXPECT_EQ(context->countForFetchRequest(request("Nothing"), &error), data::kNotFound);
    EXPECT_EQ(error.code, data::InvalidFetchRequest);
}

TEST_F(FetchTest, DictionaryResultsWithMinAndMax) {
    auto empty = request("Record");
    empty.propertiesToFetch = {{"minDate", "min", "date"}, {"maxDate", "max", "date"}};
    foundation::Error error;
    // With no records, the aggregates still give one row, but the minDate key is absent from it.
    // The same request is used again below once rows exist.
    auto none = context->executeDictionaryFetch(empty, &error);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_FALSE(none[0].find("minDate"));
    // The dates go in out of order, so neither the first nor the last inserted row can pass for
    // the minimum or maximum.
    for (double seconds : {50.0, 10.0, 90.0}) {
        auto r = context->insertNewObject("Record");
        r->setValueForKey("date", predicateDate(seconds));
        // The cast gives the uid "50"; std::to_string on the double itself would give "50.000000".
        r->setValueForKey("uid", std::to_string(static_cast<int>(seconds)));
    }
    context->insertNewObject("Record");  // no date: left out of min and max
    save(context);
    auto rows = context->executeDictionaryFetch(empty, &error);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].get("minDate"), Value(predicateDate(10)));
    EXPECT_EQ(rows[0].get("maxDate"), Value(predicateDate(90)));

    // Without aggregates there is one dictionary for each matching row. The predicate leaves out
    // the record without a date, and the sort puts 10 first and 90 last.
    auto plain = request("Record", "date != nil");
    plain.propertiesToFetch = {{"", "", "uid"}};
    plain.sortDescriptors = {{"date", true, {}}};
    auto list = context->executeDictionaryFetch(plain, &error);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].get("uid"), Value("10"));
    EXPECT_EQ(list[2].get("uid"), Value("90"));
}

// Values read straight from the store must be what the objects of the same fetch hold, whether the store
// judges the predicate itself or the objects are fetched and read.
TEST_F(FetchTest, ValuesFetchReadsWhatTheObjectsHold) {
    using Row = std::vector<Value>;
    using Rows = std::map<std::string, Row>;  // by uid, the first path
    auto graph = graphIn(context);
    save(context);
    // Takes the request by value, so adding paths does not alter the caller's copy. The first path
    // must give a string, as it becomes the map key, and emplace keeps the first row if a uid
    // comes twice. The callback's comma expression ends in true, which keeps the read going.
    auto valuesOf = [&](const std::shared_ptr<data::Context>& ctx, data::FetchRequest r,
                        const std::vector<std::string>& paths = {"uid", "detail.lat", "level"}) {
        for (const auto& path : paths) r.propertiesToFetch.push_back({"", "", path});
        Rows rows;
        foundation::Error error;
        EXPECT_TRUE(ctx->executeValuesFetch(r, [&](const Row& row) { return rows.emplace(*row[0].asString(), row), true; }, &error));
        EXPECT_EQ(error.code, 0);
        return rows;
    };
    // Builds the same columns, in the same order as the default paths above, by walking the
    // objects. A missing detail becomes an empty Value, which is what the values fetch must give
    // for a path that leads nowhere.
    auto objectsOf = [&](const std::shared_ptr<data::Context>& ctx, const data::FetchRequest& r) {
        Rows rows;
        for (const auto& object : fetch(ctx, r)) {
            auto detail = object->objectForKey("detail");
            rows[*object->valueForKey("uid").asString()] = {object->valueForKey("uid"),
                                                           detail ? detail->valueForKey("lat") : Value(),
                                                           object->valueForKey("level")};
        }
        return rows;
    };
    for (const auto& test : recordPredicateCases(graph)) {
        // Each side gets its own new context, so neither read can lean on objects loaded by the
        // other or by an earlier case.
        auto fresh = contextOn(coordinator);
        EXPECT_EQ(valuesOf(fresh, request("Record", test.format, test.args)),
                  objectsOf(contextOn(coordinator), request("Record", test.format, test.args)))
            << test.format;
    }
    // A record without a detail has nothing at the path through it; a relationship gives no value.
    auto all = valuesOf(contextOn(coordinator), request("Record"));
    EXPECT_EQ(all["c"], (Row{Value("c"), Value(), Value(10)}));
    EXPECT_EQ(all["b"], (Row{Value("b"), Value(-1.0), Value(7)}));
    EXPECT_EQ(valuesOf(contextOn(coordinator), request("Record", "uid == 'a'"), {"uid", "detail"}),
              (Rows{{"a", {Value("a"), Value()}}}));

    // Read by the store: no object is made.
    auto reader = contextOn(coordinator);
    EXPECT_EQ(valuesOf(reader, request("Record", "detail.lat != -1")),
              objectsOf(contextOn(coordinator), request("Record", "detail.lat != -1")));
    // This is what shows that the rows came straight from the store: the equal values above could
    // also be had by loading objects, but that would leave them registered in reader.
    EXPECT_TRUE(reader->registeredObjects().empty());
    // A path over two to-ones joins twice, also where the first target has none onward.
    auto twoHops = valuesOf(reader, request("Record"), {"uid", "detail.record.uid", "detail.record.detail.lat"});
    EXPECT_TRUE(reader->registeredObjects().empty());
    Rows throughObjects;
    auto objectReader = contextOn(coordinator);
    for (const auto& object : fetch(objectReader, request("Record"))) {
        auto detail = object->objectForKey("detail");
        auto back = detail ? detail->objectForKey("record") : nullptr;
        auto again = back ? back->objectForKey("detail") : nullptr;
        throughObjects[*object->valueForKey("uid").asString()] = {
            object->valueForKey("uid"), back ? back->valueForKey("uid") : Value(), again ? again->valueForKey("lat") : Value()};
    }
    EXPECT_EQ(twoHops, throughObjects);
    // The path from b goes to its detail and back to b, so the uid is its own and the lat is -1.
    // For c the first step already has no target, yet the row must stay, with empty values for
    // both paths.
    EXPECT_EQ(twoHops["b"], (Row{Value("b"), Value("b"), Value(-1.0)}));
    EXPECT_EQ(twoHops["c"], (Row{Value("c"), Value(), Value()}));
    // Pending changes count: an unsaved record and an unsaved change show, as in an object fetch.
    auto extra = reader->insertNewObject("Record");
    extra->setValueForKey("uid", "d");
    extra->setValueForKey("level", 1);
    auto changed = fetch(reader, request("Record", "uid == 'c'"));
    ASSERT_EQ(changed.size(), 1u);
    changed[0]->setValueForKey("level", 2);
    EXPECT_EQ(valuesOf(reader, request("Record", "level < 5")), objectsOf(reader, request("Record", "level < 5")));
    // The three are a from the store, the unsaved d at 1 and c moved from 10 to 2. Only b, at 7,
    // stays outside. The count keeps the comparison above from passing on two equally wrong
    // results.
    EXPECT_EQ(valuesOf(reader, request("Record", "level < 5")).size(), 3u);

    // The row callback stops the read; expressions are refused.
    int seen = 0;
    foundation::Error error;
    auto first = request("Record");
    first.propertiesToFetch = {{"", "", "uid"}};
    // Returning false ends the read after one row, yet the fetch still reports success: stopping
    // early is not an error.
    EXPECT_TRUE(contextOn(coordinator)->executeValuesFetch(first, [&](const Row&) { return ++seen, false; }, &error));
    EXPECT_EQ(seen, 1);
    first.propertiesToFetch = {{"m", "max", "level"}};
    EXPECT_FALSE(context->executeValuesFetch(first, [&](const Row&) { return true; }, &error));
    EXPECT_EQ(error.code, data::InvalidFetchRequest);
}

// Sorted reads and paths through a to-many give, row for row, what the objects of the same fetch hold, read
// by the store (no object made) or through objects when the store cannot (a text sort, pending changes).
TEST_F(FetchTest, ValuesFetchSortsAndFollowsAToMany) {
    using Row = std::vector<Value>;
    auto graph = graphIn(context);
    auto parent = context->insertNewObject("Task");
    parent->setValueForKey("title", "p");
    std::vector<ObjectPtr> children;
    // The titles are not in alphabetical order and one child is a Photo among Tasks, so a sorted
    // list or one that skips an entity would show up below.
    for (const char* title : {"z", "a", "m"}) {
        auto child = context->insertNewObject(std::string(title) == "a" ? "Photo" : "Task");
        child->setValueForKey("title", title);
        children.push_back(child);
    }
    parent->setObjectsForKey("children", children);
    save(context);
    // A to-many's list is compared as a set where it has no order.
    auto unordered = [](Row row) {
        for (auto& value : row)
            if (auto* list = value.asArray())
                std::sort(list->begin(), list->end(), [](const Value& a, const Value& b) { return *a.asString() < *b.asString(); });
        return row;
    };
    // Unlike the helper in the previous test, this keeps rows in a vector, so the order in which
    // they arrive is part of the comparison.
    auto valuesOf = [&](const std::shared_ptr<data::Context>& ctx, data::FetchRequest r, const std::vector<std::string>& paths) {
        for (const auto& path : paths) r.propertiesToFetch.push_back({"", "", path});
        std::vector<Row> rows;
        foundation::Error error;
        EXPECT_TRUE(ctx->executeValuesFetch(r, [&](const Row& row) { return rows.push_back(unordered(row)), true; }, &error));
        EXPECT_EQ(error.code, 0);
        return rows;
    };
    auto objectsOf = [&](const std::shared_ptr<data::Context>& ctx, const data::FetchRequest& r,
                         const std::function<Row(const ObjectPtr&)>& read) {
        std::vector<Row> rows;
        for (const auto& object : fetch(ctx, r)) rows.push_back(unordered(read(object)));
        return rows;
    };
    auto recordRow = [](const ObjectPtr& record) {
        foundation::Array names;
        for (const auto& label : record->objectsForKey("labels")) names.push_back(label->valueForKey("name"));
        auto detail = record->objectForKey("detail");
        return Row{record->valueForKey("uid"), Value(names), detail ? detail->valueForKey("note") : Value()};
    };
    const std::vector<std::string> recordPaths = {"uid", "labels.name", "detail.note"};

    struct Case {
        const char* what;
        std::vector<data::SortDescriptor> sort;
        std::string format;
        std::vector<std::string> expectedOrder;
    };
    // Each case carries its expected order as well as being compared with the objects, so both
    // reads getting the sort wrong in the same way would still fail. In the second case levels
    // rise from a to b (7) to c (10), so the date key never has to break a tie.
    const std::vector<Case> cases = {
        {"newest first", {{"date", false, {}}}, "", {"c", "b", "a"}},
        {"by level, then date", {{"level", true, {}}, {"date", true, {}}}, "", {"a", "b", "c"}},
        {"a to-many in the predicate", {{"date", true, {}}}, "ANY labels.name == 'Sleep'", {"a", "b"}},
        {"a text sort (through objects)", {{"uid", false, {}}}, "", {"c", "b", "a"}},
    };
    for (const auto& test : cases) {
        auto r = request("Record", test.format);
        r.sortDescriptors = test.sort;
        auto reader = contextOn(coordinator);
        const auto rows = valuesOf(reader, r, recordPaths);
        EXPECT_EQ(rows, objectsOf(contextOn(coordinator), r, recordRow)) << test.what;
        std::vector<std::string> order;
        for (const auto& row : rows) order.push_back(*row[0].asString());
        EXPECT_EQ(order, test.expectedOrder) << test.what;
    }
    auto byDate = request("Record");
    byDate.sortDescriptors = {{"date", true, {}}};
    auto reader = contextOn(coordinator);
    // In the sorted list "Sleep" comes before "work", as capitals precede small letters in byte
    // order. For c the empty to-many gives an empty array, while the missing to-one gives an empty
    // Value: the two must not be mixed up.
    EXPECT_EQ(valuesOf(reader, byDate, recordPaths),
              (std::vector<Row>{{Value("a"), Value(foundation::Array{Value("Sleep"), Value("work")}), Value("Caf\u00e9 au lait")},
                                {Value("b"), Value(foundation::Array{Value("Sleep")}), Value("tea")},
                                {Value("c"), Value(foundation::Array{}), Value()}}));
    EXPECT_TRUE(reader->registeredObjects().empty());

    // An ordered to-many (its members' column says who belongs) keeps its order, subentities included.
    auto items = request("Item", "title == 'p'");
    auto childRow = [](const ObjectPtr& item) {
        foundation::Array titles;
        for (const auto& child : item->objectsForKey("children")) titles.push_back(child->valueForKey("title"));
        return Row{item->valueForKey("title"), Value(titles)};
    };
    std::vector<Row> stored;
    foundation::Error error;
    items.propertiesToFetch = {{"", "", "title"}, {"", "", "children.title"}};
    // The rows are stored as they come, without the sorting helper, because here the order z, a, m
    // is the thing being tested.
    EXPECT_TRUE(contextOn(coordinator)->executeValuesFetch(items, [&](const Row& row) { return stored.push_back(row), true; }, &error));
    EXPECT_EQ(stored, (std::vector<Row>{{Value("p"), Value(foundation::Array{Value("z"), Value("a"), Value("m")})}}));
    items.propertiesToFetch.clear();
    EXPECT_EQ(fetch(contextOn(coordinator), items).size(), 1u);
    EXPECT_EQ(childRow(fetch(contextOn(coordinator), items)[0]), stored[0]);

    // Pending changes count: a label added and not saved shows in its record's list, the order still kept.
    auto changing = contextOn(coordinator);
    auto c = fetch(changing, request("Record", "uid == 'c'"));
    ASSERT_EQ(c.size(), 1u);
    auto work = fetch(changing, request("Label", "name == 'work'"));
    ASSERT_EQ(work.size(), 1u);
    c[0]->addObjectForKey("labels", work[0]);
    // The byDate request can be used again because valuesOf added its paths to a copy. Dates put c
    // last, so its new label is looked for in row 2.
    const auto pending = valuesOf(changing, byDate, recordPaths);
    ASSERT_EQ(pending.size(), 3u);
    EXPECT_EQ(pending[2], (Row{Value("c"), Value(foundation::Array{Value("work")}), Value()}));
    EXPECT_EQ(pending, objectsOf(changing, byDate, recordRow));
}

// An abstract parent entity has no rows of its own, so a fetch on Item finds something only
// through its subentities. Both the unsaved and the saved state must agree on that.
TEST_F(FetchTest, SubentitiesIncludedOrLeftOut) {
    auto task = context->insertNewObject("Task");
    task->setValueForKey("title", "t");
    auto photo = context->insertNewObject("Photo");
    photo->setValueForKey("title", "p");
    photo->setValueForKey("size", 12);
    // Inserting the abstract entity gives a null object, so nothing extra joins the rows counted
    // below.
    EXPECT_FALSE(context->insertNewObject("Item"));  // abstract
    auto check = [&](const std::string& what) {
        EXPECT_EQ(names(fetch(context, request("Item")), "title"), (std::set<std::string>{"t", "p"})) << what;
        auto onlyItems = request("Item");
        onlyItems.includesSubentities = false;
        EXPECT_TRUE(fetch(context, onlyItems).empty()) << what;
        EXPECT_EQ(names(fetch(context, request("Photo", "size == 12")), "title"), std::set<std::string>{"p"}) << what;
        auto tasks = request("Task");
        tasks.includesSubentities = false;
        EXPECT_EQ(names(fetch(context, tasks), "title"), std::set<std::string>{"t"}) << what;
    };
    check("unsaved");
    save(context);
    context = contextOn(coordinator);
    check("saved");
}

}  // namespace

namespace {

TEST_F(FetchTest, PrefetchingLoadsRelatedObjects) {
    graphIn(context);
    save(context);
    auto other = contextOn(coordinator);
    auto plain = fetch(other, request("Record", "uid == 'a'"));
    ASSERT_EQ(plain.size(), 1u);
    // Without prefetching, the detail reached through the primitive accessor is still an unloaded
    // fault. This is the baseline for the second half of the test.
    EXPECT_TRUE(plain[0]->primitiveObjectForKey("detail")->isFault());

    auto third = contextOn(coordinator);
    auto r = request("Record", "uid IN {'a', 'b'}");
    // The second path goes through the labels back to their records, so it tests a nested step and
    // one that meets objects already loaded.
    r.relationshipKeyPathsForPrefetching = {"detail", "labels.records"};
    auto records = fetch(third, r);
    ASSERT_EQ(records.size(), 2u);
    size_t loaded = 0;
    for (const auto& object : third->registeredObjects()) {
        EXPECT_FALSE(object->isFault()) << object->objectID().URIRepresentation();
        ++loaded;
    }
    // Six in all: a and b, their two details, and the labels Sleep and work. The path back from
    // the labels adds nothing new, and no object may remain a fault.
    EXPECT_EQ(loaded, 2u + 2u + 2u);  // the records, their details, their labels (records a and b are among them)
}

// A fetched record's detail is made only when asked for; whatever reaches it first (the key-value accessor, a
// relink, a delete rule, a child context, the committed values) meets the one detail of the row.
TEST_F(FetchTest, ToOnesOfFetchedRowsActAsTheirTargets) {
    for (const char* uid : {"a", "b", "c", "d", "e"}) {
        auto r = context->insertNewObject("Record");
        r->setValueForKey("uid", uid);
        auto d = context->insertNewObject("Detail");
        d->setValueForKey("note", std::string("of ") + uid);
        r->setObjectForKey("detail", d);
    }
    save(context);
    auto fresh = [&] { return contextOn(coordinator); };
    // Uses EXPECT because an ASSERT cannot return from a lambda that gives a value. A missing row
    // therefore comes back as null, after the failure has been recorded.
    auto one = [&](const std::shared_ptr<data::Context>& ctx, const char* entity, const std::string& format) {
        auto found = fetch(ctx, request(entity, format));
        EXPECT_EQ(found.size(), 1u) << format;
        return found.empty() ? nullptr : found[0];
    };

    auto ctx = fresh();
    auto a = one(ctx, "Record", "uid == 'a'");
    EXPECT_EQ(ctx->registeredObjects().size(), 1u);  // no placeholder for the detail
    // The detail is fetched on its own before the record's relationship is read. Both routes must
    // then give the same object, or edits made through one would not be seen through the other.
    auto detailOfA = one(ctx, "Detail", "note == 'of a'");
    EXPECT_EQ(a->objectForKey("detail"), detailOfA);
    EXPECT_EQ(detailOfA->objectForKey("record"), a);

    // Relinking unlinks the old target on both sides, in memory and in the store.
    auto b = one(ctx, "Record", "uid == 'b'");
    auto replacement = ctx->insertNewObject("Detail");
    b->setObjectForKey("detail", replacement);
    // The committed value is the target from before the relink, even though b's detail was not
    // read earlier. It must be the old detail with its note, already cut loose from b.
    auto committed = b->committedValuesForKeys({"detail"});
    ASSERT_TRUE(committed["detail"].object);
    EXPECT_EQ(committed["detail"].object->valueForKey("note"), Value("of b"));
    EXPECT_EQ(committed["detail"].object->objectForKey("record"), nullptr);
    // The cascade of c's delete reaches its untouched detail.
    ctx->deleteObject(one(ctx, "Record", "uid == 'c'"));
    // A child sees d's detail without the parent having touched it.
    auto d = one(ctx, "Record", "uid == 'd'");
    auto child = childOf(ctx);
    // The child looks d up by id before the save, so it has to resolve the detail through a parent
    // that has not made that object yet.
    auto dInChild = child->existingObjectWithID(d->objectID(), nullptr);
    ASSERT_TRUE(dInChild && dInChild->objectForKey("detail"));
    EXPECT_EQ(dInChild->objectForKey("detail")->valueForKey("note"), Value("of d"));
    save(ctx);

    // Everything is read again in a new context to show that the relink and the cascade reached
    // the store. The record e, never touched, must still have its own detail.
    auto after = fresh();
    EXPECT_EQ(one(after, "Detail", "note == 'of b'")->objectForKey("record"), nullptr);
    EXPECT_EQ(one(after, "Record", "uid == 'b'")->objectForKey("detail")->objectID(), replacement->objectID());
    EXPECT_TRUE(fetch(after, request("Detail", "note == 'of c'")).empty());
    EXPECT_EQ(one(after, "Record", "uid == 'e'")->objectForKey("detail")->valueForKey("note"), Value("of e"));
}

}  // namespace
