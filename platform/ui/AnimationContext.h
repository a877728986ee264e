#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Scheduler.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Layer.h"

namespace ui {

// The one animation engine of the process (main queue only), behind animate(), Transaction and
// addAnimation(). It watches every layer change (Layer::setChangeObserver), turns the changes made inside an
// open view animation or transaction into running animations, and moves their presentation values on
// clock ticks.
//
// Ticks come through foundation::Scheduler, so a manual clock drives them: each animation is evaluated at
// every 1/60 s from its start (and exactly at its start and end), which makes the shown value exact at those
// moments whatever other animations run.
class AnimationContext {
public:
    static constexpr double kFrameInterval = 1.0 / 60;

    static AnimationContext& shared();

    // One completion shared by the animations of a block or transaction; it runs once all have ended and
    // the block or transaction is closed.
    struct Group {
        std::function<void(bool finished)> completion;
        int pending = 1;  // the open block or transaction holds one
        bool finished = true;
    };

    struct Frame {
        enum class Kind { Block, Transaction } kind;
        double duration = 0;
        bool hasDuration = false;
        double delay = 0;
        TimingFunction timing;
        bool hasTiming = false;
        unsigned options = 0;
        bool disableActions = false;
        std::shared_ptr<Group> group;
    };

    // Opens and closes view animation blocks and transactions.
    void push(Frame frame);
    void pop(Frame::Kind kind);
    // The innermost open frame of that kind, or null.
    Frame* innermost(Frame::Kind kind);
    // The innermost transaction that sets a duration, a timing function, or disables actions.
    const Frame* innermostTransactionSetting(bool Frame::*flag) const;

    struct Animation {
        std::weak_ptr<Layer> layer;
        const Layer* identity = nullptr;
        LayerProperty property = LayerProperty::Opacity;
        std::string key;
        bool implicit = false;
        // A view animation without AnimationOptionAllowUserInteraction: its view takes no touches meanwhile.
        bool blocksInteraction = false;
        LayerValue from;
        std::optional<LayerValue> to;  // none: the live model value
        double begin = 0;              // process-clock seconds since the reference date
        double duration = 0;
        TimingFunction timing;
        std::vector<std::shared_ptr<Group>> groups;
        std::function<void(bool finished)> completion;
    };

    // Starts an animation (durations in the layer's time; the layers' speed applies here). It replaces the
    // running one of the same key on the layer, which ends as `replacedFinished` says. A zero duration or a
    // stopped layer only ends what it replaces.
    void start(const std::shared_ptr<Layer>& layer, Animation animation, double delay, bool replacedFinished);
    // What is on screen now for the property: the running animations' value, else the presented value.
    LayerValue currentValue(const Layer& layer, LayerProperty property) const;
    void remove(const Layer& layer, const std::string& key, bool finished);
    void removeAll(const Layer& layer);
    std::vector<std::string> keys(const Layer& layer) const;
    // Whether a running view animation of the layer keeps its view from taking touches.
    bool blocksInteraction(const Layer& layer) const;
    // The groups of every open frame, which a new animation joins.
    std::vector<std::shared_ptr<Group>> openGroups() const;
    // Drops the open frame's hold on a group.
    void release(const std::shared_ptr<Group>& group, bool finished = true);

    void finishAll();
    void reset();
    std::size_t count() const { return running_.size(); }

    // Installs the layer change observer (again, in case a test replaced it).
    void watchLayers();
    void tick();

private:
    AnimationContext() = default;
    static double now();
    void layerWillChange(Layer& layer, LayerProperty property, const LayerValue& from, const LayerValue& to);
    LayerValue valueAt(const Animation& animation, const Layer& layer, double time) const;
    // Removes the animations matching `match`, ending them as `finished`, and fixes what their layers show.
    void endWhere(const std::function<bool(const Animation&)>& match, bool finished);
    void ended(Animation& animation, bool finished);
    void scheduleNextTick();

    std::vector<Frame> frames_;
    std::vector<Animation> running_;
    std::optional<foundation::Scheduler::Id> tickId_;
};

}  // namespace ui
