/*
 * Checks the decoration laid over a picker: side panes, wheel frames, separators, a glass strip
 * and a texture with a hole for the wheels. A helper builds a picker from a list of component
 * widths, puts it in a host view, hands the host to the overlay and lays it out. The tests then
 * read the overlay's subviews by tag and compare their frames, or sample the drawn colour at a
 * point.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/core/controls/CVPickerOverlayView.h"
#include "platform/ui/ImageView.h"
#include "tests/support/ManualTime.h"

namespace {

using graphics::Rect;

// Serves as both data source and delegate, so the number of components and their widths come from
// one list and cannot disagree.
struct Wheels : ui::PickerViewDataSource, ui::PickerViewDelegate {
    explicit Wheels(std::vector<double> w) : widths(std::move(w)) {}
    std::size_t numberOfComponents(ui::PickerView&) override { return widths.size(); }
    std::size_t numberOfRowsInComponent(ui::PickerView&, std::size_t) override { return 5; }
    double widthForComponent(ui::PickerView&, std::size_t component) override { return widths[component]; }
    std::vector<double> widths;
};

// Keeps the order of the subviews, so the expected lists below also fix the left-to-right order in
// which wheels and separators were added.
std::vector<Rect> framesWithTag(const ui::View& view, int tag) {
    std::vector<Rect> frames;
    for (const auto& subview : view.subviews())
        if (subview->tag() == tag) frames.push_back(subview->frame());
    return frames;
}

struct Skin {
    explicit Skin(std::vector<double> widths, double pickerWidth = 320)
        : wheels(std::make_shared<Wheels>(std::move(widths))),
          picker(std::make_shared<ui::PickerView>(Rect(0, 0, pickerWidth, 216))),
          host(std::make_shared<ui::View>(Rect(0, 0, pickerWidth, 216))),
          skin(std::make_shared<CVPickerOverlayView>(Rect(0, 0, pickerWidth, 216))) {
        picker->setDataSource(wheels);
        picker->setDelegate(wheels);
        picker->reloadAllComponents();
        // A plain view stands before the picker, so the search through the host has to go past a
        // subview that is not a picker.
        host->addSubview(std::make_shared<ui::View>(Rect(0, 0, 10, 10)));
        host->addSubview(picker);
        skin->setHostPickerView(host);
        skin->layoutIfNeeded();
    }
    std::shared_ptr<Wheels> wheels;
    std::shared_ptr<ui::PickerView> picker;
    std::shared_ptr<ui::View> host;
    std::shared_ptr<CVPickerOverlayView> skin;
};

TEST(CVPickerOverlayViewTest, FramesTheWheelsWithPanesSeparatorsAndTexture) {
    testsupport::ManualTime time;
    Skin s({100, 50, 80});
    EXPECT_EQ(CVPickerOverlayView::findPickerInView(s.host), s.picker);
    EXPECT_FALSE(s.picker->showsSelectionIndicator());
    // The frames add up as follows: each wheel is 2 points narrower than its component, 98 + 48 +
    // 78 = 224, and two separators of 8 make 240. The remaining 320 - 240 = 80 is split into panes
    // of 40.
    EXPECT_EQ(framesWithTag(*s.skin, 1), (std::vector<Rect>{Rect(0, 0, 40, 216)}));
    EXPECT_EQ(framesWithTag(*s.skin, 2), (std::vector<Rect>{Rect(280, 0, 40, 216)}));
    EXPECT_EQ(framesWithTag(*s.skin, 3),
              (std::vector<Rect>{Rect(40, 0, 98, 216), Rect(146, 0, 48, 216), Rect(202, 0, 78, 216)}));
    EXPECT_EQ(framesWithTag(*s.skin, 4), (std::vector<Rect>{Rect(138, 0, 8, 216), Rect(194, 0, 8, 216)}));
    // The glass over the selection row: its picture's height, centred, reaching 6 points past the wheels.
    EXPECT_EQ(framesWithTag(*s.skin, 5), (std::vector<Rect>{Rect(34, 91, 252, 34)}));
    auto pane = std::dynamic_pointer_cast<ui::ImageView>(s.skin->subviews()[0]);
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->contentStretch(), Rect(0, 0, 0, 1));
    EXPECT_EQ(s.skin->textureLayer()->fillRule(), graphics::FillRule::EvenOdd);
}

// A skin without pictures shows only its texture.
class BareSkin : public CVPickerOverlayView {
public:
    using CVPickerOverlayView::CVPickerOverlayView;
    graphics::Image imageForLeftPane() const override { return {}; }
    graphics::Image imageForRightPane() const override { return {}; }
    graphics::Image imageForSectionWheel() const override { return {}; }
    graphics::Image imageForSectionsSeparator() const override { return {}; }
    graphics::Image imageForGlass() const override { return {}; }
};

TEST(CVPickerOverlayViewTest, TheTextureIsAFrameAroundTheWheels) {
    testsupport::ManualTime time;
    Skin s({100, 50, 80});
    auto bare = std::make_shared<BareSkin>(Rect(0, 0, 320, 216));
    bare->setHostPickerView(s.host);
    bare->layoutIfNeeded();
    EXPECT_TRUE(framesWithTag(*bare, 5).empty());  // no glass without its picture
    // Without a background of its own, the colour sampled next comes from the texture alone. The
    // point at x 20 lies in the left pane's area, 0 to 40, and must be covered; the centre lies
    // over the wheels and must be clear.
    bare->setBackgroundColor(std::nullopt);
    EXPECT_GT(bare->colorOfPoint({20, 5}).alpha(), 0.9);
    EXPECT_LT(bare->colorOfPoint({160, 108}).alpha(), 0.1);
}

TEST(CVPickerOverlayViewTest, OddFreeWidthGoesLeftAndNoPickerShowsNothing) {
    testsupport::ManualTime time;
    Skin odd({100, 50, 80}, 321);
    // The wheels still need 240, which leaves 81: 41 on the left and 40 on the right, so the right
    // pane starts at 41 + 240 = 281.
    EXPECT_EQ(framesWithTag(*odd.skin, 1), (std::vector<Rect>{Rect(0, 0, 41, 216)}));
    EXPECT_EQ(framesWithTag(*odd.skin, 2), (std::vector<Rect>{Rect(281, 0, 40, 216)}));

    // An empty list makes a picker with no components. The second case has a host without any
    // picker in it, and both must leave the overlay without subviews.
    Skin none({});
    EXPECT_TRUE(none.skin->subviews().empty());
    auto skin = std::make_shared<CVPickerOverlayView>(Rect(0, 0, 320, 216));
    skin->setHostPickerView(std::make_shared<ui::View>(Rect(0, 0, 320, 216)));
    skin->layoutIfNeeded();
    EXPECT_TRUE(skin->subviews().empty());
}

}  // namespace
