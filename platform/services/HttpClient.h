#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Queue.h"

namespace services {

inline constexpr const char* kHttpClientErrorDomain = "HttpClientErrorDomain";
// The transfer library's own code of a failed transfer.
inline constexpr const char* kHttpClientCurlCodeKey = "curlCode";

enum HttpClientErrorCode : long long {
    HttpClientTransferFailed = 1,  // no answer: refused, dropped, timed out, TLS not trusted
    HttpClientRefused = 2,         // the request breaks a rule below and was never sent
    HttpClientTooLarge = 3,        // the answer grew beyond its cap
    HttpClientFileFailed = 4,      // the body file could not be read or the answer's file written
};

// One request. The rules every request is held to (checked before anything is sent):
// - https only, http only to a loopback host (127.0.0.1, [::1], localhost); no other scheme;
// - a bearer token goes into the Authorization header alone: a URL holding it, or any access_token,
//   refresh_token, client_secret or code_verifier parameter, is refused;
// - no redirect is followed: a 3xx is the answer.
struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string bearerToken;

    // The body in memory, or a range of a file streamed from disk (to its end when no length is given).
    std::string body;
    std::optional<std::string> bodyFilePath;
    std::uint64_t bodyFileOffset = 0;
    std::optional<std::uint64_t> bodyFileLength;

    // A 2xx body streams into this file (created 0600, replaced); other bodies stay in memory (64 KiB kept).
    std::optional<std::string> responseFilePath;
    // A retried download asks for the rest with Range and appends a 206 (a 200 starts the file again).
    bool resumeResponseFile = false;
    // The most an answer's body may hold, in memory or in the file; beyond it the transfer fails.
    std::uint64_t maxResponseBytes = 8u << 20;

    // Idempotent requests (and chunks of an upload that name their offset) are resent after a 5xx or a
    // dropped connection; every request is resent after a 429.
    bool idempotent = false;
    // Seconds to connect; a transfer that moves no byte for stallSeconds fails (and counts as dropped).
    double connectTimeoutSeconds = 30;
    double stallSeconds = 60;

    void setHeader(const std::string& name, const std::string& value);
    std::optional<std::string> header(const std::string& name) const;
};

struct HttpResponse {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // of the final answer, as sent
    std::string body;                                          // unless it went to the response file
    std::uint64_t fileBytes = 0;                               // bytes the response file holds at the end
    int attempts = 0;

    std::optional<std::string> header(const std::string& name) const;
    bool isSuccess() const { return status >= 200 && status < 300; }
};

// Completion: the answer (any status), or an error when none came. Progress: bytes sent and to send,
// received and to receive (0 while unknown); the received count includes a resumed file's earlier part.
using HttpCompletion = std::function<void(const HttpResponse& response, const std::optional<foundation::Error>& error)>;
using HttpProgress = std::function<void(std::uint64_t sent, std::uint64_t toSend, std::uint64_t received,
                                        std::uint64_t toReceive)>;

// A request in flight. Cancel stops the transfer and any resend waiting; no callback comes after it.
class HttpTask {
public:
    void cancel();
    bool isCancelled() const { return cancelled_->load(); }
    // Attempts started so far.
    int attempts() const;

private:
    friend class HttpClient;
    struct Run;
    std::shared_ptr<Run> run_;
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

// HTTP over libcurl: each attempt on a thread of its own (connections reused between them), every callback
// on the main queue, resends waiting on the scheduler (so a manual clock holds them). TLS peers and hosts are
// always verified against the system's authorities. Log lines name the method, the scheme, host and path,
// the status and sizes; never a query, a header's value or a body.
class HttpClient {
public:
    static constexpr int kMaximumResends = 5;
    // The longest Retry-After obeyed; a longer one waits this long.
    static constexpr double kMaximumRetryAfterSeconds = 300;

    static std::shared_ptr<HttpTask> send(HttpRequest request, HttpCompletion completion, HttpProgress progress = {});

    // Closes the connections kept for reuse (each attempt keeps its own while it runs).
    static void closeIdleConnections();

    // The error a request would be refused with, or nothing.
    static std::optional<foundation::Error> check(const HttpRequest& request);
    static bool isLoopbackHost(const std::string& host);
    // The seconds before resend n (1 to kMaximumResends): the answer's Retry-After on a 429, else 2^(n-1).
    static double resendDelay(int resend, const HttpResponse* answer);
    // What a log line may show of a URL: scheme, host, port and path.
    static std::string redactedURL(const std::string& url);
};

}  // namespace services
