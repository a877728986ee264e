#include "tests/support/http/GoogleDriveFake.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "tests/support/http/DropboxFake.h"

namespace testsupport {
namespace {

using Json = nlohmann::json;
constexpr const char* kFolderType = "application/vnd.google-apps.folder";
constexpr std::size_t kQuantum = 256u << 10;

void answerJSON(httplib::Response& response, int status, const Json& body) {
    response.status = status;
    response.set_content(body.dump(), "application/json; charset=UTF-8");
}

void answerError(httplib::Response& response, int status, const std::string& reason, const std::string& message) {
    answerJSON(response, status,
               Json{{"error", {{"code", status}, {"message", message}, {"errors", Json::array({{{"reason", reason}, {"message", message}}})}}}});
}

// The query language as far as the diary speaks it: clauses joined by "and", each
//   name = '…' | mimeType = '…' | trashed = true|false | '…' in owners | '…' in parents
// with literals in single quotes whose \ and ' are backslashed.
struct Clause {
    std::string field;  // name, mimeType, trashed, owners, parents
    std::string value;
};

std::optional<std::vector<Clause>> parseQuery(const std::string& q, std::string& error) {
    struct Token {
        char kind;  // 'l' literal, 'w' word, '=' operator
        std::string text;
    };
    std::vector<Token> tokens;
    for (std::size_t at = 0; at < q.size();) {
        const char c = q[at];
        if (c == ' ') {
            ++at;
        } else if (c == '\'') {
            std::string text;
            ++at;
            bool closed = false;
            while (at < q.size()) {
                if (q[at] == '\\') {
                    if (at + 1 >= q.size() || (q[at + 1] != '\\' && q[at + 1] != '\'')) {
                        error = "an escape of something that needs none";
                        return std::nullopt;
                    }
                    text += q[at + 1];
                    at += 2;
                } else if (q[at] == '\'') {
                    closed = true;
                    ++at;
                    break;
                } else {
                    text += q[at++];
                }
            }
            if (!closed) {
                error = "an open literal";
                return std::nullopt;
            }
            tokens.push_back({'l', text});
        } else if (c == '=') {
            tokens.push_back({'=', "="});
            ++at;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            std::string word;
            while (at < q.size() && (std::isalnum(static_cast<unsigned char>(q[at])) || q[at] == '_')) word += q[at++];
            tokens.push_back({'w', word});
        } else {
            error = std::string("an unexpected character '") + c + "'";
            return std::nullopt;
        }
    }
    std::vector<Clause> clauses;
    std::size_t n = 0;
    while (true) {
        if (n + 3 > tokens.size()) {
            error = "a clause cut short";
            return std::nullopt;
        }
        const Token &a = tokens[n], &b = tokens[n + 1], &c = tokens[n + 2];
        if (a.kind == 'l' && b.kind == 'w' && b.text == "in" && c.kind == 'w' && (c.text == "owners" || c.text == "parents")) {
            clauses.push_back({c.text, a.text});
        } else if (a.kind == 'w' && (a.text == "name" || a.text == "mimeType") && b.kind == '=' && c.kind == 'l') {
            clauses.push_back({a.text, c.text});
        } else if (a.kind == 'w' && a.text == "trashed" && b.kind == '=' && c.kind == 'w' && (c.text == "true" || c.text == "false")) {
            clauses.push_back({a.text, c.text});
        } else {
            error = "a clause the fake does not know";
            return std::nullopt;
        }
        n += 3;
        if (n == tokens.size()) return clauses;
        if (tokens[n].kind != 'w' || tokens[n].text != "and") {
            error = "clauses not joined by and";
            return std::nullopt;
        }
        ++n;
    }
}

bool matches(const GoogleDriveFake::File& file, const std::vector<Clause>& clauses) {
    for (const auto& clause : clauses) {
        if (clause.field == "name" && file.name != clause.value) return false;
        if (clause.field == "mimeType" && file.mimeType != clause.value) return false;
        if (clause.field == "trashed" && file.trashed != (clause.value == "true")) return false;
        if (clause.field == "owners" && file.owner != clause.value) return false;
        if (clause.field == "parents" && std::find(file.parents.begin(), file.parents.end(), clause.value) == file.parents.end())
            return false;
    }
    return true;
}

// "nextPageToken, files(id, name, …)" → the file members.
std::vector<std::string> memberList(std::string fields) {
    const auto open = fields.find("files(");
    if (open != std::string::npos) fields = fields.substr(open + 6, fields.find(')', open) - open - 6);
    std::vector<std::string> members;
    std::string word;
    for (char c : fields + ",") {
        if (c == ',') {
            if (!word.empty()) members.push_back(word);
            word.clear();
        } else if (c != ' ') {
            word += c;
        }
    }
    return members;
}

}  // namespace

GoogleDriveFake::GoogleDriveFake(std::string clientId, std::string email) : clientId_(std::move(clientId)), email_(std::move(email)) {
    auto& server = server_.server();
    server.Get("/o/oauth2/v2/auth", [this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex_);
        count("auth", request);
        const auto param = [&](const char* name) { return request.get_param_value(name); };
        if (param("client_id") != clientId_) note("auth: another client id");
        if (param("response_type") != "code") note("auth: not the code flow");
        if (param("code_challenge_method") != "S256" || param("code_challenge").size() != 43) note("auth: no S256 challenge");
        if (param("scope") != "https://www.googleapis.com/auth/drive.file") note("auth: the scope " + param("scope"));
        if (param("access_type") != "offline") note("auth: no offline access");
        if (param("state").size() < 16) note("auth: a state too short");
        const std::string redirect = param("redirect_uri");
        if (redirect.rfind("http://127.0.0.1:", 0) != 0) note("auth: a redirect off loopback: " + redirect);
        if (denyNextLink) {
            denyNextLink = false;
            response.set_redirect(redirect + "?error=access_denied&state=" + param("state"));
            return;
        }
        const std::string code = "code-" + std::to_string(nextId_++);
        codes_[code] = {param("code_challenge"), redirect};
        response.set_redirect(redirect + "?code=" + code + "&state=" + param("state"));
    });
    server.Post("/token", [this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex_);
        count("token", request);
        if (request.target != "/token") note("the token request has a query");
        if (request.get_header_value("Content-Type") != "application/x-www-form-urlencoded") note("the token request is not a form");
        if (request.has_header("Authorization")) note("the token request carries an Authorization header");
        if (request.get_param_value("client_id") != clientId_) note("the token request names another client");
        if (request.get_param_value("client_secret") != clientSecret_) note("the token request without the client secret");
        if (scripted("token", response)) return;
        if (request.get_param_value("grant_type") == "authorization_code") {
            const auto found = codes_.find(request.get_param_value("code"));
            if (found == codes_.end() || request.get_param_value("redirect_uri") != found->second.second ||
                DropboxFake::challengeOf(request.get_param_value("code_verifier")) != found->second.first) {
                if (found != codes_.end()) note("token: the verifier or redirect does not match the code's");
                answerJSON(response, 400, Json{{"error", "invalid_grant"}});
                return;
            }
            codes_.erase(found);
            accessToken_ = "live-" + std::to_string(++issued_);
            refreshToken_ = "refresh-" + std::to_string(issued_);
            expired_ = false;
            answerJSON(response, 200, Json{{"access_token", accessToken_}, {"expires_in", 3599}, {"refresh_token", refreshToken_},
                                           {"scope", "https://www.googleapis.com/auth/drive.file"}, {"token_type", "Bearer"}});
            return;
        }
        if (request.get_param_value("grant_type") != "refresh_token" || refreshToken_.empty() ||
            request.get_param_value("refresh_token") != refreshToken_) {
            answerJSON(response, 400, Json{{"error", "invalid_grant"}, {"error_description", "Token has been expired or revoked."}});
            return;
        }
        accessToken_ = "live-" + std::to_string(++issued_);
        expired_ = false;
        answerJSON(response, 200, Json{{"access_token", accessToken_}, {"expires_in", 3599}, {"token_type", "Bearer"}});
    });
    server.Get("/drive/v3/about", [this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex_);
        count("about", request);
        if (!authorised("about", request, response) || scripted("about", response)) return;
        if (request.get_param_value("fields") != "user(emailAddress)") note("about: the fields " + request.get_param_value("fields"));
        answerJSON(response, 200, Json{{"user", {{"emailAddress", email_}}}});
    });
    server.Get("/drive/v3/files", [this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex_);
        count("files.list", request);
        if (!authorised("files.list", request, response) || scripted("files.list", response)) return;
        bool applied = false;
        if (dropped("files.list", applied)) {
            response.set_content_provider(1, "application/json", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
            return;
        }
        list(request, response);
    });
    server.Post("/drive/v3/files", [this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex_);
        count("files.create", request);
        if (!authorised("files.create", request, response) || scripted("files.create", response)) return;
        bool applied = false;
        if (dropped("files.create", applied)) {
            if (applied) create(request, response);
            response = httplib::Response();
            response.set_content_provider(1, "application/json", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
            return;
        }
        create(request, response);
    });
    const auto fileHandler = [this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex_);
        fileRoute(request.matches[1], request, response);
    };
    server.Get(R"(/drive/v3/files/([^/]+))", fileHandler);
    server.Delete(R"(/drive/v3/files/([^/]+))", fileHandler);
    server.Post("/upload/drive/v3/files", [this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex_);
        count("upload.start", request);
        if (!authorised("upload.start", request, response) || scripted("upload.start", response)) return;
        startUpload(request, response);
    });
    // Chunk bodies are read here, so that a connection can drop part way through one.
    server.Put("/upload/drive/v3/files",
               [this](const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader) {
                   std::size_t cut = 0;
                   const bool status = request.get_header_value("Content-Range").rfind("bytes */", 0) == 0;
                   if (!status) {
                       std::lock_guard lock(mutex_);
                       std::swap(cut, chunkDropAfter_);
                   }
                   std::string body;
                   reader([&](const char* data, std::size_t length) {
                       body.append(data, length);
                       return cut == 0 || body.size() < cut;
                   });
                   std::lock_guard lock(mutex_);
                   chunk(request, body, cut > 0, response);
               });
    server.set_error_handler([this](const httplib::Request& request, httplib::Response& response) {
        if (response.status == 404 && response.body.empty()) {
            std::lock_guard lock(mutex_);
            note("no such endpoint: " + request.method + " " + request.path);
        }
    });
    server_.start();
}

GoogleDriveFake::~GoogleDriveFake() { server_.stop(); }

void GoogleDriveFake::note(const std::string& violation) { violations_.push_back(violation); }

void GoogleDriveFake::count(const std::string& route, const httplib::Request& request) {
    targets_.push_back(request.target);
    ++counts_[route];
    if (!expireBefore_.empty() && expireBefore_ == route) {
        expireBefore_.clear();
        expired_ = true;
    }
}

bool GoogleDriveFake::authorised(const std::string& route, const httplib::Request& request, httplib::Response& response) {
    for (const char* secret : {"access_token", "key", "token"})
        if (request.has_param(secret)) note(route + ": a credential in the query");
    const std::string header = request.get_header_value("Authorization");
    if (header.rfind("Bearer ", 0) != 0) {
        note(route + ": a call without a bearer token");
        answerError(response, 401, "required", "Login Required.");
        return false;
    }
    if (header.substr(7) != accessToken_ || expired_) {
        answerError(response, 401, "authError", "Invalid Credentials");
        return false;
    }
    return true;
}

bool GoogleDriveFake::scripted(const std::string& route, httplib::Response& response) {
    auto found = failures_.find(route);
    if (found == failures_.end() || found->second.times == 0) return false;
    --found->second.times;
    if (found->second.status == 429) {
        if (found->second.retryAfter > 0) response.set_header("Retry-After", std::to_string(found->second.retryAfter));
        answerError(response, 429, "rateLimitExceeded", "Rate Limit Exceeded");
    } else if (found->second.status >= 500) {
        answerError(response, found->second.status, "backendError", "Backend Error");
    } else {
        answerError(response, found->second.status, "forbidden", "The request was refused.");
    }
    return true;
}

bool GoogleDriveFake::dropped(const std::string& route, bool& applied) {
    const auto found = dropAnswers_.find(route);
    if (found == dropAnswers_.end()) return false;
    applied = found->second;
    dropAnswers_.erase(found);
    return true;
}

std::string GoogleDriveFake::nextTime() {
    const int n = clock_++;
    char text[40];
    std::snprintf(text, sizeof text, "2026-12-14T%02d:%02d:%02d.000Z", 10 + n / 3600, (n / 60) % 60, n % 60);
    return text;
}

std::size_t GoogleDriveFake::used() const {
    std::size_t total = 0;
    for (const auto& [id, file] : files_) total += file.bytes.size();
    return total;
}

Json GoogleDriveFake::describe(const File& file, const std::string& fields) const {
    Json out = Json::object();
    for (const auto& member : memberList(fields)) {
        if (member == "id") out["id"] = file.id;
        else if (member == "name") out["name"] = file.name;
        else if (member == "mimeType") out["mimeType"] = file.mimeType;
        else if (member == "trashed") out["trashed"] = file.trashed;
        else if (member == "createdTime") out["createdTime"] = file.createdTime;
        else if (member == "parents") out["parents"] = file.parents;
        else if (member == "size") {
            if (file.mimeType != kFolderType) out["size"] = std::to_string(file.bytes.size());
        } else if (member == "md5Checksum") {
            if (file.mimeType != kFolderType) out["md5Checksum"] = md5(file.bytes);
        }
    }
    return out;
}

void GoogleDriveFake::list(const httplib::Request& request, httplib::Response& response) {
    const std::string fields = request.get_param_value("fields");
    if (fields.rfind("nextPageToken, files(", 0) != 0) note("files.list: the fields " + fields);
    std::vector<std::string> ids;
    if (request.has_param("pageToken")) {
        const auto found = pages_.find(request.get_param_value("pageToken"));
        if (found == pages_.end()) {
            note("files.list: a page token the fake never gave");
            return answerError(response, 400, "invalid", "Invalid Value");
        }
        ids = std::move(found->second);
        pages_.erase(found);
    } else {
        if (request.get_param_value("spaces") != "drive") note("files.list: spaces " + request.get_param_value("spaces"));
        if (request.get_param_value("corpora") != "user") note("files.list: corpora " + request.get_param_value("corpora"));
        const std::string q = request.get_param_value("q");
        queries_.push_back(q);
        std::string error;
        const auto clauses = parseQuery(q, error);
        if (!clauses) {
            note("files.list: " + error + " in " + q);
            return answerError(response, 400, "invalid", "Invalid Value");
        }
        for (const auto& id : order_)
            if (matches(files_.at(id), *clauses)) ids.push_back(id);
        const std::string orderBy = request.get_param_value("orderBy");
        if (orderBy == "createdTime" || orderBy == "createdTime desc") {
            std::stable_sort(ids.begin(), ids.end(), [&](const auto& a, const auto& b) {
                return orderBy == "createdTime" ? files_.at(a).createdTime < files_.at(b).createdTime
                                                : files_.at(a).createdTime > files_.at(b).createdTime;
            });
        } else if (!orderBy.empty()) {
            note("files.list: orderBy " + orderBy);
        }
    }
    Json page = Json::array();
    const std::size_t take = std::min<std::size_t>(ids.size(), static_cast<std::size_t>(pageSize_));
    for (std::size_t n = 0; n < take; ++n) page.push_back(describe(files_.at(ids[n]), fields));
    ids.erase(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(take));
    Json body{{"files", page}};
    if (!ids.empty()) {
        const std::string token = "page-" + std::to_string(nextPage_++);
        pages_[token] = std::move(ids);
        body["nextPageToken"] = token;
    }
    answerJSON(response, 200, body);
}

void GoogleDriveFake::create(const httplib::Request& request, httplib::Response& response) {
    const Json body = Json::parse(request.body, nullptr, false);
    if (request.get_header_value("Content-Type").rfind("application/json", 0) != 0) note("files.create: the body is not marked JSON");
    if (!body.is_object() || !body.contains("name") || !body["name"].is_string()) {
        note("files.create: no name");
        return answerError(response, 400, "required", "Required");
    }
    if (body.value("mimeType", "") != kFolderType) note("files.create: something else than a folder, without content");
    if (body.contains("parents")) note("files.create: the folder is not at the top");
    File folder{"", body["name"].get<std::string>(), kFolderType, "", {}, email_, false, nextTime()};
    folder.id = "id" + std::to_string(nextId_++);
    files_[folder.id] = folder;
    order_.push_back(folder.id);
    answerJSON(response, 200, describe(folder, request.get_param_value("fields")));
}

void GoogleDriveFake::fileRoute(const std::string& id, const httplib::Request& request, httplib::Response& response) {
    const bool media = request.get_param_value("alt") == "media";
    const std::string route = request.method == "DELETE" ? "files.delete" : media ? "files.download" : "files.get";
    count(route, request);
    if (!authorised(route, request, response) || scripted(route, response)) return;
    bool applied = false;
    const bool drop = dropped(route, applied);
    const auto found = files_.find(id);
    if (found == files_.end() || (drop && !applied)) {
        if (drop) {
            response.set_content_provider(1, "application/json", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
            return;
        }
        return answerError(response, 404, "notFound", "File not found: " + id + ".");
    }
    if (route == "files.delete") {
        if (found->second.mimeType == kFolderType) note("files.delete: a folder");
        files_.erase(found);
        order_.erase(std::find(order_.begin(), order_.end(), id));
        response.status = 204;
    } else if (route == "files.get") {
        answerJSON(response, 200, describe(found->second, request.get_param_value("fields")));
    } else {
        const std::string bytes = found->second.bytes;
        if (downloadDropAfter_ > 0 && !request.has_header("Range")) {
            const std::size_t cut = std::min(downloadDropAfter_, bytes.size());
            downloadDropAfter_ = 0;
            response.set_content_provider(bytes.size(), "application/octet-stream",
                                          [bytes, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                              if (offset >= cut) return false;
                                              sink.write(bytes.data(), cut);
                                              return true;
                                          });
            return;
        }
        response.set_content(bytes, "application/octet-stream");
    }
    if (drop) {
        response = httplib::Response();
        response.set_content_provider(1, "application/json", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    }
}

void GoogleDriveFake::startUpload(const httplib::Request& request, httplib::Response& response) {
    if (request.get_param_value("uploadType") != "resumable") note("upload: not resumable");
    const Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("name") || !body["name"].is_string()) {
        note("upload: no name");
        return answerError(response, 400, "required", "Required");
    }
    Session session;
    session.name = body["name"].get<std::string>();
    session.mimeType = body.value("mimeType", "");
    if (session.mimeType != request.get_header_value("X-Upload-Content-Type")) note("upload: two types");
    if (body.contains("parents")) {
        if (!body["parents"].is_array() || body["parents"].size() != 1 || !body["parents"][0].is_string()) note("upload: parents");
        else session.parent = body["parents"][0].get<std::string>();
        const auto parent = files_.find(session.parent);
        if (parent == files_.end() || parent->second.mimeType != kFolderType) {
            note("upload: into no folder");
            return answerError(response, 404, "notFound", "File not found: " + session.parent + ".");
        }
    }
    const std::string length = request.get_header_value("X-Upload-Content-Length");
    if (length.empty() || length.find_first_not_of("0123456789") != std::string::npos) {
        note("upload: no X-Upload-Content-Length");
        return answerError(response, 400, "required", "Required");
    }
    session.total = std::stoull(length);
    if (used() + session.total > quota_)
        return answerError(response, 403, "storageQuotaExceeded", "The user's Drive storage quota has been exceeded.");
    const std::string id = "up" + std::to_string(nextSession_++);
    sessions_[id] = session;
    response.set_header("Location", server_.url("/upload/drive/v3/files?uploadType=resumable&upload_id=" + id));
    response.status = 200;
}

void GoogleDriveFake::chunk(const httplib::Request& request, const std::string& body, bool cut, httplib::Response& response) {
    const std::string range = request.get_header_value("Content-Range");
    const bool status = range.rfind("bytes */", 0) == 0 && body.empty() && !cut;
    const std::string route = status ? "upload.status" : "upload.chunk";
    count(route, request);
    if (!authorised(route, request, response)) return;
    const auto found = sessions_.find(request.get_param_value("upload_id"));
    if (found == sessions_.end()) {
        note(route + ": no such session");
        return answerError(response, 404, "notFound", "No such upload");
    }
    Session& session = found->second;
    const auto answerRange = [&] {
        response.status = 308;
        if (!session.bytes.empty()) response.set_header("Range", "bytes=0-" + std::to_string(session.bytes.size() - 1));
    };
    const auto finish = [&] {
        File file{"", session.name, session.mimeType, session.bytes, {}, email_, false, nextTime()};
        if (!session.parent.empty()) file.parents = {session.parent};
        if (damageNext_ && !file.bytes.empty()) {
            damageNext_ = false;
            file.bytes.back() = static_cast<char>(file.bytes.back() ^ 0x5a);
        }
        file.id = "id" + std::to_string(nextId_++);
        files_[file.id] = file;
        order_.push_back(file.id);
        const std::string fields = request.get_param_value("fields");
        sessions_.erase(found);
        answerJSON(response, 200, describe(file, "id, name, mimeType, size, md5Checksum, trashed, createdTime, parents"));
        (void)fields;
    };
    if (status) {
        if (range != "bytes */" + std::to_string(session.total)) note("upload.status: the total " + range);
        if (session.bytes.size() == session.total && session.total > 0) return finish();
        return answerRange();
    }
    if (cut) {
        // What arrived is kept as far as whole quanta go; no answer comes.
        chunkSizes_.push_back(body.size());
        const std::size_t kept = body.size() / kQuantum * kQuantum;
        if (kept > 0) session.bytes += body.substr(0, kept);
        response.set_content_provider(1, "application/json", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
        return;
    }
    if (scripted(route, response)) return;
    std::size_t first = 0, last = 0, total = 0;
    if (std::sscanf(range.c_str(), "bytes %zu-%zu/%zu", &first, &last, &total) != 3 || last < first) {
        note("upload.chunk: a Content-Range of " + range);
        return answerError(response, 400, "badContent", "Bad Content-Range");
    }
    chunkSizes_.push_back(body.size());
    if (total != session.total) note("upload.chunk: another total " + range);
    if (body.size() != last - first + 1) note("upload.chunk: a body of another length than " + range);
    if (first != session.bytes.size()) {
        note("upload.chunk: starts at " + std::to_string(first) + ", the session holds " + std::to_string(session.bytes.size()));
        return answerRange();
    }
    const bool final = last + 1 == session.total;
    if (!final && body.size() % kQuantum != 0) note("upload.chunk: a chunk that is no multiple of 256 KiB");
    session.bytes += body;
    if (final) return finish();
    answerRange();
}

std::string GoogleDriveFake::md5(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int n = 0; n < length; ++n) {
        out += kHex[digest[n] >> 4];
        out += kHex[digest[n] & 15];
    }
    return out;
}

std::string GoogleDriveFake::email() const {
    std::lock_guard lock(mutex_);
    return email_;
}

void GoogleDriveFake::setEmail(const std::string& email) {
    std::lock_guard lock(mutex_);
    email_ = email;
}

void GoogleDriveFake::setClientSecret(const std::string& secret) {
    std::lock_guard lock(mutex_);
    clientSecret_ = secret;
}

void GoogleDriveFake::link(const std::string& accessToken, const std::string& refreshToken) {
    std::lock_guard lock(mutex_);
    accessToken_ = accessToken;
    refreshToken_ = refreshToken;
    expired_ = false;
}

void GoogleDriveFake::expireAccessToken() {
    std::lock_guard lock(mutex_);
    expired_ = true;
}

void GoogleDriveFake::expireBefore(const std::string& route) {
    std::lock_guard lock(mutex_);
    expireBefore_ = route;
}

void GoogleDriveFake::refuseRefresh() {
    std::lock_guard lock(mutex_);
    refreshToken_ = "refused";
}

std::string GoogleDriveFake::liveToken() const {
    std::lock_guard lock(mutex_);
    return accessToken_;
}

std::string GoogleDriveFake::put(File file) {
    std::lock_guard lock(mutex_);
    file.id = "id" + std::to_string(nextId_++);
    if (file.owner.empty()) file.owner = email_;
    if (file.createdTime.empty()) file.createdTime = nextTime();
    files_[file.id] = file;
    order_.push_back(file.id);
    return file.id;
}

std::string GoogleDriveFake::putFolder(const std::string& name, bool trashed, const std::string& createdTime) {
    return put(File{"", name, kFolderType, "", {}, "", trashed, createdTime});
}

std::string GoogleDriveFake::putFile(const std::string& name, const std::string& bytes, const std::string& parent, bool trashed,
                                     const std::string& createdTime) {
    return put(File{"", name, "application/x-zip", bytes, {parent}, "", trashed, createdTime});
}

std::map<std::string, GoogleDriveFake::File> GoogleDriveFake::files() const {
    std::lock_guard lock(mutex_);
    return files_;
}

std::map<std::string, std::string> GoogleDriveFake::filesIn(const std::string& folderId) const {
    std::lock_guard lock(mutex_);
    std::map<std::string, std::string> out;
    for (const auto& [id, file] : files_)
        if (file.mimeType != kFolderType && std::find(file.parents.begin(), file.parents.end(), folderId) != file.parents.end())
            out[file.name] = file.bytes;
    return out;
}

std::vector<std::string> GoogleDriveFake::foldersNamed(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& id : order_) {
        const auto& file = files_.at(id);
        if (file.mimeType == kFolderType && file.name == name && !file.trashed) out.push_back(id);
    }
    return out;
}

void GoogleDriveFake::removeAll() {
    std::lock_guard lock(mutex_);
    files_.clear();
    order_.clear();
    sessions_.clear();
}

void GoogleDriveFake::setPageSize(int files) {
    std::lock_guard lock(mutex_);
    pageSize_ = std::max(1, files);
}

void GoogleDriveFake::failNext(const std::string& route, int status, int times, int retryAfter) {
    std::lock_guard lock(mutex_);
    failures_[route] = Failure{status, times, retryAfter};
}

void GoogleDriveFake::dropNextAnswer(const std::string& route, bool applied) {
    std::lock_guard lock(mutex_);
    dropAnswers_[route] = applied;
}

void GoogleDriveFake::dropNextChunkAfter(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    chunkDropAfter_ = bytes;
}

void GoogleDriveFake::dropNextDownloadAfter(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    downloadDropAfter_ = bytes;
}

void GoogleDriveFake::damageNextUpload() {
    std::lock_guard lock(mutex_);
    damageNext_ = true;
}

void GoogleDriveFake::setQuota(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    quota_ = bytes;
}

std::vector<std::string> GoogleDriveFake::violations() const {
    std::lock_guard lock(mutex_);
    return violations_;
}

std::vector<std::string> GoogleDriveFake::requestedTargets() const {
    std::lock_guard lock(mutex_);
    return targets_;
}

std::vector<std::string> GoogleDriveFake::queries() const {
    std::lock_guard lock(mutex_);
    return queries_;
}

int GoogleDriveFake::requests(const std::string& route) const {
    std::lock_guard lock(mutex_);
    const auto found = counts_.find(route);
    return found == counts_.end() ? 0 : found->second;
}

std::vector<std::size_t> GoogleDriveFake::chunkSizes() const {
    std::lock_guard lock(mutex_);
    return chunkSizes_;
}

}  // namespace testsupport
