/*
 * Wraps ICU regular expressions for UTF-8 and UTF-16 text. A pattern is compiled once into a
 * shared Compiled, and each search borrows a matcher from its pool, points it at the text and
 * gives it back at the end. Searches that return RegexMatch objects work on a copy of the text, so
 * the results outlive the caller's string, while counting and enumeration read the text in place.
 * UTF-8 input is converted to UTF-16 first.
 */
#include "platform/foundation/Regex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <mutex>

namespace foundation {

// The compiled pattern and the matchers that finished searches left for the next ones: making a matcher
// costs more than a short search.
struct Regex::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
    // Guards idle only. It is held for the pool's push and pop and not during a search, so
    // searches on several threads run side by side.
    std::mutex mutex;
    std::vector<std::unique_ptr<icu::RegexMatcher>> idle;
};

namespace {

// Limits what a burst leaves behind: after twelve searches at once, eight matchers stay in the
// pool and the other four are deleted.
constexpr size_t kIdleMatchersKept = 8;

// A matcher lent to one search and given back to the pool afterwards.
class BorrowedMatcher {
public:
    explicit BorrowedMatcher(Regex::Compiled& compiled) : compiled_(compiled) {
        {
            std::lock_guard lock(compiled_.mutex);
            if (!compiled_.idle.empty()) {
                matcher_ = std::move(compiled_.idle.back());
                compiled_.idle.pop_back();
            }
        }
        // Runs after the lock is released, so making a matcher holds up no other search. On
        // failure matcher_ stays null, which users must test before they dereference.
        if (!matcher_) {
            UErrorCode status = U_ZERO_ERROR;
            matcher_.reset(compiled_.pattern->matcher(status));
            if (U_FAILURE(status)) matcher_.reset();
        }
    }
    ~BorrowedMatcher() {
        if (!matcher_) return;
        // Static because the matcher keeps a reference to the string it was last reset to, and it
        // goes on living in the pool after this scope.
        static const icu::UnicodeString nothing;
        matcher_->reset(nothing);  // let go of the caller's text, which may go away now
        std::lock_guard lock(compiled_.mutex);
        // A matcher that finds the pool full stays in matcher_ and is deleted with this object,
        // after the lock is released.
        if (compiled_.idle.size() < kIdleMatchersKept) compiled_.idle.push_back(std::move(matcher_));
    }
    BorrowedMatcher(const BorrowedMatcher&) = delete;
    BorrowedMatcher& operator=(const BorrowedMatcher&) = delete;

    icu::RegexMatcher* operator->() const { return matcher_.get(); }
    icu::RegexMatcher& operator*() const { return *matcher_; }
    explicit operator bool() const { return matcher_ != nullptr; }

private:
    Regex::Compiled& compiled_;
    std::unique_ptr<icu::RegexMatcher> matcher_;
};

// The result points into `text`, so the characters must outlive both it and the use of any matcher
// reset to it.
icu::UnicodeString aliasing(std::u16string_view text) {
    // Read-only alias: the matcher reads the caller's text without a copy.
    return icu::UnicodeString(false, text.data(), static_cast<int32_t>(text.size()));
}

uint32_t icuFlags(RegexOptions options) {
    // Tests one bit at a time: CaseInsensitive | AnchorsMatchLines is 1 | 4 = 5, and 5 & 2 is 0,
    // so UREGEX_DOTALL stays out.
    auto has = [&](RegexOptions flag) { return (static_cast<unsigned>(options) & static_cast<unsigned>(flag)) != 0; };
    uint32_t flags = 0;
    if (has(RegexOptions::CaseInsensitive)) flags |= UREGEX_CASE_INSENSITIVE;
    if (has(RegexOptions::DotMatchesLineSeparators)) flags |= UREGEX_DOTALL;
    if (has(RegexOptions::AnchorsMatchLines)) flags |= UREGEX_MULTILINE;
    return flags;
}

Error regexError(const std::string& what, const std::string& pattern, UErrorCode status) {
    return Error(kFoundationErrorDomain, kRegexPatternInvalid, what + ": " + u_errorName(status),
                 {{"pattern", pattern}});
}

// Runs `each` with the group ranges of every match, left to right, until it returns false. The ranges live
// in one buffer that each match overwrites.
template <class Each>
void forEachMatch(Regex::Compiled& compiled, std::u16string_view text, Each each) {
    UErrorCode status = U_ZERO_ERROR;
    BorrowedMatcher matcher(compiled);
    // Without a matcher the search ends as if nothing had matched; numberOfMatches then answers 0.
    if (!matcher) return;
    // Needs a name of its own: the matcher refers to this object during the whole loop, so a
    // temporary would be gone before the first find().
    icu::UnicodeString subject = aliasing(text);
    matcher->reset(subject);
    // groupCount() leaves out group 0, hence the extra slot: the pattern (a)(b) has two groups and
    // needs three ranges.
    std::vector<std::optional<Range>> groups(static_cast<size_t>(matcher->groupCount()) + 1);
    while (matcher->find(status) && U_SUCCESS(status)) {
        for (size_t g = 0; g < groups.size(); ++g) {
            int32_t start = matcher->start(static_cast<int32_t>(g), status);
            int32_t end = matcher->end(static_cast<int32_t>(g), status);
            // ICU answers -1 for a group that took no part. With (a)|(b) on "b", group 1 is
            // emptied and group 2 becomes location 0, length 1. The reset also clears what the
            // previous match left in the slot.
            if (U_FAILURE(status) || start < 0)
                groups[g].reset();
            else
                groups[g] = Range{static_cast<size_t>(start), static_cast<size_t>(end - start)};
        }
        if (U_FAILURE(status) || !each(RegexMatchRanges(groups))) return;
    }
}

// Up to `limit` matches, each sharing one copy of the text.
std::vector<RegexMatch> collectMatches(Regex::Compiled& compiled, std::u16string_view text, size_t limit) {
    std::vector<RegexMatch> found;
    // The search runs over this copy, so the ranges fit exactly the text that the matches keep.
    auto subject = std::make_shared<const std::u16string>(text);
    forEachMatch(compiled, *subject, [&](RegexMatchRanges groups) {
        found.emplace_back(subject, std::vector<std::optional<Range>>(groups.begin(), groups.end()));
        // Checked after adding, so a limit of 1 ends the search at the first match.
        return found.size() < limit;
    });
    return found;
}

}  // namespace

std::optional<Range> RegexMatch::rangeAt(size_t group) const {
    // A group number past the end gives the same answer as a group that took no part.
    return group < groups_.size() ? groups_[group] : std::nullopt;
}

std::optional<std::u16string> RegexMatch::text16At(size_t group) const {
    std::optional<Range> range = rangeAt(group);
    if (!range) return std::nullopt;
    return subject_->substr(range->location, range->length);
}

std::optional<std::string> RegexMatch::textAt(size_t group) const {
    std::optional<std::u16string> text = text16At(group);
    if (!text) return std::nullopt;
    return toUTF8(*text);
}

std::optional<Regex> Regex::create(std::string_view pattern, RegexOptions options, Error* error) {
    std::string source(pattern);
    std::u16string pattern16 = toUTF16(source);
    UParseError parseError{};
    UErrorCode status = U_ZERO_ERROR;
    auto compiled = std::make_shared<Compiled>();
    // Compiling reads pattern16 through an alias, so pattern16 has to stay in place during the
    // call.
    compiled->pattern.reset(icu::RegexPattern::compile(aliasing(pattern16), icuFlags(options), parseError, status));
    if (U_FAILURE(status) || !compiled->pattern) {
        if (error)
            *error = regexError("The pattern \"" + source + "\" is not a valid regular expression at offset " +
                                    std::to_string(parseError.offset),
                                source, status);
        return std::nullopt;
    }
    return Regex(std::move(source), std::move(compiled));
}

size_t Regex::numberOfCaptureGroups() const {
    BorrowedMatcher matcher(*compiled_);
    // The count comes from a matcher, so it is also 0 when no matcher could be made.
    return matcher ? static_cast<size_t>(matcher->groupCount()) : 0;
}

// The converted string lives until the call returns, and the match holds its own copy. Ranges
// count UTF-16 units: in "é1", with é as one character, the digit is at location 1 although it is
// byte 2 of the UTF-8 text.
std::optional<RegexMatch> Regex::firstMatch(std::string_view text) const { return firstMatch(toUTF16(text)); }

std::optional<RegexMatch> Regex::firstMatch(std::u16string_view text) const {
    std::vector<RegexMatch> found = collectMatches(*compiled_, text, 1);
    if (found.empty()) return std::nullopt;
    return std::move(found.front());
}

std::vector<RegexMatch> Regex::matches(std::string_view text) const { return matches(toUTF16(text)); }

std::vector<RegexMatch> Regex::matches(std::u16string_view text) const {
    return collectMatches(*compiled_, text, SIZE_MAX);
}

size_t Regex::numberOfMatches(std::string_view text) const { return numberOfMatches(toUTF16(text)); }

size_t Regex::numberOfMatches(std::u16string_view text) const {
    size_t count = 0;
    // The comma expression counts the match and then answers true, so the search goes on to the
    // end of the text.
    forEachMatch(*compiled_, text, [&](RegexMatchRanges) { return ++count, true; });
    return count;
}

void Regex::enumerateMatches(std::u16string_view text, RegexMatchBlock block) const {
    // Passing the block on copies its two pointers and not the caller's callable, so what the
    // callable changes is seen by the caller.
    forEachMatch(*compiled_, text, block);
}

std::optional<std::string> Regex::replacingMatches(std::string_view text, std::string_view replacementTemplate,
                                                   Error* error) const {
    UErrorCode status = U_ZERO_ERROR;
    BorrowedMatcher matcher(*compiled_);
    std::u16string text16 = toUTF16(text), template16 = toUTF16(replacementTemplate);
    icu::UnicodeString subject = aliasing(text16);
    // A missing matcher becomes an ICU status, so it leaves through the same error path as a bad
    // template. The subject assigned to `result` in that case is never returned.
    if (!matcher) status = U_MEMORY_ALLOCATION_ERROR;
    else matcher->reset(subject);
    icu::UnicodeString result = U_SUCCESS(status) ? matcher->replaceAll(aliasing(template16), status) : subject;
    if (U_FAILURE(status)) {
        if (error) *error = regexError("The replacement template is not valid for \"" + pattern_ + "\"", pattern_, status);
        return std::nullopt;
    }
    std::string out;
    result.toUTF8String(out);
    return out;
}

std::string Regex::escapedPattern(std::string_view literal) {
    // A backslash before any ASCII punctuation makes it literal in ICU; letters, digits and everything
    // outside ASCII are literal already.
    std::string out;
    // At worst each character gets a backslash, so twice the length is enough without growing.
    out.reserve(literal.size() * 2);
    for (char c : literal) {
        auto u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up, which make up non-ASCII characters in UTF-8, fall outside the range,
        // so no backslash splits a character. "a.b c" becomes "a\.b c": the space is left alone
        // too.
        bool punctuation = u > 0x20 && u < 0x7f && !((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') ||
                                                      (u >= 'a' && u <= 'z'));
        if (punctuation) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace foundation
