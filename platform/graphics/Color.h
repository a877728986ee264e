#pragma once
#include <cstdint>

namespace graphics {

// A colour in the device's RGB space: straight (not premultiplied) components in 0..1, clamped when
// the colour is made; a component that is not a number becomes 0.
class Color {
public:
    constexpr Color() = default;  // clear: transparent black
    Color(double red, double green, double blue, double alpha = 1);

    // Components on the scale 0..255 (alpha 0..1).
    static Color fromRGB255(double red, double green, double blue, double alpha = 1);
    // 0xRRGGBB; higher bits are ignored.
    static Color fromHex(std::uint64_t hex, double alpha = 1);
    static Color gray(double white, double alpha = 1) { return Color(white, white, white, alpha); }

    static Color clear() { return {}; }
    static Color black() { return Color(0, 0, 0); }
    static Color white() { return Color(1, 1, 1); }
    static Color darkGray() { return gray(1.0 / 3); }
    static Color lightGray() { return gray(2.0 / 3); }

    double red() const { return red_; }
    double green() const { return green_; }
    double blue() const { return blue_; }
    double alpha() const { return alpha_; }
    bool isOpaque() const { return alpha_ >= 1; }

    Color withAlpha(double alpha) const { return Color(red_, green_, blue_, alpha); }
    // Every component (alpha too) moved linearly: t = 0 gives this colour, 1 the other; t is clamped.
    Color blended(const Color& other, double t) const;

    // The colour components multiplied by alpha, as a bitmap stores them; alpha is unchanged.
    struct Premultiplied {
        double red, green, blue, alpha;
    };
    Premultiplied premultiplied() const { return {red_ * alpha_, green_ * alpha_, blue_ * alpha_, alpha_}; }
    // The colour of stored premultiplied components (transparent black where alpha is 0).
    static Color fromPremultiplied(double red, double green, double blue, double alpha);

    // Comparisons are exact: compare components with a tolerance where arithmetic is involved.
    bool operator==(const Color&) const = default;

private:
    double red_ = 0, green_ = 0, blue_ = 0, alpha_ = 0;
};

}  // namespace graphics
