/*
 * Draws wheels of rows and turns them by touch, by timer or from code. Each wheel's state is a
 * Component, whose fractional position says which row lies in the band. A touch stops a wheel and
 * drags it; the lift starts a deceleration or a glide, which one shared timer advances through
 * step() until no wheel moves. A motion started by the user ends in settle(), which changes the
 * selection and tells the delegate; one started by selectRow has its selection already. Counts are
 * loaded on first need, and widths are measured again at each layout.
 */
#include "platform/ui/PickerView.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/Date.h"
#include "platform/graphics/Typesetter.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ViewClassRegistry.h"

namespace ui {

using graphics::Point;
using graphics::Rect;

namespace {
// A touch that moves less than this is a tap.
constexpr double kTapSlack = 10;
// The timer's interval only. step() works from the time that really passed, so a late tick makes a
// longer step rather than a slower wheel.
constexpr double kFrame = 1.0 / 60;

double now() { return foundation::Date::now().timeIntervalSinceReferenceDate(); }
}  // namespace

// The defaults make an optional delegate method harmless to omit: -1 asks for the equal share, and
// no attributed title falls back to titleForRow.
double PickerViewDelegate::widthForComponent(PickerView&, std::size_t) { return -1; }
double PickerViewDelegate::rowHeightForComponent(PickerView&, std::size_t) { return PickerView::kDefaultRowHeight; }
std::string PickerViewDelegate::titleForRow(PickerView&, std::size_t, std::size_t) { return "?"; }

std::optional<graphics::AttributedString> PickerViewDelegate::attributedTitleForRow(PickerView&, std::size_t,
                                                                                    std::size_t) {
    return std::nullopt;
}
void PickerViewDelegate::didSelectRow(PickerView&, std::size_t, std::size_t) {}

PickerView::PickerView() : PickerView(Rect{}) {}

PickerView::PickerView(const Rect& frame) : View(frame) {
    setClipsToBounds(true);
    // Rows are placed around the middle of the bounds, so a new size needs a new drawing.
    setContentMode(ContentMode::Redraw);
}

// The timer repeats and its block holds the picker only weakly, so it would not stop by itself
// when the picker goes.
PickerView::~PickerView() {
    if (timer_) timer_->invalidate();
}

void PickerView::setDataSource(std::weak_ptr<PickerViewDataSource> dataSource) {
    dataSource_ = std::move(dataSource);
    reloadAllComponents();
}

void PickerView::setDelegate(std::weak_ptr<PickerViewDelegate> delegate) {
    delegate_ = std::move(delegate);
    reloadAllComponents();
}

// loaded_ is set before the data source is asked, so a source that calls back into the picker does
// not start loading again. Resizing keeps the surviving components, and with them their selected
// rows; added ones start at row 0. Without a data source there are no components.
void PickerView::reloadAllComponents() {
    loaded_ = true;
    auto source = dataSource();
    const std::size_t count = source ? source->numberOfComponents(*this) : 0;
    components_.resize(count);
    for (std::size_t c = 0; c < count; ++c) reloadComponent(c);
    measure();
}

void PickerView::reloadComponent(std::size_t c) {
    if (c >= components_.size()) return;
    auto source = dataSource();
    Component& component = components_[c];
    component.rows = source ? source->numberOfRowsInComponent(*this, c) : 0;
    // The selection stays where it was, within the rows there are now.
    component.selected = component.rows == 0 ? 0 : std::min(component.selected, component.rows - 1);
    component.position = double(component.selected);
    // A reload cuts a motion short without telling the delegate, even when the selected row had to
    // change.
    component.motion = Motion::None;
    setNeedsDisplay();
}

void PickerView::ensureLoaded() {
    if (!loaded_) reloadAllComponents();
}

void PickerView::measure() {
    auto d = delegate();
    const std::size_t n = components_.size();
    if (n == 0) return;
    const double width = bounds().width();
    // The equal share is taken from the whole width, whatever the delegate asks for other
    // components. With width 320 and two components it is (320 - 20 - 8) / 2 = 146.
    const double share = std::max(0.0, (width - 2 * kSideMargin - kComponentGap * double(n - 1)) / double(n));
    double total = kComponentGap * double(n - 1);
    for (std::size_t c = 0; c < n; ++c) {
        const double asked = d ? d->widthForComponent(*this, c) : -1;
        components_[c].width = asked >= 0 ? asked : share;
        const double height = d ? d->rowHeightForComponent(*this, c) : kDefaultRowHeight;
        components_[c].rowHeight = height > 0 ? height : kDefaultRowHeight;
        total += components_[c].width;
    }
    // Centres the components with their gaps: two of 146 make a total of 300, so the first starts
    // at 10 and the second at 164.
    double x = (width - total) / 2;
    for (auto& component : components_) {
        component.x = x;
        x += component.width + kComponentGap;
    }
    setNeedsDisplay();
}

void PickerView::layoutSubviews() {
    ensureLoaded();
    measure();
}

std::size_t PickerView::numberOfRowsInComponent(std::size_t c) const {
    return c < components_.size() ? components_[c].rows : 0;
}

graphics::Size PickerView::rowSizeForComponent(std::size_t c) const {
    if (c >= components_.size()) return {};
    return {components_[c].width, components_[c].rowHeight};
}

Rect PickerView::rectForComponent(std::size_t c) const {
    if (c >= components_.size()) return Rect::null();
    return Rect(components_[c].x, 0, components_[c].width, bounds().height());
}

void PickerView::selectRow(std::size_t row, std::size_t c, bool animated) {
    ensureLoaded();
    if (c >= components_.size() || components_[c].rows == 0) return;
    Component& component = components_[c];
    // A row past the end selects the last one. The selection is set before any glide, so it can be
    // read while the wheel is still on its way.
    component.selected = std::min(row, component.rows - 1);
    if (animated) return glide(c, component.selected, false);
    component.motion = Motion::None;
    component.position = double(component.selected);
    setNeedsDisplay();
}

bool PickerView::isMoving(std::size_t c) const {
    return c < components_.size() && components_[c].motion != Motion::None;
}

double PickerView::positionOfComponent(std::size_t c) const {
    return c < components_.size() ? components_[c].position : 0;
}

// Starts from the present position, so a glide that replaces another motion goes on from where the
// wheel is. The row must lie within the component's rows, because it becomes the position as it
// stands.
void PickerView::glide(std::size_t c, std::size_t row, bool byUser) {
    Component& component = components_[c];
    component.motion = Motion::Gliding;
    component.glideFrom = component.position;
    component.glideTo = row;
    component.glideStart = now();
    component.byUser = byUser;
    startTimer();
}

// The velocity is in rows per second, positive towards higher rows. The row is not known yet;
// step() picks it once the wheel is slow enough.
void PickerView::decelerate(std::size_t c, double velocity) {
    Component& component = components_[c];
    component.motion = Motion::Decelerating;
    component.velocity = velocity;
    component.byUser = true;
    startTimer();
}

void PickerView::startTimer() {
    // lastStep_ may date from a motion long past. Without a new value the first step would count
    // all that time and throw the wheel far along.
    lastStep_ = now();
    if (timer_) return;
    std::weak_ptr<PickerView> weak = sharedAs<PickerView>();
    if (weak.expired()) {  // nothing could call it back: end every motion at once
        for (std::size_t c = 0; c < components_.size(); ++c)
            if (components_[c].motion != Motion::None) {
                components_[c].position = std::round(components_[c].position);
                if (components_[c].motion == Motion::Gliding) components_[c].position = double(components_[c].glideTo);
                finishMotion(c);
            }
        return;
    }
    timer_ = foundation::Timer::scheduledTimer(kFrame, true, [weak](foundation::Timer&) {
        if (auto self = weak.lock()) self->step();
    });
}

void PickerView::step() {
    const double t = now();
    const double dt = t - lastStep_;
    lastStep_ = t;
    bool moving = false;
    for (std::size_t c = 0; c < components_.size(); ++c) {
        Component& component = components_[c];
        const double last = double(component.rows) - 1;
        if (component.motion == Motion::Decelerating) {
            // A step of 1/60 s at 10 rows per second moves the wheel by about 0.17 rows and leaves
            // about 9.2 rows per second, as 0.995 to the power 16.7 is 0.92.
            component.position += component.velocity * dt;
            component.velocity *= std::pow(kDecelerationRate, dt * 1000);
            // Reaching either end takes all the speed away, so the test below turns the motion
            // into a glide in this same step.
            if (component.position <= 0 || component.position >= last) {
                component.position = std::clamp(component.position, 0.0, last);
                component.velocity = 0;
            }
            if (std::fabs(component.velocity) < kSettleSpeed)
                glide(c, std::size_t(std::clamp(std::round(component.position), 0.0, last)), true);
        } else if (component.motion == Motion::Gliding) {
            // Capped at 1, so a late tick does not carry the wheel past its row. Halfway in time,
            // after 0.125 s, progress is 0.5 and the curve decides how much of the way is done.
            const double progress = std::min(1.0, (t - component.glideStart) / kSettleDuration);
            const double f = TimingFunction::curve(AnimationCurve::EaseOut).valueAt(progress);
            component.position = component.glideFrom + (double(component.glideTo) - component.glideFrom) * f;
            if (progress >= 1) finishMotion(c);
        }
        moving = moving || component.motion != Motion::None;
    }
    setNeedsDisplay();
    // The timer is shared by all wheels and ends only when the last one rests. Clearing the
    // pointer matters too: startTimer() takes a timer that is set for one still running.
    if (!moving && timer_) {
        timer_->invalidate();
        timer_.reset();
    }
}

// The motion is marked as ended before settle() can reach the delegate, which then sees isMoving
// as false. A motion from code skips settle(), since selectRow has already set the selection.
void PickerView::finishMotion(std::size_t c) {
    Component& component = components_[c];
    component.motion = Motion::None;
    const std::size_t row = component.glideTo;
    if (component.byUser) return settle(c, row);
    component.position = double(row);
    setNeedsDisplay();
}

// The result is signed so that -1 can stand for an unknown component or one without rows.
long PickerView::selectedRowInComponent(std::size_t c) const {
    if (c >= components_.size() || components_[c].rows == 0) return -1;
    return long(components_[c].selected);
}

void PickerView::setShowsSelectionIndicator(bool shows) {
    showsSelectionIndicator_ = shows;
    setNeedsDisplay();
}

// Each wheel also takes half the gap on either side, so a touch between two wheels finds one. With
// wheels at 10 to 156 and 164 to 310 they meet at 160, which belongs to the second.
std::optional<std::size_t> PickerView::componentAt(Point point) const {
    for (std::size_t c = 0; c < components_.size(); ++c)
        if (point.x >= components_[c].x - kComponentGap / 2 && point.x < components_[c].x + components_[c].width + kComponentGap / 2)
            return c;
    return std::nullopt;
}

void PickerView::settle(std::size_t c, std::size_t row) {
    Component& component = components_[c];
    const bool changed = row != component.selected;
    component.selected = row;
    component.position = double(row);
    setNeedsDisplay();
    // The delegate is told last, with selection and position already in place, and not at all when
    // the wheel came back to the row it had.
    if (changed)
        if (auto d = delegate()) d->didSelectRow(*this, row, c);
}

void PickerView::touchesBegan(const TouchSet& touches, const Event& event) {
    ensureLoaded();
    drag_.reset();
    if (touches.empty()) return;
    const Point p = touches.front()->locationInView(this);
    auto c = componentAt(p);
    if (!c || components_[*c].rows == 0) return;
    // A finger on a turning wheel stops it where it is.
    components_[*c].motion = Motion::None;
    // The drag keeps the position at touch-down, and each move is worked out from it, so rounding
    // does not add up.
    drag_ = Drag{*c, p, components_[*c].position};
    drag_->velocity.add(event.timestamp(), p);
}

void PickerView::touchesMoved(const TouchSet& touches, const Event& event) {
    if (!drag_ || touches.empty()) return;
    const Point p = touches.front()->locationInView(this);
    drag_->velocity.add(event.timestamp(), p);
    const double dy = p.y - drag_->start.y;
    // Once set, this stays set: a finger that returns to its starting point still ends a drag, not
    // a tap.
    if (std::fabs(dy) >= kTapSlack) drag_->moved = true;
    if (!drag_->moved) return;
    Component& component = components_[drag_->component];
    // Moving the finger up brings higher rows into the band. From position 5 with rows of 32, a
    // move of -48 gives 6.5. The clamp stops the wheel at the first and last row.
    component.position =
        std::clamp(drag_->startPosition - dy / component.rowHeight, 0.0, double(component.rows - 1));
    setNeedsDisplay();
}

void PickerView::touchesEnded(const TouchSet& touches, const Event& event) {
    if (!drag_ || touches.empty()) return;
    // Takes in the place of the lift, so a last jump past the slack still counts as a drag.
    touchesMoved(touches, event);
    const Drag drag = *drag_;
    drag_.reset();
    Component& component = components_[drag.component];
    double target = component.position;
    if (!drag.moved) {
        // A tap moves the wheel by the rows between the band and the tapped row.
        const double offset = (touches.front()->locationInView(this).y - bounds().midY()) / component.rowHeight;
        target = component.position + std::round(offset);
    } else {
        // Negated for the same reason as in touchesMoved: a finger going up at 320 points per
        // second turns rows of 32 at 10 rows per second. Below kSettleSpeed the wheel glides
        // straight to the nearest row.
        const double speed = -drag.velocity.velocity().y / component.rowHeight;
        if (std::fabs(speed) >= kSettleSpeed) return decelerate(drag.component, speed);
    }
    glide(drag.component, std::size_t(std::clamp(std::round(target), 0.0, double(component.rows - 1))), true);
}

void PickerView::touchesCancelled(const TouchSet&, const Event&) {
    if (!drag_) return;
    Component& component = components_[drag_->component];
    drag_.reset();
    // The wheel jumps back to the last selected row. A drag does not change the selection before
    // it settles, so there is nothing to tell the delegate.
    component.position = double(component.selected);
    setNeedsDisplay();
}

void PickerView::draw(graphics::Canvas& canvas, const Rect& rect) {
    View::draw(canvas, rect);
    ensureLoaded();
    auto d = delegate();
    const Rect b = bounds();
    for (std::size_t c = 0; c < components_.size(); ++c) {
        const Component& component = components_[c];
        if (component.rows == 0) continue;
        const double bandTop = b.midY() - component.rowHeight / 2;
        // bandTop / rowHeight is how many rows fit above the band. With height 216, rows of 32 and
        // position 5 that is 2.875, giving rows 1 to 9: those in view and a spare at each end, cut
        // off by the clip. Only these rows are asked of the delegate.
        const long first = std::max(0L, long(std::floor(component.position - bandTop / component.rowHeight)) - 1);
        const long last = std::min(long(component.rows) - 1, long(std::ceil(component.position + bandTop / component.rowHeight)) + 1);
        canvas.save();
        canvas.clipToRect(rectForComponent(c));
        for (long row = first; row <= last; ++row) {
            const double top = bandTop + (double(row) - component.position) * component.rowHeight;
            const double distance = std::fabs(double(row) - component.position);
            // A row one step from the band has 0.75 opacity, two steps 0.5, and from three steps
            // on 0.25.
            const double fade = std::max(0.25, 1 - 0.25 * distance);
            graphics::TextAttributes attributes;
            attributes.font = graphics::defaultTextFont().withSize(20);
            attributes.foregroundColor = graphics::Color(0, 0, 0, fade);
            auto attributed = d ? d->attributedTitleForRow(*this, std::size_t(row), c) : std::nullopt;
            graphics::AttributedString title;
            if (attributed) {
                title = *attributed;
                title.modifyAttributes(title.wholeRange(), [&](graphics::TextAttributes& a) {
                    if (!a.font) a.font = attributes.font;
                    // Opaque, because the fade for attributed titles comes from the canvas alpha
                    // below; a faded colour here would fade twice.
                    if (!a.foregroundColor) a.foregroundColor = graphics::Color(0, 0, 0, 1);
                });
            } else {
                title = graphics::AttributedString(d ? d->titleForRow(*this, std::size_t(row), c) : "", attributes);
            }
            const graphics::TypesetLine line(title);
            const double x = component.x + (component.width - line.width()) / 2;
            canvas.save();
            // Rows away from the band fade whatever colour the title has.
            if (attributed) canvas.setAlpha(canvas.state().alpha * fade);
            // Gives the baseline that centres the text in its row: with a row of 32, ascent 18 and
            // descent 4 it lies 23 below the top, leaving 5 above and below.
            line.draw(canvas, {x, top + (component.rowHeight + line.ascent() - line.descent()) / 2});
            canvas.restore();
        }
        canvas.restore();
    }
    if (showsSelectionIndicator_ && !components_.empty()) {
        // One pair of lines crosses the whole picker, so the first component's row height sets the
        // band for all.
        const double height = components_.front().rowHeight;
        canvas.setStrokeColor(graphics::Color(0.8, 0.8, 0.82, 1));
        canvas.setLineWidth(0.5);
        canvas.strokeLine({b.minX(), b.midY() - height / 2}, {b.maxX(), b.midY() - height / 2});
        canvas.strokeLine({b.minX(), b.midY() + height / 2}, {b.maxX(), b.midY() + height / 2});
    }
}

namespace {
// A constant at namespace scope, built during static initialisation; it exists for what its
// constructor does with this block, and nothing here refers to it by name.
const ViewClassRegistration registration([](ViewClassRegistry& r) {
    r.registerClass<PickerView>("PickerView");
    r.registerProperty("PickerView", "showsSelectionIndicator",
                       makeSetter<PickerView, bool>(boolFromValue, [](PickerView& p, bool b) { p.setShowsSelectionIndicator(b); }));
});
}  // namespace

}  // namespace ui
