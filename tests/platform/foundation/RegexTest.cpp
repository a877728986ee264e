/*
 * Exercises Regex from compiling a pattern through matching, enumeration and template replacement.
 * Patterns that should compile go through one helper that reports the error text on failure, while
 * bad patterns call Regex::create directly to inspect the error. Positions are counted in UTF-16
 * units even when the text is passed as UTF-8, and an absent group is an empty optional rather
 * than an empty range.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/foundation/Regex.h"

using namespace foundation;

namespace {
Regex compiled(std::string_view pattern, RegexOptions options = RegexOptions::None) {
    Error error;
    std::optional<Regex> regex = Regex::create(pattern, options, &error);
    EXPECT_TRUE(regex.has_value()) << error.localizedDescription();
    return *regex;
}
}  // namespace

TEST(Regex, InvalidPatternsAreErrors) {
    for (const char* pattern : {"(", "[a-", "a{2,1}", "*a", "\\"}) {
        Error error;
        EXPECT_FALSE(Regex::create(pattern, RegexOptions::None, &error).has_value()) << pattern;
        EXPECT_EQ(error.domain, kFoundationErrorDomain);
        EXPECT_EQ(error.code, kRegexPatternInvalid);
        EXPECT_EQ(error.userInfo["pattern"], pattern);
    }
    EXPECT_FALSE(Regex::create("(").has_value()) << "no error out-parameter is needed";
}

TEST(Regex, RangesAreUTF16UnitsAndGroupsMayBeUnmatched) {
    Regex regex = compiled("(\\w+)(:(\\d+))?");
    // U+1D49C is one letter written as two UTF-16 units.
    std::vector<RegexMatch> all = regex.matches("\U0001D49Cab x:12");
    // The first match takes units 0 to 3 (two for U+1D49C, then a and b) and the space is unit 4.
    // So "x:12" starts at 5 and its digits at 7.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].range(), (Range{0, 4}));
    EXPECT_EQ(all[0].text(), "\U0001D49Cab");
    EXPECT_FALSE(all[0].rangeAt(2).has_value());
    EXPECT_FALSE(all[0].textAt(3).has_value());
    EXPECT_EQ(all[1].range(), (Range{5, 4}));
    EXPECT_EQ(all[1].rangeAt(3), (Range{7, 2}));
    EXPECT_EQ(all[1].textAt(3), "12");
    // Three capture groups plus the whole match at index 0 make four ranges. An index past them
    // answers empty, just like a group that took no part.
    EXPECT_EQ(all[1].numberOfRanges(), 4u);
    EXPECT_FALSE(all[1].rangeAt(9).has_value());
    EXPECT_EQ(regex.numberOfCaptureGroups(), 3u);
}

TEST(Regex, FirstMatchCountAndNoMatch) {
    Regex digits = compiled("[0-9]+");
    EXPECT_EQ(digits.firstMatch("ab 12 345")->text(), "12");
    EXPECT_EQ(digits.numberOfMatches("ab 12 345 6"), 3u);
    EXPECT_FALSE(digits.firstMatch("none").has_value());
    EXPECT_EQ(digits.numberOfMatches(""), 0u);
    // On "ab" the pattern matches emptily before a, before b and at the end, hence three.
    EXPECT_EQ(compiled("x*").numberOfMatches("ab"), 3u) << "empty matches advance instead of looping";

    std::vector<Range> seen;
    // The callback's return value decides whether to go on: it is true after "1" and false after
    // "22", so "333" is never reported.
    digits.enumerateMatches(u"1 22 333", [&](RegexMatchRanges groups) {
        seen.push_back(*groups[0]);
        return seen.size() < 2;  // stop after the second
    });
    EXPECT_EQ(seen, (std::vector<Range>{{0, 1}, {2, 2}}));
}

TEST(Regex, OptionsAndCaseSensitivityByDefault) {
    EXPECT_FALSE(compiled("work").firstMatch("WORK").has_value());
    EXPECT_TRUE(compiled("work", RegexOptions::CaseInsensitive).firstMatch("WORK").has_value());
    EXPECT_EQ(compiled("^b", RegexOptions::AnchorsMatchLines).numberOfMatches("a\nb"), 1u);
    EXPECT_EQ(compiled("a.b", RegexOptions::DotMatchesLineSeparators).numberOfMatches("a\nb"), 1u);
    EXPECT_EQ(compiled("a.b").numberOfMatches("a\nb"), 0u);
}

TEST(Regex, ReplacementTemplates) {
    Regex pair = compiled("(\\w+)=(\\w+)");
    EXPECT_EQ(pair.replacingMatches("a=1, b=2", "$2:$1"), "1:a, 2:b");
    EXPECT_EQ(pair.replacingMatches("a=1", "\\$1"), "$1") << "a backslash quotes the dollar";
    EXPECT_EQ(pair.replacingMatches("nothing here", "$1"), "nothing here");
    Error error;
    // The pattern has only two groups, so a template naming group 7 yields no string and sets the
    // error.
    EXPECT_FALSE(pair.replacingMatches("a=1", "$7", &error).has_value());
    EXPECT_EQ(error.code, kRegexPatternInvalid);
}

TEST(Regex, EscapedPatternMatchesItsTextLiterally) {
    const std::string literal = "a.b*c+d?(e)[f]{2}^$|\\/#-'\u00e9 \U0001F600";
    Regex quoted = compiled(Regex::escapedPattern(literal));
    EXPECT_EQ(quoted.numberOfMatches("xx" + literal + "yy" + literal), 2u);
    // Only the first dot differs here, so a dot left unescaped would accept the X.
    EXPECT_FALSE(quoted.firstMatch("aXb*c+d?(e)[f]{2}^$|\\/#-'\u00e9 \U0001F600").has_value());
}

TEST(Regex, OneCompiledPatternServesSeveralThreads) {
    Regex regex = compiled("#(\\w+)");
    std::string note;
    for (int i = 0; i < 200; ++i) note += "#t" + std::to_string(i) + " ";
    std::vector<size_t> counts(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < counts.size(); ++t)
        threads.emplace_back([&, t] {
            // Each thread adds only to its own slot of a vector sized beforehand, so the counts
            // need no lock; the Regex itself is shared. 200 tags times 50 rounds gives 10000 per
            // thread.
            for (int round = 0; round < 50; ++round) counts[t] += regex.matches(note).size();
        });
    for (std::thread& thread : threads) thread.join();
    for (size_t count : counts) EXPECT_EQ(count, 200u * 50u);
}
