/*
 * Keeps a tree of rectangles with geometry, appearance and content, and maps coordinates between
 * them. A property change passes a kind and finiteness check, goes to the process-wide observer,
 * is stored, and ends in a redraw request that climbs to the root's handler. Presentation values
 * lie over the stored ones, and drawing reads through them, so an animation can show one value
 * while the model holds another. Parents own their sublayers and children point back weakly; the
 * upward walks for redraws and conversions depend on that link being kept in step with the
 * sublayer list.
 */
#include "platform/ui/Layer.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "platform/foundation/Log.h"

#include "platform/graphics/Gradient.h"

namespace ui {

using graphics::AffineTransform;
using graphics::Color;
using graphics::Point;
using graphics::Rect;
using graphics::Size;

namespace {

// The observer lives in a function-local static, so it is built on first use and can be set even
// while other globals are still being initialised.
Layer::ChangeObserver& changeObserver() {
    static Layer::ChangeObserver observer;
    return observer;
}

// The enumerator's number is its slot in values_. Count has no slot, so it must be turned away
// before indexing.
constexpr std::size_t index(LayerProperty property) { return static_cast<std::size_t>(property); }

// Numbers that are not finite would spread through every transform and rectangle computed from them.
bool isFiniteValue(const LayerValue& value) {
    // The visitor is compiled for each alternative of LayerValue, so a new alternative needs
    // either its own branch here or an isFinite() member to reach the last one.
    return std::visit(
        [](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, double>) {
                return std::isfinite(v);
            } else if constexpr (std::is_same_v<T, std::vector<double>>) {
                // One bad number refuses the whole list; an empty list passes, which lets
                // locations be cleared.
                return std::all_of(v.begin(), v.end(), [](double d) { return std::isfinite(d); });
            } else if constexpr (std::is_same_v<T, Color> || std::is_same_v<T, std::vector<Color>>) {
                return true;  // colours clamp themselves
            } else {
                return v.isFinite();
            }
        },
        value);
}

}  // namespace

const char* propertyName(LayerProperty property) {
    // Without a default case, compilers that check enum switches can warn when a new property has
    // no name. Count and stray numbers fall through to "?".
    switch (property) {
        case LayerProperty::Bounds: return "bounds";
        case LayerProperty::Position: return "position";
        case LayerProperty::AnchorPoint: return "anchorPoint";
        case LayerProperty::Transform: return "transform";
        case LayerProperty::Opacity: return "opacity";
        case LayerProperty::BackgroundColor: return "backgroundColor";
        case LayerProperty::CornerRadius: return "cornerRadius";
        case LayerProperty::BorderWidth: return "borderWidth";
        case LayerProperty::BorderColor: return "borderColor";
        case LayerProperty::ShadowColor: return "shadowColor";
        case LayerProperty::ShadowOpacity: return "shadowOpacity";
        case LayerProperty::ShadowOffset: return "shadowOffset";
        case LayerProperty::ShadowRadius: return "shadowRadius";
        case LayerProperty::ShadowPath: return "shadowPath";
        case LayerProperty::Colors: return "colors";
        case LayerProperty::Locations: return "locations";
        case LayerProperty::StartPoint: return "startPoint";
        case LayerProperty::EndPoint: return "endPoint";
        case LayerProperty::Path: return "path";
        case LayerProperty::FillColor: return "fillColor";
        case LayerProperty::StrokeColor: return "strokeColor";
        case LayerProperty::LineWidth: return "lineWidth";
        case LayerProperty::Count: break;
    }
    return "?";
}

Layer::Layer() {
    // Writes the slots directly, so building a layer neither calls the observer nor asks for a
    // redraw. The kind stored here is permanent: setValue refuses a value of another kind, which
    // is why typed reads with std::get can rely on it. A new property needs a line here, or its
    // slot stays a double of 0.
    auto set = [this](LayerProperty p, LayerValue v) { values_[index(p)] = std::move(v); };
    set(LayerProperty::Bounds, Rect());
    set(LayerProperty::Position, Point());
    set(LayerProperty::AnchorPoint, Point{0.5, 0.5});
    set(LayerProperty::Transform, AffineTransform());
    set(LayerProperty::Opacity, 1.0);
    set(LayerProperty::BackgroundColor, Color::clear());
    set(LayerProperty::CornerRadius, 0.0);
    set(LayerProperty::BorderWidth, 0.0);
    set(LayerProperty::BorderColor, Color::black());
    set(LayerProperty::ShadowColor, Color::black());
    set(LayerProperty::ShadowOpacity, 0.0);
    set(LayerProperty::ShadowOffset, Size{0, -3});
    set(LayerProperty::ShadowRadius, 3.0);
    set(LayerProperty::ShadowPath, graphics::Path());
    set(LayerProperty::Colors, std::vector<Color>());
    set(LayerProperty::Locations, std::vector<double>());
    set(LayerProperty::StartPoint, Point{0.5, 0});
    set(LayerProperty::EndPoint, Point{0.5, 1});
    set(LayerProperty::Path, graphics::Path());
    set(LayerProperty::FillColor, Color::black());
    set(LayerProperty::StrokeColor, Color::clear());
    set(LayerProperty::LineWidth, 1.0);
}

Layer::~Layer() {
    // Sublayers may outlive this layer through other owners; each then becomes the root of its own
    // subtree.
    for (auto& child : sublayers_) child->superlayer_.reset();
}

void Layer::setChangeObserver(ChangeObserver observer) { changeObserver() = std::move(observer); }

// Cheap refusals come first: Count, another kind, an equal value. None of them reaches the
// observer or causes a redraw.
void Layer::setValue(LayerProperty property, LayerValue value) {
    if (property == LayerProperty::Count) return;
    LayerValue& current = values_[index(property)];
    // A value of the wrong kind would break every reader; refuse it.
    if (current.index() != value.index() || current == value) return;
    if (!isFiniteValue(value)) {
        foundation::logDebug("ui", std::string("refused a value that is not finite for ") + propertyName(property));
        return;
    }
    // The observer runs while the slot still holds the old value, so it can put that value in
    // presentation_ before the new one lands. Storing first would also overwrite the "from"
    // argument, because current refers to the slot itself.
    if (const auto& observer = changeObserver()) observer(*this, property, current, value);
    current = std::move(value);
    // Called last, so an override in a subclass already reads the new value.
    didChangeValue(property);
}

const LayerValue& Layer::value(LayerProperty property) const { return values_[index(property)]; }

// Returns a reference into either the presentation map or the model array, so it should not be
// kept across a change to the presentation values. Most layers with no animation skip the map
// search.
const LayerValue& Layer::presentedValue(LayerProperty property) const {
    if (!presentation_.empty()) {
        auto it = presentation_.find(property);
        if (it != presentation_.end()) return it->second;
    }
    return values_[index(property)];
}

void Layer::setPresentationValue(LayerProperty property, LayerValue value) {
    // The Count test must stay first, since the next test indexes values_. Matching the model's
    // kind keeps std::get on a presented value from throwing. The observer is not told, so an
    // animation stepping a value does not set off another one.
    if (property == LayerProperty::Count || values_[index(property)].index() != value.index() ||
        !isFiniteValue(value))
        return;
    presentation_[property] = std::move(value);
    requestRedraw();
}

void Layer::clearPresentationValue(LayerProperty property) {
    // erase returns the number removed, so clearing a property that had no presentation value
    // costs no redraw.
    if (presentation_.erase(property)) requestRedraw();
}

void Layer::clearPresentationValues() {
    if (presentation_.empty()) return;
    presentation_.clear();
    requestRedraw();
}

void Layer::didChangeValue(LayerProperty) { requestRedraw(); }

AffineTransform Layer::toSuperlayerTransform(const Rect& bounds, Point position, Point anchor,
                                             const AffineTransform& transform) {
    // Local point p lands at position + transform(p - (origin + anchor * size)).
    const double ax = bounds.origin.x + anchor.x * bounds.size.width;
    const double ay = bounds.origin.y + anchor.y * bounds.size.height;
    // The order matters: the anchor moves to the origin, the transform acts about it, then it
    // moves to position. With bounds 100 by 50 at the origin, anchor (0.5, 0.5), position (200,
    // 100) and no transform, the corner (0, 0) goes to (-50, -25) and then to (150, 75).
    return AffineTransform::translation(-ax, -ay)
        .concatenating(transform)
        .concatenating(AffineTransform::translation(position.x, position.y));
}

AffineTransform Layer::toSuperlayer(bool presented) const {
    auto v = [&](LayerProperty p) -> const LayerValue& { return presented ? presentedValue(p) : value(p); };
    return toSuperlayerTransform(std::get<Rect>(v(LayerProperty::Bounds)), std::get<Point>(v(LayerProperty::Position)),
                                 std::get<Point>(v(LayerProperty::AnchorPoint)),
                                 std::get<AffineTransform>(v(LayerProperty::Transform)));
}

// Follows the same steps as toSuperlayerTransform, with the 3D transform placed between the affine
// one and the move to position, so both act about the anchor. Only the four properties have
// presented values; transform3D_ is the same either way. A change to the anchor arithmetic must be
// made in both places.
graphics::ProjectiveTransform Layer::toSuperlayerProjective(bool presented) const {
    if (!hasTransform3D()) return graphics::ProjectiveTransform::fromAffine(toSuperlayer(presented));
    auto v = [&](LayerProperty p) -> const LayerValue& { return presented ? presentedValue(p) : value(p); };
    const Rect& bounds = std::get<Rect>(v(LayerProperty::Bounds));
    const Point& position = std::get<Point>(v(LayerProperty::Position));
    const Point& anchor = std::get<Point>(v(LayerProperty::AnchorPoint));
    const double ax = bounds.origin.x + anchor.x * bounds.size.width;
    const double ay = bounds.origin.y + anchor.y * bounds.size.height;
    const graphics::Transform3D inSpace =
        graphics::Transform3D::translation(-ax, -ay, 0)
            .concatenating(graphics::Transform3D::fromAffine(std::get<AffineTransform>(v(LayerProperty::Transform))))
            .concatenating(transform3D_)
            .concatenating(graphics::Transform3D::translation(position.x, position.y, 0));
    return inSpace.flattened();
}

void Layer::setTransform3D(const graphics::Transform3D& transform) {
    if (transform == transform3D_) return;
    // Tested after equality and before storing, because this field does not pass through setValue
    // and its checks.
    if (!transform.isFinite()) {
        foundation::logDebug("ui", "refused a 3D transform that is not finite");
        return;
    }
    transform3D_ = transform;
    requestRedraw();
}

Rect Layer::frame() const {
    Rect b = bounds();
    if (hasTransform3D()) return toSuperlayerProjective().apply(b);
    return toSuperlayer().apply(b);
}

// Works back from the frame to size and position, leaving the bounds' origin and the transform
// alone. A frame of (10, 20, 100, 50) with the anchor at (0.5, 0.5) gives a 100 by 50 size and
// position (60, 45).
void Layer::setFrame(const Rect& frame) {
    Rect f = frame.standardized();
    // Refuses the frame before either setter runs; otherwise a finite size could be applied while
    // the position was refused.
    if (!f.isFinite()) return;
    Rect b = bounds();
    Point anchor = anchorPoint();
    // Size and position are two separate changes, so the observer can be called twice for one
    // frame.
    setBounds(Rect(b.origin, f.size));
    setPosition({f.origin.x + anchor.x * f.size.width, f.origin.y + anchor.y * f.size.height});
}

void Layer::setHidden(bool hidden) {
    if (hidden_ == hidden) return;
    hidden_ = hidden;
    // A hidden layer's change shows only once it is shown again; its own root needs to hear it.
    if (auto parent = superlayer()) parent->requestRedraw(); else requestRedraw();
}

void Layer::setMasksToBounds(bool masks) {
    if (masksToBounds_ == masks) return;
    masksToBounds_ = masks;
    requestRedraw();
}

// Does no comparison, so each call asks for a redraw even with the same image.
void Layer::setBackgroundPattern(graphics::Image pattern) {
    backgroundPattern_ = std::move(pattern);
    requestRedraw();
}

void Layer::setContents(graphics::Image image) {
    // Compares shared pixel storage rather than pixel contents, so an equal image with its own
    // storage still counts as a change. Scale and orientation are compared as well, since the same
    // pixels can be shown differently.
    if (image.sharesPixelsWith(contents_) && image.scale() == contents_.scale() &&
        image.orientation() == contents_.orientation())
        return;
    contents_ = std::move(image);
    requestRedraw();
}

void Layer::setContentsGravity(ContentsGravity gravity) {
    if (contentsGravity_ == gravity) return;
    contentsGravity_ = gravity;
    requestRedraw();
}

void Layer::setContentsCenter(const Rect& center) {
    Rect c = center.standardized();
    if (!c.isFinite() || c == contentsCenter_) return;
    // Clips to the unit square: (0.5, 0.5, 1, 1) becomes (0.5, 0.5, 0.5, 0.5). A rectangle wholly
    // outside gives a null intersection and falls back to the whole image.
    contentsCenter_ = c.intersection(Rect(0, 0, 1, 1));
    if (contentsCenter_.isNull()) contentsCenter_ = Rect(0, 0, 1, 1);
    requestRedraw();
}

void Layer::setMask(std::shared_ptr<Layer> mask) {
    // A layer holding itself as its mask would own itself and could not be freed.
    if (mask.get() == this) return;
    mask_ = std::move(mask);
    requestRedraw();
}

// Asks for a redraw even if the flag was already set; the flag stays up until clearNeedsDisplay.
void Layer::setNeedsDisplay() {
    needsDisplay_ = true;
    requestRedraw();
}

void Layer::drawInContext(graphics::Canvas& canvas, const Rect& dirty) {
    if (delegate_) delegate_->drawLayer(*this, canvas, dirty);
}

Rect Layer::contentExtent() const { return bounds(); }

// Walks up to the layer with no superlayer and calls its handler, if it has one. Handlers set on
// layers further down stay silent until such a layer becomes a root.
void Layer::requestRedraw() {
    // Only the root acts on it; hidden layers pass it on too, since the root decides what shows.
    const Layer* layer = this;
    // Holds the layer reached so far, because the loop's own parent pointer ends with each pass.
    std::shared_ptr<Layer> keep;
    while (auto parent = layer->superlayer_.lock()) {
        keep = std::move(parent);
        layer = keep.get();
    }
    if (layer->redrawHandler_) layer->redrawHandler_();
}

// Tree.

bool Layer::isDescendantOf(const Layer& ancestor) const {
    // Starts at the superlayer, so a layer does not count as its own descendant.
    for (auto layer = superlayer(); layer; layer = layer->superlayer())
        if (layer.get() == &ancestor) return true;
    return false;
}

// Edits only the list. The caller must deal with the child's superlayer_ and hold a reference to
// the child, since the list may have been its last owner.
void Layer::detachChild(const Layer* child) {
    auto it = std::find_if(sublayers_.begin(), sublayers_.end(), [&](const auto& l) { return l.get() == child; });
    if (it != sublayers_.end()) sublayers_.erase(it);
}

void Layer::attach(std::shared_ptr<Layer> layer, std::size_t position) {
    // Refusing this layer itself and its ancestors keeps the tree free of cycles, which would make
    // the upward walks endless and keep the layers in the ring alive.
    if (!layer || layer.get() == this || isDescendantOf(*layer)) return;
    if (auto old = layer->superlayer()) {
        if (old.get() == this) {
            // Moving within this layer: the index counts the list without it.
            auto it = std::find(sublayers_.begin(), sublayers_.end(), layer);
            std::size_t current = std::size_t(it - sublayers_.begin());
            // The position was counted with the layer still in the list, so removing it from an
            // earlier slot shifts the target down by one. Moving A to 2 in A, B, C makes the
            // position 1 and gives B, A, C.
            if (current < position) --position;
        }
        old->detachChild(layer.get());
        // The old parent may belong to another tree, whose root would not hear the request made at
        // the end.
        old->requestRedraw();
    }
    // Clamped after the removal, when the list may be shorter. This is what turns the oversized
    // index from addSublayer into an append.
    position = std::min(position, sublayers_.size());
    layer->superlayer_ = weak_from_this();
    sublayers_.insert(sublayers_.begin() + std::ptrdiff_t(position), std::move(layer));
    requestRedraw();
}

void Layer::addSublayer(std::shared_ptr<Layer> layer) {
    attach(std::move(layer), sublayers_.size() + 1);
}

void Layer::insertSublayer(std::shared_ptr<Layer> layer, std::size_t position) {
    attach(std::move(layer), position);
}

// A sibling that is not in the list puts the layer at the end; insertSublayerBelow puts it at the
// front instead.
void Layer::insertSublayerAbove(std::shared_ptr<Layer> layer, const Layer* sibling) {
    auto it = std::find_if(sublayers_.begin(), sublayers_.end(), [&](const auto& l) { return l.get() == sibling; });
    attach(std::move(layer), it == sublayers_.end() ? sublayers_.size() + 1 : std::size_t(it - sublayers_.begin()) + 1);
}

void Layer::insertSublayerBelow(std::shared_ptr<Layer> layer, const Layer* sibling) {
    auto it = std::find_if(sublayers_.begin(), sublayers_.end(), [&](const auto& l) { return l.get() == sibling; });
    attach(std::move(layer), it == sublayers_.end() ? 0 : std::size_t(it - sublayers_.begin()));
}

void Layer::removeFromSuperlayer() {
    auto parent = superlayer();
    if (!parent) return;
    auto self = shared_from_this();  // keep alive while detaching
    // Once the link is cut, this layer's own requests stop at itself, so the redraw has to be
    // asked of the saved parent.
    superlayer_.reset();
    parent->detachChild(this);
    parent->requestRedraw();
}

// Adds each layer's map on the way up and stops before the root, whose own position and transform
// are left out. For a root the result is therefore the identity.
AffineTransform Layer::toRoot(bool presented) const {
    AffineTransform t;
    const Layer* layer = this;
    std::shared_ptr<Layer> parent;
    while ((parent = layer->superlayer_.lock())) {
        t = t.concatenating(layer->toSuperlayer(presented));
        layer = parent.get();
    }
    return t;
}

graphics::ProjectiveTransform Layer::toRootProjective(bool presented) const {
    graphics::ProjectiveTransform t;
    const Layer* layer = this;
    std::shared_ptr<Layer> parent;
    while ((parent = layer->superlayer_.lock())) {
        t = t.concatenating(layer->toSuperlayerProjective(presented));
        layer = parent.get();
    }
    return t;
}

// Tests the same layers whose maps toRootProjective joins, so a 3D transform on the root itself
// does not count here.
bool Layer::isUnderTransform3D() const {
    const Layer* layer = this;
    std::shared_ptr<Layer> parent;
    while ((parent = layer->superlayer_.lock())) {
        if (layer->hasTransform3D()) return true;
        layer = parent.get();
    }
    return false;
}

namespace {

// Conversions through a 3D transform: the projective chain; otherwise the affine one, as exact as before.
bool projectiveBetween(const Layer& a, const Layer* b) { return a.isUnderTransform3D() || (b && b->isUnderTransform3D()); }

}  // namespace

// Goes up to the root and down again through the inverse of the other layer's map, using model
// values. Both layers must share a root, or the two halves speak of different spaces.
Point Layer::convertPointTo(Point point, const Layer* other) const {
    if (projectiveBetween(*this, other)) {
        Point inRoot = toRootProjective().apply(point);
        return other ? other->toRootProjective().inverted().apply(inRoot) : inRoot;
    }
    Point inRoot = toRoot().apply(point);
    return other ? other->toRoot().inverted().apply(inRoot) : inRoot;
}

Point Layer::convertPointFrom(Point point, const Layer* other) const {
    if (projectiveBetween(*this, other)) {
        Point inRoot = other ? other->toRootProjective().apply(point) : point;
        return toRootProjective().inverted().apply(inRoot);
    }
    Point inRoot = other ? other->toRoot().apply(point) : point;
    return toRoot().inverted().apply(inRoot);
}

// Joins the maps before applying them, because each application to a rectangle yields a bounding
// box. Between two siblings both turned by 45 degrees about their centres, a square of side 10
// keeps its size; boxed at the root first, it would grow to about 14.1 and then to 20.
Rect Layer::convertRectTo(const Rect& rect, const Layer* other) const {
    if (projectiveBetween(*this, other)) {
        graphics::ProjectiveTransform t = toRootProjective();
        if (other) t = t.concatenating(other->toRootProjective().inverted());
        return t.apply(rect);
    }
    AffineTransform t = toRoot();
    if (other) t = t.concatenating(other->toRoot().inverted());
    return t.apply(rect);
}

Rect Layer::convertRectFrom(const Rect& rect, const Layer* other) const {
    if (projectiveBetween(*this, other)) {
        graphics::ProjectiveTransform t = other ? other->toRootProjective() : graphics::ProjectiveTransform();
        return t.concatenating(toRootProjective().inverted()).apply(rect);
    }
    AffineTransform t = other ? other->toRoot() : AffineTransform();
    t = t.concatenating(toRoot().inverted());
    return t.apply(rect);
}

// Gradient layers.

GradientLayer::GradientLayer() = default;

void GradientLayer::drawInContext(graphics::Canvas& canvas, const Rect&) {
    const auto& colors = std::get<std::vector<Color>>(presentedValue(LayerProperty::Colors));
    // Also guards the back() call below, which needs at least one stop.
    if (colors.empty()) return;
    const auto& locations = std::get<std::vector<double>>(presentedValue(LayerProperty::Locations));
    graphics::Gradient gradient;
    // Locations are used only when there is one for each colour. Any other count, not just zero,
    // falls back to a gradient built from the colours alone, so changing the two lists one after
    // the other still draws in between.
    if (locations.size() == colors.size()) {
        std::vector<graphics::GradientStop> stops;
        for (std::size_t i = 0; i < colors.size(); ++i) stops.push_back({locations[i], colors[i]});
        gradient = graphics::Gradient(std::move(stops));
    } else {
        gradient = graphics::Gradient(colors);
    }
    Rect b = std::get<Rect>(presentedValue(LayerProperty::Bounds));
    // Maps unit coordinates onto the shown bounds. For bounds 200 by 100 at the origin, the
    // default points become (100, 0) and (100, 100).
    auto unit = [&](Point p) { return Point{b.minX() + p.x * b.width(), b.minY() + p.y * b.height()}; };
    Point start = unit(std::get<Point>(presentedValue(LayerProperty::StartPoint)));
    Point end = unit(std::get<Point>(presentedValue(LayerProperty::EndPoint)));
    graphics::CanvasStateSaver saver(canvas);
    canvas.clipToRect(b);
    if (start == end) {
        // No direction: the last colour fills the layer.
        canvas.setFillColor(gradient.stops().back().color);
        canvas.fillRect(b);
        return;
    }
    canvas.drawLinearGradient(gradient, start, end,
                              graphics::GradientDrawsBeforeStart | graphics::GradientDrawsAfterEnd);
}

// Shape layers.

ShapeLayer::ShapeLayer() = default;

// The fill rule is not a LayerProperty, so the observer does not hear of it and it cannot be
// animated.
void ShapeLayer::setFillRule(graphics::FillRule rule) {
    if (fillRule_ == rule) return;
    fillRule_ = rule;
    requestRedraw();
}

void ShapeLayer::drawInContext(graphics::Canvas& canvas, const Rect&) {
    const auto& path = std::get<graphics::Path>(presentedValue(LayerProperty::Path));
    if (path.isEmpty()) return;
    Color fill = std::get<Color>(presentedValue(LayerProperty::FillColor));
    Color stroke = std::get<Color>(presentedValue(LayerProperty::StrokeColor));
    double width = std::get<double>(presentedValue(LayerProperty::LineWidth));
    // The fill goes first so that the inner half of the stroke lies over it. Each part is skipped
    // when it would show nothing, which includes a stroke width of zero or less.
    if (fill.alpha() > 0) {
        canvas.setFillColor(fill);
        canvas.fillPath(path, fillRule_);
    }
    if (stroke.alpha() > 0 && width > 0) {
        canvas.setStrokeColor(stroke);
        canvas.setLineWidth(width);
        canvas.strokePath(path);
    }
}

// Uses presented values, as drawing does, so the extent follows an animated path or line width.
// The bounds are always part of the result.
Rect ShapeLayer::contentExtent() const {
    const auto& path = std::get<graphics::Path>(presentedValue(LayerProperty::Path));
    Rect b = std::get<Rect>(presentedValue(LayerProperty::Bounds));
    if (path.isEmpty()) return b;
    // Half the line width, with negative widths taken as 0, plus one unit of slack. A width of 4
    // gives 3, and the path's box then grows by 30 on each side.
    double half = std::max(0.0, std::get<double>(presentedValue(LayerProperty::LineWidth))) / 2 + 1;
    // Miter joins can reach further than half the width; allow for the usual limit.
    return b.unionWith(path.boundingBox().insetBy(-half * 10, -half * 10));
}

}  // namespace ui
