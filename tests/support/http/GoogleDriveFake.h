#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/http/LoopbackHttpServer.h"

namespace testsupport {

// Google's sign-in, token endpoint and Drive API v3 as the diary uses them, on loopback (one server for the
// three hosts). Every request is checked (method, path, the live token, the query text of files.list parsed
// and evaluated, the resumable upload's headers, offsets and Content-Range); what breaks the API is answered
// as the service would and noted in violations(), which a test expects empty.
class GoogleDriveFake {
public:
    struct File {
        std::string id;
        std::string name;
        std::string mimeType;
        std::string bytes;
        std::vector<std::string> parents;
        std::string owner;
        bool trashed = false;
        std::string createdTime;  // "2026-12-14T09:30:00.000Z"
    };

    explicit GoogleDriveFake(std::string clientId = "fake-client-id", std::string email = "ann@example.com");
    ~GoogleDriveFake();

    std::string baseURL() const { return server_.url(); }
    const std::string& clientId() const { return clientId_; }
    std::string email() const;
    // The signed-in user's address (owner of what the diary makes).
    void setEmail(const std::string& email);
    // The secret the token endpoint asks for (none: none is sent).
    void setClientSecret(const std::string& secret);

    // An account signed in with these tokens (the access token live).
    void link(const std::string& accessToken = "live-1", const std::string& refreshToken = "refresh-1");
    void expireAccessToken();
    // The live token expires as the next request of the route comes in.
    void expireBefore(const std::string& route);
    // A refresh gets invalid_grant.
    void refuseRefresh();
    std::string liveToken() const;

    // Files: an id is made; `owner` empty: the user. Folders by mimeType.
    std::string put(File file);
    std::string putFolder(const std::string& name, bool trashed = false, const std::string& createdTime = "");
    std::string putFile(const std::string& name, const std::string& bytes, const std::string& parent, bool trashed = false,
                        const std::string& createdTime = "");
    std::map<std::string, File> files() const;
    // The files (not folders) in the folder, by name.
    std::map<std::string, std::string> filesIn(const std::string& folderId) const;
    // The live folders of the name.
    std::vector<std::string> foldersNamed(const std::string& name) const;
    void removeAll();

    // Listings answer at most this many files a page.
    void setPageSize(int files);
    // The next `times` requests of the route get the status (429 with Retry-After). Routes: "files.list",
    // "files.create", "files.get", "files.delete", "files.download", "upload.start", "upload.chunk",
    // "upload.status", "about", "token".
    void failNext(const std::string& route, int status, int times = 1, int retryAfter = 0);
    // The next request of the route is carried out (or not) and its connection then closes without an answer.
    void dropNextAnswer(const std::string& route, bool applied);
    // The next chunk's connection drops once this many of its bytes are in; the service keeps what arrived,
    // down to a multiple of 256 KiB.
    void dropNextChunkAfter(std::size_t bytes);
    // The next download is cut after this many bytes.
    void dropNextDownloadAfter(std::size_t bytes);
    // The next finished upload is kept with its last byte changed.
    void damageNextUpload();
    // Bytes the account may hold; a session for more is refused (storageQuotaExceeded).
    void setQuota(std::size_t bytes);
    // The next sign-in is refused by the user.
    bool denyNextLink = false;

    static std::string md5(const std::string& bytes);

    std::vector<std::string> violations() const;
    // Every path and query the fake was asked for.
    std::vector<std::string> requestedTargets() const;
    // The q texts files.list was given.
    std::vector<std::string> queries() const;
    int requests(const std::string& route) const;
    // Chunks received (PUTs with bytes) and their sizes.
    std::vector<std::size_t> chunkSizes() const;

private:
    struct Session {
        std::string name, mimeType, parent;
        std::size_t total = 0;
        std::string bytes;
    };
    void note(const std::string& violation);
    void count(const std::string& route, const httplib::Request& request);
    bool authorised(const std::string& route, const httplib::Request& request, httplib::Response& response);
    bool scripted(const std::string& route, httplib::Response& response);
    bool dropped(const std::string& route, bool& applied);
    void list(const httplib::Request& request, httplib::Response& response);
    void create(const httplib::Request& request, httplib::Response& response);
    void fileRoute(const std::string& id, const httplib::Request& request, httplib::Response& response);
    void startUpload(const httplib::Request& request, httplib::Response& response);
    void chunk(const httplib::Request& request, const std::string& body, bool cut, httplib::Response& response);
    nlohmann::json describe(const File& file, const std::string& fields) const;
    std::string nextTime();
    std::size_t used() const;

    std::string clientId_, email_, clientSecret_;
    mutable std::mutex mutex_;
    LoopbackHttpServer server_;
    std::string accessToken_, refreshToken_;
    bool expired_ = false;
    std::string expireBefore_;
    int issued_ = 1;
    std::map<std::string, File> files_;
    std::vector<std::string> order_;  // ids in creation order
    int nextId_ = 1, clock_ = 0;
    int pageSize_ = 100;
    std::map<std::string, std::vector<std::string>> pages_;
    int nextPage_ = 1;
    struct Failure {
        int status, times, retryAfter;
    };
    std::map<std::string, Failure> failures_;
    std::map<std::string, bool> dropAnswers_;
    std::size_t chunkDropAfter_ = 0, downloadDropAfter_ = 0;
    bool damageNext_ = false;
    std::size_t quota_ = std::size_t(1) << 40;
    std::map<std::string, Session> sessions_;
    int nextSession_ = 1;
    std::map<std::string, std::pair<std::string, std::string>> codes_;
    std::vector<std::string> violations_, targets_, queries_;
    std::vector<std::size_t> chunkSizes_;
    std::map<std::string, int> counts_;
};

}  // namespace testsupport
