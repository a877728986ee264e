#include "platform/data/Predicate.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/platform/data/TestModel.h"

namespace {

using data::ObjectPtr;
using data::PredicateArgument;
using foundation::Date;
using foundation::Value;

// Objects outside any context: the evaluation rules do not depend on where the values come from.
class PredicateTest : public testing::Test {
protected:
    void SetUp() override {
        model = data::Model::fromJSON(kTestModelJSON);
        ASSERT_TRUE(model);
        work = label("work", 1);
        sleep = label("Sleep", 2);
        tricky = label("50%_off'*?", 0);
        trickyLookalike = label("50%_off'xy", 0);
        a = record("a", 0, 3, false);
        b = record("b", 100, 7, true);
        c = record("c", 200, 10, false);
        auto d1 = detail("Caf\u00e9 au lait", Value("p1.jpg"), 10, 20);
        auto d2 = detail("tea", Value(), -1, -1);
        a->setObjectForKey("detail", d1);
        d2->setObjectForKey("record", b);  // the inverse end sets the other side
        a->addObjectForKey("labels", work);
        a->addObjectForKey("labels", sleep);
        sleep->addObjectForKey("records", b);
        records = {a, b, c};
        labels = {work, sleep, tricky, trickyLookalike};
    }

    // Related objects hold each other; unlinking them (inverses follow) lets them go.
    void TearDown() override {
        for (const auto& r : records) {
            r->setObjectForKey("detail", nullptr);
            r->setObjectsForKey("labels", {});
        }
    }

    ObjectPtr make(const char* entity) { return data::ManagedObject::makeObject(model->entityNamed(entity)); }
    ObjectPtr record(const char* uid, double seconds, int level, bool flagged) {
        auto r = make("Record");
        r->setValueForKey("uid", uid);
        r->setValueForKey("date", Date::fromReferenceInterval(1000 + seconds));
        r->setValueForKey("level", level);
        r->setValueForKey("flagged", flagged);
        return r;
    }
    ObjectPtr detail(const char* note, Value photo, double lat, double lon) {
        auto d = make("Detail");
        d->setValueForKey("note", note);
        d->setValueForKey("photo", photo);
        d->setValueForKey("lat", lat);
        d->setValueForKey("lon", lon);
        return d;
    }
    ObjectPtr label(const char* name, int count) {
        auto l = make("Label");
        l->setValueForKey("name", name);
        l->setValueForKey("count", count);
        return l;
    }

    std::set<std::string> matching(const std::vector<ObjectPtr>& objects, const std::string& key,
                                   const std::string& format, const std::vector<PredicateArgument>& args) {
        foundation::Error error;
        auto predicate = data::Predicate::parse(format, args, &error);
        EXPECT_TRUE(predicate) << format << ": " << error.localizedDescription();
        std::set<std::string> names;
        if (!predicate) return names;
        for (const auto& object : objects)
            if (predicate->evaluate(object)) names.insert(*object->valueForKey(key).asString());
        return names;
    }

    std::shared_ptr<const data::Model> model;
    ObjectPtr a, b, c, work, sleep, tricky, trickyLookalike;
    std::vector<ObjectPtr> records, labels;
};

Date at(double seconds) { return Date::fromReferenceInterval(1000 + seconds); }

TEST_F(PredicateTest, RecordFormsGiveTheRightObjects) {
    struct Case {
        std::string format;
        std::vector<PredicateArgument> args;
        std::set<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"level == 7", {}, {"b"}},
        {"level = %d", {3}, {"a"}},
        {"level != %d", {7}, {"a", "c"}},
        {"level < 7", {}, {"a"}},
        {"level <= 7", {}, {"a", "b"}},
        {"level > 3", {}, {"b", "c"}},
        {"level >= %@", {7}, {"b", "c"}},
        {"level => 7 && level =< 7", {}, {"b"}},
        {"date >= %@ && date <= %@", {at(50), at(200)}, {"b", "c"}},
        {"(date >= %@ AND date <= %@)", {at(0), at(100)}, {"a", "b"}},
        {"flagged == TRUE", {}, {"b"}},
        {"flagged = NO", {}, {"a", "c"}},
        {"uid IN %@", {Value::array({"a", "c"})}, {"a", "c"}},
        {"uid IN {'a', \"b\"}", {}, {"a", "b"}},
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
        {"ANY labels.name == 'work'", {}, {"a"}},
        {"ANY labels IN %@", {std::vector<ObjectPtr>{sleep}}, {"a", "b"}},
        {"ANY labels == %@", {work}, {"a"}},
        {"SUBQUERY(labels, $x, $x.name == %@).@count > 0", {"work"}, {"a"}},
        {"SUBQUERY(labels, $x, $x.name == %@).@count > 0 OR SUBQUERY(labels, $x, $x.name == %@).@count > 0",
         {"nothing", "Sleep"}, {"a", "b"}},
        {"labels.@count == 0", {}, {"c"}},
        {"labels.@count >= 2", {}, {"a"}},
        {"SELF IN %@", {std::vector<ObjectPtr>{a, c}}, {"a", "c"}},
        {"SELF IN %@", {std::vector<data::ObjectID>{}}, {}},
        {"self == %@", {b}, {"b"}},
        {"NOT (SELF IN %@)", {std::vector<ObjectPtr>{a}}, {"b", "c"}},
        {"%K == %@", {"uid", "b"}, {"b"}},
        {"%K BEGINSWITH %@", {"detail.note", "te"}, {"b"}},
        {"TRUEPREDICATE", {}, {"a", "b", "c"}},
        {"FALSEPREDICATE", {}, {}},
        {"(level < 5 OR level > 8) && uid != 'c'", {}, {"a"}},
        {"level < 5 || level > 8", {}, {"a", "c"}},
        {"!(level < 5)", {}, {"b", "c"}},
        {"self.uid == [cd]%@", {"A"}, {"a"}},
        {"uid ==[c] 'B'", {}, {"b"}},
        {"uid == %2$@ OR uid == %1$@", {"a", "b"}, {"a", "b"}},
        {"weight == nil", {}, {"a", "b", "c"}},
        {"weight > 0", {}, {}},
    };
    for (const auto& test : cases) EXPECT_EQ(matching(records, "uid", test.format, test.args), test.expected) << test.format;
}

TEST_F(PredicateTest, LabelFormsAndEscapedLikePatterns) {
    EXPECT_EQ(matching(labels, "name", "name like[cd] %@", {"SLEEP"}), std::set<std::string>{"Sleep"});
    EXPECT_EQ(matching(labels, "name", "name like[cd] %@", {"s*"}), std::set<std::string>{"Sleep"});
    EXPECT_EQ(matching(labels, "name", "name like[cd] %@", {"*"}).size(), 4u);
    EXPECT_EQ(matching(labels, "name", "name == %@", {"50%_off'*?"}), std::set<std::string>{"50%_off'*?"});
    // Unescaped, the stars and question marks of a name are wildcards; escaped, they are the name.
    EXPECT_EQ(matching(labels, "name", "name like[cd] %@", {"50%_off'*?"}),
              (std::set<std::string>{"50%_off'*?", "50%_off'xy"}));
    EXPECT_EQ(matching(labels, "name", "name like[cd] %@", {data::escapeLikePattern("50%_off'*?")}),
              std::set<std::string>{"50%_off'*?"});
    EXPECT_EQ(matching(labels, "name", "count > 0 AND (ANY records.date >= %@ ) AND (ANY records.date <= %@)",
                       {at(50), at(150)}),
              std::set<std::string>{"Sleep"});
    EXPECT_EQ(matching(labels, "name", "ANY records.detail.note == 'tea'", {}), std::set<std::string>{"Sleep"});
}

TEST(LikeTest, WildcardsEscapesAndFolding) {
    struct Case {
        const char* text;
        const char* pattern;
        foundation::CompareOptions options;
        bool expected;
    };
    using O = foundation::CompareOptions;
    const Case cases[] = {
        {"work", "work", O::None, true},       {"work", "WORK", O::None, false},
        {"work", "WORK", O::CaseInsensitive, true}, {"Caf\u00e9", "cafe", O::CaseAndDiacriticInsensitive, true},
        {"Caf\u00e9", "cafe", O::CaseInsensitive, false}, {"workout", "work*", O::None, true},
        {"work", "work*", O::None, true},      {"wor", "work*", O::None, false},
        {"abc", "a?c", O::None, true},         {"ac", "a?c", O::None, false},
        {"a\U0001F600c", "a?c", O::None, true}, {"a*c", "a\\*c", O::None, true},
        {"abc", "a\\*c", O::None, false},      {"a?", "a\\?", O::None, true},
        {"ab", "a\\?", O::None, false},        {"a\\b", "a\\\\b", O::None, true},
        {"100%", "100%", O::None, true},       {"1000", "100%", O::None, false},
        {"a_c", "a_c", O::None, true},         {"abc", "a_c", O::None, false},
        {"", "*", O::None, true},              {"", "?", O::None, false},
        {"mississippi", "*iss*ppi", O::None, true},
    };
    for (const auto& test : cases)
        EXPECT_EQ(data::likeMatches(test.text, test.pattern, test.options), test.expected)
            << test.text << " LIKE " << test.pattern;
    EXPECT_EQ(data::escapeLikePattern("a*b?c\\d%_'"), "a\\*b\\?c\\\\d%_'");
}

TEST(PredicateParseTest, MalformedFormatsGiveErrors) {
    const std::vector<std::pair<std::string, std::vector<PredicateArgument>>> cases = {
        {"level ==", {}},
        {"level == %@", {}},
        {"(level == 1", {}},
        {"level LIKEE 2", {}},
        {"name == 'unterminated", {}},
        {"level == 1 AND", {}},
        {"SUBQUERY(labels, x, x == 1).@count > 0", {}},
        {"level == 1 level", {}},
        {"name ==[z] 'a'", {}},
        {"%K == 1", {7}},
        {"level == %d", {"seven"}},
        {"level == 5%", {}},
    };
    for (const auto& [format, args] : cases) {
        foundation::Error error;
        EXPECT_FALSE(data::Predicate::parse(format, args, &error)) << format;
        EXPECT_EQ(error.code, data::InvalidPredicate) << format;
    }
}

}  // namespace
