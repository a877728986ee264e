#pragma once
#include <functional>
#include <memory>

#include "platform/foundation/NotificationCenter.h"

class MoodViewController;

// A screen's Dropbox link attempt: starts the sign-in, tells the delegate that the app may go to the
// background for it, and says "Attention!" on the screen when the link cannot start (no app key) or fails
// (the redirect port taken, the browser missing, the code refused). A user's cancel is silent. The screen is
// held weakly; a link that ends after the screen went touches nothing.
class MoodDropboxLink {
public:
    // Called on the main queue when the attempt ends: true once the account is linked, false when it was
    // cancelled or failed (after the alert).
    using Ended = std::function<void(bool linked)>;

    // False when the link could not start (the alert is up then; `ended` is not called).
    bool start(const std::shared_ptr<MoodViewController>& screen, Ended ended);
    bool isPending() const { return pending_; }

private:
    void end();
    std::weak_ptr<MoodViewController> screen_;
    Ended ended_;
    bool pending_ = false;
    foundation::NotificationObserver linkedObserver_;
    foundation::NotificationObserver cancelledObserver_;
};
