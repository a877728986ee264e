#include "app/core/MoodAppDelegate.h"

MoodAppDelegate::MoodAppDelegate() = default;

MoodAppDelegate::~MoodAppDelegate() = default;

std::shared_ptr<MoodAppDelegate> MoodAppDelegate::sharedDelegate() {
    return std::dynamic_pointer_cast<MoodAppDelegate>(ui::Application::shared().delegate());
}

// The launch is filled in with the start-up screens; until then the window stays empty.
bool MoodAppDelegate::didFinishLaunching(ui::Application& application, const ui::LaunchOptions& options) {
    return ui::ApplicationDelegate::didFinishLaunching(application, options);
}
