/*
 * Converts text between UTF-8 and UTF-16 and builds comparison, matching, case mapping, percent
 * coding and simple formatting on top, with ICU doing the Unicode work. The comparison functions
 * share one path: both texts go through toUTF16 and foldedForComparison, and the folded forms are
 * then compared, so positions in them need not fit the original text. foldedForSearch takes the
 * same folding further, down to plain letters and single spaces. The case mappings instead run on
 * an ICU string and return straight to UTF-8. Nothing is kept between calls except one
 * transliterator per thread.
 */
#include "platform/foundation/String.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace foundation {

namespace {

constexpr UChar32 kReplacementCharacter = 0xFFFD;

// Guards the shortcut in foldedForComparison: ASCII text has no marks and is already in every
// normalization form.
bool isAscii(std::u16string_view text) {
    return std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
}

std::u16string fromUnicodeString(const icu::UnicodeString& text) {
    return std::u16string(text.getBuffer(), static_cast<size_t>(text.length()));
}

// Leaves the text as it was when there is no normalizer or ICU reports a failure, so callers go on
// with the unnormalized text.
void normalize(const icu::Normalizer2* normalizer, icu::UnicodeString& text) {
    if (!normalizer) return;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString result = normalizer->normalize(text, status);
    if (U_SUCCESS(status)) text = std::move(result);
}

std::u16string folded(std::string_view text, CompareOptions options) {
    return foldedForComparison(toUTF16(text), options);
}

// One element per code point, so that "?" in stringLike takes a surrogate pair as one character.
// The unit count is an upper bound for the reservation.
std::vector<UChar32> codePoints(std::u16string_view text) {
    std::vector<UChar32> points;
    points.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        UChar32 c;
        U16_NEXT(text.data(), i, text.size(), c);
        points.push_back(c);
    }
    return points;
}

// Whether a match that ends at `end` stops inside a character (a combining mark follows it).
bool endsInsideCharacter(std::u16string_view text, size_t end) {
    if (end >= text.size()) return false;
    UChar32 c;
    // U16_GET steps back to the lead unit when `end` points at the second half of a surrogate
    // pair, so the whole code point is examined.
    U16_GET(text.data(), 0, end, text.size(), c);
    // Some marks have combining class 0, so the general category is checked as well. For example,
    // "x" followed by U+0301 has no precomposed form and stays two code points; a match of "x"
    // alone ends inside that character.
    return u_getCombiningClass(c) != 0 || (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0;
}

// Runs a mapping on an ICU copy, because case mapping can change the length of the text and so
// cannot work in place on the bytes.
template <class Mapping>
std::string mapped(std::string_view text, Mapping mapping) {
    icu::UnicodeString work =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    mapping(work);
    std::string out;
    work.toUTF8String(out);
    return out;
}

}  // namespace

std::u16string toUTF16(std::string_view utf8) {
    if (utf8.empty()) return {};
    std::u16string out(utf8.size(), u'\0');  // never more UTF-16 units than UTF-8 bytes
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, utf8.data(),
                         static_cast<int32_t>(utf8.size()), kReplacementCharacter, nullptr, &status);
    // A result that exactly fills the buffer leaves no room for a terminator. ICU reports that as
    // a warning, which U_FAILURE does not count, so plain ASCII input passes here.
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<size_t>(length));
    return out;
}

std::string toUTF8(std::u16string_view utf16) {
    if (utf16.empty()) return {};
    // A surrogate pair needs four bytes for its two units, which is below this bound too.
    std::string out(utf16.size() * 3, '\0');  // three bytes per unit at most
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, utf16.data(),
                       static_cast<int32_t>(utf16.size()), kReplacementCharacter, nullptr, &status);
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<size_t>(length));
    return out;
}

// Converts the whole text to count it, so the cost grows with the text; avoid calling it
// repeatedly in a loop.
size_t utf16Length(std::string_view utf8) { return toUTF16(utf8).size(); }

std::string substringUTF16(std::string_view utf8, Range range) {
    std::u16string text = toUTF16(utf8);
    size_t start = std::min(range.location, text.size());
    // The length is compared with what remains instead of adding it to the start, so a huge length
    // cannot overflow. For "abcde" and the range {3, 10}, start is 3 and length is min(10, 2) = 2,
    // which gives "de". A location past the end gives an empty string.
    size_t length = std::min(range.length, text.size() - start);
    return toUTF8(std::u16string_view(text).substr(start, length));
}

std::u16string foldedForComparison(std::u16string_view text, CompareOptions options) {
    bool foldCase = hasOption(options, CompareOptions::CaseInsensitive);
    bool stripMarks = hasOption(options, CompareOptions::DiacriticInsensitive);
    // For ASCII only the letters A to Z can change, so ICU is not needed; stripping marks has
    // nothing to do here.
    if (isAscii(text)) {
        std::u16string out(text);
        if (foldCase)
            for (char16_t& c : out)
                if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::u16string(text);

    icu::UnicodeString work(text.data(), static_cast<int32_t>(text.size()));
    // Decomposing first splits "é" into "e" and U+0301, which is what lets the later step drop the
    // mark and keep the letter.
    normalize(nfd, work);
    if (foldCase) {
        work.foldCase(U_FOLD_CASE_DEFAULT);
        // Case folding can leave text that is no longer decomposed, so it is decomposed again
        // before marks are looked at.
        normalize(nfd, work);
    }
    if (stripMarks) {
        icu::UnicodeString kept;
        for (int32_t i = 0; i < work.length();) {
            UChar32 c = work.char32At(i);
            // Only nonspacing marks go; spacing marks stay, since they take up room of their own
            // in the text.
            if (u_charType(c) != U_NON_SPACING_MARK) kept.append(c);
            i += U16_LENGTH(c);
        }
        work = std::move(kept);
    }
    // Recomposed, so that "?" and substring matches see whole characters.
    normalize(nfc, work);
    return fromUnicodeString(work);
}

std::string foldedForSearch(std::string_view text) {
    std::string ascii;
    // ASCII text skips folding and transliteration; its capitals are lowered in the final loop
    // instead.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        ascii.assign(text);
    } else {
        // Folding removes marks, but a letter such as "ł" has no decomposition and survives it.
        // The transliteration below turns it into "l".
        std::u16string foldedText = foldedForComparison(toUTF16(text), CompareOptions::CaseAndDiacriticInsensitive);
        icu::UnicodeString work(foldedText.data(), static_cast<int32_t>(foldedText.size()));
        // Creating the transliterator is costly and using one is not thread-safe: one per thread.
        thread_local std::unique_ptr<icu::Transliterator> latinAscii = [] {
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::Transliterator> made(
                icu::Transliterator::createInstance("Latin-ASCII", UTRANS_FORWARD, status));
            if (U_FAILURE(status)) made.reset();
            return made;
        }();
        // If the transliterator could not be created, the folded text is used as it is.
        if (latinAscii) latinAscii->transliterate(work);
        work.toUTF8String(ascii);
    }
    std::string out;
    out.reserve(ascii.size());
    // A gap is only remembered here and written when the next ordinary character arrives. Leading
    // separators are dropped because `out` is still empty, and trailing ones because nothing
    // follows. " Saint - Denis " becomes "saint denis". Bytes of multi-byte characters match none
    // of the separators and are copied through.
    bool gap = false;
    for (char c : ascii) {
        if (c == '-' || c == '\'' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            gap = true;
            continue;
        }
        if (gap && !out.empty()) out.push_back(' ');
        gap = false;
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    }
    return out;
}

bool stringEquals(std::string_view a, std::string_view b, CompareOptions options) {
    // Even without options the folding normalizes, so a precomposed "é" equals "e" with a
    // combining accent.
    return folded(a, options) == folded(b, options);
}

bool stringContains(std::string_view text, std::string_view part, CompareOptions options) {
    std::u16string haystack = folded(text, options), needle = folded(part, options);
    // A match that stops inside a character is rejected and the search goes on one unit later, so
    // a later or overlapping match still counts. An empty part is found in every text, at the
    // latest at its end.
    for (size_t at = haystack.find(needle); at != std::u16string::npos; at = haystack.find(needle, at + 1))
        if (!endsInsideCharacter(haystack, at + needle.size())) return true;
    return false;
}

bool stringBeginsWith(std::string_view text, std::string_view prefix, CompareOptions options) {
    std::u16string haystack = folded(text, options), needle = folded(prefix, options);
    return haystack.starts_with(needle) && !endsInsideCharacter(haystack, needle.size());
}

bool stringEndsWith(std::string_view text, std::string_view suffix, CompareOptions options) {
    // No check for a following mark is needed, because a suffix ends where the text ends.
    return folded(text, options).ends_with(folded(suffix, options));
}

int compareStrings(std::string_view a, std::string_view b, CompareOptions options) {
    std::u16string x = folded(a, options), y = folded(b, options);
    // The last argument asks for code point order. Plain UTF-16 order would put characters above
    // U+FFFF, whose surrogates start at 0xD800, before those from U+E000 to U+FFFF.
    int32_t order = u_strCompare(x.data(), static_cast<int32_t>(x.size()), y.data(), static_cast<int32_t>(y.size()),
                                 true);
    return (order > 0) - (order < 0);
}

bool stringLike(std::string_view text, std::string_view pattern, CompareOptions options) {
    std::vector<UChar32> t = codePoints(folded(text, options));
    std::vector<UChar32> p = codePoints(folded(pattern, options));
    // Greedy matching that backtracks only to the latest "*": linear in practice, quadratic at worst.
    size_t ti = 0, pi = 0;
    size_t starAt = std::string::npos, resumeAt = 0;
    while (ti < t.size()) {
        // The star is tested before equality, so a "*" in the text cannot use up the pattern's "*"
        // as an ordinary character.
        if (pi < p.size() && p[pi] == U'*') {
            starAt = pi++;
            resumeAt = ti;
        } else if (pi < p.size() && (p[pi] == U'?' || p[pi] == t[ti])) {
            ++pi;
            ++ti;
        } else if (starAt != std::string::npos) {
            // On a mismatch the latest star takes one more character and the rest of the pattern
            // is tried again. With "abcbd" and "a*bd", the star first takes nothing, "b" matches
            // and "c" fails against "d"; the star then grows to "b" and to "bc", after which "bd"
            // matches.
            pi = starAt + 1;
            ti = ++resumeAt;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == U'*') ++pi;
    // Only stars may be left over, as they can match nothing: "ab" matches "ab*" but not "ab?".
    return pi == p.size();
}

std::string uppercased(std::string_view text, const std::string& locale) {
    return mapped(text, [&](icu::UnicodeString& work) { work.toUpper(icu::Locale(locale.c_str())); });
}

std::string lowercased(std::string_view text, const std::string& locale) {
    return mapped(text, [&](icu::UnicodeString& work) { work.toLower(icu::Locale(locale.c_str())); });
}

std::string capitalized(std::string_view text, const std::string& locale) {
    // A null break iterator means the locale's word breaks; the rest of each word is lowered.
    return mapped(text, [&](icu::UnicodeString& work) { work.toTitle(nullptr, icu::Locale(locale.c_str())); });
}

std::string firstGrapheme(std::string_view text) {
    const icu::UnicodeString work = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    if (work.isEmpty()) return {};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // The fallback when no break iterator can be had: one code unit, or two when the text starts
    // with a surrogate pair, so a code point is never split.
    int32_t end = 1;
    if (U_SUCCESS(status) && breaks) {
        breaks->setText(work);
        breaks->first();
        const int32_t next = breaks->next();
        if (next != icu::BreakIterator::DONE) end = next;
    } else if (U16_IS_LEAD(work.charAt(0)) && work.length() > 1) {
        end = 2;
    }
    std::string out;
    work.tempSubString(0, end).toUTF8String(out);
    return out;
}

namespace {
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string percentEncoded(std::string_view text, std::string_view kept) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // The byte is taken as unsigned so that `c >> 4` stays within 0 to 15 for bytes from 0x80 up.
    // "é" is the bytes C3 A9 and becomes "%C3%A9".
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved || kept.find(char(c)) != std::string_view::npos) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string percentDecoded(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        int high = 0, low = 0;
        if (plusIsSpace && text[i] == '+') {
            // Only a literal "+" is turned into a space; an encoded plus, "%2B", still decodes to
            // "+".
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() && (high = hexDigit(text[i + 1])) >= 0 &&
                   (low = hexDigit(text[i + 2])) >= 0) {
            // "%41" gives 4 * 16 + 1 = 65, the letter "A". Output is not scanned again, so "%2541"
            // becomes "%41". The result is raw bytes and need not be valid UTF-8.
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string formatWithArguments(std::string_view format, std::initializer_list<std::string_view> arguments) {
    std::string out;
    out.reserve(format.size());
    auto next = arguments.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        // There is no escape for the placeholder: "%%@" gives a "%" followed by the argument.
        // Arguments beyond the last placeholder are ignored.
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '@') {
            if (next != arguments.end()) out.append(*next++);
            ++i;
        } else {
            out.push_back(format[i]);
        }
    }
    return out;
}

}  // namespace foundation
