/*
 * Sets up navigation bar buttons loaded from interface files: it translates the title, picks
 * colours and fonts, and sizes the button to its text. The awake hook calls the virtual doInit
 * after the file's properties are set; each override runs its parent's version first and then
 * adjusts the result. The arrow variant switches on back button mode beforehand, which skips the
 * resizing, and places its image and label itself at layout.
 */
#include "app/core/controls/MoodNavBarButton.h"

#include "app/core/support/MobileUsableDevice.h"
#include "platform/foundation/Bundle.h"
#include "platform/graphics/AttributedString.h"
#include "platform/graphics/TextLayout.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/ViewClassRegistry.h"

namespace {

constexpr double kTitlePadding = 24;
constexpr double kLargePhonePadding = 10;
constexpr double kHighlightAlpha = 0.6;

template <class T>
void registerButton(ui::ViewClassRegistry& r, const char* name, const char* superclass) {
    r.registerClass<T>(name, superclass);
}

const ui::ViewClassRegistration registration([](ui::ViewClassRegistry& r) {
    registerButton<MoodNavBarButton>(r, "MoodNavBarButton", "Button");
    registerButton<MoodNavBarBackButton>(r, "MoodNavBarBackButton", "MoodNavBarButton");
    registerButton<MoodNavBarLeatherButton>(r, "MoodNavBarLeatherButton", "MoodNavBarButton");
    registerButton<MoodBarBackButton>(r, "MoodBarBackButton", "MoodNavBarLeatherButton");
    // The file's title is the key: doInit translates it, so the loader must not translate it first.
    r.registerProperty("MoodNavBarButton", "title",
                       ui::makeSetter<MoodNavBarButton, std::string>(ui::stringFromValue, [](MoodNavBarButton& b, std::string t) {
                           b.setTitle(t);
                       }));
    r.registerProperty("MoodNavBarButton", "backButtonModeEnabled",
                       ui::makeSetter<MoodNavBarButton, bool>(ui::boolFromValue, [](MoodNavBarButton& b, bool v) {
                           b.setBackButtonModeEnabled(v);
                       }));
    // One hook for the whole family: doInit is virtual, so the most derived one runs, once.
    r.registerAwake("MoodNavBarButton", [](ui::View& view) { static_cast<MoodNavBarButton&>(view).doInit(); });
});

}  // namespace

void MoodNavBarButton::setTitleColors(graphics::Color color) {
    setTitleColor(color, ui::ControlStateNormal);
    // The highlighted colour keeps the red, green and blue but replaces the alpha with 0.6.
    setTitleColor(graphics::Color(color.red(), color.green(), color.blue(), kHighlightAlpha), ui::ControlStateHighlighted);
}

void MoodNavBarButton::doInit() {
    titleLabel()->setFont(graphics::Font::named("HelveticaNeue-Light", 15));
    setTitleColors(tag() == 2 ? graphics::Color::black() : graphics::Color::white());
    // The title is replaced by its own translation, so a second run would look up text that is
    // already translated. A missing title is treated as an empty key.
    const std::string translated = foundation::localizedString(titleForState(ui::ControlStateNormal).value_or(""));
    if (backButtonModeEnabled_) {
        setTitle(translated);
    } else {
        setTitleEdgeInsets({0, 0, 1, 0});
        // Measures the text while the font is still at 15 points; the change to 18 comes last.
        // Swapping the two steps would change the width of every resized button.
        resizeWithTitle(translated);
    }
    setDefaultFontForLabel(*titleLabel());
}

void MoodNavBarButton::resizeWithTitle(const std::string& title) {
    setTitle(title);
    const unsigned mask = autoresizingMask();
    const bool left = mask & ui::AutoresizingFlexibleLeftMargin;
    const bool right = mask & ui::AutoresizingFlexibleRightMargin;
    // Resizing needs exactly one flexible side margin to tell which edge stays put. Both flags are
    // converted to bool, so this compares their presence and not their different mask bits.
    if (title.empty() || left == right) return;
    graphics::TextAttributes attributes;
    attributes.font = titleLabel()->font();
    double width = graphics::measureText(graphics::AttributedString(title, attributes)).width + kTitlePadding;
    if (MobileUsableDevice::isPhone6() || MobileUsableDevice::isPhone6Plus()) width += kLargePhonePadding;
    auto frame = this->frame();
    // With a flexible left margin the right edge stays. A button at x 250 and 50 wide whose text
    // measures 56 becomes 56 + 24 = 80 wide and moves to x 220, so it still ends at 300.
    if (left) frame.origin.x -= width - frame.size.width;
    frame.size.width = width;
    setFrame(frame);
}

void MoodNavBarButton::setDefaultFontForLabel(ui::Label& label) {
    label.setFont(label.font().withSize(18));
    // A factor of 1 keeps long titles from being shrunk to fit.
    label.setMinimumScaleFactor(1);
}

void MoodNavBarBackButton::doInit() {
    MoodNavBarButton::doInit();
    // Overrides the black that the base gives to a button with tag 2.
    setTitleColors(graphics::Color::white());
    auto insets = titleEdgeInsets();
    // Added to the existing insets, so those set by the base are kept.
    insets.left += 4;
    setTitleEdgeInsets(insets);
    setDefaultFontForLabel(*titleLabel());
}

void MoodNavBarLeatherButton::doInit() {
    MoodNavBarButton::doInit();
    setTitleColors(graphics::Color::white());
    setDefaultFontForLabel(*titleLabel());
}

void MoodBarBackButton::doInit() {
    // Must precede the parent's doInit, which reads this flag to decide whether to resize.
    setBackButtonModeEnabled(true);
    MoodNavBarLeatherButton::doInit();
    titleLabel()->setTextAlignment(graphics::TextAlignment::Left);
    setDefaultFontForLabel(*titleLabel());
    auto normal = ui::imageNamed("back_button_arrow_normal");
    setImage(normal, ui::ControlStateNormal);
    // Selected shares the normal arrow; just the highlighted state has its own picture.
    setImage(normal, ui::ControlStateSelected);
    setImage(ui::imageNamed("back_button_arrow_pressed"), ui::ControlStateHighlighted);
}

void MoodBarBackButton::layoutSubviews() {
    // The parent's layout goes first because the label's size is taken from its result; the
    // positions are then replaced.
    MoodNavBarLeatherButton::layoutSubviews();
    const double height = bounds().size.height;
    auto image = imageView();
    const auto imageSize = image->image() ? image->image().size() : graphics::Size{};
    image->setFrame({{8, (height - imageSize.height) / 2}, imageSize});
    auto label = titleLabel();
    const auto size = label->frame().size;
    // The label starts 6 points after the image: one 12 points wide puts it at 8 + 12 + 6 = 26.
    // Without an image the size is zero and the label starts at 14.
    label->setFrame({{image->frame().origin.x + imageSize.width + 6, (height - size.height) / 2}, size});
}
