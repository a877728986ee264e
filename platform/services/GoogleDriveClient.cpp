/*
 * Sends Drive v3 requests through the signed-in OAuthSession and hands each answer to the
 * decoders, or to googleDriveError when it is a refusal. Calls of one request return the session's
 * own task. Listings and uploads need several requests, so they return a task of their own, whose
 * current step is replaced as one request follows another. Their state lives in a shared object
 * that the pending callbacks keep alive, while the session is held only weakly between steps. An
 * upload first opens a session address, then alternates between sending chunks and, after a
 * failure, asking how much has arrived.
 */
#include "platform/services/GoogleDriveClient.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/foundation/Log.h"
#include "platform/foundation/Queue.h"
#include "platform/services/ServiceSettings.h"

namespace services {

namespace {

constexpr const char* kLogCategory = "GoogleDrive";

foundation::Error notSignedIn() {
    return foundation::Error(kGoogleDriveErrorDomain, GoogleDriveNotSignedIn, "No Google account is signed in");
}

foundation::Error badAnswer(const std::string& what) {
    return foundation::Error(kGoogleDriveErrorDomain, GoogleDriveBadAnswer, "Google Drive answered unexpectedly: " + what);
}

std::string encode(const std::string& text) { return OAuthLoopbackFlow::percentEncode(text); }

std::string filesURL() { return ServiceSettings::googleAPIBaseURL() + "/drive/v3/files"; }
std::string uploadBase() { return ServiceSettings::googleAPIBaseURL() + "/upload/drive/v3/files"; }

// A task that fails on the main queue before anything is sent.
template <class Completion, class... Args>
std::shared_ptr<ServiceTask> failSoon(Completion completion, Args... args) {
    auto task = std::make_shared<ServiceTask>();
    // Queued and not called directly, so a caller on the main queue has the task in hand first and
    // can still cancel it. The arguments are copied into the block because the caller's frame is
    // gone by then.
    foundation::Queue::main()->async([task, completion, args...] {
        if (!task->isCancelled() && completion) completion(args...);
    });
    return task;
}

HttpRequest get(const std::string& url) {
    HttpRequest request;
    request.url = url;
    // Reading twice changes nothing on the service, so every request built here may be repeated.
    request.idempotent = true;
    return request;
}

}  // namespace

const char* GoogleDriveClient::fileFields() { return "id, name, mimeType, size, md5Checksum, trashed, createdTime, parents"; }

void GoogleDriveClient::setChunkBytes(std::uint64_t bytes) {
    // The division drops the remainder and max lifts zero to one quantum (262144 bytes): 1000000
    // gives 3 quanta, 786432 bytes, and 100000 gives 262144.
    chunkBytes_ = std::max<std::uint64_t>(1, bytes / kChunkQuantum) * kChunkQuantum;
}

namespace {
// What the page requests of one listing share. The base holds the whole URL except the page token,
// and the task is the one listFiles gave its caller, the same for all pages.
struct ListWalk {
    std::vector<GoogleDriveFile> files;
    std::shared_ptr<ServiceTask> task;
    GoogleDriveClient::ListCompletion completion;
    std::string base;
};

// Asks for one page and calls itself from the answer with the next token; an empty token asks for
// the first page. With answers naming "A", then "B", then no token, three requests run and the
// completion is called once, with the files of all three.
void listPage(const std::shared_ptr<OAuthSession>& session, const std::shared_ptr<ListWalk>& walk, const std::string& pageToken) {
    std::string url = walk->base;
    if (!pageToken.empty()) url += "&pageToken=" + encode(pageToken);
    std::weak_ptr<OAuthSession> weak = session;
    auto step = session->send(get(url), [weak, walk, pageToken](const HttpResponse& response,
                                                                const std::optional<foundation::Error>& error) {
        // Checked before anything else, so that an answer already under way when the task was
        // cancelled does not reach the completion.
        if (walk->task->isCancelled()) return;
        if (error || response.status != 200) return walk->completion(std::nullopt, googleDriveError(response, error));
        foundation::Error decodeError;
        auto page = decodeGoogleDriveFileList(response.body, &decodeError);
        if (!page) return walk->completion(std::nullopt, decodeError);
        // Pages are appended in the order they arrive, which keeps the requested ordering across
        // page borders. If a later page fails, the completion gets the error and none of the files
        // gathered so far.
        for (auto& file : page->files) walk->files.push_back(std::move(file));
        auto live = weak.lock();
        if (page->nextPageToken.empty() || !live) return walk->completion(walk->files, std::nullopt);
        // A service that hands the same token back would walk for ever.
        if (page->nextPageToken == pageToken) return walk->completion(std::nullopt, badAnswer("the same page again"));
        listPage(live, walk, page->nextPageToken);
    });
    // Makes this page's request the one that a cancel of the caller's task stops; the next page
    // puts its own in its place.
    walk->task->setCurrent(step);
}
}  // namespace

std::shared_ptr<ServiceTask> GoogleDriveClient::listFiles(const std::string& query, const std::string& fields,
                                                         const std::string& orderBy, ListCompletion completion) {
    if (!session_ || !session_->isLinked()) return failSoon(completion, std::nullopt, notSignedIn());
    auto walk = std::make_shared<ListWalk>();
    walk->task = std::make_shared<ServiceTask>();
    walk->completion = std::move(completion);
    // The answer holds only the fields named, so nextPageToken has to be asked for beside the
    // files or the walk would end after the first page. Fields of "id, name" become
    // "nextPageToken, files(id, name)" before encoding.
    walk->base = filesURL() + "?q=" + encode(query) + "&spaces=drive&corpora=user&fields=" + encode("nextPageToken, files(" + fields + ")");
    if (!orderBy.empty()) walk->base += "&orderBy=" + encode(orderBy);
    listPage(session_, walk, "");
    return walk->task;
}

namespace {
// The common end of createFolder and getFile: the completion gets either a file or an error, never
// both. A successful status with a body that does not decode counts as an error.
std::shared_ptr<ServiceTask> fileCall(const std::shared_ptr<OAuthSession>& session, HttpRequest request,
                                      GoogleDriveClient::FileCompletion completion) {
    return session->send(std::move(request), [completion](const HttpResponse& response, const std::optional<foundation::Error>& error) {
        if (error || !response.isSuccess()) return completion(std::nullopt, googleDriveError(response, error));
        foundation::Error decodeError;
        auto file = decodeGoogleDriveFile(response.body, &decodeError);
        if (!file) return completion(std::nullopt, decodeError);
        completion(file, std::nullopt);
    });
}
}  // namespace

std::shared_ptr<ServiceTask> GoogleDriveClient::createFolder(const std::string& name, FileCompletion completion) {
    if (!session_ || !session_->isLinked()) return failSoon(completion, std::nullopt, notSignedIn());
    // Not marked idempotent, unlike the reads: Drive lets several folders bear the same name, so
    // sending this twice could make two of them.
    HttpRequest request;
    request.method = "POST";
    request.url = filesURL() + "?fields=" + encode(fileFields());
    request.setHeader("Content-Type", "application/json; charset=UTF-8");
    // The replace handler puts U+FFFD in place of bytes that are not valid UTF-8; with the default
    // handler dump would throw on such a name. The false keeps other non-ASCII characters as they
    // are instead of escaping them.
    request.body = nlohmann::json{{"name", name}, {"mimeType", kGoogleDriveFolderType}}.dump(-1, ' ', false,
                                                                                            nlohmann::json::error_handler_t::replace);
    return fileCall(session_, std::move(request), std::move(completion));
}

std::shared_ptr<ServiceTask> GoogleDriveClient::getFile(const std::string& fileId, FileCompletion completion) {
    if (!session_ || !session_->isLinked()) return failSoon(completion, std::nullopt, notSignedIn());
    return fileCall(session_, get(filesURL() + "/" + encode(fileId) + "?fields=" + encode(fileFields())), std::move(completion));
}

// A 404 counts as success only from the second attempt on; on the first it means the file was not
// there to delete and is reported as an error.
std::shared_ptr<ServiceTask> GoogleDriveClient::deleteFile(const std::string& fileId, Completion completion) {
    if (!session_ || !session_->isLinked()) return failSoon(completion, notSignedIn());
    HttpRequest request;
    request.method = "DELETE";
    request.url = filesURL() + "/" + encode(fileId);
    request.idempotent = true;
    return session_->send(std::move(request), [completion](const HttpResponse& response, const std::optional<foundation::Error>& error) {
        // A resent delete finds the file gone that the first one, its answer lost, removed.
        if (!error && (response.isSuccess() || (response.status == 404 && response.attempts > 1))) return completion(std::nullopt);
        completion(googleDriveError(response, error));
    });
}

std::shared_ptr<ServiceTask> GoogleDriveClient::download(const std::string& fileId, const std::string& localPath,
                                                        Progress progress, Completion completion) {
    if (!session_ || !session_->isLinked()) return failSoon(completion, notSignedIn());
    // The parameter alt=media asks for the file's content; without it the same address answers
    // with metadata.
    HttpRequest request = get(filesURL() + "/" + encode(fileId) + "?alt=media");
    request.responseFilePath = localPath;
    request.resumeResponseFile = true;
    // The limit is 64 GiB, 68719476736 bytes.
    request.maxResponseBytes = 64ull << 30;
    HttpProgress onProgress;
    // The transport reports four counters, sent and received; only the received pair matters here.
    // Without a progress callback onProgress stays empty.
    if (progress)
        onProgress = [progress](std::uint64_t, std::uint64_t, std::uint64_t received, std::uint64_t total) {
            progress(received, total);
        };
    return session_->send(std::move(request),
                          [completion](const HttpResponse& response, const std::optional<foundation::Error>& error) {
                              if (error || !response.isSuccess()) return completion(googleDriveError(response, error));
                              completion(std::nullopt);
                          },
                          onProgress);
}

std::shared_ptr<ServiceTask> GoogleDriveClient::aboutEmail(
    std::function<void(const std::optional<std::string>&, const std::optional<foundation::Error>&)> completion) {
    if (!session_ || !session_->isLinked()) return failSoon(completion, std::nullopt, notSignedIn());
    const std::string url = ServiceSettings::googleAPIBaseURL() + "/drive/v3/about?fields=" + encode("user(emailAddress)");
    return session_->send(get(url), [completion](const HttpResponse& response, const std::optional<foundation::Error>& error) {
        if (error || response.status != 200) return completion(std::nullopt, googleDriveError(response, error));
        foundation::Error decodeError;
        auto email = decodeGoogleDriveAboutEmail(response.body, &decodeError);
        if (!email) return completion(std::nullopt, decodeError);
        completion(email, std::nullopt);
    });
}

std::shared_ptr<ServiceTask> GoogleDriveClient::startResumableUpload(
    const std::string& name, const std::string& parentId, const std::string& mimeType, std::uint64_t size,
    std::function<void(const std::optional<std::string>&, const std::optional<foundation::Error>&)> completion) {
    if (!session_ || !session_->isLinked()) return failSoon(completion, std::nullopt, notSignedIn());
    nlohmann::json metadata{{"name", name}, {"mimeType", mimeType}};
    // Without a parent the member is left out altogether, and Drive puts the file at the top.
    if (!parentId.empty()) metadata["parents"] = nlohmann::json::array({parentId});
    HttpRequest request;
    request.method = "POST";
    // The fields are chosen here for the whole upload: the chunks go to the session address
    // unchanged, and the answer to the last of them is decoded as a file.
    request.url = uploadBase() + "?uploadType=resumable&fields=" + encode(fileFields());
    request.setHeader("Content-Type", "application/json; charset=UTF-8");
    // The body of this request is only the metadata, so the type and length of the content to come
    // are announced in headers of their own.
    request.setHeader("X-Upload-Content-Type", mimeType);
    request.setHeader("X-Upload-Content-Length", std::to_string(size));
    request.body = metadata.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // A session nobody uses expires on its own: starting one twice leaves nothing behind.
    request.idempotent = true;
    return session_->send(std::move(request), [completion](const HttpResponse& response, const std::optional<foundation::Error>& error) {
        if (error || response.status != 200) return completion(std::nullopt, googleDriveError(response, error));
        // The test below uses rfind at position 0 as a prefix comparison. The "?" closing the
        // prefix matters: without it, a longer path that merely begins like the upload address
        // would pass as well.
        const auto location = response.header("Location");
        // The chunks carry the bearer token: they go to the API's own upload address and nowhere else.
        if (!location || location->rfind(uploadBase() + "?", 0) != 0)
            return completion(std::nullopt, badAnswer("an upload session elsewhere than the upload address"));
        completion(*location, std::nullopt);
    });
}

namespace {

// The state of one upload. Callbacks hold it through shared_from_this, so it must be owned by a
// shared_ptr before sendChunk runs, and it lives as long as a request or pause is pending.
struct UploadRun : std::enable_shared_from_this<UploadRun> {
    std::string localPath;
    std::string sessionURL;
    // offset is the first byte the service has not confirmed, so it moves only on a 308 and not
    // when a chunk has merely been sent.
    std::uint64_t size = 0, chunk = 0, offset = 0;
    // Failures since the service last confirmed new bytes, not over the whole upload.
    int failures = 0;
    GoogleDriveClient::Progress progress;
    GoogleDriveClient::FileCompletion completion;
    std::shared_ptr<ServiceTask> task;
    std::weak_ptr<OAuthSession> session;
    foundation::DelayedBlock wait;

    void fail(const foundation::Error& error) {
        if (!task->isCancelled()) completion(std::nullopt, error);
    }

    // The callers have checked for cancellation already, so the completion is called directly. An
    // upload that succeeded but whose description does not decode is reported as failed.
    void finished(const HttpResponse& response) {
        foundation::Error decodeError;
        auto file = decodeGoogleDriveFile(response.body, &decodeError);
        if (!file) return fail(decodeError);
        completion(file, std::nullopt);
    }

    // A 308: the service holds the bytes up to its Range.
    bool resumeFrom(const HttpResponse& response) {
        const auto next = googleDriveResumeOffset(response.header("Range"), size);
        if (!next) {
            fail(badAnswer("an upload's Range beyond its length"));
            return false;
        }
        // Only real progress clears the count, so a long upload may survive many separate drops,
        // while one stuck at the same offset runs out of resends.
        if (*next > offset) failures = 0;
        // The service's count wins over what was sent: if a chunk covered bytes 0 to 8388607 and
        // the Range is "bytes=0-4194303", the next chunk starts at 4194304.
        offset = *next;
        return true;
    }

    void sendChunk() {
        if (task->isCancelled()) return;
        auto live = session.lock();
        if (!live) return;
        // The subtraction cannot wrap, since resumeFrom accepts only offsets below the size. With
        // 20000000 bytes and chunks of 8388608, the third chunk starts at 16777216, has 3222784
        // bytes and is named "bytes 16777216-19999999/20000000".
        const std::uint64_t length = std::min(chunk, size - offset);
        HttpRequest request;
        request.method = "PUT";
        request.url = sessionURL;
        // An empty file has no last byte to name: offset + length - 1 would wrap round below zero.
        // It is sent as one request without a body that gives only the total.
        if (size == 0) {
            request.setHeader("Content-Range", "bytes */0");
        } else {
            request.bodyFilePath = localPath;
            request.bodyFileOffset = offset;
            request.bodyFileLength = length;
            request.setHeader("Content-Range", "bytes " + std::to_string(offset) + "-" + std::to_string(offset + length - 1) +
                                                   "/" + std::to_string(size));
        }
        request.setHeader("Content-Type", "");
        // Resent only once the session has told how much it holds.
        request.idempotent = false;
        auto self = shared_from_this();
        HttpProgress onProgress;
        // The transport counts the bytes of this request alone, so the offset is added to report
        // the whole file. The min keeps the figure from passing the file's size.
        if (progress)
            onProgress = [self](std::uint64_t sent, std::uint64_t, std::uint64_t, std::uint64_t) {
                if (!self->task->isCancelled()) self->progress(std::min(self->size, self->offset + sent), self->size);
            };
        auto step = live->send(
            request,
            [self](const HttpResponse& response, const std::optional<foundation::Error>& error) {
                if (self->task->isCancelled()) return;
                if (!error && (response.status == 200 || response.status == 201)) return self->finished(response);
                if (!error && response.status == 308) {
                    if (self->resumeFrom(response)) self->sendChunk();
                    return;
                }
                // Worth another try are a transfer that broke off and a status of 500 or more. Any
                // other error, such as a 404 for the session address, ends the upload at once.
                const bool transient = error ? error->domain == kHttpClientErrorDomain && error->code == HttpClientTransferFailed
                                             : response.status >= 500;
                // Counted before the comparison: with a maximum of 5, the sixth failure without
                // progress between gives up.
                if (!transient || ++self->failures > GoogleDriveClient::kMaximumChunkResends)
                    return self->fail(googleDriveError(response, error));
                // The chunk is not simply sent again, because part or all of it may have arrived
                // before the failure.
                self->askStatus();
            },
            onProgress);
        task->setCurrent(step);
    }

    // After a dropped chunk or a 5xx: wait as a resend would, then ask the session what it holds.
    void askStatus() {
        auto self = shared_from_this();
        // failures is already 1 at the first pause, since it was raised before this call, and it
        // grows with each further failure in a row.
        wait = foundation::Queue::main()->after(HttpClient::resendDelay(failures, nullptr), [self] {
            // The upload may have been cancelled during the pause, when no request was running.
            if (self->task->isCancelled()) return;
            auto live = self->session.lock();
            if (!live) return;
            HttpRequest request;
            request.method = "PUT";
            request.url = self->sessionURL;
            request.setHeader("Content-Range", "bytes */" + std::to_string(self->size));
            request.setHeader("Content-Type", "");
            request.idempotent = true;
            auto step = live->send(request, [self](const HttpResponse& response, const std::optional<foundation::Error>& error) {
                if (self->task->isCancelled()) return;
                // The last chunk can have arrived with only its answer lost; the session then
                // answers with the finished file, and nothing needs sending again.
                if (!error && (response.status == 200 || response.status == 201)) return self->finished(response);
                // A status request that fails ends the upload; it does not start another round of
                // pauses.
                if (error || response.status != 308) return self->fail(googleDriveError(response, error));
                if (self->resumeFrom(response)) self->sendChunk();
            });
            self->task->setCurrent(step);
        });
    }
};

}  // namespace

std::shared_ptr<ServiceTask> GoogleDriveClient::upload(const std::string& localPath, const std::string& name,
                                                      const std::string& parentId, const std::string& mimeType,
                                                      Progress progress, FileCompletion completion) {
    if (!session_ || !session_->isLinked()) return failSoon(completion, std::nullopt, notSignedIn());
    std::error_code code;
    // The overload with an error code reports a missing or unreadable file without throwing. The
    // size is read once, and the announced length and every Content-Range are built from it.
    const auto size = std::filesystem::file_size(localPath, code);
    if (code)
        return failSoon(completion, std::nullopt,
                        foundation::Error(kGoogleDriveErrorDomain, GoogleDriveFileFailed, "The file to upload cannot be read: " + localPath));
    auto run = std::make_shared<UploadRun>();
    run->task = std::make_shared<ServiceTask>();
    run->localPath = localPath;
    run->size = size;
    // Copied, so a later setChunkBytes affects only uploads begun after it.
    run->chunk = chunkBytes_;
    run->progress = std::move(progress);
    run->completion = std::move(completion);
    run->session = session_;
    // The run is captured by the callback, which keeps it alive until the session address arrives
    // and the first chunk takes over.
    auto start = startResumableUpload(name, parentId, mimeType, size,
                                      [run](const std::optional<std::string>& url, const std::optional<foundation::Error>& error) {
                                          if (run->task->isCancelled()) return;
                                          if (!url) return run->fail(error.value_or(badAnswer("no upload session")));
                                          run->sessionURL = *url;
                                          run->sendChunk();
                                      });
    // The caller gets only the run's task, so the opening request has to be hooked into it for a
    // cancel to reach it.
    run->task->setCurrent(start);
    foundation::logDebug(kLogCategory, "upload of " + std::to_string(size) + " bytes in chunks of " + std::to_string(run->chunk));
    return run->task;
}

}  // namespace services
