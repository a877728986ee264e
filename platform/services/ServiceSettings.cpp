#include "platform/services/ServiceSettings.h"

#include <algorithm>

#include "platform/foundation/Queue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/ShareTargets.h"
#include "platform/ui/ActivityViewController.h"

namespace services {

namespace {

std::string setting(const char* key) {
    return foundation::UserDefaults::standard()->stringForKey(key).value_or("");
}

}  // namespace

std::string ServiceSettings::placeSearchAPIKey() { return setting(kPlaceSearchAPIKeySetting); }
std::string ServiceSettings::signInClientIdentifier() { return setting(kSignInClientIdentifierSetting); }
std::string ServiceSettings::socialNetworkAppIdentifier() { return setting(kSocialNetworkAppIdentifierSetting); }
std::string ServiceSettings::dropboxAppKey() { return setting(kDropboxAppKeySetting); }

void ConfiguredClient::configure(const std::string& identifier) {
    std::lock_guard lock(mutex_);
    identifier_ = identifier;
}

bool ConfiguredClient::isConfigured() const {
    std::lock_guard lock(mutex_);
    return identifier_.has_value();
}

std::string ConfiguredClient::identifier() const {
    std::lock_guard lock(mutex_);
    return identifier_.value_or("");
}

void ConfiguredClient::reset() {
    std::lock_guard lock(mutex_);
    identifier_.reset();
}

PlaceSearchClient& PlaceSearchClient::shared() {
    static PlaceSearchClient client;
    return client;
}

SignInClient& SignInClient::shared() {
    static SignInClient client;
    return client;
}

SocialNetworkClient& SocialNetworkClient::shared() {
    static SocialNetworkClient client;
    return client;
}

void SocialNetworkClient::configure(const std::string& appIdentifier, const foundation::Dictionary&) {
    ConfiguredClient::configure(appIdentifier);
}

bool SocialNetworkClient::handleOpenURL(const std::string& url, const foundation::Dictionary&) {
    std::string appIdentifier = identifier();
    if (appIdentifier.empty()) return false;
    return url.rfind("fb" + appIdentifier + "://authorize", 0) == 0;
}

void SocialNetworkClient::showShareDialog(const std::shared_ptr<ui::ViewController>& from, const ShareLinkContent& content,
                                          SocialShareCompletion completion) {
    shareDialog()->show(from, content, std::move(completion));
}

void SocialNetworkClient::setShareDialog(std::shared_ptr<SocialShareDialog> dialog) {
    std::lock_guard lock(dialogMutex_);
    dialog_ = std::move(dialog);
}

std::shared_ptr<SocialShareDialog> SocialNetworkClient::shareDialog() {
    std::lock_guard lock(dialogMutex_);
    if (!dialog_) dialog_ = std::make_shared<ActivityShareDialog>();
    return dialog_;
}

void ActivityShareDialog::show(const std::shared_ptr<ui::ViewController>& from, const ShareLinkContent& content,
                               SocialShareCompletion completion) {
    if (!from) return;
    auto sheet = std::make_shared<ui::ActivityViewController>(std::vector<ui::ActivityItem>{content.quote, content.url},
                                                              std::vector<std::shared_ptr<ui::Activity>>{});
    sheet->setSystemActivities(systemShareActivities());
    sheet->setCompletionWithItemsHandler([completion](const std::optional<ui::ActivityType>& type, bool completed) {
        if (!completion) return;
        if (!type) completion(SocialShareResult::Cancelled, 0);
        else if (completed) completion(SocialShareResult::Completed, 0);
        else completion(SocialShareResult::Failed, kSocialShareActivityFailed);
    });
    from->presentViewController(sheet, true);
}

void FakeSocialShareDialog::show(const std::shared_ptr<ui::ViewController>&, const ShareLinkContent& content,
                                 SocialShareCompletion completion) {
    const auto answer = answers_[std::min(shown_.size(), answers_.size() - 1)];
    shown_.push_back(content);
    foundation::Queue::main()->async([completion, answer] {
        if (completion) completion(answer.first, answer.second);
    });
}

}  // namespace services
