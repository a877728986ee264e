#pragma once
#include <map>

#include <nlohmann/json.hpp>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/http/LoopbackHttpServer.h"

namespace testsupport {

// Dropbox's API v2 and token endpoint as the diary uses them, on loopback. Every request is checked (method,
// path, the live token, headers, an ASCII-only Dropbox-API-Arg, the JSON body); what breaks the API is
// answered as the service would and noted in violations(), which a test expects empty.
class DropboxFake {
public:
    struct File {
        std::string name;  // as given
        std::string bytes;
        std::string serverModified;
    };

    explicit DropboxFake(std::string appKey = "fake-app-key");
    ~DropboxFake();

    // "http://127.0.0.1:<port>", for every base address setting.
    std::string baseURL() const { return server_.url(); }

    // Tokens: an account linked with these tokens (the access token live).
    void link(const std::string& accessToken = "live-1", const std::string& refreshToken = "refresh-1");
    // The live token stops working: the next call gets 401 expired_access_token until a refresh.
    void expireAccessToken();
    std::string liveToken() const;
    bool revoked() const;

    // Files of the app folder (lower-case path as the key): "a.backup" in the root, "photos/b.jpg" in a folder
    // (which then exists).
    void putFile(const std::string& name, const std::string& bytes, const std::string& serverModified);
    // No file and no folder left.
    void removeAll();
    // A folder ("/photos"), as create_folder_v2 makes one.
    void addFolder(const std::string& path);
    std::map<std::string, File> files() const;
    // Listings answer at most this many entries a page.
    void setPageSize(int entries);
    // The next `times` requests to the route ("files/list_folder", ...) get this status (429 with Retry-After).
    void failNext(const std::string& route, int status, int times = 1, int retryAfter = 0);

    // Folders made by create_folder_v2 (lower-case paths).
    std::vector<std::string> folders() const;
    // The next download is cut after this many bytes (the connection dropped).
    void dropNextDownloadAfter(std::size_t bytes);
    // The next upload request (start or append) loses its connection once this many bytes of its body are
    // in: nothing of it is kept, no answer comes.
    void dropNextUploadAfter(std::size_t bytes);
    int droppedUploads() const;
    // The next request to the route is carried out (or not, `applied` false) and its connection then
    // closes without an answer.
    void dropNextAnswer(const std::string& route, bool applied);
    // The next commit keeps the file with its last byte changed, as a damaged transfer would.
    void damageNextCommit();
    // The live token expires as the next request to the route comes in.
    void expireBefore(const std::string& route);
    // The refresh token stops working: a refresh gets invalid_grant.
    void refuseRefresh();
    // Bytes the account may hold; a commit beyond it fails with insufficient_space.
    void setQuota(std::size_t bytes);
    // The server time stamped on the next commits.
    void setServerTime(const std::string& iso8601);
    // Dropbox's content_hash of bytes, computed here apart from the client's.
    static std::string contentHash(const std::string& bytes);

    // The code challenge of a verifier (S256), computed here apart from the client's.
    static std::string challengeOf(const std::string& verifier);
    // The next sign-in is refused by the user.
    bool denyNextLink = false;

    std::string displayName = "Ann Example";
    std::vector<std::string> violations() const;
    // Every path and query the fake was asked for, for a search for secrets.
    std::vector<std::string> requestedTargets() const;
    int requests(const std::string& route) const;

private:
    void note(const std::string& violation);
    void api(const httplib::Request& request, httplib::Response& response);
    bool authorised(const httplib::Request& request, httplib::Response& response);
    bool scriptedFailure(const std::string& route, httplib::Response& response);
    void rpc(const std::string& route, const httplib::Request& request, httplib::Response& response);
    void content(const std::string& route, const httplib::Request& request, httplib::Response& response);
    nlohmann::json entry(const std::string& key) const;

    std::string appKey_;
    mutable std::mutex mutex_;
    LoopbackHttpServer server_;
    std::string accessToken_, refreshToken_;
    bool expired_ = false, revoked_ = false;
    int issued_ = 1;
    std::map<std::string, File> files_;
    int pageSize_ = 1000;
    struct Failure {
        int status, times, retryAfter;
    };
    std::map<std::string, Failure> failures_;
    std::map<std::string, std::vector<std::string>> cursors_;  // cursor -> the lower-case paths still to list
    int nextCursor_ = 1;
    struct Session {
        std::string bytes;
        bool closed = false;
    };
    std::map<std::string, Session> sessions_;
    int nextSession_ = 1;
    std::vector<std::string> folders_;
    std::map<std::string, bool> dropAnswers_;  // route -> applied
    bool damageNextCommit_ = false;
    std::string expireBefore_;
    std::size_t dropAfter_ = 0;
    std::size_t uploadDropAfter_ = 0;
    int droppedUploads_ = 0;
    std::size_t quota_ = std::size_t(1) << 40;
    std::string serverTime_ = "2026-12-14T09:30:00Z";
    std::map<std::string, std::pair<std::string, std::string>> codes_;  // code -> challenge, redirect
    std::vector<std::string> violations_, targets_;
    std::map<std::string, int> counts_;
};

}  // namespace testsupport
