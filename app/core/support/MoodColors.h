#pragma once
#include <array>

#include "platform/graphics/Color.h"

// The theme's colours.
class MoodColors {
public:
    // [red, green, blue, alpha]: red, green and blue on the scale 0..255, alpha 0..1, each read in single
    // precision.
    static graphics::Color color(const std::array<double, 4>& components);
    // The theme's orange (213, 81, 23) of backgrounds, marks and tints.
    static graphics::Color background7();
};
