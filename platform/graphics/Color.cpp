/*
 * Builds colours from several component forms, all ending in the constructor, which brings each
 * component into 0..1.
 */
#include "platform/graphics/Color.h"

#include <algorithm>
#include <cmath>

namespace graphics {

namespace {
// NaN needs its own test, since std::clamp would return it unchanged.
double unit(double v) { return std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0); }
}  // namespace

Color::Color(double red, double green, double blue, double alpha)
    : red_(unit(red)), green_(unit(green)), blue_(unit(blue)), alpha_(unit(alpha)) {}

Color Color::fromRGB255(double red, double green, double blue, double alpha) {
    return Color(red / 255, green / 255, blue / 255, alpha);
}

Color Color::fromHex(std::uint64_t hex, double alpha) {
    // 0xFF8000 gives 255, 128 and 0.
    return fromRGB255(double((hex >> 16) & 255), double((hex >> 8) & 255), double(hex & 255), alpha);
}

Color Color::blended(const Color& other, double t) const {
    t = unit(t);
    auto mix = [t](double p, double q) { return (1 - t) * p + t * q; };
    return Color(mix(red_, other.red_), mix(green_, other.green_), mix(blue_, other.blue_), mix(alpha_, other.alpha_));
}

Color Color::fromPremultiplied(double red, double green, double blue, double alpha) {
    alpha = unit(alpha);
    // Avoids dividing by 0. Otherwise a stored red of 0.25 at alpha 0.5 gives 0.5, and quotients
    // above 1 are clamped by the constructor.
    if (alpha == 0) return {};
    return Color(red / alpha, green / alpha, blue / alpha, alpha);
}

}  // namespace graphics
