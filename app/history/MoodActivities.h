/*
 * Declares the app's own entries for the share sheet and the interface through which Edit reports
 * back. Performing either action finishes it immediately: performActivity() calls
 * activityDidFinish(), where the follow-up work starts. The block therefore has to be set before
 * Delete is performed, and the record and delegate before Edit's delay has run out.
 */
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Activity.h"

class MoodRecord;

// Told when the share sheet's Edit has finished.
class MoodEditActivityDelegate {
public:
    virtual ~MoodEditActivityDelegate() = default;
    // The record is what setRecord() last stored, null if it was never called.
    virtual void moodEditActivityFinished(const std::shared_ptr<MoodRecord>& record) = 0;
};

inline constexpr const char* kMoodEditActivityType = "MoodEditActivity";
inline constexpr const char* kMoodDeleteActivityType = "MoodDeleteActivity";

// Edit: one second after it finishes (the sheet is gone by then) the delegate opens the editor.
class MoodEditActivity : public ui::Activity {
public:
    static constexpr double kDelay = 1.0;
    ui::ActivityType activityType() const override { return kMoodEditActivityType; }
    std::string activityTitle() const override;
    graphics::Image activityImage() const override;
    // Reports true because activityDidFinish() drops an uncompleted Edit without telling the
    // delegate.
    void performActivity() override { activityDidFinish(true); }
    void activityDidFinish(bool completed) override;

    const std::shared_ptr<MoodRecord>& record() const { return record_; }
    void setRecord(std::shared_ptr<MoodRecord> record) { record_ = std::move(record); }
    const std::shared_ptr<MoodEditActivityDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<MoodEditActivityDelegate> delegate) { delegate_ = std::move(delegate); }

private:
    std::shared_ptr<MoodRecord> record_;
    // Owned rather than weak, so the delegate still exists when the delay ends.
    std::shared_ptr<MoodEditActivityDelegate> delegate_;
};

// Delete: runs its block when it finishes, completed or not.
class MoodDeleteActivity : public ui::Activity {
public:
    ui::ActivityType activityType() const override { return kMoodDeleteActivityType; }
    std::string activityTitle() const override;
    graphics::Image activityImage() const override;
    void performActivity() override { activityDidFinish(false); }
    void activityDidFinish(bool completed) override;

    void setBlock(std::function<void()> block) { block_ = std::move(block); }
    const std::function<void()>& block() const { return block_; }

private:
    // Whatever the block captures lives at least as long as the activity holds it; an empty
    // function is allowed and simply does nothing.
    std::function<void()> block_;
};

// The extra item that only the post-to-Twitter activity receives.
class MoodActivity : public ui::ActivityItemProvider {
public:
    MoodActivity() : ui::ActivityItemProvider(std::string()) {}
    // Decides by the type alone; the controller is not used.
    std::optional<ui::ActivityItemValue> itemForActivityType(ui::ActivityViewController* controller,
                                                             const ui::ActivityType& type) const override;
};
