/*
 * Lays out one background-picture button over an overlay, wires its tap to the caller's function
 * and hands it back, so the caller can remove it later.
 */
#include "app/backup/MoodOverlayCancelButton.h"

#include "app/core/support/MobileUsable.h"
#include "platform/ui/ImageView.h"

std::shared_ptr<ui::Button> addOverlayCancelButton(ui::ProgressOverlay& overlay, const graphics::Rect& bounds,
                                                   const std::string& title, const std::string& identifier,
                                                   std::function<void()> tapped) {
    const auto image = ui::imageNamed("Button");
    auto button = std::make_shared<ui::Button>();
    button->setBackgroundImage(image, ui::ControlStateNormal, graphics::EdgeInsets{0, 13, 0, 13});
    // Without the picture the button still gets a usable height, 37 points.
    const graphics::Rect size(0, 0, 100, image.isNull() ? 37 : image.size().height);
    auto frame = MobileUsable::layoutFrame(size, bounds, 0);
    frame.origin.y += 90;
    button->setFrame(frame);
    button->setTitle(title);
    button->setAccessibilityIdentifier(identifier);
    // The button's action owns `tapped`; a caller that keeps the button should capture itself
    // weakly.
    button->addAction(ui::ControlEventTouchUpInside, [tapped = std::move(tapped)](ui::Control&) { tapped(); });
    overlay.addSubview(button);
    return button;
}
