#include "tests/support/http/DropboxFake.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace testsupport {
namespace {

using Json = nlohmann::json;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

void answerJSON(httplib::Response& response, int status, const Json& body) {
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

void answerError(httplib::Response& response, int status, const std::string& summary, const std::string& tag) {
    answerJSON(response, status, Json{{"error_summary", summary}, {"error", {{".tag", tag}}}});
}

}  // namespace

DropboxFake::DropboxFake(std::string appKey) : appKey_(std::move(appKey)) {
    auto& server = server_.server();
    server.Post("/oauth2/token", [this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex_);
        targets_.push_back(request.target);
        ++counts_["oauth2/token"];
        if (request.target != "/oauth2/token") note("the token request has a query: " + request.target);
        if (request.get_header_value("Content-Type") != "application/x-www-form-urlencoded")
            note("the token request is not a form");
        if (scriptedFailure("oauth2/token", response)) return;
        if (request.get_param_value("client_id") != appKey_) note("the token request names another app");
        if (request.has_header("Authorization")) note("the token request carries an Authorization header");
        if (request.get_param_value("grant_type") != "refresh_token" || refreshToken_.empty() ||
            request.get_param_value("refresh_token") != refreshToken_) {
            answerJSON(response, 400, Json{{"error", "invalid_grant"}, {"error_description", "refresh token is invalid"}});
            return;
        }
        accessToken_ = "live-" + std::to_string(++issued_);
        expired_ = false;
        answerJSON(response, 200, Json{{"access_token", accessToken_}, {"token_type", "bearer"}, {"expires_in", 14400}});
    });
    server.Post(R"(/2/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex_);
        targets_.push_back(request.target);
        const std::string route = request.matches[1];
        ++counts_[route];
        if (request.target.find('?') != std::string::npos) note(route + ": a query on an API call: " + request.target);
        if (request.has_header("Dropbox-API-Arg")) {
            const std::string arg = request.get_header_value("Dropbox-API-Arg");
            if (std::any_of(arg.begin(), arg.end(), [](unsigned char c) { return c >= 0x7f || c < 0x20; }))
                note(route + ": Dropbox-API-Arg is not ASCII");
        }
        if (!authorised(request, response)) return;
        if (scriptedFailure(route, response)) return;
        rpc(route, request, response);
    });
    server.set_error_handler([this](const httplib::Request& request, httplib::Response& response) {
        if (response.status == 404) {
            std::lock_guard lock(mutex_);
            note("no such endpoint: " + request.method + " " + request.path);
        }
    });
    server_.start();
}

DropboxFake::~DropboxFake() { server_.stop(); }

void DropboxFake::note(const std::string& violation) { violations_.push_back(violation); }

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

bool DropboxFake::scriptedFailure(const std::string& route, httplib::Response& response) {
    auto found = failures_.find(route);
    if (found == failures_.end() || found->second.times == 0) return false;
    --found->second.times;
    if (found->second.status == 429 && found->second.retryAfter > 0)
        response.set_header("Retry-After", std::to_string(found->second.retryAfter));
    answerError(response, found->second.status, "too_many_requests/", "too_many_requests");
    if (found->second.status >= 500) response.set_content("Internal Server Error", "text/plain");
    return true;
}

void DropboxFake::rpc(const std::string& route, const httplib::Request& request, httplib::Response& response) {
    if (request.get_header_value("Content-Type") != "application/json") note(route + ": the body is not marked JSON");
    const Json body = Json::parse(request.body, nullptr, false);
    if (body.is_discarded()) {
        note(route + ": the body is not JSON");
        response.status = 400;
        response.set_content("Error in call: could not decode input as JSON", "text/plain");
        return;
    }
    const auto entryOf = [this](const std::string& key) {
        const File& file = files_.at(key);
        return Json{{".tag", "file"},           {"name", file.name},
                    {"path_lower", key},        {"path_display", "/" + file.name},
                    {"id", "id:" + key},        {"client_modified", file.serverModified},
                    {"server_modified", file.serverModified}, {"rev", "015"},
                    {"size", file.bytes.size()}};
    };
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
        if (body["path"] != "") {
            answerError(response, 409, "path/not_found/", "path");
            return;
        }
        std::vector<std::string> keys;
        for (const auto& [key, file] : files_) keys.push_back(key);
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
        cursors_.erase(cursor);
        page(std::move(keys));
    } else if (route == "auth/token/revoke") {
        if (!body.is_null()) note(route + ": takes no arguments");
        revoked_ = true;
        refreshToken_.clear();
        answerJSON(response, 200, nullptr);
    } else {
        note("an unknown route: " + route);
        response.status = 400;
        response.set_content("Unknown API function: " + route, "text/plain");
    }
}

void DropboxFake::link(const std::string& accessToken, const std::string& refreshToken) {
    std::lock_guard lock(mutex_);
    accessToken_ = accessToken;
    refreshToken_ = refreshToken;
    expired_ = revoked_ = false;
}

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

void DropboxFake::putFile(const std::string& name, const std::string& bytes, const std::string& serverModified) {
    std::lock_guard lock(mutex_);
    files_["/" + lower(name)] = File{name, bytes, serverModified};
}

std::map<std::string, DropboxFake::File> DropboxFake::files() const {
    std::lock_guard lock(mutex_);
    return files_;
}

void DropboxFake::setPageSize(int entries) {
    std::lock_guard lock(mutex_);
    pageSize_ = std::max(1, entries);
}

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

int DropboxFake::requests(const std::string& route) const {
    std::lock_guard lock(mutex_);
    const auto found = counts_.find(route);
    return found == counts_.end() ? 0 : found->second;
}

}  // namespace testsupport
