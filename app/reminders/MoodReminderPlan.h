#pragma once
// What the scheduling run and the list make of a stored "alarm" array, without the store, the screens or the
// notification centre.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/reminders/MoodReminder.h"
#include "platform/foundation/Calendar.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"

// One daily notification a run asks for, at an hour and minute of the run's calendar.
struct MoodReminderRequest {
    std::string body;
    int hour = 0;
    int minute = 0;
    std::string sound;
    std::string templateText;
    bool operator==(const MoodReminderRequest&) const = default;
};

// A random description a run drew: the element it belongs to as the run read it, at its index then.
struct MoodReminderDraw {
    size_t index = 0;
    foundation::Value read;
    foundation::Dictionary randomReminder;
};

struct MoodReminderPlan {
    std::vector<MoodReminderRequest> requests;
    std::vector<MoodReminderDraw> draws;
};

// What a scheduling run makes of the stored array, without touching the store or the notification centre:
// the requests in order and the random descriptions drawn or redrawn. Elements that are not dictionaries are
// skipped; no reminder asks for more than kMoodReminderMaxCount times a day.
MoodReminderPlan moodReminderPlan(const foundation::Array& alarms, foundation::Date now,
                                  const foundation::Calendar& calendar, const std::string& globalText,
                                  const MoodRandomDraw& random);

// The array as it is now with the run's draws put in: each draw goes into the first element not yet taken
// that still equals the one the run read; a draw whose element has changed or gone is dropped. None when no
// draw found its element. `dropped` (optional) counts the draws dropped.
std::optional<foundation::Array> moodReminderMerge(const foundation::Array& current,
                                                   const std::vector<MoodReminderDraw>& draws,
                                                   size_t* dropped = nullptr);

// The reminders in the list's order: one-time before periodic, each by its start (one without a start first),
// stored order among equals. Elements that are not dictionaries are left out.
foundation::Array moodRemindersInDisplayOrder(const foundation::Array& stored);
