/*
 * Keeps the counts and dates behind the rating prompt in the user defaults and tests them after
 * each launch, foreground entry or significant event. Each of these events is counted first and
 * the rule is tested afterwards, so the event that completes the rule can itself lead to the
 * request. The counts are not cleared by a request; from then on the stored date of the last one
 * holds back the next.
 */
#include "platform/services/RatingPrompt.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"

namespace services {

namespace {

constexpr const char* kFirstUseKey = "RatingPromptFirstUseDate";
constexpr const char* kUsesKey = "RatingPromptUses";
constexpr const char* kEventsKey = "RatingPromptSignificantEvents";
constexpr const char* kLastRequestKey = "RatingPromptLastRequestDate";
constexpr double kDay = 86400;

// Counting stops at the rule's number: more would change nothing but the settings file at every launch.
void increment(const char* key, long long enough) {
    // With a limit of 5, a stored 4 becomes 5 and then stays there, so uses() and
    // significantEvents() tell whether the rule's number is reached, not a lifetime total.
    auto defaults = foundation::UserDefaults::standard();
    const long long count = defaults->integerForKey(key);
    if (count < enough) defaults->setInteger(key, count + 1);
}

}  // namespace

RatingPrompt& RatingPrompt::shared() {
    static RatingPrompt prompt;
    return prompt;
}

void RatingPrompt::countUse() {
    auto defaults = foundation::UserDefaults::standard();
    // The date is written once and then left alone; overwriting it at every use would restart the
    // three-day wait each time.
    if (!defaults->dateForKey(kFirstUseKey)) {
        defaults->setObject(kFirstUseKey, foundation::Value(foundation::processClock().now()));
    }
    increment(kUsesKey, kUsesUntilPrompt);
}

void RatingPrompt::appLaunched(bool canPromptForRating) {
    countUse();
    promptIfAllowed(canPromptForRating);
}

void RatingPrompt::appEnteredForeground(bool canPromptForRating) {
    countUse();
    promptIfAllowed(canPromptForRating);
}

void RatingPrompt::userDidSignificantEvent(bool canPromptForRating) {
    increment(kEventsKey, kSignificantEventsUntilPrompt);
    promptIfAllowed(canPromptForRating);
}

long long RatingPrompt::uses() const { return foundation::UserDefaults::standard()->integerForKey(kUsesKey); }

long long RatingPrompt::significantEvents() const {
    return foundation::UserDefaults::standard()->integerForKey(kEventsKey);
}

bool RatingPrompt::ratingConditionsHaveBeenMet() const {
    auto defaults = foundation::UserDefaults::standard();
    foundation::Date now = foundation::processClock().now();
    auto firstUse = defaults->dateForKey(kFirstUseKey);
    // Three days are 259200 seconds. Without a first use on record the answer is no, whatever the
    // counts say.
    if (!firstUse || now.timeIntervalSince(*firstUse) < kDaysUntilPrompt * kDay) return false;
    if (uses() < kUsesUntilPrompt || significantEvents() < kSignificantEventsUntilPrompt) return false;
    auto last = defaults->dateForKey(kLastRequestKey);
    // With no earlier request there is nothing to wait for; otherwise 120 full days must have
    // passed.
    return !last || now.timeIntervalSince(*last) >= kDaysBetweenPrompts * kDay;
}

void RatingPrompt::promptIfAllowed(bool canPrompt) {
    if (!canPrompt || !ratingConditionsHaveBeenMet()) return;
    requestReview();
}

void RatingPrompt::requestReview() {
    foundation::Date now = foundation::processClock().now();
    // Requests made by the user come through here too, so they also start the 120-day pause for
    // the automatic ones.
    foundation::UserDefaults::standard()->setObject(kLastRequestKey, foundation::Value(now));
    requests_.push_back(now);
    foundation::logInfo("RatingPrompt", "a rating would be asked for now");
}

}  // namespace services
