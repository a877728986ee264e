/*
 * Keeps a tree of views and the tree of their layers in step. A view shares ownership of its
 * subviews and points back to its superview weakly; its geometry lives in the layer. A change of
 * size passes through boundsSizeDidChange, which autoresizes the subviews at once and flags the
 * view for layout, done later from parent to child by layoutSubtree. Changes to the hierarchy go
 * through insertAt, moveWithin and removeFromSuperview, which edit the subview list and the layers
 * together. That list runs from back to front, so hitTest walks it in reverse.
 */
#include "platform/ui/View.h"

#include <algorithm>

#include "platform/foundation/Log.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/ui/AnimationContext.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

namespace ui {

using graphics::Point;
using graphics::Rect;
using graphics::Size;

// Redraw shares its gravity with ScaleToFill; the two differ in boundsSizeDidChange, where Redraw
// also asks for new contents.
ContentsGravity contentsGravityFor(ContentMode mode) {
    switch (mode) {
        case ContentMode::ScaleToFill:
        case ContentMode::Redraw: return ContentsGravity::Resize;
        case ContentMode::ScaleAspectFit: return ContentsGravity::ResizeAspect;
        case ContentMode::ScaleAspectFill: return ContentsGravity::ResizeAspectFill;
        case ContentMode::Center: return ContentsGravity::Center;
        case ContentMode::Top: return ContentsGravity::Top;
        case ContentMode::Bottom: return ContentsGravity::Bottom;
        case ContentMode::Left: return ContentsGravity::Left;
        case ContentMode::Right: return ContentsGravity::Right;
        case ContentMode::TopLeft: return ContentsGravity::TopLeft;
        case ContentMode::TopRight: return ContentsGravity::TopRight;
        case ContentMode::BottomLeft: return ContentsGravity::BottomLeft;
        case ContentMode::BottomRight: return ContentsGravity::BottomRight;
    }
    return ContentsGravity::Resize;
}

View::View() : View(Rect()) {}

View::View(const Rect& frame) : View(frame, std::make_shared<Layer>()) {}

// A null layer is replaced by a plain one, so the other methods use layer_ without a check. The
// frame goes straight to the layer, which means boundsSizeDidChange does not run for the initial
// size.
View::View(const Rect& frame, std::shared_ptr<Layer> layer) : layer_(layer ? std::move(layer) : std::make_shared<Layer>()) {
    layer_->setDelegate(this);
    layer_->setFrame(frame);
}

// The layer is shared and may outlive the view, so its bare delegate pointer has to be cleared
// here.
View::~View() {
    layer_->setDelegate(nullptr);
    for (auto& subview : subviews_) subview->superview_.reset();
}

// Geometry and appearance.

void View::setFrame(const Rect& frame) {
    // Sizes are compared through the bounds before and after, so a view that merely moves skips
    // autoresizing and layout.
    Size old = bounds().size;
    layer_->setFrame(frame);
    if (bounds().size != old) boundsSizeDidChange(old);
}

void View::setBounds(const Rect& bounds) {
    Size old = this->bounds().size;
    Rect b = bounds.standardized();
    // A rectangle with a non-finite value is dropped and the old bounds stay. A new origin with
    // the same size, as in scrolling, reaches the layer without a size notification.
    if (!b.isFinite()) return;
    layer_->setBounds(b);
    if (b.size != old) boundsSizeDidChange(old);
}

// The right edge, not a width: x 10 and width 30 give 40. yheight() does the same for the bottom
// edge.
double View::xwidth() const {
    Rect f = frame();
    return f.origin.x + f.size.width;
}

double View::yheight() const {
    Rect f = frame();
    return f.origin.y + f.size.height;
}

// This and the setters below rewrite one part of the frame and go through setFrame, so a change of
// size still reaches boundsSizeDidChange.
void View::setX(double x) {
    Rect f = frame();
    setFrame(Rect(x, f.origin.y, f.size.width, f.size.height));
}

void View::setY(double y) {
    Rect f = frame();
    setFrame(Rect(f.origin.x, y, f.size.width, f.size.height));
}

void View::setWidth(double width) {
    Rect f = frame();
    setFrame(Rect(f.origin.x, f.origin.y, width, f.size.height));
}

void View::setHeight(double height) {
    Rect f = frame();
    setFrame(Rect(f.origin.x, f.origin.y, f.size.width, height));
}

void View::setOrigin(Point origin) {
    Rect f = frame();
    setFrame(Rect(origin, f.size));
}

void View::setSize(Size size) {
    Rect f = frame();
    setFrame(Rect(f.origin, size));
}

// Runs once the layer has its new size, hence the old one as an argument. Autoresizing happens now
// and layoutSubviews later, so layout has the last word on subview frames. An override must call
// this version to keep both.
void View::boundsSizeDidChange(Size oldSize) {
    setNeedsLayout();
    if (autoresizesSubviews_) autoresizeSubviews(oldSize, bounds().size);
    if (contentMode_ == ContentMode::Redraw) setNeedsDisplay();
}

// The optional is kept apart from the layer's colour, so "no colour" and an explicit clear colour
// remain distinct to callers though both draw alike.
void View::setBackgroundColor(std::optional<graphics::Color> color) {
    backgroundColor_ = color;
    layer_->setBackgroundColor(color.value_or(graphics::Color::clear()));
}

void View::setBackgroundPatternImage(graphics::Image image) { layer_->setBackgroundPattern(std::move(image)); }

void View::setContentMode(ContentMode mode) {
    contentMode_ = mode;
    layer_->setContentsGravity(contentsGravityFor(mode));
}

// The nearest colour set on the view or an ancestor wins; with none set up to the root, a default
// blue is returned.
graphics::Color View::tintColor() const {
    for (const View* view = this; view;) {
        if (view->tintColor_) return *view->tintColor_;
        auto parent = view->superview_.lock();
        if (!parent) break;
        view = parent.get();
    }
    return graphics::Color(0, 122.0 / 255, 1);
}

void View::setTintColor(std::optional<graphics::Color> color) {
    tintColor_ = color;
    setNeedsDisplay();
}

// Hierarchy.

Window* View::rootWindow() const {
    // Climbs to the topmost view, with `keep` holding the current one while its superview is
    // looked up. The result is null unless that topmost view is a Window, and it carries no
    // ownership.
    const View* view = this;
    std::shared_ptr<View> keep;
    while (auto parent = view->superview_.lock()) {
        keep = std::move(parent);
        view = keep.get();
    }
    return dynamic_cast<Window*>(const_cast<View*>(view));
}

// Also null when the window has no shared owner, since the weak pointer then has nothing to lock.
std::shared_ptr<Window> View::window() const {
    Window* window = rootWindow();
    return window ? std::static_pointer_cast<Window>(window->weak_from_this().lock()) : nullptr;
}

// A view counts as its own descendant, which endEditing relies on when the view itself is first
// responder.
bool View::isDescendantOf(const View* ancestor) const {
    if (!ancestor) return false;
    for (const View* view = this; view;) {
        if (view == ancestor) return true;
        auto parent = view->superview_.lock();
        if (!parent) break;
        view = parent.get();
    }
    return false;
}

// Serves both phases, the parent being told before its subviews. The list is copied because a
// callback may add or remove subviews during the walk.
void View::notifyWindowChange(Window* oldWindow, Window* newWindow, bool did) {
    if (did)
        didMoveToWindow();
    else
        willMoveToWindow(newWindow);
    for (auto subview : std::vector<std::shared_ptr<View>>(subviews_)) subview->notifyWindowChange(oldWindow, newWindow, did);
}

void View::insertAt(std::shared_ptr<View> view, std::size_t index) {
    if (!view) return;
    // Such a cycle would leave the upward walks, rootWindow() among them, without an end.
    if (view.get() == this || isDescendantOf(view.get())) {
        foundation::logError("ui", "a view cannot become a subview of itself or of its descendants");
        return;
    }
    const bool reordering = view->superview().get() == this;
    // Both windows are read before any link changes, because afterwards the view's old window can
    // no longer be found from it.
    Window* oldWindow = view->rootWindow();
    Window* newWindow = rootWindow();
    // A view already here just changes place, without the will and did callbacks. In [A, B, C],
    // moving A to index 3 lowers the index to 2, and the result is [B, C, A].
    if (reordering) {
        auto it = std::find(subviews_.begin(), subviews_.end(), view);
        if (std::size_t(it - subviews_.begin()) < index) --index;  // the index counts the list without it
        subviews_.erase(it);
    } else {
        // The "will" calls come while the view still hangs in its old place. A move within one
        // window skips the window callbacks.
        view->willMoveToSuperview(this);
        if (oldWindow != newWindow) view->notifyWindowChange(oldWindow, newWindow, false);
        if (auto old = view->superview()) {
            old->willRemoveSubview(view.get());
            old->subviews_.erase(std::find(old->subviews_.begin(), old->subviews_.end(), view));
            old->setNeedsLayout();
        }
        view->superview_ = sharedAs<View>();
        // Recognisers added while the view was being built could not learn it then: it was not yet shared.
        for (const auto& recognizer : view->recognizers_) recognizer->didAttachToView(view.get());
        // Nor could the subviews it placed while being built: they learn their superview now.
        for (const auto& subview : view->subviews_)
            if (subview->superview_.expired()) subview->superview_ = view;
    }
    // Any index past the end means the front; addSubview depends on this by passing one more than
    // the size.
    index = std::min(index, subviews_.size());
    subviews_.insert(subviews_.begin() + std::ptrdiff_t(index), view);
    // The layer goes below the next subview's, so standalone layers keep their place among the views'.
    if (index + 1 < subviews_.size())
        layer_->insertSublayerBelow(view->layer_, subviews_[index + 1]->layer_.get());
    else
        layer_->addSublayer(view->layer_);
    if (!reordering) {
        view->didMoveToSuperview();
        if (oldWindow != newWindow) view->notifyWindowChange(oldWindow, newWindow, true);
        didAddSubview(view.get());
    }
    setNeedsLayout();
}

void View::addSubview(std::shared_ptr<View> view) { insertAt(std::move(view), subviews_.size() + 1); }

void View::insertSubview(std::shared_ptr<View> view, std::size_t index) { insertAt(std::move(view), index); }

void View::insertSubviewAbove(std::shared_ptr<View> view, const View* sibling) {
    // A sibling that is not found puts the view at the front here, and at the back in
    // insertSubviewBelow.
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const auto& v) { return v.get() == sibling; });
    insertAt(std::move(view), it == subviews_.end() ? subviews_.size() + 1 : std::size_t(it - subviews_.begin()) + 1);
}

void View::insertSubviewBelow(std::shared_ptr<View> view, const View* sibling) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const auto& v) { return v.get() == sibling; });
    insertAt(std::move(view), it == subviews_.end() ? 0 : std::size_t(it - subviews_.begin()));
}

void View::moveWithin(const View* view, bool toFront) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const auto& v) { return v.get() == view; });
    if (it == subviews_.end()) return;
    // Holds the view between erase and insert, when the list may have been its last owner. Views
    // and layers are moved alike, and callbacks and layout are left out because the parent stays
    // the same.
    auto keep = *it;
    subviews_.erase(it);
    if (toFront) {
        subviews_.push_back(keep);
        layer_->addSublayer(keep->layer_);
    } else {
        subviews_.insert(subviews_.begin(), keep);
        layer_->insertSublayer(keep->layer_, 0);
    }
}

void View::bringSubviewToFront(const View* view) { moveWithin(view, true); }

void View::sendSubviewToBack(const View* view) { moveWithin(view, false); }

void View::removeFromSuperview() {
    auto parent = superview();
    if (!parent) return;
    // Keeps the view alive to the end of the method, as leaving the parent's list may release its
    // last owner.
    auto self = sharedAs<View>();
    Window* oldWindow = rootWindow();
    // Editing ends first, while the first responder can still be found below this view and is
    // still in its window; true overrides a refusal.
    endEditing(true);
    willMoveToSuperview(nullptr);
    if (oldWindow) notifyWindowChange(oldWindow, nullptr, false);
    parent->willRemoveSubview(this);
    auto& siblings = parent->subviews_;
    // Looked up after the callbacks, since they may have changed the parent's list.
    auto it = std::find_if(siblings.begin(), siblings.end(), [&](const auto& v) { return v.get() == this; });
    std::shared_ptr<View> keep;
    if (it != siblings.end()) {
        keep = *it;
        siblings.erase(it);
    }
    layer_->removeFromSuperlayer();
    superview_.reset();
    parent->setNeedsLayout();
    didMoveToSuperview();
    if (oldWindow) notifyWindowChange(oldWindow, nullptr, true);
}

std::shared_ptr<View> View::viewWithTag(int tag) {
    // Searches depth first, the view itself before its subviews and those from back to front, so
    // the first match wins if tags repeat.
    if (tag_ == tag) return sharedAs<View>();
    for (const auto& subview : subviews_)
        if (auto found = subview->viewWithTag(tag)) return found;
    return nullptr;
}

// Layout.

void View::setNeedsLayout() {
    // Repeated calls before the next layout cost nothing: the first one sets the flag and asks for
    // the redraw.
    if (needsLayout_) return;
    needsLayout_ = true;
    layer_->requestRedraw();
}

void View::layoutSubtree() {
    if (needsLayout_) {
        // Cleared before the call, so a request made during layoutSubviews survives for the next
        // pass. Subviews follow their parent, and those it has just resized are laid out in this
        // same pass.
        needsLayout_ = false;
        layoutSubviews();
    }
    for (auto subview : std::vector<std::shared_ptr<View>>(subviews_)) subview->layoutSubtree();
}

void View::layoutIfNeeded() {
    // Holds the view in case layout code drops the last other reference to it.
    auto keep = sharedAs<View>();
    layoutSubtree();
}

namespace {

// Shares the change of the parent's extent among the flexible parts of one axis, in proportion to their
// current lengths (equally when those are all zero).
void resizeAxis(double& origin, double& length, double oldParent, double newParent, bool flexibleLow,
                bool flexibleLength, bool flexibleHigh) {
    const double delta = newParent - oldParent;
    const int count = int(flexibleLow) + int(flexibleLength) + int(flexibleHigh);
    if (delta == 0 || count == 0) return;
    const double low = origin, high = oldParent - origin - length;
    // With origin 20, length 60 and 20 left over in a parent growing from 100 to 150, flexible low
    // and length parts total 80: the origin gains 12.5, the length 37.5, and the far margin stays
    // 20.
    const double total = (flexibleLow ? low : 0) + (flexibleLength ? length : 0) + (flexibleHigh ? high : 0);
    auto share = [&](double part) { return total > 0 ? delta * part / total : delta / count; };
    const double lowShare = flexibleLow ? share(low) : 0;
    const double lengthShare = flexibleLength ? share(length) : 0;
    // The high part's share is not applied anywhere; it is what remains of the parent once origin
    // and length are set.
    origin += lowShare;
    length = std::max(0.0, length + lengthShare);
}

}  // namespace

void View::autoresizeSubviews(Size oldSize, Size newSize) {
    for (auto subview : std::vector<std::shared_ptr<View>>(subviews_)) {
        const unsigned mask = subview->autoresizingMask_;
        if (mask == AutoresizingNone) continue;
        Rect f = subview->frame();
        double x = f.origin.x, y = f.origin.y, w = f.size.width, h = f.size.height;
        resizeAxis(x, w, oldSize.width, newSize.width, mask & AutoresizingFlexibleLeftMargin,
                   mask & AutoresizingFlexibleWidth, mask & AutoresizingFlexibleRightMargin);
        resizeAxis(y, h, oldSize.height, newSize.height, mask & AutoresizingFlexibleTopMargin,
                   mask & AutoresizingFlexibleHeight, mask & AutoresizingFlexibleBottomMargin);
        subview->setFrame(Rect(x, y, w, h));
    }
}

// By default the current size fits, so sizeToFit leaves a plain view unchanged; subclasses
// override this to give their own size.
Size View::sizeThatFits(Size) const { return bounds().size; }

void View::sizeToFit() {
    Rect f = frame();
    Size size = sizeThatFits(bounds().size);
    setFrame(Rect(f.origin, size));
}

// Drawing.

void View::setNeedsDisplay() { layer_->setNeedsDisplay(); }

// The rectangle is ignored and the whole layer is marked.
void View::setNeedsDisplayInRect(const Rect&) { layer_->setNeedsDisplay(); }

void View::draw(graphics::Canvas&, const Rect&) {}

// Called by the layer on its delegate, set in the constructor; it leads to the draw() that
// subclasses override.
void View::drawLayer(Layer&, graphics::Canvas& canvas, const Rect& dirty) { draw(canvas, dirty); }

graphics::Image View::snapshot(double scale) {
    // Pending layout is done first so that the image shows current frames. A scale of zero or less
    // means the main screen's, and a context that cannot be made gives an empty image.
    layoutIfNeeded();
    if (scale <= 0) scale = Screen::main().scale();
    graphics::BitmapContext context(bounds().size, scale, false);
    if (!context.isValid()) return {};
    renderLayer(*layer_, context.canvas());
    return context.image();
}

graphics::Color View::colorOfPoint(Point point) {
    layoutIfNeeded();
    // One pixel is enough: for the point (30, 40) the canvas is shifted by (-30, -40), which
    // brings that point to pixel (0, 0). A non-finite point yields clear.
    graphics::BitmapContext context(Size{1, 1}, 1, false);
    if (!context.isValid() || !point.isFinite()) return graphics::Color::clear();
    context.canvas().translate(-point.x, -point.y);
    renderLayer(*layer_, context.canvas());
    graphics::Color::Premultiplied p = context.pixelColor(0, 0);
    return graphics::Color(p.red, p.green, p.blue, p.alpha);
}

// Coordinates.

Point View::convertPointTo(Point point, const View* view) const {
    return layer_->convertPointTo(point, view ? view->layer_.get() : nullptr);
}

Point View::convertPointFrom(Point point, const View* view) const {
    return layer_->convertPointFrom(point, view ? view->layer_.get() : nullptr);
}

Rect View::convertRectTo(const Rect& rect, const View* view) const {
    return layer_->convertRectTo(rect, view ? view->layer_.get() : nullptr);
}

Rect View::convertRectFrom(const Rect& rect, const View* view) const {
    return layer_->convertRectFrom(rect, view ? view->layer_.get() : nullptr);
}

// Hit testing.

bool View::pointInside(Point point, const Event*) const { return bounds().contains(point); }

std::shared_ptr<View> View::hitTest(Point point, const Event* event) {
    if (isHidden() || !userInteractionEnabled_ || alpha() < 0.01) return nullptr;
    // A point outside the view ends the search here, so a subview reaching beyond these bounds
    // gets no touches there.
    if (!pointInside(point, event)) return nullptr;
    // While its own animation runs without allowing interaction, a view and what it holds take no touches.
    if (AnimationContext::shared().blocksInteraction(*layer_)) return nullptr;
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        const auto& subview = *it;
        if (subview->layer_->hasTransform3D()) {
            // The transform maps the child to this view, so its inverse takes the point into the
            // child. A child flattened by a zero scale has no inverse and is skipped; a
            // perspective division may also give a non-finite point, which is skipped too.
            const graphics::ProjectiveTransform toChild = subview->layer_->toSuperlayerProjective();
            if (!toChild.isInvertible()) continue;
            const Point inChild = toChild.inverted().apply(point);
            if (!inChild.isFinite()) continue;
            if (auto hit = subview->hitTest(inChild, event)) return hit;
            continue;
        }
        graphics::AffineTransform toChild = subview->layer_->toSuperlayer();
        if (!toChild.isInvertible()) continue;
        if (auto hit = subview->hitTest(toChild.inverted().apply(point), event)) return hit;
    }
    // No subview took the point, so the view itself is the target.
    return sharedAs<View>();
}

// Gesture recognisers.

void View::addGestureRecognizer(std::shared_ptr<TouchRecognizer> recognizer) {
    if (!recognizer) return;
    // Adding the same recogniser twice has no effect, so it is listed once and hears of the view
    // once here.
    if (std::find(recognizers_.begin(), recognizers_.end(), recognizer) != recognizers_.end()) return;
    recognizers_.push_back(recognizer);
    recognizer->didAttachToView(this);
}

void View::removeGestureRecognizer(const TouchRecognizer* recognizer) {
    auto it = std::find_if(recognizers_.begin(), recognizers_.end(), [&](const auto& r) { return r.get() == recognizer; });
    if (it == recognizers_.end()) return;
    // Keeps the recogniser alive until it has been told that it has no view; the list may have
    // been its last owner.
    auto keep = *it;
    recognizers_.erase(it);
    keep->didAttachToView(nullptr);
}

// Responder chain.

std::shared_ptr<Responder> View::nextResponder() const {
    // A view with a controller hands events to it before its superview.
    if (auto controller = viewController_.lock()) return controller;
    return superview_.lock();
}

bool View::becomeFirstResponder() {
    // A view outside any window cannot take the focus.
    if (!rootWindow()) return false;
    return Responder::becomeFirstResponder();
}

bool View::endEditing(bool force) {
    auto first = std::dynamic_pointer_cast<View>(Responder::firstResponder());
    // Nothing to end counts as success: no first responder, one that is not a view, or one outside
    // this subtree. Otherwise it is asked to resign, and a refusal stands unless `force` is set.
    if (!first || !first->isDescendantOf(this)) return true;
    if (first->resignFirstResponder()) return true;
    if (!force) return false;
    return Responder::forceResignFirstResponder();
}

}  // namespace ui
