/*
 * Pins down how Value trees become JSON text and come back. The tests write a tree in both layouts
 * and read it again, compare exact output, and check that integers and doubles stay apart. The
 * rest covers refusals: bad text must give a read error and a value without a JSON form a write
 * error, with no partial result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/foundation/Json.h"

using namespace foundation;

TEST(Json, RoundTripsEveryKindCompactAndPretty) {
    // The smallest 64-bit integer is spelled as a subtraction because 9223372036854775808 does not
    // fit the signed type before the minus applies. The note mixes short escapes, a control
    // character, multi-byte text and a slash.
    Value original(Dictionary{
        {"zero", Value()},
        {"yes", true},
        {"level", 7},
        {"min", int64_t{-9223372036854775807 - 1}},
        {"ratio", 0.1},
        {"whole", 233.0},
        {"note", "line\nquote\" back\\ tab\t cr\r bell\x07 é 😀 /"},
        {"list", Value::array({1, Value::array({}), Value(Dictionary{})})},
        {"map", Value(Dictionary{{"z", 1}, {"a", 2}})},
    });
    for (bool pretty : {false, true}) {
        Error error;
        auto text = jsonStringWithObject(original, pretty, &error);
        ASSERT_TRUE(text) << error.localizedDescription();
        auto back = jsonObjectWithData(*text, &error);
        ASSERT_TRUE(back) << error.localizedDescription();
        EXPECT_EQ(*back, original);
        EXPECT_TRUE((*back)["level"].isInteger());
        EXPECT_TRUE((*back)["whole"].isDouble()) << "an integral double reads back as a double";
        EXPECT_TRUE((*back)["zero"].isNull());
        // The keys are not in alphabetical order (zero, yes, level), so a writer that sorted them
        // would fail here.
        EXPECT_EQ(back->asDictionary()->keys(), original.asDictionary()->keys());
    }
}

TEST(Json, ExactBytesOfBothLayouts) {
    Value levels = Value::array({Value(Dictionary{{"text", "Great"}, {"color1", Value::array({233, 55.5, 0})}}),
                                 Value(Dictionary{})});
    EXPECT_EQ(jsonStringWithObject(levels), R"([{"text":"Great","color1":[233,55.5,0]},{}])");
    EXPECT_EQ(jsonStringWithObject(levels, true),
              "[\n  {\n    \"text\" : \"Great\",\n    \"color1\" : [\n      233,\n      55.5,\n      0\n    ]\n  },\n"
              "  {}\n]");
    EXPECT_EQ(jsonQuotedString("a\"b\\c\nd\x01/"), R"("a\"b\\c\nd\u0001/")");
    EXPECT_FALSE(jsonQuotedString("\xff"));
}

TEST(Json, NumbersKeepTheirKind) {
    // The spelling decides the kind: 3.0 and 1e2 are whole numbers but read as doubles.
    // 18446744073709551615 is above the signed limit of 9223372036854775807, so it becomes a
    // double instead of wrapping to -1.
    auto value = jsonObjectWithData("[1, -2, 3.0, 1e2, 18446744073709551615, 0.5]");
    ASSERT_TRUE(value);
    EXPECT_TRUE((*value)[0].isInteger());
    EXPECT_EQ((*value)[1].integerValue(), -2);
    EXPECT_TRUE((*value)[2].isDouble());
    EXPECT_TRUE((*value)[3].isDouble());
    EXPECT_TRUE((*value)[4].isDouble()) << "beyond 64-bit signed range";
    EXPECT_EQ((*value)[5].doubleValue(), 0.5);
}

TEST(Json, FragmentsOnlyWhenAllowed) {
    Error error;
    EXPECT_FALSE(jsonObjectWithData("\"text\"", &error));
    EXPECT_EQ(error.code, PropertyListReadCorrupt);
    EXPECT_EQ(jsonObjectWithData("\"text\"", nullptr, true), Value("text"));
    EXPECT_EQ(jsonObjectWithData("42", nullptr, true), Value(42));
    EXPECT_EQ(jsonObjectWithData("null", nullptr, true), Value());
}

TEST(Json, DamagedTextFailsWithError) {
    // Fragments are allowed in the loop below, so no row fails merely for its top-level kind. The
    // deep row has balanced brackets, which leaves its 100000 levels of nesting as the reason to
    // refuse it.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"truncated", "[{\"date\":\"2020-01-01\",\"moodLevel\":"},
        {"trailing garbage", "[1] x"},
        {"raw line feed in string", "[\"a\nb\"]"},
        {"invalid utf-8", "[\"\xC3\x28\"]"},
        {"lone surrogate escape", "[\"\\ud800\"]"},
        {"deep", std::string(100000, '[') + std::string(100000, ']')},
        {"not json", "<plist/>"},
    };
    for (const auto& [name, text] : cases) {
        Error error;
        EXPECT_FALSE(jsonObjectWithData(text, &error, true)) << name;
        EXPECT_EQ(error.code, PropertyListReadCorrupt) << name;
        EXPECT_FALSE(error.description.empty()) << name;
    }
}

TEST(Json, UnwritableValuesFail) {
    const std::vector<std::pair<const char*, Value>> cases = {
        {"date", Value(Date())},
        {"data", Value::data("x", 1)},
        {"nan", Value(std::nan(""))},
        {"bad utf-8", Value::array({std::string("\xff")})},
    };
    // The bad string sits inside an array, so the check has to reach nested values as well.
    for (const auto& [name, value] : cases) {
        Error error;
        EXPECT_FALSE(jsonStringWithObject(value, false, &error)) << name;
        EXPECT_EQ(error.code, PropertyListWriteInvalid) << name;
    }
}
