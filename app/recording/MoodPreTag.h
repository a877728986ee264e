#pragma once
#include <optional>
#include <string>

#include "platform/foundation/String.h"

// One hashtag token of a note: a name, and for a valued token its number and unit as written.
struct MoodPreTag {
    std::string tagName;
    std::optional<std::string> tagValue;
    std::optional<std::string> tagUnit;
};

// Where one token lies in its note (UTF-16 ranges): the whole token with its "#", and its name.
struct MoodTagTokenRange {
    foundation::Range token;
    foundation::Range name;
    bool valued = false;
};
