#pragma once
#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/graphics/Canvas.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/Path.h"
#include "platform/graphics/Transform3D.h"

namespace ui {

class Layer;

// The properties an animation can move. Every change of one goes through Layer::setValue, which an
// animation system watches (setChangeObserver) and whose shown value it may override for a while
// (setPresentationValue).
enum class LayerProperty : std::size_t {
    Bounds,           // Rect
    Position,         // Point, in the superlayer's coordinates
    AnchorPoint,      // Point, unit coordinates of the bounds
    Transform,        // AffineTransform about the anchor point
    Opacity,          // double
    BackgroundColor,  // Color (clear: none)
    CornerRadius,     // double
    BorderWidth,      // double
    BorderColor,      // Color
    ShadowColor,      // Color
    ShadowOpacity,    // double
    ShadowOffset,     // Size
    ShadowRadius,     // double
    ShadowPath,       // Path (empty: the shadow follows what the layer draws)
    // Gradient layers.
    Colors,      // std::vector<Color>
    Locations,   // std::vector<double> (empty: evenly spaced)
    StartPoint,  // Point, unit coordinates
    EndPoint,    // Point, unit coordinates
    // Shape layers.
    Path,         // Path, layer coordinates
    FillColor,    // Color (clear: no fill)
    StrokeColor,  // Color (clear: no stroke)
    LineWidth,    // double
    Count
};

using LayerValue = std::variant<double, graphics::Point, graphics::Size, graphics::Rect, graphics::Color,
                                graphics::AffineTransform, graphics::Path, std::vector<graphics::Color>,
                                std::vector<double>>;

const char* propertyName(LayerProperty property);

// How contents images sit in the bounds.
enum class ContentsGravity {
    Resize,  // stretched to the bounds
    ResizeAspect,
    ResizeAspectFill,
    Center,
    Top,
    Bottom,
    Left,
    Right,
    TopLeft,
    TopRight,
    BottomLeft,
    BottomRight,
};

// Draws a layer's own content (a view does this for its layer).
class LayerDelegate {
public:
    virtual ~LayerDelegate() = default;
    // `dirty` is the part of the layer's bounds that shows, in its own coordinates; the canvas is
    // clipped to the bounds.
    virtual void drawLayer(Layer& layer, graphics::Canvas& canvas, const graphics::Rect& dirty) = 0;
};

// A rectangle of content with geometry, appearance and sublayers; every view has one and standalone
// layers can be added under any layer. Held by std::shared_ptr (make it with std::make_shared); the
// superlayer is held weakly. Layers do not cache pixels: the renderer draws the tree each time.
class Layer : public std::enable_shared_from_this<Layer> {
public:
    Layer();
    virtual ~Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    // The one path through which animatable properties change. A change to an equal value does nothing.
    void setValue(LayerProperty property, LayerValue value);
    const LayerValue& value(LayerProperty property) const;
    // The shown value: the presentation value while an animation holds one, else the model value.
    const LayerValue& presentedValue(LayerProperty property) const;
    void setPresentationValue(LayerProperty property, LayerValue value);
    void clearPresentationValue(LayerProperty property);
    void clearPresentationValues();
    bool hasPresentationValues() const { return !presentation_.empty(); }

    // Called for every change of an animatable property, before it is applied, with the old and the new
    // model value (animations hook in here). One observer per process; null removes it.
    using ChangeObserver =
        std::function<void(Layer& layer, LayerProperty property, const LayerValue& from, const LayerValue& to)>;
    static void setChangeObserver(ChangeObserver observer);

    // Geometry.
    graphics::Rect bounds() const { return get<graphics::Rect>(LayerProperty::Bounds); }
    void setBounds(const graphics::Rect& bounds) { setValue(LayerProperty::Bounds, bounds); }
    graphics::Point position() const { return get<graphics::Point>(LayerProperty::Position); }
    void setPosition(graphics::Point position) { setValue(LayerProperty::Position, position); }
    graphics::Point anchorPoint() const { return get<graphics::Point>(LayerProperty::AnchorPoint); }
    void setAnchorPoint(graphics::Point anchor) { setValue(LayerProperty::AnchorPoint, anchor); }
    graphics::AffineTransform transform() const { return get<graphics::AffineTransform>(LayerProperty::Transform); }
    void setTransform(const graphics::AffineTransform& t) { setValue(LayerProperty::Transform, t); }
    // A transform of space about the anchor point, applied after the affine one, for layers seen in
    // perspective (a carousel's turned items). Not animated: whoever moves it sets it at each step. A layer with one is
    // drawn with its sublayers into an image that is then painted through the projective map of its
    // corners; hit testing and conversions follow the same map.
    const graphics::Transform3D& transform3D() const { return transform3D_; }
    void setTransform3D(const graphics::Transform3D& transform);
    bool hasTransform3D() const { return !transform3D_.isIdentity(); }
    // The bounding box of the transformed bounds in the superlayer's coordinates. Setting it with a
    // transform other than the identity sets the bounds' size and puts the anchor at the same place as
    // without the transform.
    graphics::Rect frame() const;
    void setFrame(const graphics::Rect& frame);
    // Maps the layer's own coordinates to its superlayer's, from the given geometry values (model or shown).
    static graphics::AffineTransform toSuperlayerTransform(const graphics::Rect& bounds, graphics::Point position,
                                                           graphics::Point anchor,
                                                           const graphics::AffineTransform& transform);
    // The affine map alone: exact only while the layer has no 3D transform.
    graphics::AffineTransform toSuperlayer(bool presented = false) const;
    // The whole map, the 3D transform flattened onto the plane included.
    graphics::ProjectiveTransform toSuperlayerProjective(bool presented = false) const;

    // Appearance.
    double opacity() const { return get<double>(LayerProperty::Opacity); }
    void setOpacity(double opacity) { setValue(LayerProperty::Opacity, opacity); }
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    bool masksToBounds() const { return masksToBounds_; }
    void setMasksToBounds(bool masks);
    graphics::Color backgroundColor() const { return get<graphics::Color>(LayerProperty::BackgroundColor); }
    void setBackgroundColor(const graphics::Color& color) { setValue(LayerProperty::BackgroundColor, color); }
    // A tiled image under the content, from the bounds' origin, instead of a background colour.
    const graphics::Image& backgroundPattern() const { return backgroundPattern_; }
    void setBackgroundPattern(graphics::Image pattern);
    double cornerRadius() const { return get<double>(LayerProperty::CornerRadius); }
    void setCornerRadius(double radius) { setValue(LayerProperty::CornerRadius, radius); }
    double borderWidth() const { return get<double>(LayerProperty::BorderWidth); }
    void setBorderWidth(double width) { setValue(LayerProperty::BorderWidth, width); }
    graphics::Color borderColor() const { return get<graphics::Color>(LayerProperty::BorderColor); }
    void setBorderColor(const graphics::Color& color) { setValue(LayerProperty::BorderColor, color); }

    // Shadow: drawn under the layer, of the layer's composited coverage or of the shadow path. The radius
    // is the blur in points; the shadow shows only when the opacity is above 0.
    graphics::Color shadowColor() const { return get<graphics::Color>(LayerProperty::ShadowColor); }
    void setShadowColor(const graphics::Color& color) { setValue(LayerProperty::ShadowColor, color); }
    double shadowOpacity() const { return get<double>(LayerProperty::ShadowOpacity); }
    void setShadowOpacity(double opacity) { setValue(LayerProperty::ShadowOpacity, opacity); }
    graphics::Size shadowOffset() const { return get<graphics::Size>(LayerProperty::ShadowOffset); }
    void setShadowOffset(graphics::Size offset) { setValue(LayerProperty::ShadowOffset, offset); }
    double shadowRadius() const { return get<double>(LayerProperty::ShadowRadius); }
    void setShadowRadius(double radius) { setValue(LayerProperty::ShadowRadius, radius); }
    const graphics::Path& shadowPath() const { return get<graphics::Path>(LayerProperty::ShadowPath); }
    void setShadowPath(const graphics::Path& path) { setValue(LayerProperty::ShadowPath, path); }

    // An image shown in the bounds, placed by the gravity; drawn instead of the delegate's content.
    const graphics::Image& contents() const { return contents_; }
    void setContents(graphics::Image image);
    ContentsGravity contentsGravity() const { return contentsGravity_; }
    void setContentsGravity(ContentsGravity gravity);
    // The part of the contents image (unit coordinates) that stretches when the image is scaled; the edges
    // around it keep their size (shrunk evenly when the space is smaller). A side of zero length stretches
    // the one pixel row or column at that place. Default: the whole image stretches.
    graphics::Rect contentsCenter() const { return contentsCenter_; }
    void setContentsCenter(const graphics::Rect& center);

    // Only the mask's coverage (its alpha) of this layer shows; the mask lies in this layer's coordinates.
    const std::shared_ptr<Layer>& mask() const { return mask_; }
    void setMask(std::shared_ptr<Layer> mask);

    // The rate of this layer's time for animations (1 normal, 0.2 five times slower).
    double speed() const { return speed_; }
    void setSpeed(double speed) { speed_ = speed; }

    std::string name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }

    // Content.
    LayerDelegate* delegate() const { return delegate_; }
    // Non-owning: the delegate (a view) owns the layer and outlives it as its delegate.
    void setDelegate(LayerDelegate* delegate) { delegate_ = delegate; }
    void setNeedsDisplay();
    bool needsDisplay() const { return needsDisplay_; }
    void clearNeedsDisplay() { needsDisplay_ = false; }
    // Draws the layer's own content (delegate or subclass); the renderer calls it inside the bounds clip.
    virtual void drawInContext(graphics::Canvas& canvas, const graphics::Rect& dirty);
    // The extent of what drawInContext may paint beyond the bounds (shape layers), in layer coordinates.
    virtual graphics::Rect contentExtent() const;

    // Tree.
    std::shared_ptr<Layer> superlayer() const { return superlayer_.lock(); }
    const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
    // Each of these first removes the layer from where it was. An index past the end appends.
    void addSublayer(std::shared_ptr<Layer> layer);
    void insertSublayer(std::shared_ptr<Layer> layer, std::size_t index);
    void insertSublayerAbove(std::shared_ptr<Layer> layer, const Layer* sibling);
    void insertSublayerBelow(std::shared_ptr<Layer> layer, const Layer* sibling);
    void removeFromSuperlayer();
    bool isDescendantOf(const Layer& ancestor) const;

    // Coordinates between two layers of one tree (null: the tree's root).
    graphics::Point convertPointTo(graphics::Point point, const Layer* other) const;
    graphics::Point convertPointFrom(graphics::Point point, const Layer* other) const;
    graphics::Rect convertRectTo(const graphics::Rect& rect, const Layer* other) const;
    graphics::Rect convertRectFrom(const graphics::Rect& rect, const Layer* other) const;
    // This layer's coordinates to the root's (presented values when asked); the affine maps alone.
    graphics::AffineTransform toRoot(bool presented = false) const;
    // The same with the 3D transforms of this layer and its ancestors.
    graphics::ProjectiveTransform toRootProjective(bool presented = false) const;
    // Whether this layer or one above it has a 3D transform.
    bool isUnderTransform3D() const;

    // The "needs redraw" signal: a root layer (a window's) hears of every visible change in its tree.
    void setRedrawHandler(std::function<void()> handler) { redrawHandler_ = std::move(handler); }
    // Tells the root that something under it changed.
    void requestRedraw();

protected:
    template <class T>
    const T& get(LayerProperty property) const {
        return std::get<T>(values_[static_cast<std::size_t>(property)]);
    }
    // Subclasses (a view's layer) may react to a committed change; the default asks for a redraw.
    virtual void didChangeValue(LayerProperty property);

private:
    void attach(std::shared_ptr<Layer> layer, std::size_t index);
    void detachChild(const Layer* child);

    std::array<LayerValue, static_cast<std::size_t>(LayerProperty::Count)> values_;
    std::map<LayerProperty, LayerValue> presentation_;
    bool hidden_ = false;
    bool masksToBounds_ = false;
    bool needsDisplay_ = false;
    double speed_ = 1;
    graphics::Image backgroundPattern_;
    graphics::Image contents_;
    ContentsGravity contentsGravity_ = ContentsGravity::Resize;
    graphics::Rect contentsCenter_{0, 0, 1, 1};
    graphics::Transform3D transform3D_;
    std::shared_ptr<Layer> mask_;
    std::string name_;
    LayerDelegate* delegate_ = nullptr;
    std::weak_ptr<Layer> superlayer_;
    std::vector<std::shared_ptr<Layer>> sublayers_;
    std::function<void()> redrawHandler_;
};

// A linear gradient over the bounds: colours at locations (evenly spaced when none are given) from the
// start point to the end point, in unit coordinates (default: top centre to bottom centre). The end
// colours extend beyond the two points.
class GradientLayer : public Layer {
public:
    GradientLayer();
    std::vector<graphics::Color> colors() const { return get<std::vector<graphics::Color>>(LayerProperty::Colors); }
    void setColors(std::vector<graphics::Color> colors) { setValue(LayerProperty::Colors, std::move(colors)); }
    std::vector<double> locations() const { return get<std::vector<double>>(LayerProperty::Locations); }
    void setLocations(std::vector<double> locations) { setValue(LayerProperty::Locations, std::move(locations)); }
    graphics::Point startPoint() const { return get<graphics::Point>(LayerProperty::StartPoint); }
    void setStartPoint(graphics::Point point) { setValue(LayerProperty::StartPoint, point); }
    graphics::Point endPoint() const { return get<graphics::Point>(LayerProperty::EndPoint); }
    void setEndPoint(graphics::Point point) { setValue(LayerProperty::EndPoint, point); }

    void drawInContext(graphics::Canvas& canvas, const graphics::Rect& dirty) override;
};

// A path filled and stroked in the layer's coordinates (it may lie outside the bounds; it is not
// clipped to them unless the layer masks to its bounds). Fill black by default, no stroke.
class ShapeLayer : public Layer {
public:
    ShapeLayer();
    const graphics::Path& path() const { return get<graphics::Path>(LayerProperty::Path); }
    void setPath(const graphics::Path& path) { setValue(LayerProperty::Path, path); }
    graphics::FillRule fillRule() const { return fillRule_; }
    void setFillRule(graphics::FillRule rule);
    graphics::Color fillColor() const { return get<graphics::Color>(LayerProperty::FillColor); }
    void setFillColor(const graphics::Color& color) { setValue(LayerProperty::FillColor, color); }
    graphics::Color strokeColor() const { return get<graphics::Color>(LayerProperty::StrokeColor); }
    void setStrokeColor(const graphics::Color& color) { setValue(LayerProperty::StrokeColor, color); }
    double lineWidth() const { return get<double>(LayerProperty::LineWidth); }
    void setLineWidth(double width) { setValue(LayerProperty::LineWidth, width); }

    void drawInContext(graphics::Canvas& canvas, const graphics::Rect& dirty) override;
    graphics::Rect contentExtent() const override;

private:
    graphics::FillRule fillRule_ = graphics::FillRule::Winding;
};

}  // namespace ui
