/*
 * Sends REST requests to a syncthing instance and follows its event stream. Each request goes
 * through call(), which starts an asynchronous connection, blocks the calling thread until a
 * Collector settles the outcome, and returns either a response or an Error; the folder queries are
 * built on it. The poller loops on its own thread and feeds the highest event id it has seen into
 * its next request. It shares a Run with that thread, whose stopped flag ends both the loop and a
 * request in flight.
 */
#include "platform/services/SyncthingClient.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Queue.h"
#include "platform/foundation/URLConnection.h"

using foundation::Error;
using foundation::Value;

namespace services {
namespace {

Error failure(SyncthingErrorCode code, std::string text) { return Error(kSyncthingErrorDomain, code, std::move(text)); }

// Collects one answer up to a bound; the caller waits on it.
struct Collector : foundation::URLConnectionDelegate {
    // Guards the outcome, which the connection's queue writes and the thread waiting in call()
    // reads.
    std::mutex mutex;
    std::condition_variable changed;
    // Once true the outcome is settled: later data and a second end are dropped, so the first
    // error stays.
    bool done = false;
    long status = 0;
    std::string body;
    std::size_t maxBytes = 0;
    std::optional<Error> error;

    void connectionDidReceiveResponse(foundation::URLConnection&, const foundation::URLResponse& response) override {
        std::lock_guard lock(mutex);
        status = response.statusCode;
    }
    void connectionDidReceiveData(foundation::URLConnection& connection, const std::string& data) override {
        std::lock_guard lock(mutex);
        if (done) return;
        // Checked before appending, so body never passes the bound: with maxBytes 10 and 8 bytes
        // held, a piece of 2 is kept and a piece of 3 ends the request.
        if (body.size() + data.size() > maxBytes) {
            error = failure(SyncthingResponseTooLarge, "The answer is larger than its bound");
            done = true;
            connection.cancel();
            changed.notify_all();
            return;
        }
        body += data;
    }
    void connectionDidFinishLoading(foundation::URLConnection&) override { end(std::nullopt); }
    void connectionDidFailWithError(foundation::URLConnection&, const Error& e) override {
        end(failure(SyncthingUnreachable, "syncthing does not answer: " + e.description));
    }
    void end(std::optional<Error> e) {
        std::lock_guard lock(mutex);
        if (done) return;
        error = std::move(e);
        done = true;
        changed.notify_all();
    }
};

std::vector<SyncthingNeededFile> neededFiles(const Value& list) {
    std::vector<SyncthingNeededFile> files;
    if (!list.isArray()) return files;
    for (const auto& entry : *list.asArray()) {
        const std::string* name = entry["name"].asString();
        if (!name || !isSafeRelativeName(*name)) continue;
        // Only files come down: folders are made and removals done by syncthing as it goes.
        if (entry["deleted"].boolOr(false)) continue;
        // The type may be text or a number. What is not text is read as a number with 0 as the
        // fallback, and 0 passes as a file.
        const foundation::Value& type = entry["type"];
        if (const std::string* text = type.asString()) {
            if (*text != "FILE_INFO_TYPE_FILE" && *text != "file") continue;
        } else if (type.integerOr(0) != 0) {
            continue;
        }
        // A negative size is raised to 0 before the cast, which would turn -1 into the largest
        // uint64_t.
        files.push_back({*name, static_cast<uint64_t>(std::max<int64_t>(0, entry["size"].integerOr(0)))});
    }
    return files;
}

}  // namespace

bool isSafeRelativeName(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos ||
        name.find('\\') != std::string::npos)
        return false;
    size_t start = 0;
    // The <= lets the loop see the empty part after a trailing slash: for "a/" the second pass
    // starts at 2, the name's length, and refuses it. "a//b" fails on its empty middle part.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

// Each prefix ends in the colon, so a longer host name that merely begins with localhost does not
// match. Only a port may follow, with at most one slash after it.
bool SyncthingClient::isLoopbackAddress(const std::string& address) {
    for (const char* prefix : {"http://127.0.0.1:", "http://[::1]:", "http://localhost:"}) {
        std::string p(prefix);
        if (address.compare(0, p.size(), p) != 0) continue;
        std::string port = address.substr(p.size());
        if (!port.empty() && port.back() == '/') port.pop_back();
        // Five digits at most keep std::stol from overflowing; 65535 passes, 0 and 65536 are
        // refused.
        if (port.empty() || port.size() > 5) return false;
        for (char c : port)
            if (c < '0' || c > '9') return false;
        long value = std::stol(port);
        return value > 0 && value < 65536;
    }
    return false;
}

// Strips trailing slashes so that address_ joined to a path such as /rest/db/need has one slash
// between them. usable_ is settled here and checked by each call().
SyncthingClient::SyncthingClient(std::string address, std::string apiKey)
    : address_(std::move(address)), apiKey_(std::move(apiKey)) {
    while (!address_.empty() && address_.back() == '/') address_.pop_back();
    usable_ = isLoopbackAddress(address_) && !apiKey_.empty();
    if (!isLoopbackAddress(address_) && !address_.empty())
        foundation::logWarning("CloudDocuments", "syncthing's address is refused: not loopback");
}

std::string SyncthingClient::percentEncoded(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // unsigned char keeps bytes above 127 positive, as std::isalnum and the table index need. An &
    // in a file name, byte 26 in hex, becomes %26 and cannot start a new query parameter.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::optional<SyncthingClient::Response> SyncthingClient::call(const std::string& method, const std::string& pathAndQuery,
                                                               Error* error, double timeoutSeconds, std::size_t maxBytes,
                                                               const std::string& body,
                                                               const std::atomic<bool>* cancelled) const {
    if (!usable_) {
        if (error) *error = failure(SyncthingNotLoopback, "syncthing's address is not on loopback, or it has no key");
        return std::nullopt;
    }
    foundation::URLRequest request;
    request.url = address_ + pathAndQuery;
    request.method = method;
    request.body = body;
    request.timeoutSeconds = timeoutSeconds;
    request.setValueForHTTPHeaderField(apiKey_, "X-API-Key");
    auto collector = std::make_shared<Collector>();
    collector->maxBytes = maxBytes;
    // The callbacks need a queue that no caller blocks; each call has its own.
    auto queue = foundation::Queue::makeSerial("com.mooddiary.services.syncthing.call");
    auto connection = foundation::URLConnection::start(request, collector, queue);
    {
        std::unique_lock lock(collector->mutex);
        while (!collector->done) {
            // Raising the cancelled flag does not signal the condition, so the wait wakes every
            // 100 ms to read it. timeoutSeconds is not checked here: it can end the wait only
            // through a callback from the connection.
            collector->changed.wait_for(lock, std::chrono::milliseconds(100));
            if (!collector->done && cancelled && cancelled->load()) {
                collector->error = failure(SyncthingCancelled, "The request was cancelled");
                collector->done = true;
            }
        }
    }
    connection->cancel();
    std::lock_guard lock(collector->mutex);
    if (collector->error) {
        if (error) *error = *collector->error;
        return std::nullopt;
    }
    // To the Collector a 404 is a normal end; it becomes an error here, with the status in
    // userInfo, where isCurrent() looks for it.
    if (collector->status < 200 || collector->status > 299) {
        if (error)
            *error = Error(kSyncthingErrorDomain, SyncthingBadStatus,
                           "syncthing answered " + std::to_string(collector->status),
                           {{"statusCode", std::to_string(collector->status)}});
        return std::nullopt;
    }
    return Response{collector->status, collector->body};
}

// Passes on an error from call() unchanged and adds the case of a body that does not parse. The
// kind of JSON value is left for the caller to check.
std::optional<Value> SyncthingClient::callJSON(const std::string& method, const std::string& pathAndQuery, Error* error,
                                               double timeoutSeconds) const {
    auto response = call(method, pathAndQuery, error, timeoutSeconds);
    if (!response) return std::nullopt;
    auto value = foundation::jsonObjectWithData(response->body);
    if (!value) {
        if (error) *error = failure(SyncthingBadResponse, "syncthing's answer is not JSON");
        return std::nullopt;
    }
    return value;
}

bool SyncthingClient::ping(Error* error) const {
    auto value = callJSON("GET", "/rest/system/ping", error, 5);
    return value && value->isDictionary();
}

std::optional<SyncthingNeed> SyncthingClient::need(const std::string& folder, Error* error) const {
    // The large page size asks for the whole list at once, since no second page is fetched; the
    // answer still has to fit kMaxResponseBytes.
    auto value = callJSON("GET", "/rest/db/need?folder=" + percentEncoded(folder) + "&perpage=1000000", error);
    if (!value) return std::nullopt;
    if (!value->isDictionary()) {
        if (error) *error = failure(SyncthingBadResponse, "syncthing's need list is no object");
        return std::nullopt;
    }
    SyncthingNeed need;
    need.progress = neededFiles((*value)["progress"]);
    need.queued = neededFiles((*value)["queued"]);
    need.rest = neededFiles((*value)["rest"]);
    return need;
}

bool SyncthingClient::prio(const std::string& folder, const std::string& name, Error* error) const {
    return call("POST", "/rest/db/prio?folder=" + percentEncoded(folder) + "&file=" + percentEncoded(name), error)
        .has_value();
}

std::optional<bool> SyncthingClient::isCurrent(const std::string& folder, const std::string& name, Error* error) const {
    // A separate Error, so that a 404 can become an answer without touching the caller's error.
    Error own;
    auto value = callJSON("GET", "/rest/db/file?folder=" + percentEncoded(folder) + "&file=" + percentEncoded(name), &own);
    if (!value) {
        // An item the index does not know has nothing to wait for.
        if (own.code == SyncthingBadStatus && own.userInfo["statusCode"] == "404") return true;
        if (error) *error = own;
        return std::nullopt;
    }
    const Value& local = (*value)["local"];
    const Value& global = (*value)["global"];
    if (!global.isDictionary()) return true;
    const bool localMissing = !local.isDictionary() || local["deleted"].boolOr(false) || local["version"].isNull() ||
                              (local["version"].isArray() && local["version"].asArray()->empty());
    // Removed everywhere and not here: nothing will come.
    if (global["deleted"].boolOr(false) && localMissing) return true;
    if (!local.isDictionary()) return false;
    // Any difference between the versions means not current. A file deleted globally but still
    // present here is compared too, and stays not current while its version differs.
    return local["version"] == global["version"];
}

bool SyncthingClient::shutdown(Error* error) const { return call("POST", "/rest/system/shutdown", error, 5).has_value(); }

SyncthingEventPoller::SyncthingEventPoller(std::shared_ptr<SyncthingClient> client, std::string folder, Handler handler,
                                           ReachabilityHandler reachability)
    : client_(std::move(client)), folder_(std::move(folder)), handler_(std::move(handler)),
      reachability_(std::move(reachability)) {}

SyncthingEventPoller::~SyncthingEventPoller() { stop(); }

// Does nothing while a poll is running. Each start after a stop() makes a new Run, so an old
// thread still finishing keeps its own raised flag and is not revived.
void SyncthingEventPoller::start() {
    if (thread_.joinable()) return;
    run_ = std::make_shared<Run>();
    run_->client = client_;
    run_->folder = folder_;
    run_->handler = handler_;
    run_->reachability = reachability_;
    thread_ = std::thread([poll = run_] { run(poll); });
}

// The flag must be raised before run_ is reset, which gives up the poller's way to it. The join
// waits for a running handler, so the caller must not hold a lock that handler needs.
void SyncthingEventPoller::stop() {
    if (run_) run_->stopped = true;
    run_.reset();
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();  // it sees the flag once the handler returns, and holds what it needs
    else
        thread_.join();
}

void SyncthingEventPoller::run(const std::shared_ptr<Run>& poll) {
    const auto& client = poll->client;
    const auto& reachability = poll->reachability;
    const std::atomic<bool>& stopped = poll->stopped;
    int64_t since = -1;
    double backoff = 0.1;
    // Empty until the first outcome, so that one is reported whichever it is; after that only a
    // change is.
    std::optional<bool> reachable;
    static const std::string kTypes = "RemoteIndexUpdated,LocalIndexUpdated,ItemStarted,ItemFinished,FolderSummary";
    while (!stopped) {
        Error error;
        std::string query;
        if (since < 0) {
            // Only what happens from now on: the latest event's id, without waiting.
            query = "/rest/events?limit=1&timeout=0";
        } else {
            // syncthing is asked to answer within 20 seconds, below the 30 given to the request,
            // so a quiet stretch ends as an empty array and not as a failure.
            query = "/rest/events?events=" + kTypes + "&since=" + std::to_string(since) + "&timeout=20";
        }
        auto response = client->call("GET", query, &error, 30, SyncthingClient::kMaxResponseBytes, {}, &stopped);
        // Comes before the answer is judged, so that a request cut short by stop() is not reported
        // as an outage.
        if (stopped) break;
        std::optional<Value> events = response ? foundation::jsonObjectWithData(response->body) : std::nullopt;
        if (!events || !events->isArray()) {
            if (reachability && reachable.value_or(true)) reachability(false);
            reachable = false;
            // Drops the position: the next good answer only sets a new one, and events from the
            // gap are not handed over.
            since = -1;
            // Waits in small steps so that stop() is heard at once.
            auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(backoff);
            while (!stopped && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // The waits run 0.1, 0.2, 0.4, 0.8, 1.6, 3.2 and then 5 seconds, until a good answer
            // sets them back.
            backoff = std::min(backoff * 2, 5.0);
            continue;
        }
        backoff = 0.1;
        if (reachability && !reachable.value_or(false)) reachability(true);
        reachable = true;
        const bool first = since < 0;
        if (first) since = 0;
        for (const auto& event : *events->asArray()) {
            if (stopped) break;
            // Advanced before the filters, so events for other folders are not asked for again;
            // max keeps an event without an id from moving it back.
            since = std::max<int64_t>(since, event["id"].integerOr(0));
            if (first) continue;
            const std::string* type = event["type"].asString();
            const Value& data = event["data"];
            if (!type) continue;
            const std::string* folder = data["folder"].asString();
            if (!folder) folder = data["folderID"].asString();
            if (!folder || *folder != poll->folder) continue;
            if (poll->handler) poll->handler(*type, data);
        }
    }
}

}  // namespace services
