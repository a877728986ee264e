/*
 * Picks #tokens out of a note with constant patterns and works out how to complete them. The token
 * at the cursor comes from rangeOfIncompleteTag, its text is the prefix for completionOptions, and
 * completionSplice looks the token up again once a name is chosen, so a note or cursor changed
 * meanwhile is noticed. Apart from the compiled patterns nothing is kept between calls.
 */
#include "app/recording/MoodTagCompletion.h"

#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/core/model/MoodTag.h"
#include "platform/data/FetchRequest.h"
#include "platform/data/Predicate.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Regex.h"

namespace MoodTagCompletion {
namespace {

constexpr const char* kLogCategory = "MoodTagCompletion";
// The same folding as like[cd] in the fetch, so a name found for a typed prefix can also be lined
// up with it in completionSplice.
constexpr foundation::CompareOptions kFolded = foundation::CompareOptions::CaseAndDiacriticInsensitive;

// The token being typed, and the display form of a token (the number after ":" may be empty).
constexpr std::string_view kIncompletePattern = R"(#[\w\-'\_]*)";
// The alternative with ":" stands first because alternatives are tried in order: "#sleep:7,5h" is
// taken as one token, where the plain form would stop after "#sleep".
constexpr std::string_view kDisplayPattern = R"(#[\w\-'\_]+:[0-9]*[\.,]?[0-9]*[\w\-'\_]*|#[\w\-'\_]+)";
constexpr std::string_view kColonAtEndPattern = R"(#([\w\-'_]+):$)";

const foundation::Regex& compiled(std::string_view pattern) {
    // Each pattern here is a constant that compiles; one Regex per pattern for the process.
    static const foundation::Regex incomplete = *foundation::Regex::create(kIncompletePattern);
    static const foundation::Regex display = *foundation::Regex::create(kDisplayPattern);
    static const foundation::Regex colon = *foundation::Regex::create(kColonAtEndPattern);
    if (pattern == kIncompletePattern) return incomplete;
    if (pattern == kDisplayPattern) return display;
    return colon;
}

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

}  // namespace

std::optional<foundation::Range> rangeOfIncompleteTag(std::string_view text, foundation::Range selection) {
    if (selection.length != 0 || selection.location == 0) return std::nullopt;
    const std::u16string note = foundation::toUTF16(text);
    if (selection.location > note.size()) return std::nullopt;
    std::optional<foundation::Range> found;
    compiled(kIncompletePattern).enumerateMatches(note, [&](foundation::RegexMatchRanges match) {
        // A match runs to the end of its word, so a cursor inside one finds nothing: in "#sleep"
        // the match ends at 6, and a cursor at 3 gives none.
        if (match[0]->end() == selection.location) {
            // Leaves out the "#": a match {4, 3} becomes {5, 2}, and a lone "#" at 4 becomes the
            // empty range {5, 0}.
            found = foundation::Range{match[0]->location + 1, match[0]->length - 1};
            return false;
        }
        // Matches come in order, so one that begins at or after the cursor ends the search.
        return match[0]->location < selection.location;
    });
    return found;
}

std::vector<std::shared_ptr<MoodTag>> completionOptions(const std::shared_ptr<data::Context>& context,
                                                         const std::string& prefix, std::size_t limit) {
    std::vector<std::shared_ptr<MoodTag>> result;
    if (!context) return result;
    foundation::Error error;
    data::FetchRequest request(kMoodTagEntityName);
    // Only the "*" added after escaping acts as a wildcard; an empty prefix therefore matches
    // every name.
    request.predicate = data::Predicate::parse("tagName like[cd] %@", {data::escapeLikePattern(prefix) + "*"}, &error);
    if (!request.predicate) {
        foundation::logError(kLogCategory, "completion predicate: " + error.localizedDescription());
        return result;
    }
    request.fetchLimit = limit;
    request.sortDescriptors = {{"frequency", false}, {"tagName", true}};
    auto found = context->executeFetchRequest(request, &error);
    if (found.empty()) return result;
    result = moodObjectsOfClass<MoodTag>(found);
    // Nothing is left to complete when "sleep" is typed and "Sleep" is the only hit. With "Sleepy"
    // also found, both stay in the list.
    if (result.size() == 1 && foundation::stringEquals(result.front()->tagName().value_or(""), prefix, kFolded))
        return {};
    // The records reached through the tags need not stay in memory: those the context holds filled become
    // faults again. Asking each tag for its records would read them all (thousands for a frequent tag) at
    // every keystroke.
    for (const auto& object : context->registeredObjects()) {
        if (!object->isFault() && !object->hasChanges() && std::dynamic_pointer_cast<MoodRecord>(object))
            context->refreshObject(object, false);
    }
    return result;
}

std::optional<Splice> completionSplice(std::string_view text, foundation::Range selection, std::string_view name) {
    const auto typedRange = rangeOfIncompleteTag(text, selection);
    if (!typedRange) return std::nullopt;
    const std::u16string note = foundation::toUTF16(text);
    const std::u16string typed = note.substr(typedRange->location, typedRange->length);
    const std::u16string whole = foundation::toUTF16(name);
    // With only "#" typed this is empty, so the loop already matches at end 0 and the whole name
    // is inserted.
    const std::u16string folded = foundation::foldedForComparison(typed, kFolded);
    // Prefixes end only between code points, never inside a surrogate pair.
    for (std::size_t end = 0; end <= whole.size(); ++end) {
        if (end > 0 && end < whole.size() && isHighSurrogate(whole[end - 1])) continue;
        if (foundation::foldedForComparison(std::u16string_view(whole).substr(0, end), kFolded) != folded) continue;
        std::string rest = foundation::toUTF8(std::u16string_view(whole).substr(end));
        // For "#Sle" and the name "sleep" the typed range is {1, 3} and end is 3: "ep" goes in at
        // 4 and the cursor lands at 4 + 5 - 3 = 6, giving "#Sleep".
        const std::size_t cursor = typedRange->end() + whole.size() - end;
        return Splice{{typedRange->end(), 0}, std::move(rest), cursor};
    }
    return Splice{*typedRange, std::string(name), typedRange->location + whole.size()};
}

std::optional<std::string> tagNameBeforeTypedColon(std::string_view text, foundation::Range selection,
                                                   foundation::Range range, std::string_view replacement) {
    if (replacement.empty() || replacement.back() != ':') return std::nullopt;
    const std::size_t length = foundation::utf16Length(text);
    // Where the inserted text ends in the new note. Typing ":" at {6, 0} after "#sleep" gives 7,
    // which must equal both the note's length and the cursor.
    const std::size_t typedEnd = range.location + foundation::utf16Length(replacement);
    if (typedEnd != length || selection.length != 0 || selection.location != length) return std::nullopt;
    auto match = compiled(kColonAtEndPattern).firstMatch(text);
    if (!match) return std::nullopt;
    return match->textAt(1);
}

std::vector<std::string> usedTagNames(std::string_view text) {
    std::vector<std::string> names;
    const std::u16string note = foundation::toUTF16(text);
    compiled(kDisplayPattern).enumerateMatches(note, [&](foundation::RegexMatchRanges match) {
        std::u16string_view token = std::u16string_view(note).substr(match[0]->location + 1, match[0]->length - 1);
        // Without a ":" find gives npos and the whole token is kept; "#sleep:7,5h" gives "sleep".
        // Repeated names stay in the list.
        names.push_back(foundation::toUTF8(token.substr(0, token.find(u':'))));
        return true;
    });
    return names;
}

}  // namespace MoodTagCompletion
