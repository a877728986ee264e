#include <gtest/gtest.h>

#include <sstream>

#include "app/recording/MoodRecordState.h"

namespace {

const std::nullopt_t none = std::nullopt;

// One expected token: name, value and unit, the last two absent for a bare tag.
struct Expected {
    std::string name;
    std::optional<std::string> value = none;
    std::optional<std::string> unit = none;
};

std::string describe(const std::vector<MoodPreTag>& tags) {
    std::ostringstream out;
    for (const MoodPreTag& tag : tags)
        out << "[" << tag.tagName << " | " << tag.tagValue.value_or("<none>") << " | "
            << tag.tagUnit.value_or("<none>") << "] ";
    return out.str();
}

struct Case {
    const char* note;
    std::vector<Expected> tags;
};

const Case kCases[] = {
    // valued tokens
    {"#sleep:7.5h", {{"sleep", "7.5", "h"}}},
    {"#sleep:7,5", {{"sleep", "7,5", ""}}},
    {"#w:70kg2", {{"w", "70", "kg2"}}},
    {"#steps:12000", {{"steps", "12000", ""}}},
    {"#a:5.x", {{"a", "5.", "x"}}},
    {"#t:36,6,7", {{"t", "36,6", ""}}},
    // no digit after the colon: a bare tag, the rest stays text
    {"#sleep:", {{"sleep"}}},
    {"#sleep:h", {{"sleep"}}},
    {"#n:\u0663", {{"n"}}},           // Arabic-Indic digit three
    {"#n:\u096822kg", {{"n"}}},       // Devanagari digit two, then ASCII digits
    // where tokens start and end
    {"##tag", {{"tag"}}},
    {"word#tag", {{"tag"}}},
    {"#a#b", {{"a"}, {"b"}}},
    {"#", {}},
    {"# tag", {}},
    {"", {}},
    {"no tags at all", {}},
    {"#work and #work again", {{"work"}, {"work"}}},
    {"#Work, then #work.", {{"Work"}, {"work"}}},
    {"#a:1#b:2x", {{"a", "1", ""}, {"b", "2", "x"}}},
    {"#x-y_z'q", {{"x-y_z'q"}}},
    // apostrophes
    {"#don't", {{"don't"}}},
    {"#don\u2019t", {{"don"}}},
    // letters, marks and digits of other scripts are word characters
    {"#caf\u00e9 #cafe\u0301", {{"caf\u00e9"}, {"cafe\u0301"}}},
    {"#\u043f\u0440\u0438\u0432\u0435\u0442", {{"\u043f\u0440\u0438\u0432\u0435\u0442"}}},
    {"#\u65e5\u672c\u8a9e:3\u56de", {{"\u65e5\u672c\u8a9e", "3", "\u56de"}}},
    {"#\u0939\u093f\u0902\u0926\u0940", {{"\u0939\u093f\u0902\u0926\u0940"}}},  // vowel sign and anusvara are marks
    {"#run\u0663", {{"run\u0663"}}},
    {"#\u0645\u0632\u0627\u062c:7\u0643\u063a", {{"\u0645\u0632\u0627\u062c", "7", "\u0643\u063a"}}},
    // outside the Basic Multilingual Plane: a letter is two UTF-16 units and must not shift what follows
    {"\U0001D49C #after", {{"after"}}},
    {"#\U0001D49Cb:2\U0001D4B7 #next:1", {{"\U0001D49Cb", "2", "\U0001D4B7"}, {"next", "1", ""}}},
    {"\U0001F600#mood:8\U0001F600", {{"mood", "8", ""}}},  // an emoji is no word character
};

}  // namespace

TEST(MoodRecordState, FindTagsInText) {
    for (const Case& c : kCases) {
        std::vector<MoodPreTag> tags = MoodRecordState::findTagsInText(c.note);
        SCOPED_TRACE(std::string("note: ") + c.note + "  parsed: " + describe(tags));
        ASSERT_EQ(tags.size(), c.tags.size());
        for (size_t i = 0; i < tags.size(); ++i) {
            EXPECT_EQ(tags[i].tagName, c.tags[i].name);
            EXPECT_EQ(tags[i].tagValue, c.tags[i].value);
            EXPECT_EQ(tags[i].tagUnit, c.tags[i].unit);
        }
    }
}
