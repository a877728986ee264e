#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Activity.h"
#include "platform/ui/AlertController.h"

namespace ui {

// The share sheet: a column of buttons at the bottom, one per activity that can take the items (the system's
// first, then the application's), and Cancel. A chosen activity runs once the sheet is gone. Excluded types
// are left out whether the system or the application offers them.
class ActivityViewController : public AlertController {
public:
    using CompletionHandler = std::function<void(const std::optional<ActivityType>& type, bool completed)>;

    ActivityViewController(std::vector<ActivityItem> items, std::vector<std::shared_ptr<Activity>> applicationActivities);

    const std::vector<ActivityItem>& activityItems() const { return items_; }
    const std::vector<std::shared_ptr<Activity>>& applicationActivities() const { return applicationActivities_; }
    // The platform's own activities offered beside the application's (the desktop's file targets).
    void setSystemActivities(std::vector<std::shared_ptr<Activity>> activities) { systemActivities_ = std::move(activities); }
    const std::vector<ActivityType>& excludedActivityTypes() const { return excluded_; }
    void setExcludedActivityTypes(std::vector<ActivityType> types) { excluded_ = std::move(types); }
    // Called with the chosen type and whether it completed; with none and false for Cancel.
    void setCompletionWithItemsHandler(CompletionHandler handler) { completion_ = std::move(handler); }

    // The activities the sheet shows, in order (fixed once the view is loaded).
    std::vector<std::shared_ptr<Activity>> shownActivities() const;
    // The items for one activity type: values as given, providers' items for that type.
    std::vector<ActivityItemValue> itemsForActivityType(const ActivityType& type);
    std::vector<ActivityItemValue> placeholderItems();

    void loadView() override;

private:
    friend class Activity;
    void choose(const std::shared_ptr<Activity>& activity);
    void activityFinished(Activity& activity, bool completed);

    std::vector<ActivityItem> items_;
    std::vector<std::shared_ptr<Activity>> applicationActivities_;
    std::vector<std::shared_ptr<Activity>> systemActivities_;
    std::vector<ActivityType> excluded_;
    CompletionHandler completion_;
    std::shared_ptr<Activity> running_;
    bool built_ = false;
};

}  // namespace ui
