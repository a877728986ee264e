#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Animation.h"
#include "platform/ui/Layer.h"

namespace ui {

// An explicit animation of one layer property from one value to another; it changes only the presentation
// value, so the owner sets the model value itself (usually to the end value, right after adding it).
struct BasicAnimation {
    LayerProperty property = LayerProperty::Opacity;
    // None: from what is on screen when it is added.
    std::optional<LayerValue> fromValue;
    // None: to the model value, whatever it is at each moment.
    std::optional<LayerValue> toValue;
    // 0: the enclosing transaction's duration, else 0.25 s.
    double duration = 0;
    // None: the enclosing transaction's timing function, else linear.
    std::optional<TimingFunction> timing;
    // Runs once on a later main-queue turn: finished is false when the animation was removed or replaced.
    std::function<void(bool finished)> completion;
};

// Adds an animation that replaces the layer's animation of the same key (an empty key replaces nothing).
// The animations of view and implicit changes use the property's name as key ("position", "opacity").
void addAnimation(const std::shared_ptr<Layer>& layer, BasicAnimation animation, const std::string& key = {});
void removeAnimation(const Layer& layer, const std::string& key);
void removeAllAnimations(const Layer& layer);
// The non-empty keys of the layer's running animations, in the order they were added.
std::vector<std::string> animationKeys(const Layer& layer);

// The value a fraction of the way from one value to another. Paths of the same elements and lists of the
// same length move point by point; values that cannot be blended give `to`.
LayerValue interpolate(const LayerValue& from, const LayerValue& to, double fraction);

}  // namespace ui
