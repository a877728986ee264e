/*
 * Runs a waiting overlay from show to removal, and draws its box and the ring that fills with
 * progress. A change of mode, label or custom view asks for layout; layoutSubviews then measures
 * the content, computes box_ and asks for the redraw that paints it. hide() works out the wait and
 * passes to hideNow(), which fades if asked and leaves the cleanup to done(). These steps share
 * showing_, set by show() and cleared by hideNow(), so a delayed hide or a finished fade can tell
 * whether it still applies.
 */
#include "platform/ui/ProgressOverlay.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/graphics/Path.h"
#include "platform/ui/Animation.h"

namespace ui {

using graphics::Color;
using graphics::Rect;

namespace {
constexpr double kMargin = 20;
constexpr double kSpacing = 8;
constexpr double kMinimumSide = 80;
constexpr double kRingSide = 37;
}  // namespace

RoundProgressView::RoundProgressView() : View(Rect(0, 0, kRingSide, kRingSide)) { setOpaque(false); }

void RoundProgressView::setProgress(double progress) {
    // NaN would pass through std::clamp unchanged and reach the arc's angles, so anything not
    // finite counts as no progress.
    progress_ = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0;
    setNeedsDisplay();
}

void RoundProgressView::draw(graphics::Canvas& canvas, const Rect&) {
    Rect b = bounds();
    double lineWidth = 2;
    // A stroke is centred on its path, so half the line width is taken off each side: in a
    // 37-point view the ring is 35 wide and its outer edge just touches the bounds.
    Rect ring = b.insetBy(lineWidth / 2, lineWidth / 2);
    graphics::Point c{ring.origin.x + ring.size.width / 2, ring.origin.y + ring.size.height / 2};
    double radius = ring.size.width / 2;
    canvas.save();
    canvas.setLineWidth(lineWidth);
    canvas.setStrokeColor(Color::white());
    canvas.strokePath(graphics::Path::ellipse(ring));
    if (progress_ > 0) {
        graphics::Path pie;
        pie.moveTo(c);
        // Angle 0 points right, so the pie starts a quarter turn earlier, at the top. At progress
        // 0.25 it runs from -pi/2 to 0, the upper right quarter.
        double start = -std::numbers::pi / 2;
        pie.addArc(c, radius - 2, start, start + 2 * std::numbers::pi * progress_);
        pie.close();
        canvas.setFillColor(Color::white());
        canvas.fillPath(pie);
    }
    canvas.restore();
}

ProgressOverlay::ProgressOverlay(const Rect& frame) : View(frame) {
    setOpaque(false);
    setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    setContentMode(ContentMode::Redraw);
    label_ = std::make_shared<Label>();
    label_->setFont(graphics::Font::boldSystemFont(16));
    label_->setTextColor(Color::white());
    label_->setTextAlignment(graphics::TextAlignment::Center);
    indicator_ = std::make_shared<ActivityIndicator>(ActivityIndicatorStyle::WhiteLarge);
    progressView_ = std::make_shared<RoundProgressView>();
    addSubview(indicator_);
    addSubview(progressView_);
    addSubview(label_);
    setAlpha(0);
    updateMode();
}

std::shared_ptr<ProgressOverlay> ProgressOverlay::showAddedTo(const std::shared_ptr<View>& view, bool animated) {
    auto overlay = std::make_shared<ProgressOverlay>(view->bounds());
    view->addSubview(overlay);
    overlay->show(animated);
    return overlay;
}

std::weak_ptr<ProgressOverlay> ProgressOverlay::weakSelf() {
    return std::static_pointer_cast<ProgressOverlay>(weak_from_this().lock());
}

void ProgressOverlay::setMode(ProgressOverlayMode mode) {
    mode_ = mode;
    updateMode();
}

void ProgressOverlay::setLabelText(std::string text) {
    label_->setText(std::move(text));
    setNeedsLayout();
}

void ProgressOverlay::setCustomView(std::shared_ptr<View> view) {
    if (customView_) customView_->removeFromSuperview();
    customView_ = std::move(view);
    if (customView_) addSubview(customView_);
    // The new view is hidden at once unless the mode is CustomView; passing null just takes the
    // old one away.
    updateMode();
}

void ProgressOverlay::updateMode() {
    bool indeterminate = mode_ == ProgressOverlayMode::Indeterminate;
    if (indeterminate) indicator_->startAnimating();
    else indicator_->stopAnimating();
    progressView_->setHidden(mode_ != ProgressOverlayMode::Determinate);
    if (customView_) customView_->setHidden(mode_ != ProgressOverlayMode::CustomView);
    setNeedsLayout();
}

void ProgressOverlay::show(bool animated) {
    // A hide still waiting from an earlier request would otherwise take down the overlay that is
    // being shown again.
    pendingHide_.cancel();
    showing_ = true;
    shownAt_ = foundation::Date::now();
    // done() stopped the indicator at the last hide, so an overlay shown again has to restart it
    // here.
    updateMode();
    // The fade lets touches reach the overlay (and its buttons), so nothing under it takes one meanwhile.
    if (animated) ui::animate(kFadeDuration, 0, ui::AnimationOptionAllowUserInteraction, [this] { setAlpha(1); });
    else setAlpha(1);
}

void ProgressOverlay::hide(bool animated) { hide(animated, 0); }

std::shared_ptr<View> ProgressOverlay::hitTest(graphics::Point point, const Event* event) {
    auto hit = View::hitTest(point, event);
    // While it shows, the overlay is the one place a touch can land: none falls through to what it covers.
    if (!hit && showing_ && !isHidden() && pointInside(point, event)) return sharedAs<View>();
    return hit;
}

void ProgressOverlay::hide(bool animated, double delay) {
    if (!showing_) return;
    pendingHide_.cancel();
    // Never before the minimum show time, counted from the show.
    double shown = foundation::Date::now().timeIntervalSince(shownAt_);
    // The longer wait wins: with a minimum of 1 second, 0.3 already shown and a delay of 0.5, the
    // hide comes after max(0.5, 0.7) = 0.7 seconds.
    double wait = std::max(delay, minShowTime_ - shown);
    if (wait <= 0) return hideNow(animated);
    // The waiting block holds only a weak reference, so it neither keeps a discarded overlay alive
    // nor touches a destroyed one.
    auto self = weakSelf();
    pendingHide_ = foundation::Queue::main()->after(wait, [self, animated] {
        if (auto overlay = self.lock()) overlay->hideNow(animated);
    });
}

void ProgressOverlay::hideNow(bool animated) {
    if (!showing_) return;
    // Cleared before the fade, so a second hide during it returns early and isShowing() is already
    // false.
    showing_ = false;
    if (!animated) {
        setAlpha(0);
        return done();
    }
    auto self = weakSelf();
    ui::animate(kFadeDuration, [this] { setAlpha(0); }, [self](bool) {
        // A show() during the fade sets showing_ again; the old fade must then neither remove the
        // overlay nor run the completion.
        if (auto overlay = self.lock(); overlay && !overlay->showing_) overlay->done();
    });
}

void ProgressOverlay::done() {
    indicator_->stopAnimating();
    // Keep the overlay alive while it leaves its superview and runs its completion.
    auto keep = weak_from_this().lock();
    if (removeOnHide_) removeFromSuperview();
    // The block is moved to a local first, so it can set a new completion without replacing the
    // function that is running.
    if (auto completion = std::move(completion_)) completion();
}

void ProgressOverlay::layoutSubviews() {
    View* content = nullptr;
    switch (mode_) {
        case ProgressOverlayMode::Indeterminate: content = indicator_.get(); break;
        case ProgressOverlayMode::Determinate: content = progressView_.get(); break;
        case ProgressOverlayMode::CustomView: content = customView_.get(); break;
        case ProgressOverlayMode::Text: break;
    }
    graphics::Size contentSize = content ? content->frame().size : graphics::Size{0, 0};
    // Four margins leave one on each side of the label inside the box and one outside it: a
    // 320-point overlay allows a label of 240 and so a box of 280.
    double maxLabel = std::max(0.0, bounds().size.width - 4 * kMargin);
    graphics::Size labelSize = label_->text().empty() ? graphics::Size{0, 0} : label_->sizeThatFits({0, 0});
    labelSize.width = std::min(labelSize.width, maxLabel);
    double gap = content && labelSize.height > 0 ? kSpacing : 0;
    // A 37-point ring over a 100 by 20 label gives a width of 100 + 40 = 140 and a height of 37 +
    // 8 + 20 + 40 = 105.
    double width = std::max({contentSize.width, labelSize.width}) + 2 * kMargin;
    double height = contentSize.height + gap + labelSize.height + 2 * kMargin;
    width = std::max(width, kMinimumSide);
    height = std::max(height, kMinimumSide);
    Rect b = bounds();
    box_ = Rect(std::round(b.origin.x + (b.size.width - width) / 2), std::round(b.origin.y + (b.size.height - height) / 2),
                width, height);
    // Where the minimum side enlarged the box, the spare height is split evenly: a ring alone
    // needs 77, gets 80 and starts 21.5 below the top.
    double y = box_.origin.y + (height - contentSize.height - gap - labelSize.height) / 2;
    double mid = box_.origin.x + width / 2;
    if (content) content->setFrame(Rect(std::round(mid - contentSize.width / 2), std::round(y), contentSize.width,
                                         contentSize.height));
    label_->setFrame(Rect(mid - labelSize.width / 2, y + contentSize.height + gap, labelSize.width, labelSize.height));
    setNeedsDisplay();
}

void ProgressOverlay::draw(graphics::Canvas& canvas, const Rect&) {
    canvas.save();
    // The dimming goes under the box, which therefore looks darker with it: 0.5 * 0.2 = 0.1 of the
    // backdrop shows through instead of 0.2.
    if (dimsBackground_) {
        canvas.setFillColor(Color(0, 0, 0, 0.5));
        canvas.fillRect(bounds());
    }
    canvas.setFillColor(Color(0, 0, 0, 0.8));
    canvas.fillPath(graphics::Path::roundedRect(box_, 10));
    canvas.restore();
}

}  // namespace ui
