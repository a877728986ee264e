#include "platform/foundation/Regex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

namespace foundation {

namespace {

icu::UnicodeString aliasing(std::u16string_view text) {
    // Read-only alias: the matcher reads the caller's text without a copy.
    return icu::UnicodeString(false, text.data(), static_cast<int32_t>(text.size()));
}

uint32_t icuFlags(RegexOptions options) {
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

// Runs `each` for every match of the compiled pattern in the text, left to right, until it returns false.
template <class Each>
void forEachMatch(const icu::RegexPattern& compiled, std::u16string_view text, Each each) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled.matcher(status));
    if (U_FAILURE(status)) return;
    icu::UnicodeString subject = aliasing(text);
    matcher->reset(subject);
    while (matcher->find(status) && U_SUCCESS(status))
        if (!each(*matcher)) return;
}

RegexMatch makeMatch(icu::RegexMatcher& matcher, const std::shared_ptr<const std::u16string>& subject) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t count = matcher.groupCount();
    std::vector<std::optional<Range>> groups;
    groups.reserve(static_cast<size_t>(count) + 1);
    for (int32_t g = 0; g <= count; ++g) {
        int32_t start = matcher.start(g, status);
        int32_t end = matcher.end(g, status);
        if (U_FAILURE(status) || start < 0)
            groups.emplace_back(std::nullopt);
        else
            groups.emplace_back(Range{static_cast<size_t>(start), static_cast<size_t>(end - start)});
    }
    return RegexMatch(subject, std::move(groups));
}

}  // namespace

std::optional<Range> RegexMatch::rangeAt(size_t group) const {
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
    std::shared_ptr<const icu::RegexPattern> compiled(
        icu::RegexPattern::compile(aliasing(pattern16), icuFlags(options), parseError, status));
    if (U_FAILURE(status) || !compiled) {
        if (error)
            *error = regexError("The pattern \"" + source + "\" is not a valid regular expression at offset " +
                                    std::to_string(parseError.offset),
                                source, status);
        return std::nullopt;
    }
    return Regex(std::move(source), std::move(compiled));
}

size_t Regex::numberOfCaptureGroups() const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->matcher(status));
    return U_SUCCESS(status) ? static_cast<size_t>(matcher->groupCount()) : 0;
}

std::optional<RegexMatch> Regex::firstMatch(std::string_view text) const { return firstMatch(toUTF16(text)); }

std::optional<RegexMatch> Regex::firstMatch(std::u16string_view text) const {
    std::optional<RegexMatch> found;
    auto subject = std::make_shared<const std::u16string>(text);
    forEachMatch(*compiled_, *subject, [&](icu::RegexMatcher& matcher) {
        found = makeMatch(matcher, subject);
        return false;
    });
    return found;
}

std::vector<RegexMatch> Regex::matches(std::string_view text) const { return matches(toUTF16(text)); }

std::vector<RegexMatch> Regex::matches(std::u16string_view text) const {
    std::vector<RegexMatch> found;
    auto subject = std::make_shared<const std::u16string>(text);
    forEachMatch(*compiled_, *subject, [&](icu::RegexMatcher& matcher) {
        found.push_back(makeMatch(matcher, subject));
        return true;
    });
    return found;
}

size_t Regex::numberOfMatches(std::string_view text) const { return numberOfMatches(toUTF16(text)); }

size_t Regex::numberOfMatches(std::u16string_view text) const {
    size_t count = 0;
    forEachMatch(*compiled_, text, [&](icu::RegexMatcher&) { return ++count, true; });
    return count;
}

std::optional<std::string> Regex::replacingMatches(std::string_view text, std::string_view replacementTemplate,
                                                   Error* error) const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->matcher(status));
    std::u16string text16 = toUTF16(text), template16 = toUTF16(replacementTemplate);
    icu::UnicodeString subject = aliasing(text16);
    if (U_SUCCESS(status)) matcher->reset(subject);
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
    out.reserve(literal.size() * 2);
    for (char c : literal) {
        auto u = static_cast<unsigned char>(c);
        bool punctuation = u > 0x20 && u < 0x7f && !((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') ||
                                                      (u >= 'a' && u <= 'z'));
        if (punctuation) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace foundation
