/*
 * Keeps colour stops sorted by location and interpolates between neighbours. colorAt relies on the
 * order set up by the constructors; outside the stops the nearest end colour holds.
 */
#include "platform/graphics/Gradient.h"

#include <algorithm>
#include <cmath>

namespace graphics {

Gradient::Gradient(std::vector<GradientStop> stops) : stops_(std::move(stops)) {
    // NaN passes through std::clamp and would break the ordering std::stable_sort needs, so it
    // becomes 0 first.
    for (GradientStop& s : stops_) s.location = std::isnan(s.location) ? 0 : std::clamp(s.location, 0.0, 1.0);
    // Stability keeps stops at one location in the given order, which makes a hard colour edge.
    std::stable_sort(stops_.begin(), stops_.end(),
                     [](const GradientStop& p, const GradientStop& q) { return p.location < q.location; });
}

Gradient::Gradient(const std::vector<Color>& colors) {
    for (std::size_t i = 0; i < colors.size(); ++i)
        stops_.push_back({colors.size() == 1 ? 0.0 : double(i) / double(colors.size() - 1), colors[i]});
}

Color Gradient::colorAt(double location) const {
    if (stops_.empty()) return {};
    if (std::isnan(location) || location <= stops_.front().location) return stops_.front().color;
    for (std::size_t i = 1; i < stops_.size(); ++i) {
        const GradientStop &lo = stops_[i - 1], &hi = stops_[i];
        if (location <= hi.location) {
            double span = hi.location - lo.location;
            return span <= 0 ? hi.color : lo.color.blended(hi.color, (location - lo.location) / span);
        }
    }
    return stops_.back().color;
}

}  // namespace graphics
