#include "platform/services/DropboxClient.h"

#include <map>

#include <nlohmann/json.hpp>

#include "platform/foundation/Log.h"
#include "platform/foundation/Queue.h"
#include "platform/foundation/String.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/ServiceSettings.h"

namespace services {

namespace {

constexpr const char* kLinkedAppKeySetting = "DropboxLinkedAppKey";

// "a=1&b=2" from the fragment, else the query.
std::map<std::string, std::string> parameters(std::string_view rest) {
    std::size_t start = rest.find('#');
    if (start == std::string_view::npos) start = rest.find('?');
    std::map<std::string, std::string> result;
    if (start == std::string_view::npos) return result;
    std::string_view list = rest.substr(start + 1);
    while (!list.empty()) {
        std::size_t amp = list.find('&');
        std::string_view pair = list.substr(0, amp);
        list = amp == std::string_view::npos ? std::string_view() : list.substr(amp + 1);
        std::size_t eq = pair.find('=');
        if (eq == std::string_view::npos) continue;
        result.emplace(foundation::percentDecoded(pair.substr(0, eq), true),
                       foundation::percentDecoded(pair.substr(eq + 1), true));
    }
    return result;
}

}  // namespace

DropboxClient& DropboxClient::shared() {
    static DropboxClient client;
    return client;
}

void DropboxClient::setup(const std::string& appKey) {
    appKey_ = appKey;
    setUp_ = true;
    token_.reset();
    auto linkedKey = foundation::UserDefaults::standard()->stringForKey(kLinkedAppKeySetting);
    linked_ = !appKey.empty() && linkedKey == appKey;
}

void DropboxClient::unlinkAndResetClients() {
    linked_ = false;
    token_.reset();
    foundation::UserDefaults::standard()->removeObjectForKey(kLinkedAppKeySetting);
    foundation::UserDefaults::standard()->synchronize();
}

bool DropboxClient::isRedirectURL(const std::string& url) const {
    return setUp_ && !appKey_.empty() && url.rfind("db-" + appKey_ + "://", 0) == 0;
}

std::optional<DropboxAuthResult> DropboxClient::handleRedirectURL(const std::string& url) {
    if (!isRedirectURL(url)) return std::nullopt;
    std::string_view rest = std::string_view(url).substr(3 + appKey_.size() + 3);
    std::string_view path = rest.substr(0, rest.find_first_of("?#"));
    auto params = parameters(rest);

    auto token = params.find("access_token");
    if (token != params.end() && !token->second.empty()) {
        token_ = token->second;
        linked_ = true;
        foundation::UserDefaults::standard()->setObject(kLinkedAppKeySetting, foundation::Value(appKey_));
        foundation::UserDefaults::standard()->synchronize();
        return DropboxAuthResult{DropboxAuthResultType::Success, ""};
    }
    auto error = params.find("error");
    bool cancelPath = path.size() >= 6 && path.substr(path.size() - 6) == "cancel";
    if (cancelPath || (error != params.end() && error->second == "access_denied")) {
        return DropboxAuthResult{DropboxAuthResultType::Cancel, ""};
    }
    std::string description = "The sign-in did not answer with an account";
    if (error != params.end()) {
        auto text = params.find("error_description");
        description = text != params.end() && !text->second.empty() ? text->second : error->second;
    }
    foundation::logWarning("Dropbox", "sign-in failed: " + description);
    return DropboxAuthResult{DropboxAuthResultType::Error, description};
}

void DropboxClient::currentAccount(DropboxAccountCompletion completion) {
    auto onMain = [completion](std::optional<DropboxAccount> account, std::optional<foundation::Error> error) {
        foundation::Queue::main()->async([completion, account = std::move(account), error = std::move(error)] {
            if (completion) completion(account, error);
        });
    };
    const bool sessionLinked = session_ && session_->isLinked();
    if (!linked_ && !sessionLinked)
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
struct ListWalk {
    std::vector<DropboxMetadata> entries;
    std::shared_ptr<ServiceTask> task;
    DropboxClient::ListCompletion completion;
};

void listPage(const std::shared_ptr<OAuthSession>& session, const std::shared_ptr<ListWalk>& walk, HttpRequest request) {
    std::weak_ptr<OAuthSession> weak = session;
    auto step = session->send(request, [weak, walk](const HttpResponse& response, const std::optional<foundation::Error>& error) {
        if (walk->task->isCancelled()) return;
        if (error || response.status != 200) return walk->completion(std::nullopt, dropboxError(response, error));
        foundation::Error decodeError;
        auto page = decodeDropboxListPage(response.body, &decodeError);
        if (!page) return walk->completion(std::nullopt, decodeError);
        for (auto& entry : page->entries) walk->entries.push_back(std::move(entry));
        auto live = weak.lock();
        if (!page->hasMore || !live) return walk->completion(walk->entries, std::nullopt);
        nlohmann::json next{{"cursor", page->cursor}};
        listPage(live, walk, DropboxClient::rpc("files/list_folder/continue", next.dump()));
    });
    walk->task->setCurrent(step);
}
}  // namespace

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

void FakeDropboxAccountSource::fetchCurrentAccount(DropboxAccountCompletion completion) {
    ++requests_;
    if (holds_) {
        pending_.push_back(std::move(completion));
        return;
    }
    answer(completion);
}

void FakeDropboxAccountSource::answerPending() {
    auto pending = std::move(pending_);
    pending_.clear();
    for (const auto& completion : pending) answer(completion);
}

void FakeDropboxAccountSource::answer(const DropboxAccountCompletion& completion) const {
    if (error_) return completion(std::nullopt, error_);
    completion(DropboxAccount{name_}, std::nullopt);
}

void DropboxClient::reset() {
    accountSource_.reset();
    session_.reset();
    appKey_.clear();
    setUp_ = false;
    linked_ = false;
    token_.reset();
}

}  // namespace services
