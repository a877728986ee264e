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

    for (const foundation::RegexMatch& match : scan.matches(text)) {
        std::u16string token = match.text16At(0)->substr(1);  // without the "#"
        MoodPreTag tag;
        if (std::optional<foundation::RegexMatch> parts = split.firstMatch(token)) {
            tag.tagName = *parts->textAt(1);
            tag.tagValue = parts->textAt(2);
            tag.tagUnit = parts->textAt(3).value_or("");
        } else {
            tag.tagName = foundation::toUTF8(token);
        }
        tags.push_back(std::move(tag));
    }
    return tags;
}
