/*
 * Carries one Dropbox sign-in from its start to a single outcome. start keeps the screen and the
 * callback, asks the client to authorise and, when that works, waits for one of two notifications,
 * linked or cancelled, with pending_ true meanwhile. The one that arrives first calls end, which
 * drops both observers, and only then is the callback run.
 */
#include "app/backup/MoodDropboxLink.h"

#include "app/core/MoodAppDelegate.h"
#include "app/core/MoodViewController.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/StringsTable.h"
#include "platform/services/DropboxClient.h"

namespace {
void attention(const std::weak_ptr<MoodViewController>& weak, const std::string& message) {
    if (auto screen = weak.lock())
        screen->showAlert(foundation::localizedString("Attention!"), message, foundation::localizedString("OK"));
}
}  // namespace

bool MoodDropboxLink::start(const std::shared_ptr<MoodViewController>& screen, Ended ended) {
    screen_ = screen;
    ended_ = std::move(ended);
    auto delegate = MoodAppDelegate::sharedDelegate();
    if (delegate) delegate->setIsDropboxTryConnect(true);
    std::string reason;
    if (!services::DropboxClient::shared().authorise(&reason)) {
        if (delegate) delegate->setIsDropboxTryConnect(false);
        foundation::logWarning("MoodDropboxLink", reason);
        attention(screen_, reason);
        end();
        return false;
    }
    pending_ = true;
    auto center = foundation::NotificationCenter::defaultCenter();
    // The observers belong to this object, which the screen owns: they die with it.
    linkedObserver_ = center->addObserver(kDropboxLinkedNotification, [this](const foundation::Notification&) {
        if (!pending_) return;
        // end clears ended_, so the callback is moved out first. It runs after end, so a callback
        // that calls start again keeps its new observers and pending_ instead of having them
        // wiped.
        auto then = std::move(ended_);
        end();
        if (then && !screen_.expired()) then(true);
    });
    cancelledObserver_ = center->addObserver(kDropboxLinkCanceledNotification, [this](const foundation::Notification&) {
        if (!pending_) return;
        const std::string failure = services::DropboxClient::shared().lastLinkError();
        auto weak = screen_;
        auto then = std::move(ended_);
        end();
        if (!failure.empty()) attention(weak, failure);
        if (then && !weak.expired()) then(false);
    });
    return true;
}

void MoodDropboxLink::end() {
    pending_ = false;
    ended_ = nullptr;
    linkedObserver_ = {};
    cancelledObserver_ = {};
}
