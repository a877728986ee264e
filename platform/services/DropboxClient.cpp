/*
 * Links the app to a Dropbox account and runs calls on it: listing, upload, download, move, delete
 * and folder creation. setup has to come first, as it creates the OAuthSession through which the
 * requests are sent. A sign-in started by authorise comes back as a URL of the app's own scheme,
 * which handleRedirectURL accepts only with the state kept in pendingState_. The file calls hand
 * back a ServiceTask for cancelling. Paged listings and chunked uploads keep their progress in a
 * shared object that each answer's callback carries on to the next request.
 */
#include "platform/services/DropboxClient.h"

#include <filesystem>
#include <map>

#include <nlohmann/json.hpp>

#include "platform/foundation/Log.h"
#include "platform/foundation/Queue.h"
#include "platform/foundation/String.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/OAuthRedirect.h"
#include "platform/services/ServiceSettings.h"
#include "platform/ui/Application.h"

namespace services {

namespace {

// Only setup uses this name, to remove the old setting if it is still stored.
constexpr const char* kLinkedAppKeySetting = "DropboxLinkedAppKey";

}  // namespace

// One instance for the whole process, built on the first call.
DropboxClient& DropboxClient::shared() {
    static DropboxClient client;
    return client;
}

// Creates a new session on each call, replacing the one before. Once it has run, session_ is set,
// which authorise relies on when it checks setUp_.
void DropboxClient::setup(const std::string& appKey) {
    appKey_ = appKey;
    setUp_ = true;
    // The link used to be a setting beside a token held in memory; the keychain's tokens are the link now.
    auto defaults = foundation::UserDefaults::standard();
    if (defaults->hasObjectForKey(kLinkedAppKeySetting)) {
        defaults->removeObjectForKey(kLinkedAppKeySetting);
        defaults->synchronize();
    }
    session_ = std::make_shared<OAuthSession>(OAuthClientConfiguration{
        kDropboxKeychainService, appKey, "", ServiceSettings::dropboxAPIBaseURL() + "/oauth2/token"});
    // Without an app key no stored tokens are loaded, and authorise refuses to start.
    if (!appKey.empty()) session_->load();
}

// Returns true when the sign-in has started, not when it has succeeded; the outcome arrives later
// as a redirect URL opened through the application. False means there is no app key, with the
// reason in error.
bool DropboxClient::authorise(std::string* error) {
    if (!setUp_ || appKey_.empty()) {
        if (error) *error = "Dropbox is not set up: no app key is given (ServiceDropboxAppKey).";
        return false;
    }
    // Only one sign-in runs at a time: a second call cancels the first and clears its error text.
    if (flow_) flow_->cancel();
    lastLinkError_.clear();
    // token_access_type "offline" asks Dropbox for a refresh token along with the short-lived
    // access token, so the link outlasts the latter.
    OAuthFlowRequest request{ServiceSettings::dropboxWebBaseURL() + "/oauth2/authorize",
                             appKey_,
                             {{"token_access_type", "offline"}, {"scope", kDropboxScopes}},
                             ServiceSettings::dropboxRedirectPort(),
                             "/"};
    // The key and the session are copied for the callback, so that a later setup or reset does not
    // change them under a sign-in already under way.
    const std::string key = appKey_;
    auto session = session_;
    flow_ = OAuthLoopbackFlow::start(request, [this, key, session](const std::optional<OAuthAuthorizationCode>& code,
                                                                   const std::optional<foundation::Error>& failure) {
        // The state is copied because the code exchange ends later. If another sign-in has begun
        // by then, pendingState_ holds a new value and the late URL of this one no longer matches
        // it.
        const std::string state = pendingState_;
        const auto enterWith = [key, state](const std::string& rest) {
            ui::Application::shared().openURL("db-" + key + "://2/" + rest + (rest.find('?') == std::string::npos ? "?" : "&") +
                                              "state=" + OAuthLoopbackFlow::percentEncode(state));
        };
        flow_.reset();
        if (failure) {
            // A cancelled sign-in gets a path of its own, so handleRedirectURL can report Cancel
            // instead of an error.
            if (failure->code == OAuthCancelled) return enterWith("cancel");
            // The description is percent-encoded, since a "&" or "#" in it would otherwise end the
            // parameter early.
            return enterWith("token?error=link_failed&error_description=" + OAuthLoopbackFlow::percentEncode(failure->description));
        }
        // The success URL is opened only after the exchange, because handleRedirectURL reports
        // Success only if the client is linked by then.
        session->exchange(*code, [enterWith](const std::optional<foundation::Error>& exchangeError) {
            if (exchangeError)
                return enterWith("token?error=link_failed&error_description=" +
                                 OAuthLoopbackFlow::percentEncode(exchangeError->description));
            enterWith("token");
        });
    });
    // From here on a redirect has to carry this state to be accepted.
    pendingState_ = flow_->state();
    return true;
}

// The local link goes whatever becomes of the revocation: its answer is only logged on failure,
// and forgetLink does not wait for it.
void DropboxClient::unlinkAndResetClients() {
    if (isLinked()) {
        // Best effort: the request carries the token before the item goes.
        session_->send(rpc("auth/token/revoke", "null"), [](const HttpResponse& response, const std::optional<foundation::Error>& error) {
            if (error || response.status != 200)
                foundation::logWarning("Dropbox", "the token could not be revoked: " + dropboxError(response, error).localizedDescription());
        });
    }
    forgetLink();
}

// Drops the link on this side and sends nothing to the service. Clearing pendingState_ also makes
// handleRedirectURL ignore a redirect that still arrives from a cancelled sign-in.
void DropboxClient::forgetLink() {
    if (flow_) flow_->cancel();
    flow_.reset();
    pendingState_.clear();
    if (session_) session_->forget();
}

bool DropboxClient::isRedirectURL(const std::string& url) const {
    // rfind with position 0 looks at the start of the URL only, so this tests for a prefix.
    return setUp_ && !appKey_.empty() && url.rfind("db-" + appKey_ + "://", 0) == 0;
}

// Nullopt means the URL is not an answer to the pending sign-in and changes nothing; a result
// means that the sign-in is over. The checks run in that order, so a stray URL cannot end a
// sign-in that is still waiting.
std::optional<DropboxAuthResult> DropboxClient::handleRedirectURL(const std::string& url) {
    if (!isRedirectURL(url)) return std::nullopt;
    std::string_view rest = std::string_view(url).substr(3 + appKey_.size() + 3);
    std::string_view path = rest.substr(0, rest.find_first_of("?#"));
    auto params = oauthRedirectParameters(rest);
    // Tokens reach the session through the code exchange alone, so a URL that brings one itself is
    // turned away before its state is looked at.
    if (params.count("access_token")) {
        foundation::logWarning("Dropbox", "a redirect carrying a token was refused");
        return std::nullopt;
    }
    const auto state = params.find("state");
    // The test for an empty pendingState_ matters: without it, a URL with an empty state would
    // match when no sign-in is waiting.
    if (pendingState_.empty() || state == params.end() || state->second != pendingState_) {
        foundation::logWarning("Dropbox", "a redirect of no pending link was ignored");
        return std::nullopt;
    }
    // Each state is good for one answer; the same URL opened again is ignored.
    pendingState_.clear();
    auto error = params.find("error");
    // The size is tested first because substr would start from a wrapped-around position on a path
    // shorter than "cancel".
    const bool cancelPath = path.size() >= 6 && path.substr(path.size() - 6) == "cancel";
    if (cancelPath || (error != params.end() && error->second == "access_denied"))
        return DropboxAuthResult{DropboxAuthResultType::Cancel, ""};
    // The URL alone proves nothing: the session must also hold a link, or the result is the error
    // below.
    if (error == params.end() && path == "2/token" && isLinked()) return DropboxAuthResult{DropboxAuthResultType::Success, ""};
    std::string description = "The sign-in did not answer with an account";
    if (error != params.end()) {
        auto text = params.find("error_description");
        // Prefers the readable description and falls back to the bare error code when it is
        // missing or empty.
        description = text != params.end() && !text->second.empty() ? text->second : error->second;
    }
    lastLinkError_ = description;
    foundation::logWarning("Dropbox", "sign-in failed: " + description);
    return DropboxAuthResult{DropboxAuthResultType::Error, description};
}

// An account source, when set, answers in place of the service, but a linked session is needed
// even then.
void DropboxClient::currentAccount(DropboxAccountCompletion completion) {
    // Posts the answer to the main queue, so the completion never runs before currentAccount has
    // returned. The values are moved into the block because it outlives this call.
    auto onMain = [completion](std::optional<DropboxAccount> account, std::optional<foundation::Error> error) {
        foundation::Queue::main()->async([completion, account = std::move(account), error = std::move(error)] {
            if (completion) completion(account, error);
        });
    };
    const bool sessionLinked = isLinked();
    if (!sessionLinked)
        return onMain(std::nullopt, foundation::Error(kDropboxErrorDomain, DropboxNotLinked, "No Dropbox account is linked"));
    if (!accountSource_ && sessionLinked) {
        session_->send(rpc("users/get_current_account", "null"),
                       [completion](const HttpResponse& response, const std::optional<foundation::Error>& error) {
                           if (!completion) return;
                           if (error || response.status != 200) return completion(std::nullopt, dropboxError(response, error));
                           foundation::Error decodeError;
                           const auto name = decodeDropboxDisplayName(response.body, &decodeError);
                           if (!name) return completion(std::nullopt, decodeError);
                           completion(DropboxAccount{*name}, std::nullopt);
                       });
        return;
    }
    if (!accountSource_) {
        return onMain(std::nullopt, foundation::Error(kDropboxErrorDomain, DropboxUnreachable, "The Dropbox service cannot be reached"));
    }
    accountSource_->fetchCurrentAccount([onMain](const std::optional<DropboxAccount>& account,
                                                 const std::optional<foundation::Error>& error) { onMain(account, error); });
}

// Builds a call to the API host with JSON in and out. Routes without arguments take the text
// "null" as their body.
HttpRequest DropboxClient::rpc(const std::string& route, const std::string& json) {
    HttpRequest request;
    request.method = "POST";
    request.url = ServiceSettings::dropboxAPIBaseURL() + "/2/" + route;
    request.setHeader("Content-Type", "application/json");
    request.body = json;
    // Listings and account reads change nothing: they may be resent.
    request.idempotent = route != "auth/token/revoke";
    return request;
}

namespace {
// State of one listing across its pages. Each request's callback holds it, which keeps it alive
// until the last answer.
struct ListWalk {
    std::vector<DropboxMetadata> entries;
    std::shared_ptr<ServiceTask> task;
    DropboxClient::ListCompletion completion;
};

// Sends one page request, and its callback calls this function again for the next page. walk->task
// has to be set beforehand, as both the callback and the last line use it.
void listPage(const std::shared_ptr<OAuthSession>& session, const std::shared_ptr<ListWalk>& walk, HttpRequest request) {
    // Held weakly, so a listing under way does not keep a session alive that the client has
    // dropped.
    std::weak_ptr<OAuthSession> weak = session;
    auto step = session->send(request, [weak, walk](const HttpResponse& response, const std::optional<foundation::Error>& error) {
        // After a cancel the completion is not called at all.
        if (walk->task->isCancelled()) return;
        if (error || response.status != 200) return walk->completion(std::nullopt, dropboxError(response, error));
        foundation::Error decodeError;
        auto page = decodeDropboxListPage(response.body, &decodeError);
        if (!page) return walk->completion(std::nullopt, decodeError);
        // Pages are gathered in order and delivered in one call at the end; a failure on a later
        // page gives the error and no entries.
        for (auto& entry : page->entries) walk->entries.push_back(std::move(entry));
        auto live = weak.lock();
        if (!page->hasMore || !live) return walk->completion(walk->entries, std::nullopt);
        // The continue route takes only the cursor, which stands for the path and options of the
        // first request.
        nlohmann::json next{{"cursor", page->cursor}};
        listPage(live, walk, DropboxClient::rpc("files/list_folder/continue", next.dump()));
    });
    // The caller keeps one task for the whole listing; this points it at the request now running,
    // so that a cancel reaches the current page.
    walk->task->setCurrent(step);
}
}  // namespace

// Lists the direct children only, as recursive is false. Without a link the error is posted to the
// main queue, so the caller has its task first and can still cancel.
std::shared_ptr<ServiceTask> DropboxClient::listFolder(const std::string& path, ListCompletion completion) {
    auto walk = std::make_shared<ListWalk>();
    walk->task = std::make_shared<ServiceTask>();
    walk->completion = std::move(completion);
    if (!session_ || !session_->isLinked()) {
        foundation::Queue::main()->async([walk] {
            if (!walk->task->isCancelled())
                walk->completion(std::nullopt, foundation::Error(kDropboxErrorDomain, DropboxNotLinked, "No Dropbox account is linked"));
        });
        return walk->task;
    }
    nlohmann::json arguments{{"path", path}, {"recursive", false}, {"include_deleted", false}};
    listPage(session_, walk, rpc("files/list_folder", arguments.dump()));
    return walk->task;
}

// Asks the service to end the token and reports the result, but leaves the local link alone;
// unlinkAndResetClients is the call that does both.
std::shared_ptr<ServiceTask> DropboxClient::revokeToken(std::function<void(const std::optional<foundation::Error>&)> completion) {
    if (!session_ || !session_->isLinked()) {
        auto task = std::make_shared<ServiceTask>();
        foundation::Queue::main()->async([completion] {
            completion(foundation::Error(kDropboxErrorDomain, DropboxNotLinked, "No Dropbox account is linked"));
        });
        return task;
    }
    return session_->send(rpc("auth/token/revoke", "null"),
                          [completion](const HttpResponse& response, const std::optional<foundation::Error>& error) {
                              if (error || response.status != 200) return completion(dropboxError(response, error));
                              completion(std::nullopt);
                          });
}

namespace {

foundation::Error notLinkedError() {
    return foundation::Error(kDropboxErrorDomain, DropboxNotLinked, "No Dropbox account is linked");
}

// A request to the content host with its argument in the Dropbox-API-Arg header.
std::optional<HttpRequest> contentRequest(const std::string& route, const nlohmann::json& argument) {
    // dropboxAPIArg writes the text in ASCII, so paths with accents or other scripts can travel in
    // the header.
    const auto arg = dropboxAPIArg(argument.dump());
    if (!arg) return std::nullopt;
    HttpRequest request;
    request.method = "POST";
    request.url = ServiceSettings::dropboxContentBaseURL() + "/2/" + route;
    request.setHeader("Dropbox-API-Arg", *arg);
    return request;
}

// The member "metadata" of an answer ({"metadata": {...}}), or the whole answer.
std::optional<DropboxMetadata> metadataMember(const std::string& body, foundation::Error* error) {
    // Move, delete and folder creation answer with the entry wrapped in "metadata". Text that is
    // not JSON goes on to the decoder, which reports it.
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_object() && json.contains("metadata")) return decodeDropboxMetadata(json["metadata"].dump(), error);
    return decodeDropboxMetadata(body, error);
}

// One batch upload from start to end. next sends a chunk, the answer moves offset or index forward
// and calls next again, and finish commits all files in one request. Callbacks hold the run
// through shared_from_this, so it must be created by make_shared. sizes and sessionIds run
// parallel to items.
struct UploadRun : std::enable_shared_from_this<UploadRun> {
    std::vector<DropboxClient::UploadItem> items;
    DropboxClient::UploadProgress progress;
    DropboxClient::UploadCompletion completion;
    std::shared_ptr<ServiceTask> task;
    std::weak_ptr<OAuthSession> session;
    std::uint64_t chunk = 0;
    std::vector<std::uint64_t> sizes;
    std::vector<std::string> sessionIds;
    std::size_t index = 0;
    std::uint64_t offset = 0;
    std::uint64_t total = 0, doneBefore = 0;
    int corrections = 0;

    // Ends the batch with an error and no results, or silently if the caller has cancelled.
    void fail(const foundation::Error& error) {
        if (!task->isCancelled()) completion({}, error);
    }

    void next() {
        if (task->isCancelled()) return;
        auto live = session.lock();
        if (!live) return;
        // Nothing appears in Dropbox until every file's bytes are up; the commit comes last.
        if (index == items.size()) return finish(*live);
        const std::uint64_t size = sizes[index];
        // With a chunk of 4 and a size of 10, the requests cover offsets 0, 4 and 8 with lengths
        // 4, 4 and 2, and the last one closes the session. An empty file still sends one request
        // of length 0, which starts and closes its session at once.
        const std::uint64_t length = std::min(chunk, size - offset);
        const bool close = offset + length == size;
        // An empty id means that the file has no upload session yet, so its first chunk goes to
        // the start route and the later ones to append.
        const bool starting = sessionIds[index].empty();
        auto request = starting ? contentRequest("files/upload_session/start", nlohmann::json{{"close", close}})
                                : contentRequest("files/upload_session/append_v2",
                                                 nlohmann::json{{"cursor", {{"session_id", sessionIds[index]}, {"offset", offset}}},
                                                                {"close", close}});
        if (!request) return fail(foundation::Error(kDropboxErrorDomain, DropboxBadAnswer, "An argument is not JSON"));
        request->setHeader("Content-Type", "application/octet-stream");
        // The body is read from the file by offset and length, so a large file is not held in
        // memory here.
        request->bodyFilePath = items[index].localPath;
        request->bodyFileOffset = offset;
        request->bodyFileLength = length;
        // A chunk names its offset: sent twice, the service answers incorrect_offset at worst.
        request->idempotent = true;
        auto self = shared_from_this();
        HttpProgress onProgress;
        if (progress)
            onProgress = [self](std::uint64_t sent, std::uint64_t, std::uint64_t, std::uint64_t) {
                // Counts finished files, then the accepted part of this one, then the bytes of the
                // running request. With 100 done before, offset 40 and 5 sent, it reports 145.
                if (!self->task->isCancelled()) self->progress(self->doneBefore + self->offset + sent, self->total);
            };
        auto step = live->send(
            *request,
            [self, starting, length](const HttpResponse& response, const std::optional<foundation::Error>& error) {
                if (self->task->isCancelled()) return;
                if (!error && response.status == 409) {
                    // The service holds another count of this session's bytes: go on from there.
                    const auto json = nlohmann::json::parse(response.body, nullptr, false);
                    // The counter is last in the condition, so only a usable correction counts.
                    // Five are followed per file; the sixth falls through and fails the batch,
                    // which keeps two sides that disagree from looping for ever.
                    if (json.is_object() && json.contains("error") && json["error"].is_object() &&
                        json["error"].value(".tag", "") == "incorrect_offset" && json["error"].contains("correct_offset") &&
                        json["error"]["correct_offset"].is_number_unsigned() && self->corrections++ < 5) {
                        const auto correct = json["error"]["correct_offset"].get<std::uint64_t>();
                        // An offset beyond the file's size would make size - offset wrap around in
                        // next. One equal to the size is fine: next then sends an empty append
                        // that closes the session.
                        if (correct <= self->sizes[self->index]) {
                            self->offset = correct;
                            return self->next();
                        }
                    }
                }
                if (error || response.status != 200) return self->fail(dropboxError(response, error));
                if (starting) {
                    const auto json = nlohmann::json::parse(response.body, nullptr, false);
                    // Without an id the later chunks have nothing to append to, and the empty
                    // string would read as not started.
                    if (!json.is_object() || !json.contains("session_id") || !json["session_id"].is_string() ||
                        json["session_id"].get<std::string>().empty())
                        return self->fail(foundation::Error(kDropboxErrorDomain, DropboxBadAnswer, "An upload session without its id"));
                    self->sessionIds[self->index] = json["session_id"].get<std::string>();
                }
                self->offset += length;
                // The file is complete: its size moves into doneBefore and the per-file counters
                // start again for the next one.
                if (self->offset == self->sizes[self->index]) {
                    self->doneBefore += self->sizes[self->index];
                    ++self->index;
                    self->offset = 0;
                    self->corrections = 0;
                }
                self->next();
            },
            onProgress);
        task->setCurrent(step);
    }

    // Commits the closed sessions. The offset in each cursor is the file's full size, the count of
    // bytes the service should hold by now.
    void finish(OAuthSession& live) {
        nlohmann::json entries = nlohmann::json::array();
        for (std::size_t n = 0; n < items.size(); ++n)
            entries.push_back({{"cursor", {{"session_id", sessionIds[n]}, {"offset", sizes[n]}}},
                               {"commit",
                                {{"path", items[n].dropboxPath},
                                 {"mode", items[n].overwrite ? "overwrite" : "add"},
                                 {"autorename", false},
                                 {"mute", true}}}});
        auto request = DropboxClient::rpc("files/upload_session/finish_batch_v2", nlohmann::json{{"entries", entries}}.dump());
        // rpc marks requests as fit to be resent; this one creates files, so the mark is taken
        // off.
        request.idempotent = false;
        auto self = shared_from_this();
        auto step = live.send(request, [self](const HttpResponse& response, const std::optional<foundation::Error>& error) {
            if (self->task->isCancelled()) return;
            if (error || response.status != 200) return self->fail(dropboxError(response, error));
            const auto json = nlohmann::json::parse(response.body, nullptr, false);
            // Results are matched to items by position, so an answer of another length cannot be
            // assigned and fails as a whole.
            if (!json.is_object() || !json.contains("entries") || !json["entries"].is_array() ||
                json["entries"].size() != self->items.size())
                return self->fail(foundation::Error(kDropboxErrorDomain, DropboxBadAnswer, "A batch answer of another length"));
            std::vector<DropboxClient::UploadResult> results;
            // Files succeed or fail one by one: the completion gets a result for each, holding
            // either metadata or an error, and no overall error.
            for (std::size_t n = 0; n < self->items.size(); ++n) {
                const auto& entry = json["entries"][n];
                DropboxClient::UploadResult result{self->items[n].dropboxPath, std::nullopt, std::nullopt};
                if (entry.is_object() && entry.value(".tag", "") == "success") {
                    foundation::Error decodeError;
                    nlohmann::json metadata = entry;
                    // A batch entry carries the tag "success", which the decoder would refuse as
                    // an unknown kind. The copy is retagged because a committed upload is a file.
                    metadata[".tag"] = "file";
                    result.metadata = decodeDropboxMetadata(metadata.dump(), &decodeError);
                    if (!result.metadata) result.error = decodeError;
                } else {
                    // Builds a 409 answer around the entry's failure, so that dropboxError gives
                    // it the same domain, code and wording as any other refusal.
                    HttpResponse failure;
                    failure.status = 409;
                    std::string summary = "failure";
                    if (entry.is_object() && entry.contains("failure")) summary = entry["failure"].dump();
                    failure.body = nlohmann::json{{"error_summary", summary}}.dump();
                    result.error = dropboxError(failure, std::nullopt);
                }
                results.push_back(std::move(result));
            }
            self->completion(results, std::nullopt);
        });
        task->setCurrent(step);
    }
};

}  // namespace

// Checks everything that can be checked locally before the first byte is sent. The first problem
// found wins, and the files after it are not looked at.
std::shared_ptr<ServiceTask> DropboxClient::uploadBatch(std::vector<UploadItem> items, UploadProgress progress,
                                                       UploadCompletion completion) {
    auto run = std::make_shared<UploadRun>();
    run->task = std::make_shared<ServiceTask>();
    run->items = std::move(items);
    run->progress = std::move(progress);
    run->completion = std::move(completion);
    run->session = session_;
    run->chunk = chunkBytes_;
    std::optional<foundation::Error> problem;
    if (!session_ || !session_->isLinked()) problem = notLinkedError();
    if (!problem && run->items.empty())
        problem = foundation::Error(kDropboxErrorDomain, DropboxBadAnswer, "Nothing to upload");
    for (const auto& item : run->items) {
        if (problem) break;
        std::error_code code;
        // Sizes are taken once, here. Chunk lengths, progress and the commit all rely on them, so
        // the files should not change during the upload.
        const auto size = std::filesystem::file_size(item.localPath, code);
        if (code) problem = foundation::Error(kDropboxErrorDomain, DropboxBadAnswer, "The file to upload cannot be read: " + item.localPath);
        run->sizes.push_back(size);
        run->total += size;
    }
    // Gives each item an empty id, which next reads as not started.
    run->sessionIds.resize(run->items.size());
    if (problem) {
        // Posted instead of called directly, so the caller holds the task before the completion
        // runs and can still cancel.
        foundation::Queue::main()->async([run, error = *problem] { run->fail(error); });
        return run->task;
    }
    run->next();
    return run->task;
}

// Writes the answer's body to localPath. The entry's metadata therefore comes from the
// Dropbox-API-Result header, and a download without that header counts as failed.
std::shared_ptr<ServiceTask> DropboxClient::download(const std::string& dropboxPath, const std::string& localPath,
                                                    DownloadProgress progress, MetadataCompletion completion) {
    auto request = contentRequest("files/download", nlohmann::json{{"path", dropboxPath}});
    if (!session_ || !session_->isLinked() || !request) {
        auto task = std::make_shared<ServiceTask>();
        foundation::Queue::main()->async([task, completion] {
            if (!task->isCancelled()) completion(std::nullopt, notLinkedError());
        });
        return task;
    }
    // No body: the library's form type would be refused.
    request->setHeader("Content-Type", "");
    request->responseFilePath = localPath;
    request->resumeResponseFile = true;
    request->idempotent = true;
    // 64 × 2^30 bytes, which is 64 GiB.
    request->maxResponseBytes = 64ull << 30;
    HttpProgress onProgress;
    if (progress)
        onProgress = [progress](std::uint64_t, std::uint64_t, std::uint64_t received, std::uint64_t total) {
            progress(received, total);
        };
    return session_->send(*request,
                          [completion](const HttpResponse& response, const std::optional<foundation::Error>& error) {
                              if (error || !response.isSuccess()) return completion(std::nullopt, dropboxError(response, error));
                              foundation::Error decodeError;
                              const auto result = response.header("Dropbox-API-Result");
                              auto metadata = result ? decodeDropboxMetadata(*result, &decodeError) : std::nullopt;
                              if (!metadata)
                                  return completion(std::nullopt, result ? decodeError
                                                                         : foundation::Error(kDropboxErrorDomain, DropboxBadAnswer,
                                                                                             "A download without its metadata"));
                              completion(metadata, std::nullopt);
                          },
                          onProgress);
}

namespace {
// Common body of the calls that change a path and answer with its entry: it checks the link, sends
// the route and decodes the metadata.
std::shared_ptr<ServiceTask> metadataCall(const std::shared_ptr<OAuthSession>& session, const std::string& route,
                                          const nlohmann::json& argument, DropboxClient::MetadataCompletion completion) {
    if (!session || !session->isLinked()) {
        auto task = std::make_shared<ServiceTask>();
        foundation::Queue::main()->async([task, completion] {
            if (!task->isCancelled()) completion(std::nullopt, notLinkedError());
        });
        return task;
    }
    return session->send(DropboxClient::rpc(route, argument.dump()),
                         [completion](const HttpResponse& response, const std::optional<foundation::Error>& error) {
                             if (error || response.status != 200) return completion(std::nullopt, dropboxError(response, error));
                             foundation::Error decodeError;
                             auto metadata = metadataMember(response.body, &decodeError);
                             if (!metadata) return completion(std::nullopt, decodeError);
                             completion(metadata, std::nullopt);
                         });
}
}  // namespace

std::shared_ptr<ServiceTask> DropboxClient::deletePath(const std::string& dropboxPath, MetadataCompletion completion) {
    return metadataCall(session_, "files/delete_v2", nlohmann::json{{"path", dropboxPath}}, std::move(completion));
}

std::shared_ptr<ServiceTask> DropboxClient::move(const std::string& from, const std::string& to, MetadataCompletion completion) {
    // With autorename off, a name already taken at the target comes back as an error instead of
    // the entry landing under another name.
    return metadataCall(session_, "files/move_v2", nlohmann::json{{"from_path", from}, {"to_path", to}, {"autorename", false}},
                        std::move(completion));
}

std::shared_ptr<ServiceTask> DropboxClient::createFolder(const std::string& dropboxPath, MetadataCompletion completion) {
    // An existing folder of that name is likewise an error here, not a second folder with a
    // number.
    return metadataCall(session_, "files/create_folder_v2", nlohmann::json{{"path", dropboxPath}, {"autorename", false}},
                        std::move(completion));
}

// Stands in for the service: it answers at once, or keeps the completions while holds_ is set
// until answerPending is called. The request is counted either way.
void FakeDropboxAccountSource::fetchCurrentAccount(DropboxAccountCompletion completion) {
    ++requests_;
    if (holds_) {
        pending_.push_back(std::move(completion));
        return;
    }
    answer(completion);
}

void FakeDropboxAccountSource::answerPending() {
    // The list is moved out before any completion runs, so one that asks for the account again
    // adds to a fresh list and not to the one being walked.
    auto pending = std::move(pending_);
    pending_.clear();
    for (const auto& completion : pending) answer(completion);
}

void FakeDropboxAccountSource::answer(const DropboxAccountCompletion& completion) const {
    // A set error takes precedence over the name.
    if (error_) return completion(std::nullopt, error_);
    completion(DropboxAccount{name_}, std::nullopt);
}

// Returns the client to its state before setup. The session is dropped without forget, unlike in
// forgetLink, so this does not itself ask for the stored tokens to be removed.
void DropboxClient::reset() {
    accountSource_.reset();
    if (flow_) flow_->cancel();
    flow_.reset();
    pendingState_.clear();
    lastLinkError_.clear();
    session_.reset();
    appKey_.clear();
    setUp_ = false;
}

}  // namespace services
