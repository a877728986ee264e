/*
 * Keeps the graphics state and checks each drawing call, so that a backend's hooks are reached
 * only by calls that pass. State changes go into the current state; save and layer calls stack a
 * copy of it and tell the backend, and the matching end brings the copy back. Drawing calls first
 * ask whether their geometry is finite and the transform usable, then skip empty input without
 * counting it as refused. A refused call changes nothing but the refusal count and the log flag.
 */
#include "platform/graphics/Canvas.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/foundation/Log.h"

namespace graphics {

Canvas::Canvas(const AffineTransform& base) : base_(base) {
    state_.ctm = base;
    // With a singular base the canvas draws nothing for its whole life: concat() returns early,
    // and each saved state carries the flag too.
    state_.degenerate = !base.isInvertible();
}

Canvas::~Canvas() = default;

bool Canvas::refuse(const char* what) {
    // Every refusal is counted, but only the first is logged, so a caller that repeats a bad call
    // each frame does not flood the log.
    ++refused_;
    if (!logged_) {
        logged_ = true;
        foundation::logDebug("graphics", std::string("refused ") + what +
                                             ": a value is not a finite number or the call is unbalanced");
    }
    return false;
}

bool Canvas::drawable(const char* what, bool finite) {
    // Bad values are tested first, so they are counted even under a singular transform; that
    // transform alone skips the call without a count.
    if (!finite) return refuse(what);
    return !state_.degenerate;
}

void Canvas::push(Frame frame) {
    // The copy is stacked before the hook runs, and state() is still the outer state while it
    // does, so onBeginLayer() can read the alpha, blend mode and shadow meant for the group.
    stack_.emplace_back(frame, state_);
    if (frame == Frame::Save)
        onSave();
    else
        onBeginLayer();
}

bool Canvas::pop(Frame frame, const char* what) {
    // The kind must match the innermost frame. After save() and beginTransparencyLayer(), a
    // restore() is refused and leaves the stack alone, so endTransparencyLayer() and then
    // restore() still pair up.
    if (stack_.empty() || stack_.back().first != frame) return refuse(what);
    // The state goes back before the hook runs, so onEndLayer() sees the outer alpha, blend mode
    // and shadow again rather than the ones set inside the layer.
    state_ = std::move(stack_.back().second);
    stack_.pop_back();
    if (frame == Frame::Save)
        onRestore();
    else
        onEndLayer();
    return true;
}

void Canvas::save() { push(Frame::Save); }
void Canvas::restore() { pop(Frame::Save, "restore"); }

void Canvas::beginTransparencyLayer() {
    // The group is composited with the state of this moment; inside it drawing starts afresh.
    push(Frame::Layer);
    // These resets must follow push(), which has stored the outer values. With an alpha of 0.5
    // outside, drawing inside starts at 1 and the group takes the 0.5 once at its end. Transform,
    // colours and line settings carry on into the layer.
    state_.alpha = 1;
    state_.blendMode = BlendMode::Normal;
    state_.shadow = Shadow{};
}

void Canvas::endTransparencyLayer() { pop(Frame::Layer, "endTransparencyLayer"); }

void Canvas::concat(const AffineTransform& transform) {
    if (!transform.isFinite()) {
        refuse("transform");
        return;
    }
    // Later transforms cannot undo a singular one: after scale(0, 1), a scale(2, 2) is ignored,
    // and only going back to a state stacked earlier makes drawing possible again.
    if (state_.degenerate) return;
    AffineTransform next = transform.concatenating(state_.ctm);
    if (!next.isInvertible()) {
        // Nothing shows through a singular transform; keep the last good one for whoever asks.
        state_.degenerate = true;
        return;
    }
    state_.ctm = next;
}

void Canvas::translate(double dx, double dy) { concat(AffineTransform::translation(dx, dy)); }
void Canvas::scale(double sx, double sy) { concat(AffineTransform::scale(sx, sy)); }
void Canvas::rotate(double angle) {
    // Checked here so that the refusal is logged as "rotate"; translate() and scale() leave the
    // check to concat(), which reports "transform".
    if (!std::isfinite(angle)) {
        refuse("rotate");
        return;
    }
    concat(AffineTransform::rotation(angle));
}

void Canvas::setLineWidth(double width) {
    // A width of 0 is accepted; a refused width leaves the previous one in force.
    if (!std::isfinite(width) || width < 0) {
        refuse("line width");
        return;
    }
    state_.lineWidth = width;
}

void Canvas::setMiterLimit(double limit) {
    if (!std::isfinite(limit)) {
        refuse("miter limit");
        return;
    }
    state_.miterLimit = limit;
}

void Canvas::setLineDash(std::vector<double> lengths, double phase) {
    bool finite = std::isfinite(phase);
    // An empty list means solid lines, so it passes without an "on" length. Otherwise one length
    // must be above 0: {0, 3} passes, {0, 0} is refused.
    bool anyOn = lengths.empty();
    for (double v : lengths) {
        // A negative length clears this flag as well, so it is refused like one that is not
        // finite.
        finite = finite && std::isfinite(v) && v >= 0;
        anyOn = anyOn || v > 0;
    }
    if (!finite || !anyOn) {
        refuse("line dash");
        return;
    }
    state_.dashLengths = std::move(lengths);
    state_.dashPhase = phase;
}

void Canvas::setAlpha(double alpha) {
    // Only NaN is refused, as clamping would let it through. Infinities have an order and clamp to
    // 0 or 1, just as 1.7 becomes 1.
    if (std::isnan(alpha)) {
        refuse("alpha");
        return;
    }
    state_.alpha = std::clamp(alpha, 0.0, 1.0);
}

void Canvas::setShadow(Size offset, double blur, const Color& color) {
    if (!offset.isFinite() || !std::isfinite(blur) || blur < 0) {
        refuse("shadow");
        return;
    }
    state_.shadow = Shadow{offset, blur, color};
}

void Canvas::fillPath(const Path& path, FillRule rule) {
    if (drawable("fillPath", path.isFinite()) && !path.isEmpty()) onFillPath(path, rule);
}

void Canvas::strokePath(const Path& path) {
    if (drawable("strokePath", path.isFinite()) && !path.isEmpty()) onStrokePath(path);
}

void Canvas::fillRect(const Rect& rect) {
    if (drawable("fillRect", rect.isFinite())) onFillPath(Path::rect(rect), FillRule::Winding);
}

void Canvas::strokeRect(const Rect& rect) {
    // Unlike strokePath(), no emptiness test is made, so a rectangle of no height still reaches
    // the backend.
    if (drawable("strokeRect", rect.isFinite())) onStrokePath(Path::rect(rect));
}

void Canvas::fillEllipse(const Rect& rect) {
    if (drawable("fillEllipse", rect.isFinite())) onFillPath(Path::ellipse(rect), FillRule::Winding);
}

void Canvas::strokeEllipse(const Rect& rect) {
    if (drawable("strokeEllipse", rect.isFinite())) onStrokePath(Path::ellipse(rect));
}

void Canvas::strokeLine(Point from, Point to) {
    if (drawable("strokeLine", from.isFinite() && to.isFinite())) onStrokePath(Path::line(from, to));
}

void Canvas::clearRect(const Rect& rect) {
    if (drawable("clearRect", rect.isFinite()) && !rect.isEmpty()) onClearRect(rect.standardized());
}

void Canvas::clip(const Path& path, FillRule rule) {
    if (!path.isFinite()) {
        refuse("clip");
        return;
    }
    // Skipping the clip loses nothing: no drawing happens until a restore, which would undo the
    // clip as well.
    if (state_.degenerate) return;
    // An empty path clips everything away, as a clip to nothing should.
    onClip(path, rule);
}

void Canvas::clipToRect(const Rect& rect) {
    if (!rect.isFinite()) {
        refuse("clipToRect");
        return;
    }
    if (state_.degenerate) return;
    // A null rectangle becomes an empty path, and so clips everything away instead of leaving the
    // clip as it was.
    onClip(rect.isNull() ? Path() : Path::rect(rect), FillRule::Winding);
}

Rect Canvas::clipBoundingBox() const { return onClipBoundingBox(); }

void Canvas::drawImage(const Image& image, const Rect& rect) {
    if (!drawable("drawImage", rect.isFinite())) return;
    if (image.isNull() || rect.isEmpty() || image.size().width <= 0 || image.size().height <= 0) return;
    onDrawImage(image, rect.standardized());
}

void Canvas::drawTiledImage(const Image& image, const Rect& tile, const Rect& area, const Rect& only) {
    if (!drawable("drawTiledImage", tile.isFinite() && area.isFinite())) return;
    if (image.isNull() || tile.isEmpty() || area.isEmpty()) return;
    // `only` is passed on untouched, because a null rectangle there means that the whole area is
    // wanted.
    onDrawTiledImage(image, tile.standardized(), area.standardized(), only);
}

void Canvas::drawImageInQuad(const Image& image, const std::array<Point, 4>& quad) {
    bool finite = true;
    // The four corners are folded into one flag, so a bad quad counts as one refusal however many
    // corners are bad.
    for (const Point& p : quad) finite = finite && p.isFinite();
    if (!drawable("drawImageInQuad", finite)) return;
    if (image.isNull() || image.size().width <= 0 || image.size().height <= 0) return;
    onDrawImageInQuad(image, quad);
}

void Canvas::drawLinearGradient(const Gradient& gradient, Point start, Point end, unsigned options) {
    if (!drawable("drawLinearGradient", start.isFinite() && end.isFinite())) return;
    // Equal points give the gradient no direction, so nothing is painted even when the options ask
    // for extended end colours.
    if (gradient.isEmpty() || start == end) return;
    onDrawLinearGradient(gradient, start, end, options);
}

void Canvas::drawText(const TextDrawing& text, const std::function<void(cairo_t*)>& paint) {
    if (!drawable("drawText", text.bounds.isFinite() && text.origin.isFinite())) return;
    onDrawText(text, paint);
}

}  // namespace graphics
