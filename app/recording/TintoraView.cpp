/*
 * Shows a colour wheel with a marker and turns touches on it into colours. A touch is held to the
 * wheel's circle, kept as the selection and reported to the delegate; setting a colour runs the
 * mapping backwards to find the marker's place. No colour is stored: it is worked out from the
 * selected point, the bounds and the brightness whenever it is asked for.
 */
#include "app/recording/TintoraView.h"

#include <cmath>
#include <numbers>

#include "app/recording/TintoraColorMapping.h"
#include "platform/ui/ViewClassRegistry.h"
#include "platform/ui/Event.h"

namespace {
const ui::ViewClassRegistration registration([](ui::ViewClassRegistry& r) { r.registerClass<TintoraView>("TintoraView", "View"); });
}  // namespace

graphics::Point MoodRectGetCenter(const graphics::Rect& rect) {
    return {(rect.minX() + rect.maxX()) / 2, (rect.minY() + rect.maxY()) / 2};
}

TintoraView::TintoraView(const graphics::Rect& frame) : ui::View(frame) { doInit(); }

// The wheel is added before the marker so that the marker lies on top; neither image takes
// touches, which leaves them to this view.
void TintoraView::doInit() {
    wheelImageView_ = std::make_shared<ui::ImageView>(bounds());
    wheelImageView_->setImage(ui::imageNamed("colorCircle"));
    wheelImageView_->setUserInteractionEnabled(false);
    addSubview(wheelImageView_);
    selectionView_ = std::make_shared<ui::ImageView>(ui::imageNamed("colorSelection"));
    selectionView_->setUserInteractionEnabled(false);
    addSubview(selectionView_);
    selection_ = MoodRectGetCenter(bounds());
    moveMarker();
    // Runs from the constructor, before a delegate can be set, so nobody is notified.
    setBrightness(1);
}

void TintoraView::layoutSubviews() {
    ui::View::layoutSubviews();
    wheelImageView_->setFrame(bounds());
    moveMarker();
}

void TintoraView::setBrightness(double brightness) {
    brightness_ = brightness;
    if (delegate_) delegate_->colorPickerDidChangeSelection(*this);
}

graphics::Color TintoraView::colorAtPoint(graphics::Point point, double brightness) const {
    const graphics::Point centre = MoodRectGetCenter(bounds());
    return tintoraColorAt(point.x - centre.x, point.y - centre.y, radius(), brightness);
}

graphics::Point TintoraView::validPointForTouch(graphics::Point point) const {
    const graphics::Point centre = MoodRectGetCenter(bounds());
    const double dx = point.x - centre.x, dy = point.y - centre.y;
    const double d = std::sqrt(dx * dx + dy * dy), r = radius();
    // The centre has d = 0 and returns here, before the division. With a radius of 100, a touch
    // 200 to the right of the centre is scaled by 100 / 200 and lands on the rim.
    if (d <= r) return point;
    return {centre.x + dx * r / d, centre.y + dy * r / d};
}

void TintoraView::setSelectedColor(const graphics::Color& color) {
    const TintoraHSB hsb = tintoraHSBOfColor(color);
    const double r = hsb.saturation * bounds().size.width * 0.5;
    const float angle = static_cast<float>(hsb.hue * 2 * std::numbers::pi);
    const graphics::Point centre = MoodRectGetCenter(bounds());
    // Screen y grows downwards, hence the minus: hue 0.25 gives a quarter turn and a point
    // straight above the centre.
    selection_ = {centre.x + r * std::cos(angle), centre.y - r * std::sin(angle)};
    moveMarker();
    // Carries the delegate call, so it comes last, when the selection already holds the new point.
    setBrightness(hsb.brightness);
}

void TintoraView::moveMarker() {
    if (selectionView_) selectionView_->setCenter(selection_);
}

void TintoraView::processTouches(const ui::TouchSet& touches) {
    if (touches.empty()) return;
    selection_ = validPointForTouch(touches.front()->locationInView(this));
    // The selection is updated first, so a delegate that asks for selectionColor() here gets the
    // new colour.
    if (delegate_) delegate_->colorPickerDidChangeSelection(*this);
    moveMarker();
}

void TintoraView::touchesBegan(const ui::TouchSet& touches, const ui::Event&) {
    if (delegate_) delegate_->colorPickerTouchesBegan();
    processTouches(touches);
}

void TintoraView::touchesMoved(const ui::TouchSet& touches, const ui::Event&) { processTouches(touches); }

void TintoraView::touchesEnded(const ui::TouchSet&, const ui::Event&) {
    if (delegate_) delegate_->colorPickerTouchesEnded();
}

void TintoraView::touchesCancelled(const ui::TouchSet&, const ui::Event&) {
    if (delegate_) delegate_->colorPickerTouchesEnded();
}
