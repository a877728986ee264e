#include "platform/ui/ActivityIndicator.h"

#include <cmath>
#include <numbers>

#include "platform/graphics/Path.h"
#include "platform/ui/ViewClassRegistry.h"

namespace ui {

namespace {

const ViewClassRegistration registration([](ViewClassRegistry& r) {
    r.registerClass<ActivityIndicator>("ActivityIndicator");
    r.registerProperty("ActivityIndicator", "style", [](View& view, const foundation::Value& value) {
        auto* indicator = dynamic_cast<ActivityIndicator*>(&view);
        const auto name = stringFromValue(value);
        if (!indicator || !name) return false;
        if (*name == "white") indicator->setStyle(ActivityIndicatorStyle::White);
        else if (*name == "whiteLarge") indicator->setStyle(ActivityIndicatorStyle::WhiteLarge);
        else if (*name == "gray") indicator->setStyle(ActivityIndicatorStyle::Gray);
        else return false;
        return true;
    });
    r.registerProperty("ActivityIndicator", "hidesWhenStopped", [](View& view, const foundation::Value& value) {
        auto* indicator = dynamic_cast<ActivityIndicator*>(&view);
        const auto hides = boolFromValue(value);
        if (!indicator || !hides) return false;
        indicator->setHidesWhenStopped(*hides);
        return true;
    });
});

double sideFor(ActivityIndicatorStyle style) { return style == ActivityIndicatorStyle::WhiteLarge ? 37 : 20; }
}  // namespace

ActivityIndicator::ActivityIndicator(ActivityIndicatorStyle style)
    : View(graphics::Rect(0, 0, sideFor(style), sideFor(style))), style_(style) {
    setOpaque(false);
    setHidden(true);
}

ActivityIndicator::ActivityIndicator(const graphics::Rect& frame) : View(frame), style_(ActivityIndicatorStyle::White) {
    setOpaque(false);
    setHidden(true);
}

ActivityIndicator::~ActivityIndicator() {
    if (timer_) timer_->invalidate();
}

void ActivityIndicator::setStyle(ActivityIndicatorStyle style) {
    style_ = style;
    setNeedsDisplay();
}

graphics::Color ActivityIndicator::color() const {
    if (color_) return *color_;
    return style_ == ActivityIndicatorStyle::Gray ? graphics::Color::gray(0.5) : graphics::Color::white();
}

void ActivityIndicator::setColor(std::optional<graphics::Color> color) {
    color_ = color;
    setNeedsDisplay();
}

void ActivityIndicator::setHidesWhenStopped(bool hides) {
    hidesWhenStopped_ = hides;
    if (!isAnimating()) setHidden(hides);
}

void ActivityIndicator::startAnimating() {
    setHidden(false);
    if (timer_) return;
    std::weak_ptr<Responder> self = weak_from_this();
    timer_ = foundation::Timer::scheduledTimer(kStepInterval, true, [self](foundation::Timer& timer) {
        auto indicator = std::static_pointer_cast<ActivityIndicator>(self.lock());
        if (!indicator) return timer.invalidate();
        indicator->step_ = (indicator->step_ + 1) % kSpokes;
        indicator->setNeedsDisplay();
    });
}

void ActivityIndicator::stopAnimating() {
    if (timer_) timer_->invalidate();
    timer_.reset();
    if (hidesWhenStopped_) setHidden(true);
}

graphics::Size ActivityIndicator::sizeThatFits(graphics::Size) const { return {sideFor(style_), sideFor(style_)}; }

void ActivityIndicator::draw(graphics::Canvas& canvas, const graphics::Rect&) {
    graphics::Rect b = bounds();
    double radius = std::min(b.size.width, b.size.height) / 2;
    graphics::Point c{b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2};
    canvas.save();
    canvas.setLineWidth(std::max(1.5, radius / 4.5));
    canvas.setLineCap(graphics::LineCap::Round);
    graphics::Color base = color();
    for (int i = 0; i < kSpokes; ++i) {
        // The spokes fade behind the bright one, as it turns clockwise.
        int behind = (step_ - i + kSpokes) % kSpokes;
        double angle = 2 * std::numbers::pi * i / kSpokes - std::numbers::pi / 2;
        graphics::Point inner{c.x + std::cos(angle) * radius * 0.5, c.y + std::sin(angle) * radius * 0.5};
        graphics::Point outer{c.x + std::cos(angle) * radius * 0.85, c.y + std::sin(angle) * radius * 0.85};
        canvas.setStrokeColor(base.withAlpha(base.alpha() * (1 - 0.07 * behind)));
        canvas.strokePath(graphics::Path::line(inner, outer));
    }
    canvas.restore();
}

}  // namespace ui
