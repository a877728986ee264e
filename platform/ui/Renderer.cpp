#include "platform/ui/Renderer.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include <cairo.h>

#include "platform/graphics/BitmapContext.h"

namespace ui {

using graphics::AffineTransform;
using graphics::Canvas;
using graphics::Color;
using graphics::Path;
using graphics::Point;
using graphics::Rect;
using graphics::Size;

Rect contentsRect(const Rect& bounds, Size imageSize, ContentsGravity gravity) {
    const double bw = bounds.width(), bh = bounds.height();
    const double iw = imageSize.width, ih = imageSize.height;
    auto at = [&](double fx, double fy, double w, double h) {
        return Rect(bounds.minX() + (bw - w) * fx, bounds.minY() + (bh - h) * fy, w, h);
    };
    switch (gravity) {
        case ContentsGravity::Resize: return bounds.standardized();
        case ContentsGravity::ResizeAspect:
        case ContentsGravity::ResizeAspectFill: {
            if (iw <= 0 || ih <= 0) return bounds.standardized();
            const double sx = bw / iw, sy = bh / ih;
            const double s = gravity == ContentsGravity::ResizeAspect ? std::min(sx, sy) : std::max(sx, sy);
            return at(0.5, 0.5, iw * s, ih * s);
        }
        case ContentsGravity::Center: return at(0.5, 0.5, iw, ih);
        case ContentsGravity::Top: return at(0.5, 0, iw, ih);
        case ContentsGravity::Bottom: return at(0.5, 1, iw, ih);
        case ContentsGravity::Left: return at(0, 0.5, iw, ih);
        case ContentsGravity::Right: return at(1, 0.5, iw, ih);
        case ContentsGravity::TopLeft: return at(0, 0, iw, ih);
        case ContentsGravity::TopRight: return at(1, 0, iw, ih);
        case ContentsGravity::BottomLeft: return at(0, 1, iw, ih);
        case ContentsGravity::BottomRight: return at(1, 1, iw, ih);
    }
    return bounds.standardized();
}

void drawStretchedImage(Canvas& canvas, const graphics::Image& image, const Rect& rect, const Rect& center) {
    const Size size = image.size();
    if (image.isNull() || size.width <= 0 || size.height <= 0 || rect.isEmpty()) return;
    if (center == Rect(0, 0, 1, 1)) {
        canvas.drawImage(image, rect);
        return;
    }
    // Cuts of one axis: source edges [0, a, b, length] and where they land in the destination.
    struct Cuts {
        double source[4];
        double target[4];
    };
    auto cuts = [&](double origin, double unitLength, double length, double targetOrigin, double targetLength) {
        double a = origin * length, b = (origin + unitLength) * length;
        if (b - a <= 0) {
            // A zero-length centre stretches the single pixel at that place.
            const double pixel = 1 / image.scale();
            a = std::clamp(a, 0.0, std::max(0.0, length - pixel));
            b = std::min(length, a + pixel);
        }
        const double head = a, tail = length - b;
        const double fixed = head + tail;
        const double shrink = fixed > targetLength && fixed > 0 ? targetLength / fixed : 1;
        Cuts c{{0, a, b, length},
               {targetOrigin, targetOrigin + head * shrink, targetOrigin + targetLength - tail * shrink,
                targetOrigin + targetLength}};
        return c;
    };
    const Rect target = rect.standardized();
    const Cuts x = cuts(center.minX(), center.width(), size.width, target.minX(), target.width());
    const Cuts y = cuts(center.minY(), center.height(), size.height, target.minY(), target.height());
    // Each patch is drawn from its own pixels, so that scaling never blends in its neighbours'.
    const graphics::Image upright = image.upright();
    const double scale = upright.scale();
    auto pixel = [&](double points) { return int(std::lround(points * scale)); };
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const int px = pixel(x.source[i]), py = pixel(y.source[j]);
            const int pw = pixel(x.source[i + 1]) - px, ph = pixel(y.source[j + 1]) - py;
            const double tw = x.target[i + 1] - x.target[i], th = y.target[j + 1] - y.target[j];
            if (pw <= 0 || ph <= 0 || tw <= 0 || th <= 0) continue;
            canvas.drawImage(upright.cropped(px, py, pw, ph), Rect(x.target[i], y.target[j], tw, th));
        }
    }
}

namespace {

template <class T>
const T& shown(const Layer& layer, LayerProperty property) {
    return std::get<T>(layer.presentedValue(property));
}

struct ShadowStyle {
    bool visible = false;
    Color color;
    Size offset;
    double radius = 0;
};

ShadowStyle shadowOf(const Layer& layer) {
    ShadowStyle s;
    const double opacity = std::clamp(shown<double>(layer, LayerProperty::ShadowOpacity), 0.0, 1.0);
    const Color color = shown<Color>(layer, LayerProperty::ShadowColor);
    s.color = color.withAlpha(color.alpha() * opacity);
    s.visible = s.color.alpha() > 0;
    s.offset = shown<Size>(layer, LayerProperty::ShadowOffset);
    s.radius = std::max(0.0, shown<double>(layer, LayerProperty::ShadowRadius));
    return s;
}

// A rectangle of a layer's coordinates in its superlayer's, through its whole (perhaps projective) map.
Rect toParent(const Layer& layer, const Rect& rect) {
    if (layer.hasTransform3D()) return layer.toSuperlayerProjective(true).apply(rect);
    return layer.toSuperlayer(true).apply(rect);
}

bool isInvisible(const Layer& layer) {
    return layer.isHidden() || !(shown<double>(layer, LayerProperty::Opacity) > 0);
}

// Drawn into a group of its own (composited with its opacity, shadow or mask) rather than straight on; the
// layer's shadow as `shadowOf` gives it.
bool drawsAsGroup(const Layer& layer, const ShadowStyle& shadow) {
    const double opacity = std::clamp(shown<double>(layer, LayerProperty::Opacity), 0.0, 1.0);
    const bool groupShadow = shadow.visible && shown<Path>(layer, LayerProperty::ShadowPath).isEmpty();
    return !(opacity >= 1) || groupShadow || layer.mask();
}

// The whole device pixels inside a rectangle; null when there are none.
Rect wholePixelsInside(const Rect& r) {
    if (r.isNull()) return Rect::null();
    const double x0 = std::ceil(r.minX()), y0 = std::ceil(r.minY());
    const double x1 = std::floor(r.maxX()), y1 = std::floor(r.maxY());
    if (!(x1 > x0) || !(y1 > y0)) return Rect::null();
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

class Renderer {
public:
    Renderer(Canvas& canvas, RenderStats* stats) : canvas_(canvas), stats_(stats) {}

    void draw(Layer& root) {
        plan(root, canvas_.ctm(), Rect(-1e9, -1e9, 2e9, 2e9), 0);
        drawBody(root);
    }

private:
    void drawBody(Layer& layer) {
        if (stats_) ++stats_->layersDrawn;
        const double opacity = std::clamp(shown<double>(layer, LayerProperty::Opacity), 0.0, 1.0);
        const ShadowStyle shadow = shadowOf(layer);
        const Path& shadowPath = shown<Path>(layer, LayerProperty::ShadowPath);
        const bool pathShadow = shadow.visible && !shadowPath.isEmpty();
        const auto& mask = layer.mask();

        // Masking to the bounds cuts everything outside them, the layer's own shadow included.
        graphics::CanvasStateSaver outer(canvas_);
        if (layer.masksToBounds()) canvas_.clip(outline(layer));
        if (pathShadow) drawPathShadow(shadowPath, shadow, opacity);
        if (!drawsAsGroup(layer, shadow)) {
            drawContent(layer);
            return;
        }
        graphics::CanvasStateSaver saver(canvas_);
        // The group takes only the area the layer may paint, not the whole clip.
        canvas_.clipToRect(extent(layer));
        canvas_.setAlpha(opacity);
        if (shadow.visible && shadowPath.isEmpty()) canvas_.setShadow(shadow.offset, shadow.radius, shadow.color);
        canvas_.beginTransparencyLayer();
        drawContent(layer);
        if (mask) {
            canvas_.save();
            canvas_.setBlendMode(graphics::BlendMode::DestinationIn);
            canvas_.beginTransparencyLayer();
            drawSublayer(*mask);
            canvas_.endTransparencyLayer();
            canvas_.restore();
        }
        canvas_.endTransparencyLayer();
    }

    // What an opaque background drawn later hides needs no drawing: a screen's paper under the next
    // screen's paper, a list under the page over it. Before drawing, the tree is walked in drawing order
    // (as drawBody and drawContent go) numbering each layer and noting each opaque background as a
    // cover: the whole device pixels it paints for certain. A background or a whole subtree is then left
    // out when a cover drawn after it holds every pixel it may touch, and nothing between them composites
    // the two apart (a cover inside a group hides only what lies in that group).
    struct Planned {
        std::size_t index = 0, last = 0;  // this layer's number and its subtree's last
        std::size_t outerGroup = 0;       // where the layer as a whole lands
        std::size_t innerGroup = 0;       // where its own background lands (its own group, if it has one)
    };
    struct Cover {
        std::size_t index = 0, group = 0;
        Rect pixels;  // device pixels
    };

    static bool opaqueBackground(const Layer& layer) {
        if (const auto& pattern = layer.backgroundPattern(); !pattern.isNull()) return pattern.isOpaque();
        return shown<Color>(layer, LayerProperty::BackgroundColor).alpha() >= 1;
    }

    void plan(const Layer& layer, const AffineTransform& toDevice, const Rect& clip, std::size_t group) {
        Planned& planned = planned_[&layer];
        planned.index = next_++;
        planned.outerGroup = group;
        const bool grouped = drawsAsGroup(layer, shadowOf(layer));
        std::size_t inner = group;
        if (grouped) {
            inner = groupParents_.size();
            groupParents_.push_back(group);
        }
        planned.innerGroup = inner;

        const Rect bounds = shown<Rect>(layer, LayerProperty::Bounds).standardized();
        const double radius = std::max(0.0, shown<double>(layer, LayerProperty::CornerRadius));
        // A rounded outline holds at least its bounds inset by the radius.
        const Rect solid = bounds.insetBy(radius, radius);
        const bool rectangular = toDevice.keepsRectangles();
        Rect inside = clip;
        if (layer.masksToBounds())
            inside = rectangular && !solid.isNull() ? inside.intersection(toDevice.apply(solid)) : Rect::null();
        if (!grouped && rectangular && !solid.isNull() && opaqueBackground(layer)) {
            const Rect pixels = wholePixelsInside(toDevice.apply(solid).intersection(clip));
            if (!pixels.isNull()) covers_.push_back({planned.index, group, pixels});
        }
        for (const auto& sublayer : layer.sublayers()) {
            if (isInvisible(*sublayer) || sublayer->hasTransform3D()) continue;
            const AffineTransform toParent = sublayer->toSuperlayer(true);
            if (!toParent.isInvertible()) continue;
            plan(*sublayer, toParent.concatenating(toDevice), inside, inner);
        }
        planned.last = next_ - 1;
    }

    // What covers drawn after `after`, in `group` or a group it lands in, leave of a device rectangle: the
    // whole device pixels it touches, less each cover that takes a whole side of them.
    struct Unhidden {
        bool hidden = false;
        bool trimmed = false;
        Rect pixels;
    };
    Unhidden unhidden(std::size_t after, std::size_t group, const Rect& device) const {
        Unhidden result;
        if (device.isNull() || device.isEmpty()) return result;
        Rect& left = result.pixels;
        left = device.integral();
        auto applies = [&](const Cover& cover) {
            for (std::size_t g = group;; g = groupParents_[g]) {
                if (g == cover.group) return true;
                if (g == 0) return false;
            }
        };
        // A trim can let a cover looked at before take a whole side of what is left.
        for (int pass = 0, trims = 1; trims > 0 && pass < 4; ++pass) {
            trims = 0;
            for (auto cover = covers_.rbegin(); cover != covers_.rend() && cover->index > after; ++cover) {
                const Rect& c = cover->pixels;
                if (!c.intersects(left) || !applies(*cover)) continue;
                if (c.contains(left)) {
                    result.hidden = true;
                    return result;
                }
                double x0 = left.minX(), y0 = left.minY(), x1 = left.maxX(), y1 = left.maxY();
                if (c.minX() <= x0 && c.maxX() >= x1) {
                    if (c.minY() <= y0) y0 = c.maxY();
                    else if (c.maxY() >= y1) y1 = c.minY();
                } else if (c.minY() <= y0 && c.maxY() >= y1) {
                    if (c.minX() <= x0) x0 = c.maxX();
                    else if (c.maxX() >= x1) x1 = c.minX();
                }
                if (x0 != left.minX() || y0 != left.minY() || x1 != left.maxX() || y1 != left.maxY()) {
                    left = Rect(x0, y0, x1 - x0, y1 - y0);
                    result.trimmed = true;
                    ++trims;
                }
            }
        }
        return result;
    }

    // The device rectangle a rectangle of the current coordinates may touch, inside the clip.
    Rect deviceFootprint(const Rect& rect) const {
        const Rect clip = canvas_.clipBoundingBox();
        if (clip.isNull()) return Rect::null();
        const AffineTransform& ctm = canvas_.ctm();
        return ctm.apply(rect).intersection(ctm.apply(clip));
    }

    const Planned* plannedFor(const Layer& layer) const {
        auto found = planned_.find(&layer);
        return found == planned_.end() ? nullptr : &found->second;
    }

    // Everything the layer may paint, sublayers and shadow included, in its own coordinates.
    Rect extent(const Layer& layer) {
        auto cached = extents_.find(&layer);
        if (cached != extents_.end()) return cached->second;
        Rect result = Rect::null();
        if (!isInvisible(layer)) {
            const Rect bounds = shown<Rect>(layer, LayerProperty::Bounds).standardized();
            if (layer.masksToBounds()) {
                result = bounds;
            } else {
                result = bounds.unionWith(layer.contentExtent());
                if (const auto& contents = layer.contents(); !contents.isNull())
                    result = result.unionWith(contentsRect(bounds, contents.size(), layer.contentsGravity()));
                for (const auto& sublayer : layer.sublayers()) {
                    Rect e = extent(*sublayer);
                    if (!e.isNull()) result = result.unionWith(toParent(*sublayer, e));
                }
            }
            if (const auto& mask = layer.mask()) {
                Rect e = extent(*mask);
                result = e.isNull() ? Rect::null() : result.intersection(toParent(*mask, e));
            }
            const ShadowStyle shadow = shadowOf(layer);
            if (shadow.visible && !result.isNull() && !layer.masksToBounds()) {
                const Path& path = shown<Path>(layer, LayerProperty::ShadowPath);
                Rect source = path.isEmpty() ? result : path.boundingBox();
                const double margin = std::ceil(1.5 * shadow.radius) + 2;
                result = result.unionWith(
                    source.offsetBy(shadow.offset.width, shadow.offset.height).insetBy(-margin, -margin));
            }
        }
        extents_.emplace(&layer, result);
        return result;
    }

    void drawSublayer(Layer& layer) {
        if (isInvisible(layer)) {
            if (stats_) ++stats_->layersSkipped;
            return;
        }
        if (layer.hasTransform3D()) return drawInPerspective(layer);
        const AffineTransform toParent = layer.toSuperlayer(true);
        const Rect e = extent(layer);
        if (!toParent.isInvertible() || e.isNull() || !toParent.apply(e).intersects(canvas_.clipBoundingBox())) {
            if (stats_) ++stats_->layersSkipped;
            return;
        }
        if (const Planned* planned = plannedFor(layer);
            planned && unhidden(planned->last, planned->outerGroup, deviceFootprint(toParent.apply(e))).hidden) {
            if (stats_) ++stats_->layersCovered;
            return;
        }
        graphics::CanvasStateSaver saver(canvas_);
        canvas_.concat(toParent);
        drawBody(layer);
    }

    // A layer seen in perspective: it and its sublayers are drawn flat into an image at the canvas's scale,
    // which is then painted through the projective map of its corners.
    void drawInPerspective(Layer& layer) {
        const graphics::ProjectiveTransform toParent = layer.toSuperlayerProjective(true);
        Rect e = extent(layer);
        const Rect clip = canvas_.clipBoundingBox();
        if (e.isNull() || clip.isNull() || !toParent.isInvertible() || !toParent.apply(e).intersects(clip)) {
            if (stats_) ++stats_->layersSkipped;
            return;
        }
        // Only the part that can show: the clip taken back into the layer, when all of it lies in front.
        const Rect visible = toParent.inverted().apply(clip);
        if (!visible.isNull()) e = e.intersection(visible);
        e = e.integral();
        if (e.isEmpty()) return;
        const AffineTransform ctm = canvas_.ctm();
        const double scale = std::max(std::hypot(ctm.a, ctm.b), std::hypot(ctm.c, ctm.d));
        graphics::BitmapContext offscreen(e.size, scale > 0 ? scale : 1);
        if (!offscreen.isValid()) return;
        offscreen.canvas().translate(-e.minX(), -e.minY());
        Renderer(offscreen.canvas(), stats_).draw(layer);
        const auto corners = toParent.applyToCorners(e);
        if (!corners) return;
        canvas_.drawImageInQuad(offscreen.image(), *corners);
    }

    // The bounds, rounded by the corner radius.
    static Path outline(const Layer& layer) {
        const Rect bounds = shown<Rect>(layer, LayerProperty::Bounds).standardized();
        const double radius = std::max(0.0, shown<double>(layer, LayerProperty::CornerRadius));
        return radius > 0 ? Path::roundedRect(bounds, radius) : Path::rect(bounds);
    }

    void drawContent(Layer& layer) {
        const Rect bounds = shown<Rect>(layer, LayerProperty::Bounds).standardized();
        const double radius = std::max(0.0, shown<double>(layer, LayerProperty::CornerRadius));
        const Path outline = Renderer::outline(layer);
        {
            graphics::CanvasStateSaver saver(canvas_);
            if (layer.masksToBounds()) canvas_.clip(outline);

            const Color background = shown<Color>(layer, LayerProperty::BackgroundColor);
            const Planned* planned = plannedFor(layer);
            const Unhidden shows = planned && (!layer.backgroundPattern().isNull() || background.alpha() > 0)
                                       ? unhidden(planned->index, planned->innerGroup, deviceFootprint(bounds))
                                       : Unhidden{};
            if (shows.hidden) {
                if (stats_) ++stats_->backgroundsCovered;
            } else if (const auto& pattern = layer.backgroundPattern(); !pattern.isNull()) {
                graphics::CanvasStateSaver patternSaver(canvas_);
                canvas_.clip(outline);
                // The canvas may copy only what is left to show of a fill it keeps.
                if (shows.trimmed && stats_) ++stats_->backgroundsTrimmed;
                canvas_.drawTiledImage(pattern, Rect(bounds.origin, pattern.size()), bounds,
                                       shows.trimmed ? shows.pixels : Rect::null());
            } else if (background.alpha() > 0) {
                canvas_.setFillColor(background);
                canvas_.fillPath(outline);
            }

            if (const auto& contents = layer.contents(); !contents.isNull()) {
                drawStretchedImage(canvas_, contents, contentsRect(bounds, contents.size(), layer.contentsGravity()),
                                   layer.contentsCenter());
            } else {
                // Own drawing stays inside what the layer can paint, as a backing store of its bounds would.
                const Rect area = layer.contentExtent();
                const Rect dirty = canvas_.clipBoundingBox().intersection(area);
                if (!dirty.isEmpty()) {
                    graphics::CanvasStateSaver drawSaver(canvas_);
                    canvas_.clipToRect(area);
                    layer.drawInContext(canvas_, dirty);
                }
            }
            layer.clearNeedsDisplay();

            // A copy: a drawing hook may change the tree.
            for (auto sublayer : std::vector<std::shared_ptr<Layer>>(layer.sublayers())) drawSublayer(*sublayer);
        }
        const double border = shown<double>(layer, LayerProperty::BorderWidth);
        const Color borderColor = shown<Color>(layer, LayerProperty::BorderColor);
        if (border > 0 && borderColor.alpha() > 0) {
            graphics::CanvasStateSaver saver(canvas_);
            const Rect inner = bounds.insetBy(border / 2, border / 2);
            if (!inner.isNull()) {
                canvas_.setStrokeColor(borderColor);
                canvas_.setLineWidth(border);
                canvas_.strokePath(radius > 0 ? Path::roundedRect(inner, std::max(0.0, radius - border / 2))
                                              : Path::rect(inner));
            }
        }
    }

    // A shadow of a given outline alone: the outline is drawn far to the right of the clip in base units and
    // its shadow offset back by as much, so only the shadow lands on the canvas.
    void drawPathShadow(const Path& path, const ShadowStyle& shadow, double opacity) {
        const AffineTransform userToBase = canvas_.ctm().concatenating(canvas_.baseTransform().inverted());
        if (!userToBase.isInvertible()) return;
        graphics::CanvasStateSaver saver(canvas_);
        canvas_.concat(userToBase.inverted());
        const Path inBase = path.transformed(userToBase);
        const Rect clip = canvas_.clipBoundingBox();
        const Rect box = inBase.boundingBox();
        if (clip.isNull() || box.isNull()) return;
        const double far = std::ceil(clip.maxX() - box.minX() + 4 * shadow.radius + 16);
        canvas_.setAlpha(opacity);
        canvas_.setShadow({shadow.offset.width - far, shadow.offset.height}, shadow.radius, shadow.color);
        canvas_.setFillColor(Color::black());
        canvas_.fillPath(inBase.transformed(AffineTransform::translation(far, 0)));
    }

    Canvas& canvas_;
    RenderStats* stats_;
    std::unordered_map<const Layer*, Rect> extents_;
    std::unordered_map<const Layer*, Planned> planned_;
    std::vector<Cover> covers_;              // in drawing order
    std::vector<std::size_t> groupParents_{0};  // group 0 is the canvas itself
    std::size_t next_ = 0;
};

}  // namespace

void renderLayer(Layer& layer, Canvas& canvas, RenderStats* stats) {
    if (isInvisible(layer)) {
        if (stats) ++stats->layersSkipped;
        return;
    }
    Renderer(canvas, stats).draw(layer);
}

}  // namespace ui
