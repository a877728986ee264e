#include "platform/services/GeoClueLocationService.h"

#include <gio/gio.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/shell/HeadlessDriver.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/ScreenTestReset.h"

extern char** environ;

using services::LocationAuthorizationStatus;
using testsupport::PrivateBus;

namespace {

// The order of the interfaces matters: the constructor picks them by index, 0 for the manager, 1
// for the client and 2 for the location. GDBus also checks incoming calls and property writes
// against these signatures before the handlers see them.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.freedesktop.GeoClue2.Manager">
    <method name="GetClient"><arg name="client" type="o" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.GeoClue2.Client">
    <method name="Start"/>
    <method name="Stop"/>
    <property name="DesktopId" type="s" access="readwrite"/>
    <property name="RequestedAccuracyLevel" type="u" access="readwrite"/>
    <signal name="LocationUpdated"><arg name="old" type="o"/><arg name="new" type="o"/></signal>
  </interface>
  <interface name="org.freedesktop.GeoClue2.Location">
    <property name="Latitude" type="d" access="read"/>
    <property name="Longitude" type="d" access="read"/>
    <property name="Accuracy" type="d" access="read"/>
    <property name="Timestamp" type="(tt)" access="read"/>
  </interface>
</node>)xml";

// GeoClue as the test plays it, on its own thread and main context.
class FakeGeoClue {
public:
    // Returns once the thread has registered its objects and its request for the bus name has been
    // answered, so a service built afterwards need not race the fake's start.
    explicit FakeGeoClue(const std::string& address) : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
        thread_ = std::thread([this, address] {
            // GDBus delivers an object's calls to the context that is the thread default at
            // registration, so this push has to come before the registrations below.
            g_main_context_push_thread_default(context_);
            // A connection of its own, not the process-wide shared one, lets the fake leave the
            // bus by closing it without cutting off the client in the same process.
            connection_ = g_dbus_connection_new_for_address_sync(
                address.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
            info_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
            // One table serves all three objects. The handlers go by the method or property name
            // alone, which works because no name occurs in two of the interfaces.
            static const GDBusInterfaceVTable vtable = {&FakeGeoClue::method, &FakeGeoClue::getProperty,
                                                        &FakeGeoClue::setProperty, {}};
            // The raw this pointer is handed to GDBus, so the fake must outlive its thread;
            // leave(), called by the destructor, joins it.
            g_dbus_connection_register_object(connection_, "/org/freedesktop/GeoClue2/Manager", info_->interfaces[0],
                                              &vtable, this, nullptr, nullptr);
            g_dbus_connection_register_object(connection_, "/org/freedesktop/GeoClue2/Client/1", info_->interfaces[1],
                                              &vtable, this, nullptr, nullptr);
            g_dbus_connection_register_object(connection_, "/org/freedesktop/GeoClue2/Location/1", info_->interfaces[2],
                                              &vtable, this, nullptr, nullptr);
            // The name is asked for after the objects exist, so a client that reacts to the name's
            // appearance finds something behind it.
            GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                          "org.freedesktop.DBus", "RequestName",
                                                          g_variant_new("(su)", services::kGeoClueBusName, 4u),
                                                          nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            if (reply) g_variant_unref(reply);
            {
                // The constructor polls this flag from another thread, hence the lock.
                std::lock_guard lock(mutex_);
                ready_ = true;
            }
            // Blocks until leave() quits the loop. The teardown then happens on this same thread,
            // and closing the connection makes the bus drop the name's owner, which is how a
            // client learns that the service has gone.
            g_main_loop_run(loop_);
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
            g_dbus_node_info_unref(info_);
            g_main_context_pop_thread_default(context_);
        });
        while (!isReady()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Does nothing more when a test has already called leave().
    ~FakeGeoClue() { leave(); }

    // The service goes away: its connection closes.
    void leave() {
        // After the join the thread is no longer joinable, so a second call ends here and the loop
        // and context are not released twice.
        if (!thread_.joinable()) return;
        // The quit is queued on the fake's context, not called directly. A quit made after ready_
        // is set but before the loop starts would otherwise be lost, and the join would wait
        // forever.
        run([this] { g_main_loop_quit(loop_); });
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    // Updates the location's properties and then announces them, in that order, so a client that
    // reads the properties on the signal gets the new fix. Each fix reuses the same object path;
    // only the values behind it change.
    void emitFix(double latitude, double longitude, double accuracy, guint64 seconds, guint64 microseconds) {
        // The arguments are captured by copy because run() returns before the block has executed.
        run([=, this] {
            {
                std::lock_guard lock(mutex_);
                latitude_ = latitude, longitude_ = longitude, accuracy_ = accuracy;
                seconds_ = seconds, microseconds_ = microseconds;
            }
            // The null destination broadcasts the signal to whoever subscribed. An object path may
            // not be empty, so "/" fills the place of the old location.
            g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/GeoClue2/Client/1",
                                          "org.freedesktop.GeoClue2.Client", "LocationUpdated",
                                          g_variant_new("(oo)", "/", "/org/freedesktop/GeoClue2/Location/1"), nullptr);
        });
    }

    // Guards the fields below as well as ready_ and the fix's values, which the fake's thread and
    // the test's thread share.
    std::mutex mutex_;
    // While set, Start is answered with AccessDenied and is not counted in starts.
    bool denyStart = false;
    int starts = 0, stops = 0;
    // Holds what the client last wrote to the property, as does accuracyLevel.
    std::string desktopId;
    guint32 accuracyLevel = 0;

    bool isReady() {
        std::lock_guard lock(mutex_);
        return ready_;
    }

private:
    // Hands the block to the fake's thread without waiting for it. GLib carries only a pointer, so
    // the function moves to the heap and the destroy callback deletes it once it has run.
    void run(std::function<void()> block) {
        auto* boxed = new std::function<void()>(std::move(block));
        g_main_context_invoke_full(
            context_, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                // Removing the source makes the block run once.
                return G_SOURCE_REMOVE;
            },
            boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    // Runs on the fake's thread. Each branch answers the invocation exactly once, which GDBus
    // requires because answering also gives up the invocation.
    static void method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant*,
                       GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeGeoClue*>(data);
        std::lock_guard lock(self->mutex_);
        const std::string method = name;
        if (method == "GetClient") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", "/org/freedesktop/GeoClue2/Client/1"));
        } else if (method == "Start" && self->denyStart) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied", "no");
        } else {
            // Stop is the only declared method left at this point, so whatever is not Start counts
            // as a stop.
            ++(method == "Start" ? self->starts : self->stops);
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    // Returns a new floating variant, which GDBus takes over.
    static GVariant* getProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                 GError**, gpointer data) {
        auto* self = static_cast<FakeGeoClue*>(data);
        std::lock_guard lock(self->mutex_);
        const std::string property = name;
        if (property == "Latitude") return g_variant_new_double(self->latitude_);
        if (property == "Longitude") return g_variant_new_double(self->longitude_);
        if (property == "Accuracy") return g_variant_new_double(self->accuracy_);
        if (property == "Timestamp") return g_variant_new("(tt)", self->seconds_, self->microseconds_);
        if (property == "DesktopId") return g_variant_new_string(self->desktopId.c_str());
        // RequestedAccuracyLevel is the one declared property not handled above.
        return g_variant_new_uint32(self->accuracyLevel);
    }

    // GDBus has already compared the value's type with the introspection data, so the getters
    // below meet the type they expect. Returning TRUE makes it send the success reply.
    static gboolean setProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                GVariant* value, GError**, gpointer data) {
        auto* self = static_cast<FakeGeoClue*>(data);
        std::lock_guard lock(self->mutex_);
        if (std::string(name) == "DesktopId")
            self->desktopId = g_variant_get_string(value, nullptr);
        else
            self->accuracyLevel = g_variant_get_uint32(value);
        return TRUE;
    }

    GMainContext* context_;
    GMainLoop* loop_;
    std::thread thread_;
    // Created, used and released on the fake's thread; emitFix() reaches it through run().
    GDBusConnection* connection_ = nullptr;
    GDBusNodeInfo* info_ = nullptr;
    bool ready_ = false;
    double latitude_ = 0, longitude_ = 0, accuracy_ = 0;
    guint64 seconds_ = 0, microseconds_ = 0;
};

// Takes no lock, so its vectors may be read only where the callbacks arrive. The first test
// compares the recorded thread with its own to check this for fixes.
struct Recorder : services::LocationManagerDelegate {
    std::vector<LocationAuthorizationStatus> statuses;
    std::vector<services::Location> fixes;
    std::vector<long long> failures;
    std::thread::id thread;
    void didUpdateLocations(services::LocationManager&, const std::vector<services::Location>& l) override {
        // Keeps the last location of a batch, so the batch must not be empty.
        fixes.push_back(l.back());
        thread = std::this_thread::get_id();
    }
    void didChangeAuthorization(services::LocationManager&, LocationAuthorizationStatus s) override { statuses.push_back(s); }
    void didFailWithError(services::LocationManager&, const foundation::Error& e) override { failures.push_back(e.code); }
};

class GeoClueTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty address stands for a bus that did not start; the test body is then skipped.
        if (!bus.address().size()) GTEST_SKIP() << "no dbus-daemon";
        const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        // Copied before setenv(), which may invalidate the pointer. An empty optional means that
        // the variable was unset, which differs from set but empty.
        if (old) saved = old;
        setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    }
    void TearDown() override {
        services::LocationService::setCurrent(nullptr);
        if (saved) setenv("DBUS_SYSTEM_BUS_ADDRESS", saved->c_str(), 1);
        else unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    // The client and the fake answer on their own threads: the main queue runs until the condition holds.
    bool eventually(const std::function<bool()>& condition) {
        // A limit on real time: a condition that does not come true within ten seconds gives false
        // instead of a hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            // The queue is drained before each check, so callbacks already posted are counted.
            driver.runUntilIdle();
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    std::shared_ptr<services::LocationManager> managerFor(const std::shared_ptr<Recorder>& recorder) {
        auto manager = services::LocationManager::create();
        manager->setDelegate(recorder);
        return manager;
    }

    PrivateBus bus;
    std::optional<std::string> saved;
    testsupport::ScreenTestReset reset;
    shell::HeadlessDriver driver;
};

TEST_F(GeoClueTest, GrantFixesAndStopAtTheLastHold) {
    FakeGeoClue fake(bus.address());
    auto service = std::make_shared<services::GeoClueLocationService>();
    services::LocationService::setCurrent(service);
    // The properties are checked right after this without another wait, so the client has to write
    // them before the service reports itself enabled.
    ASSERT_TRUE(eventually([&] { return service->servicesEnabled(); }));
    {
        std::lock_guard lock(fake.mutex_);
        EXPECT_EQ(fake.desktopId, "mooddiary");
        EXPECT_EQ(fake.accuracyLevel, 8u);
    }
    auto recorder = std::make_shared<Recorder>();
    auto manager = managerFor(recorder);
    manager->requestWhenInUseAuthorization();
    // Looks at the newest status only, so an earlier report of another status does no harm.
    ASSERT_TRUE(eventually([&] { return !recorder->statuses.empty() &&
                                        recorder->statuses.back() == LocationAuthorizationStatus::AuthorizedWhenInUse; }));
    manager->startUpdatingLocation();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(fake.mutex_);
        return fake.starts >= 2;  // the request's own Start, stopped again, then the updates'
    }));
    fake.emitFix(60.16952, 24.93545, 35, 1700000000, 250000);
    ASSERT_TRUE(eventually([&] { return !recorder->fixes.empty(); }));
    EXPECT_EQ(recorder->thread, std::this_thread::get_id());  // on the main queue
    EXPECT_EQ(recorder->fixes[0].coordinate, (services::Coordinate{60.16952, 24.93545}));
    EXPECT_EQ(recorder->fixes[0].horizontalAccuracy, 35);
    // 1700000000 seconds and 250000 microseconds make 1700000000.25.
    EXPECT_DOUBLE_EQ(recorder->fixes[0].timestamp.timeIntervalSince1970(), 1700000000.25);

    // The second manager starts before the first one stops, so updates are held throughout and
    // only the last stop may reach GeoClue.
    auto other = managerFor(std::make_shared<Recorder>());
    other->startUpdatingLocation();
    manager->stopUpdatingLocation();
    int stopsBefore = 0;
    {
        std::lock_guard lock(fake.mutex_);
        // A baseline is needed because the authorization request has already caused a Stop of its
        // own; the last hold shows as exactly one more.
        stopsBefore = fake.stops;
    }
    other->stopUpdatingLocation();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(fake.mutex_);
        return fake.stops == stopsBefore + 1;
    }));

    // The service goes: a failure.
    manager->startUpdatingLocation();
    // Closes the connection while the manager is still updating, so the loss must surface as a
    // failure to the delegate.
    fake.leave();
    ASSERT_TRUE(eventually([&] { return !recorder->failures.empty(); }));
    EXPECT_EQ(recorder->failures.back(), services::kLocationErrorLocationUnknown);
}

TEST_F(GeoClueTest, AccessDeniedAndNoService) {
    {
        // Declared first in this block and therefore destroyed last, after the manager and the
        // service that talk to it.
        FakeGeoClue fake(bus.address());
        // Set before the service exists, so its very first Start is refused.
        fake.denyStart = true;
        auto service = std::make_shared<services::GeoClueLocationService>();
        services::LocationService::setCurrent(service);
        auto recorder = std::make_shared<Recorder>();
        auto manager = managerFor(recorder);
        manager->requestWhenInUseAuthorization();
        ASSERT_TRUE(eventually([&] { return service->authorizationStatus() == LocationAuthorizationStatus::Denied; }));
        // Waited for separately, since the status may change before the delegate hears of the
        // failure.
        ASSERT_TRUE(eventually([&] { return !recorder->failures.empty(); }));
        EXPECT_EQ(recorder->failures.back(), services::kLocationErrorDenied);
        services::LocationService::setCurrent(nullptr);
    }
    // Nobody owns the name: services stay off, and no call waits on the main thread.
    auto service = std::make_shared<services::GeoClueLocationService>();
    services::LocationService::setCurrent(service);
    auto recorder = std::make_shared<Recorder>();
    auto manager = managerFor(recorder);
    manager->startUpdatingLocation();
    // The client's GetClient fails at once without an owner; give its thread a moment to report.
    for (int i = 0; i < 100; ++i) {
        // A hundred passes of 2 ms give at least 0.2 seconds. eventually() would not do here,
        // because the expected outcome is that nothing changes.
        driver.runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(recorder->fixes.empty());
    EXPECT_FALSE(service->servicesEnabled());
    // An absent service is not a refusal, so the status must not turn to Denied.
    EXPECT_EQ(service->authorizationStatus(), LocationAuthorizationStatus::NotDetermined);
}

}  // namespace
