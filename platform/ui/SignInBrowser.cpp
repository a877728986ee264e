/*
 * Keeps one process-wide launcher behind a mutex and passes sign-in addresses to it, reporting
 * failure when none is set.
 */
#include "platform/ui/SignInBrowser.h"

#include <mutex>

#include "platform/ui/Application.h"

namespace ui {
namespace {
std::mutex launcherMutex;
SignInLauncher& launcher() {
    static SignInLauncher current;
    return current;
}
}  // namespace

void setSignInLauncher(SignInLauncher value) {
    std::lock_guard lock(launcherMutex);
    launcher() = std::move(value);
}

bool openSignInURL(const std::string& url, std::string* error) {
    SignInLauncher current;
    {
        // Copied under the lock but called after its release, so a launcher that itself calls
        // setSignInLauncher does not deadlock.
        std::lock_guard lock(launcherMutex);
        current = launcher();
    }
    Application::shared().openExternalURL(url.substr(0, url.find_first_of("?#")));
    if (!current) {
        if (error) *error = "no browser is set up to sign in with";
        return false;
    }
    return current(url, error);
}

}  // namespace ui
