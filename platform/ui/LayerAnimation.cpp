/*
 * Blends layer values by a fraction and turns a requested layer animation into a running one.
 * interpolate() picks a mix() overload by the type both values hold and falls back to the end
 * value when they cannot be blended. addAnimation() checks the given values against the kind the
 * layer property holds, fills in what was left out from the screen and the open transactions, and
 * hands the result to the shared AnimationContext, which also serves the removal and key
 * functions.
 */
#include "platform/ui/LayerAnimation.h"

#include <type_traits>

#include "platform/foundation/Log.h"
#include "platform/foundation/Queue.h"
#include "platform/ui/AnimationContext.h"

namespace ui {

using graphics::AffineTransform;
using graphics::Color;
using graphics::Path;
using graphics::Point;
using graphics::Rect;
using graphics::Size;

namespace {

// Linear and not clamped: a t outside 0 to 1 runs past the ends, so mix(0, 10, 1.2) gives 12. The
// overloads below apply it component by component.
double mix(double a, double b, double t) { return a + (b - a) * t; }
Point mix(Point a, Point b, double t) { return {mix(a.x, b.x, t), mix(a.y, b.y, t)}; }
Size mix(Size a, Size b, double t) { return {mix(a.width, b.width, t), mix(a.height, b.height, t)}; }
Rect mix(const Rect& a, const Rect& b, double t) { return {mix(a.origin, b.origin, t), mix(a.size, b.size, t)}; }
Color mix(const Color& a, const Color& b, double t) {
    return Color(mix(a.red(), b.red(), t), mix(a.green(), b.green(), t), mix(a.blue(), b.blue(), t),
                 mix(a.alpha(), b.alpha(), t));
}
AffineTransform mix(const AffineTransform& a, const AffineTransform& b, double t) {
    return {mix(a.a, b.a, t), mix(a.b, b.b, t), mix(a.c, b.c, t), mix(a.d, b.d, t), mix(a.tx, b.tx, t), mix(a.ty, b.ty, t)};
}

std::optional<Path> mix(const Path& a, const Path& b, double t) {
    const auto& ea = a.elements();
    const auto& eb = b.elements();
    if (ea.size() != eb.size()) return std::nullopt;
    Path result;
    for (std::size_t i = 0; i < ea.size(); ++i) {
        if (ea[i].type != eb[i].type) return std::nullopt;
        Point p[3];
        // Three points are blended whatever the element type; the switch then passes on as many as
        // that type takes.
        for (int k = 0; k < 3; ++k) p[k] = mix(ea[i].points[k], eb[i].points[k], t);
        switch (ea[i].type) {
            case Path::ElementType::MoveTo: result.moveTo(p[0]); break;
            case Path::ElementType::LineTo: result.lineTo(p[0]); break;
            case Path::ElementType::CurveTo: result.curveTo(p[0], p[1], p[2]); break;
            case Path::ElementType::Close: result.close(); break;
        }
    }
    return result;
}

// The element overloads must stay declared above this template: argument-dependent lookup does not
// apply to double, so one declared later would not be found.
template <class T>
std::optional<std::vector<T>> mix(const std::vector<T>& a, const std::vector<T>& b, double t) {
    if (a.size() != b.size()) return std::nullopt;
    std::vector<T> result;
    result.reserve(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) result.push_back(mix(a[i], b[i], t));
    return result;
}

}  // namespace

LayerValue interpolate(const LayerValue& from, const LayerValue& to, double fraction) {
    if (from.index() != to.index()) return to;
    return std::visit(
        [&](const auto& a) -> LayerValue {
            using T = std::decay_t<decltype(a)>;
            // The indexes are equal here, so std::get cannot throw.
            const T& b = std::get<T>(to);
            if constexpr (std::is_same_v<T, Path> || std::is_same_v<T, std::vector<Color>> ||
                          std::is_same_v<T, std::vector<double>>) {
                // Paths and lists can differ in shape; mix() then gives nothing and the end value
                // is taken whole at any fraction.
                auto blended = mix(a, b, fraction);
                if (blended) return std::move(*blended);
                return b;
            } else {
                return mix(a, b, fraction);
            }
        },
        from);
}

void addAnimation(const std::shared_ptr<Layer>& layer, BasicAnimation animation, const std::string& key) {
    if (!layer || animation.property == LayerProperty::Count) return;
    auto& context = AnimationContext::shared();
    context.watchLayers();
    const auto kind = layer->value(animation.property).index();
    // Values that were left out need no check: the start is read from the same property below, and
    // the end stays empty.
    if ((animation.fromValue && animation.fromValue->index() != kind) ||
        (animation.toValue && animation.toValue->index() != kind)) {
        foundation::logError("ui", std::string("animation values of the wrong kind for ") +
                                       propertyName(animation.property));
        if (animation.completion)
            foundation::Queue::main()->async([completion = std::move(animation.completion)] { completion(false); });
        return;
    }
    using Frame = AnimationContext::Frame;
    AnimationContext::Animation running;
    running.layer = layer;
    running.identity = layer.get();
    running.property = animation.property;
    running.key = key;
    running.from = animation.fromValue ? *animation.fromValue : context.currentValue(*layer, animation.property);
    running.to = std::move(animation.toValue);
    // A duration of 0 or less counts as not given: inside a transaction that set 1 s the animation
    // lasts 1 s, and with no such transaction 0.25 s. Timing is looked up by its own flag, so the
    // two settings can come from different transactions.
    if (animation.duration > 0)
        running.duration = animation.duration;
    else if (const Frame* frame = context.innermostTransactionSetting(&Frame::hasDuration))
        running.duration = frame->duration;
    else
        running.duration = 0.25;
    // With neither source, running.timing keeps the value it was constructed with.
    if (animation.timing)
        running.timing = *animation.timing;
    else if (const Frame* frame = context.innermostTransactionSetting(&Frame::hasTiming))
        running.timing = frame->timing;
    running.groups = context.openGroups();
    running.completion = std::move(animation.completion);
    context.start(layer, std::move(running), 0, false);
}

void removeAnimation(const Layer& layer, const std::string& key) { AnimationContext::shared().remove(layer, key, false); }

void removeAllAnimations(const Layer& layer) { AnimationContext::shared().removeAll(layer); }

std::vector<std::string> animationKeys(const Layer& layer) { return AnimationContext::shared().keys(layer); }

}  // namespace ui
