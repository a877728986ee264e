#pragma once
#include <string_view>

#include "platform/foundation/Locale.h"

namespace foundation {

// The order a person of the locale expects in a list of names: the locale's collation with case ignored
// (accents still count), as the phone's localised case-insensitive comparison. Negative, zero or positive.
// Texts it finds equal ("Tag" and "tag") answer 0; callers that need one order break the tie themselves.
int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b, const Locale& locale = Locale::current());

}  // namespace foundation
