#include "app/core/support/MoodUtils.h"

#include "platform/foundation/Calendar.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/String.h"

using namespace foundation;

std::string MoodUtils::monthStringByMonth(int month) {
    // One formatter for the process; it keeps the locale of its first use. It works in UTC, and so does the
    // date it names, so a later change of time zone cannot slip the 1st into the previous month.
    static const DateFormatter formatter = [] {
        DateFormatter f;
        f.setTimeZone(TimeZone::utc());
        f.setDateFormat("MMMM");
        return f;
    }();
    DateComponents first;
    first.year = 0;
    first.month = month;
    first.day = 1;
    auto date = Calendar(TimeZone::utc(), formatter.locale()).date(first);
    if (!date) return {};
    return capitalized(formatter.stringFromDate(*date), formatter.locale().identifier());
}
