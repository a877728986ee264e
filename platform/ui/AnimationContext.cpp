/*
 * Decides which layer changes animate and moves the running animations along the process clock.
 * Open blocks and transactions form a stack of frames; a changed property reaches layerWillChange,
 * which looks down that stack for the governing frame and either starts an animation or ends the
 * one running. Running animations sit in one list, oldest first, and a single scheduled tick
 * writes their presentation values and ends those whose time is up. Each animation holds the
 * groups of all frames open when it started, and a group's completion is posted once the frame and
 * its animations have let go.
 */
#include "platform/ui/AnimationContext.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Queue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/LayerAnimation.h"
#include "platform/ui/View.h"

namespace ui {

namespace {

// Clock readings are doubles of seconds since 2001, rounded to about 1e-7 s. A tick fires kLead before the
// moment it shows, so that a clock advanced to that moment by a sum of steps never stops just short of it;
// moments closer than kRounding are one.
constexpr double kLead = 1e-5;
constexpr double kRounding = 1e-6;

// Callers' completions go through here, so they never run in the middle of a change to the lists
// below.
void post(std::function<void()> block) { foundation::Queue::main()->async(std::move(block)); }

}  // namespace

AnimationContext& AnimationContext::shared() {
    static AnimationContext context;
    return context;
}

double AnimationContext::now() { return foundation::processClock().now().timeIntervalSinceReferenceDate(); }

void AnimationContext::watchLayers() {
    Layer::setChangeObserver([](Layer& layer, LayerProperty property, const LayerValue& from, const LayerValue& to) {
        AnimationContext::shared().layerWillChange(layer, property, from, to);
    });
}

// Frames.

void AnimationContext::push(Frame frame) {
    watchLayers();
    // Transaction::begin pushes a bare frame; the rest of the code uses the group without a null
    // check.
    if (!frame.group) frame.group = std::make_shared<Group>();
    frames_.push_back(std::move(frame));
}

void AnimationContext::pop(Frame::Kind kind) {
    // Only the top frame can close. A commit inside a block whose transaction began outside it is
    // logged and ignored, and both frames stay open.
    if (frames_.empty() || frames_.back().kind != kind) {
        foundation::logError("ui", kind == Frame::Kind::Transaction ? "transaction committed without a begin"
                                                                    : "unbalanced view animation");
        return;
    }
    // The group must outlive its frame, which pop_back destroys. With no animations started, this
    // release is the one that posts the completion.
    auto group = frames_.back().group;
    frames_.pop_back();
    release(group);
}

// The pointer leads into the stack, so use it before the next push or pop.
AnimationContext::Frame* AnimationContext::innermost(Frame::Kind kind) {
    for (auto it = frames_.rbegin(); it != frames_.rend(); ++it)
        if (it->kind == kind) return &*it;
    return nullptr;
}

const AnimationContext::Frame* AnimationContext::innermostTransactionSetting(bool Frame::*flag) const {
    for (auto it = frames_.rbegin(); it != frames_.rend(); ++it)
        if (it->kind == Frame::Kind::Transaction && (*it).*flag) return &*it;
    return nullptr;
}

std::vector<std::shared_ptr<AnimationContext::Group>> AnimationContext::openGroups() const {
    std::vector<std::shared_ptr<Group>> groups;
    // Outer frames are included, so an outer completion also waits for animations started in
    // nested blocks.
    for (const auto& frame : frames_) groups.push_back(frame.group);
    return groups;
}

void AnimationContext::release(const std::shared_ptr<Group>& group, bool finished) {
    // One unfinished animation marks the whole group unfinished for good.
    group->finished = group->finished && finished;
    // The open frame has a hold of its own besides one for each animation: a block that starts two
    // animations completes on the third release.
    if (--group->pending > 0 || !group->completion) return;
    post([completion = std::move(group->completion), done = group->finished] { completion(done); });
    group->completion = nullptr;
}

// Changes.

void AnimationContext::layerWillChange(Layer& layer, LayerProperty property, const LayerValue& from,
                                       const LayerValue& to) {
    // Layers built on another thread (an offscreen drawing) never animate, and must not touch this state.
    if (!foundation::isMainThread() && !foundation::Queue::main()->isCurrent()) return;
    // Views' layers animate only under blocks, other layers only under transactions with a
    // duration.
    const bool viewLayer = dynamic_cast<View*>(layer.delegate()) != nullptr;
    const Frame* governing = nullptr;
    // A transaction that disables actions stops the search, but a block opened inside it is met
    // first and still governs. Frames that do not apply to this kind of layer are passed over.
    for (auto it = frames_.rbegin(); it != frames_.rend() && !governing; ++it) {
        if (it->kind == Frame::Kind::Transaction) {
            if (it->disableActions) break;
            if (!viewLayer && it->hasDuration) governing = &*it;
        } else if (viewLayer) {
            governing = &*it;
        }
    }
    auto self = layer.weak_from_this().lock();
    if (!governing || !self) {
        // An unanimated change ends the running animation of that property: the layer shows its new value.
        if (running_.empty()) return;
        // Explicit animations are left running; only one started by an earlier change of this
        // property ends.
        endWhere([&](const Animation& a) { return a.identity == &layer && a.property == property && a.implicit; },
                 false);
        return;
    }
    const bool isBlock = governing->kind == Frame::Kind::Block;
    const bool fromCurrent = !isBlock || (governing->options & AnimationOptionBeginFromCurrentState);
    Animation animation;
    animation.layer = self;
    animation.identity = &layer;
    animation.property = property;
    animation.key = propertyName(property);
    animation.implicit = true;
    animation.blocksInteraction = isBlock && !(governing->options & AnimationOptionAllowUserInteraction);
    // Must be read before start() removes the animation being replaced, since the value on screen
    // is computed from it. Otherwise `from` is the old model value, which is where the replaced
    // animation was heading.
    animation.from = fromCurrent ? currentValue(layer, property) : from;
    animation.to = to;
    animation.duration = governing->duration;
    if (isBlock)
        animation.timing = governing->timing;
    else if (const Frame* timed = innermostTransactionSetting(&Frame::hasTiming))
        animation.timing = timed->timing;
    else
        animation.timing = TimingFunction::curve(AnimationCurve::EaseInOut);
    animation.groups = openGroups();
    start(self, std::move(animation), isBlock ? governing->delay : 0, isBlock && fromCurrent);
}

// Running animations.

void AnimationContext::start(const std::shared_ptr<Layer>& layer, Animation animation, double delay,
                             bool replacedFinished) {
    double speed = 1;
    // Speeds multiply up the layer tree: with a window at 0.2 and the rest at 1, a 0.3 s animation
    // takes 1.5 s.
    for (auto l = layer; l; l = l->superlayer()) speed *= l->speed();
    // Animations without a key replace nothing and can run side by side.
    if (!animation.key.empty()) {
        const std::string& key = animation.key;
        endWhere([&](const Animation& a) { return a.identity == layer.get() && a.key == key; }, replacedFinished);
    }
    // The negated comparisons also catch NaN. The groups have not been counted up yet, so
    // returning here leaves no hold to release.
    if (!(speed > 0) || !(animation.duration > 0) || !std::isfinite(animation.duration / speed)) {
        if (animation.completion) post([completion = std::move(animation.completion)] { completion(true); });
        return;
    }
    if (!std::isfinite(delay) || delay < 0) delay = 0;
    const double t = now();
    animation.begin = t + delay / speed;
    animation.duration /= speed;
    // Each hold taken here is given back by ended().
    for (const auto& group : animation.groups) ++group->pending;
    // Shown now rather than at the first tick, or the new model value could be drawn for a moment.
    // During a delay this is the start value.
    layer->setPresentationValue(animation.property, valueAt(animation, *layer, t));
    running_.push_back(std::move(animation));
    scheduleNextTick();
}

LayerValue AnimationContext::valueAt(const Animation& animation, const Layer& layer, double time) const {
    double progress = 0;
    // Before `begin`, progress stays 0. With begin 10 and duration 2, time 10.5 gives 0.25, which
    // the curve then eases. start() has ruled out a zero duration.
    if (time > animation.begin) progress = std::min(1.0, (time - animation.begin) / animation.duration);
    // Without an end value the animation heads for the model value, even if that changes on the
    // way.
    const LayerValue& to = animation.to ? *animation.to : layer.value(animation.property);
    return interpolate(animation.from, to, animation.timing.valueAt(progress));
}

// Computes the value for this instant instead of reusing the last tick's; the latest animation of
// the property wins.
LayerValue AnimationContext::currentValue(const Layer& layer, LayerProperty property) const {
    const Animation* last = nullptr;
    for (const auto& a : running_)
        if (a.identity == &layer && a.property == property && !a.layer.expired()) last = &a;
    return last ? valueAt(*last, layer, now()) : layer.presentedValue(property);
}

void AnimationContext::remove(const Layer& layer, const std::string& key, bool finished) {
    // An empty key would match every unnamed animation of the layer.
    if (key.empty()) return;
    endWhere([&](const Animation& a) { return a.identity == &layer && a.key == key; }, finished);
}

void AnimationContext::removeAll(const Layer& layer) {
    endWhere([&](const Animation& a) { return a.identity == &layer; }, false);
}

std::vector<std::string> AnimationContext::keys(const Layer& layer) const {
    std::vector<std::string> keys;
    for (const auto& a : running_)
        if (a.identity == &layer && !a.key.empty()) keys.push_back(a.key);
    return keys;
}

bool AnimationContext::blocksInteraction(const Layer& layer) const {
    return std::any_of(running_.begin(), running_.end(),
                       [&](const Animation& a) { return a.identity == &layer && a.blocksInteraction; });
}

void AnimationContext::endWhere(const std::function<bool(const Animation&)>& match, bool finished) {
    // Matches leave the list first, so that the search below sees only the survivors.
    std::vector<Animation> removed;
    for (auto it = running_.begin(); it != running_.end();) {
        if (match(*it)) {
            removed.push_back(std::move(*it));
            it = running_.erase(it);
        } else {
            ++it;
        }
    }
    if (removed.empty()) return;
    const double t = now();
    for (auto& a : removed) {
        if (auto layer = a.layer.lock()) {
            // An older animation of the same property that is still running shows through again;
            // without one the layer returns to its model value.
            const Animation* last = nullptr;
            for (const auto& other : running_)
                if (other.identity == a.identity && other.property == a.property) last = &other;
            if (last)
                layer->setPresentationValue(a.property, valueAt(*last, *layer, t));
            else
                layer->clearPresentationValue(a.property);
        }
        // Runs for destroyed layers too, or their groups would never complete.
        ended(a, finished);
    }
    scheduleNextTick();
}

void AnimationContext::ended(Animation& animation, bool finished) {
    // Innermost first, so that nested completions run before the outer ones.
    for (auto it = animation.groups.rbegin(); it != animation.groups.rend(); ++it) release(*it, finished);
    if (animation.completion) post([completion = std::move(animation.completion), finished] { completion(finished); });
}

void AnimationContext::tick() {
    // This timer has already fired, so there is nothing left to cancel.
    tickId_.reset();
    const double t = now() + kLead;
    // Finished or orphaned animations go first; the others show their value at this moment, later ones
    // over earlier ones of the same property.
    endWhere([](const Animation& a) { return a.layer.expired(); }, false);
    // A tick aimed at an end of 10.3 fires about 0.00001 s early, but t adds that lead back and
    // the animation ends now, not a frame later.
    endWhere([&](const Animation& a) { return t >= a.begin + a.duration - kRounding; }, true);
    for (const auto& a : running_)
        if (auto layer = a.layer.lock()) layer->setPresentationValue(a.property, valueAt(a, *layer, t));
    scheduleNextTick();
}

void AnimationContext::scheduleNextTick() {
    auto& scheduler = foundation::Scheduler::shared();
    // One timer serves all animations, so the old one goes whenever the list changes.
    if (tickId_) scheduler.cancel(*tickId_);
    tickId_.reset();
    if (running_.empty()) return;
    const double clock = now();
    const double t = clock + kLead;  // the moment the last tick showed
    double next = std::numeric_limits<double>::infinity();
    for (const auto& a : running_) {
        // The first of begin, begin + n frames and the end that lies beyond it.
        double frames = std::max(0.0, std::floor((t - a.begin) / kFrameInterval));
        // Counting whole frames from `begin` keeps rounding from adding up. If t is 2.4 frames in,
        // frame 2 is past and the loop moves on to 3; before `begin`, the count is 0 and the
        // moment is `begin` itself.
        double moment = a.begin + frames * kFrameInterval;
        while (moment <= t + kRounding) moment = a.begin + (++frames) * kFrameInterval;
        // Capped at the end, so the last tick falls there and not on the next frame boundary.
        next = std::min(next, std::min(moment, a.begin + a.duration));
    }
    next = std::max(next - kLead, clock);
    tickId_ = scheduler.schedule(foundation::Date::fromReferenceInterval(next), [] {
        // The scheduler may call from its own thread; the animations live on the main queue.
        foundation::Queue::main()->async([] { AnimationContext::shared().tick(); });
    });
}

void AnimationContext::finishAll() {
    // Layers jump to their model values; open frames stay open and keep their own hold on their
    // groups.
    endWhere([](const Animation&) { return true; }, true);
}

void AnimationContext::reset() {
    // Bypasses ended(), so no group is released and no completion is posted; layers go back to
    // their model values.
    for (const auto& a : running_)
        if (auto layer = a.layer.lock()) layer->clearPresentationValue(a.property);
    running_.clear();
    frames_.clear();
    if (tickId_) foundation::Scheduler::shared().cancel(*tickId_);
    tickId_.reset();
}

}  // namespace ui
