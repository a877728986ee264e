/*
 * Pins down the text helpers: percent coding, UTF-8 and UTF-16 conversion, comparison and search
 * under folding, wildcard matching, case mapping and placeholder filling. Most tests run a table
 * of inputs through one function, so a new edge case is usually one more row. The comparison
 * functions share the CompareOptions values, and the same pair of strings often appears under
 * several of them to show which option makes the difference. Strings are UTF-8, but lengths and
 * ranges are in UTF-16 units.
 */
#include <gtest/gtest.h>

#include "platform/foundation/String.h"

using namespace foundation;

namespace {
constexpr auto kNone = CompareOptions::None;
constexpr auto kC = CompareOptions::CaseInsensitive;
constexpr auto kD = CompareOptions::DiacriticInsensitive;
constexpr auto kCD = CompareOptions::CaseAndDiacriticInsensitive;
TEST(String, PercentDecoding) {
    struct Case {
        const char* encoded;
        bool plusIsSpace;
        const char* decoded;
    };
    for (const auto& c : {Case{"a%20b%2Fc", false, "a b/c"}, Case{"%e2%82%AC", false, "\u20ac"},
                          Case{"100%", false, "100%"}, Case{"%4", false, "%4"}, Case{"%zz1", false, "%zz1"},
                          Case{"a+b", false, "a+b"}, Case{"a+b%2B", true, "a b+"}}) {
        // An incomplete or non-hex escape stays as written instead of failing. With plusIsSpace, a
        // literal plus turns into a space but a plus that came from %2B survives, so "a+b%2B"
        // gives "a b+".
        EXPECT_EQ(percentDecoded(c.encoded, c.plusIsSpace), c.decoded) << c.encoded;
    }
}

TEST(String, PercentEncodingKeepsOnlyUnreservedBytesAndThoseAsked) {
    EXPECT_EQ(percentEncoded("/tmp/a b?x=1#y%z-._~"), "%2Ftmp%2Fa%20b%3Fx%3D1%23y%25z-._~");
    // The second argument lists extra bytes to leave alone: the slashes stay, while the space and
    // question mark are still encoded.
    EXPECT_EQ(percentEncoded("/tmp/a b?", "/"), "/tmp/a%20b%3F");
    EXPECT_EQ(percentEncoded("\u20ac"), "%E2%82%AC");
    const std::string every = [] {
        std::string bytes;
        // These bytes together are not valid UTF-8, so the round trip holds only if coding works
        // byte by byte and not on characters.
        for (int c = 1; c < 256; ++c) bytes += char(c);
        return bytes;
    }();
    EXPECT_EQ(percentDecoded(percentEncoded(every)), every);
}

}  // namespace

TEST(String, ConversionCountsUTF16Units) {
    const std::string text = "a\u00e9\u4e2d\U0001F600z";  // 1, 2, 3 and 4 bytes in UTF-8
    std::u16string wide = toUTF16(text);
    EXPECT_EQ(wide.size(), 6u) << "the emoji is a surrogate pair";
    EXPECT_EQ(utf16Length(text), 6u);
    EXPECT_EQ(toUTF8(wide), text);
    EXPECT_EQ(substringUTF16(text, {3, 2}), "\U0001F600");
    EXPECT_EQ(substringUTF16(text, {5, 1}), "z");
    EXPECT_EQ(substringUTF16(text, {4, 10}), "\uFFFD" "z") << "half a pair is no character; the range is clamped";
    // A start beyond the end gives an empty string, not an error.
    EXPECT_EQ(substringUTF16(text, {40, 2}), "");
    EXPECT_EQ(toUTF16(std::string("a\xff" "b")), u"a\uFFFDb") << "bad UTF-8 is replaced, not dropped";
}

TEST(String, FoldingOptions) {
    struct Case {
        const char* a;
        const char* b;
        CompareOptions options;
        bool equal;
    };
    // Case and diacritics are folded independently, so kC alone keeps the accent and kD alone
    // keeps the capital. U+0130 case-folds to i plus a combining dot, which is why it equals that
    // spelling without kD.
    const Case cases[] = {
        {"Caf\u00e9", "cafe", kCD, true},
        {"Caf\u00e9", "cafe", kC, false},
        {"Caf\u00e9", "Cafe", kD, true},
        {"Caf\u00e9", "caf\u00e9", kD, false},
        {"caf\u00e9", "cafe\u0301", kNone, true},  // precomposed and combining spellings are one text
        {"STRASSE", "stra\u00dfe", kC, true},      // full case folding: ß folds to "ss"
        {"STRASSE", "stra\u00dfe", kNone, false},
        {"\u0130stanbul", "i\u0307stanbul", kC, true},
        {"\u00c5ngstr\u00f6m", "angstrom", kCD, true},
        {"work", "Work", kNone, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stringEquals(c.a, c.b, c.options), c.equal) << c.a << " vs " << c.b;
}

TEST(String, FoldedForSearch) {
    const std::pair<const char*, const char*> cases[] = {
        {"\u0141\u00f3d\u017a", "lodz"},           // letters without a decomposition are transliterated
        {"S\u00e3o Paulo", "sao paulo"},
        {"SAO  PAULO", "sao paulo"},
        {"Saint-Denis", "saint denis"},
        {" l'Hospitalet -  de ", "l hospitalet de"},  // runs of separators are one space, trimmed
        {"Stra\u00dfe", "strasse"},
        {"C\u2019an Picafort", "c an picafort"},     // the typographic apostrophe too
        {"St. John's", "st. john s"},
        {"", ""},
        {" - ", ""},
    };
    // Spaces, hyphens and both apostrophes count as separators, but a full stop does not: "St.
    // John's" keeps its dot and becomes "st. john s". Text made only of separators folds to
    // nothing.
    for (const auto& [text, expected] : cases) EXPECT_EQ(foldedForSearch(text), expected) << text;
}

TEST(String, ContainsBeginsEndsUnderFolding) {
    EXPECT_TRUE(stringContains("Un Caf\u00e9 noir", "CAFE", kCD));
    EXPECT_FALSE(stringContains("Un Caf\u00e9 noir", "cafe", kC));
    EXPECT_FALSE(stringContains("cafe\u0301", "cafe", kNone)) << "a match may not end inside a character";
    EXPECT_TRUE(stringContains("anything", "", kNone));
    EXPECT_TRUE(stringBeginsWith("\u00c9t\u00e9 2020", "ete", kCD));
    EXPECT_FALSE(stringBeginsWith("\u00e9t\u00e9", "e", kNone));
    // Both endings fold to "strasse", so a suffix can match although its original spelling has a
    // different number of letters.
    EXPECT_TRUE(stringEndsWith("Gro\u00dfe STRASSE", "stra\u00dfe", kC));
    EXPECT_FALSE(stringEndsWith("abc", "abcd", kCD));
}

TEST(String, OrderingCompare) {
    EXPECT_EQ(compareStrings("\u00e9clair", "ECLAIR", kCD), 0);
    EXPECT_LT(compareStrings("apple", "Banana", kC), 0);
    EXPECT_GT(compareStrings("apple", "Banana", kNone), 0) << "without folding 'B' sorts before 'a'";
    // By UTF-16 units the result would be reversed, because the emoji starts with the surrogate
    // 0xD83D, which is below 0xFFFF.
    EXPECT_LT(compareStrings("\uffff", "\U0001F600", kNone), 0) << "code point order, not UTF-16 unit order";
}

TEST(String, LikeWildcards) {
    struct Case {
        const char* text;
        const char* pattern;
        CompareOptions options;
        bool matches;
    };
    // "*" takes any run, including an empty one, and "?" takes exactly one character. "*e*p" fails
    // on "sleepy" because the pattern ends at p and the y is left over; "sl?p" fails on "sleep"
    // because one "?" cannot cover both e's.
    const Case cases[] = {
        {"sleep", "sl*", kNone, true},
        {"sleep", "*", kNone, true},
        {"", "*", kNone, true},
        {"", "?", kNone, false},
        {"sleep", "sl??p", kNone, true},
        {"sleep", "sl?p", kNone, false},
        {"sleep", "*e*p", kNone, true},
        {"sleepy", "*e*p", kNone, false},  // the whole text must match
        {"aXbXc", "a*b*c", kNone, true},
        {"abc", "a%", kNone, false},       // SQL wildcards are literal
        {"a%", "a%", kNone, true},
        {"abc", "a_c", kNone, false},
        {"a_c", "a_c", kNone, true},
        {"a\\b", "a\\b", kNone, true},     // so is a backslash
        {"Caf\u00e9", "caf?", kCD, true},
        {"Caf\u00e9", "caf?", kNone, false},
        {"caf\u00e9", "caf?", kNone, true},  // "?" takes a whole accented letter
        {"\U0001F600x", "?x", kNone, true},  // and a whole surrogate pair
        {"Work", "work", kC, true},
        {"Work", "work", kNone, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stringLike(c.text, c.pattern, c.options), c.matches) << c.text << " LIKE " << c.pattern;
}

TEST(String, CaseMappingAndCapitalisation) {
    EXPECT_EQ(uppercased("stra\u00dfe"), "STRASSE");
    // The language matters: Turkish maps i to the dotted capital U+0130, English to a plain I.
    EXPECT_EQ(uppercased("istanbul", "tr"), "\u0130STANBUL");
    EXPECT_EQ(uppercased("istanbul", "en"), "ISTANBUL");
    EXPECT_EQ(lowercased("\u00c9T\u00c9"), "\u00e9t\u00e9");
    // Letters after the first in a word are lowered, and an apostrophe does not begin a new word,
    // so the t in "don't" stays small.
    EXPECT_EQ(capitalized("hello wORLD, don't panic"), "Hello World, Don't Panic");
    EXPECT_EQ(capitalized("\u00e9t\u00e9 \u00e0 paris"), "\u00c9t\u00e9 \u00c0 Paris");
}

// "%@" placeholders take the arguments in order; an argument is never read as a format.
TEST(FormatWithArgumentsTest, FillsInOrderAndNeverRescans) {
    struct Case {
        const char* format;
        std::vector<std::string> arguments;
        const char* expected;
    };
    // A placeholder without an argument becomes empty, and a surplus argument is dropped. In
    // "100%@%" the "%@" pair is replaced and the last percent sign, with no @ after it, stays,
    // giving "100x%".
    const Case cases[] = {
        {"Linked by %@", {"Ann Example"}, "Linked by Ann Example"},
        {"Linked by %@", {"%@ 100% %d"}, "Linked by %@ 100% %d"},
        {"%@ and %@", {"a", "b"}, "a and b"},
        {"%@ and %@", {"a"}, "a and "},
        {"no placeholder %", {"x"}, "no placeholder %"},
        {"100%@%", {"x"}, "100x%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        std::string result;
        // Rows must carry one or two arguments, because the other branch reads the first two
        // without checking.
        if (c.arguments.size() == 1) result = foundation::formatWithArguments(c.format, {c.arguments[0]});
        else result = foundation::formatWithArguments(c.format, {c.arguments[0], c.arguments[1]});
        EXPECT_EQ(result, c.expected);
    }
}
