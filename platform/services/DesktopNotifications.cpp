/*
 * Turns delivered notifications into desktop bubbles, and clicks on them back into responses.
 * present runs on the caller's thread: it gathers the texts and a weak pointer to the centre and
 * posts them to the worker, whose notify connects on first use, calls the server and files the
 * returned id in a map. Bus signals are handled on that same worker thread and look the id up, so
 * the map needs no lock. A click then hops to the main queue, while destruction stops the loop and
 * joins the thread.
 */
#include "platform/services/DesktopNotifications.h"

#include <gio/gio.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include "platform/foundation/Log.h"
#include "platform/services/GLibWorkerLoop.h"
#include "platform/foundation/Queue.h"

namespace services {

namespace {
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kLogCategory = "notifications";
constexpr int kCallTimeoutMilliseconds = 5000;
}  // namespace

struct DesktopNotifications::Worker : GLibWorkerLoop<DesktopNotifications::Worker> {
    explicit Worker(std::string name) : applicationName(std::move(name)) {}

    // Const, so present may read it from the caller's thread while the worker is running.
    const std::string applicationName;

    // Worker thread only from here on.
    GDBusConnection* connection = nullptr;
    // Set before the first attempt and never cleared, so a failed connection is not tried again
    // for the life of this worker.
    bool triedBus = false;
    bool unavailableLogged = false;
    guint actionSignal = 0, closedSignal = 0;
    // The server's id of each bubble shown: the centre's identifier and the centre.
    struct Shown {
        std::string identifier;
        std::weak_ptr<UserNotificationCenter> center;
    };
    // An entry goes in when the server answers notify and comes out when the bubble closes or its
    // default action is invoked, whichever is first.
    std::map<guint32, Shown> shown;

    void run() {
        // GDBus delivers signals to the context that was the thread's default at the time of
        // subscribing. Pushing ours first makes the handlers subscribed in connect run in this
        // loop.
        g_main_context_push_thread_default(context);
        g_main_loop_run(loop);
        // The handlers hold a raw pointer to this worker, so they are unsubscribed before the
        // connection is released.
        if (connection) {
            if (actionSignal) g_dbus_connection_signal_unsubscribe(connection, actionSignal);
            if (closedSignal) g_dbus_connection_signal_unsubscribe(connection, closedSignal);
            g_object_unref(connection);
            connection = nullptr;
        }
        g_main_context_pop_thread_default(context);
    }

    // Logs just the first reason. A missing bus and a failed Notify call share the flag, so after
    // one logged timeout later failures stay silent.
    void unavailable(const std::string& why) {
        if (unavailableLogged) return;
        unavailableLogged = true;
        foundation::logInfo(kLogCategory, "no desktop notifications, reminders are only listed: " + why);
    }

    bool connect() {
        if (connection) return true;
        if (triedBus) return false;
        triedBus = true;
        GError* error = nullptr;
        // A connection of our own: the process's shared one is another user's to close.
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        // Without an address the second call is skipped, so error is filled at most once and
        // connection stays null for the check below.
        if (address) {
            connection = g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
            g_free(address);
        }
        if (!connection) {
            unavailable(error ? error->message : "no session bus");
            if (error) g_error_free(error);
            return false;
        }
        actionSignal = g_dbus_connection_signal_subscribe(
            connection, nullptr, kInterface, "ActionInvoked", kDesktopNotificationsPath, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer data) { static_cast<Worker*>(data)->actionInvoked(parameters); },
            this, nullptr);
        closedSignal = g_dbus_connection_signal_subscribe(
            connection, nullptr, kInterface, "NotificationClosed", kDesktopNotificationsPath, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer data) {
                // g_variant_get demands a matching type, so a signal of another shape is dropped
                // before it is unpacked.
                if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
                guint32 id = 0, reason = 0;
                g_variant_get(parameters, "(uu)", &id, &reason);
                static_cast<Worker*>(data)->shown.erase(id);
            },
            this, nullptr);
        return true;
    }

    void actionInvoked(GVariant* parameters) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
        guint32 id = 0;
        const gchar* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        auto found = shown.find(id);
        // The subscription names no sender, and a signal may concern another program's bubble, so
        // an id not in the map is ignored, as is an action other than the default.
        if (found == shown.end() || std::string(action) != kDesktopNotificationsDefaultAction) return;
        // Copied before the erase, which destroys the entry. With it gone, a second click signal
        // for the same id finds nothing.
        Shown target = found->second;
        shown.erase(found);
        foundation::Queue::main()->async([target] {
            if (auto center = target.center.lock()) center->respond(target.identifier);
        });
    }

    void notify(std::weak_ptr<UserNotificationCenter> center, std::string identifier, std::string summary,
                std::string body) {
        if (!connect()) return;
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        // The array holds pairs, the action's key first and then the label to show.
        g_variant_builder_add(&actions, "s", kDesktopNotificationsDefaultAction);
        g_variant_builder_add(&actions, "s", "Open");
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
        g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
        // g_variant_new consumes both builders, and its floating result is taken over by the call
        // below, so none of them is freed here. The 0 asks for a new bubble instead of replacing
        // one, and -1 leaves the expiry to the server.
        GVariant* parameters = g_variant_new("(susssasa{sv}i)", applicationName.c_str(), 0u, "", summary.c_str(),
                                             body.c_str(), &actions, &hints, -1);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(connection, kDesktopNotificationsBusName,
                                                      kDesktopNotificationsPath, kInterface, "Notify", parameters,
                                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                                                      kCallTimeoutMilliseconds, nullptr, &error);
        if (!reply) {
            unavailable(error ? error->message : "no answer");
            if (error) g_error_free(error);
            return;
        }
        guint32 id = 0;
        g_variant_get(reply, "(u)", &id);
        g_variant_unref(reply);
        // Signals wait until this loop runs again, so even a click made before the reply was read
        // finds its id stored.
        shown[id] = Shown{std::move(identifier), std::move(center)};
    }
};

DesktopNotifications::DesktopNotifications(std::string applicationName)
    : worker_(std::make_shared<Worker>(std::move(applicationName))) {
    // The raw pointer stays valid because the destructor joins the thread before worker_ is
    // released.
    worker_->thread = std::thread([worker = worker_.get()] { worker->run(); });
}

DesktopNotifications::~DesktopNotifications() {
    // The join waits until run has left its loop and given up the connection, so the worker's
    // state is not destroyed under it.
    worker_->post([](Worker& worker) { g_main_loop_quit(worker.loop); });
    if (worker_->thread.joinable()) worker_->thread.join();
}

void DesktopNotifications::present(UserNotificationCenter& center, const DeliveredNotification& notification) {
    const auto& content = notification.request.content;
    std::weak_ptr<UserNotificationCenter> weakCenter = center.weak_from_this();
    std::string summary = content.title.empty() ? worker_->applicationName : content.title;
    worker_->post([weakCenter, identifier = notification.request.identifier, summary = std::move(summary),
                   body = escapeMarkup(content.body)](Worker& worker) mutable {
        worker.notify(std::move(weakCenter), std::move(identifier), std::move(summary), std::move(body));
    });
}

// Looks at each input character once, so the ampersand of an entity just written is not escaped
// again. "R&D" grows from 3 characters to 7, which makes the reserved size only a lower bound.
std::string DesktopNotifications::escapeMarkup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace services
