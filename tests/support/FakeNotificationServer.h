/*
 * Answers desktop notification calls over D-Bus so that a test can see what was shown and act as
 * the user. The constructor starts a thread that connects to the given bus, registers the object,
 * asks for the service name and then runs a GLib main loop. Calls arrive in method() on that
 * thread, which stores them in a list under a mutex; notified() copies the list for the test's
 * thread. Clicks and the final quit go the other way, as callbacks handed to the server's main
 * context.
 */
#pragma once
// The desktop's notification server (org.freedesktop.Notifications) as a test plays it on a private bus,
// on its own thread and main context: it records each Notify and stands for a click on a bubble.
#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/services/DesktopNotifications.h"

namespace testsupport {

// GDBus checks incoming calls against this description, so the argument types here must agree with
// the format string that method() unpacks.
inline constexpr const char* kFakeNotificationsIntrospection = R"xml(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)xml";

// What is kept of one Notify call. `actions` is the flat list as it was sent, and `id` is the
// number returned to the caller.
struct Notified {
    std::string application, summary, body;
    std::vector<std::string> actions;
    bool suppressSound = false;
    guint32 id = 0;
};

class FakeNotificationServer {
public:
    explicit FakeNotificationServer(const std::string& address)
        : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
        std::mutex readyMutex;
        std::condition_variable readyChanged;
        bool ready = false;
        thread_ = std::thread([&, address] {
            // Makes this context the one on which GDBus dispatches method calls for the object
            // registered below. Without it they would go to the default context, which this thread
            // does not run.
            g_main_context_push_thread_default(context_);
            connection_ = g_dbus_connection_new_for_address_sync(
                address.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
            info_ = g_dbus_node_info_new_for_xml(kFakeNotificationsIntrospection, nullptr);
            static const GDBusInterfaceVTable vtable = {&FakeNotificationServer::method, nullptr, nullptr, {}};
            // The object is registered before the name is requested, so a client that finds the
            // name also finds something to answer it. `this` comes back to method() as its data
            // pointer.
            g_dbus_connection_register_object(connection_, services::kDesktopNotificationsPath, info_->interfaces[0],
                                              &vtable, this, nullptr, nullptr);
            GVariant* reply = g_dbus_connection_call_sync(
                connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", services::kDesktopNotificationsBusName, 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                nullptr, nullptr);
            if (reply) g_variant_unref(reply);
            {
                std::lock_guard lock(readyMutex);
                ready = true;
            }
            readyChanged.notify_all();
            g_main_loop_run(loop_);
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
            g_dbus_node_info_unref(info_);
            g_main_context_pop_thread_default(context_);
        });
        std::unique_lock lock(readyMutex);
        // The constructor waits here so that a test can send a notification as soon as it has the
        // server.
        readyChanged.wait(lock, [&] { return ready; });
    }
    ~FakeNotificationServer() {
        // The quit is queued to run inside the loop. Called directly from here it could come
        // before g_main_loop_run() has started, and then it would be lost.
        g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        }, loop_);
        // The thread uses the loop and context until it ends, so they are released after the join.
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    std::vector<Notified> notified() {
        std::lock_guard lock(mutex_);
        return notified_;
    }
    // A click on the bubble (dunst's do_action).
    void invoke(guint32 id, const std::string& action) {
        // Allocated on the heap because invoke() may return before the callback runs; the callback
        // deletes it. The id is not checked against the recorded ones.
        auto* call = new std::pair<FakeNotificationServer*, std::pair<guint32, std::string>>(this, {id, action});
        g_main_context_invoke(context_, [](gpointer data) -> gboolean {
            auto* c = static_cast<std::pair<FakeNotificationServer*, std::pair<guint32, std::string>>*>(data);
            // A null destination broadcasts the signal to whoever listens on the bus. This runs on
            // the server's thread, which owns connection_, and the flush writes the signal out
            // before the callback ends.
            g_dbus_connection_emit_signal(c->first->connection_, nullptr, services::kDesktopNotificationsPath,
                                          "org.freedesktop.Notifications", "ActionInvoked",
                                          g_variant_new("(us)", c->second.first, c->second.second.c_str()), nullptr);
            g_dbus_connection_flush_sync(c->first->connection_, nullptr, nullptr);
            delete c;
            return G_SOURCE_REMOVE;
        }, call);
    }

private:
    static void method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeNotificationServer*>(data);
        if (std::string(name) != "Notify") {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", name);
            return;
        }
        Notified n;
        const gchar *application = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        guint32 replaces = 0;
        GVariantIter* actions = nullptr;
        GVariant* hints = nullptr;
        gint32 timeout = 0;
        // The &s strings point into `parameters` and are not freed, so they are copied into n. The
        // action iterator and the hints are handed over to this function and must be released. The
        // values replaced, icon and timeout are unpacked to fit the signature but not recorded.
        g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &application, &replaces, &icon, &summary, &body, &actions,
                      &hints, &timeout);
        n.application = application;
        n.summary = summary;
        n.body = body;
        const gchar* action = nullptr;
        while (g_variant_iter_next(actions, "&s", &action)) n.actions.push_back(action);
        g_variant_iter_free(actions);
        gboolean suppress = FALSE;
        // The lookup fails when the hint is absent or not a boolean, and both cases count as
        // false.
        n.suppressSound = g_variant_lookup(hints, "suppress-sound", "b", &suppress) && suppress;
        g_variant_unref(hints);
        {
            std::lock_guard lock(self->mutex_);
            // Ids follow the list: the first notification gets 41, the second 42. Size and append
            // share one lock, so the id matches the position.
            n.id = static_cast<guint32>(self->notified_.size() + 41);
            self->notified_.push_back(n);
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", n.id));
    }

    GMainContext* context_;
    GMainLoop* loop_;
    std::thread thread_;
    GDBusConnection* connection_ = nullptr;
    GDBusNodeInfo* info_ = nullptr;
    std::mutex mutex_;
    std::vector<Notified> notified_;
};

}  // namespace testsupport
