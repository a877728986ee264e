/*
 * Pins down the rules of the dynamic Value type and of the ordered Dictionary that can be held in
 * it. The tests go from how a constructor argument picks the kind, through conversion, lookup and
 * equality, to the order of dictionary keys and the check for well-formed UTF-8. A common thread
 * is that a mismatch yields an empty optional, a null pointer or a null Value, so chains of calls
 * need no checks in between.
 */
#include <gtest/gtest.h>

#include <limits>

#include "platform/foundation/Value.h"

using namespace foundation;

TEST(Value, ConstructionPicksTheKind) {
    EXPECT_TRUE(Value().isNull());
    EXPECT_TRUE(Value(nullptr).isNull());
    EXPECT_TRUE(Value(true).isBool());
    EXPECT_TRUE(Value(3).isInteger());
    EXPECT_TRUE(Value(3u).isInteger());
    EXPECT_TRUE(Value(int64_t{3}).isInteger());
    EXPECT_TRUE(Value(2.5f).isDouble());
    // C++ prefers the built-in conversion from pointer to bool over one to a string class, so
    // without an overload for C strings this literal would become true.
    EXPECT_TRUE(Value("text").isString()) << "a C string must not turn into a boolean";
    EXPECT_TRUE(Value(std::string_view("x")).isString());
    EXPECT_TRUE(Value(Date()).isDate());
    EXPECT_TRUE(Value(Bytes{1}).isData());
    EXPECT_TRUE(Value::array({1, "a"}).isArray());
    EXPECT_TRUE(Value(Dictionary{{"a", 1}}).isDictionary());
}

TEST(Value, SoftAccessorsConvertNumbersOnly) {
    EXPECT_EQ(Value(true).integerValue(), 1);
    EXPECT_EQ(Value(0).boolValue(), false);
    EXPECT_EQ(Value(0.25).boolValue(), true);
    // Conversion cuts toward zero: 2.9 gives 2 and -2.9 gives -2, where rounding down would give
    // -3.
    EXPECT_EQ(Value(2.9).integerValue(), 2);
    EXPECT_EQ(Value(-2.9).integerValue(), -2);
    EXPECT_EQ(Value(7).doubleValue(), 7.0);
    // The largest 64-bit integer is about 9.2e18, so 1e300 has no integer to convert to.
    EXPECT_FALSE(Value(1e300).integerValue()) << "out of range is no integer";
    EXPECT_FALSE(Value(std::numeric_limits<double>::quiet_NaN()).integerValue());
    EXPECT_FALSE(Value("12").integerValue());
    EXPECT_FALSE(Value(12).stringValue());
    EXPECT_FALSE(Value().boolValue());
    EXPECT_FALSE(Value(Date()).doubleValue());
    EXPECT_EQ(Value("x").integerOr(5), 5);
    EXPECT_EQ(Value(1).stringOr("none"), "none");
    EXPECT_EQ(Value(Bytes{}).asString(), nullptr);
}

TEST(Value, LookupsNeverFail) {
    Value tree(Dictionary{{"levels", Value::array({Value(Dictionary{{"text", "Great"}})})}});
    EXPECT_EQ(tree["levels"][0]["text"].stringValue(), "Great");
    // Index 1 is past the single element and gives a null Value, which can itself be indexed with
    // "text" and gives null again.
    EXPECT_TRUE(tree["levels"][1]["text"].isNull());
    EXPECT_TRUE(tree["levels"][-1].isNull());
    EXPECT_TRUE(tree["missing"][0]["x"].isNull());
    EXPECT_TRUE(tree[0].isNull()) << "indexing a dictionary";
    EXPECT_TRUE(Value(5)["key"].isNull());
}

TEST(Value, EqualityComparesNumbersByValueAndDictionariesWithoutOrder) {
    EXPECT_EQ(Value(233), Value(233.0));
    EXPECT_NE(Value(233), Value(233.5));
    EXPECT_NE(Value(1), Value(true));
    EXPECT_NE(Value("1"), Value(1));
    EXPECT_NE(Value(), Value(0));
    EXPECT_EQ(Value(int64_t{9007199254740993}), Value(int64_t{9007199254740993}));
    // 9007199254740993 is 2^53 + 1, which a double cannot hold and rounds to 9007199254740992.
    // Comparing two integers as doubles would therefore call this pair equal.
    EXPECT_NE(Value(int64_t{9007199254740993}), Value(int64_t{9007199254740992}));
    EXPECT_EQ(Value(Dictionary{{"a", 1}, {"b", 2}}), Value(Dictionary{{"b", 2}, {"a", 1}}));
    EXPECT_NE(Value(Dictionary{{"a", 1}}), Value(Dictionary{{"a", 1}, {"b", 2}}));
    EXPECT_NE(Value::array({1, 2}), Value::array({2, 1}));
}

TEST(Dictionary, KeepsInsertionOrderThroughSetAndRemove) {
    Dictionary d{{"date", 1}, {"moodLevel", 2}, {"moodDescription", 3}};
    d.set("moodLevel", 20);  // replaced in place
    d.set("moodTags", 4);    // appended
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"date", "moodLevel", "moodDescription", "moodTags"}));
    EXPECT_EQ(d.get("moodLevel"), Value(20));

    // Removing the first key moves the others down by one, moodLevel from position 1 to 0, so a
    // remembered position would now point at the wrong entry.
    EXPECT_TRUE(d.remove("date"));
    EXPECT_FALSE(d.remove("date"));
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"moodLevel", "moodDescription", "moodTags"}));
    // Lookups still find every key after the positions moved.
    EXPECT_EQ(d.get("moodTags"), Value(4));
    EXPECT_EQ(d.get("moodDescription"), Value(3));

    // Indexing with an unknown key adds it at the end, while get() leaves the dictionary as it is.
    d["new"] = "x";
    EXPECT_EQ(d.keys().back(), "new");
    EXPECT_TRUE(d.get("absent").isNull());
    EXPECT_FALSE(d.contains("absent")) << "get does not insert";
    EXPECT_EQ(d.size(), 4u);
}

TEST(Utf8, AcceptsWellFormedOnly) {
    // The two bad cases without a note are C3 followed by 28, which is not a continuation byte,
    // and FF, which does not occur in UTF-8 at all.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"plain", true},         {"é😀€", true},           {"", true},
        {"\xC3\x28", false},     {"\xC0\xAF", false},      // overlong
        {"\xED\xA0\x80", false},                           // surrogate
        {"\xF4\x90\x80\x80", false},                       // above U+10FFFF
        {"\xE2\x82", false},                               // truncated
        {"\xFF", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(isValidUtf8(text), valid) << text;
}
