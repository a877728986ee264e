#pragma once
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace foundation {

// Text is UTF-8 in std::string; every index or length the app sees counts UTF-16 code units, as on the
// phone, so a letter outside the Basic Multilingual Plane counts two.
struct Range {
    size_t location = 0;
    size_t length = 0;

    constexpr size_t end() const { return location + length; }
    constexpr bool operator==(const Range&) const = default;
};

// Invalid input (bad UTF-8, a lone surrogate) becomes U+FFFD instead of failing.
std::u16string toUTF16(std::string_view utf8);
std::string toUTF8(std::u16string_view utf16);

size_t utf16Length(std::string_view utf8);
// The part of the text in a UTF-16 range, clamped to the text; half of a surrogate pair becomes U+FFFD.
std::string substringUTF16(std::string_view utf8, Range range);

// Folding options for comparisons: case ("[c]"), diacritics ("[d]"), or both ("[cd]").
enum class CompareOptions : unsigned {
    None = 0,
    CaseInsensitive = 1,
    DiacriticInsensitive = 2,
    CaseAndDiacriticInsensitive = 3,
};
constexpr CompareOptions operator|(CompareOptions a, CompareOptions b) {
    return static_cast<CompareOptions>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool hasOption(CompareOptions options, CompareOptions flag) {
    return (static_cast<unsigned>(options) & static_cast<unsigned>(flag)) != 0;
}

// The form two texts are compared in: canonical decomposition (so precomposed and combining spellings
// agree), then full Unicode case folding for CaseInsensitive (so "straße" equals "STRASSE"), then
// without nonspacing marks for DiacriticInsensitive (so "Café" equals "cafe").
std::u16string foldedForComparison(std::u16string_view text, CompareOptions options);

// The form place names are searched in: "[cd]" folding, then Latin-ASCII transliteration ("Łódź" is
// "lodz"), lower case, and every run of hyphens, apostrophes and white space as one space, trimmed.
std::string foldedForSearch(std::string_view text);

bool stringEquals(std::string_view a, std::string_view b, CompareOptions options = CompareOptions::None);
bool stringContains(std::string_view text, std::string_view part, CompareOptions options = CompareOptions::None);
bool stringBeginsWith(std::string_view text, std::string_view prefix, CompareOptions options = CompareOptions::None);
bool stringEndsWith(std::string_view text, std::string_view suffix, CompareOptions options = CompareOptions::None);
// Ordering of the folded texts by code point: negative, zero or positive.
int compareStrings(std::string_view a, std::string_view b, CompareOptions options = CompareOptions::None);

// LIKE: "*" matches any run of characters (also none), "?" exactly one character (code point of the
// folded text); every other character, "%", "_" and "\" included, stands for itself. The whole text
// must match.
bool stringLike(std::string_view text, std::string_view pattern, CompareOptions options = CompareOptions::None);

// Case mapping in a locale ("" is the root locale; "tr" maps i to İ).
std::string uppercased(std::string_view text, const std::string& locale = "");
std::string lowercased(std::string_view text, const std::string& locale = "");
// The first letter of each word upper case and the rest lower case, words as the locale breaks them.
std::string capitalized(std::string_view text, const std::string& locale = "");
// The first user-perceived character (grapheme cluster) of the text; empty for empty text.
std::string firstGrapheme(std::string_view text);

// "%41" turned into "A"; a "%" not followed by two hexadecimal digits stays as it is. In the query of a
// form, "+" stands for a space.
std::string percentDecoded(std::string_view text, bool plusIsSpace = false);
// Every byte but the unreserved ones (letters, digits, "-", ".", "_", "~") and those of `kept` as "%XX".
std::string percentEncoded(std::string_view text, std::string_view kept = "");

// Each "%@" of the format, left to right, replaced by the next argument; the arguments are never scanned
// again, so a "%@" inside one stays as it is. A "%@" without an argument left becomes empty.
std::string formatWithArguments(std::string_view format, std::initializer_list<std::string_view> arguments);

}  // namespace foundation
