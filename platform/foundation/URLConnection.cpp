/*
 * Performs an HTTP transfer with a blocking libcurl call on a detached thread and reports its
 * progress to a delegate on a queue. start() copies the request and shares the State with the
 * thread; libcurl's callbacks collect headers there and turn body blocks into queued delegate
 * calls. The response is queued before the first block, or after a successful transfer that had no
 * body. Cancelling sets one atomic flag, which the libcurl callbacks read to stop the transfer and
 * the queued blocks read to drop their call.
 */
#include "platform/foundation/URLConnection.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <thread>

namespace foundation {
namespace {

// Header names compare without regard to case. The casts matter because std::tolower is undefined
// for negative char values.
bool sameField(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Global set-up must not race with itself in older libcurl versions, so it runs once, before a
// transfer thread exists.
void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// Replaces the value of the first field with this name and keeps its position and spelling:
// setting "content-type" over "Content-Type" changes the value alone. An unknown name is appended.
void URLRequest::setValueForHTTPHeaderField(const std::string& value, const std::string& field) {
    for (auto& [name, current] : headerFields)
        if (sameField(name, field)) {
            current = value;
            return;
        }
    headerFields.emplace_back(field, value);
}

std::optional<std::string> URLRequest::valueForHTTPHeaderField(const std::string& field) const {
    for (const auto& [name, value] : headerFields)
        if (sameField(name, field)) return value;
    return std::nullopt;
}

std::string URLResponse::description() const {
    std::string out = "<URLResponse " + url + "> status " + std::to_string(statusCode);
    for (const auto& [name, value] : headerFields) out += "; " + name + ": " + value;
    return out;
}

// Shared by the connection and its transfer thread. The flag is atomic because both sides use it;
// the response and responseSent need no lock, as they are touched on the transfer thread alone.
struct URLConnection::State {
    std::shared_ptr<Queue> queue;
    std::shared_ptr<URLConnectionDelegate> delegate;
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    // Filled on the transfer thread while headers arrive.
    URLResponse response;
    bool responseSent = false;
    FILE* bodyFile = nullptr;

    // Hands a callback to the queue; dropped there when cancelled meanwhile.
    void deliver(std::weak_ptr<URLConnection> weak, std::function<void(URLConnection&, URLConnectionDelegate&)> call,
                 std::shared_ptr<URLConnection> keep) {
        auto self = this;
        auto delegateHeld = delegate;
        // Cancellation is tested when the block runs, not when it is queued, so a cancel() made on
        // a serial queue also silences callbacks already waiting there.
        queue->async([self, weak, call = std::move(call), keep, delegateHeld] {
            (void)self;
            auto connection = keep ? keep : weak.lock();
            if (!connection || connection->isCancelled() || !delegateHeld) return;
            call(*connection, *delegateHeld);
        });
    }
};

URLConnection::URLConnection(URLRequest request, std::shared_ptr<URLConnectionDelegate> delegate,
                             std::shared_ptr<Queue> queue)
    : request_(std::move(request)), state_(std::make_shared<State>()) {
    state_->queue = queue ? std::move(queue) : Queue::main();
    state_->delegate = std::move(delegate);
}

URLConnection::~URLConnection() { state_->cancelled.store(true); }

bool URLConnection::isCancelled() const { return state_->cancelled.load(); }

void URLConnection::cancel() { state_->cancelled.store(true); }

std::shared_ptr<URLConnection> URLConnection::start(URLRequest request, std::shared_ptr<URLConnectionDelegate> delegate,
                                                    std::shared_ptr<Queue> queue) {
    initialiseCurlOnce();
    // The constructor is private, which rules out std::make_shared here.
    std::shared_ptr<URLConnection> connection(new URLConnection(std::move(request), std::move(delegate), std::move(queue)));
    auto state = connection->state_;
    URLRequest req = connection->request_;
    std::weak_ptr<URLConnection> weak = connection;
    // The transfer keeps the connection alive until its last callback is handed over, as a running
    // connection keeps itself on the phone.
    std::thread([state, req, weak, keep = connection]() mutable {
        CURL* curl = curl_easy_init();
        auto fail = [&](const Error& error) {
            state->deliver(weak, [error](URLConnection& c, URLConnectionDelegate& d) { d.connectionDidFailWithError(c, error); },
                           keep);
        };
        if (!curl) {
            fail(Error(kURLErrorDomain, CURLE_FAILED_INIT, "Could not start the connection"));
            return;
        }
        // libcurl's C callbacks cannot capture, so they reach their data through a user pointer.
        // This struct and Write below live on the thread's stack, which is enough because
        // curl_easy_perform returns before they go out of scope.
        struct Context {
            State* state;
            std::weak_ptr<URLConnection> weak;
            std::shared_ptr<URLConnection> keep;
        } context{state.get(), weak, keep};

        curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
        // Keeps libcurl from using signals for timeouts, which does not work well in a process
        // with several threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // Other schemes, such as file, make the transfer fail. Redirects are not followed by
        // default, so a 302 reaches the delegate as an ordinary response.
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        // Limits the whole transfer, not just the wait for an answer: 2.5 seconds become 2500. A
        // result of 0 means no limit to libcurl.
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeoutSeconds * 1000));
        FILE* body = nullptr;
        // A body file takes precedence over the body string.
        if (req.bodyFilePath) {
            body = std::fopen(req.bodyFilePath->c_str(), "rb");
            if (!body) {
                curl_easy_cleanup(curl);
                fail(Error(kURLErrorDomain, CURLE_READ_ERROR, "Could not read the body file " + *req.bodyFilePath));
                return;
            }
            curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(curl, CURLOPT_READDATA, body);
            // Tells libcurl the upload size. Without this field the size stays unknown, and
            // HTTP/1.1 uploads go out chunked.
            if (auto length = req.valueForHTTPHeaderField("Content-Length"))
                curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(std::stoll(*length)));
        } else if (!req.body.empty()) {
            // libcurl keeps this pointer without copying the bytes, so req must outlive the
            // transfer. The explicit size lets the body contain zero bytes.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req.body.data());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
        }
        // NOBODY tells libcurl not to wait for a body after a HEAD. Other methods are named
        // explicitly when they are not GET or carry a body, because the body options would
        // otherwise choose the verb: a GET with a body string would go out as POST.
        if (req.method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        else if (req.method != "GET" || req.bodyFilePath || !req.body.empty())
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, req.method.c_str());
        curl_slist* headers = nullptr;
        for (const auto& [name, value] : req.headerFields) {
            // libcurl sets the length itself from the upload's size.
            if (req.bodyFilePath && sameField(name, "Content-Length")) continue;
            headers = curl_slist_append(headers, (name + ": " + value).c_str());
        }
        // An empty Expect field suppresses "Expect: 100-continue", with which libcurl would pause
        // for the server's go-ahead before uploading.
        if (req.bodyFilePath) headers = curl_slist_append(headers, "Expect:");
        if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

        // Queues the response at most once, since both the body callback and the successful end
        // call it. The unary plus turns the lambda into a plain function pointer that Write can
        // store.
        auto sendResponse = +[](Context* ctx, CURL* handle) {
            if (ctx->state->responseSent) return;
            ctx->state->responseSent = true;
            long status = 0;
            curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
            URLResponse response = ctx->state->response;
            response.statusCode = status;
            ctx->state->deliver(ctx->weak,
                                [response](URLConnection& c, URLConnectionDelegate& d) { d.connectionDidReceiveResponse(c, response); },
                                ctx->keep);
        };
        struct Write {
            Context* context;
            CURL* curl;
            void (*sendResponse)(Context*, CURL*);
        } write{&context, curl, sendResponse};
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, +[](char* data, size_t size, size_t count, void* user) -> size_t {
            auto* ctx = static_cast<Context*>(user);
            std::string line(data, size * count);
            // A status line starts a new header block. After an interim "HTTP/1.1 100 Continue",
            // the fields of the final answer replace the earlier ones.
            if (line.rfind("HTTP/", 0) == 0) ctx->state->response.headerFields.clear();
            // Splits at the first colon, so "Date: 10:30" gives "Date" and "10:30". Status lines
            // without a colon and the blank end line add no field.
            auto colon = line.find(':');
            if (colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                std::string value = line.substr(colon + 1);
                while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
                while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
                ctx->state->response.headerFields.emplace_back(name, value);
            }
            // Returning fewer bytes than were offered makes libcurl abort the transfer.
            return ctx->state->cancelled.load() ? 0 : size * count;
        });
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &context);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* user) -> size_t {
            auto* w = static_cast<Write*>(user);
            if (w->context->state->cancelled.load()) return 0;
            w->sendResponse(w->context, w->curl);
            // Copied because libcurl's buffer is valid only during this call, while the delegate
            // runs later.
            std::string block(data, size * count);
            w->context->state->deliver(
                w->context->weak,
                [block](URLConnection& c, URLConnectionDelegate& d) { d.connectionDidReceiveData(c, block); },
                w->context->keep);
            return size * count;
        });
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &write);
        // Progress reports are off by default. They let a cancel take effect even while the server
        // sends nothing.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION,
                         +[](void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
                             return static_cast<State*>(user)->cancelled.load() ? 1 : 0;
                         });
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, state.get());
        std::string url = req.url;
        state->response.url = url;

        CURLcode code = curl_easy_perform(curl);
        // An HTTP error such as 404 also ends here, as the transfer itself succeeded; the delegate
        // must look at the status code.
        if (code == CURLE_OK) {
            sendResponse(&context, curl);
            state->deliver(weak, [](URLConnection& c, URLConnectionDelegate& d) { d.connectionDidFinishLoading(c); }, keep);
        } else if (!state->cancelled.load()) {
            fail(Error(kURLErrorDomain, static_cast<long long>(code), curl_easy_strerror(code),
                       {{kURLErrorCurlCodeKey, std::to_string(static_cast<int>(code))}}));
        }
        // The header list and the body file are in use until the transfer returns, so they are
        // released after it.
        if (headers) curl_slist_free_all(headers);
        if (body) std::fclose(body);
        curl_easy_cleanup(curl);
        // The last reference may go on the queue, after every callback handed over.
        state->queue->async([keep = std::move(keep)]() mutable { keep.reset(); });
    }).detach();
    return connection;
}

}  // namespace foundation
