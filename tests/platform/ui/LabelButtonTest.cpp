/*
 * Checks how a label measures, wraps, truncates and shrinks its text, and how a button or image
 * view picks what it shows from its state and places it. Most expected sizes come from measuring
 * the text or from the views' own frames, so the checks don't depend on the exact metrics of a
 * font. Labels and image views are tested on their own; buttons sit in a window, because touches
 * are injected there and pass on to the button. The button fixture resets the shared application
 * before and after each test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/TextLayout.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Window.h"
#include "tests/support/ManualTime.h"

namespace {

using graphics::Color;
using graphics::EdgeInsets;
using graphics::Image;
using graphics::LineBreakMode;
using graphics::Rect;
using graphics::Size;
using ui::Button;
using ui::ControlStateHighlighted;
using ui::ControlStateNormal;
using ui::ControlStateSelected;
using ui::Label;
using ui::TouchPhase;

// Far wider than the boxes used below, so it has to wrap, truncate or shrink. It is plain ASCII,
// so byte positions and characters agree.
const std::string kLong = "The quick brown fox jumps over the lazy dog again and again";

TEST(LabelTest, MeasuresOneLineAtItsNaturalWidthAndWrapsWhenAllowed) {
    Label label(Rect(0, 0, 100, 200));
    label.setFont(graphics::Font::systemFont(15));
    label.setText(kLong);
    Size natural = graphics::measureText(graphics::AttributedString(kLong, {graphics::Font::systemFont(15)}));
    // One line reports its natural width, rounded up, even though only 100 was offered. The height
    // of 0 sets no limit.
    Size one = label.sizeThatFits({100, 0});
    EXPECT_NEAR(one.width, std::ceil(natural.width), 1);
    EXPECT_NEAR(one.height, std::ceil(natural.height), 1);

    // Zero lines means as many as needed; only now does the offered width bind.
    label.setNumberOfLines(0);
    label.setLineBreakMode(LineBreakMode::WordWrapping);
    Size wrapped = label.sizeThatFits({100, 0});
    EXPECT_LE(wrapped.width, 100);
    EXPECT_GT(wrapped.height, 3 * one.height);

    label.setNumberOfLines(2);
    Size two = label.sizeThatFits({100, 0});
    // The box is made very high so that the limit of two lines, and not the height, decides how
    // many come back.
    auto lines = label.lines({100, 1000});
    ASSERT_EQ(lines.size(), 2u);
    // The measured height is the bottom edge of the second line.
    EXPECT_NEAR(two.height, lines[1].top + lines[1].height, 1);
    // A label without text takes no room, whatever is offered.
    EXPECT_EQ(Label().sizeThatFits({100, 100}), (Size{0, 0}));
}

// With the default of one line every mode, word wrapping included, yields a single line within the
// width. The extra 0.01 absorbs rounding.
TEST(LabelTest, TruncatesOneLineToItsWidthAndCentresItVertically) {
    Label label(Rect(0, 0, 100, 60));
    label.setText(kLong);
    for (LineBreakMode mode : {LineBreakMode::TruncatingTail, LineBreakMode::TruncatingHead,
                               LineBreakMode::TruncatingMiddle, LineBreakMode::WordWrapping}) {
        label.setLineBreakMode(mode);
        auto lines = label.lines(label.bounds().size);
        ASSERT_EQ(lines.size(), 1u) << int(mode);
        EXPECT_LE(lines[0].width, 100.01) << int(mode);
    }
    Rect text = label.textRect(label.bounds());
    // Text 18 high in the 60-high box would start at 21.
    EXPECT_NEAR(text.origin.y, (60 - text.size.height) / 2, 1e-9);
    // Guards the check above, which an empty rectangle would pass as well.
    EXPECT_GT(text.size.height, 10);
}

TEST(LabelTest, SeveralTruncatedLinesWrapAndEndTheLastOneWithAnEllipsis) {
    const std::string ellipsis = "\u2026";
    auto endsWithEllipsis = [&](const std::string& text) {
        // The size is compared first because the subtraction is unsigned and would wrap round for
        // a shorter text. The ellipsis is one character but three bytes in UTF-8, and size()
        // counts bytes.
        return text.size() >= ellipsis.size() && text.compare(text.size() - ellipsis.size(), ellipsis.size(), ellipsis) == 0;
    };
    Label label(Rect(0, 0, 100, 200));
    label.setText(kLong);
    label.setNumberOfLines(2);  // truncating the tail, the default
    auto lines = label.lines(label.bounds().size);
    ASSERT_EQ(lines.size(), 2u);
    const std::string shown = label.shownText(label.bounds().size).string();
    EXPECT_TRUE(endsWithEllipsis(shown)) << shown;
    // What precedes the ellipsis must be the untouched beginning of the text, so nothing was
    // dropped or changed before the cut.
    EXPECT_EQ(kLong.compare(0, shown.size() - ellipsis.size(), shown, 0, shown.size() - ellipsis.size()), 0) << shown;
    EXPECT_LE(lines[1].width, 100.01);
    EXPECT_GT(shown.size(), 20u);  // the first line is whole

    // Unlimited lines in a box too low for them: the last line that fits ends with it.
    label.setNumberOfLines(0);
    // Here the height does the cutting instead of a line count.
    label.setFrame(Rect(0, 0, 100, 40));
    EXPECT_TRUE(endsWithEllipsis(label.shownText(label.bounds().size).string()));
    EXPECT_GE(label.lines(label.bounds().size).size(), 2u);

    // Text that fits, or a wrapping mode, shows as it is.
    label.setFrame(Rect(0, 0, 100, 200));
    EXPECT_EQ(label.shownText(label.bounds().size).string(), kLong);
    label.setNumberOfLines(2);
    // Word wrapping adds no ellipsis: the shown text stays complete even with a limit of two
    // lines.
    label.setLineBreakMode(LineBreakMode::WordWrapping);
    EXPECT_EQ(label.shownText(label.bounds().size).string(), kLong);
    label.setText("short");
    label.setLineBreakMode(LineBreakMode::TruncatingTail);
    EXPECT_EQ(label.shownText(label.bounds().size).string(), "short");
}

// Without a label of its own a view answers from its content: a label its text, a button the title
// of its current state, a plain view nothing. One set explicitly wins over both.
TEST(LabelTest, LabelsAndButtonsAnswerWhatTheyShowAsAccessibilityLabel) {
    Label label;
    label.setText("Hello");
    Button button;
    button.setTitle("Save");
    button.setTitle("Saving", ControlStateHighlighted);
    ui::View plain;
    EXPECT_EQ(label.accessibilityLabel(), "Hello");
    EXPECT_EQ(button.accessibilityLabel(), "Save");
    EXPECT_EQ(plain.accessibilityLabel(), "");
    button.setHighlighted(true);
    EXPECT_EQ(button.accessibilityLabel(), "Saving");
    label.setAccessibilityLabel("Greeting");
    button.setAccessibilityLabel("Store");
    EXPECT_EQ(label.accessibilityLabel(), "Greeting");
    EXPECT_EQ(button.accessibilityLabel(), "Store");
}

TEST(LabelTest, ShrinksToFitItsWidthDownToTheMinimumScale) {
    Label label(Rect(0, 0, 150, 30));
    label.setText(kLong);
    label.setAdjustsFontSizeToFitWidth(true);
    // Low enough that the width, not the minimum, decides the scale.
    label.setMinimumScaleFactor(0.1);
    double scale = label.fontScaleToFit();
    EXPECT_LT(scale, 1);
    // The displayed text carries the reduced font, so measuring it shows that the scale really
    // suffices.
    EXPECT_LE(graphics::measureText(label.displayedText()).width, 150.01);

    label.setMinimumScaleFactor(0.8);
    // The text would need to shrink further than this, so the minimum is returned exactly and the
    // text still overflows.
    EXPECT_DOUBLE_EQ(label.fontScaleToFit(), 0.8);
    label.setText("Hi");
    // Short text is not enlarged to fill the width.
    EXPECT_DOUBLE_EQ(label.fontScaleToFit(), 1);
}

// The red range covers "red" only. Position 5 lies in "plain", which has neither colour nor font
// of its own and so takes the label's.
TEST(LabelTest, AttributedTextKeepsItsOwnAttributesAndTakesTheLabelsForTheRest) {
    Label label;
    label.setFont(graphics::Font::systemFont(20));
    label.setTextColor(Color(0, 0, 1));
    graphics::AttributedString text("red plain");
    text.setForegroundColor(Color(1, 0, 0), {0, 3});
    label.setAttributedText(text);
    EXPECT_EQ(label.text(), "red plain");
    auto shown = label.displayedText();
    EXPECT_EQ(*shown.attributesAt(0).foregroundColor, Color(1, 0, 0));
    EXPECT_EQ(*shown.attributesAt(5).foregroundColor, Color(0, 0, 1));
    EXPECT_EQ(shown.attributesAt(5).font->pointSize, 20);
    // Setting plain text discards the attributed text instead of keeping its colours for the new
    // words.
    label.setText("plain again");
    EXPECT_FALSE(label.attributedText().has_value());
}

// The button covers x 20 to 140 and y 20 to 64 of the window; the touch points and layout numbers
// in the tests follow from this.
class ButtonTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::Application::resetShared();
        window = std::make_shared<ui::Window>(Rect(0, 0, 320, 480));
        button = std::make_shared<Button>(Rect(20, 20, 120, 44));
        window->addSubview(button);
    }
    void TearDown() override { ui::Application::resetShared(); }
    testsupport::ManualTime time;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<Button> button;
};

TEST_F(ButtonTest, StateValuesFallBackToHighlightedThenSelectedThenNormal) {
    Image normal = Image::filled(10, 10, Color(1, 0, 0));
    Image selected = Image::filled(10, 10, Color(0, 1, 0));
    button->setTitle("Normal");
    button->setTitle("Pressed", ControlStateHighlighted);
    button->setTitleColor(Color(0, 0, 1), ControlStateSelected);
    button->setImage(normal);
    button->setImage(selected, ControlStateSelected);

    // Each property falls back on its own. Selected and highlighted together take "Pressed" from
    // the highlighted title, but blue and the green image from selected, as neither has a
    // highlighted value. Disabled has none at all and shows the normal ones; white is the colour
    // when none was set.
    struct Case {
        unsigned state;
        std::string title;
        Color color;
        const Image* image;
    } cases[] = {
        {ControlStateNormal, "Normal", Color::white(), &normal},
        {ControlStateHighlighted, "Pressed", Color::white(), &normal},
        {ControlStateSelected, "Normal", Color(0, 0, 1), &selected},
        {ControlStateSelected | ControlStateHighlighted, "Pressed", Color(0, 0, 1), &selected},
        {ui::ControlStateDisabled, "Normal", Color::white(), &normal},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(button->titleForState(c.state).value_or(""), c.title) << c.state;
        EXPECT_EQ(button->titleColorForState(c.state), c.color) << c.state;
        // Compares the identity of the pixels, so a different image of equal size can't pass.
        EXPECT_TRUE(button->imageForState(c.state).sharesPixelsWith(*c.image)) << c.state;
    }

    button->setSelected(true);
    EXPECT_EQ(button->titleLabel()->text(), "Normal");
    EXPECT_EQ(button->titleLabel()->textColor(), Color(0, 0, 1));
    EXPECT_TRUE(button->imageView()->image().sharesPixelsWith(selected));

    // Title shadows follow the same fallback, and the label shows the current state's.
    button->setSelected(false);
    EXPECT_FALSE(button->titleShadowColorForState(ControlStateNormal));
    button->setTitleShadowColor(Color::gray(0.5));
    button->setTitleShadowColor(Color(1, 0, 0), ControlStateHighlighted);
    EXPECT_EQ(button->titleLabel()->shadowColor(), Color::gray(0.5));
    EXPECT_EQ(button->titleShadowColorForState(ControlStateSelected), Color::gray(0.5));
    button->setHighlighted(true);
    EXPECT_EQ(button->titleLabel()->shadowColor(), Color(1, 0, 0));
    // Clearing the value while the button is highlighted takes effect at once: the label falls
    // back to the normal grey.
    button->setTitleShadowColor(std::nullopt, ControlStateHighlighted);
    EXPECT_EQ(button->titleLabel()->shadowColor(), Color::gray(0.5));
}

TEST_F(ButtonTest, TouchShowsTheHighlightedTitleAndUpInsideSendsTheAction) {
    button->setTitle("Normal");
    button->setTitle("Pressed", ControlStateHighlighted);
    std::vector<std::string> events;
    button->addAction(ui::ControlEventTouchUpInside, [&](ui::Control&) { events.push_back("inside"); });
    button->addAction(ui::ControlEventTouchUpOutside, [&](ui::Control&) { events.push_back("outside"); });

    // Points are in the window's coordinates; this one and the next lie inside the button.
    window->injectTouch(TouchPhase::Began, {50, 40});
    EXPECT_EQ(button->titleLabel()->text(), "Pressed");
    window->injectTouch(TouchPhase::Ended, {60, 45});
    EXPECT_EQ(button->titleLabel()->text(), "Normal");

    window->injectTouch(TouchPhase::Began, {50, 40});
    // Leaving the button ends the highlight while the finger is still down; the release there then
    // counts as outside.
    window->injectTouch(TouchPhase::Moved, {300, 400});
    EXPECT_EQ(button->titleLabel()->text(), "Normal");
    window->injectTouch(TouchPhase::Ended, {300, 400});
    EXPECT_EQ(events, (std::vector<std::string>{"inside", "outside"}));
}

TEST_F(ButtonTest, ImageAndTitleAreCentredInTheContentAndMovedByTheirInsets) {
    button->setImage(Image::filled(20, 20, Color(1, 0, 0)));
    button->setTitle("OK");
    button->layoutIfNeeded();
    Rect image = button->imageView()->frame();
    Rect title = button->titleLabel()->frame();
    EXPECT_DOUBLE_EQ(image.origin.x + image.size.width, title.origin.x);
    // Image and title touch and are centred as one block, here at 60, half the button's width. The
    // image, 20 high in 44, starts at 12.
    EXPECT_NEAR((image.origin.x + title.origin.x + title.size.width) / 2, 60, 1e-9);
    EXPECT_NEAR(image.origin.y, 12, 1e-9);

    // Insets go top, left, bottom, right. A left inset of 20 moves the centre of the content from
    // 60 to 70, so both parts shift by 10; the title's own 10 on the left moves it a further 5.
    button->setContentEdgeInsets({0, 20, 0, 0});
    button->setTitleEdgeInsets({0, 10, 0, 0});
    button->layoutIfNeeded();
    EXPECT_NEAR(button->imageView()->frame().origin.x, image.origin.x + 10, 1e-9);
    EXPECT_NEAR(button->titleLabel()->frame().origin.x, title.origin.x + 10 + 5, 1e-9);
    Size fits = button->sizeThatFits({0, 0});
    // The content inset, the image and the title add up; the title's inset moves the title but
    // does not widen the button.
    EXPECT_NEAR(fits.width, 20 + 20 + title.size.width, 1e-9);
}

// A font set after the title (as an interface file does) moves the title to its new size at the next
// layout: the whole word shows, not an ellipsis.
TEST_F(ButtonTest, ABiggerFontAfterTheTitleShowsTheWholeTitle) {
    button->setTitle("Tutorial");
    const double before = button->titleLabel()->frame().size.width;
    // Set on the label directly, past the button, so only the next layout can give the title its
    // new room.
    button->titleLabel()->setFont(button->titleLabel()->font().withSize(17));
    window->layoutIfNeeded();
    const Size needed = button->titleLabel()->sizeThatFits({0, 0});
    EXPECT_GT(needed.width, before);
    EXPECT_NEAR(button->titleLabel()->frame().size.width, needed.width, 1e-9);
    EXPECT_EQ(button->titleLabel()->shownText(button->titleLabel()->bounds().size).string(), "Tutorial");
}

// The centre is a fraction of the image: 10 of 30 leaves a third at each side and a third between,
// and 5 of 20 leaves a quarter above and below and half between.
TEST_F(ButtonTest, BackgroundImageStretchesOnlyBetweenItsCaps) {
    button->setBackgroundImage(Image::filled(30, 20, Color(1, 0, 0)), ControlStateNormal, EdgeInsets{5, 10, 5, 10});
    Rect center = button->layer()->contentsCenter();
    EXPECT_NEAR(center.origin.x, 1.0 / 3, 1e-9);
    EXPECT_NEAR(center.size.width, 1.0 / 3, 1e-9);
    EXPECT_NEAR(center.origin.y, 0.25, 1e-9);
    EXPECT_NEAR(center.size.height, 0.5, 1e-9);
    EXPECT_FALSE(button->layer()->contents().isNull());
    button->setBackgroundImage(Image(), ControlStateNormal);
    EXPECT_TRUE(button->layer()->contents().isNull());
    // Without caps the whole image stretches.
    EXPECT_EQ(ui::stretchableCenter({30, 20}, {}), Rect(0, 0, 1, 1));
}

TEST(ImageViewTest, ShowsTheHighlightedImageOnlyWhileHighlightedAndPlacesItByContentMode) {
    // Four pixels at scale 2 make two points, which is the size the view takes from its image.
    Image plain = Image::filled(4, 4, Color(1, 0, 0), 2);
    Image lit = Image::filled(4, 4, Color(0, 1, 0), 2);
    ui::ImageView view(plain);
    EXPECT_EQ(view.frame(), Rect(0, 0, 2, 2));
    view.setHighlighted(true);
    // Highlighted but without a highlighted image, the view keeps the plain one.
    EXPECT_TRUE(view.layer()->contents().sharesPixelsWith(plain));
    view.setHighlightedImage(lit);
    EXPECT_TRUE(view.layer()->contents().sharesPixelsWith(lit));
    view.setHighlighted(false);
    EXPECT_TRUE(view.layer()->contents().sharesPixelsWith(plain));

    view.setFrame(Rect(0, 0, 40, 20));
    view.setContentMode(ui::ContentMode::ScaleAspectFit);
    view.setBackgroundColor(Color::black());
    // Fitted into 40 by 20, the square image becomes 20 by 20 and covers x 10 to 30. So 20 hits
    // the image and 5 the background, until filling stretches the image over both.
    EXPECT_EQ(view.colorOfPoint({20, 10}), Color(1, 0, 0));
    EXPECT_EQ(view.colorOfPoint({5, 10}), Color::black());
    view.setContentMode(ui::ContentMode::ScaleToFill);
    EXPECT_EQ(view.colorOfPoint({5, 10}), Color(1, 0, 0));
}

}  // namespace
