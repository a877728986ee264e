#pragma once
// The colour wheel's mapping from a point to a colour, header-only so that the picture generator draws the
// wheel's image from the very function the wheel reports with.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/graphics/Color.h"

struct TintoraHSB {
    double hue = 0, saturation = 0, brightness = 0;
};

// Hue runs 0..1 counter-clockwise on screen from the right of the centre; saturation is the distance over
// the radius, at most 1.
inline TintoraHSB tintoraHueSaturationAt(double dx, double dy, double radius) {
    TintoraHSB hsb;
    hsb.hue = std::atan2(-dy, dx) / (2 * std::numbers::pi);
    if (hsb.hue < 0) hsb.hue += 1;
    hsb.saturation = radius > 0 ? std::min(std::sqrt(dx * dx + dy * dy) / radius, 1.0) : 0;
    return hsb;
}

// The standard HSV to RGB conversion.
inline graphics::Color tintoraColorWithHSB(double hue, double saturation, double brightness, double alpha = 1) {
    const double h = (hue - std::floor(hue)) * 6;
    const int sector = static_cast<int>(h) % 6;
    const double f = h - std::floor(h);
    const double v = brightness, p = v * (1 - saturation), q = v * (1 - saturation * f), t = v * (1 - saturation * (1 - f));
    switch (sector) {
    case 0: return graphics::Color(v, t, p, alpha);
    case 1: return graphics::Color(q, v, p, alpha);
    case 2: return graphics::Color(p, v, t, alpha);
    case 3: return graphics::Color(p, q, v, alpha);
    case 4: return graphics::Color(t, p, v, alpha);
    default: return graphics::Color(v, p, q, alpha);
    }
}

// The standard RGB to HSV conversion; a grey has hue 0.
inline TintoraHSB tintoraHSBOfColor(const graphics::Color& color) {
    const double r = color.red(), g = color.green(), b = color.blue();
    const double max = std::max({r, g, b}), min = std::min({r, g, b}), delta = max - min;
    TintoraHSB hsb;
    hsb.brightness = max;
    hsb.saturation = max > 0 ? delta / max : 0;
    if (delta > 0) {
        double h = max == r ? (g - b) / delta : max == g ? 2 + (b - r) / delta : 4 + (r - g) / delta;
        h /= 6;
        if (h < 0) h += 1;
        hsb.hue = h;
    }
    return hsb;
}

// The colour of a point at (dx, dy) from the centre of a wheel of this radius.
inline graphics::Color tintoraColorAt(double dx, double dy, double radius, double brightness) {
    const TintoraHSB hsb = tintoraHueSaturationAt(dx, dy, radius);
    return tintoraColorWithHSB(hsb.hue, hsb.saturation, brightness);
}
