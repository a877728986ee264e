#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace services {

inline constexpr const char* kSyncthingErrorDomain = "SyncthingErrorDomain";
enum SyncthingErrorCode : long long {
    SyncthingNotLoopback = 1,      // the address is not http on 127.0.0.1 / ::1 / localhost
    SyncthingUnreachable = 2,      // no answer (refused, reset, timed out)
    SyncthingBadStatus = 3,        // an answer outside 200-299 (the status under "statusCode")
    SyncthingResponseTooLarge = 4, // more than the call's bound
    SyncthingBadResponse = 5,      // not the JSON the call expects
    SyncthingCancelled = 6,
};

// One file of the folder's need list (folders, links and removals left out), its name relative to the folder
// (only names that stay inside it).
struct SyncthingNeededFile {
    std::string name;
    uint64_t size = 0;
};
struct SyncthingNeed {
    std::vector<SyncthingNeededFile> progress;  // being pulled
    std::vector<SyncthingNeededFile> queued;    // waiting to be pulled
    std::vector<SyncthingNeededFile> rest;      // not current, not yet queued
};

// Whether a relative name from syncthing may be used: not empty, not absolute, no "." or ".." component, no
// NUL or backslash. Anything else is dropped where it is read.
bool isSafeRelativeName(const std::string& name);

// The REST interface of one syncthing instance on loopback. Every call blocks its thread, is bounded in time
// and in the size of its answer, and never logs the API key.
class SyncthingClient {
public:
    static constexpr std::size_t kMaxResponseBytes = 32u << 20;

    // Refused (isUsable() false, every call SyncthingNotLoopback) unless `address` is http://127.0.0.1:<port>,
    // http://[::1]:<port> or http://localhost:<port>.
    SyncthingClient(std::string address, std::string apiKey);
    static bool isLoopbackAddress(const std::string& address);
    bool isUsable() const { return usable_; }
    const std::string& address() const { return address_; }

    struct Response {
        long status = 0;
        std::string body;
    };
    // One request: "GET"/"POST", a path with its query ("/rest/system/ping"). Fails on no answer, a status
    // outside 200-299 or an answer over `maxBytes`.
    std::optional<Response> call(const std::string& method, const std::string& pathAndQuery,
                                 foundation::Error* error = nullptr, double timeoutSeconds = 10,
                                 std::size_t maxBytes = kMaxResponseBytes, const std::string& body = {},
                                 const std::atomic<bool>* cancelled = nullptr) const;
    std::optional<foundation::Value> callJSON(const std::string& method, const std::string& pathAndQuery,
                                              foundation::Error* error = nullptr, double timeoutSeconds = 10) const;

    bool ping(foundation::Error* error = nullptr) const;
    std::optional<SyncthingNeed> need(const std::string& folder, foundation::Error* error = nullptr) const;
    // Moves a needed file to the head of the pull queue.
    bool prio(const std::string& folder, const std::string& name, foundation::Error* error = nullptr) const;
    // True when the local version equals the global one (or the index knows no such item); nullopt when
    // syncthing cannot tell (unreachable, a bad answer).
    std::optional<bool> isCurrent(const std::string& folder, const std::string& name,
                                  foundation::Error* error = nullptr) const;
    bool shutdown(foundation::Error* error = nullptr) const;

    static std::string percentEncoded(const std::string& text);

private:
    std::string address_;
    std::string apiKey_;
    bool usable_ = false;
};

// A long poll of /rest/events on a thread of its own: each event of the watched types for `folder` goes to
// the handler (on that thread) with its type and data. Unreachable, it tries again after a back-off that
// grows to 5 s of real time; stop() ends the poll (and its request) and joins, except on the poll's own
// thread (a handler letting go of the poller's owner), where the thread is left to finish on its own.
class SyncthingEventPoller {
public:
    using Handler = std::function<void(const std::string& type, const foundation::Value& data)>;
    // Called on the poll's thread when the instance stops or starts answering.
    using ReachabilityHandler = std::function<void(bool reachable)>;
    SyncthingEventPoller(std::shared_ptr<SyncthingClient> client, std::string folder, Handler handler,
                         ReachabilityHandler reachability = nullptr);
    ~SyncthingEventPoller();
    void start();
    void stop();

private:
    // What one poll's thread uses, kept alive by that thread so that it may outlive the poller.
    struct Run {
        std::shared_ptr<SyncthingClient> client;
        std::string folder;
        Handler handler;
        ReachabilityHandler reachability;
        std::atomic<bool> stopped{false};
    };
    static void run(const std::shared_ptr<Run>& poll);
    std::shared_ptr<SyncthingClient> client_;
    std::string folder_;
    Handler handler_;
    ReachabilityHandler reachability_;
    std::shared_ptr<Run> run_;
    std::thread thread_;
};

}  // namespace services
