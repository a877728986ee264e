/*
 * Hands animation requests to the shared AnimationContext as frames on its stack. A view animation
 * pushes a block frame, runs the caller's changes while that frame is innermost and pops it; a
 * transaction splits this into begin and commit, with setters that edit the innermost transaction
 * in between. Layer changes made meanwhile read the open frames to learn whether and how to
 * animate. Begins and commits must pair up and nest within blocks, because only the top frame can
 * be popped.
 */
#include "platform/ui/Animation.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/AnimationContext.h"

namespace ui {

using Frame = AnimationContext::Frame;

TimingFunction TimingFunction::curve(AnimationCurve curve) {
    switch (curve) {
        case AnimationCurve::EaseInOut: return {0.42, 0, 0.58, 1};
        case AnimationCurve::EaseIn: return {0.42, 0, 1, 1};
        case AnimationCurve::EaseOut: return {0, 0, 0.58, 1};
        case AnimationCurve::Linear: break;
    }
    return {};
}

double TimingFunction::valueAt(double progress) const {
    const double x = std::clamp(progress, 0.0, 1.0);
    // Control points on the diagonal make x(s) and y(s) the same polynomial, so y equals x without
    // solving.
    if (x1_ == y1_ && x2_ == y2_) return x;
    // B(s) = 3(1-s)^2 s p1 + 3(1-s) s^2 p2 + s^3, for each coordinate.
    auto bezier = [](double s, double p1, double p2) {
        const double r = 1 - s;
        return 3 * r * r * s * p1 + 3 * r * s * s * p2 + s * s * s;
    };
    auto slope = [](double s, double p1, double p2) {
        const double r = 1 - s;
        return 3 * r * r * p1 + 6 * r * s * (p2 - p1) + 3 * s * s * (1 - p2);
    };
    // Newton's method on x(s) = x, falling back to bisection where the slope is flat.
    double s = x;
    // The error test comes before the division, so the ends return at once even where the slope is
    // 0. Ease-in-out at 0.5 gives x(0.5) = 0.5 and returns y = 0.5 on the first pass.
    for (int i = 0; i < 8; ++i) {
        const double error = bezier(s, x1_, x2_) - x;
        if (std::fabs(error) < 1e-9) return bezier(s, y1_, y2_);
        const double d = slope(s, x1_, x2_);
        if (std::fabs(d) < 1e-6) break;
        s -= error / d;
    }
    // Also reached when eight Newton steps do not converge. x(0) = 0 and x(1) = 1, so a crossing
    // lies between the bounds.
    double low = 0, high = 1;
    s = x;
    for (int i = 0; i < 60; ++i) {
        const double value = bezier(s, x1_, x2_);
        if (std::fabs(value - x) < 1e-9) break;
        (value < x ? low : high) = s;
        s = (low + high) / 2;
    }
    return bezier(s, y1_, y2_);
}

namespace {

AnimationCurve curveOf(unsigned options) {
    // Bits 16 and 17 hold the curve: 2u << 16 gives 2, ease-out, whatever the other bits are.
    switch ((options >> 16) & 3u) {
        case 1: return AnimationCurve::EaseIn;
        case 2: return AnimationCurve::EaseOut;
        case 3: return AnimationCurve::Linear;
        default: return AnimationCurve::EaseInOut;
    }
}

// Closes the block even when `animations` throws.
struct BlockScope {
    ~BlockScope() { AnimationContext::shared().pop(Frame::Kind::Block); }
};

}  // namespace

void animate(double duration, double delay, unsigned options, const std::function<void()>& animations,
             std::function<void(bool finished)> completion) {
    auto& context = AnimationContext::shared();
    Frame frame{Frame::Kind::Block};
    frame.duration = std::isfinite(duration) && duration > 0 ? duration : 0;
    frame.hasDuration = true;
    frame.delay = std::isfinite(delay) && delay > 0 ? delay : 0;
    frame.timing = TimingFunction::curve(curveOf(options));
    frame.hasTiming = true;
    frame.options = options;
    // Looked up before the push, so this is the enclosing block and not the new one. A 0.5 s block
    // inside a 0.2 s one runs 0.2 s unless it overrides; the delay is not inherited.
    if (const Frame* outer = context.innermost(Frame::Kind::Block)) {
        if (!(options & AnimationOptionOverrideInheritedDuration)) frame.duration = outer->duration;
        if (!(options & AnimationOptionOverrideInheritedCurve)) frame.timing = outer->timing;
    }
    frame.group = std::make_shared<AnimationContext::Group>();
    frame.group->completion = std::move(completion);
    context.push(std::move(frame));
    // Declared after the push so that it pops exactly that frame; a frame left behind would go on
    // animating later view changes.
    BlockScope scope;
    if (animations) animations();
}

void animate(double duration, const std::function<void()>& animations, std::function<void(bool finished)> completion) {
    animate(duration, 0, AnimationOptionNone, animations, std::move(completion));
}

void Transaction::begin() { AnimationContext::shared().push(Frame{Frame::Kind::Transaction}); }

void Transaction::commit() { AnimationContext::shared().pop(Frame::Kind::Transaction); }

void Transaction::setAnimationDuration(double seconds) {
    if (Frame* frame = AnimationContext::shared().innermost(Frame::Kind::Transaction)) {
        // Zero still counts as set: it hides an outer transaction's duration, and changes then
        // apply at once.
        frame->duration = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
        frame->hasDuration = true;
    }
}

void Transaction::setAnimationTimingFunction(TimingFunction timing) {
    if (Frame* frame = AnimationContext::shared().innermost(Frame::Kind::Transaction)) {
        frame->timing = timing;
        frame->hasTiming = true;
    }
}

void Transaction::setDisableActions(bool disable) {
    if (Frame* frame = AnimationContext::shared().innermost(Frame::Kind::Transaction)) frame->disableActions = disable;
}

void Transaction::setCompletionBlock(std::function<void()> completion) {
    Frame* frame = AnimationContext::shared().innermost(Frame::Kind::Transaction);
    if (!frame) return;
    if (completion)
        frame->group->completion = [completion = std::move(completion)](bool) { completion(); };
    else
        frame->group->completion = nullptr;
}

double Transaction::animationDuration() {
    const Frame* frame = AnimationContext::shared().innermostTransactionSetting(&Frame::hasDuration);
    return frame ? frame->duration : 0;
}

// True if any open transaction disables actions, so clearing the flag on an inner one does not
// hide an outer one's.
bool Transaction::disableActions() {
    return AnimationContext::shared().innermostTransactionSetting(&Frame::disableActions) != nullptr;
}

void finishAllAnimations() { AnimationContext::shared().finishAll(); }

std::size_t runningAnimationCount() { return AnimationContext::shared().count(); }

void resetAnimations() { AnimationContext::shared().reset(); }

}  // namespace ui
