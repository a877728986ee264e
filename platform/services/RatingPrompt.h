#pragma once
#include <optional>
#include <vector>

#include "platform/foundation/Date.h"

namespace services {

// Counts uses (launches and foreground entries) and significant events in the settings store, each up to the
// number the rule asks for (further counting would change nothing), and decides
// when the app may ask for a rating: at least kDaysUntilPrompt days after the first use, kUsesUntilPrompt
// uses, kSignificantEventsUntilPrompt significant events, and no request in the last kDaysBetweenPrompts
// days. There is no store to rate in on the desktop, so a prompt is a recorded request (logged, its date kept
// under "RatingPromptLastRequestDate"), not a window. A call may only prompt when its caller allows it.
// Settings keys: "RatingPromptFirstUseDate", "RatingPromptUses", "RatingPromptSignificantEvents",
// "RatingPromptLastRequestDate". Main queue.
class RatingPrompt {
public:
    static constexpr int kDaysUntilPrompt = 3;
    static constexpr int kUsesUntilPrompt = 5;
    static constexpr int kSignificantEventsUntilPrompt = 3;
    static constexpr int kDaysBetweenPrompts = 120;

    static RatingPrompt& shared();

    void appLaunched(bool canPromptForRating);
    void appEnteredForeground(bool canPromptForRating);
    void userDidSignificantEvent(bool canPromptForRating);
    // The user asked to rate: a request is recorded whatever the counts say.
    void requestReview();

    long long uses() const;
    long long significantEvents() const;
    bool ratingConditionsHaveBeenMet() const;
    // The prompts requested in this process, by date.
    const std::vector<foundation::Date>& requests() const { return requests_; }
    // Forgets this process's requests (tests); the counts live in the settings.
    void resetRequests() { requests_.clear(); }

private:
    RatingPrompt() = default;
    void countUse();
    void promptIfAllowed(bool canPrompt);

    std::vector<foundation::Date> requests_;
};

}  // namespace services
