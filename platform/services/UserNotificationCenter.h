#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Calendar.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Scheduler.h"
#include "platform/foundation/TimeZone.h"
#include "platform/foundation/Value.h"
#include "platform/ui/Application.h"

namespace services {

inline constexpr const char* kUserNotificationErrorDomain = "UserNotificationErrorDomain";
// A request added while notifications are not allowed.
inline constexpr int kUserNotificationErrorNotAllowed = 1;

// What the app asks to be allowed (the phone's bits: badge 1, sound 2, alert 4).
enum AuthorizationOption : unsigned {
    AuthorizationOptionBadge = 1,
    AuthorizationOptionSound = 2,
    AuthorizationOptionAlert = 4,
};

enum class AuthorizationStatus { NotDetermined = 0, Denied = 1, Authorized = 2 };

// How a notification that arrives while the app is in front is shown (the phone's bits).
enum PresentationOption : unsigned {
    PresentationOptionBadge = 1,
    PresentationOptionSound = 2,
    PresentationOptionAlert = 4,
    PresentationOptionList = 8,
    PresentationOptionBanner = 16,
};

// The sound name that stands for the system's default sound.
inline constexpr const char* kDefaultNotificationSoundName = "default";

struct NotificationContent {
    std::string title;
    std::string body;
    std::string sound;         // a sound file name, kDefaultNotificationSoundName, or empty for silence
    std::optional<int> badge;  // the icon badge to show on delivery
    foundation::Dictionary userInfo;
    bool hasAction = true;     // whether tapping it opens the app's action (false for a plain message)
};

// When a request fires: once at a date, or at the next moment matching calendar components, again at each
// later match when it repeats. Of the components, year, month, day and weekday that are not set match every
// day; hour, minute and second that are not set are 0. Without a time zone the components are read in the
// current one at each firing.
class NotificationTrigger {
public:
    static NotificationTrigger atDate(foundation::Date date);
    static NotificationTrigger calendar(foundation::DateComponents components, bool repeats,
                                        std::optional<foundation::TimeZone> timeZone = std::nullopt);

    bool isCalendar() const { return calendar_; }
    bool repeats() const { return repeats_; }
    std::optional<foundation::Date> date() const { return calendar_ ? std::nullopt : std::optional(date_); }
    const foundation::DateComponents& dateComponents() const { return components_; }
    const std::optional<foundation::TimeZone>& timeZone() const { return timeZone_; }

    // The first firing strictly after `after`; none when there is no later one.
    std::optional<foundation::Date> nextTriggerDate(foundation::Date after) const;

private:
    bool calendar_ = false;
    bool repeats_ = false;
    foundation::Date date_;
    foundation::DateComponents components_;
    std::optional<foundation::TimeZone> timeZone_;
};

struct NotificationRequest {
    std::string identifier;
    NotificationContent content;
    NotificationTrigger trigger = NotificationTrigger::atDate({});
};

struct DeliveredNotification {
    NotificationRequest request;
    foundation::Date date;
};

inline constexpr const char* kDefaultActionIdentifier = "com.apple.UNNotificationDefaultActionIdentifier";

struct NotificationResponse {
    DeliveredNotification notification;
    std::string actionIdentifier = kDefaultActionIdentifier;
};

class UserNotificationCenter;
class AudioPlayer;

// Shows a notification delivered while the app is in the background outside the app (the desktop's
// notification service; a fake in tests). Main queue.
class NotificationPresenter {
public:
    virtual ~NotificationPresenter() = default;
    virtual void present(UserNotificationCenter& center, const DeliveredNotification& notification) = 0;
};

// The chime of kDefaultNotificationSoundName, among the bundle's sounds.
inline constexpr const char* kDefaultChimeSound = "Default chime.mp3";

// Told of notifications instead of the application once set. Each completion must be called once.
class UserNotificationCenterDelegate {
public:
    virtual ~UserNotificationCenterDelegate() = default;
    // A notification arrives while the app is in front; answer how to show it (PresentationOption bits).
    virtual void willPresentNotification(UserNotificationCenter& center, const DeliveredNotification& notification,
                                         std::function<void(unsigned options)> completion) = 0;
    // The user opened a delivered notification.
    virtual void didReceiveNotificationResponse(UserNotificationCenter& center, const NotificationResponse& response,
                                                std::function<void()> completion) = 0;
};

// The reminders' notifications: authorisation, pending requests and their delivery at their time on the
// process clock (a manual clock in tests), delivered notifications and the badge. While the app runs in front
// (active or inactive), a due notification goes to the centre's delegate when one is set, else as a
// ui::LocalNotification to ui::Application::receiveLocalNotification; in the background it is listed as
// delivered, handed to the presenter (when one is set) and its sound played when sounds are allowed, until
// respond() stands for the user's tap. Main queue only; completions run later on the main queue.
class UserNotificationCenter : public std::enable_shared_from_this<UserNotificationCenter> {
public:
    static std::shared_ptr<UserNotificationCenter> current();
    // Forgets every request and cancels its timer (tests).
    static void resetCurrent();

    UserNotificationCenter();
    ~UserNotificationCenter();
    UserNotificationCenter(const UserNotificationCenter&) = delete;
    UserNotificationCenter& operator=(const UserNotificationCenter&) = delete;

    // Asks once: while not determined the scripted answer (granted by default: the desktop has no prompt)
    // decides; later requests report the decision made. `options` are AuthorizationOption bits.
    void requestAuthorization(unsigned options, std::function<void(bool granted, std::optional<foundation::Error>)>
                                                    completion = {});
    AuthorizationStatus authorizationStatus() const { return status_; }
    unsigned authorizedOptions() const { return authorizedOptions_; }
    // For tests: what the user answers the next time the app asks, and the state before any asking.
    void setAuthorizationAnswer(bool grants) { answer_ = grants; }
    void setAuthorizationStatus(AuthorizationStatus status) { status_ = status; }

    void setDelegate(std::weak_ptr<UserNotificationCenterDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<UserNotificationCenterDelegate> delegate() const { return delegate_.lock(); }

    // Adds a request, replacing a pending one with the same identifier. Refused with kUserNotificationErrorNotAllowed
    // when notifications are denied, or with an error when the trigger never fires.
    void addNotificationRequest(NotificationRequest request,
                                std::function<void(std::optional<foundation::Error>)> completion = {});
    void removePendingNotificationRequests(const std::vector<std::string>& identifiers);
    void removeAllPendingNotificationRequests();
    // In the order they were added.
    std::vector<NotificationRequest> pendingNotificationRequests() const;
    // When a pending request fires next.
    std::optional<foundation::Date> nextFireDate(const std::string& identifier) const;

    std::vector<DeliveredNotification> deliveredNotifications() const { return delivered_; }
    void removeDeliveredNotifications(const std::vector<std::string>& identifiers);
    void removeAllDeliveredNotifications() { delivered_.clear(); }

    // Delivers a notification at once, as if it had just fired (a message when an operation is cut off).
    void presentNow(const ui::LocalNotification& notification);
    // The user opened a delivered notification: the delegate's response, else the application's entry
    // (ui::Application::openLocalNotification, which brings a program in the background to the front).
    // False when no such notification was delivered.
    bool respond(const std::string& identifier, const std::string& actionIdentifier = kDefaultActionIdentifier);

    void setPresenter(std::shared_ptr<NotificationPresenter> presenter) { presenter_ = std::move(presenter); }
    const std::shared_ptr<NotificationPresenter>& presenter() const { return presenter_; }
    // The file a notification's sound plays: the main bundle's "sounds/<name>" for a name of one path
    // component that is there, else the default chime; none for a silent one.
    static std::optional<std::string> soundFilePath(const NotificationContent& content);

    // The two forms of one notification.
    static ui::LocalNotification localNotification(const DeliveredNotification& notification);

private:
    struct Pending {
        NotificationRequest request;
        std::uint64_t order = 0;
        std::uint64_t generation = 0;
        foundation::Date fireDate;
        foundation::Scheduler::Id timer = 0;
    };

    void arm(Pending& pending);
    void fire(const std::string& identifier, std::uint64_t generation);
    void deliver(DeliveredNotification notification);

    AuthorizationStatus status_ = AuthorizationStatus::NotDetermined;
    unsigned authorizedOptions_ = 0;
    bool answer_ = true;
    std::weak_ptr<UserNotificationCenterDelegate> delegate_;
    std::shared_ptr<NotificationPresenter> presenter_;
    std::shared_ptr<AudioPlayer> soundPlayer_;
    std::map<std::string, Pending> pending_;
    std::vector<DeliveredNotification> delivered_;
    std::uint64_t nextOrder_ = 1;
    std::uint64_t nextGeneration_ = 1;
    std::shared_ptr<bool> alive_;
};

}  // namespace services
