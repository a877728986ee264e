#pragma once
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/String.h"

namespace foundation {

// Code in kFoundationErrorDomain for a pattern that does not compile.
inline constexpr long long kRegexPatternInvalid = 2048;

enum class RegexOptions : unsigned {
    None = 0,
    CaseInsensitive = 1,
    DotMatchesLineSeparators = 2,
    AnchorsMatchLines = 4,
};
constexpr RegexOptions operator|(RegexOptions a, RegexOptions b) {
    return static_cast<RegexOptions>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

// The ranges of one match's groups, group 0 (the whole match) first; absent for a group that took no part.
using RegexMatchRanges = std::span<const std::optional<Range>>;

// What enumerateMatches calls for each match: any callable taking the ranges and answering whether to go
// on. It refers to the caller's callable without copying it (no allocation per search).
class RegexMatchBlock {
public:
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, RegexMatchBlock>>>
    RegexMatchBlock(F&& block)  // implicit, as a lambda converts to std::function
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(block)))),
          call_([](void* object, RegexMatchRanges ranges) -> bool {
              return (*static_cast<std::remove_reference_t<F>*>(object))(ranges);
          }) {}
    bool operator()(RegexMatchRanges ranges) const { return call_(object_, ranges); }

private:
    void* object_;
    bool (*call_)(void*, RegexMatchRanges);
};

// One match: the whole match is group 0. Ranges are UTF-16 units of the searched text; a group that
// took no part in the match has no range and no text.
class RegexMatch {
public:
    RegexMatch(std::shared_ptr<const std::u16string> subject, std::vector<std::optional<Range>> groups)
        : subject_(std::move(subject)), groups_(std::move(groups)) {}

    Range range() const { return *groups_[0]; }
    // Number of groups including group 0.
    size_t numberOfRanges() const { return groups_.size(); }
    std::optional<Range> rangeAt(size_t group) const;
    std::optional<std::string> textAt(size_t group) const;
    std::optional<std::u16string> text16At(size_t group) const;
    std::string text() const { return *textAt(0); }

private:
    std::shared_ptr<const std::u16string> subject_;
    std::vector<std::optional<Range>> groups_;
};

// An ICU regular expression, compiled once. Copies share the compiled pattern; every search takes a
// matcher of its own (reused from a small pool), so one Regex may be used from several threads at once.
class Regex {
public:
    // nullopt, with *error filled in when given, for a pattern that does not compile.
    static std::optional<Regex> create(std::string_view pattern, RegexOptions options = RegexOptions::None,
                                       Error* error = nullptr);

    const std::string& pattern() const { return pattern_; }
    size_t numberOfCaptureGroups() const;

    std::optional<RegexMatch> firstMatch(std::string_view text) const;
    std::optional<RegexMatch> firstMatch(std::u16string_view text) const;
    std::vector<RegexMatch> matches(std::string_view text) const;
    std::vector<RegexMatch> matches(std::u16string_view text) const;
    size_t numberOfMatches(std::string_view text) const;
    size_t numberOfMatches(std::u16string_view text) const;
    // Calls the block with the group ranges of each match until it returns false. Nothing is copied and
    // the ranges are valid only during the call: the way for hot loops over text the caller keeps.
    void enumerateMatches(std::u16string_view text, RegexMatchBlock block) const;
    // Every match replaced by the template: "$n" is group n, "\" quotes the next character.
    // A template that names a missing group gives nullopt and *error.
    std::optional<std::string> replacingMatches(std::string_view text, std::string_view replacementTemplate,
                                                Error* error = nullptr) const;

    // The literal text as a pattern that matches exactly it (for text from outside).
    static std::string escapedPattern(std::string_view literal);

    struct Compiled;

private:
    Regex(std::string pattern, std::shared_ptr<Compiled> compiled)
        : pattern_(std::move(pattern)), compiled_(std::move(compiled)) {}
    std::string pattern_;
    std::shared_ptr<Compiled> compiled_;
};

}  // namespace foundation
