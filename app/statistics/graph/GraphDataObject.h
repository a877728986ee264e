#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Date.h"

// One diary entry on the graph. The screen copies the entry's date, level and note when it builds its list,
// so the graph never reads a store object that a merge may have deleted meanwhile.
struct GraphDataObject {
    foundation::Date time;
    int64_t moodLevel = 0;
    std::optional<std::string> note;
};

// One numeric tag value: the date of the entry whose note holds it.
struct GraphDataPoint {
    foundation::Date time;
    double value = 0;
};
