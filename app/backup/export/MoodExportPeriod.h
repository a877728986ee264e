#pragma once
#include <optional>

#include "platform/data/Predicate.h"
#include "platform/foundation/Date.h"

// The days an export covers: from `start` up to, not including, `end` (the start of the day after the last
// day, whatever the day's length), so a 25-hour day keeps its last hour and a 23-hour one takes nothing of
// the next day.
struct MoodExportPeriod {
    foundation::Date start;
    foundation::Date end;  // exclusive

    // From the screen's two dates: `from` as given, up to the end of `to`'s day. A `from` after `to` stands
    // for `to`'s day alone. Nothing without both dates.
    static std::optional<MoodExportPeriod> make(const std::optional<foundation::Date>& from,
                                                const std::optional<foundation::Date>& to);
    // "date >= start AND date < end".
    data::PredicatePtr predicate() const;
    // The last second of the period (end less 1 s), as the screen shows it.
    foundation::Date lastSecond() const;
};
