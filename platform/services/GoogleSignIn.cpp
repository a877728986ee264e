/*
 * Signs the user in to Google and reports the user or an error to a delegate on the main queue. A
 * sign-in tries the stored link first, confirming it by asking Drive for the account's e-mail
 * address, and otherwise goes through the browser, exchanges the code and then asks for the
 * address. A restore takes only the first way. Every attempt raises a shared generation number,
 * and callbacks that carry an older one do nothing.
 */
#include "platform/services/GoogleSignIn.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Queue.h"
#include "platform/services/GoogleDriveClient.h"
#include "platform/services/ServiceSettings.h"

namespace services {

namespace {
constexpr const char* kLogCategory = "signin";
}

GoogleSignIn& GoogleSignIn::shared() {
    static GoogleSignIn signIn;
    return signIn;
}

std::string GoogleSignIn::clientID() const { return SignInClient::shared().identifier(); }

std::shared_ptr<OAuthSession> GoogleSignIn::session() {
    const std::string id = clientID();
    if (id.empty()) return nullptr;
    // A changed client identifier makes a new session, so that a link made for one identifier is
    // not used with another. The load right after lets hasPreviousSignIn ask isLinked without
    // loading again.
    if (!session_ || session_->configuration().clientId != id) {
        session_ = std::make_shared<OAuthSession>(OAuthClientConfiguration{
            kGoogleSignInKeychainService, id, ServiceSettings::signInClientSecret(), ServiceSettings::googleOAuthBaseURL() + "/token"});
        session_->load();
    }
    return session_;
}

bool GoogleSignIn::hasPreviousSignIn() {
    auto live = session();
    return live && live->isLinked();
}

void GoogleSignIn::report(std::optional<GoogleUser> user, std::optional<foundation::Error> error) {
    // The user is set at once, or cleared on failure, while the delegate hears of it later. It is
    // held weakly, so one destroyed in between is skipped.
    user_ = user;
    auto delegate = delegate_;
    foundation::Queue::main()->async([delegate, user = std::move(user), error = std::move(error)] {
        if (auto live = delegate.lock()) live->signInDidFinish(user, error);
    });
}

void GoogleSignIn::restorePreviousSignIn() {
    ++generation_;
    auto live = session();
    if (!live) return report(std::nullopt, foundation::Error(kOAuthErrorDomain, OAuthNotConfigured, "Google Drive is not set up"));
    if (!live->load()) return report(std::nullopt, foundation::Error(kOAuthErrorDomain, OAuthNotLinked, "No previous sign-in"));
    profile(live, false);
}

void GoogleSignIn::signIn() {
    ++generation_;
    auto live = session();
    if (!live)
        return report(std::nullopt, foundation::Error(kOAuthErrorDomain, OAuthNotConfigured,
                                                      "Google Drive is not set up: no client identifier is given "
                                                      "(ServiceSignInClientIdentifier)."));
    if (live->load()) return profile(live, true);
    browser(live);
}

// browserIfRefused is true only when signIn found a stored link; restoring passes false, so it
// never opens a browser. The local drive may go at the end of this method, as the request belongs
// to the session.
void GoogleSignIn::profile(const std::shared_ptr<OAuthSession>& live, bool browserIfRefused) {
    GoogleDriveClient drive;
    drive.setAuthorizer(live);
    const auto generation = generation_;
    if (profileTask_) profileTask_->cancel();
    profileTask_ = drive.aboutEmail([this, live, generation, browserIfRefused](const std::optional<std::string>& email,
                                                                              const std::optional<foundation::Error>& error) {
        if (generation != generation_) return;
        profileTask_.reset();
        if (email) return report(GoogleUser{*email, live}, std::nullopt);
        // The stored link was refused for good (and removed): sign in afresh.
        if (browserIfRefused && error && error->domain == kOAuthErrorDomain && error->code == OAuthNotLinked && !live->isLinked())
            return browser(live);
        foundation::logInfo(kLogCategory, "Google sign-in not restored: " + (error ? error->localizedDescription() : std::string("?")));
        report(std::nullopt, error);
    });
}

void GoogleSignIn::browser(const std::shared_ptr<OAuthSession>& live) {
    if (flow_) flow_->cancel();
    std::string scope;
    // Joins the scopes with single spaces, the form OAuth expects: "a" and "b" give "a b".
    for (const auto& one : scopes_) scope += (scope.empty() ? "" : " ") + one;
    // Google gives out a refresh token for offline access, and prompting for consent makes it do
    // so again for a user who has agreed before.
    OAuthFlowRequest request{ServiceSettings::googleAccountsBaseURL() + "/o/oauth2/v2/auth",
                             live->configuration().clientId,
                             {{"scope", scope}, {"access_type", "offline"}, {"prompt", "consent"}},
                             0,
                             "/"};
    const auto generation = generation_;
    flow_ = OAuthLoopbackFlow::start(request, [this, live, generation](const std::optional<OAuthAuthorizationCode>& code,
                                                                       const std::optional<foundation::Error>& failure) {
        if (generation != generation_) return;
        flow_.reset();
        if (failure) return report(std::nullopt, failure);
        // Reading *code relies on the flow giving a code whenever it gives no failure. The
        // exchange is a second wait, so the generation is checked again in its callback.
        live->exchange(*code, [this, live, generation](const std::optional<foundation::Error>& exchangeError) {
            if (generation != generation_) return;
            if (exchangeError) return report(std::nullopt, exchangeError);
            // Passing false here prevents a loop: a link refused straight after the browser step
            // is reported and does not open the browser again.
            profile(live, false);
        });
    });
}

void GoogleSignIn::cancel() {
    // Raised before the tasks are cancelled, so a callback they still make is already out of date.
    // The session and user stay as they are.
    ++generation_;
    if (flow_) flow_->cancel();
    flow_.reset();
    if (profileTask_) profileTask_->cancel();
    profileTask_.reset();
}

void GoogleSignIn::reset() {
    // Cancelling comes first, while the flow and task still belong to the state being cleared. The
    // next call to session() then builds and loads a new one.
    cancel();
    delegate_.reset();
    session_.reset();
    user_.reset();
    scopes_ = {kGoogleDriveFileScope};
}

}  // namespace services
