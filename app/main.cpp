#include <cstdio>
#include <memory>
#include <string>

#include "platform/foundation/Paths.h"
#include "platform/shell/CommandLine.h"
#include "platform/shell/ShellSupport.h"
#include "platform/ui/Label.h"
#include "platform/ui/Window.h"

namespace {

constexpr const char* kAppName = "Mood Diary";

class PlaceholderDelegate : public ui::ApplicationDelegate {
public:
    bool didFinishLaunching(ui::Application&, const ui::LaunchOptions&) override {
        window_ = std::make_shared<ui::Window>(ui::Screen::main().bounds());
        // Until the diary's screens exist, the window shows its name and version.
        auto title = std::make_shared<ui::Label>();
        title->setBackgroundColor(graphics::Color::white());
        title->setText(std::string(kAppName) + "\n" + MOODDIARY_VERSION);
        title->setFont(graphics::Font::boldSystemFont(28));
        title->setTextAlignment(graphics::TextAlignment::Center);
        title->setNumberOfLines(0);
        window_->setRootView(title);
        window_->makeKeyAndVisible();
        return true;
    }

private:
    std::shared_ptr<ui::Window> window_;
};

}  // namespace

int main(int argc, char** argv) {
    shell::CommandLine commandLine;
    try {
        commandLine = shell::parseCommandLine(argc, argv);
    } catch (const shell::ShellError& error) {
        std::fprintf(stderr, "%s\nTry %s --help\n", error.what(), argv[0]);
        return shell::kUsageStatus;
    }
    if (commandLine.help) {
        std::fputs(shell::usageText(argv[0]).c_str(), stdout);
        return 0;
    }
    if (commandLine.version) {
        std::printf("mooddiary %s\n", MOODDIARY_VERSION);
        std::printf("data root: %s\n", foundation::dataRootPath().c_str());
        return foundation::ensureDataRoot() ? 0 : 1;
    }
    if (!foundation::ensureDataRoot()) {
        std::fprintf(stderr, "Cannot create the data root %s\n", foundation::dataRootPath().c_str());
        return 1;
    }
    return shell::runApplication(commandLine, [] { return std::make_shared<PlaceholderDelegate>(); });
}
