/*
 * Draws a menu row as three stacked sublayers and restyles them, along with the view's own scale,
 * when the row's state changes. The constructor fixes the stacking order; afterwards a state
 * change touches opacity, shadow offset, shadow radius and the transform. The caption row lets the
 * base class restyle first and then swaps two labels prepared in advance, so raised text is drawn
 * from a larger font instead of being a stretched copy of the small one.
 */
#include "app/recording/MoodMenuItemView.h"

#include "app/core/MoodAppDelegate.h"
#include "app/core/controls/MoodLocalizedLabel.h"
#include "app/core/support/MobileUsable.h"
#include "platform/ui/Animation.h"

MoodMenuItemView::MoodMenuItemView(const graphics::Rect& frame, const graphics::Color& color) : ui::View(frame) {
    setUserInteractionEnabled(false);
    const graphics::Rect bounds = this->bounds();
    shadow_ = std::make_shared<ui::Layer>();
    shadow_->setFrame(bounds);
    shadow_->setBackgroundColor(color);
    shadow_->setShadowColor(graphics::Color::black());
    shadow_->setShadowOpacity(0.1);
    gradient_ = std::make_shared<ui::GradientLayer>();
    gradient_->setFrame(bounds);
    gradient_->setColors({graphics::Color::fromRGB255(245, 235, 209, 0.46), graphics::Color::fromRGB255(245, 235, 209, 0)});
    shade_ = std::make_shared<ui::Layer>();
    shade_->setFrame(bounds);
    shade_->setBackgroundColor(graphics::Color::black());
    shade_->setOpacity(0);
    // Insertion order is stacking order: the black shade goes last so that it darkens the body and
    // the highlight together.
    layer()->addSublayer(shadow_);
    layer()->addSublayer(gradient_);
    layer()->addSublayer(shade_);
}

void MoodMenuItemView::setItemState(uint64_t state, bool animated) {
    itemState_ = state;
    const bool raised = state == Selected;
    if (raised) {
        // An enlarged row overlaps its neighbours, so it must lie above them. A row styled before
        // it is put on a menu has no superview, and the step is skipped.
        if (auto parent = superview()) parent->bringSubviewToFront(this);
    }
    const double scale = raised ? MoodCaptureLevelView::kRaisedScale : 1;
    const double duration = raised ? 0.15 : 0.4;
    const auto transform = graphics::AffineTransform::scale(scale, scale);
    if (animated) {
        // Starting from the current state lets a row restyled in mid-animation carry on from where
        // it is instead of jumping.
        ui::animate(duration, 0, ui::AnimationOptionAllowUserInteraction | ui::AnimationOptionBeginFromCurrentState,
                    [&] { setTransform(transform); }, {});
    } else {
        setTransform(transform);
    }
    // Changes to bare layers animate by themselves, outside the view animation above. The
    // transaction gives them the same duration as the transform, or turns that off when the change
    // must be immediate.
    ui::Transaction::begin();
    if (animated) ui::Transaction::setAnimationDuration(duration);
    else ui::Transaction::setDisableActions(true);
    gradient_->setOpacity(raised ? 1 : 0);
    shadow_->setShadowOffset(raised ? graphics::Size{0, 2} : graphics::Size{0, 0});
    shadow_->setShadowRadius(raised ? 2 : 0);
    shade_->setOpacity(state == Lowered ? 0.2 : 0);
    ui::Transaction::commit();
}

namespace {
graphics::Font captionFont(double size) {
    graphics::Font font = graphics::Font::boldSystemFont(size);
    const bool namedPhone = MobileUsable::isPhone12ProMax() || MobileUsable::isPhone12Pro() || MobileUsable::isPhone11() ||
                            MobileUsable::isPhoneX() || MobileUsable::isPhoneX_Zoomed() || MobileUsable::isPhone6Plus() ||
                            MobileUsable::isPhone6();
    return namedPhone ? MoodAppDelegate::adjustedFont(font) : font;
}
}  // namespace

MoodCaptureLevelView::MoodCaptureLevelView(const graphics::Rect& frame, const graphics::Color& color,
                                           const std::string& text)
    : MoodMenuItemView(frame, color) {
    loweredText_ = std::make_shared<MoodWhiteLabel>(bounds());
    loweredText_->setFont(captionFont(15));
    loweredText_->setText(text);
    raisedText_ = std::make_shared<MoodWhiteLabel>(bounds());
    // The font is 15 * 1.04 = 15.6 points and the label is shrunk by 1 / 1.04, so it measures 15
    // on a plain row. When the row scales up by 1.04 the two factors cancel and the text shows at
    // its true 15.6.
    raisedText_->setFont(captionFont(15 * kRaisedScale));
    raisedText_->setText(text);
    raisedText_->setTransform(graphics::AffineTransform::scale(1 / kRaisedScale, 1 / kRaisedScale));
    raisedText_->setHidden(true);
    addSubview(loweredText_);
    addSubview(raisedText_);
}

void MoodCaptureLevelView::setItemState(uint64_t state, bool animated) {
    MoodMenuItemView::setItemState(state, animated);
    // The swap is immediate even when the row animates. Both labels measure the same at that
    // moment, so the caption grows with the row. Normal and Lowered share the small label.
    raisedText_->setHidden(state != Selected);
    loweredText_->setHidden(state == Selected);
}
