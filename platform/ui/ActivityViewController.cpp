#include "platform/ui/ActivityViewController.h"

#include <algorithm>

#include "platform/foundation/Bundle.h"

namespace ui {

void Activity::activityDidFinish(bool completed) {
    if (auto controller = controller_.lock()) controller->activityFinished(*this, completed);
}

ActivityViewController::ActivityViewController(std::vector<ActivityItem> items,
                                               std::vector<std::shared_ptr<Activity>> applicationActivities)
    : AlertController("", "", AlertControllerStyle::ActionSheet),
      items_(std::move(items)),
      applicationActivities_(std::move(applicationActivities)) {}

std::vector<ActivityItemValue> ActivityViewController::placeholderItems() {
    std::vector<ActivityItemValue> out;
    for (const auto& item : items_) {
        if (const auto* text = std::get_if<std::string>(&item)) out.emplace_back(*text);
        else if (const auto* image = std::get_if<graphics::Image>(&item)) out.emplace_back(*image);
        else if (const auto* file = std::get_if<ActivityFile>(&item)) out.emplace_back(*file);
        else if (const auto& provider = std::get<std::shared_ptr<ActivityItemProvider>>(item)) out.push_back(provider->placeholderItem(this));
    }
    return out;
}

std::vector<ActivityItemValue> ActivityViewController::itemsForActivityType(const ActivityType& type) {
    std::vector<ActivityItemValue> out;
    for (const auto& item : items_) {
        if (const auto* text = std::get_if<std::string>(&item)) out.emplace_back(*text);
        else if (const auto* image = std::get_if<graphics::Image>(&item)) out.emplace_back(*image);
        else if (const auto* file = std::get_if<ActivityFile>(&item)) out.emplace_back(*file);
        else if (const auto& provider = std::get<std::shared_ptr<ActivityItemProvider>>(item)) {
            if (auto value = provider->itemForActivityType(this, type)) out.push_back(std::move(*value));
        }
    }
    return out;
}

std::vector<std::shared_ptr<Activity>> ActivityViewController::shownActivities() const {
    auto placeholders = const_cast<ActivityViewController*>(this)->placeholderItems();
    std::vector<std::shared_ptr<Activity>> out;
    auto consider = [&](const std::vector<std::shared_ptr<Activity>>& list) {
        for (const auto& activity : list) {
            if (!activity) continue;
            if (std::find(excluded_.begin(), excluded_.end(), activity->activityType()) != excluded_.end()) continue;
            if (!activity->canPerformWithActivityItems(placeholders)) continue;
            out.push_back(activity);
        }
    };
    consider(systemActivities_);
    consider(applicationActivities_);
    return out;
}

void ActivityViewController::loadView() {
    if (!built_) {
        built_ = true;
        auto weakSelf = std::weak_ptr<ActivityViewController>(std::static_pointer_cast<ActivityViewController>(shared_from_this()));
        for (const auto& activity : shownActivities()) {
            std::weak_ptr<Activity> weakActivity = activity;
            addAction(AlertAction::make(activity->activityTitle(), AlertActionStyle::Default, [weakSelf, activity](AlertAction&) {
                if (auto self = weakSelf.lock()) self->choose(activity);
            }));
        }
        addAction(AlertAction::make(foundation::localizedString("Cancel"), AlertActionStyle::Cancel, [weakSelf](AlertAction&) {
            auto self = weakSelf.lock();
            if (self && self->completion_) self->completion_(std::nullopt, false);
        }));
    }
    AlertController::loadView();
}

void ActivityViewController::choose(const std::shared_ptr<Activity>& activity) {
    running_ = activity;
    activity->controller_ = std::static_pointer_cast<ActivityViewController>(shared_from_this());
    activity->prepareWithActivityItems(itemsForActivityType(activity->activityType()));
    activity->performActivity();
}

void ActivityViewController::activityFinished(Activity& activity, bool completed) {
    if (running_.get() != &activity) return;
    auto keep = running_;
    running_.reset();
    activity.controller_.reset();
    if (completion_) completion_(activity.activityType(), completed);
}

}  // namespace ui
