#pragma once
#include <optional>
#include <string>

namespace services {

enum class DropboxAuthResultType { Success, Cancel, Error };

struct DropboxAuthResult {
    DropboxAuthResultType type = DropboxAuthResultType::Error;
    std::string errorDescription;  // for Error
};

// The Dropbox account link. Set up with the app key (a setting, see ServiceSettings); the sign-in returns
// through a URL of the scheme "db-<app key>", in the form
//   db-<key>://2/token#access_token=<token>&token_type=bearer&uid=<uid>   (linked)
//   db-<key>://2/cancel, or ...#error=access_denied                      (the user cancelled)
//   db-<key>://2/token#error=<code>&error_description=<text>              (failed)
// Only the fact that the account is linked survives a restart (settings key "DropboxLinkedAppKey", holding
// the app key it was linked under, so another key is not linked); the access token itself is kept in memory
// for this process only and never written anywhere. Main queue.
class DropboxClient {
public:
    static DropboxClient& shared();

    // Reads the stored link state for this key.
    void setup(const std::string& appKey);
    bool isSetUp() const { return setUp_; }
    const std::string& appKey() const { return appKey_; }

    bool isLinked() const { return linked_; }
    // The token of a sign-in made in this process.
    const std::optional<std::string>& accessToken() const { return token_; }
    // Forgets the link and the token, also in the settings.
    void unlinkAndResetClients();

    // Whether the URL belongs to the sign-in of this app key.
    bool isRedirectURL(const std::string& url) const;
    // The sign-in's result; nothing for a URL that is not its redirect (or before setup).
    std::optional<DropboxAuthResult> handleRedirectURL(const std::string& url);

    // Back to not set up, in memory only (tests).
    void reset();

private:
    DropboxClient() = default;

    std::string appKey_;
    bool setUp_ = false;
    bool linked_ = false;
    std::optional<std::string> token_;
};

}  // namespace services
