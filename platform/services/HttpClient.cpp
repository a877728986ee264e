/*
 * Sends HTTP requests through libcurl, each attempt on a detached thread of its own, and reports
 * on the main queue. HttpClient::send checks the request and starts an HttpTask::Run; perform does
 * one blocking transfer, and finish, back on the main queue, either schedules another attempt or
 * calls the completion. Task and run share the cancelled flag, which is tested before each of
 * these steps and in the transfer's callbacks, so a cancelled run calls nobody. Easy handles come
 * from a pool guarded by a mutex and serve one attempt at a time.
 */
#include "platform/services/HttpClient.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <thread>

#include "platform/foundation/Log.h"

namespace services {
namespace {

constexpr const char* kLogCategory = "http";
// What is kept of a body that is not the answer the request asked for (an error's text).
constexpr std::size_t kErrorBodyBytes = 64 * 1024;
// Handles beyond this number are destroyed when they come back, and their idle connections close
// with them.
constexpr std::size_t kPooledHandles = 8;

// Header names are compared without regard to case. The cast matters because tolower is undefined
// for negative values, which a plain char may hold.
bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::optional<std::string> headerIn(const std::vector<std::pair<std::string, std::string>>& headers,
                                    const std::string& name) {
    for (const auto& [key, value] : headers)
        if (sameName(key, name)) return value;
    return std::nullopt;
}

// A line break inside a name or value would end the header early and turn the remainder into
// another header; check refuses such requests.
bool hasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

foundation::Error refused(const std::string& why) {
    return foundation::Error(kHttpClientErrorDomain, HttpClientRefused, "The request was not sent: " + why);
}

// Global set-up has to be done once, before other use of the library. send calls this first, ahead
// of the URL parsing in check and of the transfer thread.
void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Easy handles keep their connections; handing them from one attempt to the next reuses those.
std::mutex poolMutex;
// Access needs poolMutex. A handle is either in here or owned by one running attempt, never both,
// since libcurl forbids using one handle from two threads at once.
std::vector<CURL*>& pool() {
    static std::vector<CURL*> handles;
    return handles;
}

CURL* takeHandle() {
    {
        std::lock_guard lock(poolMutex);
        if (!pool().empty()) {
            // The handle returned last goes out first, as its connection is the most likely to be
            // still open. The result is null if the pool is empty and libcurl cannot make a new
            // handle.
            CURL* handle = pool().back();
            pool().pop_back();
            return handle;
        }
    }
    return curl_easy_init();
}

void giveBack(CURL* handle) {
    // The reset forgets the options, among them pointers to the stack of perform and to the
    // request, but keeps open connections. It therefore has to happen before perform returns.
    curl_easy_reset(handle);
    std::lock_guard lock(poolMutex);
    if (pool().size() < kPooledHandles) pool().push_back(handle);
    else curl_easy_cleanup(handle);
}

struct ParsedURL {
    std::string scheme, host, port, path, query;
    bool hasCredentials = false;
};

// Splits a URL with libcurl's own parser, so that check judges the same host the transfer will
// contact. Parts that the URL lacks stay empty, the port too unless it is written out.
std::optional<ParsedURL> parseURL(const std::string& url) {
    CURLU* handle = curl_url();
    if (!handle) return std::nullopt;
    std::optional<ParsedURL> result;
    // The flag lets schemes unknown to libcurl through the parser, which leaves it to check to
    // refuse them with its own message.
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        ParsedURL parsed;
        const auto part = [&](CURLUPart which, std::string& into) {
            char* text = nullptr;
            if (curl_url_get(handle, which, &text, 0) == CURLUE_OK && text) into = text;
            curl_free(text);
        };
        part(CURLUPART_SCHEME, parsed.scheme);
        part(CURLUPART_HOST, parsed.host);
        part(CURLUPART_PORT, parsed.port);
        part(CURLUPART_PATH, parsed.path);
        part(CURLUPART_QUERY, parsed.query);
        std::string user, password;
        part(CURLUPART_USER, user);
        part(CURLUPART_PASSWORD, password);
        parsed.hasCredentials = !user.empty() || !password.empty();
        // check and perform compare the scheme with lower-case literals.
        std::transform(parsed.scheme.begin(), parsed.scheme.end(), parsed.scheme.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        result = parsed;
    }
    curl_url_cleanup(handle);
    return result;
}

// Failures of the connection itself, which another attempt may overcome. A failed name look-up or
// certificate check is not among them and is reported at once.
bool isDroppedConnection(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return true;
    default:
        return false;
    }
}

// What one attempt ended with.
struct Outcome {
    HttpResponse response;
    std::optional<foundation::Error> error;
    bool dropped = false;  // the connection failed: worth a resend
};

}  // namespace

// Overwrites the first header of that name, whatever its case, so setting "content-type" after
// "Content-Type" does not send two.
void HttpRequest::setHeader(const std::string& name, const std::string& value) {
    for (auto& [key, current] : headers)
        if (sameName(key, name)) {
            current = value;
            return;
        }
    headers.emplace_back(name, value);
}

std::optional<std::string> HttpRequest::header(const std::string& name) const { return headerIn(headers, name); }

std::optional<std::string> HttpResponse::header(const std::string& name) const { return headerIn(headers, name); }

// The state of one request through all its attempts. The thread and the queued blocks hold shared
// pointers to it, so it lives until the last of them is done. Completion and progress are called
// and cleared on the main queue, while the atomics carry the counters over from the transfer's
// thread.
struct HttpTask::Run : std::enable_shared_from_this<HttpTask::Run> {
    HttpRequest request;
    HttpCompletion completion;
    HttpProgress progress;
    std::shared_ptr<std::atomic<bool>> cancelled;
    std::mutex mutex;
    int attempts = 0;
    foundation::DelayedBlock pendingResend;

    // Progress of the running attempt, handed to the main queue at most one block at a time.
    std::atomic<std::uint64_t> sent{0}, toSend{0}, received{0}, toReceive{0};
    // True while a progress block waits in the main queue; queueProgress adds no second one then.
    std::atomic<bool> progressQueued{false};

    void start();
    Outcome perform(int attempt);
    void finish(Outcome outcome);
    void queueProgress();
};

void HttpTask::cancel() {
    // The flag is set before the pending resend is cancelled: if that block is already under way,
    // start still sees the flag and does nothing.
    cancelled_->store(true);
    if (!run_) return;
    std::lock_guard lock(run_->mutex);
    run_->pendingResend.cancel();
}

int HttpTask::attempts() const {
    if (!run_) return 0;
    std::lock_guard lock(run_->mutex);
    return run_->attempts;
}

void HttpTask::Run::queueProgress() {
    // Many calls fold into one block, which reads the counters only when it runs and so reports
    // the latest values.
    if (!progress || progressQueued.exchange(true)) return;
    auto self = shared_from_this();
    foundation::Queue::main()->async([self] {
        // Lowered before the counters are read. In the other order a change between reading and
        // lowering would queue no block and might never be shown.
        self->progressQueued.store(false);
        if (self->cancelled->load() || !self->progress) return;
        self->progress(self->sent.load(), self->toSend.load(), self->received.load(), self->toReceive.load());
    });
}

// Runs for the first attempt and again for each resend. The number it draws travels with the
// attempt into perform and from there to finish, where it decides whether another attempt is
// allowed.
void HttpTask::Run::start() {
    if (cancelled->load()) return;
    int attempt;
    {
        std::lock_guard lock(mutex);
        attempt = ++attempts;
    }
    auto self = shared_from_this();
    std::thread([self, attempt] {
        Outcome outcome = self->perform(attempt);
        foundation::Queue::main()->async([self, outcome = std::move(outcome)]() mutable { self->finish(std::move(outcome)); });
    }).detach();
}

// Runs one attempt from start to end on the calling thread and blocks for that time. The files are
// opened first, so a missing body file fails without touching the network; each early return
// closes what was opened before it.
Outcome HttpTask::Run::perform(int attempt) {
    Outcome outcome;
    outcome.response.attempts = attempt;
    const std::string shown = HttpClient::redactedURL(request.url);
    const auto parsed = parseURL(request.url);

    // The files of this attempt.
    int bodyFd = -1, answerFd = -1;
    std::uint64_t bodyLength = request.body.size();
    std::uint64_t resumeFrom = 0;
    if (request.bodyFilePath) {
        bodyFd = ::open(request.bodyFilePath->c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        // An offset beyond the end is refused here, which keeps the subtraction below from
        // wrapping around.
        if (bodyFd < 0 || ::fstat(bodyFd, &info) != 0 ||
            static_cast<std::uint64_t>(info.st_size) < request.bodyFileOffset) {
            if (bodyFd >= 0) ::close(bodyFd);
            outcome.error = foundation::Error(kHttpClientErrorDomain, HttpClientFileFailed,
                                              "The body file cannot be read: " + *request.bodyFilePath);
            return outcome;
        }
        const std::uint64_t rest = static_cast<std::uint64_t>(info.st_size) - request.bodyFileOffset;
        // With 1000 bytes in the file and an offset of 800, rest is 200: a length of 100 sends 100
        // bytes, no length sends all 200, and a length of 300 is an error.
        bodyLength = request.bodyFileLength ? std::min(*request.bodyFileLength, rest) : rest;
        if (request.bodyFileLength && *request.bodyFileLength > rest) {
            ::close(bodyFd);
            outcome.error = foundation::Error(kHttpClientErrorDomain, HttpClientFileFailed,
                                              "The body file is shorter than the range to send");
            return outcome;
        }
    }
    if (request.responseFilePath) {
        // Only a resend may continue a file. The first attempt empties it, so bytes from an
        // earlier request are not taken for the start of this answer.
        const bool resuming = request.resumeResponseFile && attempt > 1;
        answerFd = ::open(request.responseFilePath->c_str(),
                          O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (resuming ? 0 : O_TRUNC), 0600);
        struct stat info {};
        // What the earlier attempts have written is the point to continue from. If the size cannot
        // be read, resumeFrom stays 0 and no remainder is asked for.
        if (answerFd >= 0 && resuming && ::fstat(answerFd, &info) == 0) resumeFrom = static_cast<std::uint64_t>(info.st_size);
        if (answerFd < 0) {
            if (bodyFd >= 0) ::close(bodyFd);
            outcome.error = foundation::Error(kHttpClientErrorDomain, HttpClientFileFailed,
                                              "The answer's file cannot be written: " + *request.responseFilePath);
            return outcome;
        }
    }

    CURL* curl = takeHandle();
    if (!curl) {
        if (bodyFd >= 0) ::close(bodyFd);
        if (answerFd >= 0) ::close(answerFd);
        outcome.error = foundation::Error(kHttpClientErrorDomain, HttpClientTransferFailed, "The transfer cannot start");
        return outcome;
    }
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // What the callbacks below share. It lives on this stack frame, which is enough because
    // curl_easy_perform returns only after the last callback. The initialiser goes by position, so
    // a new member needs its value at the same place.
    struct Transfer {
        Run* run;
        CURL* curl;
        HttpResponse* response;
        int bodyFd;
        std::uint64_t bodyOffset, bodyLength, bodySent = 0;
        int answerFd;
        std::uint64_t resumeFrom;
        bool fileDecided = false, toFile = false;
        std::uint64_t fileAt = 0;  // where the next byte of the file goes
        std::uint64_t cap;
        bool tooLarge = false, fileFailed = false;
    } transfer{this, curl, &outcome.response, bodyFd, request.bodyFileOffset, bodyLength, 0, answerFd, resumeFrom,
               false, false, 0, request.maxResponseBytes, false, false};

    sent = 0;
    toSend = bodyLength;
    received = resumeFrom;
    toReceive = 0;

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    // Keeps libcurl from using signals for its timeouts, which is not allowed with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    const bool plain = parsed && parsed->scheme == "http";
    // The transfer is held to the one scheme that check let through: plain http for loopback
    // hosts, https otherwise.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, plain ? "http" : "https");
    // Redirects are not followed; a 3xx comes back to the caller as the answer, and the bearer
    // header goes to no host but the one asked for.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeoutSeconds * 1000));
    // Less than one byte per second over stallSeconds ends the transfer as a timeout, which counts
    // as a dropped connection. There is no limit on the total time, so a slow but moving transfer
    // may go on. The minimum of one second matters because 0 would switch the test off.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max(1.0, request.stallSeconds)));
    // A proxy from the environment would see the bearer headers of a loopback fake; the services are
    // reached directly.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");

    if (request.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (bodyFd >= 0) {
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bodyLength));
        curl_easy_setopt(curl, CURLOPT_READDATA, &transfer);
        // The plus sign turns the lambda into a plain function pointer; curl_easy_setopt is
        // variadic and cannot convert it by itself.
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, +[](char* buffer, size_t size, size_t count, void* user) -> size_t {
            auto* t = static_cast<Transfer*>(user);
            if (t->run->cancelled->load()) return CURL_READFUNC_ABORT;
            const std::uint64_t want = std::min<std::uint64_t>(size * count, t->bodyLength - t->bodySent);
            // Zero tells libcurl that the body is complete. The range may end before the file
            // does, so bodyLength decides and not the end of the file.
            if (want == 0) return 0;
            const ssize_t got = ::pread(t->bodyFd, buffer, want, static_cast<off_t>(t->bodyOffset + t->bodySent));
            // Bytes were still due here, so an end of file means that the file shrank after it was
            // measured.
            if (got <= 0) {
                t->fileFailed = true;
                return CURL_READFUNC_ABORT;
            }
            t->bodySent += static_cast<std::uint64_t>(got);
            return static_cast<size_t>(got);
        });
        curl_easy_setopt(curl, CURLOPT_SEEKDATA, &transfer);
        // libcurl calls this when it has to send the body again, for instance after a reused
        // connection turned out to be dead. Because pread takes its position from bodySent,
        // setting that number is all the rewinding needed.
        curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, +[](void* user, curl_off_t offset, int origin) -> int {
            auto* t = static_cast<Transfer*>(user);
            if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > t->bodyLength)
                return CURL_SEEKFUNC_CANTSEEK;
            t->bodySent = static_cast<std::uint64_t>(offset);
            return CURL_SEEKFUNC_OK;
        });
        // An upload is a PUT by default; other methods replace only the word in the request line.
        if (request.method != "PUT") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method != "GET" || !request.body.empty()) {
        // libcurl does not copy these bytes; they stay valid because the request belongs to the
        // run. The size is given separately, so the body may contain zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) {
        // These three do not go out from the list as they are: libcurl computes the length, the
        // authorisation comes only from bearerToken, and the range is added below, where resuming
        // takes precedence over the caller's own.
        if (sameName(name, "Content-Length") || sameName(name, "Authorization") || sameName(name, "Range")) continue;
        // "Name:" alone keeps the library from sending a header of its own under that name.
        headers = curl_slist_append(headers, (value.empty() ? name + ":" : name + ": " + value).c_str());
    }
    if (!request.bearerToken.empty())
        headers = curl_slist_append(headers, ("Authorization: Bearer " + request.bearerToken).c_str());
    if (resumeFrom > 0) headers = curl_slist_append(headers, ("Range: bytes=" + std::to_string(resumeFrom) + "-").c_str());
    else if (auto range = request.header("Range")) headers = curl_slist_append(headers, ("Range: " + *range).c_str());
    // Suppresses "Expect: 100-continue", with which libcurl would wait for the server's consent
    // before sending a larger body.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, +[](char* data, size_t size, size_t count, void* user) -> size_t {
        auto* t = static_cast<Transfer*>(user);
        std::string line(data, size * count);
        // An interim answer such as 100 has headers of its own before the final one; each status
        // line starts the list afresh so that only the last set remains.
        if (line.rfind("HTTP/", 0) == 0) t->response->headers.clear();
        const auto colon = line.find(':');
        if (colon != std::string::npos && t->response->headers.size() < 200) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
            while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.pop_back();
            t->response->headers.emplace_back(line.substr(0, colon), value);
        }
        // Any count other than the one received makes libcurl abort, which is how a cancel ends
        // the transfer here and in the write callback.
        return t->run->cancelled->load() ? 0 : size * count;
    });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* user) -> size_t {
        auto* t = static_cast<Transfer*>(user);
        const std::size_t length = size * count;
        if (t->run->cancelled->load()) return 0;
        // Decided once, at the first bytes of the body, when the status is known. Only a 2xx
        // answer goes into the file; the text of an error is kept in memory and leaves a partly
        // loaded file untouched.
        if (!t->fileDecided) {
            t->fileDecided = true;
            long status = 0;
            curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
            t->toFile = t->answerFd >= 0 && status >= 200 && status < 300;
            if (t->toFile) {
                // Status 206 means the server honoured the range, so writing continues behind the
                // old bytes. With a 200 the whole answer comes from its beginning, and the file
                // has to be emptied first.
                if (status == 206 && t->resumeFrom > 0) {
                    t->fileAt = t->resumeFrom;
                } else {
                    t->fileAt = 0;
                    t->run->received = 0;
                    if (::ftruncate(t->answerFd, 0) != 0) {
                        t->fileFailed = true;
                        return 0;
                    }
                }
            }
        }
        if (t->toFile) {
            // fileAt includes the bytes of earlier attempts, so the limit applies to the whole
            // file and not to each attempt.
            if (t->fileAt + length > t->cap) {
                t->tooLarge = true;
                return 0;
            }
            std::size_t done = 0;
            // pwrite may take fewer bytes than offered, so the rest is written in further rounds;
            // an interrupted call is simply repeated.
            while (done < length) {
                const ssize_t wrote = ::pwrite(t->answerFd, data + done, length - done, static_cast<off_t>(t->fileAt + done));
                if (wrote < 0 && errno == EINTR) continue;
                if (wrote <= 0) {
                    t->fileFailed = true;
                    return 0;
                }
                done += static_cast<std::size_t>(wrote);
            }
            t->fileAt += length;
            return length;
        }
        long status = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        const bool wanted = status >= 200 && status < 300;
        std::string& body = t->response->body;
        if (wanted) {
            if (body.size() + length > t->cap) {
                t->tooLarge = true;
                return 0;
            }
            body.append(data, length);
        } else if (body.size() < kErrorBodyBytes) {
            body.append(data, std::min(length, kErrorBodyBytes - body.size()));
        }
        // Reports all bytes as taken even when an error's text was cut at kErrorBodyBytes, so the
        // transfer ends normally and the status reaches the caller.
        return length;
    });
    // Without this option libcurl never calls the progress function. It also runs while no data
    // moves, so a cancel is noticed during a silent wait too.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION,
                     +[](void* user, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
                         curl_off_t uploaded) -> int {
                         auto* t = static_cast<Transfer*>(user);
                         if (t->run->cancelled->load()) return 1;
                         // Bytes that were in the file before this attempt. After resuming at 1000
                         // with 200 bytes loaded, fileAt is 1200 and base is 1000, so the progress
                         // shows 1200 and not 200.
                         const std::uint64_t base = t->toFile ? t->fileAt - static_cast<std::uint64_t>(downloaded) : 0;
                         const auto before = t->run->sent.load() + t->run->received.load();
                         t->run->sent = static_cast<std::uint64_t>(uploaded);
                         if (uploadTotal > 0) t->run->toSend = static_cast<std::uint64_t>(uploadTotal);
                         t->run->received = base + static_cast<std::uint64_t>(downloaded);
                         if (downloadTotal > 0) t->run->toReceive = base + static_cast<std::uint64_t>(downloadTotal);
                         if (t->run->sent.load() + t->run->received.load() != before) t->run->queueProgress();
                         return 0;
                     });

    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    outcome.response.status = status;
    if (answerFd >= 0) {
        struct stat info {};
        // Taken after failures as well, so the answer tells how much of the file is there.
        if (::fstat(answerFd, &info) == 0) outcome.response.fileBytes = static_cast<std::uint64_t>(info.st_size);
    }
    if (code != CURLE_OK && !cancelled->load()) {
        // When a callback aborts, libcurl's code says only that reading or writing failed; the
        // flags hold the real reason and are therefore asked first. Neither case is marked as
        // dropped, so neither is resent.
        if (transfer.tooLarge) {
            outcome.error = foundation::Error(kHttpClientErrorDomain, HttpClientTooLarge,
                                              "The answer is larger than " + std::to_string(request.maxResponseBytes) + " bytes");
        } else if (transfer.fileFailed) {
            outcome.error = foundation::Error(kHttpClientErrorDomain, HttpClientFileFailed,
                                              std::string("A file of the transfer failed: ") + std::strerror(errno));
        } else {
            // curl's own text names the host at most; the URL's query never reaches it.
            outcome.dropped = isDroppedConnection(code);
            outcome.error = foundation::Error(kHttpClientErrorDomain, HttpClientTransferFailed,
                                              std::string(curl_easy_strerror(code)),
                                              {{kHttpClientCurlCodeKey, std::to_string(static_cast<int>(code))}});
        }
        // The status of an incomplete answer is withdrawn, so that finish cannot take a broken
        // transfer for a 429 or a success.
        outcome.response.status = 0;
    }
    curl_slist_free_all(headers);
    giveBack(curl);
    if (bodyFd >= 0) ::close(bodyFd);
    if (answerFd >= 0) ::close(answerFd);
    if (!outcome.error)
        foundation::logDebug(kLogCategory, request.method + " " + shown + ": " + std::to_string(status) + ", " +
                                               std::to_string(outcome.response.body.size() + outcome.response.fileBytes) +
                                               " bytes (attempt " + std::to_string(attempt) + ")");
    return outcome;
}

// Runs on the main queue after each attempt. Once the resends are used up, a 5xx or 429 goes to
// the completion as an ordinary response without an error, so callers have to look at the status
// too.
void HttpTask::Run::finish(Outcome outcome) {
    if (cancelled->load()) return;
    const int resend = outcome.response.attempts;  // the resend this would be
    const long status = outcome.response.status;
    // A 429 means that the server turned the request away, so it is sent again whatever its kind.
    // After a dropped connection or a 5xx the server may already have acted, so only a request
    // marked idempotent is repeated.
    const bool wanted = resend <= HttpClient::kMaximumResends &&
                        (status == 429 || (request.idempotent && (outcome.dropped || (status >= 500 && status < 600))));
    const std::string shown = request.method + " " + HttpClient::redactedURL(request.url);
    if (wanted) {
        const double delay = HttpClient::resendDelay(resend, outcome.error ? nullptr : &outcome.response);
        foundation::logInfo(kLogCategory, shown + ": " + (outcome.error ? outcome.error->localizedDescription()
                                                                         : "status " + std::to_string(status)) +
                                              "; resent in " + std::to_string(static_cast<int>(std::ceil(delay))) + " s");
        auto self = shared_from_this();
        std::lock_guard lock(mutex);
        // The block is kept so that HttpTask::cancel can withdraw it during the wait.
        pendingResend = foundation::Queue::main()->after(delay, [self] { self->start(); });
        return;
    }
    if (outcome.error) foundation::logWarning(kLogCategory, shown + ": " + outcome.error->localizedDescription());
    // Both callbacks are cleared before the call. What they capture is released with them, even if
    // it holds the task itself, and a progress block still in the queue finds nothing to report
    // after the completion.
    auto done = std::move(completion);
    completion = nullptr;
    progress = nullptr;
    if (done) done(outcome.response, outcome.error);
}

std::shared_ptr<HttpTask> HttpClient::send(HttpRequest request, HttpCompletion completion, HttpProgress progress) {
    initialiseCurlOnce();
    auto task = std::make_shared<HttpTask>();
    auto run = std::make_shared<HttpTask::Run>();
    run->request = std::move(request);
    run->completion = std::move(completion);
    run->progress = std::move(progress);
    // Both sides point to the same flag, so HttpTask::cancel reaches the running transfer without
    // a lock.
    run->cancelled = task->cancelled_;
    task->run_ = run;
    if (auto error = check(run->request)) {
        foundation::logWarning(kLogCategory, run->request.method + " " + redactedURL(run->request.url) + ": " +
                                                 error->localizedDescription());
        // Never inline: the caller has its task before any answer.
        foundation::Queue::main()->async([run, error = *error] {
            if (run->cancelled->load()) return;
            auto done = std::move(run->completion);
            if (done) done(HttpResponse{}, error);
        });
        return task;
    }
    run->start();
    return task;
}

void HttpClient::closeIdleConnections() {
    std::vector<CURL*> handles;
    {
        std::lock_guard lock(poolMutex);
        // The handles are taken out under the lock and closed after it, so attempts that need the
        // pool do not wait while connections shut down. Handles in use are not affected and come
        // back later.
        handles.swap(pool());
    }
    for (CURL* handle : handles) curl_easy_cleanup(handle);
}

// Answers the first reason against sending, or nothing. It runs before any thread or file is
// involved, and its messages name the rule but never the token or the URL.
std::optional<foundation::Error> HttpClient::check(const HttpRequest& request) {
    const auto parsed = parseURL(request.url);
    if (!parsed || parsed->host.empty()) return refused("it names no host");
    if (parsed->scheme != "https" && !(parsed->scheme == "http" && isLoopbackHost(parsed->host)))
        return refused("only https, or http to this computer, is spoken");
    if (parsed->hasCredentials) return refused("a URL may not carry credentials");
    // The test for an empty token is needed: an empty string is found in every URL, and each
    // request without a token would be refused.
    if (!request.bearerToken.empty() && request.url.find(request.bearerToken) != std::string::npos)
        return refused("the token may not be part of a URL");
    std::string_view query = parsed->query;
    // Takes one pair after another: for "a=1&access_token=x" the name "a" passes, four characters
    // are removed, and "access_token" is refused. Values play no part.
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const std::string name(pair.substr(0, pair.find('=')));
        for (const char* secret : {"access_token", "refresh_token", "client_secret", "code_verifier"})
            if (sameName(name, secret)) return refused("a secret may not be part of a URL");
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    if (hasLineBreak(request.bearerToken) || hasLineBreak(request.method) || request.method.empty())
        return refused("a header may not hold a line break");
    for (const auto& [name, value] : request.headers)
        if (name.empty() || hasLineBreak(name) || hasLineBreak(value) || name.find(':') != std::string::npos)
            return refused("a header may not hold a line break");
    if (request.bodyFilePath && !request.body.empty()) return refused("a body in memory and a body file");
    return std::nullopt;
}

bool HttpClient::isLoopbackHost(const std::string& host) {
    // The IPv6 address appears with brackets, as libcurl returns it from a URL, and without them,
    // as other callers may write it.
    return host == "127.0.0.1" || host == "[::1]" || host == "::1" || sameName(host, "localhost");
}

// Seconds to wait before the given resend. A 429 may name its own time, up to
// kMaximumRetryAfterSeconds; otherwise the wait starts at one second and doubles with each resend.
double HttpClient::resendDelay(int resend, const HttpResponse* answer) {
    if (answer && answer->status == 429) {
        if (const auto after = answer->header("Retry-After")) {
            double seconds = 0;
            const auto [end, error] = std::from_chars(after->data(), after->data() + after->size(), seconds);
            // The whole header has to be a number. Retry-After may also hold a date, which fails
            // this test and falls back to the doubling.
            if (error == std::errc() && end == after->data() + after->size() && std::isfinite(seconds) && seconds >= 0)
                return std::min(seconds, kMaximumRetryAfterSeconds);
        }
    }
    // ldexp gives two to the power of resend - 1: 1 s for the first and 2 s for the second. The
    // clamp keeps the exponent between 0 and kMaximumResends - 1.
    return std::ldexp(1.0, std::clamp(resend, 1, kMaximumResends) - 1);
}

// The form of a URL meant for the log: scheme, host, port and path, without query, fragment or
// credentials. Text that cannot be parsed is not repeated, as it might hold any of these.
std::string HttpClient::redactedURL(const std::string& url) {
    const auto parsed = parseURL(url);
    if (!parsed) return "<not a URL>";
    return parsed->scheme + "://" + parsed->host + (parsed->port.empty() ? "" : ":" + parsed->port) + parsed->path;
}

}  // namespace services
