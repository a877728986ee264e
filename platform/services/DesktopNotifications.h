#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "platform/services/UserNotificationCenter.h"

namespace services {

inline constexpr const char* kDesktopNotificationsBusName = "org.freedesktop.Notifications";
inline constexpr const char* kDesktopNotificationsPath = "/org/freedesktop/Notifications";
// The action a click on the bubble invokes.
inline constexpr const char* kDesktopNotificationsDefaultAction = "default";

// The desktop's notification service (org.freedesktop.Notifications on the session bus, over GDBus on a
// worker thread with its own main context): a notification delivered in the background shows as a bubble
// with the bundle's name, its body (escaped for body markup) and a "default" action; the centre plays the
// sound itself, so the server is asked not to. A click comes back as the centre's respond() on the main
// queue. No bus or no server: logged once; the notification is then only listed as delivered.
class DesktopNotifications : public NotificationPresenter {
public:
    explicit DesktopNotifications(std::string applicationName);
    ~DesktopNotifications() override;
    DesktopNotifications(const DesktopNotifications&) = delete;
    DesktopNotifications& operator=(const DesktopNotifications&) = delete;

    void present(UserNotificationCenter& center, const DeliveredNotification& notification) override;

    // The text with "&", "<" and ">" written as entities.
    static std::string escapeMarkup(std::string_view text);

    struct Worker;

private:
    std::shared_ptr<Worker> worker_;
};

}  // namespace services
