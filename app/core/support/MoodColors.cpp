/*
 * Brings 0..255 components to the 0..1 scale by dividing by 255; alpha passes through undivided.
 */
#include "app/core/support/MoodColors.h"

graphics::Color MoodColors::color(const std::array<double, 4>& components) {
    auto single = [&](int i) { return double(float(components[i])); };
    return graphics::Color(single(0) / 255, single(1) / 255, single(2) / 255, single(3));
}

graphics::Color MoodColors::background7() { return color({213, 81, 23, 1}); }
