/*
 * Fetches positions from GeoClue over the system bus and passes them to
 * LocationService::listener(). A worker thread with a GLib loop of its own makes the blocking bus
 * calls: it connects first, then runs the loop, which delivers the bus signals and the blocks the
 * public methods post. So a request returns at once, and its outcome arrives later as a listener
 * call on the worker thread. The two getters instead read atomics that the worker keeps up to
 * date. Destruction posts the loop's end and waits for the thread.
 */
#include "platform/services/GeoClueLocationService.h"

#include <gio/gio.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include "platform/foundation/Log.h"
#include "platform/services/GLibWorkerLoop.h"

namespace services {

namespace {

constexpr const char* kManagerPath = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* kManagerInterface = "org.freedesktop.GeoClue2.Manager";
constexpr const char* kClientInterface = "org.freedesktop.GeoClue2.Client";
constexpr const char* kLocationInterface = "org.freedesktop.GeoClue2.Location";
constexpr int kCallTimeoutMilliseconds = 5000;

// The D-Bus name of the error, or empty when it has none, as with a local failure. GLib hands over
// an allocated string or null, hence the check and the free.
std::string errorName(GError* error) {
    gchar* name = g_dbus_error_get_remote_error(error);
    std::string out = name ? name : "";
    g_free(name);
    return out;
}

}  // namespace

struct GeoClueLocationService::Worker : GLibWorkerLoop<GeoClueLocationService::Worker> {
    // Read by the getters on the caller's thread and written by the worker, so both are atomic.
    std::atomic<bool> enabled{false};
    std::atomic<LocationAuthorizationStatus> status{LocationAuthorizationStatus::NotDetermined};

    // Worker thread only from here on.
    GDBusConnection* connection = nullptr;
    std::string clientPath;
    guint signal = 0, watch = 0;
    // `wantStarted` is the caller's wish, `started` what GeoClue last accepted. They differ after
    // a failed Start or once the service has gone.
    bool started = false, wantStarted = false, pendingRequest = false;

    void run() {
        // Signal subscriptions and name watches deliver to the context that is thread-default when
        // they are made. Without this push before connect(), their callbacks would go to the
        // global default context instead of this loop.
        g_main_context_push_thread_default(context);
        connect();
        g_main_loop_run(loop);
        teardown();
        g_main_context_pop_thread_default(context);
    }

    // Blocks the worker for up to kCallTimeoutMilliseconds, holding back posted blocks and signals
    // meanwhile. The caller owns the reply; null means `error` is set and must be freed. Floating
    // `parameters` are consumed.
    GVariant* call(const std::string& path, const char* interface, const char* method, GVariant* parameters,
                   const GVariantType* reply, GError** error) {
        return g_dbus_connection_call_sync(connection, kGeoClueBusName, path.c_str(), interface, method, parameters,
                                           reply, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMilliseconds, nullptr, error);
    }

    bool setProperty(const char* name, GVariant* value) {
        GError* error = nullptr;
        GVariant* result = call(clientPath, "org.freedesktop.DBus.Properties", "Set",
                                g_variant_new("(ssv)", kClientInterface, name, value), nullptr, &error);
        if (result) g_variant_unref(result);
        if (error) {
            foundation::logWarning("geo", std::string("GeoClue refused ") + name + ": " + error->message);
            g_error_free(error);
            return false;
        }
        return true;
    }

    void connect() {
        const char* given = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        // An empty variable counts as unset. The connection is private rather than the shared one
        // of g_bus_get, which by default ends the process when the bus closes.
        const std::string address = given && *given ? given : "unix:path=/var/run/dbus/system_bus_socket";
        GError* error = nullptr;
        connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!connection) {
            foundation::logInfo("geo", std::string("No system bus, so no position: ") + error->message);
            g_error_free(error);
            return;
        }
        GVariant* reply = call(kManagerPath, kManagerInterface, "GetClient", nullptr, G_VARIANT_TYPE("(o)"), &error);
        if (!reply) {
            foundation::logInfo("geo", std::string("No GeoClue, so no position: ") + error->message);
            g_error_free(error);
            return;
        }
        const gchar* path = nullptr;
        g_variant_get(reply, "(&o)", &path);
        // "&o" borrows the string from `reply`, so it is copied before the unref.
        clientPath = path;
        g_variant_unref(reply);
        // Both properties are set before any Start. If either is refused, clearing the path keeps
        // ready() false, so no later request reaches the client, and `enabled` stays false.
        if (!setProperty("DesktopId", g_variant_new_string(kGeoClueDesktopId)) ||
            !setProperty("RequestedAccuracyLevel", g_variant_new_uint32(kGeoClueAccuracyLevel))) {
            clientPath.clear();
            return;
        }
        signal = g_dbus_connection_signal_subscribe(
            connection, kGeoClueBusName, kClientInterface, "LocationUpdated", clientPath.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer self) { static_cast<Worker*>(self)->locationUpdated(parameters); },
            this, nullptr);
        watch = g_bus_watch_name_on_connection(
            connection, kGeoClueBusName, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
            [](GDBusConnection*, const gchar*, gpointer self) { static_cast<Worker*>(self)->vanished(); }, this,
            nullptr);
        // Set before the listener is told, so that a listener asking servicesEnabled() from the
        // callback already gets true.
        enabled = true;
        LocationService::listener().serviceChangedAuthorization();
        if (pendingRequest) requestAuthorization();
        if (wantStarted) start();
    }

    void teardown() {
        // Stop needs the connection and the client path, so it goes out before anything is
        // released.
        if (started) stop(false);
        if (watch) g_bus_unwatch_name(watch);
        if (signal && connection) g_dbus_connection_signal_unsubscribe(connection, signal);
        if (connection) g_object_unref(connection);
        connection = nullptr;
    }

    bool ready() const { return connection && !clientPath.empty(); }

    // Start answers the authorisation: yes, or AccessDenied.
    bool callStart() {
        GError* error = nullptr;
        GVariant* reply = call(clientPath, kClientInterface, "Start", nullptr, nullptr, &error);
        if (reply) {
            g_variant_unref(reply);
            started = true;
            // The listener hears of the authorisation only when it changes, not on each restart.
            if (status != LocationAuthorizationStatus::AuthorizedWhenInUse) {
                status = LocationAuthorizationStatus::AuthorizedWhenInUse;
                LocationService::listener().serviceChangedAuthorization();
            }
            return true;
        }
        const std::string name = errorName(error);
        foundation::logInfo("geo", std::string("GeoClue did not start: ") + error->message);
        g_error_free(error);
        // Only AccessDenied settles the status. A timeout, for example, gives an empty name: the
        // listener gets LocationUnknown, the status stays as it was, and a later start or request
        // may try again.
        if (name == "org.freedesktop.DBus.Error.AccessDenied") {
            status = LocationAuthorizationStatus::Denied;
            LocationService::listener().serviceChangedAuthorization();
            LocationService::listener().serviceFailed(foundation::Error(kLocationErrorDomain, kLocationErrorDenied, "denied"));
        } else {
            LocationService::listener().serviceFailed(
                foundation::Error(kLocationErrorDomain, kLocationErrorLocationUnknown, "unknown"));
        }
        return false;
    }

    void requestAuthorization() {
        if (!ready()) {
            pendingRequest = true;  // answered once the client is there
            return;
        }
        pendingRequest = false;
        if (status != LocationAuthorizationStatus::NotDetermined || started) return;
        // Asking means starting: with no wish to run, a granted Start is followed at once by Stop.
        // If an earlier start failed and its wish still stands, the client is left running.
        if (callStart() && !wantStarted) stop(true);
    }

    void start() {
        wantStarted = true;
        // The wish is kept even when nothing can be started now. After a denial, Start is not sent
        // again.
        if (!ready() || started || status == LocationAuthorizationStatus::Denied) return;
        callStart();
    }

    void stop(bool clearWish) {
        if (clearWish) wantStarted = false;
        if (!ready() || !started) return;
        // Cleared before the call, so the client counts as stopped whatever the reply; an error is
        // dropped. `clearWish` is false only at teardown.
        started = false;
        GError* error = nullptr;
        GVariant* reply = call(clientPath, kClientInterface, "Stop", nullptr, nullptr, &error);
        if (reply) g_variant_unref(reply);
        if (error) g_error_free(error);
    }

    void locationUpdated(GVariant* parameters) {
        const gchar* oldPath = nullptr;
        const gchar* newPath = nullptr;
        // The signal carries just object paths, borrowed from `parameters`; the position itself is
        // read from the new object.
        g_variant_get(parameters, "(&o&o)", &oldPath, &newPath);
        GError* error = nullptr;
        GVariant* reply = call(newPath, "org.freedesktop.DBus.Properties", "GetAll",
                               g_variant_new("(s)", kLocationInterface), G_VARIANT_TYPE("(a{sv})"), &error);
        if (!reply) {
            g_error_free(error);
            return;
        }
        GVariant* properties = g_variant_get_child_value(reply, 0);
        Location fix;
        // A lookup that finds no key, or another type, leaves its variable alone, so these are the
        // defaults: accuracy -1 and time 0. Latitude and longitude have no usable default, and
        // without both the fix is dropped.
        double latitude = 0, longitude = 0, accuracy = -1;
        guint64 seconds = 0, microseconds = 0;
        const bool complete = g_variant_lookup(properties, "Latitude", "d", &latitude) &&
                              g_variant_lookup(properties, "Longitude", "d", &longitude);
        g_variant_lookup(properties, "Accuracy", "d", &accuracy);
        g_variant_lookup(properties, "Timestamp", "(tt)", &seconds, &microseconds);
        g_variant_unref(properties);
        g_variant_unref(reply);
        if (!complete) return;
        fix.coordinate = {latitude, longitude};
        fix.horizontalAccuracy = accuracy;
        // Seconds and microseconds since 1970: 1700000000 and 250000 give 1700000000.25. Zero
        // seconds means no time was given, so the present is used.
        fix.timestamp = seconds ? foundation::Date::from1970Interval(static_cast<double>(seconds) + microseconds / 1e6)
                                : foundation::Date::now();
        LocationService::listener().serviceUpdatedLocations({fix});
    }

    void vanished() {
        // An empty path means there is no client to lose, so a repeated notice reports nothing.
        // Clearing it below makes ready() false while the connection stays open; the authorisation
        // status keeps its last value.
        if (clientPath.empty()) return;
        foundation::logWarning("geo", "GeoClue went away");
        clientPath.clear();
        started = false;
        enabled = false;
        LocationService::listener().serviceFailed(
            foundation::Error(kLocationErrorDomain, kLocationErrorLocationUnknown, "unknown"));
        LocationService::listener().serviceChangedAuthorization();
    }
};

GeoClueLocationService::GeoClueLocationService() : worker_(std::make_shared<Worker>()) {
    // The thread holds a plain pointer, which stays valid because the destructor joins before
    // `worker_` is released.
    worker_->thread = std::thread([worker = worker_.get()] { worker->run(); });
}

GeoClueLocationService::~GeoClueLocationService() {
    // Posted rather than called directly: a quit before g_main_loop_run would be lost, leaving
    // join() waiting forever. As a block it waits until the loop runs, behind the requests posted
    // earlier.
    worker_->post([](Worker& worker) { g_main_loop_quit(worker.loop); });
    if (worker_->thread.joinable()) worker_->thread.join();
}

// False until the worker has connected and set up its client, and again once GeoClue has gone.
bool GeoClueLocationService::servicesEnabled() const { return worker_->enabled; }

LocationAuthorizationStatus GeoClueLocationService::authorizationStatus() const { return worker_->status; }

void GeoClueLocationService::requestWhenInUseAuthorization() {
    worker_->post([](Worker& worker) { worker.requestAuthorization(); });
}

void GeoClueLocationService::startUpdating() {
    worker_->post([](Worker& worker) { worker.start(); });
}

void GeoClueLocationService::stopUpdating() {
    worker_->post([](Worker& worker) { worker.stop(true); });
}

}  // namespace services
