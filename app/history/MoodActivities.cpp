/*
 * Carries out the share sheet's Edit and Delete once each activity finishes, and supplies the
 * extra item for one share target. Edit hands its record to the delegate after a delay on the main
 * queue; Delete runs its block at once, inside activityDidFinish().
 */
#include "app/history/MoodActivities.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Queue.h"
#include "platform/ui/ImageView.h"

std::string MoodEditActivity::activityTitle() const { return foundation::localizedString("Edit"); }
graphics::Image MoodEditActivity::activityImage() const { return ui::imageNamed("activity-edit"); }

void MoodEditActivity::activityDidFinish(bool completed) {
    ui::Activity::activityDidFinish(completed);
    if (!completed) return;
    // The delayed call keeps the activity, its record and its delegate until it has run.
    auto self = std::static_pointer_cast<MoodEditActivity>(shared_from_this());
    foundation::Queue::main()->after(kDelay, [self] {
        // Delegate and record are read when the delay ends, so changes made in the meantime count.
        if (self->delegate_) self->delegate_->moodEditActivityFinished(self->record_);
    });
}

std::string MoodDeleteActivity::activityTitle() const { return foundation::localizedString("Delete"); }
graphics::Image MoodDeleteActivity::activityImage() const { return ui::imageNamed("activity-delete"); }

void MoodDeleteActivity::activityDidFinish(bool completed) {
    ui::Activity::activityDidFinish(completed);
    // The flag is not tested because performActivity() reports false; a test would keep the block
    // from running.
    if (block_) block_();
}

std::optional<ui::ActivityItemValue> MoodActivity::itemForActivityType(ui::ActivityViewController*, const ui::ActivityType& type) const {
    if (type == ui::ActivityTypePostToTwitter) return ui::ActivityItemValue(std::string("(via @Tarvessa)"));
    return std::nullopt;
}
