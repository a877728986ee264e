#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Queue.h"

namespace foundation {

// Failures of the transfer itself (no answer, refused, reset), with libcurl's code under kURLErrorCurlCodeKey.
inline constexpr const char* kURLErrorDomain = "URLError";
inline constexpr const char* kURLErrorCurlCodeKey = "curlCode";

struct URLRequest {
    std::string url;
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> headerFields;  // sent as given, in order
    std::string body;                      // sent when bodyFilePath is empty and the method has a body
    std::optional<std::string> bodyFilePath;  // streamed from this file
    double timeoutSeconds = 60;

    void setValueForHTTPHeaderField(const std::string& value, const std::string& field);
    std::optional<std::string> valueForHTTPHeaderField(const std::string& field) const;
};

struct URLResponse {
    std::string url;
    long statusCode = 0;
    std::vector<std::pair<std::string, std::string>> headerFields;
    std::string description() const;
};

class URLConnection;

// Callbacks arrive on the queue the connection was started from, in this order: a response, its data in
// blocks, then finished or failed once. None arrives after cancel().
class URLConnectionDelegate {
public:
    virtual ~URLConnectionDelegate() = default;
    virtual void connectionDidReceiveResponse(URLConnection&, const URLResponse&) {}
    virtual void connectionDidReceiveData(URLConnection&, const std::string& data) = 0;
    virtual void connectionDidFinishLoading(URLConnection&) = 0;
    virtual void connectionDidFailWithError(URLConnection&, const Error& error) = 0;
};

// One HTTP transfer over libcurl on a thread of its own. The delegate is held until the last callback.
class URLConnection : public std::enable_shared_from_this<URLConnection> {
public:
    // Starts at once; callbacks go to `queue` (null: the main queue).
    static std::shared_ptr<URLConnection> start(URLRequest request, std::shared_ptr<URLConnectionDelegate> delegate,
                                                std::shared_ptr<Queue> queue = nullptr);
    ~URLConnection();
    URLConnection(const URLConnection&) = delete;
    URLConnection& operator=(const URLConnection&) = delete;

    const URLRequest& originalRequest() const { return request_; }
    void cancel();
    bool isCancelled() const;

private:
    struct State;
    URLConnection(URLRequest request, std::shared_ptr<URLConnectionDelegate> delegate, std::shared_ptr<Queue> queue);
    URLRequest request_;
    std::shared_ptr<State> state_;
};

}  // namespace foundation
