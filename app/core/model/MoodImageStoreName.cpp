#include "app/core/model/MoodDescription.h"

// On its own, so that the backup's payload checks can be built on the platform alone.
bool MoodDescription::isImageStoreName(std::string_view name) {
    constexpr std::string_view extension = ".jpg";
    constexpr size_t digits = 24;
    if (name.size() != digits + extension.size() || !name.ends_with(extension)) return false;
    for (size_t i = 0; i < digits; ++i) {
        char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}
