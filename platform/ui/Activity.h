#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/graphics/Image.h"

namespace ui {

class ActivityViewController;
class ActivityItemProvider;

// Activity types: the system's, by our own names, and any string an application activity gives itself.
using ActivityType = std::string;
inline constexpr const char* ActivityTypeAssignToContact = "ActivityTypeAssignToContact";
inline constexpr const char* ActivityTypeCopyToPasteboard = "ActivityTypeCopyToPasteboard";
inline constexpr const char* ActivityTypeMessage = "ActivityTypeMessage";
inline constexpr const char* ActivityTypeMail = "ActivityTypeMail";
inline constexpr const char* ActivityTypePostToTwitter = "ActivityTypePostToTwitter";
inline constexpr const char* ActivityTypePostToWeibo = "ActivityTypePostToWeibo";
inline constexpr const char* ActivityTypePrint = "ActivityTypePrint";
inline constexpr const char* ActivityTypeSaveToCameraRoll = "ActivityTypeSaveToCameraRoll";

// A file to be shared as it is, with its media type ("application/pdf", "text/csv; charset=utf-8").
struct ActivityFile {
    std::string path;
    std::string mimeType;
    bool operator==(const ActivityFile&) const = default;
};

// A resolved share item: a text, an image or a file.
using ActivityItemValue = std::variant<std::string, graphics::Image, ActivityFile>;
// What a share sheet is given: a value, or a provider that answers per activity type.
using ActivityItem = std::variant<std::string, graphics::Image, std::shared_ptr<ActivityItemProvider>, ActivityFile>;

// An item decided only when the activity is known: a placeholder stands for it until then.
class ActivityItemProvider {
public:
    explicit ActivityItemProvider(ActivityItemValue placeholder) : placeholder_(std::move(placeholder)) {}
    virtual ~ActivityItemProvider() = default;
    virtual ActivityItemValue placeholderItem(ActivityViewController* controller) const {
        (void)controller;
        return placeholder_;
    }
    // The item for that activity, or none: that activity does not receive it.
    virtual std::optional<ActivityItemValue> itemForActivityType(ActivityViewController* controller,
                                                                 const ActivityType& type) const = 0;

private:
    ActivityItemValue placeholder_;
};

// One choice of a share sheet. The sheet asks canPerform with the placeholders, then, when chosen and once the
// sheet is gone, prepare with the items for this type and perform; the activity reports its end through
// activityDidFinish, which tells the sheet's completion handler.
class Activity : public std::enable_shared_from_this<Activity> {
public:
    virtual ~Activity() = default;
    virtual ActivityType activityType() const = 0;
    virtual std::string activityTitle() const = 0;
    virtual graphics::Image activityImage() const { return {}; }
    virtual bool canPerformWithActivityItems(const std::vector<ActivityItemValue>& items) const {
        (void)items;
        return true;
    }
    virtual void prepareWithActivityItems(const std::vector<ActivityItemValue>& items) { (void)items; }
    virtual void performActivity() { activityDidFinish(true); }
    virtual void activityDidFinish(bool completed);

private:
    friend class ActivityViewController;
    std::weak_ptr<ActivityViewController> controller_;
};

}  // namespace ui
