#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/core/MoodAppDelegate.h"
#include "app/lock/MoodPassInputViewController.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/Keychain.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TextField.h"
#include "tests/desktop/DesktopSession.h"
#include "tests/desktop/HeadlessLayout.h"
#include "tests/support/TempDataRoot.h"

namespace {

using desktoptest::DesktopSession;
using graphics::Point;

// A data root whose tour and first start are behind it.
void seedReturningUser() {
    foundation::UserDefaults::resetStandard();
    testsupport::markTutorialSeen();
    auto defaults = foundation::UserDefaults::standard();
    defaults->setBool("MoodFirstStart", true);
    defaults->synchronize();
    foundation::UserDefaults::resetStandard();
}

// A pixel rectangle of the window.
struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

// Pixels of two frames that differ outside `masked`; every pixel when the sizes differ.
int differingOutside(const graphics::Image& a, const graphics::Image& b, const PixelRect& masked) {
    if (a.pixelWidth() != b.pixelWidth() || a.pixelHeight() != b.pixelHeight())
        return std::max(a.pixelWidth() * a.pixelHeight(), b.pixelWidth() * b.pixelHeight());
    int count = 0;
    for (int y = 0; y < a.pixelHeight(); ++y)
        for (int x = 0; x < a.pixelWidth(); ++x) {
            if (masked.contains(x, y)) continue;
            const std::uint32_t p = a.pixel(x, y) | 0xFF000000u, q = b.pixel(x, y) | 0xFF000000u;
            for (int shift = 0; shift < 24; shift += 8)
                if (std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF)) > 2) {
                    ++count;
                    break;
                }
        }
    return count;
}

// One thing a person does or looks at, taken down while the same road is walked headless and then done
// again in the window. A delay check holds the screen with its countdown masked and the countdown's
// picture at each second it can show.
struct Step {
    enum Kind { Tap, Key, Type, Pause, Look, LookAtDelay } kind;
    Point point{};
    std::string text;
    double seconds = 0;
    graphics::Image screen;
    PixelRect label;
    std::vector<graphics::Image> countdown;
};

class Road {
public:
    explicit Road(shell::HeadlessDriver& driver) : driver_(driver) {}

    void tap(const std::string& name, double then = 0.6) { tapAt(driver_.pointOf(*driver_.find(name)), then); }
    // Held as long as the window's taps are held.
    void tapAt(Point point, double then = 0.6) {
        driver_.longPress(point, 0.12);
        steps.push_back({Step::Tap, point});
        pause(then);
    }
    void code(const std::string& digits, double then) {
        for (char digit : digits) tap(std::string("passDigit") + digit, 0);
        pause(then);
    }
    // The screen looked at after each of the first four, as a person sees the field empty before typing on.
    void fiveWrongCodes() {
        for (int i = 1; i <= 5; ++i) {
            code("0000", 1);
            if (i < 5) look("wrong-" + std::to_string(i));
        }
    }
    void key(const std::string& name) {
        driver_.pressKey(name);
        steps.push_back({Step::Key, {}, name});
        pause(0.6);
    }
    void type(const std::string& text) {
        driver_.type(text);
        steps.push_back({Step::Type, {}, text});
        pause(0.3);
    }
    void pause(double seconds) {
        if (seconds <= 0) return;
        driver_.advance(seconds);
        steps.push_back({Step::Pause, {}, {}, seconds});
    }
    void backgroundAndBack() {
        key("ctrl+b");
        key("ctrl+b");
        pause(0.6);
    }
    // What the screen shows now, for the window to show alike.
    void look(const std::string& name) {
        Step step{Step::Look};
        step.text = name;
        step.screen = settledShot();
        steps.push_back(step);
    }
    // As look, with the countdown of the screen beneath left out: its second follows the window's own clock.
    void lookPast(const std::string& name, const ui::Label& countdown) {
        Step step{Step::Look};
        step.text = name;
        step.screen = settledShot();
        step.label = pixelRect(countdown);
        steps.push_back(step);
    }
    // The passcode screen with its countdown: the pictures of the countdown at each second from now until
    // `seconds` later. The driver's clock ends that far ahead.
    void lookAtDelay(const std::string& name, const ui::Label& label, int seconds) {
        Step step{Step::LookAtDelay};
        step.text = name;
        step.screen = settledShot();
        step.label = pixelRect(label);
        for (int second = 0; second <= seconds; ++second) {
            step.countdown.push_back(crop(settledShot(), step.label));
            driver_.advance(1);
        }
        steps.push_back(step);
    }
    // A label's pixels, with a margin for its anti-aliasing.
    static PixelRect pixelRect(const ui::Label& label) {
        const double scale = ui::Screen::main().scale();
        const graphics::Rect frame = label.convertRectTo(label.bounds(), nullptr);
        return {static_cast<int>(frame.origin.x * scale) - 2, static_cast<int>(frame.origin.y * scale) - 2,
                static_cast<int>(frame.size.width * scale) + 4, static_cast<int>(frame.size.height * scale) + 4};
    }
    static graphics::Image crop(const graphics::Image& image, const PixelRect& rect) {
        return image.cropped(rect.x, rect.y, rect.width, rect.height);
    }

    std::vector<Step> steps;

private:
    graphics::Image settledShot() {
        ui::finishAllAnimations();
        driver_.runUntilIdle();
        return driver_.screenshot();
    }
    shell::HeadlessDriver& driver_;
};

// The screen on top: the last presented one, or the top of a stack.
std::shared_ptr<ui::ViewController> topScreen(shell::HeadlessDriver& driver) {
    std::shared_ptr<ui::ViewController> top = driver.window()->rootViewController();
    while (top && top->presentedViewController()) top = top->presentedViewController();
    if (auto stack = std::dynamic_pointer_cast<ui::NavigationController>(top)) return stack->topViewController();
    return top;
}

std::shared_ptr<MoodPassInputViewController> passScreen(shell::HeadlessDriver& driver) {
    return std::dynamic_pointer_cast<MoodPassInputViewController>(topScreen(driver));
}

// The passcode screen of the presented chain, under an alert or not.
std::shared_ptr<MoodPassInputViewController> passScreenBeneath(shell::HeadlessDriver& driver) {
    std::shared_ptr<MoodPassInputViewController> found;
    for (auto screen = driver.window()->rootViewController(); screen; screen = screen->presentedViewController())
        if (auto pass = std::dynamic_pointer_cast<MoodPassInputViewController>(screen)) found = pass;
    if (!found || !found->currentPassLabel()) throw std::runtime_error("no passcode screen shows");
    return found;
}

std::shared_ptr<ui::AlertController> shownAlert(shell::HeadlessDriver& driver) {
    auto alert = std::dynamic_pointer_cast<ui::AlertController>(topScreen(driver));
    if (!alert) throw std::runtime_error("no alert shows");
    return alert;
}

Point alertFieldPoint(shell::HeadlessDriver& driver) {
    auto alert = shownAlert(driver);
    if (alert->textFields().empty()) throw std::runtime_error("the alert has no field");
    return driver.pointOf(*alert->textFields().front());
}

// The alert's own button: a screen beneath may hold a view of the same name.
Point alertButtonPoint(shell::HeadlessDriver& driver, const std::string& title) {
    auto alert = shownAlert(driver);
    for (const auto& action : alert->actions())
        if (action->title() == title) return driver.pointOf(*alert->buttonFor(*action));
    throw std::runtime_error("the alert has no button " + title);
}

// The headless walk of the road the window takes, over a scratch root seeded alike: the first launch up to
// Ctrl+Q, and the launch after it. The second starts 10 s after the fifth wrong code of the last round.
struct Walk {
    std::vector<Step> first, second;
};

Walk walkHeadless() {
    Walk walk;
    testsupport::TempDataRoot scratch;
    seedReturningUser();
    foundation::Date fifthWrong;
    desktoptest::launchHeadless(scratch.path(), [&](shell::HeadlessDriver& driver, MoodAppDelegate&) {
        Road road(driver);
        road.look("capture");
        // A code set in Settings.
        road.tap("settingsButton", 1);
        road.tap("kLockRow", 1);
        road.tap("kEnablePasscodeRow", 1);
        road.code("1357", 1.5);
        road.code("1357", 2);
        road.look("settings-with-code");
        road.tap("passSettingsDone", 1);
        road.tap("settingsClose", 1);
        // Away and back on Capture: no lock.
        road.backgroundAndBack();
        road.look("capture");
        // Map asks; away and back with the prompt up: the lock screen, which the right code opens.
        road.tap("mapTab", 1);
        road.look("prompt");
        road.backgroundAndBack();
        road.look("locked");
        road.code("1357", 2);
        road.look("opened");
        // The recovery key.
        road.tap("settingsButton", 1);
        road.tap("kLockRow", 1);
        road.tap("kSecretKeyRowSwitch", 1);
        road.code("1357", 2);
        // Each alert looked at before it is touched: a person waits for it to stand still.
        road.look("key-alert");
        road.tapAt(alertFieldPoint(driver), 0.5);
        road.type("blue heron 42");
        road.look("key-typed");
        road.tapAt(alertButtonPoint(driver, "Save"), 1);
        road.look("settings-with-key");
        road.tap("passSettingsDone", 1);
        road.tap("settingsClose", 1);
        // Five wrong codes at Map's prompt bring the recovery prompt; the key sets a new code.
        road.backgroundAndBack();
        road.tap("mapTab", 1);
        road.fiveWrongCodes();
        road.lookPast("recovery-prompt", *passScreenBeneath(driver)->currentPassLabel());
        road.tapAt(alertFieldPoint(driver), 0.5);
        road.type("blue heron 42");
        road.lookPast("recovery-typed", *passScreenBeneath(driver)->currentPassLabel());
        road.tapAt(alertButtonPoint(driver, "Done"), 1.5);
        road.look("new-code");
        road.code("8080", 1.5);
        road.code("8080", 2);
        road.look("map");
        // Five wrong again, the recovery prompt cancelled: the wait shows, and a digit adds no dot.
        road.backgroundAndBack();
        road.tap("mapTab", 1);
        road.fiveWrongCodes();
        fifthWrong = driver.clock().now().addingTimeInterval(-1);
        road.lookPast("recovery-prompt-again", *passScreenBeneath(driver)->currentPassLabel());
        road.tapAt(alertButtonPoint(driver, "Cancel"), 1);
        auto screen = passScreen(driver);
        if (!screen || !screen->currentPassLabel()) throw std::runtime_error("no passcode screen after Cancel");
        road.tap("passDigit1", 0.5);
        road.lookAtDelay("delay", *screen->currentPassLabel(), 60);
        walk.first = road.steps;
    });
    // Restarted 10 s after the fifth wrong code (the first launch's clock went on past the wait).
    desktoptest::launchHeadless(
        scratch.path(),
        [&](shell::HeadlessDriver& driver, MoodAppDelegate&) {
            Road road(driver);
            road.tap("mapTab", 1);
            auto screen = passScreen(driver);
            if (!screen || !screen->currentPassLabel()) throw std::runtime_error("Map did not ask after the restart");
            road.lookAtDelay("delay-after-restart", *screen->currentPassLabel(), 50);
            walk.second = road.steps;
        },
        fifthWrong.addingTimeInterval(10));
    return walk;
}

// Does the walk's steps in the window; each look is checked against the headless screen.
void play(DesktopSession& session, const std::vector<Step>& steps) {
    int looks = 0;
    for (const Step& step : steps) {
        switch (step.kind) {
            case Step::Tap: session.tap(step.point.x, step.point.y); break;
            case Step::Key:
                if (step.text == "ctrl+b") {
                    const std::string before = session.title();
                    session.key(step.text);
                    session.waitForTitle([&](const std::string& t) { return t != before; });
                } else {
                    session.key(step.text);
                }
                break;
            case Step::Type: session.type(step.text); break;
            case Step::Pause: desktoptest::pause(step.seconds); break;
            case Step::Look: {
                SCOPED_TRACE(step.text);
                graphics::Image shown = session.shotLike(step.screen, step.label.width > 0 ? 0 : 10);
                for (int tries = 0; tries < 40 && differingOutside(shown, step.screen, step.label) != 0; ++tries) {
                    desktoptest::pause(0.25);
                    shown = session.shot();
                }
                desktoptest::keep(shown, "lock-window-" + std::to_string(++looks) + "-" + step.text + ".png");
                EXPECT_EQ(differingOutside(shown, step.screen, step.label), 0);
                break;
            }
            case Step::LookAtDelay: {
                SCOPED_TRACE(step.text);
                // The countdown shows one of its seconds, the rest of the screen as headless (no dot).
                const auto counting = [&](const graphics::Image& shot) {
                    const graphics::Image label = Road::crop(shot, step.label);
                    for (const graphics::Image& second : step.countdown)
                        if (desktoptest::differingPixels(label, second) == 0) return true;
                    return false;
                };
                graphics::Image shown = session.shot();
                for (int tries = 0; tries < 40 && (!counting(shown) || differingOutside(shown, step.screen, step.label) != 0); ++tries) {
                    desktoptest::pause(0.25);
                    shown = session.shot();
                }
                desktoptest::keep(shown, "lock-window-" + std::to_string(++looks) + "-" + step.text + ".png");
                EXPECT_EQ(differingOutside(shown, step.screen, step.label), 0);
                EXPECT_TRUE(counting(shown)) << "the countdown shows none of its seconds";
                break;
            }
        }
    }
}

// The passcode as a person meets it in the window: set in Settings; away and back on Capture, no lock; Map
// asks, away and back, the lock screen, the right code; the recovery key; five wrong codes, the key, a new
// code; five wrong again, Cancel: the wait shows and a digit adds no dot; Ctrl+Q, a restart, Map: the wait
// still shows. Each screen is checked against the same road walked headless.
TEST(LockWindowTest, SetLockRecoverAndWaitAcrossARestart) {
    const Walk walk = walkHeadless();
    testsupport::TempDataRoot home;
    seedReturningUser();

    DesktopSession session(home.path());
    session.start();
    play(session, walk.first);
    // The keychain holds the new code and the key as hashes.
    services::FileKeychain keychain;
    EXPECT_TRUE(keychain.verifySecret(MoodAppDelegate::kKeychainService, MoodAppDelegate::kPassCodeAccount, "8080"));
    EXPECT_FALSE(keychain.verifySecret(MoodAppDelegate::kKeychainService, MoodAppDelegate::kPassCodeAccount, "1357"));
    EXPECT_TRUE(keychain.verifySecret(MoodAppDelegate::kKeychainService, MoodAppDelegate::kSecretKeyAccount, "blue heron 42"));

    session.key("ctrl+q");
    EXPECT_EQ(session.waitForExit(10), 0);
    session.start();
    play(session, walk.second);
    EXPECT_EQ(session.stop(), 0);
}

}  // namespace
