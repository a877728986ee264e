#pragma once
#include <cstddef>
#include <functional>

namespace ui {

// Animations run on the process clock: every animatable layer property (LayerProperty) keeps its model
// value, set at once, while the layer's presentation value, which the renderer draws, moves from the old
// value to the new one. All of it runs on the main queue; completions run on a later main-queue turn, never
// inside the call that started the animation.
//
// The time of an animation is divided by the speed of its layer and of every layer above it (Layer::speed,
// read when the animation starts): a window layer at 0.2 makes its animations five times slower. A speed of
// 0 or below finishes them at once (the splash and tests use it to skip animations).

enum class AnimationCurve { EaseInOut, EaseIn, EaseOut, Linear };

// A cubic Bezier timing curve from (0, 0) to (1, 1).
class TimingFunction {
public:
    TimingFunction() = default;  // linear
    TimingFunction(double x1, double y1, double x2, double y2) : x1_(x1), y1_(y1), x2_(x2), y2_(y2) {}
    static TimingFunction curve(AnimationCurve curve);

    // The eased fraction at a fraction of the duration (both 0..1).
    double valueAt(double progress) const;

private:
    double x1_ = 0, y1_ = 0, x2_ = 1, y2_ = 1;
};

// View animation options, with the phone's bit values.
enum AnimationOptions : unsigned {
    AnimationOptionNone = 0,
    AnimationOptionAllowUserInteraction = 1u << 1,
    // Start from what is on screen, and let an animation of the same property that this one replaces count
    // as finished.
    AnimationOptionBeginFromCurrentState = 1u << 2,
    AnimationOptionOverrideInheritedDuration = 1u << 5,
    AnimationOptionOverrideInheritedCurve = 1u << 6,
    AnimationOptionCurveEaseInOut = 0u << 16,
    AnimationOptionCurveEaseIn = 1u << 16,
    AnimationOptionCurveEaseOut = 2u << 16,
    AnimationOptionCurveLinear = 3u << 16,
};

// A view animation: every change that `animations` makes to the animatable properties of views' layers
// (frame, bounds, centre, alpha, transform, background colour, and what layout does as a result) animates
// over `duration` after `delay`, on the curve of the options. During the delay the old value shows.
//
// `completion(finished)` runs once, after the last of these animations has ended: finished is false when one
// of them was removed, or replaced by a new animation of the same property without
// AnimationOptionBeginFromCurrentState. Without that option a replacing animation starts from the replaced
// one's end value; with it, from what is on screen. A change made outside any animation also removes the
// running animation of that property (the view jumps to its new value).
//
// A zero duration (or a block that changes nothing) applies the changes at once and completes, finished, on
// the next main-queue turn. An animation started inside another's block takes the outer duration and curve
// unless its options override them.
void animate(double duration, double delay, unsigned options, const std::function<void()>& animations,
             std::function<void(bool finished)> completion = {});
void animate(double duration, const std::function<void()>& animations,
             std::function<void(bool finished)> completion = {});

// Layer transactions group the changes of standalone layers (layers that are not a view's). Inside a
// transaction with an animation duration their animatable properties animate implicitly from what is on
// screen, over that duration, easing in and out unless a timing function is set; elsewhere they change at
// once. With actions disabled nothing changed inside the transaction animates (a view animation opened
// inside it animates again); explicit animations (addAnimation) always run.
// The completion block runs once, after every animation started inside the transaction has ended.
// Transactions nest; a nested one without its own duration uses the outer one's.
class Transaction {
public:
    static void begin();
    static void commit();
    // These apply to the innermost transaction; outside one they do nothing.
    static void setAnimationDuration(double seconds);
    static void setAnimationTimingFunction(TimingFunction timing);
    static void setDisableActions(bool disable);
    static void setCompletionBlock(std::function<void()> completion);
    // Of the innermost transaction that sets them (0 and false outside).
    static double animationDuration();
    static bool disableActions();
};

// For tests and the splash: ends every running animation now, as finished (completions on the next turns).
void finishAllAnimations();
std::size_t runningAnimationCount();
// For tests: forgets every animation, open block and transaction without calling completions.
void resetAnimations();

}  // namespace ui
