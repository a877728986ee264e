#pragma once
#include <optional>
#include <string>

// One hashtag token of a note: a name, and for a valued token its number and unit as written.
struct MoodPreTag {
    std::string tagName;
    std::optional<std::string> tagValue;
    std::optional<std::string> tagUnit;
};
