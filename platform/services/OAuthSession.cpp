/*
 * Holds the OAuth tokens of one client, in memory and in the keychain, and sends requests with the
 * access token. exchange() turns a sign-in's code into tokens and load() brings stored ones back.
 * send() renews a token about to expire before it sends; otherwise attempt() renews once after a
 * 401 and resends. Simultaneous renewals share one request, with the callers queued in waiting_.
 * The session must be owned by a shared_ptr: its callbacks hold weak pointers and do nothing once
 * it is gone.
 */
#include "platform/services/OAuthSession.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <utility>

#include "platform/foundation/Date.h"
#include "platform/foundation/Log.h"
#include "platform/services/Keychain.h"

namespace services {
namespace {

constexpr const char* kLogCategory = "signin";

double now() { return foundation::Date::now().timeIntervalSince1970(); }

foundation::Error notLinked(const std::string& why) { return foundation::Error(kOAuthErrorDomain, OAuthNotLinked, why); }

// The "error" member of a token endpoint's JSON answer, if any.
std::string tokenError(const std::string& body) {
    // With exceptions switched off, a body that is no JSON gives a discarded value, for which
    // is_object() is false. An HTML error page therefore yields an empty string.
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_object() && json.contains("error") && json["error"].is_string()) return json["error"].get<std::string>();
    return {};
}

}  // namespace

// Both slots are emptied under the lock but cancelled outside it, so that a callback run by those
// calls can still ask isCancelled(), which takes the same lock.
void ServiceTask::cancel() {
    std::shared_ptr<HttpTask> current;
    std::shared_ptr<ServiceTask> step;
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        current = std::move(current_);
        step = std::move(step_);
    }
    if (current) current->cancel();
    if (step) step->cancel();
}

// Closes the gap between starting a task and storing it. The flag is read and the slot filled
// under one lock: either cancel() finds the task in the slot, or it came earlier and the task is
// cancelled here.
template <class Task>
void ServiceTask::keep(std::shared_ptr<Task>& slot, std::shared_ptr<Task> running) {
    bool cancelled;
    {
        std::lock_guard lock(mutex_);
        cancelled = cancelled_;
        if (!cancelled) slot = running;
    }
    if (cancelled && running) running->cancel();
}

// The step is itself a ServiceTask, so a cancel runs down the chain to the request under way.
void ServiceTask::setCurrent(std::shared_ptr<ServiceTask> step) { keep(step_, std::move(step)); }

bool ServiceTask::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void ServiceTask::setCurrent(std::shared_ptr<HttpTask> task) { keep(current_, std::move(task)); }

OAuthSession::OAuthSession(OAuthClientConfiguration configuration) : configuration_(std::move(configuration)) {}

// The old tokens go first, so each failure leaves the session unlinked.
bool OAuthSession::load() {
    tokens_.reset();
    if (configuration_.clientId.empty()) return false;
    foundation::Error error;
    const auto value = defaultKeychain()->read(configuration_.keychainService, configuration_.clientId, &error);
    if (!value) {
        // A missing item is the normal state of an account that was never linked, so it is not
        // logged.
        if (error.code != KeychainItemNotFound)
            foundation::logWarning(kLogCategory, configuration_.keychainService +
                                                     ": the keychain cannot be read, so nothing counts as linked: " +
                                                     error.localizedDescription());
        return false;
    }
    tokens_ = OAuthTokens::fromJSON(*value);
    if (!tokens_) foundation::logWarning(kLogCategory, configuration_.keychainService + ": the stored tokens are not readable");
    return tokens_.has_value();
}

// The keychain comes first and memory follows. If storing fails, tokens held before are dropped as
// well, and the session counts as not linked; refresh() treats that failure differently.
bool OAuthSession::store(const OAuthTokens& tokens, foundation::Error* error) {
    if (!defaultKeychain()->store({configuration_.keychainService, configuration_.clientId, configuration_.keychainService,
                                   tokens.json()},
                                  error)) {
        tokens_.reset();
        return false;
    }
    tokens_ = tokens;
    return true;
}

// Memory is cleared first, so the session counts as unlinked even if the keychain refuses; that is
// only logged.
void OAuthSession::forget() {
    tokens_.reset();
    foundation::Error error;
    if (!configuration_.clientId.empty() &&
        !defaultKeychain()->remove(configuration_.keychainService, configuration_.clientId, &error))
        foundation::logWarning(kLogCategory, configuration_.keychainService + ": the tokens cannot be removed: " +
                                                 error.localizedDescription());
}

// The form must not be empty and its values must be encoded already, because "&client_id=" is
// appended as it is. The secret is sent only if one is configured.
HttpRequest OAuthSession::tokenRequest(const std::string& form) const {
    HttpRequest request;
    request.method = "POST";
    request.url = configuration_.tokenURL;
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.body = form + "&client_id=" + OAuthLoopbackFlow::percentEncode(configuration_.clientId);
    if (!configuration_.clientSecret.empty())
        request.body += "&client_secret=" + OAuthLoopbackFlow::percentEncode(configuration_.clientSecret);
    return request;
}

void OAuthSession::exchange(const OAuthAuthorizationCode& code,
                            std::function<void(const std::optional<foundation::Error>&)> completion) {
    // The redirect address and the verifier must be those of the sign-in that gave the code: the
    // service compares them with what the authorization request carried.
    ++tokenRequests_;
    auto request = tokenRequest("grant_type=authorization_code&code=" + OAuthLoopbackFlow::percentEncode(code.code) +
                                "&redirect_uri=" + OAuthLoopbackFlow::percentEncode(code.redirectURI) +
                                "&code_verifier=" + OAuthLoopbackFlow::percentEncode(code.verifier));
    std::weak_ptr<OAuthSession> weak = weak_from_this();
    HttpClient::send(std::move(request), [weak, completion](const HttpResponse& response,
                                                            const std::optional<foundation::Error>& error) {
        auto self = weak.lock();
        if (!self) return;
        if (error) return completion(error);
        // Only a 200 is read for tokens. A refused code with status 400 ends as "The service gave
        // no tokens (status 400, invalid_grant)".
        const auto tokens = response.status == 200 ? OAuthTokens::fromTokenAnswer(response.body, now()) : std::nullopt;
        if (!tokens) {
            const std::string reason = tokenError(response.body);
            return completion(foundation::Error(kOAuthErrorDomain, OAuthTokenFailed,
                                                "The service gave no tokens (status " + std::to_string(response.status) +
                                                    (reason.empty() ? "" : ", " + reason) + ")"));
        }
        foundation::Error storeError;
        // Tokens that cannot be stored count as a failed exchange, although the service did issue
        // them.
        if (!self->store(*tokens, &storeError)) return completion(storeError);
        completion(std::nullopt);
    });
}

// An expiresAt of 0 counts as no known expiry, and without a refresh token there is nothing to
// renew with. Were the margin 60 seconds, a token expiring at 10000 would be renewed from 9940 on.
bool OAuthSession::needsRefresh() const {
    return tokens_ && tokens_->expiresAt > 0 && !tokens_->refreshToken.empty() &&
           now() + kRefreshMarginSeconds >= tokens_->expiresAt;
}

// The first caller sends the request; those who come while it is out only join waiting_ and get
// the same outcome. Three calls in a row make one request. Without tokens or a refresh token the
// callback runs at once, before this returns.
void OAuthSession::refresh(std::function<void(const std::optional<foundation::Error>&)> then) {
    if (!tokens_) return then(notLinked("The account is not linked."));
    if (tokens_->refreshToken.empty()) return then(notLinked("The link has expired and cannot be renewed."));
    waiting_.push_back(std::move(then));
    if (refreshing_) return;
    refreshing_ = true;
    ++tokenRequests_;
    auto request = tokenRequest("grant_type=refresh_token&refresh_token=" +
                                OAuthLoopbackFlow::percentEncode(tokens_->refreshToken));
    // A refresh may be repeated: the refresh token stays valid until it is used successfully.
    request.idempotent = true;
    std::weak_ptr<OAuthSession> weak = weak_from_this();
    HttpClient::send(std::move(request), [weak](const HttpResponse& response, const std::optional<foundation::Error>& error) {
        auto self = weak.lock();
        if (!self) return;
        // Cleared before the waiting callers run, so that one of them can start a new renewal.
        self->refreshing_ = false;
        std::optional<foundation::Error> outcome;
        // The order of the branches matters. tokens_ is checked again because forget() may have
        // run while the request was out; a 200 then ends in the last branch. The old tokens are
        // handed along because a renewal's answer may leave out the refresh token.
        if (error) {
            outcome = error;  // the network: the item stays
        } else if (auto tokens = response.status == 200 && self->tokens_
                                     ? OAuthTokens::fromTokenAnswer(response.body, now(), &*self->tokens_)
                                     : std::nullopt) {
            // Unlike in store(), a keychain failure is no error here: the new tokens go into
            // memory and the waiting requests carry on.
            foundation::Error storeError;
            if (!defaultKeychain()->store({self->configuration_.keychainService, self->configuration_.clientId,
                                           self->configuration_.keychainService, tokens->json()},
                                          &storeError))
                foundation::logWarning(kLogCategory, "The renewed tokens are kept for this run only: " +
                                                         storeError.localizedDescription());
            self->tokens_ = tokens;
        } else if (tokenError(response.body) == "invalid_grant") {
            // Only this answer drops the tokens. After another failure, such as a 503, they stay
            // for a later try.
            foundation::logInfo(kLogCategory, self->configuration_.keychainService + ": the link was revoked");
            self->forget();
            outcome = notLinked("The link was revoked; link the account again.");
        } else {
            outcome = foundation::Error(kOAuthErrorDomain, OAuthTokenFailed,
                                        "The link could not be renewed (status " + std::to_string(response.status) + ")");
        }
        // The list is moved out first: a resumed caller may call refresh() again, which would
        // otherwise append to the vector being walked.
        auto waiting = std::move(self->waiting_);
        self->waiting_.clear();
        for (auto& resume : waiting) resume(outcome);
    });
}

std::shared_ptr<ServiceTask> OAuthSession::send(HttpRequest request, HttpCompletion completion, HttpProgress progress) {
    auto task = std::make_shared<ServiceTask>();
    if (!tokens_) {
        // Posted rather than called here, so the caller has the task, and can cancel it, before
        // the completion runs.
        foundation::Queue::main()->async([task, completion] {
            if (!task->isCancelled()) completion(HttpResponse{}, notLinked("The account is not linked."));
        });
        return task;
    }
    if (needsRefresh()) {
        std::weak_ptr<OAuthSession> weak = weak_from_this();
        // A cancel during the renewal does not stop it, as other requests may be waiting for it;
        // the check below merely drops this one. The last argument is false because a token just
        // renewed is not renewed again after a 401.
        refresh([weak, task, request, completion, progress](const std::optional<foundation::Error>& error) {
            auto self = weak.lock();
            if (!self || task->isCancelled()) return;
            if (error) return completion(HttpResponse{}, error);
            self->attempt(task, request, completion, progress, false);
        });
        return task;
    }
    attempt(task, std::move(request), std::move(completion), std::move(progress), true);
    return task;
}

// Sends the request once, and at most once more after a 401. mayRefresh is the limit: the resend
// passes false, so a second 401 goes to the completion as it came.
void OAuthSession::attempt(std::shared_ptr<ServiceTask> task, HttpRequest request, HttpCompletion completion,
                           HttpProgress progress, bool mayRefresh) {
    if (task->isCancelled()) return;
    if (!tokens_) return completion(HttpResponse{}, notLinked("The account is not linked."));
    // Set anew on each attempt, since a resent request still carries the refused token.
    request.bearerToken = tokens_->accessToken;
    // Kept for the answer, when tokens_ may already hold another token.
    const std::string used = tokens_->accessToken;
    std::weak_ptr<OAuthSession> weak = weak_from_this();
    auto http = HttpClient::send(
        request,
        [weak, task, request, completion, progress, mayRefresh, used](const HttpResponse& response,
                                                                     const std::optional<foundation::Error>& error) {
            auto self = weak.lock();
            if (!self || task->isCancelled()) return;
            if (error || response.status != 401 || !mayRefresh) return completion(response, error);
            // Another request renewed the token meanwhile: resend with it.
            if (self->tokens_ && self->tokens_->accessToken != used)
                return self->attempt(task, request, completion, progress, false);
            // If the renewal fails, the completion gets its error with an empty response, not the
            // 401.
            self->refresh([weak, task, request, completion, progress](const std::optional<foundation::Error>& refreshError) {
                auto again = weak.lock();
                if (!again || task->isCancelled()) return;
                if (refreshError) return completion(HttpResponse{}, refreshError);
                again->attempt(task, request, completion, progress, false);
            });
        },
        progress);
    // If the task was cancelled in the meantime, setCurrent() cancels this request at once. On a
    // resend it replaces the finished one.
    task->setCurrent(std::move(http));
}

}  // namespace services
