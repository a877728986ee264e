#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/Canvas.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Event.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Responder.h"

namespace ui {

class Window;

// Which parts of a view's frame follow its superview's size change.
enum AutoresizingMask : unsigned {
    AutoresizingNone = 0,
    AutoresizingFlexibleLeftMargin = 1,
    AutoresizingFlexibleWidth = 2,
    AutoresizingFlexibleRightMargin = 4,
    AutoresizingFlexibleTopMargin = 8,
    AutoresizingFlexibleHeight = 16,
    AutoresizingFlexibleBottomMargin = 32,
};

// How a view's content (an image's, a layer's contents) fills its bounds; Redraw redraws on a resize.
enum class ContentMode {
    ScaleToFill,
    ScaleAspectFit,
    ScaleAspectFill,
    Redraw,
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

ContentsGravity contentsGravityFor(ContentMode mode);

// A rectangle on screen with its own coordinates, subviews and a layer. Held by std::shared_ptr
// (std::make_shared<View>(frame)); the superview is held weakly, subviews strongly. Geometry, alpha,
// background colour and clipping live in the layer, so that animations see every change.
class View : public Responder, public LayerDelegate {
public:
    View();
    explicit View(const graphics::Rect& frame);
    ~View() override;

    const std::shared_ptr<Layer>& layer() const { return layer_; }

    // Geometry. The frame is in the superview's coordinates; the bounds' origin is the point of the view's
    // own coordinates that shows at its top left (scrolling moves it).
    graphics::Rect frame() const { return layer_->frame(); }
    void setFrame(const graphics::Rect& frame);
    graphics::Rect bounds() const { return layer_->bounds(); }
    void setBounds(const graphics::Rect& bounds);
    graphics::Point center() const { return layer_->position(); }
    void setCenter(graphics::Point center) { layer_->setPosition(center); }
    graphics::AffineTransform transform() const { return layer_->transform(); }
    void setTransform(const graphics::AffineTransform& transform) { layer_->setTransform(transform); }

    // One value of the frame. Each getter reads the frame once; each setter reads it and writes it back
    // once with only that value replaced.
    double x() const { return frame().origin.x; }
    double y() const { return frame().origin.y; }
    double width() const { return frame().size.width; }
    double height() const { return frame().size.height; }
    graphics::Point origin() const { return frame().origin; }
    graphics::Size size() const { return frame().size; }
    // The right and bottom edges in the superview.
    double xwidth() const;
    double yheight() const;
    void setX(double x);
    void setY(double y);
    void setWidth(double width);
    void setHeight(double height);
    void setOrigin(graphics::Point origin);
    void setSize(graphics::Size size);

    // Appearance.
    double alpha() const { return layer_->opacity(); }
    void setAlpha(double alpha) { layer_->setOpacity(alpha); }
    bool isHidden() const { return layer_->isHidden(); }
    void setHidden(bool hidden) { layer_->setHidden(hidden); }
    bool clipsToBounds() const { return layer_->masksToBounds(); }
    void setClipsToBounds(bool clips) { layer_->setMasksToBounds(clips); }
    // None when the view has no background colour (clear).
    std::optional<graphics::Color> backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<graphics::Color> color);
    // A pattern tiled from the bounds' origin in place of a colour; a null image removes it.
    const graphics::Image& backgroundPatternImage() const { return layer_->backgroundPattern(); }
    void setBackgroundPatternImage(graphics::Image image);
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool opaque) { opaque_ = opaque; }
    ContentMode contentMode() const { return contentMode_; }
    void setContentMode(ContentMode mode);
    // Colour for templates and controls; inherited from the superview when unset.
    graphics::Color tintColor() const;
    void setTintColor(std::optional<graphics::Color> color);

    bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
    void setUserInteractionEnabled(bool enabled) { userInteractionEnabled_ = enabled; }
    bool isMultipleTouchEnabled() const { return multipleTouchEnabled_; }
    void setMultipleTouchEnabled(bool enabled) { multipleTouchEnabled_ = enabled; }
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    // The label set, or what the view shows when none is (a label's text, a button's title).
    virtual std::string accessibilityLabel() const { return accessibilityLabel_; }
    void setAccessibilityLabel(std::string label) { accessibilityLabel_ = std::move(label); }
    const std::string& accessibilityIdentifier() const { return accessibilityIdentifier_; }
    void setAccessibilityIdentifier(std::string identifier) { accessibilityIdentifier_ = std::move(identifier); }

    // Hierarchy. A view added elsewhere leaves its old superview first; adding a view to itself or to one
    // of its descendants is refused (logged).
    std::shared_ptr<View> superview() const { return superview_.lock(); }
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    // The window at the root of the tree, or null.
    std::shared_ptr<Window> window() const;
    void addSubview(std::shared_ptr<View> view);
    // Index past the end appends.
    void insertSubview(std::shared_ptr<View> view, std::size_t index);
    // Null or foreign sibling: appends (above) or puts first (below).
    void insertSubviewAbove(std::shared_ptr<View> view, const View* sibling);
    void insertSubviewBelow(std::shared_ptr<View> view, const View* sibling);
    void bringSubviewToFront(const View* view);
    void sendSubviewToBack(const View* view);
    void removeFromSuperview();
    bool isDescendantOf(const View* ancestor) const;
    // This view or the first descendant, depth first in subview order, with the tag.
    std::shared_ptr<View> viewWithTag(int tag);

    // Hierarchy hooks for subclasses.
    virtual void willMoveToSuperview(View* newSuperview) { (void)newSuperview; }
    virtual void didMoveToSuperview() {}
    virtual void willMoveToWindow(Window* newWindow) { (void)newWindow; }
    virtual void didMoveToWindow() {}
    virtual void didAddSubview(View* subview) { (void)subview; }
    virtual void willRemoveSubview(View* subview) { (void)subview; }

    // Layout: setNeedsLayout marks the view; layoutIfNeeded lays out the marked views of this subtree,
    // parents before children. A change of the bounds' size marks the view, resizes its subviews by their
    // masks (when autoresizesSubviews) and redraws it in ContentMode::Redraw.
    void setNeedsLayout();
    bool needsLayout() const { return needsLayout_; }
    void layoutIfNeeded();
    virtual void layoutSubviews() {}
    unsigned autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(unsigned mask) { autoresizingMask_ = mask; }
    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool resizes) { autoresizesSubviews_ = resizes; }
    // The size the view would like within the given size; the view's own size by default.
    virtual graphics::Size sizeThatFits(graphics::Size size) const;
    // Resizes the view to sizeThatFits(bounds size), keeping its origin.
    void sizeToFit();

    // Drawing. draw() paints the view's own content in its coordinates over its background, clipped to its
    // bounds; `rect` is the part that shows (never more than the bounds): drawing outside it is wasted.
    void setNeedsDisplay();
    void setNeedsDisplayInRect(const graphics::Rect& rect);
    virtual void draw(graphics::Canvas& canvas, const graphics::Rect& rect);

    // Coordinates between views of one window (or one tree); a null view means the window (the root).
    graphics::Point convertPointTo(graphics::Point point, const View* view) const;
    graphics::Point convertPointFrom(graphics::Point point, const View* view) const;
    graphics::Rect convertRectTo(const graphics::Rect& rect, const View* view) const;
    graphics::Rect convertRectFrom(const graphics::Rect& rect, const View* view) const;

    // Hit testing: the deepest visible, interactive view under the point (in this view's coordinates),
    // front subviews first; null when the point is outside (pointInside) or this view is hidden, nearly
    // transparent (alpha < 0.01) or not interactive. Subviews outside the bounds are found unless the view
    // clips to its bounds.
    virtual std::shared_ptr<View> hitTest(graphics::Point point, const Event* event);
    virtual bool pointInside(graphics::Point point, const Event* event) const;

    // Gesture recognisers see the touches of this view and its subviews first (see TouchRecognizer).
    void addGestureRecognizer(std::shared_ptr<TouchRecognizer> recognizer);
    void removeGestureRecognizer(const TouchRecognizer* recognizer);
    const std::vector<std::shared_ptr<TouchRecognizer>>& gestureRecognizers() const { return recognizers_; }

    // An image of the view's layer in its own coordinates (bounds' size), not opaque, at the scale (0: the
    // main screen's). Null for an empty view.
    graphics::Image snapshot(double scale = 0);
    // The pixel at a point of the view's coordinates, as stored: premultiplied (a half-transparent red reads
    // red 0.5); transparent black where nothing is drawn.
    graphics::Color colorOfPoint(graphics::Point point);

    // Responder chain: a view controller whose root view this is comes between the view and its superview.
    std::shared_ptr<Responder> nextResponder() const override;
    // Only a view in a window can become first responder.
    bool becomeFirstResponder() override;
    void setViewController(std::weak_ptr<Responder> controller) { viewController_ = std::move(controller); }
    std::shared_ptr<Responder> viewController() const { return viewController_.lock(); }
    // Makes the first responder in this subtree resign (with `force`, whatever it answers). True when none
    // is left.
    bool endEditing(bool force);

    void drawLayer(Layer& layer, graphics::Canvas& canvas, const graphics::Rect& dirty) override;

protected:
    // The layer a subclass draws with (a gradient layer...); called once, from the constructor of View, so
    // a subclass passes its own through this constructor instead.
    View(const graphics::Rect& frame, std::shared_ptr<Layer> layer);
    // The bounds' size changed through setFrame or setBounds: lays out, autoresizes, redraws as asked.
    virtual void boundsSizeDidChange(graphics::Size oldSize);

private:
    void insertAt(std::shared_ptr<View> view, std::size_t index);
    void moveWithin(const View* view, bool toFront);
    void notifyWindowChange(Window* oldWindow, Window* newWindow, bool did);
    void layoutSubtree();
    void autoresizeSubviews(graphics::Size oldSize, graphics::Size newSize);
    Window* rootWindow() const;

    std::shared_ptr<Layer> layer_;
    std::weak_ptr<View> superview_;
    std::vector<std::shared_ptr<View>> subviews_;
    std::vector<std::shared_ptr<TouchRecognizer>> recognizers_;
    std::weak_ptr<Responder> viewController_;
    std::optional<graphics::Color> backgroundColor_;
    std::optional<graphics::Color> tintColor_;
    ContentMode contentMode_ = ContentMode::ScaleToFill;
    std::string accessibilityLabel_;
    std::string accessibilityIdentifier_;
    unsigned autoresizingMask_ = AutoresizingNone;
    int tag_ = 0;
    bool opaque_ = true;
    bool userInteractionEnabled_ = true;
    bool multipleTouchEnabled_ = false;
    bool autoresizesSubviews_ = true;
    bool needsLayout_ = true;
};

}  // namespace ui
