#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Queue.h"

namespace services {

inline constexpr const char* kOAuthErrorDomain = "OAuthErrorDomain";
enum OAuthErrorCode : long long {
    OAuthCancelled = 1,      // the user cancelled, or nobody answered in time
    OAuthDenied = 2,         // the service or the user refused (its error code in the description)
    OAuthPortInUse = 3,      // the listener's port is taken
    OAuthBrowserFailed = 4,  // the browser could not be started
    OAuthTokenFailed = 5,    // the token endpoint gave no tokens
    OAuthNotLinked = 6,      // no tokens, or they were refused for good (invalid_grant)
    OAuthNotConfigured = 7,  // no app key or client id is set
};

// A sign-in through the system browser (RFC 8252): a listener on 127.0.0.1 takes the one redirect carrying
// this flow's state, and nothing else; PKCE with S256 binds the code to this flow's verifier.
struct OAuthFlowRequest {
    std::string authorizeURL;  // without a query
    std::string clientId;
    // Further query parameters (scope, token_access_type, ...), after the standard ones.
    std::vector<std::pair<std::string, std::string>> parameters;
    int port = 0;  // 0: any free port
    std::string callbackPath = "/";
};

struct OAuthAuthorizationCode {
    std::string code;
    std::string verifier;
    std::string redirectURI;
};

using OAuthFlowCompletion =
    std::function<void(const std::optional<OAuthAuthorizationCode>& code, const std::optional<foundation::Error>& error)>;

class OAuthLoopbackFlow : public std::enable_shared_from_this<OAuthLoopbackFlow> {
public:
    static constexpr double kTimeoutSeconds = 600;

    // Opens the listener, then the browser (ui::Application::openExternalURL as a sign-in address). The
    // completion runs once, on the main queue: the code, or the error (a port in use, a browser that cannot
    // start, a refusal, a cancel, the time up). Nothing comes after cancel().
    static std::shared_ptr<OAuthLoopbackFlow> start(OAuthFlowRequest request, OAuthFlowCompletion completion);
    ~OAuthLoopbackFlow();

    void cancel();
    bool isFinished() const { return finished_; }
    const std::string& state() const { return state_; }
    const std::string& redirectURI() const { return redirectURI_; }
    const std::string& authorizationURL() const { return authorizationURL_; }

    // Base64url without padding of SHA-256 of the verifier.
    static std::string pkceChallenge(const std::string& verifier);
    // Base64url without padding of `bytes` random bytes.
    static std::string randomToken(std::size_t bytes);
    static std::string percentEncode(const std::string& text);

private:
    struct Listener;
    OAuthLoopbackFlow() = default;
    void finish(std::optional<OAuthAuthorizationCode> code, std::optional<foundation::Error> error);

    std::string state_, verifier_, redirectURI_, authorizationURL_;
    std::shared_ptr<Listener> listener_;
    OAuthFlowCompletion completion_;
    foundation::DelayedBlock timeout_;
    bool finished_ = false;
};

// Starts the browser of the settings ("ServiceBrowserCommand": words split at spaces, no shell) with the
// address as its last argument, for https addresses and http ones on loopback only.
bool launchSignInBrowser(const std::string& url, std::string* error);

}  // namespace services
