/*
 * Checks how tags are split between a positive and a negative page and put in order, first on
 * figures written by hand and then on figures loaded from a saved diary. A figure holds a tag's
 * name, the sum of its levels and the number of its records; average and score follow from the two
 * numbers. The store test also has the database file added up by SQL, which gives the loaded
 * figures an independent measure.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/core/model/MoodTag.h"
#include "app/statistics/MoodTopTagRanking.h"
#include "tests/support/DiaryStoreFixture.h"
#include "tests/support/TagFiguresInSQLite.h"

namespace {

using Tags = std::vector<MoodTopTagFigures>;

std::vector<std::string> names(const Tags& tags) {
    std::vector<std::string> result;
    for (const auto& tag : tags) result.push_back(tag.tagName);
    return result;
}

TEST(MoodTopTagRankingTest, EachPageKeepsItsKindInOneRankingOrder) {
    struct Case {
        const char* name;
        Tags tags;
        std::vector<std::string> positive;
        std::vector<std::string> negative;
    } cases[] = {
        {"average exactly 5 is negative, 5.5 positive", {{"ten", 10, 2}, {"eleven", 11, 2}}, {"eleven"}, {"ten"}},
        {"equal averages: the higher score first", {{"A", 16, 2}, {"B", 24, 3}}, {"B", "A"}, {}},
        {"the average decides before the score", {{"D", 80, 10}, {"C", 9, 1}}, {"C", "D"}, {}},
        {"negative: lowest average first", {{"four", 4, 1}, {"two", 2, 1}}, {}, {"two", "four"}},
        {"negative equal averages: the lower score first", {{"few", 6, 2}, {"many", 30, 10}}, {}, {"many", "few"}},
        {"ties in both keys by name, case and accents folded",
         {{"Éclair", 14, 2}, {"apple", 14, 2}, {"banana", 14, 2}},
         {"apple", "banana", "Éclair"},
         {}},
        {"a tag left without records is on neither page", {{"gone", 0, 0}, {"kept", 9, 1}}, {"kept"}, {}},
        {"a tag whose recount found none though its sum says otherwise", {{"stale", 40, 0}}, {}, {}},
        {"used once each", {{"x", 6, 1}, {"y", 5, 1}, {"z", 1, 1}}, {"x"}, {"z", "y"}},
    };
    for (const auto& c : cases) {
        // Both pages are ranked from the same unsorted input, so a case shows whether a tag lands
        // on one page, on the other or, with a frequency of 0, on neither.
        EXPECT_EQ(names(MoodTopTagRanking(c.tags, false)), c.positive) << c.name;
        EXPECT_EQ(names(MoodTopTagRanking(c.tags, true)), c.negative) << c.name;
    }
}

TEST(MoodTopTagRankingTest, ScoreAndComparatorAreTheStatedFormulas) {
    // The four results agree with twice the level sum less eleven times the frequency: 2 * 16 - 11
    // * 2 = 10. By that measure an average of 5.5 scores 0, and below it more records lower the
    // score, which fits "many" standing before "few" on the negative page.
    EXPECT_EQ(MoodTopTagScore(MoodTopTagFigures{"A", 16, 2}), 10);
    EXPECT_EQ(MoodTopTagScore(MoodTopTagFigures{"B", 24, 3}), 15);
    EXPECT_EQ(MoodTopTagScore(MoodTopTagFigures{"C", 9, 1}), 7);
    EXPECT_EQ(MoodTopTagScore(MoodTopTagFigures{"D", 80, 10}), 50);
    // A strict weak order: never both ways, and not for a tag with itself.
    const Tags tags{{"a", 16, 2}, {"b", 24, 3}, {"c", 9, 1}, {"d", 80, 10}, {"e", 7, 1}, {"E", 7, 1}, {"f", 10, 2}};
    for (bool negative : {false, true})
        for (const auto& x : tags) {
            EXPECT_FALSE(MoodTopTagRanksBefore(x, x, negative)) << x.tagName;
            for (const auto& y : tags) {
                if (&x == &y) continue;
                // "e" and "E" have equal figures and names that differ only in case, and still
                // exactly one of them must come first.
                EXPECT_NE(MoodTopTagRanksBefore(x, y, negative), MoodTopTagRanksBefore(y, x, negative))
                    << x.tagName << " " << y.tagName;
            }
        }
    EXPECT_EQ(MoodTopTagFigures({"h", 15, 2}).averageMoodLevel(), 7.5);
    // Without records the average is 0 instead of the result of a division by zero.
    EXPECT_EQ(MoodTopTagFigures({"h", 15, 0}).averageMoodLevel(), 0);
}

}  // namespace

namespace {

using Figures = testsupport::TagFigures;
using testsupport::aggregateInSQLite;

class MoodTopTagStoreTest : public DiaryStoreFixture {
protected:
    // Gives the tag one new record per level, so {5, 6} makes a sum of 11 over 2 records.
    void tagged(const std::string& name, std::vector<int64_t> levels, const std::optional<std::string>& unit = {}) {
        auto tag = insertTag(name);
        if (unit) tag->setTagUnit(unit);
        for (int64_t level : levels) insertRecord(level)->addMoodTagsObject(tag);
    }
};

TEST_F(MoodTopTagStoreTest, LoadedFiguresMatchTheStoreAndRankAsTabled) {
    tagged("ten", {5, 5});
    tagged("eleven", {5, 6});
    tagged("A", {8, 8});
    tagged("B", {8, 8, 8});
    tagged("C", {9});
    tagged("D", std::vector<int64_t>(10, 8));
    tagged("two", {2});
    tagged("four", {4});
    tagged("banana", {7, 7});
    tagged("Éclair", {7, 7});
    tagged("apple", {7, 7});
    tagged("sleep", {6, 7}, "h");  // a valued tag beside a bare one with the same levels
    tagged("nap", {6, 7});
    tagged("once", {6});
    insertTag("unused");
    // The SQL below reads the database file, so the objects have to be saved before it can count
    // them.
    save();

    const auto loaded = MoodTopTagLoadFigures(*context);
    Figures fromObjects;
    for (const auto& f : loaded) fromObjects[f.tagName] = {f.levelSum, f.frequency};
    const Figures fromStore = aggregateInSQLite(storePath());
    EXPECT_EQ(fromObjects, fromStore);
    EXPECT_EQ(fromObjects.count("unused"), 0u) << "no records: not fetched";

    // The averages run 9 for C, then 8 for D, B and A with 10, 3 and 2 records, 7 for the three
    // tied down to the name, 6.5 for nap and sleep, 6 and 5.5.
    EXPECT_EQ(names(MoodTopTagRanking(loaded, false)),
              (std::vector<std::string>{"C", "D", "B", "A", "apple", "banana", "Éclair", "nap", "sleep", "once", "eleven"}));
    EXPECT_EQ(names(MoodTopTagRanking(loaded, true)), (std::vector<std::string>{"two", "four", "ten"}));
    for (const auto& tag : MoodTopTagRanking(loaded, false)) {
        if (tag.tagName != "B") continue;
        EXPECT_EQ(MoodTag::attributedStringWithFontFize(tag.tagName, tag.averageMoodLevel(), 15).string(), "#B 8.0");
    }
}

}  // namespace
