#pragma once
#include <map>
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

    // Files of the app folder's root (lower-case path as the key).
    void putFile(const std::string& name, const std::string& bytes, const std::string& serverModified);
    std::map<std::string, File> files() const;
    // Listings answer at most this many entries a page.
    void setPageSize(int entries);
    // The next `times` requests to the route ("files/list_folder", ...) get this status (429 with Retry-After).
    void failNext(const std::string& route, int status, int times = 1, int retryAfter = 0);

    std::string displayName = "Ann Example";
    std::vector<std::string> violations() const;
    // Every path and query the fake was asked for, for a search for secrets.
    std::vector<std::string> requestedTargets() const;
    int requests(const std::string& route) const;

private:
    void note(const std::string& violation);
    bool authorised(const httplib::Request& request, httplib::Response& response);
    bool scriptedFailure(const std::string& route, httplib::Response& response);
    void rpc(const std::string& route, const httplib::Request& request, httplib::Response& response);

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
    std::vector<std::string> violations_, targets_;
    std::map<std::string, int> counts_;
};

}  // namespace testsupport
