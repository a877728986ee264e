#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/services/GoogleDriveAPI.h"
#include "platform/services/OAuthSession.h"

namespace services {

// Drive API v3 as the backup uses it, over the signed-in user's session (its "authoriser"). Every answer
// arrives on the main queue; every call answers with a task whose cancel stops whatever request of it runs,
// and after which nothing is called.
class GoogleDriveClient {
public:
    // Uploads go in chunks of a multiple of this (the API's rule for all chunks but the last).
    static constexpr std::uint64_t kChunkQuantum = 256u << 10;
    static constexpr std::uint64_t kDefaultChunkBytes = 32 * kChunkQuantum;
    // Chunks resent after a dropped connection or a 5xx, each after the status of the session was asked.
    static constexpr int kMaximumChunkResends = 5;

    void setAuthorizer(std::shared_ptr<OAuthSession> session) { session_ = std::move(session); }
    const std::shared_ptr<OAuthSession>& authorizer() const { return session_; }

    // Rounded down to a multiple of kChunkQuantum, one at least.
    void setChunkBytes(std::uint64_t bytes);
    std::uint64_t chunkBytes() const { return chunkBytes_; }

    using FileCompletion =
        std::function<void(const std::optional<GoogleDriveFile>& file, const std::optional<foundation::Error>& error)>;
    using ListCompletion = std::function<void(const std::optional<std::vector<GoogleDriveFile>>& files,
                                              const std::optional<foundation::Error>& error)>;
    using Completion = std::function<void(const std::optional<foundation::Error>& error)>;
    using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

    // files.list in the user's own Drive (spaces "drive", corpora "user"), every page through nextPageToken.
    // `fields` names the file members ("id, name, ..."); `orderBy` may be empty.
    std::shared_ptr<ServiceTask> listFiles(const std::string& query, const std::string& fields, const std::string& orderBy,
                                           ListCompletion completion);
    // A folder at the top of the Drive.
    std::shared_ptr<ServiceTask> createFolder(const std::string& name, FileCompletion completion);
    // A resumable upload of the file under the name into the folder (none: the top), chunkBytes() a request
    // so that memory holds one chunk at most; a 308 names how much the service holds, and the upload goes on
    // from there. The created file as the service describes it.
    std::shared_ptr<ServiceTask> upload(const std::string& localPath, const std::string& name, const std::string& parentId,
                                        const std::string& mimeType, Progress progress, FileCompletion completion);
    // The session address of a resumable upload of `size` bytes, where its chunks go (PUT with Content-Range).
    std::shared_ptr<ServiceTask> startResumableUpload(const std::string& name, const std::string& parentId,
                                                      const std::string& mimeType, std::uint64_t size,
                                                      std::function<void(const std::optional<std::string>& sessionURL,
                                                                         const std::optional<foundation::Error>& error)>
                                                          completion);
    // The file's metadata (id, name, mimeType, size, md5Checksum, trashed, createdTime, parents).
    std::shared_ptr<ServiceTask> getFile(const std::string& fileId, FileCompletion completion);
    // The file's content into the local file (created 0600); a dropped connection goes on by Range.
    std::shared_ptr<ServiceTask> download(const std::string& fileId, const std::string& localPath, Progress progress,
                                          Completion completion);
    std::shared_ptr<ServiceTask> deleteFile(const std::string& fileId, Completion completion);
    // The signed-in user's e-mail address (about.get).
    std::shared_ptr<ServiceTask> aboutEmail(
        std::function<void(const std::optional<std::string>& email, const std::optional<foundation::Error>& error)> completion);

    // The members an upload, a creation and a metadata read ask for.
    static const char* fileFields();

private:
    std::shared_ptr<OAuthSession> session_;
    std::uint64_t chunkBytes_ = kDefaultChunkBytes;
};

}  // namespace services
