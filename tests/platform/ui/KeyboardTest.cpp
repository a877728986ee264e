/*
 * Drives the shared on-screen keyboard through real inputs and checks where its keys lie, which
 * input receives the typed text, which notifications go out and what covers what on the screen.
 * The fixture puts one text field into a key window; a test makes an input first responder, which
 * brings the keys up, and then taps them by label. A tap travels as a screen point to the
 * front-most window there, so a view lying over the keys takes it instead of a key. Keyboard,
 * application, screen and first responder are shared by the whole process and are therefore reset
 * around each test. Animations end only when a test advances the manual clock, so checks on a
 * finished state come after an advance.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/KeyboardView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "tests/platform/ui/InterfaceState.h"
#include "tests/support/ManualTime.h"

namespace {

using graphics::Rect;
using ui::Keyboard;

// Delegate whose answers a test can change: with end set to false the field is told not to stop
// editing, and log records each end that happens all the same. Return resigns the field from
// inside the callback, which is what takes the keys down in the Return test.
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

// Holds one window filling the main screen and one field in it. Nothing is first responder after
// SetUp, so the keyboard starts down and each test must focus an input before it presses a key.
class KeyboardTest : public ::testing::Test {
protected:
    // The screen is reset before the window is made, because the window takes its size from the
    // main screen's bounds and an earlier test may have selected another profile.
    void SetUp() override {
        ui::Screen::resetMain();
        window = std::make_shared<ui::Window>(ui::Screen::main().bounds());
        window->makeKeyAndVisible();
        field = std::make_shared<ui::TextField>(Rect(10, 60, 200, 30));
        field->setDelegate(answers);
        window->addSubview(field);
        // One closure serves all four names, so posted holds them in the order they were sent, and
        // a test can compare the whole sequence.
        for (const char* name : {ui::kKeyboardWillShowNotification, ui::kKeyboardDidShowNotification,
                                 ui::kKeyboardWillHideNotification, ui::kKeyboardDidHideNotification})
            observers.push_back(foundation::NotificationCenter::defaultCenter()->addObserver(
                name, [this](const foundation::Notification& n) { posted.push_back(n.name); }));
    }
    // Runs while the window and field still exist; the members, and with them the reset of the
    // keyboard and application, go afterwards.
    void TearDown() override { ui::Screen::resetMain(); }

    // Taps a key where it shows on the screen, as a finger would.
    void press(const std::string& label) {
        // A failed ASSERT leaves only this helper, not the calling test. With the keyboard down or
        // a label missing, the test goes on and its later text check fails as well.
        auto keys = Keyboard::shared().window();
        ASSERT_TRUE(keys) << "the keyboard is down";
        auto key = Keyboard::shared().keyboardView()->key(label);
        ASSERT_TRUE(key) << label;
        // Converting to a null view gives window coordinates, so the window's origin goes along to
        // make a screen point of them.
        tapScreen(key->convertPointTo({key->width() / 2, key->height() / 2}, nullptr), keys->frame().origin);
    }
    // A touch at a point of the screen goes to the front-most shown window under it, as the shells send it.
    static std::shared_ptr<ui::Window> windowAt(graphics::Point point) {
        // The list runs from back to front, so walking it in reverse meets the front-most window
        // first. Hidden windows are passed over, and a point outside every shown window gives
        // null.
        const auto& windows = ui::Application::shared().windows();
        for (auto it = windows.rbegin(); it != windows.rend(); ++it)
            if (!(*it)->isHidden() && (*it)->frame().contains(point)) return *it;
        return nullptr;
    }
    static std::shared_ptr<ui::View> viewAt(graphics::Point point) {
        auto front = windowAt(point);
        // Hit testing works in the window's own coordinates: for a window at {0, 100}, screen
        // point {20, 115} is tested as {20, 15}.
        return front ? front->hitTest({point.x - front->frame().minX(), point.y - front->frame().minY()}, nullptr) : nullptr;
    }
    // Looks the window up again from the screen point instead of tapping the one the caller had in
    // mind. That is how a test notices something lying in front of its target.
    static void tapScreen(graphics::Point inWindow, graphics::Point windowOrigin) {
        const graphics::Point point{inWindow.x + windowOrigin.x, inWindow.y + windowOrigin.y};
        auto front = windowAt(point);
        ASSERT_TRUE(front);
        front->tap({point.x - front->frame().minX(), point.y - front->frame().minY()});
    }

    // Declared before state so that the manual clock is already in place when the shared objects
    // are first reset, and still there when they are reset again at the end.
    testsupport::ManualTime time;
    // Members are destroyed in reverse order, so this second reset comes after the window, field
    // and observers below have been released by the fixture.
    testsupport::ScopedInterfaceState state;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<ui::TextField> field;
    std::shared_ptr<Answers> answers = std::make_shared<Answers>();
    // Tests may append observers of their own here, which keeps them registered until the fixture
    // goes.
    std::vector<foundation::NotificationObserver> observers;
    std::vector<std::string> posted;
};

TEST_F(KeyboardTest, TheKeysShowInTheKeyboardsFrameInTheInputsWindowWithoutAWindowOfTheirOwn) {
    EXPECT_FALSE(Keyboard::shared().window());
    ASSERT_TRUE(field->becomeFirstResponder());
    // The keyboard answers the window of the input, not one of its own; the check on the
    // application's window list below would catch an extra one.
    ASSERT_EQ(Keyboard::shared().window(), window);
    auto keys = Keyboard::shared().hostView();
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->superview(), window);
    EXPECT_EQ(keys->frame(), Keyboard::shared().frame());
    EXPECT_EQ(ui::Application::shared().windows(), (std::vector<std::shared_ptr<ui::Window>>{window}));
    EXPECT_EQ(ui::Application::shared().keyWindow(), window);

    // On every screen and in both orientations the keys lie inside the keyboard and apart from each other.
    for (const char* profile : {"iphone12pro", "iphone12pro-zoomed", "ipad"}) {
        // The same keyboard stays up through every change of profile, orientation and type, so
        // this also checks that it follows a screen that changes under it.
        ASSERT_TRUE(ui::Screen::main().selectProfile(profile));
        for (auto orientation : {ui::InterfaceOrientation::LandscapeLeft, ui::InterfaceOrientation::Portrait})
        for (auto type : {ui::KeyboardType::Twitter, ui::KeyboardType::Default}) {
            ui::Application::shared().setStatusBarOrientation(orientation);
            // Sets the type on the view directly, without changing the field's own type or moving
            // the focus.
            Keyboard::shared().keyboardView()->setKeyboardType(type);
            // Frames are read right after this, so the pending layout has to run first.
            window->layoutIfNeeded();
            EXPECT_EQ(keys->frame(), Keyboard::shared().frame()) << profile;
            const auto& all = Keyboard::shared().keyboardView()->keys();
            // 26 letters plus space, delete and return make 29 keys; ten digits and four signs
            // bring the social layout to 43.
            ASSERT_EQ(all.size(), type == ui::KeyboardType::Twitter ? 26u + 3 + 10 + 4 : 26u + 3);
            for (std::size_t i = 0; i < all.size(); ++i) {
                const Rect a = all[i]->frame();
                EXPECT_TRUE(keys->bounds().contains(a)) << profile << " " << all[i]->accessibilityLabel();
                EXPECT_GT(a.width(), 15) << profile;
                // Starting at i + 1 compares each pair once and never a key with itself: 406 pairs
                // for 29 keys, 903 for 43.
                for (std::size_t j = i + 1; j < all.size(); ++j)
                    EXPECT_FALSE(a.intersects(all[j]->frame()))
                        << profile << " " << all[i]->accessibilityLabel() << " " << all[j]->accessibilityLabel();
            }
        }
    }

    // Drawn: a key is white on the keyboard's grey.
    auto q = Keyboard::shared().keyboardView()->key("q");
    // The loops end on the ipad profile in portrait with the default keys, so the colours are
    // sampled in that layout.
    auto view = Keyboard::shared().keyboardView();
    // Samples near the key's top edge and left of its middle, to meet the face of the key and not
    // its letter.
    EXPECT_EQ(view->colorOfPoint({q->frame().midX() - 6, q->frame().minY() + 4}), graphics::Color(1, 1, 1, 1));
    // Three points left of the key lies bare keyboard. The comparison allows one step of an 8-bit
    // channel, since a drawn colour is rounded to such steps.
    const graphics::Color gap = view->colorOfPoint({q->frame().minX() - 3, q->frame().midY()});
    const graphics::Color grey = *view->backgroundColor();
    EXPECT_NEAR(gap.red(), grey.red(), 1.0 / 255);
    EXPECT_NEAR(gap.blue(), grey.blue(), 1.0 / 255);
}

TEST_F(KeyboardTest, TappedKeysTypeIntoTheFirstResponderAndReturnEndsEditing) {
    ASSERT_TRUE(field->becomeFirstResponder());
    // The x is typed only to be deleted: "hi x" becomes "hi " and then "hi ok".
    for (const char* key : {"h", "i", "space", "x", "delete", "o", "k"}) press(key);
    EXPECT_EQ(field->text(), "hi ok");

    // Another input takes the keys once it is first responder.
    auto note = std::make_shared<ui::TextView>(Rect(10, 100, 200, 100));
    window->addSubview(note);
    ASSERT_TRUE(note->becomeFirstResponder());
    time.advance(1);
    // In a text view Return is a character like the others and inserts a line break, whereas the
    // field below hands it to its delegate.
    for (const char* key : {"a", "return", "b"}) press(key);
    EXPECT_EQ(note->text(), "a\nb");
    EXPECT_EQ(field->text(), "hi ok");

    ASSERT_TRUE(field->becomeFirstResponder());
    press("return");  // the field's delegate ends editing on Return
    EXPECT_FALSE(field->isFirstResponder());
    // Lets the hiding animation run out; the keyboard gives up its window with it.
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
    // Ten taps for ten characters, mixing signs, digits, letters and the space, so a key that
    // types something other than its label shows up at once.
    for (const char* key : {"#", "s", ":", "7", ".", "5", "h", "space", "@", "0"}) press(key);
    EXPECT_EQ(note->text(), "#s:7.5h @0");

    ASSERT_TRUE(field->becomeFirstResponder());
    // Looking up a label that the current layout lacks gives null, which proves the social keys
    // are gone and not merely covered.
    for (const char* key : {"#", "@", ":", ".", "1"}) EXPECT_FALSE(Keyboard::shared().keyboardView()->key(key)) << key;
    press("a");
    EXPECT_EQ(field->text(), "a");
    ASSERT_TRUE(note->becomeFirstResponder());
    EXPECT_TRUE(Keyboard::shared().keyboardView()->key("#"));
}

// The keyboard's frame is the keys plus the accessory on top. Were the keys 200 high on a screen
// 600 high, a bar of 50 would make the frame start at 350 and measure 250.
TEST_F(KeyboardTest, TheFirstRespondersAccessoryShowsAboveTheKeysAndCountsInTheFrames) {
    std::vector<Rect> ends;
    observers.push_back(foundation::NotificationCenter::defaultCenter()->addObserver(
        ui::kKeyboardWillShowNotification, [&](const foundation::Notification& n) {
            // Takes the final frame announced before the animation starts, the value that an
            // interface making room for the keyboard relies on.
            ends.push_back(*n.userInfoValue<Rect>(ui::kKeyboardFrameEndUserInfoKey));
        }));
    auto note = std::make_shared<ui::TextView>(Rect(10, 100, 200, 100));
    // Deliberately narrow: the keyboard keeps the bar's height of 50 but stretches its width to
    // the screen, as the frame check below shows.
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
    // Both frames are relative to the host view, so the keys begin where the bar ends.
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
    // The outgoing bar must be taken out of the keyboard altogether, or it would stay under its
    // successor.
    EXPECT_EQ(bar->superview(), nullptr);
    EXPECT_EQ(fieldBar->window(), Keyboard::shared().window());
    EXPECT_EQ(Keyboard::shared().keyboardView()->frame().minY(), 30);
    // The middle of the 40 by 30 button, which sits in the host's top left corner. The window
    // starts at the screen's origin, so no offset is added.
    tapScreen(Keyboard::shared().hostView()->convertPointTo({20, 15}, nullptr), {});
    EXPECT_EQ(taps, 1);
    press("a");
    EXPECT_EQ(captioned->text(), "a");

    // A field without one: the keys alone, the bar leaves.
    ASSERT_TRUE(field->becomeFirstResponder());
    EXPECT_EQ(Keyboard::shared().frame().height(), keys);
    EXPECT_EQ(fieldBar->superview(), nullptr);
    // Will-show goes out again for each new height though the keyboard never went down, so a
    // listener can follow a bar that changes or leaves.
    ASSERT_EQ(ends.size(), 3u);
    EXPECT_EQ(ends[0].height(), keys + 50);
    EXPECT_EQ(ends[1].height(), keys + 30);
    EXPECT_EQ(ends[2].height(), keys);
}

// On a 568-point phone an alert's buttons fall within the keyboard's frame: the alert lies above the keys, and so
// does a screen presented over the input's; an input of that screen brings the keys above it.
TEST_F(KeyboardTest, AlertsAndPresentedScreensLieAboveTheKeysOfTheScreenBelow) {
    ASSERT_TRUE(ui::Screen::main().selectProfile("iphonese"));
    // The window was sized for the former profile in SetUp, so it has to be fitted to the new
    // screen by hand.
    window->setFrame(ui::Screen::main().bounds());
    auto screen = std::make_shared<ui::ViewController>();
    ui::setRootViewController(window, screen);
    // Moves the field out of the bare window into the controller's view, so that the keys belong
    // to a screen over which others can be presented.
    screen->view()->addSubview(field);
    ASSERT_TRUE(field->becomeFirstResponder());
    const Rect keyboard = Keyboard::shared().frame();
    auto q = Keyboard::shared().keyboardView()->key("q");
    // This point is probed again after each presentation: whatever is hit there tells whether the
    // keys or something else is in front.
    const graphics::Point qCentre = q->convertPointTo(q->bounds().center(), nullptr);
    EXPECT_EQ(viewAt(qCentre), q);

    std::vector<std::string> chosen;
    auto alert = ui::AlertController::make("Attention!", "Lost?", ui::AlertControllerStyle::Alert);
    for (const char* title : {"Yes", "Cancel"})
        alert->addAction(ui::AlertAction::make(title, ui::AlertActionStyle::Default,
                                                [&chosen](ui::AlertAction& action) { chosen.push_back(action.title()); }));
    screen->presentViewController(alert, true);
    time.advance(1);
    // Presenting the alert neither takes the focus nor lowers the keyboard; only the stacking
    // changes.
    EXPECT_TRUE(field->isFirstResponder());
    EXPECT_TRUE(Keyboard::shared().isVisible());
    auto cancel = alert->buttonFor(*alert->actions()[1]);
    const graphics::Point centre = cancel->convertPointTo(cancel->bounds().center(), nullptr);
    ASSERT_TRUE(keyboard.contains(centre)) << "the button must lie where the keys are for this to tell";
    EXPECT_EQ(viewAt(centre), cancel);
    tapScreen(centre, {});
    time.advance(1);
    EXPECT_EQ(chosen, std::vector<std::string>{"Cancel"});
    EXPECT_EQ(field->text(), "");  // no key took the tap
    // With the alert dismissed the same point hits the key again.
    EXPECT_EQ(viewAt(qCentre), q);

    // A screen presented over the input's covers the keys; a field on it brings them up above it.
    auto cover = std::make_shared<ui::ViewController>();
    cover->view()->setBackgroundColor(graphics::Color::white());
    screen->presentViewController(cover, false);
    // The hit may be the cover's view or a container holding it, so both are accepted. A key is
    // neither, and would fail here.
    EXPECT_TRUE(cover->view()->isDescendantOf(viewAt(qCentre).get()) || viewAt(qCentre) == cover->view());
    auto search = std::make_shared<ui::TextField>(Rect(10, 40, 200, 30));
    cover->view()->addSubview(search);
    ASSERT_TRUE(search->becomeFirstResponder());
    EXPECT_EQ(viewAt(qCentre), q);
    press("z");
    EXPECT_EQ(search->text(), "z");
    EXPECT_EQ(field->text(), "");

    // The keys belong to the window of the input: a field of another window takes them there.
    auto other = std::make_shared<ui::Window>(ui::Screen::main().bounds());
    other->makeKeyAndVisible();
    auto elsewhere = std::make_shared<ui::TextField>(Rect(10, 40, 200, 30));
    other->addSubview(elsewhere);
    ASSERT_TRUE(elsewhere->becomeFirstResponder());
    EXPECT_EQ(Keyboard::shared().window(), other);
    EXPECT_EQ(Keyboard::shared().hostView()->superview(), other);
    // The second window also fills the screen, so the keys keep the very frame they had in the
    // first one.
    EXPECT_EQ(Keyboard::shared().hostView()->frame(), keyboard);
    press("k");
    EXPECT_EQ(elsewhere->text(), "k");
}

TEST_F(KeyboardTest, EndEditingForcesARefusingInputToResignOnlyWhenAsked) {
    ASSERT_TRUE(field->becomeFirstResponder());
    // Lets the did-show notification pass before the record is cleared; otherwise it would turn up
    // among the hiding ones checked below.
    time.advance(1);
    posted.clear();
    answers->end = false;

    // The refusal makes the call answer false and leaves everything as it was: focus, keys and an
    // empty record.
    EXPECT_FALSE(window->endEditing(false));
    time.advance(1);
    EXPECT_TRUE(field->isFirstResponder());
    EXPECT_TRUE(Keyboard::shared().isVisible());
    EXPECT_TRUE(posted.empty());

    EXPECT_TRUE(window->endEditing(true));
    EXPECT_FALSE(field->isFirstResponder());
    EXPECT_FALSE(field->isEditing());
    EXPECT_EQ(answers->log, (std::vector<std::string>{"did end"}));
    // Halfway through the animation the keyboard already counts as hidden, but only will-hide has
    // been sent. Did-hide waits for the end, which the second advance passes at one and a half
    // durations.
    time.advance(Keyboard::kAnimationDuration / 2);
    EXPECT_FALSE(Keyboard::shared().isVisible());
    EXPECT_EQ(posted, (std::vector<std::string>{ui::kKeyboardWillHideNotification}));
    time.advance(Keyboard::kAnimationDuration);
    EXPECT_EQ(posted, (std::vector<std::string>{ui::kKeyboardWillHideNotification, ui::kKeyboardDidHideNotification}));

    // A view outside the first responder's tree ends nothing.
    ASSERT_TRUE(field->becomeFirstResponder());
    auto other = std::make_shared<ui::View>(Rect(0, 0, 10, 10));
    // The answer is true although nothing ended: there was no editing in this view to refuse.
    EXPECT_TRUE(other->endEditing(true));
    EXPECT_TRUE(field->isFirstResponder());
}

}  // namespace

// An alert whose field brings the keys up moves its box into the room above them, so that its buttons stay
// reachable on a short screen, and back to the middle when the keys go.
TEST_F(KeyboardTest, AnAlertWithAFieldSitsAboveTheKeysItBringsUp) {
    ASSERT_TRUE(ui::Screen::main().selectProfile("iphonese"));
    window->setFrame(ui::Screen::main().bounds());
    auto screen = std::make_shared<ui::ViewController>();
    ui::setRootViewController(window, screen);
    std::vector<std::string> chosen;
    auto alert = ui::AlertController::make("Password recovery key", "Enter the key to recover if you forget the password",
                                           ui::AlertControllerStyle::Alert);
    alert->addTextField({});
    for (const char* title : {"Cancel", "Save"})
        alert->addAction(ui::AlertAction::make(title, ui::AlertActionStyle::Default,
                                                [&chosen](ui::AlertAction& action) { chosen.push_back(action.title()); }));
    screen->presentViewController(alert, true);
    time.advance(1);
    auto save = alert->buttonFor(*alert->actions()[1]);
    const auto centreOf = [](const std::shared_ptr<ui::View>& view) {
        return view->convertPointTo(view->bounds().center(), nullptr);
    };
    // Taken before the keys come up, to prove later that the button really had to move.
    const graphics::Point resting = centreOf(save);

    ASSERT_TRUE(alert->textFields().front()->becomeFirstResponder());
    time.advance(1);
    const Rect keyboard = Keyboard::shared().frame();
    ASSERT_TRUE(keyboard.contains(resting)) << "the button must rest where the keys come for this to tell";
    // The button's direct superview is the alert's box, so its bounds converted to the window give
    // the box's place on the screen.
    const Rect box = save->superview()->convertRectTo(save->superview()->bounds(), nullptr);
    EXPECT_LE(box.maxY(), keyboard.minY());
    EXPECT_GE(box.minY(), 20);
    // Compares the gap above the box with the gap between box and keys. With the keyboard's top at
    // 300 and a box 200 high, both would be 50.
    EXPECT_NEAR(box.minY(), keyboard.minY() - box.maxY(), 1) << "in the middle of the room left";
    press("k");
    EXPECT_EQ(alert->textFields().front()->text(), "k");
    // The centre is computed anew because the box has moved; a tap at the resting point would land
    // in the keyboard's frame.
    tapScreen(centreOf(save), {});
    time.advance(1);
    EXPECT_EQ(chosen, std::vector<std::string>{"Save"});

    // Shown again with the keys down, it rests in the middle.
    auto again = ui::AlertController::make("Again", "", ui::AlertControllerStyle::Alert);
    again->addTextField({});
    again->addAction(ui::AlertAction::make("OK", ui::AlertActionStyle::Default, [](ui::AlertAction&) {}));
    screen->presentViewController(again, false);
    time.advance(1);
    // The first alert must have taken its keys down with it, or the second would not start from
    // the middle.
    ASSERT_FALSE(Keyboard::shared().isVisible());
    ASSERT_TRUE(again->textFields().front()->becomeFirstResponder());
    time.advance(1);
    auto ok = again->buttonFor(*again->actions()[0]);
    EXPECT_LE(centreOf(ok).y, Keyboard::shared().frame().minY());
    // Gives up the focus while the alert stays, so the box has to come back by itself when the
    // keys go.
    again->textFields().front()->resignFirstResponder();
    time.advance(1);
    const Rect rested = ok->superview()->convertRectTo(ok->superview()->bounds(), nullptr);
    EXPECT_NEAR(rested.center().y, ui::Screen::main().bounds().center().y, 1);
}
