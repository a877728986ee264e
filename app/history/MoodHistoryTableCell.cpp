/*
 * Draws one row as a five-point bar outline with two gradient layers over it, and switches the
 * outline between a plain and a raised form. The level, the width per level and the selected flag
 * decide the geometry: barRectWithLevel turns them into a rectangle, barShapePathWithLevel into
 * the outline, and updateBarLayersAnimated applies both to layers, label and shadow. The width per
 * level has to be set before setMoodLevel, because its setter stores the number without redrawing.
 * Selection and highlight meet in updateBarGradients, where either one lights the bar.
 */
#include "app/history/MoodHistoryTableCell.h"

#include <numbers>

#include "app/core/MoodAppDelegate.h"
#include "app/core/support/MoodLevelsPresentation.h"
#include "platform/ui/Animation.h"
#include "platform/ui/LayerAnimation.h"
#include "platform/ui/ViewClassRegistry.h"

namespace {

// Seconds, shared by the explicit path animations and the transaction around them, so outline,
// shadow and gradients finish together.
constexpr double kMorphDuration = 0.2;

// Colour parts are given as 0 to 255 and scaled to 0 to 1; alpha is already 0 to 1.
graphics::Color rgb(double r, double g, double b, double a) { return graphics::Color(r / 255.0, g / 255.0, b / 255.0, a); }

// The cell file's outlets; the cell is its top-level object.
struct CellOutlets : ui::InterfaceOwner {
    std::shared_ptr<ui::Label> moodLabel;
    std::shared_ptr<ui::View> moodLabelContainer;
    void bindInterface(ui::InterfaceBindings& bindings) override {
        bindings.outlet("moodLabel", moodLabel);
        bindings.outlet("moodLabelContainer", moodLabelContainer);
    }
};

}  // namespace

MoodHistoryTableCell::MoodHistoryTableCell() : MoodHistoryTableCell(graphics::Rect{}) {}

MoodHistoryTableCell::MoodHistoryTableCell(const graphics::Rect& frame) : ui::TableViewCell(frame) {
    setReuseIdentifier(cellIdentifier());
    setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    setBackgroundColor(std::nullopt);
    setOpaque(false);
}

std::shared_ptr<MoodHistoryTableCell> MoodHistoryTableCell::fromNib(const ui::InterfaceNib& nib) {
    // The outlets are gathered in a local owner, since the cell itself is created by this same
    // instantiation; they are copied to the cell afterwards.
    CellOutlets outlets;
    auto objects = nib.instantiate(&outlets);
    if (!objects || objects->empty()) return nullptr;
    auto cell = std::dynamic_pointer_cast<MoodHistoryTableCell>(objects->front());
    if (!cell) return nullptr;
    cell->moodLabel_ = outlets.moodLabel;
    cell->moodLabelContainer_ = outlets.moodLabelContainer;
    // Called by hand once the label is in place, because awakeFromNib turns it.
    cell->awakeFromNib();
    return cell;
}

void MoodHistoryTableCell::awakeFromNib() {
    // A quarter turn forward cancels the list's quarter turn back, so the number reads upright on
    // screen.
    if (moodLabel_) moodLabel_->setTransform(graphics::AffineTransform::rotation(std::numbers::pi / 2));
    setUpLayers();
}

void MoodHistoryTableCell::setUpLayers() {
    // Several methods call this before touching the layers; the check makes the first call build
    // them and later ones do nothing.
    if (barShapeLayer_) return;
    barShapeLayer_ = std::make_shared<ui::ShapeLayer>();
    barShapeLayer_->setShadowColor(rgb(62, 28, 6, 1));
    barShapeLayer_->setShadowOpacity(0.5);
    barGradientLayer_ = std::make_shared<ui::GradientLayer>();
    barGradientLayer_->setColors({rgb(241, 235, 225, 0), rgb(241, 235, 225, 0.2)});
    barGradientHighlightLayer_ = std::make_shared<ui::GradientLayer>();
    barGradientHighlightLayer_->setColors({rgb(245, 235, 209, 0), rgb(245, 235, 209, 0.46)});
    // The two gradients cross-fade by opacity; the highlight starts invisible.
    barGradientHighlightLayer_->setOpacity(0);
    // From the base to the bar's end: along the cell's x axis.
    for (const auto& gradient : {barGradientLayer_, barGradientHighlightLayer_}) {
        gradient->setStartPoint({0, 0.5});
        gradient->setEndPoint({1, 0.5});
    }
    // Order matters: the gradients are added after the filled shape and so tint it from above.
    layer()->addSublayer(barShapeLayer_);
    layer()->addSublayer(barGradientLayer_);
    layer()->addSublayer(barGradientHighlightLayer_);
}

// With 30 points per level, level 3 gives a plain bar from x 26 to 116 and y 1 to 21. Raised, it
// runs from x 26 to 118 and y -1 to 23, two points larger at the end and on both sides.
graphics::Rect MoodHistoryTableCell::barRectWithLevel(int64_t level, bool raised) const {
    const double length = fillerWidthPerLevel_ * double(level);
    if (raised) return graphics::Rect{kBarBase, -1, length + 2, 24};
    return graphics::Rect{kBarBase, 1, length, 20};
}

graphics::Path MoodHistoryTableCell::barShapePathWithLevel(int64_t level, bool raised) const {
    const auto rect = barRectWithLevel(level, raised);
    const double left = rect.origin.x, top = rect.origin.y;
    const double right = left + rect.size.width, bottom = top + rect.size.height;
    // The same five points either way, so the outline morphs point by point: the raised base is a point
    // 7.2 points past the base at mid-thickness, the plain one passes straight through (26, 11).
    const double tip = raised ? kBarBase - 0.3 * 24 : kBarBase;
    graphics::Path path;
    path.moveTo({left, top});
    path.lineTo({right, top});
    path.lineTo({right, bottom});
    path.lineTo({left, bottom});
    // Height 11 is the middle of both forms: 1 to 21 and -1 to 23.
    path.lineTo({tip, 11});
    path.close();
    return path;
}

void MoodHistoryTableCell::setMoodLevel(int64_t level, const MoodLevelsPresentation* levels) {
    moodLevel_ = level;
    // Implicit layer animations are off, so a reused cell doesn't fade or slide from its former
    // record's colour and length.
    ui::Transaction::begin();
    ui::Transaction::setDisableActions(true);
    setUpLayers();
    std::shared_ptr<MoodLevelPresentation> presentation = levels ? levels->presentationForMoodLevel(level) : nullptr;
    // Grey stands in when there is no snapshot or it has no entry for the level.
    barShapeLayer_->setFillColor(presentation ? presentation->baseColor() : graphics::Color::gray(0.5));
    if (moodLabel_) moodLabel_->setText(std::to_string(level));
    updateBarLayersAnimated(false);
    ui::Transaction::commit();
}

void MoodHistoryTableCell::updateBarLayersAnimated(bool animated) {
    setUpLayers();
    const auto path = barShapePathWithLevel(moodLevel_, visuallySelected_);
    // Before the first outline is set there is nothing to morph from, so that first update is
    // applied at once.
    if (animated && showsOutline_) {
        const ui::TimingFunction easeOut = ui::TimingFunction::curve(ui::AnimationCurve::EaseOut);
        // The animations read the layer's present paths as their start, so they must be added
        // before setPath and setShadowPath below replace them.
        ui::addAnimation(barShapeLayer_, {ui::LayerProperty::Path, barShapeLayer_->path(), path, kMorphDuration, easeOut, {}}, "path");
        ui::addAnimation(barShapeLayer_, {ui::LayerProperty::ShadowPath, barShapeLayer_->shadowPath(), path, kMorphDuration, easeOut, {}},
                         "shadowPath");
    }
    barShapeLayer_->setPath(path);
    barShapeLayer_->setShadowPath(path);
    showsOutline_ = true;
    const auto rect = barRectWithLevel(moodLevel_, visuallySelected_);
    barGradientLayer_->setFrame(rect);
    barGradientHighlightLayer_->setFrame(rect);
    if (moodLabelContainer_) {
        // The frame is computed here from the level; automatic resizing would shift it when the
        // cell changes size.
        moodLabelContainer_->setAutoresizingMask(ui::AutoresizingNone);
        // The number starts where the plain bar ends: at 30 points per level, level 3 puts it at x
        // 116. Raising the bar does not move it.
        moodLabelContainer_->setFrame({kBarBase + fillerWidthPerLevel_ * double(moodLevel_), 1, kLabelLength, 20});
        if (moodLabel_) {
            // The label is turned, so it is placed by its centre, the middle of the 16 by 20
            // container, and not by its frame.
            moodLabel_->setCenter({kLabelLength / 2, 10});
        }
    }
    // The list is turned by -90 degrees, so a shadow shifted towards negative x falls downwards on
    // screen.
    barShapeLayer_->setShadowOffset(visuallySelected_ ? graphics::Size{-1.5, 0} : graphics::Size{0, 0});
    barShapeLayer_->setShadowRadius(visuallySelected_ ? 1 : 0);
    updateBarGradients();
    if (moodLabel_) moodLabel_->setFont(MoodAppDelegate::adjustedFont(graphics::Font::systemFont(10)));
}

void MoodHistoryTableCell::updateBarGradients() {
    const bool lit = visuallySelected_ || isHighlighted();
    barGradientHighlightLayer_->setOpacity(lit ? 1 : 0);
    barGradientLayer_->setOpacity(lit ? 0 : 1);
}

void MoodHistoryTableCell::setVisuallySelected(bool selected, bool animated) {
    visuallySelected_ = selected;
    ui::Transaction::begin();
    if (animated) {
        // The frame, shadow and opacity changes take their timing from the transaction, which
        // matches that of the explicit path animations.
        ui::Transaction::setAnimationDuration(kMorphDuration);
        ui::Transaction::setAnimationTimingFunction(ui::TimingFunction::curve(ui::AnimationCurve::EaseOut));
    } else {
        ui::Transaction::setDisableActions(true);
    }
    updateBarLayersAnimated(animated);
    ui::Transaction::commit();
}

void MoodHistoryTableCell::setSelected(bool selected, bool animated) {
    // The base class is told without animation; the visible change is the bar's own morph, which
    // does honour the flag.
    ui::TableViewCell::setSelected(selected, false);
    setVisuallySelected(selected, animated);
}

void MoodHistoryTableCell::setHighlighted(bool highlighted, bool animated) {
    ui::TableViewCell::setHighlighted(highlighted, animated);
    // updateBarGradients uses the layers unchecked, and a highlight may arrive before they are
    // built.
    if (!barShapeLayer_) return;
    ui::Transaction::begin();
    ui::Transaction::setDisableActions(true);
    updateBarGradients();
    ui::Transaction::commit();
}

void MoodHistoryTableCell::prepareForReuse() {
    ui::TableViewCell::prepareForReuse();
    // A morph still running would carry on in the next record's row. The layers may not exist yet,
    // hence the null check.
    for (const auto& layer : {std::static_pointer_cast<ui::Layer>(barShapeLayer_), std::static_pointer_cast<ui::Layer>(barGradientLayer_),
                              std::static_pointer_cast<ui::Layer>(barGradientHighlightLayer_)}) {
        if (layer) ui::removeAllAnimations(*layer);
    }
}

namespace {
// Registered during static initialisation, so an interface file can name this class and fromNib's
// cast finds it.
const ui::ViewClassRegistration registration([](ui::ViewClassRegistry& r) {
    r.registerClass<MoodHistoryTableCell>("MoodHistoryTableCell", "TableViewCell");
});
}  // namespace
