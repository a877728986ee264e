/*
 * Parses predicate format strings, evaluates them on objects held in memory, and compares the
 * names of the matching objects with the set each case expects. The fixture builds its graph of
 * records and labels from the test model with no store or context, and the shared case tables are
 * run over that graph. The LIKE matcher and the pattern escaping are called directly on plain
 * strings, and malformed formats have to end in an error instead of a predicate.
 */
#include "platform/data/Predicate.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/platform/data/PredicateCases.h"
#include "tests/platform/data/TestModel.h"

namespace {

using data::ObjectPtr;
using data::PredicateArgument;

// Objects outside any context: the evaluation rules do not depend on where the values come from.
class PredicateTest : public testing::Test {
protected:
    void SetUp() override {
        model = data::Model::fromJSON(kTestModelJSON);
        // A fatal failure leaves SetUp here, before the lambda below dereferences the model.
        ASSERT_TRUE(model);
        graph = makePredicateGraph(
            [&](const char* entity) { return data::ManagedObject::makeObject(model->entityNamed(entity)); });
    }

    // Related objects hold each other; unlinking them (inverses follow) lets them go.
    void TearDown() override {
        for (const auto& r : graph.records()) {
            r->setObjectForKey("detail", nullptr);
            r->setObjectsForKey("labels", {});
        }
    }

    // Gives the `key` strings of the objects that match. Being a set, the result ignores the order
    // of `objects`, and two matches with the same string count once.
    std::set<std::string> matching(const std::vector<ObjectPtr>& objects, const std::string& key,
                                   const std::string& format, const std::vector<PredicateArgument>& args) {
        foundation::Error error;
        auto predicate = data::Predicate::parse(format, args, &error);
        // EXPECT, since an ASSERT cannot be used in a function that returns a value. A format that
        // does not parse is reported and gives an empty set, so the caller's loop goes on to its
        // next case.
        EXPECT_TRUE(predicate) << format << ": " << error.localizedDescription();
        std::set<std::string> names;
        if (!predicate) return names;
        // The string is dereferenced unchecked, so `key` has to name a string attribute that is
        // set on each matching object.
        for (const auto& object : objects)
            if (predicate->evaluate(object)) names.insert(*object->valueForKey(key).asString());
        return names;
    }

    std::shared_ptr<const data::Model> model;
    PredicateGraph graph;
};

TEST_F(PredicateTest, RecordFormsGiveTheRightObjects) {
    for (const auto& test : recordPredicateCases(graph))
        EXPECT_EQ(matching(graph.records(), "uid", test.format, test.args), test.expected) << test.format;
}

TEST_F(PredicateTest, LabelFormsAndEscapedLikePatterns) {
    for (const auto& test : labelPredicateCases())
        EXPECT_EQ(matching(graph.labels(), "name", test.format, test.args), test.expected) << test.format;
}

TEST(LikeTest, WildcardsEscapesAndFolding) {
    struct Case {
        const char* text;
        const char* pattern;
        foundation::CompareOptions options;
        bool expected;
    };
    using O = foundation::CompareOptions;
    // `?` takes one whole character, not one byte: the emoji is four bytes in UTF-8 and still
    // matches "a?c". `*` may take nothing, as in "work" against "work*". `%` and `_` are plain
    // text here, so "1000" does not match "100%". In "mississippi" the two stars of "*iss*ppi"
    // take "m" and "issi".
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
    // Just `*`, `?` and the backslash gain a backslash; `%`, `_` and the quote pass through, as
    // they mean nothing to the matcher.
    EXPECT_EQ(data::escapeLikePattern("a*b?c\\d%_'"), "a\\*b\\?c\\\\d%_'");
}

TEST(PredicateParseTest, MalformedFormatsGiveErrors) {
    // Among the less obvious ones: `%@` with no argument left, a `%K` given a number where a key
    // belongs, a `%d` given a string, and words left over after a complete comparison.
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
        // A new error for each case, so that a code left by an earlier one cannot satisfy the
        // check.
        foundation::Error error;
        EXPECT_FALSE(data::Predicate::parse(format, args, &error)) << format;
        EXPECT_EQ(error.code, data::InvalidPredicate) << format;
    }
}

}  // namespace
