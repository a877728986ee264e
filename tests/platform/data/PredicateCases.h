/*
 * Supplies a small object graph and tables of predicate formats with the objects each should
 * match, so that different ways of evaluating predicates can be held to the same answers. A caller
 * builds the graph with makePredicateGraph, passes it to recordPredicateCases for the record
 * table, and takes the label table from labelPredicateCases. Expected results are uids for records
 * and names for labels. The values in the graph and the expectations depend on each other, so
 * changing one means rechecking the other.
 */
#pragma once
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/data/Predicate.h"

// The objects that the predicate table runs over, made through a caller's maker (plain objects, or objects of
// a context), and the table itself: every predicate form the app and the sync engine use.
struct PredicateGraph {
    // The two details aren't kept here; they are reached through their records.
    data::ObjectPtr a, b, c, work, sleep, tricky, trickyLookalike;
    std::vector<data::ObjectPtr> records() const { return {a, b, c}; }
    std::vector<data::ObjectPtr> labels() const { return {work, sleep, tricky, trickyLookalike}; }
};

// Graph and cases both take dates from here, so boundaries compare exactly: b is made at 100, and
// "date > at(100)" therefore matches only c.
inline foundation::Date predicateDate(double seconds) { return foundation::Date::fromReferenceInterval(1000 + seconds); }

// The maker gets an entity name, "Label", "Record" or "Detail", and must return an object that
// accepts the keys set below. Nothing is saved here; that is left to the caller.
inline PredicateGraph makePredicateGraph(const std::function<data::ObjectPtr(const char*)>& make) {
    using foundation::Value;
    PredicateGraph g;
    auto label = [&](const char* name, int count) {
        auto l = make("Label");
        l->setValueForKey("name", name);
        l->setValueForKey("count", count);
        return l;
    };
    // Weight is deliberately left unset: "weight == nil" expects all three records, "weight > 0"
    // none, and its negation all three again.
    auto record = [&](const char* uid, double seconds, int level, bool flagged) {
        auto r = make("Record");
        r->setValueForKey("uid", uid);
        r->setValueForKey("date", predicateDate(seconds));
        r->setValueForKey("level", level);
        r->setValueForKey("flagged", flagged);
        return r;
    };
    // Photo is a Value rather than a string so that a detail can be given none.
    auto detail = [&](const char* note, Value photo, double lat, double lon) {
        auto d = make("Detail");
        d->setValueForKey("note", note);
        d->setValueForKey("photo", photo);
        d->setValueForKey("lat", lat);
        d->setValueForKey("lon", lon);
        return d;
    };
    g.work = label("work", 1);
    g.sleep = label("Sleep", 2);
    // This name holds the SQL wildcards % and _, a quote, and the LIKE wildcards * and ?. Read as
    // a pattern it also matches the next label, with * taking x and ? taking y, so a missing
    // escape shows up as an extra result.
    g.tricky = label("50%_off'*?", 0);
    g.trickyLookalike = label("50%_off'xy", 0);
    g.a = record("a", 0, 3, false);
    g.b = record("b", 100, 7, true);
    g.c = record("c", 200, 10, false);
    // The accent and capital separate the comparison options: "CAFE" is found with [cd] but not
    // without, and [d] alone still fails on case.
    auto d1 = detail("Caf\u00e9 au lait", Value("p1.jpg"), 10, 20);
    auto d2 = detail("tea", Value(), -1, -1);
    g.a->setObjectForKey("detail", d1);
    d2->setObjectForKey("record", g.b);  // the inverse end sets the other side
    // Links are made from either end on purpose. The outcome is that a has both work and Sleep, b
    // has Sleep only, and c has neither labels nor a detail, which gives label counts of 2, 1 and
    // 0.
    g.a->addObjectForKey("labels", g.work);
    g.a->addObjectForKey("labels", g.sleep);
    g.sleep->addObjectForKey("records", g.b);
    return g;
}

// Expected is a set, so the order in which matches are returned plays no part.
struct PredicateCase {
    std::string format;
    // Values for the placeholders in format, taken in turn or picked by number, as in %2$@.
    std::vector<data::PredicateArgument> args;
    std::set<std::string> expected;
};

// Some arguments are objects of g itself, such as g.work or g.sleep, so the cases must be run over
// the same graph that was passed in.
inline std::vector<PredicateCase> recordPredicateCases(const PredicateGraph& g) {
    using data::ObjectPtr;
    using foundation::Value;
    auto at = predicateDate;
    // Most rows can be worked out from levels 3, 7 and 10 and dates 0, 100 and 200 for a, b and c.
    // "level < 5 || level > 8", for instance, keeps a and c.
    return {
        {"level == 7", {}, {"b"}},
        {"level = %d", {3}, {"a"}},
        {"level != %d", {7}, {"a", "c"}},
        {"level < 7", {}, {"a"}},
        {"level <= 7", {}, {"a", "b"}},
        {"level > 3", {}, {"b", "c"}},
        {"level >= %@", {7}, {"b", "c"}},
        {"level => 7 && level =< 7", {}, {"b"}},
        {"level IN %@", {Value::array({3, 10})}, {"a", "c"}},
        {"date >= %@ && date <= %@", {at(50), at(200)}, {"b", "c"}},
        {"(date >= %@ AND date <= %@)", {at(0), at(100)}, {"a", "b"}},
        {"date > %@", {at(100)}, {"c"}},
        {"flagged == TRUE", {}, {"b"}},
        {"flagged = NO", {}, {"a", "c"}},
        {"uid IN %@", {Value::array({"a", "c"})}, {"a", "c"}},
        {"uid IN {'a', \"b\"}", {}, {"a", "b"}},
        {"uid BEGINSWITH 'b'", {}, {"b"}},
        {"uid LIKE[c] 'C'", {}, {"c"}},
        {"detail.note BEGINSWITH 'Caf'", {}, {"a"}},
        {"detail.note CONTAINS[cd] %@", {"CAFE"}, {"a"}},
        {"detail.note CONTAINS %@", {"CAFE"}, {}},
        {"detail.note ENDSWITH 'tea'", {}, {"b"}},
        {"detail.note LIKE[cd] 'cafe*'", {}, {"a"}},
        {"detail.note LIKE 't?a'", {}, {"b"}},
        {"detail.note LIKE[d] 'CAF*'", {}, {}},
        // Through a missing to-one every comparison is false, NIL ones too; NOT turns that around.
        {"detail.photo != NIL", {}, {"a"}},
        {"detail.photo == nil", {}, {"b"}},
        {"NOT (detail.photo != NULL)", {}, {"b", "c"}},
        {"detail.lon != %@ AND detail.lat != %@", {-1, -1}, {"a"}},
        {"detail.record.uid == 'a'", {}, {"a"}},
        {"detail == nil", {}, {"c"}},
        {"detail != nil", {}, {"a", "b"}},
        {"ANY labels.name == 'work'", {}, {"a"}},
        {"ANY labels IN %@", {std::vector<ObjectPtr>{g.sleep}}, {"a", "b"}},
        {"ANY labels == %@", {g.work}, {"a"}},
        {"SUBQUERY(labels, $x, $x.name == %@).@count > 0", {"work"}, {"a"}},
        {"SUBQUERY(labels, $x, $x.name == %@).@count > 0 OR SUBQUERY(labels, $x, $x.name == %@).@count > 0",
         {"nothing", "Sleep"}, {"a", "b"}},
        {"labels.@count == 0", {}, {"c"}},
        {"labels.@count >= 2", {}, {"a"}},
        {"SELF IN %@", {std::vector<ObjectPtr>{g.a, g.c}}, {"a", "c"}},
        {"SELF IN %@", {std::vector<data::ObjectID>{}}, {}},
        {"self == %@", {g.b}, {"b"}},
        // A list mixing an object and a value: the objects match by identity, the rest of the format still holds.
        {"SELF IN %@ AND level == 7", {data::PredicateArgument::list({g.b, "x"})}, {"b"}},
        {"NOT (SELF IN %@)", {std::vector<ObjectPtr>{g.a}}, {"b", "c"}},
        {"%K == %@", {"uid", "b"}, {"b"}},
        {"%K BEGINSWITH %@", {"detail.note", "te"}, {"b"}},
        {"TRUEPREDICATE", {}, {"a", "b", "c"}},
        {"FALSEPREDICATE", {}, {}},
        {"(level < 5 OR level > 8) && uid != 'c'", {}, {"a"}},
        {"level < 5 || level > 8", {}, {"a", "c"}},
        {"!(level < 5)", {}, {"b", "c"}},
        {"NOT (weight > 0)", {}, {"a", "b", "c"}},
        {"self.uid == [cd]%@", {"A"}, {"a"}},
        {"uid ==[c] 'B'", {}, {"b"}},
        {"uid == %2$@ OR uid == %1$@", {"a", "b"}, {"a", "b"}},
        {"weight == nil", {}, {"a", "b", "c"}},
        {"weight > 0", {}, {}},
    };
}

// No graph is needed, as these arguments are only strings and dates.
inline std::vector<PredicateCase> labelPredicateCases() {
    auto at = predicateDate;
    // In the row with two ANY clauses, each may be met by a different record. Sleep has records at
    // 0 and 100: the one at 100 meets the lower bound of 50, and both meet the upper bound of 150.
    // The label work has only the record at 0, which fails the lower bound.
    return {
        {"name like[cd] %@", {"SLEEP"}, {"Sleep"}},
        {"name like[cd] %@", {"s*"}, {"Sleep"}},
        {"name like[cd] %@", {"*"}, {"work", "Sleep", "50%_off'*?", "50%_off'xy"}},
        {"name == %@", {"50%_off'*?"}, {"50%_off'*?"}},
        // Unescaped, the stars and question marks of a name are wildcards; escaped, they are the name.
        {"name like[cd] %@", {"50%_off'*?"}, {"50%_off'*?", "50%_off'xy"}},
        {"name like[cd] %@", {data::escapeLikePattern("50%_off'*?")}, {"50%_off'*?"}},
        {"name CONTAINS '%_'", {}, {"50%_off'*?", "50%_off'xy"}},
        {"count > 0 AND (ANY records.date >= %@ ) AND (ANY records.date <= %@)", {at(50), at(150)}, {"Sleep"}},
        {"ANY records.detail.note == 'tea'", {}, {"Sleep"}},
        {"records.@count == 0", {}, {"50%_off'*?", "50%_off'xy"}},
    };
}
