#include "tests/support/http/DropboxFake.h"

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace testsupport {
namespace {

using Json = nlohmann::json;

// The cast through unsigned char matters: tolower is undefined for negative values, which plain
// char gives for UTF-8 bytes. In the default C locale only A to Z change, so accented names still
// differ by case.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

void answerJSON(httplib::Response& response, int status, const Json& body) {
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

// Builds the shape the API uses for errors: a readable error_summary beside an error object whose
// .tag names the case.
void answerError(httplib::Response& response, int status, const std::string& summary, const std::string& tag) {
    answerJSON(response, status, Json{{"error_summary", summary}, {"error", {{".tag", tag}}}});
}

}  // namespace

// The handlers capture this, so they are all registered before start lets the first request in.
DropboxFake::DropboxFake(std::string appKey) : appKey_(std::move(appKey)) {
    auto& server = server_.server();
    // The user's consent, given at once: back to the redirect with a code bound to the challenge.
    server.Get("/oauth2/authorize", [this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex_);
        // Stores the path without its query here, whereas the other routes store the full target.
        targets_.push_back(request.path);
        ++counts_["oauth2/authorize"];
        const auto param = [&](const char* name) { return request.get_param_value(name); };
        if (param("client_id") != appKey_) note("authorize: another app key");
        if (param("response_type") != "code") note("authorize: not the code flow");
        // A SHA-256 digest has 32 bytes, or 256 bits; at 6 bits a character, unpadded base64url
        // needs 43 characters, so another length cannot be an S256 challenge.
        if (param("code_challenge_method") != "S256" || param("code_challenge").size() != 43) note("authorize: no S256 challenge");
        if (param("token_access_type") != "offline") note("authorize: no offline access");
        if (param("state").size() < 16) note("authorize: a state too short");
        const std::string redirect = param("redirect_uri");
        if (redirect.rfind("http://127.0.0.1:", 0) != 0) note("authorize: a redirect off loopback: " + redirect);
        // Denial works once: the flag is cleared before answering, so the next attempt to link
        // succeeds. The state goes back in this case too, so the client can match the answer to
        // its request.
        if (denyNextLink) {
            denyNextLink = false;
            response.set_redirect(redirect + "?error=access_denied&state=" + param("state"));
            return;
        }
        // Codes and list cursors draw on the same counter. Their numbers may therefore skip, but
        // no value repeats within either kind.
        const std::string code = "code-" + std::to_string(nextCursor_++);
        codes_[code] = {param("code_challenge"), redirect};
        response.set_redirect(redirect + "?code=" + code + "&state=" + param("state"));
    });
    server.Post("/oauth2/token", [this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex_);
        targets_.push_back(request.target);
        ++counts_["oauth2/token"];
        if (request.target != "/oauth2/token") note("the token request has a query: " + request.target);
        if (request.get_header_value("Content-Type") != "application/x-www-form-urlencoded")
            note("the token request is not a form");
        // A scripted failure answers before the grant is looked at, so the authorization code is
        // not used up and a retry with it can still succeed.
        if (scriptedFailure("oauth2/token", response)) return;
        if (request.get_param_value("client_id") != appKey_) note("the token request names another app");
        if (request.has_header("Authorization")) note("the token request carries an Authorization header");
        if (request.get_param_value("grant_type") == "authorization_code") {
            const auto found = codes_.find(request.get_param_value("code"));
            // The test for an unknown code must come first, since the other two conditions read
            // through the iterator. The verifier is hashed again here and compared with the
            // challenge kept at authorization.
            if (found == codes_.end() || request.get_param_value("redirect_uri") != found->second.second ||
                challengeOf(request.get_param_value("code_verifier")) != found->second.first) {
                // Only a known code with a wrong verifier or redirect counts as a violation. An
                // unknown or already used code just gets invalid_grant.
                if (found != codes_.end()) note("token: the verifier or redirect does not match the code's");
                answerJSON(response, 400, Json{{"error", "invalid_grant"}});
                return;
            }
            // A code works once. A failed exchange returns above without erasing it.
            codes_.erase(found);
            // Both tokens take the same number at linking, such as live-1 and refresh-1. A later
            // refresh gives live-2 while refresh-1 stays valid.
            accessToken_ = "live-" + std::to_string(++issued_);
            refreshToken_ = "refresh-" + std::to_string(issued_);
            expired_ = revoked_ = false;
            answerJSON(response, 200, Json{{"access_token", accessToken_}, {"token_type", "bearer"}, {"expires_in", 14400},
                                           {"refresh_token", refreshToken_}, {"account_id", "dbid:fake"}});
            return;
        }
        // The check for an empty stored token is needed because a missing form parameter reads as
        // an empty string. Without it, a request with no refresh token would match after a revoke
        // has cleared the stored one.
        if (request.get_param_value("grant_type") != "refresh_token" || refreshToken_.empty() ||
            request.get_param_value("refresh_token") != refreshToken_) {
            answerJSON(response, 400, Json{{"error", "invalid_grant"}, {"error_description", "refresh token is invalid"}});
            return;
        }
        // Replacing the stored token also ends the old one, since authorised accepts only the
        // latest.
        accessToken_ = "live-" + std::to_string(++issued_);
        expired_ = false;
        answerJSON(response, 200, Json{{"access_token", accessToken_}, {"token_type", "bearer"}, {"expires_in", 14400}});
    });
    // Upload bodies are read here, so that a connection can drop part way through one.
    server.Post(R"(/2/(files/upload_session/(?:start|append_v2)))",
                [this](const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader) {
                    // Zero means no drop is armed. The swap takes the armed value and disarms it
                    // in one step under the lock, so only one upload is cut.
                    std::size_t cut = 0;
                    {
                        std::lock_guard lock(mutex_);
                        std::swap(cut, uploadDropAfter_);
                    }
                    std::string body;
                    reader([&](const char* data, std::size_t length) {
                        body.append(data, length);
                        // Returning false stops the reading once the limit is reached. With a
                        // limit of 1000 and chunks of 600 bytes, reading stops after the second
                        // chunk, at 1200.
                        return cut == 0 || body.size() < cut;
                    });
                    // An armed drop applies even when the whole body was shorter than the limit.
                    // The request is counted here because it never gets to api, so neither its
                    // token nor its arguments are checked.
                    if (cut > 0) {
                        std::lock_guard lock(mutex_);
                        targets_.push_back(request.target);
                        ++counts_[request.matches[1]];
                        ++droppedUploads_;
                        // Nothing of it is kept, and no answer comes: the connection closes.
                        response.set_content_provider(1, "application/json",
                                                      [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
                        return;
                    }
                    // The server's own request object: its body is filled in as the plain routes have it.
                    const_cast<httplib::Request&>(request).body = std::move(body);
                    // The lock scopes above have ended by now, as api takes the mutex itself.
                    api(request, response);
                });
    // Upload start and append do not arrive here: httplib tries handlers that take a content
    // reader before it reads the body for the plain ones.
    server.Post(R"(/2/(.+))", [this](const httplib::Request& request, httplib::Response& response) { api(request, response); });
    // httplib calls this for every error status, including the 400, 401 and 409 answers made on
    // purpose, so only 404 is treated as an unknown endpoint. A failure scripted with status 404
    // would be noted as well.
    server.set_error_handler([this](const httplib::Request& request, httplib::Response& response) {
        if (response.status == 404) {
            std::lock_guard lock(mutex_);
            note("no such endpoint: " + request.method + " " + request.path);
        }
    });
    server_.start();
}

// The order of the steps decides what a request uses up. A call refused for its token leaves
// scripted failures and dropped answers armed for the retry, and a scripted failure leaves a
// dropped answer armed. The lock is held to the end, so each call changes the state as one step.
void DropboxFake::api(const httplib::Request& request, httplib::Response& response) {
    {
        std::lock_guard lock(mutex_);
        targets_.push_back(request.target);
        const std::string route = request.matches[1];
        ++counts_[route];
        if (request.target.find('?') != std::string::npos) note(route + ": a query on an API call: " + request.target);
        if (request.has_header("Dropbox-API-Arg")) {
            const std::string arg = request.get_header_value("Dropbox-API-Arg");
            // Headers must stay printable ASCII, so a client has to escape other characters in the
            // JSON. The unsigned char parameter makes UTF-8 bytes compare as 0x80 and above
            // instead of negative.
            if (std::any_of(arg.begin(), arg.end(), [](unsigned char c) { return c >= 0x7f || c < 0x20; }))
                note(route + ": Dropbox-API-Arg is not ASCII");
        }
        // Expiry is set before the token check, so this very request gets the 401. The route is
        // cleared first, so a retry after a refresh goes through.
        if (!expireBefore_.empty() && route == expireBefore_) {
            expireBefore_.clear();
            expired_ = true;
        }
        if (!authorised(request, response)) return;
        if (scriptedFailure(route, response)) return;
        const auto drop = dropAnswers_.find(route);
        if (drop != dropAnswers_.end()) {
            // Copied out before the erase, which ends the life of the map entry.
            const bool applied = drop->second;
            dropAnswers_.erase(drop);
            // When applied is set, the call takes full effect but the client never hears of it, as
            // when a connection dies after the server has done its work. Otherwise the call leaves
            // no change.
            if (applied) rpc(route, request, response);
            // A fresh response throws away whatever rpc wrote. The provider then promises one byte
            // and fails to deliver it, so the client sees a broken transfer and not an empty
            // success.
            response = httplib::Response();
            response.set_content_provider(1, "application/json", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
            return;
        }
        rpc(route, request, response);
    }
}

// Handlers use the members through this, so the server has to stop while those members still
// exist.
DropboxFake::~DropboxFake() { server_.stop(); }

// Takes no lock of its own; callers hold the mutex.
void DropboxFake::note(const std::string& violation) { violations_.push_back(violation); }

// A missing bearer token is a client mistake and is noted. An expired, replaced or revoked token
// is an ordinary event, answered with the same 401 in all three cases, which should lead the
// client to refresh.
bool DropboxFake::authorised(const httplib::Request& request, httplib::Response& response) {
    const std::string header = request.get_header_value("Authorization");
    if (header.rfind("Bearer ", 0) != 0) {
        note("a call without a bearer token");
        answerError(response, 400, "missing_token", "missing_token");
        return false;
    }
    const std::string token = header.substr(7);
    if (revoked_ || token != accessToken_ || expired_) {
        answerError(response, 401, "expired_access_token/", "expired_access_token");
        return false;
    }
    return true;
}

// Uses up one scripted failure for the route, if one is left. With times at 2, the first two calls
// fail and the third goes on; the spent entry stays in the map at zero and has no effect.
bool DropboxFake::scriptedFailure(const std::string& route, httplib::Response& response) {
    auto found = failures_.find(route);
    if (found == failures_.end() || found->second.times == 0) return false;
    --found->second.times;
    if (found->second.status == 429 && found->second.retryAfter > 0)
        response.set_header("Retry-After", std::to_string(found->second.retryAfter));
    answerError(response, found->second.status, "too_many_requests/", "too_many_requests");
    // Server errors replace the JSON with plain text, so the client must cope with an error body
    // it cannot parse.
    if (found->second.status >= 500) response.set_content("Internal Server Error", "text/plain");
    return true;
}

void DropboxFake::rpc(const std::string& route, const httplib::Request& request, httplib::Response& response) {
    if (route == "files/upload_session/start" || route == "files/upload_session/append_v2" || route == "files/download")
        return content(route, request, response);
    if (request.has_header("Dropbox-API-Arg")) note(route + ": an RPC call with a Dropbox-API-Arg");
    if (request.get_header_value("Content-Type") != "application/json") note(route + ": the body is not marked JSON");
    // Parsing with exceptions off gives a discarded value for bad input. An empty body is bad
    // input too, so calls without arguments must send the JSON literal null.
    const Json body = Json::parse(request.body, nullptr, false);
    if (body.is_discarded()) {
        note(route + ": the body is not JSON");
        response.status = 400;
        response.set_content("Error in call: could not decode input as JSON", "text/plain");
        return;
    }
    const auto entryOf = [this](const std::string& key) { return entry(key); };
    // Answers with the first keys and stores the rest under a new cursor. Five keys with a page
    // size of 2 give pages of 2, 2 and 1, with has_more true, true and false. The last page also
    // gets a cursor, and continuing from it yields an empty page.
    const auto page = [&](std::vector<std::string> keys) {
        Json entries = Json::array();
        const std::size_t take = std::min<std::size_t>(keys.size(), static_cast<std::size_t>(pageSize_));
        for (std::size_t n = 0; n < take; ++n) entries.push_back(entryOf(keys[n]));
        keys.erase(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(take));
        const std::string cursor = "cursor-" + std::to_string(nextCursor_++);
        const bool more = !keys.empty();
        cursors_[cursor] = std::move(keys);
        answerJSON(response, 200, Json{{"entries", entries}, {"cursor", cursor}, {"has_more", more}});
    };
    if (route == "users/get_current_account") {
        if (!body.is_null()) note(route + ": takes no arguments");
        answerJSON(response, 200, Json{{"account_id", "dbid:fake"}, {"name", {{"display_name", displayName}}}});
    } else if (route == "files/list_folder") {
        if (!body.is_object() || !body.contains("path") || !body["path"].is_string()) {
            note(route + ": no path");
            answerError(response, 400, "bad_input", "bad_input");
            return;
        }
        const std::string folder = lower(body["path"].get<std::string>());
        // The root is the empty string and always exists; any other folder must have been added.
        if (!folder.empty() && std::find(folders_.begin(), folders_.end(), folder) == folders_.end()) {
            answerError(response, 409, "path/not_found/", "path");
            return;
        }
        // The folder's own children: its files, and in the root the folders too.
        std::vector<std::string> keys;
        for (const auto& key : folders_)
            if (folder.empty() && key.find('/', 1) == std::string::npos) keys.push_back(key);
        // For the folder /a, the key must start with /a/ and have no further slash from position 3
        // on, so /a/x.zip is listed and /a/b/x.zip is not. For the root the prefix is just a
        // slash.
        for (const auto& [key, file] : files_)
            if (key.rfind(folder + "/", 0) == 0 && key.find('/', folder.size() + 1) == std::string::npos) keys.push_back(key);
        page(std::move(keys));
    } else if (route == "files/list_folder/continue") {
        const auto cursor = body.is_object() && body.contains("cursor") && body["cursor"].is_string()
                                ? cursors_.find(body["cursor"].get<std::string>())
                                : cursors_.end();
        if (cursor == cursors_.end()) {
            note(route + ": a cursor the fake never gave");
            answerError(response, 409, "reset/", "reset");
            return;
        }
        auto keys = std::move(cursor->second);
        // A cursor is good for one call. Using it again is noted and answered with reset, like one
        // that was never given.
        cursors_.erase(cursor);
        page(std::move(keys));
    } else if (route == "files/upload_session/finish_batch_v2") {
        if (!body.is_object() || !body.contains("entries") || !body["entries"].is_array()) {
            note(route + ": no entries");
            answerError(response, 400, "bad_input", "bad_input");
            return;
        }
        Json results = Json::array();
        // The total is taken once and then updated as entries commit, so earlier files of the same
        // batch count against the quota for later ones.
        std::size_t used = 0;
        for (const auto& [key, file] : files_) used += file.bytes.size();
        for (const auto& entry : body["entries"]) {
            const std::string id = entry.value("/cursor/session_id"_json_pointer, std::string());
            const auto offset = entry.value("/cursor/offset"_json_pointer, std::size_t(0));
            const std::string path = entry.value("/commit/path"_json_pointer, std::string());
            const std::string mode = entry.value("/commit/mode"_json_pointer, std::string("add"));
            const auto session = sessions_.find(id);
            if (session == sessions_.end() || path.size() < 2 || path[0] != '/') {
                note(route + ": an entry of no session or no path");
                results.push_back({{".tag", "failure"}, {"failure", {{".tag", "lookup_failed"}}}});
                continue;
            }
            // These three checks only record a violation; the commit still goes ahead.
            if (!session->second.closed) note(route + ": a session not closed");
            if (offset != session->second.bytes.size()) note(route + ": the offset is not the session's length");
            if (mode != "add" && mode != "overwrite") note(route + ": an unknown mode " + mode);
            const std::string key = lower(path);
            const auto existing = files_.find(key);
            // A conflict or a lack of space leaves the session in place, so the client can commit
            // it again without a new upload.
            if (mode == "add" && existing != files_.end()) {
                results.push_back({{".tag", "failure"}, {"failure", {{".tag", "path"}, {"path", {{".tag", "conflict"}}}}}});
                continue;
            }
            // An overwrite gives back the old file's space first. With a quota of 100, 90 used and
            // a 30-byte file replaced by 35 bytes, the total becomes 95 and fits.
            const std::size_t freed = existing == files_.end() ? 0 : existing->second.bytes.size();
            if (used - freed + session->second.bytes.size() > quota_) {
                results.push_back({{".tag", "failure"}, {"failure", {{".tag", "path"}, {"path", {{".tag", "insufficient_space"}}}}}});
                continue;
            }
            used = used - freed + session->second.bytes.size();
            std::string bytes = session->second.bytes;
            // Changes the last byte of the stored copy but not the length, so only a comparison of
            // content hashes reveals the damage. An empty file has no byte to change and leaves
            // the damage armed for the next commit.
            if (damageNextCommit_ && !bytes.empty()) {
                damageNextCommit_ = false;
                bytes.back() = static_cast<char>(bytes.back() ^ 0x5a);
            }
            // The key is lower case, so lookups ignore ASCII case, while the name keeps the
            // client's spelling: /Dir/A.zip is stored under /dir/a.zip with the name A.zip.
            files_[key] = File{path.substr(path.rfind('/') + 1), bytes, serverTime_};
            // Committing a file creates its immediate parent folder. A file in the root has an
            // empty parent and adds none.
            const auto parent = key.substr(0, key.rfind('/'));
            if (!parent.empty() && std::find(folders_.begin(), folders_.end(), parent) == folders_.end()) folders_.push_back(parent);
            sessions_.erase(session);
            Json result = entryOf(key);
            // Replaces the file tag that entry set, since a batch result carries its outcome in
            // the same field.
            result[".tag"] = "success";
            result["content_hash"] = contentHash(files_[key].bytes);
            results.push_back(result);
        }
        // The status is 200 even if entries failed; the client must look at each result's tag.
        answerJSON(response, 200, Json{{"entries", results}});
    } else if (route == "files/delete_v2") {
        const std::string key = lower(body.value("path", std::string()));
        if (!files_.count(key)) return answerError(response, 409, "path_lookup/not_found/", "path_lookup");
        // The metadata has to be built before the erase, because entry describes a key with no
        // file as a folder.
        Json metadata = entryOf(key);
        files_.erase(key);
        answerJSON(response, 200, Json{{"metadata", metadata}});
    } else if (route == "files/move_v2") {
        const std::string from = lower(body.value("from_path", std::string()));
        const std::string to = body.value("to_path", std::string());
        if (!files_.count(from)) return answerError(response, 409, "from_lookup/not_found/", "from_lookup");
        // A move never overwrites: a file already at the target gives a conflict and both files
        // stay as they were.
        if (files_.count(lower(to))) return answerError(response, 409, "to/conflict/file/", "to");
        File moved = files_.at(from);
        moved.name = to.substr(to.rfind('/') + 1);
        files_.erase(from);
        files_[lower(to)] = moved;
        answerJSON(response, 200, Json{{"metadata", entryOf(lower(to))}});
    } else if (route == "files/create_folder_v2") {
        const std::string key = lower(body.value("path", std::string()));
        if (std::find(folders_.begin(), folders_.end(), key) != folders_.end())
            return answerError(response, 409, "path/conflict/folder/", "path");
        folders_.push_back(key);
        answerJSON(response, 200, Json{{"metadata", {{".tag", "folder"}, {"name", key.substr(1)}, {"path_lower", key}, {"id", "id:" + key}}}});
    } else if (route == "auth/token/revoke") {
        if (!body.is_null()) note(route + ": takes no arguments");
        // Only a call with the live token gets this far. Clearing the refresh token as well keeps
        // a later refresh from bringing the access back.
        revoked_ = true;
        refreshToken_.clear();
        answerJSON(response, 200, nullptr);
    } else {
        note("an unknown route: " + route);
        response.status = 400;
        response.set_content("Unknown API function: " + route, "text/plain");
    }
}

// Any key that is not a file is described as a folder, without a look at the folder list, so
// callers must know that the key exists. The display path joins the lower-case parent to the name
// as it was given.
nlohmann::json DropboxFake::entry(const std::string& key) const {
    if (!files_.count(key))
        return Json{{".tag", "folder"}, {"name", key.substr(key.rfind('/') + 1)}, {"path_lower", key}, {"path_display", key}, {"id", "id:" + key}};
    const File& file = files_.at(key);
    return Json{{".tag", "file"},
                {"name", file.name},
                {"path_lower", key},
                {"path_display", key.substr(0, key.rfind('/') + 1) + file.name},
                {"id", "id:" + key},
                {"client_modified", file.serverModified},
                {"server_modified", file.serverModified},
                {"rev", "015"},
                {"size", file.bytes.size()},
                {"content_hash", contentHash(file.bytes)}};
}

// Handles the calls whose body is raw file bytes, so their JSON arguments travel in the
// Dropbox-API-Arg header instead.
void DropboxFake::content(const std::string& route, const httplib::Request& request, httplib::Response& response) {
    const auto entryOf = [this](const std::string& key) { return entry(key); };
    const Json arg = Json::parse(request.get_header_value("Dropbox-API-Arg"), nullptr, false);
    if (!arg.is_object()) {
        note(route + ": no Dropbox-API-Arg object");
        response.status = 400;
        response.set_content("Error in call: could not decode Dropbox-API-Arg", "text/plain");
        return;
    }
    if (route == "files/download") {
        const std::string type = request.get_header_value("Content-Type");
        if (!type.empty() && type != "text/plain") note(route + ": a body type of " + type);
        if (!request.body.empty()) note(route + ": a body");
        const std::string key = lower(arg.value("path", std::string()));
        if (!files_.count(key)) return answerError(response, 409, "path/not_found/", "path");
        response.set_header("Dropbox-API-Result", entryOf(key).dump(-1, ' ', true));
        const std::string bytes = files_.at(key).bytes;
        // A request with a Range header is a resume and is not cut, and it leaves the drop armed.
        // httplib itself picks the asked range out of the full content set below.
        if (dropAfter_ > 0 && !request.has_header("Range")) {
            // The limit is held to the file's size so the write stays within the bytes. If it
            // reaches the size, the whole file is sent and nothing breaks off.
            const std::size_t cut = std::min(dropAfter_, bytes.size());
            dropAfter_ = 0;
            // The full length is announced, but the provider sends the first cut bytes and then
            // fails on its next call. It holds its own copy of the bytes because it runs after the
            // handler has returned and released the lock.
            response.set_content_provider(bytes.size(), "application/octet-stream",
                                          [bytes, cut](size_t offset, size_t, httplib::DataSink& sink) {
                                              if (offset >= cut) return false;
                                              sink.write(bytes.data(), cut);
                                              return true;
                                          });
            return;
        }
        response.set_content(bytes, "application/octet-stream");
        return;
    }
    if (request.get_header_value("Content-Type") != "application/octet-stream") note(route + ": the body is not marked octet-stream");
    const bool close = arg.value("close", false);
    if (route == "files/upload_session/start") {
        const std::string id = "sess-" + std::to_string(nextSession_++);
        // The first request may already carry data and may also close the session, so a small file
        // needs no append.
        sessions_[id] = Session{request.body, close};
        answerJSON(response, 200, Json{{"session_id", id}});
        return;
    }
    const std::string id = arg.value("/cursor/session_id"_json_pointer, std::string());
    const auto offset = arg.value("/cursor/offset"_json_pointer, std::size_t(0));
    const auto session = sessions_.find(id);
    if (session == sessions_.end()) return answerError(response, 409, "not_found/", "not_found");
    if (session->second.closed) return answerError(response, 409, "closed/", "closed");
    // An append must continue exactly where the session ends. If 100 bytes are held and the client
    // says 60, nothing is added and the answer gives 100 as the correct offset to go on from.
    if (offset != session->second.bytes.size()) {
        answerJSON(response, 409, Json{{"error_summary", "incorrect_offset/"},
                                       {"error", {{".tag", "incorrect_offset"}, {"correct_offset", session->second.bytes.size()}}}});
        return;
    }
    session->second.bytes += request.body;
    session->second.closed = close;
    answerJSON(response, 200, nullptr);
}

// Computes the S256 challenge of a verifier: its SHA-256 digest in base64url without padding.
std::string DropboxFake::challengeOf(const std::string& verifier) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (unsigned int n = 0; n < length; ++n) {
        // Old bits may fall off the top of the integer without harm, since only the lowest count
        // bits are still to be written. Three bytes give four characters, leaving 2, 4 and then 0
        // bits over.
        bits = (bits << 8) | digest[n];
        count += 8;
        while (count >= 6) {
            out += kAlphabet[(bits >> (count - 6)) & 63];
            count -= 6;
        }
    }
    // The 32-byte digest ends with 4 bits over; they are shifted left by 2 to fill the 43rd and
    // last character.
    if (count > 0) out += kAlphabet[(bits << (6 - count)) & 63];
    return out;
}

// Follows Dropbox's content hash: each 4 MiB block is hashed, the raw digests are joined, and the
// hash of that is written in hex. A 9 MiB file has blocks of 4, 4 and 1 MiB, so 96 digest bytes go
// into the final hash. Empty input has no blocks and gives the hash of an empty string.
std::string DropboxFake::contentHash(const std::string& bytes) {
    constexpr std::size_t kBlock = 4u << 20;
    std::string digests;
    for (std::size_t at = 0; at < bytes.size(); at += kBlock) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        const std::string part = bytes.substr(at, kBlock);
        EVP_Digest(part.data(), part.size(), digest, &length, EVP_sha256(), nullptr);
        digests.append(reinterpret_cast<const char*>(digest), length);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(digests.data(), digests.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int n = 0; n < length; ++n) {
        out += kHex[digest[n] >> 4];
        out += kHex[digest[n] & 15];
    }
    return out;
}

std::vector<std::string> DropboxFake::folders() const {
    std::lock_guard lock(mutex_);
    return folders_;
}

// Applies to one download; zero disarms it.
void DropboxFake::dropNextDownloadAfter(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    dropAfter_ = bytes;
}

void DropboxFake::dropNextUploadAfter(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    uploadDropAfter_ = bytes;
}

int DropboxFake::droppedUploads() const {
    std::lock_guard lock(mutex_);
    return droppedUploads_;
}

// Looked at only when an upload is committed, so files already stored stay even if they exceed a
// new, lower quota.
void DropboxFake::setQuota(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    quota_ = bytes;
}

// Stamped on files committed from now on; those already stored keep their time.
void DropboxFake::setServerTime(const std::string& iso8601) {
    std::lock_guard lock(mutex_);
    serverTime_ = iso8601;
}

// Puts the fake in the linked state directly, without the authorize and token calls.
void DropboxFake::link(const std::string& accessToken, const std::string& refreshToken) {
    std::lock_guard lock(mutex_);
    accessToken_ = accessToken;
    refreshToken_ = refreshToken;
    expired_ = revoked_ = false;
}

// The refresh token is left alone, so the client can recover by refreshing.
void DropboxFake::expireAccessToken() {
    std::lock_guard lock(mutex_);
    expired_ = true;
}

std::string DropboxFake::liveToken() const {
    std::lock_guard lock(mutex_);
    return accessToken_;
}

bool DropboxFake::revoked() const {
    std::lock_guard lock(mutex_);
    return revoked_;
}

// Stores a file directly, past the quota and upload checks. The name has no leading slash:
// Box/A.zip adds the folder /box and the key /box/a.zip.
void DropboxFake::putFile(const std::string& name, const std::string& bytes, const std::string& serverModified) {
    std::lock_guard lock(mutex_);
    const auto slash = name.rfind('/');
    if (slash != std::string::npos) {
        const std::string folder = "/" + lower(name.substr(0, slash));
        if (std::find(folders_.begin(), folders_.end(), folder) == folders_.end()) folders_.push_back(folder);
    }
    files_["/" + lower(name)] = File{slash == std::string::npos ? name : name.substr(slash + 1), bytes, serverModified};
}

// Clears only files and folders; tokens, open sessions, cursors, counts and violations remain.
void DropboxFake::removeAll() {
    std::lock_guard lock(mutex_);
    files_.clear();
    folders_.clear();
}

// Unlike putFile, this takes the path with its leading slash, as it is stored without one being
// added.
void DropboxFake::addFolder(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (std::find(folders_.begin(), folders_.end(), lower(path)) == folders_.end()) folders_.push_back(lower(path));
}

void DropboxFake::dropNextAnswer(const std::string& route, bool applied) {
    std::lock_guard lock(mutex_);
    dropAnswers_[route] = applied;
}

// Holds one route at a time, so a second call replaces the first.
void DropboxFake::expireBefore(const std::string& route) {
    std::lock_guard lock(mutex_);
    expireBefore_ = route;
}

void DropboxFake::damageNextCommit() {
    std::lock_guard lock(mutex_);
    damageNextCommit_ = true;
}

// The client's stored refresh token no longer matches, so its next refresh gets invalid_grant. The
// current access token goes on working until it expires.
void DropboxFake::refuseRefresh() {
    std::lock_guard lock(mutex_);
    refreshToken_ = "refused";
}

std::map<std::string, DropboxFake::File> DropboxFake::files() const {
    std::lock_guard lock(mutex_);
    return files_;
}

void DropboxFake::setPageSize(int entries) {
    std::lock_guard lock(mutex_);
    // At least one entry a page, or listing would never get past the first key and has_more would
    // stay true.
    pageSize_ = std::max(1, entries);
}

// Replaces any earlier script for the route; a count of zero cancels it.
void DropboxFake::failNext(const std::string& route, int status, int times, int retryAfter) {
    std::lock_guard lock(mutex_);
    failures_[route] = Failure{status, times, retryAfter};
}

std::vector<std::string> DropboxFake::violations() const {
    std::lock_guard lock(mutex_);
    return violations_;
}

std::vector<std::string> DropboxFake::requestedTargets() const {
    std::lock_guard lock(mutex_);
    return targets_;
}

// Counts each arrival, including calls that were refused, failed by script or dropped. Routes are
// named without the /2/ prefix, as in files/download.
int DropboxFake::requests(const std::string& route) const {
    std::lock_guard lock(mutex_);
    const auto found = counts_.find(route);
    return found == counts_.end() ? 0 : found->second;
}

}  // namespace testsupport
