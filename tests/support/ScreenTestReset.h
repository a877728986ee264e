#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"

namespace testsupport {

// For screen tests: forgets the settings store, the application, the main screen's profile and every
// animation when made and again when it goes. Declare it after the test's data root, so that the settings
// are written there.
class ScreenTestReset {
public:
    ScreenTestReset() { reset(); }
    ~ScreenTestReset() { reset(); }
    ScreenTestReset(const ScreenTestReset&) = delete;
    ScreenTestReset& operator=(const ScreenTestReset&) = delete;

    static void reset() {
        ui::resetAnimations();
        ui::Application::resetShared();
        ui::Screen::resetMain();
        foundation::UserDefaults::resetStandard();
    }
};

// Where a test writes pictures for people to look at: $TEST_ARTIFACTS, else the temporary folder.
inline std::string artifactPath(const std::string& name) {
    const char* folder = std::getenv("TEST_ARTIFACTS");
    return (folder ? std::string(folder) : std::filesystem::temp_directory_path().string()) + "/" + name;
}

}  // namespace testsupport
