/*
 * Stacks a tab button's image above its title and centres the two as one block. The awake hook
 * translates the title, sets its font and asks for a layout. layoutSubviews then takes both frames
 * from the same block calculation, so image and title stay the same gap apart.
 */
#include "app/core/controls/TabBarButton.h"

#include "app/core/support/MobileUsableDevice.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/ViewClassRegistry.h"

using graphics::Rect;
using graphics::Size;

namespace {

constexpr double kDisabledAlpha = 0.4;

const ui::ViewClassRegistration registration([](ui::ViewClassRegistry& r) {
    r.registerClass<TabBarButton>("TabBarButton", "Button");
    r.registerProperty("TabBarButton", "selectedTitleColor",
                       ui::makeSetter<TabBarButton, graphics::Color>(ui::colorFromValue, [](TabBarButton& b, auto c) {
                           b.setTitleColor(c, ui::ControlStateSelected);
                       }));
    // The cast is unchecked and relies on the hook being registered under this class's own name.
    r.registerAwake("TabBarButton", [](ui::View& view) { static_cast<TabBarButton&>(view).awakeFromInterface(); });
});

}  // namespace

void TabBarButton::awakeFromInterface() {
    if (auto title = titleForState(ui::ControlStateNormal)) setTitle(foundation::localizedString(*title));
    titleLabel()->setTextAlignment(graphics::TextAlignment::Center);
    titleLabel()->setFont(titleLabel()->font().withSize(pointSizeForFont()));
    setNeedsLayout();
}

double TabBarButton::pointSizeForFont() {
    if (MobileUsableDevice::isPhone6()) return 11;
    if (MobileUsableDevice::isPhone6Plus()) return 13;
    return 10;
}

double TabBarButton::verticalDistanceBetweenImageAndTitle() {
    return MobileUsableDevice::isPhone6() || MobileUsableDevice::isPhone6Plus() ? 5 : 1;
}

Size TabBarButton::sizeForImage() const {
    const auto image = currentImage();
    // Without an image the block shrinks to the gap and the title.
    return image.isNull() ? Size{0, 0} : image.size();
}

Size TabBarButton::sizeForTitle() const { return {width() - 4, pointSizeForFont() + 2}; }

// Callers use only the block's y. With an image 25 high, a gap of 5 and a title 13 high the block
// is 43, so in a frame 49 high it starts at y 3.
Rect TabBarButton::imageWithinTitleFrameWithVerticalDistanceBetween(double gap, const Rect& frame) const {
    const double height = sizeForImage().height + gap + sizeForTitle().height;
    return {frame.origin.x + frame.size.width / 2, frame.origin.y + (frame.size.height - height) / 2, 0, height};
}

Rect TabBarButton::imageRectForContentRect(const Rect& contentRect) const {
    const Size image = sizeForImage();
    const Rect block = imageWithinTitleFrameWithVerticalDistanceBetween(verticalDistanceBetweenImageAndTitle(), contentRect);
    return {contentRect.origin.x + (contentRect.size.width - image.width) / 2, block.origin.y, image.width, image.height};
}

Rect TabBarButton::titleRectForContentRect(const Rect& contentRect) const {
    const Size title = sizeForTitle();
    const double gap = verticalDistanceBetweenImageAndTitle();
    const Rect block = imageWithinTitleFrameWithVerticalDistanceBetween(gap, contentRect);
    // In the same example the title starts at 3 + 25 + 5 = 33.
    return {contentRect.origin.x + (contentRect.size.width - title.width) / 2,
            block.origin.y + sizeForImage().height + gap, title.width, title.height};
}

void TabBarButton::stateDidChange() {
    ui::Button::stateDidChange();
    // A disabled tab has no pictures of its own: it shows its normal ones dimmed.
    const double alpha = isEnabled() ? 1.0 : kDisabledAlpha;
    imageView()->setAlpha(alpha);
    titleLabel()->setAlpha(alpha);
}

void TabBarButton::layoutSubviews() {
    // Goes to ui::Control's layout and passes over ui::Button's, since the image and title frames
    // are set here.
    ui::Control::layoutSubviews();
    const Rect content = contentRectForBounds(bounds());
    imageView()->setFrame(imageRectForContentRect(content));
    titleLabel()->setFrame(titleRectForContentRect(content));
}
