/*
 * Checks how JSON interface files become view trees bound to an owner object. Before each test the
 * fixture fills a temporary bundle with a strings table, a base file and a variant that changes
 * the base through overrides, additions and removals; the tests load these or small files they
 * write themselves. The owner lists by name the outlets, collections and actions it offers, and
 * the loader joins them to the names in the file. A file with a fault has to yield an error and
 * leave the owner's outlets unset.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/ui/Button.h"
#include "platform/ui/Control.h"
#include "platform/ui/InterfaceFile.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/ViewClassRegistry.h"
#include "tests/support/TempDataRoot.h"

namespace {

using graphics::Rect;
using ui::Control;
using ui::InterfaceBindings;
using ui::InterfaceLoader;
using ui::View;

// A view with a localizable caption, standing in for a label.
class CaptionView : public View {
public:
    using View::View;
    std::string caption;
    int awakeCount = 0;
};

// The registry is shared by the whole process and this runs before every test, so registering the
// same names again has to be accepted.
void registerCaptionView() {
    auto& registry = ui::ViewClassRegistry::shared();
    registry.registerClass<CaptionView>("TestCaptionView");
    // The closing true marks the caption for translation, which is how HELLO_KEY in a file reaches
    // the view as Hello.
    registry.registerProperty(
        "TestCaptionView", "caption",
        ui::makeSetter<CaptionView, std::string>(ui::stringFromValue, [](CaptionView& v, std::string s) {
            v.caption = std::move(s);
        }),
        true);
    // The cast is unchecked and relies on the hook being called for views of this class only.
    registry.registerAwake("TestCaptionView", [](View& v) { ++static_cast<CaptionView&>(v).awakeCount; });
}

class Owner : public ui::InterfaceOwner {
public:
    std::shared_ptr<CaptionView> title;
    std::shared_ptr<Control> done;
    std::vector<std::shared_ptr<View>> boxes;
    int doneCount = 0;
    void bindInterface(InterfaceBindings& bindings) override {
        // An outlet takes a view only if it fits the member's type: a plain View offered for title
        // is a type mismatch.
        bindings.outlet("title", title);
        bindings.outlet("done", done);
        bindings.collection("boxes", boxes);
        // The closure keeps a bare this, so the owner has to outlive every control that may still
        // send the action.
        bindings.action("doneTapped", [this](Control&) { ++doneCount; });
    }
};

class InterfaceFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerCaptionView();
        std::filesystem::create_directories(root.path() + "/bundle/interfaces");
        write("bundle/Tarvi.strings",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>HELLO_KEY</key><string>Hello</string></dict></plist>\n");
        // The ids serve the variant as handles for its changes, while the outlet, collection and
        // action names refer to the owner. Colours put alpha last, so #ff000080 is red with alpha
        // 128/255.
        write("bundle/interfaces/Screen.json", R"({"objects": [
            {"class": "View", "id": "root", "frame": [0, 0, 320, 480], "properties": {"backgroundColor": "#ff000080"},
             "subviews": [
                {"class": "TestCaptionView", "id": "title", "frame": [10, 10, 300, 20], "outlet": "title",
                 "properties": {"caption": "HELLO_KEY"}},
                {"class": "View", "id": "a", "frame": [0, 40, 10, 10], "collections": ["boxes"], "properties": {"tag": 1}},
                {"class": "View", "id": "b", "frame": [0, 60, 10, 10], "collections": ["boxes"], "properties": {"tag": 2}},
                {"class": "Control", "id": "done", "frame": [0, 400, 80, 40], "outlet": "done",
                 "actions": {"touchUpInside": "doneTapped"}}
             ]}]})");
        // Gives just the differences from Screen: overrides replace single keys of the object with
        // that id, add appends children to root, and remove takes out a.
        write("bundle/interfaces/ScreenX.json", R"({"base": "Screen",
            "overrides": {"root": {"frame": [0, 0, 390, 844]}, "done": {"frame": [0, 760, 80, 40]},
                          "title": {"properties": {"caption": "untranslated"}}},
            "add": {"root": [{"class": "View", "id": "c", "frame": [0, 80, 10, 10], "collections": ["boxes"],
                              "properties": {"tag": 3}}]},
            "remove": ["a"]})");
    }
    // The path is relative to the temporary root, not the bundle. The stream is a temporary that
    // closes at the end of the statement, so the text is written out before the caller loads it.
    void write(const std::string& relative, const std::string& text) {
        std::ofstream(root.path() + "/" + relative) << text;
    }
    std::vector<int> boxTags(const Owner& owner) {
        std::vector<int> tags;
        for (const auto& box : owner.boxes) tags.push_back(box->tag());
        return tags;
    }

    testsupport::TempDataRoot root;
    // Declared after root because its initializer reads root's path, and members are built in
    // order of declaration.
    foundation::Bundle bundle{root.path() + "/bundle"};
};

TEST_F(InterfaceFileTest, BaseFileBuildsTreeAndBindsOutletsCollectionsAndActions) {
    Owner owner;
    foundation::Error error;
    auto objects = InterfaceLoader::load("Screen", &owner, &error, &bundle);
    ASSERT_TRUE(objects) << error.description;
    ASSERT_EQ(objects->size(), 1u);
    const auto& top = objects->front();
    EXPECT_EQ(top->frame(), (Rect{{0, 0}, {320, 480}}));
    EXPECT_NEAR(top->backgroundColor()->alpha(), 128.0 / 255, 1e-9);
    ASSERT_EQ(top->subviews().size(), 4u);
    ASSERT_TRUE(owner.title);
    EXPECT_EQ(owner.title->superview(), top);
    EXPECT_EQ(owner.title->caption, "Hello");
    EXPECT_EQ(owner.title->awakeCount, 1);
    EXPECT_EQ(boxTags(owner), (std::vector<int>{1, 2}));
    ASSERT_TRUE(owner.done);
    owner.done->sendActions(ui::ControlEventTouchUpInside);
    // A touch down has no action in the file, so the count stays at 1.
    owner.done->sendActions(ui::ControlEventTouchDown);
    EXPECT_EQ(owner.doneCount, 1);
}

TEST_F(InterfaceFileTest, SegmentedControlsTakeTranslatedTitlesAndImagesByName) {
    write("bundle/interfaces/Segments.json", R"({"objects": [
        {"class": "SegmentedControl", "frame": [0, 0, 200, 29],
         "properties": {"segmentTitles": ["HELLO_KEY", "Two"], "selectedSegmentIndex": 1}},
        {"class": "SegmentedControl", "frame": [0, 40, 200, 29],
         "properties": {"segmentTitles": ["A", "B"], "segmentImages": ["cvSwitchTrack", "nosuchimage", "cvSwitchTrack"]}}
        ]})");
    foundation::Error error;
    auto objects = InterfaceLoader::load("Segments", nullptr, &error, &bundle);
    ASSERT_TRUE(objects) << error.description;
    auto titled = std::dynamic_pointer_cast<ui::SegmentedControl>((*objects)[0]);
    ASSERT_TRUE(titled);
    ASSERT_EQ(titled->numberOfSegments(), 2u);
    EXPECT_EQ(titled->titleForSegment(0), "Hello");
    EXPECT_EQ(titled->titleForSegment(1), "Two");
    EXPECT_EQ(titled->selectedSegmentIndex(), 1);
    // Images take the place of titles, and a longer list adds segments.
    auto pictured = std::dynamic_pointer_cast<ui::SegmentedControl>((*objects)[1]);
    ASSERT_EQ(pictured->numberOfSegments(), 3u);
    EXPECT_FALSE(pictured->imageForSegment(0).isNull());
    EXPECT_EQ(pictured->titleForSegment(0), "");
    // An unknown image name is no error: its segment stays without a picture and keeps its place
    // between the other two.
    EXPECT_TRUE(pictured->imageForSegment(1).isNull());
    EXPECT_FALSE(pictured->imageForSegment(2).isNull());

    write("bundle/interfaces/BadSegments.json", R"({"objects": [
        {"class": "SegmentedControl", "frame": [0, 0, 200, 29], "properties": {"segmentTitles": ["A", 2]}}]})");
    // One number among the titles fails the whole load rather than being skipped or turned into
    // text.
    EXPECT_FALSE(InterfaceLoader::load("BadSegments", nullptr, &error, &bundle));
}

TEST_F(InterfaceFileTest, AButtonsTitleFitsTheFontSizeTheFileGivesAfterItsTitle) {
    write("bundle/interfaces/Buttons.json", R"({"objects": [
        {"class": "Button", "frame": [0, 0, 90, 44], "properties": {"title": "Reset", "fontSize": 17}}]})");
    foundation::Error error;
    auto objects = InterfaceLoader::load("Buttons", nullptr, &error, &bundle);
    ASSERT_TRUE(objects) << error.description;
    auto button = std::dynamic_pointer_cast<ui::Button>(objects->front());
    ASSERT_TRUE(button);
    // Layout has to fit the label to the final font: the title came first and the size 17 after
    // it, so a width kept from the title alone would not match.
    button->layoutIfNeeded();
    EXPECT_EQ(button->titleLabel()->frame().size.width, button->titleLabel()->sizeThatFits({0, 0}).width);
}

TEST_F(InterfaceFileTest, VariantBindsTheSameOutletsWithItsOwnFramesAndViews) {
    Owner base, variant;
    ASSERT_TRUE(InterfaceLoader::load("Screen", &base, nullptr, &bundle));
    foundation::Error error;
    auto objects = InterfaceLoader::load("ScreenX", &variant, &error, &bundle);
    ASSERT_TRUE(objects) << error.description;
    EXPECT_EQ(objects->front()->frame(), (Rect{{0, 0}, {390, 844}}));
    ASSERT_TRUE(variant.title && variant.done);
    EXPECT_EQ(variant.done->frame(), (Rect{{0, 760}, {80, 40}}));
    // The override for title changes the caption alone, so its frame still comes from the base.
    EXPECT_EQ(variant.title->frame(), base.title->frame());
    // A key without a translation shows as itself.
    EXPECT_EQ(variant.title->caption, "untranslated");
    // a was removed and c was appended after b, so tags 1 and 2 become 2 and 3.
    EXPECT_EQ(boxTags(variant), (std::vector<int>{2, 3}));
    // The variant overrides only the frame of done; its action is inherited from the base.
    variant.done->sendActions(ui::ControlEventTouchUpInside);
    EXPECT_EQ(variant.doneCount, 1);
}

TEST_F(InterfaceFileTest, FaultsFailWithAnErrorNamingTheFileAndBindNothing) {
    struct Case {
        const char* file;
        const char* text;  // null: no file written
        long long code;
        const char* mentions;
    };
    // The names around a fault are valid where they can be: doneTapped exists in Owner, so
    // ActionOnView fails only because a View is no control. MissingOutlet first names a good
    // outlet, title, which must stay unset when subtitle then fails. Loop takes itself as its base
    // and must end in an error, not in endless loading.
    const Case cases[] = {
        {"Unknown", R"({"objects": [{"class": "NoSuchView", "outlet": "title"}]})", ui::InterfaceFileUnknownClass,
         "NoSuchView"},
        {"MissingOutlet", R"({"objects": [{"class": "TestCaptionView", "outlet": "title"},
                                         {"class": "View", "outlet": "subtitle"}]})",
         ui::InterfaceFileMissingOutlet, "subtitle"},
        {"WrongType", R"({"objects": [{"class": "View", "outlet": "title"}]})", ui::InterfaceFileOutletTypeMismatch,
         "title"},
        {"MissingAction", R"({"objects": [{"class": "Control", "outlet": "done", "actions": {"touchUpInside": "x"}}]})",
         ui::InterfaceFileMissingAction, "\"x\""},
        {"ActionOnView", R"({"objects": [{"class": "View", "actions": {"touchUpInside": "doneTapped"}}]})",
         ui::InterfaceFileBadProperty, "not a control"},
        {"BadValue", R"({"objects": [{"class": "View", "properties": {"alpha": "half"}}]})",
         ui::InterfaceFileBadProperty, "alpha"},
        {"NoProperty", R"({"objects": [{"class": "View", "properties": {"colour": 1}}]})",
         ui::InterfaceFileBadProperty, "colour"},
        {"Damaged", R"({"objects": [{"class": )", ui::InterfaceFileDamaged, "JSON"},
        {"NoClass", R"({"objects": [{"frame": [0, 0, 1, 1]}]})", ui::InterfaceFileDamaged, "class"},
        {"BadFrame", R"({"objects": [{"class": "View", "frame": [0, 0, 1]}]})", ui::InterfaceFileDamaged, "frame"},
        {"Absent", nullptr, ui::InterfaceFileNotFound, "no such"},
        {"BadOverride", R"({"base": "Screen", "overrides": {"zzz": {"frame": [0, 0, 1, 1]}}})",
         ui::InterfaceFileDamaged, "zzz"},
        {"Loop", R"({"base": "Loop"})", ui::InterfaceFileDamaged, "loop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        if (c.text) write(std::string("bundle/interfaces/") + c.file + ".json", c.text);
        Owner owner;
        foundation::Error error;
        EXPECT_FALSE(InterfaceLoader::load(c.file, &owner, &error, &bundle));
        EXPECT_EQ(error.domain, ui::kInterfaceFileErrorDomain);
        EXPECT_EQ(error.code, c.code);
        // The description names the file with its ending, while userInfo holds the bare name.
        EXPECT_NE(error.description.find(std::string(c.file) + ".json"), std::string::npos) << error.description;
        EXPECT_NE(error.description.find(c.mentions), std::string::npos) << error.description;
        EXPECT_EQ(error.userInfo[ui::kInterfaceFileNameKey], c.file);
        EXPECT_FALSE(owner.title);
        EXPECT_FALSE(owner.done);
    }
}

TEST_F(InterfaceFileTest, ExistsLooksOnlyAmongInterfaces) {
    EXPECT_TRUE(InterfaceLoader::exists("Screen", &bundle));
    EXPECT_TRUE(InterfaceLoader::exists("ScreenX", &bundle));
    // Tarvi is there in the bundle, but as a strings file beside the interfaces directory and not
    // in it.
    EXPECT_FALSE(InterfaceLoader::exists("Tarvi", &bundle));
    EXPECT_FALSE(InterfaceLoader::exists("", &bundle));
}

}  // namespace
