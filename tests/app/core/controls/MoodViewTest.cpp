/*
 * Checks views that load their content from interface files, and the labels and buttons that
 * translate their titles. The fixture builds a temporary resource folder with a strings table and
 * two layouts, points MOODDIARY_RESOURCES at it and resets the bundle. Each test picks a phone
 * profile where that matters, creates views in code or through the interface loader, and reads
 * back tags, texts, colours and frames. Tags and captions differ between the layouts, so they tell
 * which file was used. Bundle, screen and variable are shared by the whole process and are put
 * back after each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/core/controls/MoodLocalizedLabel.h"
#include "app/core/controls/MoodNavBarButton.h"
#include "app/core/controls/MoodView.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewClassRegistry.h"
#include "tests/support/TempDataRoot.h"

namespace {

using graphics::Rect;
using ui::Screen;

// A composite view with an interface file of its own and one outlet.
class TestCalendarView : public MoodView {
public:
    using MoodView::MoodView;
    // The name is a plain field, so a test can point an instance at another file before it loads.
    std::string interfaceName() const override { return name; }
    // Ties the outlet called caption in the file to the field; without a loaded file the field
    // stays null.
    void bindInterface(ui::InterfaceBindings& bindings) override { bindings.outlet("caption", caption); }
    std::string name = "TestCalendarView";
    std::shared_ptr<MoodLocalizedLabel> caption;
};

class MoodViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        Screen::resetMain();
        const char* old = std::getenv("MOODDIARY_RESOURCES");
        if (old) previous = old;
        std::filesystem::create_directories(root.path() + "/res/interfaces");
        // Back is both a key and the translation of Leave, so a title translated twice can be told
        // from one translated once.
        write("Tarvi.strings", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                               "<key>Today</key><string>Heute</string><key>Back</key><string>Zurück</string>"
                               "<key>Leave</key><string>Back</string>"
                               "</dict></plist>\n");
        write("interfaces/TestCalendarView.json",
              R"({"objects": [{"class": "View", "subviews": [
                  {"class": "MoodLocalizedLabel", "outlet": "caption", "properties": {"text": "Today"}}]}]})");
        // This variant differs from the plain layout in two ways: its content has tag 7 instead of
        // the default 0, and its text has no entry in the strings table.
        write("interfaces/TestCalendarViewX.json",
              R"({"objects": [{"class": "View", "properties": {"tag": 7}, "subviews": [
                  {"class": "MoodLocalizedLabel", "outlet": "caption", "properties": {"text": "No such key"}}]}]})");
        // The variable is set before the bundle is reset, so that the bundle used from then on
        // finds the test's folder and not the installed resources.
        setenv("MOODDIARY_RESOURCES", (root.path() + "/res").c_str(), 1);
        foundation::Bundle::resetMain();
        // The loader finds classes by name, and a test below has an interface file that contains
        // this class.
        ui::ViewClassRegistry::shared().registerClass<TestCalendarView>("TestCalendarView", "MoodView");
    }
    void TearDown() override {
        // An empty previous value stands for a variable that was not set, so it is removed instead
        // of being set to an empty text.
        if (previous.empty()) {
            unsetenv("MOODDIARY_RESOURCES");
        } else {
            setenv("MOODDIARY_RESOURCES", previous.c_str(), 1);
        }
        foundation::Bundle::resetMain();
        Screen::resetMain();
    }
    void write(const std::string& relative, const std::string& text) {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // anything loads it. An existing file is replaced, which lets a loop reuse one name.
        std::ofstream(root.path() + "/res/" + relative) << text;
    }

    testsupport::TempDataRoot root;
    std::string previous;
};

TEST_F(MoodViewTest, LoadsItsOwnFileAndTheXFileOnNotchedPhones) {
    struct Case {
        const char* profile;
        const char* name;
        int contentTag;
        const char* caption;
    };
    const Case cases[] = {
        {"iphonex", "TestCalendarView", 7, "No such key"},  // untranslated key shows as itself
        {"iphone12promax", "TestCalendarView", 7, "No such key"},
        {"iphone8", "TestCalendarView", 0, "Heute"},
        {"iphone8plus", "TestCalendarView", 0, "Heute"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        Screen::main().selectProfile(c.profile);
        auto view = MoodView::make<TestCalendarView>(Rect{{0, 0}, {300, 200}});
        ASSERT_EQ(view->subviews().size(), 1u);
        EXPECT_EQ(view->subviews()[0]->tag(), c.contentTag);
        // The file gives its content no frame, so the match with the 300 by 200 view shows that
        // the content is fitted to its owner.
        EXPECT_EQ(view->subviews()[0]->frame(), view->bounds());
        ASSERT_TRUE(view->caption);
        EXPECT_EQ(view->caption->text(), c.caption);
    }
    // No "X" file: a notched phone loads the plain one without error.
    write("interfaces/PlainOnlyView.json", R"({"objects": [{"class": "View", "properties": {"tag": 3}}]})");
    Screen::main().selectProfile("iphonex");
    // Made without MoodView::make, so that the name can be changed before the load is started by
    // hand.
    auto plain = std::make_shared<TestCalendarView>(Rect{{0, 0}, {10, 10}});
    plain->name = "PlainOnlyView";
    EXPECT_TRUE(plain->loadInterfaceIfEmpty());
    EXPECT_EQ(plain->subviews().at(0)->tag(), 3);
    // No file at all: the view stays empty.
    auto empty = std::make_shared<TestCalendarView>(Rect{{0, 0}, {10, 10}});
    empty->name = "NoFileView";
    EXPECT_FALSE(empty->loadInterfaceIfEmpty());
    EXPECT_TRUE(empty->subviews().empty());
}

TEST_F(MoodViewTest, ViewDecodedWithSubviewsLoadsNothing) {
    Screen::main().selectProfile("iphone8");
    // The first object brings a subview of its own, so its interface file is not loaded and the
    // caption stays null. The second has none and is filled from the plain layout while it is
    // decoded.
    write("interfaces/Holder.json", R"({"objects": [
        {"class": "TestCalendarView", "subviews": [{"class": "View", "properties": {"tag": 9}}]},
        {"class": "TestCalendarView", "frame": [0, 0, 50, 50]}]})");
    auto objects = ui::InterfaceLoader::load("Holder", nullptr);
    ASSERT_TRUE(objects);
    auto decoded = std::dynamic_pointer_cast<TestCalendarView>((*objects)[0]);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->subviews().size(), 1u);
    EXPECT_EQ(decoded->subviews()[0]->tag(), 9);
    EXPECT_FALSE(decoded->caption);
    auto bare = std::dynamic_pointer_cast<TestCalendarView>((*objects)[1]);
    ASSERT_TRUE(bare && bare->caption);
    EXPECT_EQ(bare->caption->text(), "Heute");
}

TEST_F(MoodViewTest, WhiteLabelStyleWinsOverTheFile) {
    // The file asks for red text and clipping. The label's own style overrules both, while the
    // text is still taken from the file and translated.
    write("interfaces/White.json", R"({"objects": [{"class": "MoodWhiteLabel", "properties":
        {"textColor": "#ff0000", "clipsToBounds": true, "text": "Back"}}]})");
    auto objects = ui::InterfaceLoader::load("White", nullptr);
    ASSERT_TRUE(objects);
    auto label = std::dynamic_pointer_cast<MoodWhiteLabel>(objects->front());
    ASSERT_TRUE(label);
    EXPECT_EQ(label->textColor(), graphics::Color::white());
    EXPECT_FALSE(label->clipsToBounds());
    EXPECT_EQ(label->textAlignment(), graphics::TextAlignment::Center);
    EXPECT_EQ(label->text(), "Zurück");
    MoodWhiteLabel inCode(Rect{{0, 0}, {10, 10}});
    EXPECT_EQ(inCode.backgroundColor(), graphics::Color::clear());
    EXPECT_FALSE(inCode.isOpaque());
}

TEST_F(MoodViewTest, LocalizedButtonHighlightFollowsItsFlags) {
    struct Case {
        bool disableHighlighted, disableSelected, selected, shows;
    };
    // Read the rows in the order of the fields. Disabling highlight holds for an unselected
    // button, while the flag for selected ones works only when the button is selected: the last
    // two rows differ in nothing else, and only the selected one stays dark.
    const Case cases[] = {
        {false, false, false, true}, {false, false, true, true}, {true, false, false, false},
        {false, true, true, false},  {false, true, false, true},
    };
    for (const auto& c : cases) {
        MoodLocalizedButton button(Rect{{0, 0}, {10, 10}});
        button.setDisableHighlighted(c.disableHighlighted);
        button.setDisableHighlighteSelected(c.disableSelected);
        button.setSelected(c.selected);
        // Set last, because the flags and the selection decide what this call does.
        button.setHighlighted(true);
        EXPECT_EQ(button.isHighlighted(), c.shows);
    }
}

TEST_F(MoodViewTest, NavBarButtonFitsItsWidthOnlyWhenAnchoredToOneSide) {
    Screen::main().selectProfile("iphonex");
    struct Case {
        unsigned mask;
        bool resizes;
    };
    // Exactly one flexible side margin lets the button fit its title. With both or neither there
    // is no single edge to hold, and the frame must stay as it was.
    const Case cases[] = {
        {ui::AutoresizingFlexibleLeftMargin, true},
        {ui::AutoresizingFlexibleRightMargin, true},
        {ui::AutoresizingFlexibleLeftMargin | ui::AutoresizingFlexibleRightMargin, false},
        {ui::AutoresizingNone, false},
    };
    const Rect start{{300, 10}, {40, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        auto button = std::make_shared<MoodNavBarButton>(start);
        button->setAutoresizingMask(c.mask);
        button->setTitle(std::string("Back"));
        // Comes after the title and the mask: it translates the title that is already set and
        // gives the label its font.
        button->doInit();
        EXPECT_EQ(button->currentTitle(), "Zurück");
        EXPECT_EQ(button->titleLabel()->font().pointSize, 18);
        button->resizeWithTitle("A much longer title");
        auto frame = button->frame();
        if (!c.resizes) {
            EXPECT_EQ(frame, start);
            continue;
        }
        EXPECT_GT(frame.size.width, start.size.width);
        EXPECT_EQ(frame.size.height, start.size.height);
        if (c.mask == ui::AutoresizingFlexibleLeftMargin) {
            // With a flexible left margin the right edge stays at 300 + 40 = 340 and the button
            // grows to the left. In the other case x stays at 300 and it grows to the right.
            EXPECT_NEAR(frame.origin.x + frame.size.width, start.origin.x + start.size.width, 1e-9);
        } else {
            EXPECT_EQ(frame.origin.x, start.origin.x);
        }
        button->resizeWithTitle("");
        EXPECT_EQ(button->frame(), frame);  // an empty title leaves the frame alone
    }
}

TEST_F(MoodViewTest, NavBarButtonWidthAddsTenPointsOnThe667And736PointPhones) {
    // Measures the same title on each profile, so the width of the text cancels out in the
    // differences and only the extra 10 points remain.
    auto widthOn = [](const char* profile) {
        Screen::main().selectProfile(profile);
        auto button = std::make_shared<MoodNavBarButton>(Rect{{0, 0}, {10, 30}});
        button->setAutoresizingMask(ui::AutoresizingFlexibleRightMargin);
        button->resizeWithTitle("Edit");
        return button->width();
    };
    EXPECT_NEAR(widthOn("iphone8") - widthOn("iphonex"), 10, 1e-9);
    EXPECT_NEAR(widthOn("iphone8plus") - widthOn("iphonex"), 10, 1e-9);
}

// "Leave" translates to "Back", itself a key: a title translated once shows "Back", twice "Zurück". Made in
// code or from a file, every bar button translates once, and a fitted width is measured on that one.
TEST_F(MoodViewTest, BarButtonTitlesAreTranslatedOnce) {
    // Serves as the reference for the button loaded from a file below: it has the same title and
    // starting frame, so both must end with the same fitted frame.
    auto coded = std::make_shared<MoodNavBarButton>(Rect{{0, 0}, {10, 30}});
    coded->setAutoresizingMask(ui::AutoresizingFlexibleRightMargin);
    coded->setTitle(std::string("Leave"));
    coded->doInit();
    EXPECT_EQ(coded->currentTitle(), "Back");
    // The first three and the last class are loaded in turn from a file that differs only in the
    // class name, and each must be usable as a MoodNavBarButton.
    for (const char* name : {"MoodNavBarButton", "MoodNavBarBackButton", "MoodNavBarLeatherButton", "MoodBarBackButton"}) {
        SCOPED_TRACE(name);
        write("interfaces/Bar.json", std::string(R"({"objects": [{"class": ")") + name +
                                         R"(", "frame": [0, 0, 10, 30], "properties": {"title": "Leave", "autoresizingMask": 4}}]})");
        auto objects = ui::InterfaceLoader::load("Bar", nullptr);
        ASSERT_TRUE(objects);
        auto button = std::dynamic_pointer_cast<MoodNavBarButton>(objects->front());
        ASSERT_TRUE(button);
        EXPECT_EQ(button->currentTitle(), "Back");
        // Only the plain class is compared by frame, since it is the class of the reference
        // button.
        if (std::string(name) == "MoodNavBarButton") {
            EXPECT_EQ(button->frame(), coded->frame());
        }
    }
}

TEST_F(MoodViewTest, BarButtonsTakeTheirColoursAndTheBackButtonKeepsItsFrame) {
    auto dark = std::make_shared<MoodNavBarButton>(Rect{{0, 0}, {40, 30}});
    // The tag is set before doInit, which picks the colours by it: black for tag 2 here. The
    // leather button further down gets the same tag and is white all the same.
    dark->setTag(2);
    dark->doInit();
    EXPECT_EQ(dark->titleColorForState(ui::ControlStateNormal), graphics::Color::black());
    EXPECT_EQ(dark->titleColorForState(ui::ControlStateHighlighted), graphics::Color(0, 0, 0, 0.6));

    auto leather = std::make_shared<MoodNavBarLeatherButton>(Rect{{0, 0}, {40, 30}});
    leather->setTag(2);
    leather->doInit();
    EXPECT_EQ(leather->titleColorForState(ui::ControlStateNormal), graphics::Color::white());

    auto back = std::make_shared<MoodNavBarBackButton>(Rect{{0, 0}, {40, 30}});
    back->doInit();
    EXPECT_EQ(back->titleEdgeInsets(), (graphics::EdgeInsets{0, 4, 1, 0}));

    // The title grows from Back to Zurück when translated, yet this button must keep the frame
    // given in the file, even with a mask set.
    write("interfaces/Bar.json", R"({"objects": [{"class": "MoodBarBackButton", "frame": [0, 20, 80, 44],
        "properties": {"title": "Back", "autoresizingMask": 1}}]})");
    auto objects = ui::InterfaceLoader::load("Bar", nullptr);
    ASSERT_TRUE(objects);
    auto arrow = std::dynamic_pointer_cast<MoodBarBackButton>(objects->front());
    ASSERT_TRUE(arrow);
    EXPECT_TRUE(arrow->backButtonModeEnabled());
    EXPECT_EQ(arrow->frame(), (Rect{{0, 20}, {80, 44}}));
    EXPECT_EQ(arrow->currentTitle(), "Zurück");
    EXPECT_EQ(arrow->titleLabel()->textAlignment(), graphics::TextAlignment::Left);
    // Picture and title get their places only at layout, so it is forced before they are read. The
    // picture starts at 8, the title follows 6 points after it, and its centre is at half the
    // height, 44 / 2 = 22.
    arrow->layoutIfNeeded();
    EXPECT_EQ(arrow->imageView()->x(), 8);
    EXPECT_NEAR(arrow->titleLabel()->x(), 8 + arrow->imageView()->width() + 6, 1e-9);
    EXPECT_NEAR(arrow->titleLabel()->center().y, 22, 1e-9);
}

}  // namespace
