#pragma once
#include <functional>
#include <string>

namespace ui {

// Starts the browser with a sign-in address. The program sets the browser of its settings; tests set a
// browser of their own; null: none.
using SignInLauncher = std::function<bool(const std::string& url, std::string* error)>;
void setSignInLauncher(SignInLauncher launcher);

// Opens a sign-in address outside the program: Application::openExternalURL records it without its query
// (the query is the sign-in's own), then the launcher starts with the whole address. False, with the reason
// in `error`, without a launcher or when it cannot start.
bool openSignInURL(const std::string& url, std::string* error = nullptr);

}  // namespace ui
