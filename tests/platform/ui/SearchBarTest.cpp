/*
 * Drives search bars inside a window and checks what reaches the delegate and when shared
 * appearance settings take hold. Taps go in at window coordinates and text through the current
 * first responder, while the listener writes the reports into one log, so a single comparison
 * proves both their content and their order. The appearance is one object shared between bars, so
 * the test that changes it must put the old values back.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Application.h"
#include "platform/ui/KeyInput.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/SearchBar.h"
#include "platform/ui/Window.h"
#include "tests/platform/ui/InterfaceState.h"
#include "tests/support/ManualTime.h"

namespace {

using graphics::Rect;

struct Listener : ui::SearchBarDelegate {
    std::vector<std::string> log;
    bool begin = true;
    // A question rather than a report: it leaves no trace in the log, so the refused tap adds no
    // entry.
    bool searchBarShouldBeginEditing(ui::SearchBar&) override { return begin; }
    void searchBarTextDidBeginEditing(ui::SearchBar&) override { log.push_back("begin"); }
    void searchBarTextDidEndEditing(ui::SearchBar&) override { log.push_back("end"); }
    void searchBarTextDidChange(ui::SearchBar&, const std::string& text) override { log.push_back("text " + text); }
    void searchBarSearchButtonClicked(ui::SearchBar&) override { log.push_back("search"); }
    void searchBarCancelButtonClicked(ui::SearchBar& bar) override {
        log.push_back("cancel");
        // Giving up first responder ends the editing, which logs "end". Because "cancel" is logged
        // first, the order is "cancel", then "end".
        bar.resignFirstResponder();
    }
};

TEST(SearchBarTest, TypingInTheFieldReachesTheDelegateAndCancelEndsIt) {
    testsupport::ManualTime time;
    testsupport::ScopedInterfaceState state;
    auto window = std::make_shared<ui::Window>(Rect(0, 0, 320, 480));
    auto bar = std::make_shared<ui::SearchBar>(Rect(0, 20, 320, ui::SearchBar::kDefaultHeight));
    auto listener = std::make_shared<Listener>();
    bar->setDelegate(listener);
    bar->setShowsCancelButton(true);
    window->addSubview(bar);
    window->layoutIfNeeded();

    listener->begin = false;
    window->tap({100, 48});
    EXPECT_FALSE(bar->searchField()->isEditing());
    listener->begin = true;
    window->tap({100, 48});
    ASSERT_TRUE(bar->searchField()->isEditing());
    auto* input = dynamic_cast<ui::KeyInput*>(ui::Responder::firstResponder().get());
    ASSERT_NE(input, nullptr);
    // Two letters in one call give one report, "text jo". The newline counts as a press of the
    // search button and leaves the text at "j".
    input->insertText("jo");
    input->deleteBackward();
    input->insertText("\n");
    EXPECT_EQ(bar->text(), "j");
    window->tap({300, 48});  // Cancel
    EXPECT_FALSE(bar->searchField()->isEditing());
    bar->setText("code");  // from code: not reported
    EXPECT_EQ(listener->log,
              (std::vector<std::string>{"begin", "text jo", "text j", "search", "cancel", "end"}));
}

TEST(SearchBarTest, AppearanceHoldsForEveryBarFromThenOnAndIconsShow) {
    testsupport::ManualTime time;
    testsupport::ScopedInterfaceState state;
    auto earlier = std::make_shared<ui::SearchBar>(Rect(0, 20, 320, ui::SearchBar::kDefaultHeight));
    ui::SearchBarAppearance& appearance = ui::SearchBar::appearance();
    // A copy, not a second reference: it has to keep the old values while the shared object
    // changes.
    const ui::SearchBarAppearance saved = appearance;
    appearance.textFont = graphics::Font::systemFont(15);
    appearance.textColor = graphics::Color::white();
    appearance.barButtonColor = graphics::Color::white();
    auto later = std::make_shared<ui::SearchBar>();
    EXPECT_EQ(later->searchField()->font(), graphics::Font::systemFont(15));
    EXPECT_EQ(later->searchField()->textColor(), graphics::Color::white());
    EXPECT_EQ(later->cancelButton()->titleColorForState(ui::ControlStateNormal), graphics::Color::white());
    // A bar made before the change keeps its old colour until it is added to a window.
    EXPECT_NE(earlier->searchField()->textColor(), graphics::Color::white());
    auto window = std::make_shared<ui::Window>(Rect(0, 0, 320, 480));
    window->addSubview(earlier);
    EXPECT_EQ(earlier->searchField()->textColor(), graphics::Color::white()) << "taken when it shows";
    appearance = saved;

    const double fieldX = earlier->searchField()->frame().origin.x;
    earlier->setSearchIcon(graphics::Image::filled(20, 20, graphics::Color::white()));
    // The icon is 20 points wide, so the field must move right by more than the icon's own width.
    EXPECT_GT(earlier->searchField()->frame().origin.x, fieldX + 20);
    earlier->setClearIcon(graphics::Image::filled(16, 16, graphics::Color::white()));
    EXPECT_FALSE(earlier->searchField()->clearButtonImage().isNull());
}

}  // namespace
