#include "app/recording/MoodRecordState.h"

#include "platform/foundation/Regex.h"

namespace {

// These two patterns decide which tags a record gets; every other tag pattern is a variant of them.
// The valued alternative comes first so that a valued token is taken whole.
constexpr std::string_view kScanPattern = R"(#[\w\-'\_]+:[0-9]+(\.|,)?[0-9]*[\w\-'\_]*|#[\w\-'\_]+)";
constexpr std::string_view kSplitPattern = R"(([\w\-'\_]+):([0-9]+[\.|,]?[0-9]*)([\w\-'\_]*))";

}  // namespace

std::vector<MoodPreTag> MoodRecordState::findTagsInText(std::string_view text) {
    std::vector<MoodPreTag> tags;
    if (text.empty()) return tags;
    // Compiled once per process; both are constants known to compile.
    static const foundation::Regex scan = *foundation::Regex::create(kScanPattern);
    static const foundation::Regex split = *foundation::Regex::create(kSplitPattern);

    const std::u16string note = foundation::toUTF16(text);
    const std::u16string_view all(note);
    auto piece = [](std::u16string_view in, const std::optional<foundation::Range>& range) {
        return foundation::toUTF8(in.substr(range->location, range->length));
    };
    scan.enumerateMatches(all, [&](foundation::RegexMatchRanges match) {
        std::u16string_view token = all.substr(match[0]->location + 1, match[0]->length - 1);  // without "#"
        MoodPreTag tag;
        bool valued = false;
        split.enumerateMatches(token, [&](foundation::RegexMatchRanges parts) {
            tag.tagName = piece(token, parts[1]);
            tag.tagValue = piece(token, parts[2]);
            tag.tagUnit = piece(token, parts[3]);  // possibly empty
            valued = true;
            return false;  // the first match only
        });
        if (!valued) tag.tagName = foundation::toUTF8(token);
        tags.push_back(std::move(tag));
        return true;
    });
    return tags;
}
