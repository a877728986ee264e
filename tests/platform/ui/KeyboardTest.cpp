#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/KeyboardView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"
#include "platform/ui/Window.h"
#include "tests/platform/ui/InterfaceState.h"
#include "tests/support/ManualTime.h"

namespace {

using graphics::Rect;
using ui::Keyboard;

struct Answers : ui::TextFieldDelegate {
    std::vector<std::string> log;
    bool end = true;
    bool textFieldShouldEndEditing(ui::TextField&) override { return end; }
    void textFieldDidEndEditing(ui::TextField&) override { log.push_back("did end"); }
    bool textFieldShouldReturn(ui::TextField& field) override {
        field.resignFirstResponder();
        return true;
    }
};

class KeyboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::Screen::resetMain();
        window = std::make_shared<ui::Window>(ui::Screen::main().bounds());
        window->makeKeyAndVisible();
        field = std::make_shared<ui::TextField>(Rect(10, 60, 200, 30));
        field->setDelegate(answers);
        window->addSubview(field);
        for (const char* name : {ui::kKeyboardWillShowNotification, ui::kKeyboardDidShowNotification,
                                 ui::kKeyboardWillHideNotification, ui::kKeyboardDidHideNotification})
            observers.push_back(foundation::NotificationCenter::defaultCenter()->addObserver(
                name, [this](const foundation::Notification& n) { posted.push_back(n.name); }));
    }
    void TearDown() override { ui::Screen::resetMain(); }

    // Taps a key through the keyboard's own window, as a finger on the screen would.
    void press(const std::string& label) {
        auto keys = Keyboard::shared().window();
        ASSERT_TRUE(keys) << "the keyboard is down";
        auto key = Keyboard::shared().keyboardView()->key(label);
        ASSERT_TRUE(key) << label;
        keys->tap(key->convertPointTo({key->width() / 2, key->height() / 2}, keys.get()));
    }

    testsupport::ManualTime time;
    testsupport::ScopedInterfaceState state;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<ui::TextField> field;
    std::shared_ptr<Answers> answers = std::make_shared<Answers>();
    std::vector<foundation::NotificationObserver> observers;
    std::vector<std::string> posted;
};

TEST_F(KeyboardTest, TheKeysShowInTheKeyboardsFrameInFrontWithoutTakingTheKeyWindow) {
    EXPECT_FALSE(Keyboard::shared().window());
    ASSERT_TRUE(field->becomeFirstResponder());
    auto keys = Keyboard::shared().window();
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->frame(), Keyboard::shared().frame());
    EXPECT_EQ(ui::Application::shared().windows().back(), keys);
    EXPECT_EQ(ui::Application::shared().keyWindow(), window);

    // On every screen and in both orientations the keys lie inside the keyboard and apart from each other.
    for (const char* profile : {"iphone12pro", "iphone12pro-zoomed", "ipad"}) {
        ASSERT_TRUE(ui::Screen::main().selectProfile(profile));
        for (auto orientation : {ui::InterfaceOrientation::LandscapeLeft, ui::InterfaceOrientation::Portrait})
        for (auto type : {ui::KeyboardType::Twitter, ui::KeyboardType::Default}) {
            ui::Application::shared().setStatusBarOrientation(orientation);
            Keyboard::shared().keyboardView()->setKeyboardType(type);
            keys->layoutIfNeeded();
            EXPECT_EQ(keys->frame(), Keyboard::shared().frame()) << profile;
            const auto& all = Keyboard::shared().keyboardView()->keys();
            ASSERT_EQ(all.size(), type == ui::KeyboardType::Twitter ? 26u + 3 + 10 + 4 : 26u + 3);
            for (std::size_t i = 0; i < all.size(); ++i) {
                const Rect a = all[i]->frame();
                EXPECT_TRUE(keys->bounds().contains(a)) << profile << " " << all[i]->accessibilityLabel();
                EXPECT_GT(a.width(), 15) << profile;
                for (std::size_t j = i + 1; j < all.size(); ++j)
                    EXPECT_FALSE(a.intersects(all[j]->frame()))
                        << profile << " " << all[i]->accessibilityLabel() << " " << all[j]->accessibilityLabel();
            }
        }
    }

    // Drawn: a key is white on the keyboard's grey.
    auto q = Keyboard::shared().keyboardView()->key("q");
    auto view = Keyboard::shared().keyboardView();
    EXPECT_EQ(view->colorOfPoint({q->frame().midX() - 6, q->frame().minY() + 4}), graphics::Color(1, 1, 1, 1));
    const graphics::Color gap = view->colorOfPoint({q->frame().minX() - 3, q->frame().midY()});
    const graphics::Color grey = *view->backgroundColor();
    EXPECT_NEAR(gap.red(), grey.red(), 1.0 / 255);
    EXPECT_NEAR(gap.blue(), grey.blue(), 1.0 / 255);
}

TEST_F(KeyboardTest, TappedKeysTypeIntoTheFirstResponderAndReturnEndsEditing) {
    ASSERT_TRUE(field->becomeFirstResponder());
    for (const char* key : {"h", "i", "space", "x", "delete", "o", "k"}) press(key);
    EXPECT_EQ(field->text(), "hi ok");

    // Another input takes the keys once it is first responder.
    auto note = std::make_shared<ui::TextView>(Rect(10, 100, 200, 100));
    window->addSubview(note);
    ASSERT_TRUE(note->becomeFirstResponder());
    time.advance(1);
    for (const char* key : {"a", "return", "b"}) press(key);
    EXPECT_EQ(note->text(), "a\nb");
    EXPECT_EQ(field->text(), "hi ok");

    ASSERT_TRUE(field->becomeFirstResponder());
    press("return");  // the field's delegate ends editing on Return
    EXPECT_FALSE(field->isFirstResponder());
    time.advance(1);
    EXPECT_FALSE(Keyboard::shared().isVisible());
    EXPECT_FALSE(Keyboard::shared().window());
    EXPECT_EQ(ui::Application::shared().windows(), (std::vector<std::shared_ptr<ui::Window>>{window}));
}

// The keyboard for social text has digits and "@", "#", ":", "."; the keys follow the input in focus.
TEST_F(KeyboardTest, SocialTextKeysTypeTagsAndGoWithAnInputOfTheDefaultType) {
    auto note = std::make_shared<ui::TextView>(Rect(10, 100, 200, 100));
    note->setKeyboardType(ui::KeyboardType::Twitter);
    window->addSubview(note);
    ASSERT_TRUE(note->becomeFirstResponder());
    for (const char* key : {"#", "s", ":", "7", ".", "5", "h", "space", "@", "0"}) press(key);
    EXPECT_EQ(note->text(), "#s:7.5h @0");

    ASSERT_TRUE(field->becomeFirstResponder());
    for (const char* key : {"#", "@", ":", ".", "1"}) EXPECT_FALSE(Keyboard::shared().keyboardView()->key(key)) << key;
    press("a");
    EXPECT_EQ(field->text(), "a");
    ASSERT_TRUE(note->becomeFirstResponder());
    EXPECT_TRUE(Keyboard::shared().keyboardView()->key("#"));
}

TEST_F(KeyboardTest, TheFirstRespondersAccessoryShowsAboveTheKeysAndCountsInTheFrames) {
    std::vector<Rect> ends;
    observers.push_back(foundation::NotificationCenter::defaultCenter()->addObserver(
        ui::kKeyboardWillShowNotification, [&](const foundation::Notification& n) {
            ends.push_back(*n.userInfoValue<Rect>(ui::kKeyboardFrameEndUserInfoKey));
        }));
    auto note = std::make_shared<ui::TextView>(Rect(10, 100, 200, 100));
    auto bar = std::make_shared<ui::View>(Rect(0, 0, 10, 50));
    note->setInputAccessoryView(bar);
    window->addSubview(note);
    const double keys = Keyboard::shared().keysHeight();
    const Rect screen = ui::Screen::main().bounds();

    ASSERT_TRUE(note->becomeFirstResponder());
    EXPECT_EQ(Keyboard::shared().frame(), Rect(0, screen.height() - keys - 50, screen.width(), keys + 50));
    EXPECT_EQ(Keyboard::shared().accessoryView(), bar);
    ASSERT_TRUE(Keyboard::shared().window());
    EXPECT_EQ(bar->window(), Keyboard::shared().window());
    EXPECT_EQ(bar->frame(), Rect(0, 0, screen.width(), 50));
    EXPECT_EQ(Keyboard::shared().keyboardView()->frame(), Rect(0, 50, screen.width(), keys));
    for (const char* key : {"o", "k"}) press(key);
    EXPECT_EQ(note->text(), "ok");

    // A field with its own: it takes the bar's place, and its buttons take taps there.
    auto captioned = std::make_shared<ui::TextField>(Rect(10, 220, 200, 30));
    auto fieldBar = std::make_shared<ui::View>(Rect(0, 0, 10, 30));
    auto button = std::make_shared<ui::Button>(Rect(0, 0, 40, 30));
    int taps = 0;
    button->addAction(ui::ControlEventTouchUpInside, [&](ui::Control&) { ++taps; });
    fieldBar->addSubview(button);
    captioned->setInputAccessoryView(fieldBar);
    window->addSubview(captioned);
    ASSERT_TRUE(captioned->becomeFirstResponder());
    EXPECT_EQ(Keyboard::shared().frame(), Rect(0, screen.height() - keys - 30, screen.width(), keys + 30));
    EXPECT_EQ(Keyboard::shared().accessoryView(), fieldBar);
    EXPECT_EQ(bar->superview(), nullptr);
    EXPECT_EQ(fieldBar->window(), Keyboard::shared().window());
    EXPECT_EQ(Keyboard::shared().keyboardView()->frame().minY(), 30);
    Keyboard::shared().window()->tap({20, 15});
    EXPECT_EQ(taps, 1);
    press("a");
    EXPECT_EQ(captioned->text(), "a");

    // A field without one: the keys alone, the bar leaves.
    ASSERT_TRUE(field->becomeFirstResponder());
    EXPECT_EQ(Keyboard::shared().frame().height(), keys);
    EXPECT_EQ(fieldBar->superview(), nullptr);
    ASSERT_EQ(ends.size(), 3u);
    EXPECT_EQ(ends[0].height(), keys + 50);
    EXPECT_EQ(ends[1].height(), keys + 30);
    EXPECT_EQ(ends[2].height(), keys);
}

TEST_F(KeyboardTest, EndEditingForcesARefusingInputToResignOnlyWhenAsked) {
    ASSERT_TRUE(field->becomeFirstResponder());
    time.advance(1);
    posted.clear();
    answers->end = false;

    EXPECT_FALSE(window->endEditing(false));
    time.advance(1);
    EXPECT_TRUE(field->isFirstResponder());
    EXPECT_TRUE(Keyboard::shared().isVisible());
    EXPECT_TRUE(posted.empty());

    EXPECT_TRUE(window->endEditing(true));
    EXPECT_FALSE(field->isFirstResponder());
    EXPECT_FALSE(field->isEditing());
    EXPECT_EQ(answers->log, (std::vector<std::string>{"did end"}));
    time.advance(Keyboard::kAnimationDuration / 2);
    EXPECT_FALSE(Keyboard::shared().isVisible());
    EXPECT_EQ(posted, (std::vector<std::string>{ui::kKeyboardWillHideNotification}));
    time.advance(Keyboard::kAnimationDuration);
    EXPECT_EQ(posted, (std::vector<std::string>{ui::kKeyboardWillHideNotification, ui::kKeyboardDidHideNotification}));

    // A view outside the first responder's tree ends nothing.
    ASSERT_TRUE(field->becomeFirstResponder());
    auto other = std::make_shared<ui::View>(Rect(0, 0, 10, 10));
    EXPECT_TRUE(other->endEditing(true));
    EXPECT_TRUE(field->isFirstResponder());
}

}  // namespace
