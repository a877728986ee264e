#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/services/DropboxAPI.h"
#include "platform/services/OAuthSession.h"

namespace services {

enum class DropboxAuthResultType { Success, Cancel, Error };

struct DropboxAuthResult {
    DropboxAuthResultType type = DropboxAuthResultType::Error;
    std::string errorDescription;  // for Error
};

// The linked account as the service describes it.
struct DropboxAccount {
    std::string displayName;
};
using DropboxAccountCompletion = std::function<void(const std::optional<DropboxAccount>& account,
                                                    const std::optional<foundation::Error>& error)>;

// Answers the current-account request of a linked client. The service's own call is made by the remote
// backup's transport; until one is set the request fails. Tests set a FakeDropboxAccountSource.
class DropboxAccountSource {
public:
    virtual ~DropboxAccountSource() = default;
    // Calls `completion` once, on any queue.
    virtual void fetchCurrentAccount(DropboxAccountCompletion completion) = 0;
};

// Answers with a set name or error, at once or when `answer()` is called.
class FakeDropboxAccountSource : public DropboxAccountSource {
public:
    void setDisplayName(std::string name) { name_ = std::move(name); error_.reset(); }
    void setError(foundation::Error error) { error_ = std::move(error); }
    // Held answers wait for answerPending().
    void setHoldsAnswers(bool holds) { holds_ = holds; }
    void answerPending();
    int requests() const { return requests_; }

    void fetchCurrentAccount(DropboxAccountCompletion completion) override;

private:
    void answer(const DropboxAccountCompletion& completion) const;
    std::string name_;
    std::optional<foundation::Error> error_;
    bool holds_ = false;
    int requests_ = 0;
    std::vector<DropboxAccountCompletion> pending_;
};

inline constexpr const char* kDropboxKeychainService = "MoodDropboxOAuth";
// What the link asks for: offline access (a refresh token) with these scopes, in the app's folder.
inline constexpr const char* kDropboxScopes = "account_info.read files.metadata.read files.content.read files.content.write";

// The Dropbox account link. Set up with the app key (a setting, see ServiceSettings). The link runs through
// the browser and a loopback listener on the redirect port of the settings (Dropbox matches registered
// redirects exactly); the code it brings is swapped for tokens, which go into the keychain (service
// "MoodDropboxOAuth", account the app key) and nowhere else. The app then hears of it through its URL entry,
// Application::openURL of
//   db-<key>://2/token?state=<state>                                   (linked)
//   db-<key>://2/cancel?state=<state>                                  (the user cancelled)
//   db-<key>://2/token?state=<state>&error=<code>&error_description=.. (failed)
// which handleRedirectURL answers for the pending link only. Main queue.
class DropboxClient {
public:
    static DropboxClient& shared();

    // Reads the tokens of this key from the keychain (an unreadable keychain: not linked).
    void setup(const std::string& appKey);
    bool isSetUp() const { return setUp_; }
    const std::string& appKey() const { return appKey_; }

    bool isLinked() const { return session_ && session_->isLinked(); }
    // Starts the link: false, with the reason, when no app key is set. Its end comes through the URL entry.
    bool authorise(std::string* error = nullptr);
    // The reason of the last link that failed (for the alert that says so).
    const std::string& lastLinkError() const { return lastLinkError_; }
    // Unlink: revokes the token at the service and removes the keychain item.
    void unlinkAndResetClients();
    // Removes the keychain item without a word to the service (the first start's clean slate).
    void forgetLink();

    // The linked account, answered on the main queue: the account, or an error (not linked, no source,
    // or the source's failure). Without a source set, a linked session asks the service (get_current_account).
    void currentAccount(DropboxAccountCompletion completion);
    void setAccountSource(std::shared_ptr<DropboxAccountSource> source) { accountSource_ = std::move(source); }

    // Whether the URL belongs to the sign-in of this app key.
    bool isRedirectURL(const std::string& url) const;
    // The pending link's result; nothing for a URL that is not its redirect, before setup, for a state of no
    // pending link, and for a token in the URL (the old implicit form is refused).
    std::optional<DropboxAuthResult> handleRedirectURL(const std::string& url);

    // The API as a linked account's session speaks it (null: none). Answers on the main queue.
    void setSession(std::shared_ptr<OAuthSession> session) { session_ = std::move(session); }
    const std::shared_ptr<OAuthSession>& session() const { return session_; }
    using ListCompletion = std::function<void(const std::optional<std::vector<DropboxMetadata>>& entries,
                                              const std::optional<foundation::Error>& error)>;
    // Every entry of the folder ("" is the app folder's root), page after page through list_folder/continue.
    std::shared_ptr<ServiceTask> listFolder(const std::string& path, ListCompletion completion);
    // Revokes the session's token at the service.
    std::shared_ptr<ServiceTask> revokeToken(std::function<void(const std::optional<foundation::Error>& error)> completion);

    // Files into upload sessions, chunkBytes() a request (so memory holds one chunk at most), committed together
    // by finish_batch_v2 in mode add or overwrite. An error: the batch failed as a whole (nothing committed);
    // else one result per file, in order: its metadata or its error.
    struct UploadItem {
        std::string localPath;
        std::string dropboxPath;
        bool overwrite = false;
    };
    struct UploadResult {
        std::string dropboxPath;
        std::optional<DropboxMetadata> metadata;
        std::optional<foundation::Error> error;
    };
    using UploadProgress = std::function<void(std::uint64_t sent, std::uint64_t total)>;
    using UploadCompletion =
        std::function<void(const std::vector<UploadResult>& results, const std::optional<foundation::Error>& error)>;
    std::shared_ptr<ServiceTask> uploadBatch(std::vector<UploadItem> items, UploadProgress progress,
                                             UploadCompletion completion);
    static constexpr std::uint64_t kDefaultChunkBytes = 8u << 20;
    void setChunkBytes(std::uint64_t bytes) { chunkBytes_ = bytes > 0 ? bytes : kDefaultChunkBytes; }
    std::uint64_t chunkBytes() const { return chunkBytes_; }

    using MetadataCompletion =
        std::function<void(const std::optional<DropboxMetadata>& metadata, const std::optional<foundation::Error>& error)>;
    using DownloadProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;
    // Into the local file (created 0600); a dropped connection goes on by Range. The metadata of the file sent.
    std::shared_ptr<ServiceTask> download(const std::string& dropboxPath, const std::string& localPath,
                                          DownloadProgress progress, MetadataCompletion completion);
    std::shared_ptr<ServiceTask> deletePath(const std::string& dropboxPath, MetadataCompletion completion);
    std::shared_ptr<ServiceTask> move(const std::string& from, const std::string& to, MetadataCompletion completion);
    std::shared_ptr<ServiceTask> createFolder(const std::string& dropboxPath, MetadataCompletion completion);

    // A call of the API's RPC host: POST /2/<route> with its JSON.
    static HttpRequest rpc(const std::string& route, const std::string& json);

    // Back to not set up, without an account source or session, in memory only (tests).
    void reset();

private:
    DropboxClient() = default;
    void enter(const std::string& rest);

    std::string appKey_;
    bool setUp_ = false;
    std::shared_ptr<DropboxAccountSource> accountSource_;
    std::shared_ptr<OAuthLoopbackFlow> flow_;
    std::string pendingState_;
    std::string lastLinkError_;
    std::shared_ptr<OAuthSession> session_;
    std::uint64_t chunkBytes_ = kDefaultChunkBytes;
};

}  // namespace services
