#include <cstdio>
#include <memory>
#include <string>

#include "platform/foundation/Paths.h"
#include "platform/graphics/TextLayout.h"
#include "platform/shell/CommandLine.h"
#include "platform/shell/ShellSupport.h"
#include "platform/ui/Window.h"

namespace {

constexpr const char* kAppName = "Mood Diary";

// Until the diary's screens exist, the window shows its name and version.
class PlaceholderView : public ui::View {
public:
    PlaceholderView() { setBackgroundColor(graphics::Color::white()); }
    void draw(graphics::Canvas& canvas, const graphics::Rect&) override {
        graphics::TextAttributes attributes;
        attributes.font = graphics::Font::boldSystemFont(28);
        attributes.paragraphStyle = graphics::ParagraphStyle{graphics::TextAlignment::Center};
        const std::string text = std::string(kAppName) + "\n" + MOODDIARY_VERSION;
        const graphics::Rect box(0, bounds().height() / 2 - 40, bounds().width(), 80);
        graphics::drawText(canvas, graphics::AttributedString(text, attributes), box);
    }
};

class PlaceholderDelegate : public ui::ApplicationDelegate {
public:
    bool didFinishLaunching(ui::Application&, const ui::LaunchOptions&) override {
        window_ = std::make_shared<ui::Window>(ui::Screen::main().bounds());
        window_->setRootView(std::make_shared<PlaceholderView>());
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
