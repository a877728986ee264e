#pragma once
#include <vector>

#include "platform/graphics/Color.h"

namespace graphics {

struct GradientStop {
    double location = 0;  // 0..1 along the gradient
    Color color;
    bool operator==(const GradientStop&) const = default;
};

// Colour stops along a line; locations are clamped to 0..1 and kept in order.
class Gradient {
public:
    Gradient() = default;
    explicit Gradient(std::vector<GradientStop> stops);
    // The colours evenly spaced from 0 to 1 (one colour fills the whole line).
    explicit Gradient(const std::vector<Color>& colors);

    const std::vector<GradientStop>& stops() const { return stops_; }
    bool isEmpty() const { return stops_.empty(); }
    // The colour at a location, blended between its neighbouring stops.
    Color colorAt(double location) const;

    bool operator==(const Gradient&) const = default;

private:
    std::vector<GradientStop> stops_;
};

}  // namespace graphics
