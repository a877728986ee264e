#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Application.h"
#include "platform/ui/Control.h"
#include "platform/ui/KeyInput.h"
#include "platform/ui/Window.h"

namespace shelltest {

using graphics::Rect;

// A field that takes typing once tapped.
struct TextBox : ui::Control, ui::KeyInput {
    explicit TextBox(Rect frame) : Control(frame) {
        addAction(ui::ControlEventTouchUpInside, [](ui::Control& self) { self.becomeFirstResponder(); });
    }
    bool canBecomeFirstResponder() const override { return true; }
    bool hasText() const override { return !text.empty(); }
    // Keeps the pieces apart as well as joined, so a test can tell one insert of "ab" from two
    // inserts of one letter.
    void insertText(const std::string& piece) override {
        inserts.push_back(piece);
        text += piece;
    }
    void deleteBackward() override {  // the last character, not its last byte
        while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
        // The loop has dropped the UTF-8 continuation bytes, and this drops the byte that leads
        // them: "aé" is 61 C3 A9, the loop removes A9, this removes C3, and "a" is left. Empty
        // text stays empty.
        if (!text.empty()) text.pop_back();
    }
    std::string text;
    // Grows with every insert and is not shortened by deleteBackward, so it can hold more than the
    // text does.
    std::vector<std::string> inserts;
};

// Keeps the phases and times of the touches it gets.
struct TouchLog : ui::View {
    explicit TouchLog(Rect frame) : View(frame) {}
    // Needs at least one touch in the set and records the first alone. Coordinates are cut to
    // whole numbers, so a touch at (12.7, 40.2) is logged as "began 12,40".
    void add(const char* phase, const ui::TouchSet& touches) {
        const graphics::Point p = touches.front()->locationInView(this);
        entries.push_back(std::string(phase) + " " + std::to_string(int(p.x)) + "," + std::to_string(int(p.y)));
        times.push_back(touches.front()->timestamp());
    }
    void touchesBegan(const ui::TouchSet& t, const ui::Event&) override { add("began", t); }
    void touchesMoved(const ui::TouchSet& t, const ui::Event&) override { add("moved", t); }
    void touchesEnded(const ui::TouchSet& t, const ui::Event&) override { add("ended", t); }
    std::vector<std::string> entries;
    // Runs parallel to entries: the time at an index belongs to the entry at the same index.
    std::vector<double> times;
};

// Shows a view in a window of the screen's size at launch and logs the life-cycle calls.
struct Delegate : ui::ApplicationDelegate {
    explicit Delegate(std::shared_ptr<ui::View> view) : view(std::move(view)) {}
    bool didFinishLaunching(ui::Application&, const ui::LaunchOptions&) override {
        window = std::make_shared<ui::Window>(ui::Screen::main().bounds());
        window->setRootView(view);
        window->makeKeyAndVisible();
        calls.push_back("launch");
        return true;
    }
    void didBecomeActive(ui::Application&) override { calls.push_back("active"); }
    void willResignActive(ui::Application&) override { calls.push_back("resign"); }
    void didEnterBackground(ui::Application&) override { calls.push_back("background"); }
    void willEnterForeground(ui::Application&) override { calls.push_back("foreground"); }
    void willTerminate(ui::Application&) override { calls.push_back("terminate"); }
    std::shared_ptr<ui::View> view;
    // Empty until didFinishLaunching has run; from then on the delegate shares ownership of the
    // window.
    std::shared_ptr<ui::Window> window;
    std::vector<std::string> calls;
};

}  // namespace shelltest
