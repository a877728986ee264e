/*
 * Turns the two chosen dates into a half-open range and the range into a fetch predicate; the end
 * is worked out first, since the start is checked against it.
 */
#include "app/backup/export/MoodExportPeriod.h"

#include <cmath>

#include "app/core/support/MoodDateHelpers.h"
#include "platform/foundation/Value.h"

std::optional<MoodExportPeriod> MoodExportPeriod::make(const std::optional<foundation::Date>& from,
                                                       const std::optional<foundation::Date>& to) {
    if (!from || !to || !std::isfinite(from->timeIntervalSinceReferenceDate()) ||
        !std::isfinite(to->timeIntervalSinceReferenceDate()))
        return std::nullopt;
    MoodExportPeriod period;
    period.end = startOfNextDay(*to);
    // A `from` later on `to`'s own day stays as given; only one at or past the end is replaced.
    period.start = *from < period.end ? *from : onlyDate(*to);
    return period;
}

data::PredicatePtr MoodExportPeriod::predicate() const {
    return data::Predicate::parse("date >= %@ AND date < %@", {foundation::Value(start), foundation::Value(end)});
}

foundation::Date MoodExportPeriod::lastSecond() const { return end.addingTimeInterval(-1); }
