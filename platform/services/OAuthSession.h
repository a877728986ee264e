#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/services/HttpClient.h"
#include "platform/services/OAuthLoopbackFlow.h"

namespace services {

// The tokens of a linked account, kept as one keychain item: JSON {"access_token", "refresh_token",
// "expires_at" (seconds since 1970; 0 when the service gave no lifetime)}.
struct OAuthTokens {
    std::string accessToken;
    std::string refreshToken;
    double expiresAt = 0;

    std::string json() const;
    static std::optional<OAuthTokens> fromJSON(const std::string& text);
    // A token endpoint's answer: access_token (a string, required), refresh_token (else `previous`'s),
    // expires_in (seconds from `now`).
    static std::optional<OAuthTokens> fromTokenAnswer(const std::string& body, double now,
                                                      const OAuthTokens* previous = nullptr);
};

// A request that may take several transfers (a refresh, a resend): cancel stops whichever runs.
class ServiceTask {
public:
    void cancel();
    bool isCancelled() const;
    // The transfer now running (a cancelled task cancels it at once).
    void setCurrent(std::shared_ptr<HttpTask> task);
    // A step that is itself a task (a request of several transfers within a walk of several requests).
    void setCurrent(std::shared_ptr<ServiceTask> step);

private:
    // Keeps `running` in `slot` unless already cancelled, in which case it is cancelled at once.
    template <class Task>
    void keep(std::shared_ptr<Task>& slot, std::shared_ptr<Task> running);

    mutable std::mutex mutex_;
    bool cancelled_ = false;
    std::shared_ptr<HttpTask> current_;
    std::shared_ptr<ServiceTask> step_;
};

struct OAuthClientConfiguration {
    std::string keychainService;  // "MoodDropboxOAuth", "MoodGoogleSignIn"
    std::string clientId;         // also the item's account
    std::string clientSecret;     // sent to the token endpoint only when set
    std::string tokenURL;
};

// The tokens of one service and client: read from the keychain, used as bearer tokens, refreshed before
// they expire and after a 401 (one refresh at a time; a request is resent once). Main queue.
// - A failure to reach the service never removes the item; invalid_grant from the token endpoint does.
// - An item or a keychain that cannot be read counts as not linked (logged) and is never written over.
class OAuthSession : public std::enable_shared_from_this<OAuthSession> {
public:
    // A token this close to its expiry is refreshed before use.
    static constexpr double kRefreshMarginSeconds = 300;

    explicit OAuthSession(OAuthClientConfiguration configuration);
    const OAuthClientConfiguration& configuration() const { return configuration_; }

    // Reads the item afresh: whether tokens are there.
    bool load();
    bool isLinked() const { return tokens_.has_value(); }
    std::optional<OAuthTokens> tokens() const { return tokens_; }

    // The code of a sign-in swapped for tokens, which are stored (completion: nothing, or the error).
    void exchange(const OAuthAuthorizationCode& code, std::function<void(const std::optional<foundation::Error>&)> completion);
    // Stores tokens as they are (false when the keychain refuses; then nothing is linked).
    bool store(const OAuthTokens& tokens, foundation::Error* error = nullptr);
    // Removes the item and forgets the tokens; no network.
    void forget();

    // The request with the bearer token. Not linked: the completion gets OAuthNotLinked.
    std::shared_ptr<ServiceTask> send(HttpRequest request, HttpCompletion completion, HttpProgress progress = {});

    // Counted for tests: token requests made (exchanges and refreshes).
    int tokenRequests() const { return tokenRequests_; }

private:
    struct Waiter {
        std::function<void(const std::optional<foundation::Error>&)> resume;
    };
    void refresh(std::function<void(const std::optional<foundation::Error>&)> then);
    void attempt(std::shared_ptr<ServiceTask> task, HttpRequest request, HttpCompletion completion, HttpProgress progress,
                 bool mayRefresh);
    bool needsRefresh() const;
    HttpRequest tokenRequest(const std::string& form) const;

    OAuthClientConfiguration configuration_;
    std::optional<OAuthTokens> tokens_;
    bool refreshing_ = false;
    std::vector<std::function<void(const std::optional<foundation::Error>&)>> waiting_;
    int tokenRequests_ = 0;
};

}  // namespace services
