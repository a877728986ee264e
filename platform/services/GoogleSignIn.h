#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/services/OAuthSession.h"

namespace services {

inline constexpr const char* kGoogleSignInKeychainService = "MoodGoogleSignIn";
// The files this app made and nothing else of the user's Drive.
inline constexpr const char* kGoogleDriveFileScope = "https://www.googleapis.com/auth/drive.file";

// A signed-in user: the session that authorises the Drive client, and the profile's e-mail address.
struct GoogleUser {
    std::string email;
    std::shared_ptr<OAuthSession> authorization;
};

class GoogleSignInDelegate {
public:
    virtual ~GoogleSignInDelegate() = default;
    // The end of a sign-in or of a restored one: a user, or an error (OAuthCancelled when the user gave up,
    // OAuthNotConfigured without a client identifier, OAuthNotLinked when nothing is stored to restore).
    virtual void signInDidFinish(const std::optional<GoogleUser>& user, const std::optional<foundation::Error>& error) = 0;
};

// The Google sign-in: the browser and a loopback listener on a free port (OAuthLoopbackFlow), the client
// identifier that start-up gave SignInClient, the client secret of the settings. Tokens go into the keychain
// (service "MoodGoogleSignIn", account the client identifier) and nowhere else. Main queue; every report
// reaches the delegate on the main queue, never inline.
class GoogleSignIn {
public:
    static GoogleSignIn& shared();

    // The delegate (held weakly) and the scopes asked for.
    void setDelegate(std::weak_ptr<GoogleSignInDelegate> delegate) { delegate_ = std::move(delegate); }
    void setScopes(std::vector<std::string> scopes) { scopes_ = std::move(scopes); }
    const std::vector<std::string>& scopes() const { return scopes_; }

    std::string clientID() const;
    // Tokens of this client are stored.
    bool hasPreviousSignIn();
    // Signs the stored user in again without the browser; reports like a sign-in.
    void restorePreviousSignIn();
    // The stored user when there is one, else the browser's sign-in.
    void signIn();
    const std::optional<GoogleUser>& currentUser() const { return user_; }
    // The running browser sign-in stops; nothing is reported of it.
    void cancel();

    // Back to nobody signed in, without a delegate, in memory only (tests).
    void reset();

private:
    GoogleSignIn() = default;
    std::shared_ptr<OAuthSession> session();
    void profile(const std::shared_ptr<OAuthSession>& session, bool browserIfRefused);
    void browser(const std::shared_ptr<OAuthSession>& session);
    void report(std::optional<GoogleUser> user, std::optional<foundation::Error> error);

    std::weak_ptr<GoogleSignInDelegate> delegate_;
    std::vector<std::string> scopes_{kGoogleDriveFileScope};
    std::shared_ptr<OAuthSession> session_;
    std::shared_ptr<OAuthLoopbackFlow> flow_;
    std::shared_ptr<ServiceTask> profileTask_;
    std::optional<GoogleUser> user_;
    // Reports of an earlier sign-in than the latest are dropped.
    std::uint64_t generation_ = 0;
};

}  // namespace services
