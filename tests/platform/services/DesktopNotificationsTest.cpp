#include "platform/services/DesktopNotifications.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/services/UserNotificationCenter.h"
#include "tests/support/ManualTime.h"
#include "tests/support/PrivateBus.h"

namespace {

using services::DesktopNotifications;
using services::UserNotificationCenter;

constexpr const char* kIntrospection = R"xml(<node>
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

struct Notified {
    std::string application, summary, body;
    std::vector<std::string> actions;
    bool suppressSound = false;
    guint32 id = 0;
};

// The desktop's notification server as the test plays it, on its own thread and main context.
class FakeNotificationServer {
public:
    explicit FakeNotificationServer(const std::string& address)
        : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
        std::mutex readyMutex;
        std::condition_variable readyChanged;
        bool ready = false;
        thread_ = std::thread([&, address] {
            g_main_context_push_thread_default(context_);
            connection_ = g_dbus_connection_new_for_address_sync(
                address.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
            info_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
            static const GDBusInterfaceVTable vtable = {&FakeNotificationServer::method, nullptr, nullptr, {}};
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
        readyChanged.wait(lock, [&] { return ready; });
    }
    ~FakeNotificationServer() {
        g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        }, loop_);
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
        auto* call = new std::pair<FakeNotificationServer*, std::pair<guint32, std::string>>(this, {id, action});
        g_main_context_invoke(context_, [](gpointer data) -> gboolean {
            auto* c = static_cast<std::pair<FakeNotificationServer*, std::pair<guint32, std::string>>*>(data);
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
        g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &application, &replaces, &icon, &summary, &body, &actions,
                      &hints, &timeout);
        n.application = application;
        n.summary = summary;
        n.body = body;
        const gchar* action = nullptr;
        while (g_variant_iter_next(actions, "&s", &action)) n.actions.push_back(action);
        g_variant_iter_free(actions);
        gboolean suppress = FALSE;
        n.suppressSound = g_variant_lookup(hints, "suppress-sound", "b", &suppress) && suppress;
        g_variant_unref(hints);
        {
            std::lock_guard lock(self->mutex_);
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

struct Opened : ui::ApplicationDelegate {
    void didReceiveLocalNotification(ui::Application&, const ui::LocalNotification& notification) override {
        received.push_back(notification);
    }
    std::vector<ui::LocalNotification> received;
};

class DesktopNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::Application::resetShared();
        UserNotificationCenter::resetCurrent();
        app = std::make_shared<Opened>();
        ui::Application::shared().setDelegate(app);
        ui::Application::shared().launch();
        center = UserNotificationCenter::current();
        center->requestAuthorization(1 | 4);  // no sound: the fake bus is the point here
        foundation::RunLoop::runUntilIdle();
        const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (saved) savedAddress = saved;
    }
    void TearDown() override {
        center->setPresenter(nullptr);
        UserNotificationCenter::resetCurrent();
        ui::Application::resetShared();
        if (savedAddress) setenv("DBUS_SESSION_BUS_ADDRESS", savedAddress->c_str(), 1);
        else unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    void deliverInTheBackground(const std::string& body) {
        ui::Application::shared().enterBackground();
        services::NotificationRequest request;
        request.identifier = "reminder-1";
        request.content.body = body;
        request.content.userInfo["template"] = foundation::Value("#walk");
        request.trigger = services::NotificationTrigger::atDate(time.now().addingTimeInterval(60));
        center->addNotificationRequest(request);
        foundation::RunLoop::runUntilIdle();
        time.advance(60);
    }

    testsupport::ManualTime time{foundation::Date::fromReferenceInterval(800000000)};
    std::shared_ptr<Opened> app;
    std::shared_ptr<UserNotificationCenter> center;
    std::optional<std::string> savedAddress;
};

TEST_F(DesktopNotificationsTest, ABackgroundReminderShowsAsABubbleAndItsClickOpensIt) {
    testsupport::PrivateBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon";
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    FakeNotificationServer server(bus.address());
    center->setPresenter(std::make_shared<DesktopNotifications>("Tarvessa"));
    deliverInTheBackground("Walk <now> & then");
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return !server.notified().empty(); }, 10));
    const auto shown = server.notified()[0];
    EXPECT_EQ(shown.application, "Tarvessa");
    EXPECT_EQ(shown.body, "Walk &lt;now&gt; &amp; then");
    ASSERT_FALSE(shown.actions.empty());
    EXPECT_EQ(shown.actions[0], "default");
    EXPECT_TRUE(shown.suppressSound) << "the centre plays the sound itself";
    EXPECT_TRUE(app->received.empty());

    server.invoke(shown.id + 1, "default");  // someone else's bubble
    server.invoke(shown.id, "default");
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return !app->received.empty(); }, 10));
    EXPECT_EQ(app->received.size(), 1u);
    EXPECT_EQ(app->received[0].identifier, "reminder-1");
    EXPECT_EQ(app->received[0].userInfo["template"].stringOr(""), "#walk");
    EXPECT_TRUE(center->deliveredNotifications().empty());
}

TEST_F(DesktopNotificationsTest, WithoutABusOrServerTheReminderIsOnlyDelivered) {
    for (const bool withBus : {false, true}) {
        SCOPED_TRACE(withBus);
        testsupport::PrivateBus bus;
        if (withBus && bus.address().empty()) GTEST_SKIP() << "no dbus-daemon";
        setenv("DBUS_SESSION_BUS_ADDRESS", withBus ? bus.address().c_str() : "unix:path=/nonexistent/bus", 1);
        {
            auto presenter = std::make_shared<DesktopNotifications>("Tarvessa");
            center->setPresenter(presenter);
            deliverInTheBackground("Hello");
            center->setPresenter(nullptr);
        }  // the worker has finished its calls when it is gone
        ASSERT_EQ(center->deliveredNotifications().size(), 1u);
        EXPECT_TRUE(app->received.empty());
        center->removeAllDeliveredNotifications();
        ui::Application::shared().enterForeground();
    }
}

}  // namespace
