#pragma once
#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"

// Image helpers of the settings-style screens.
class MoodSettingsUtils {
public:
    // The image with every pixel taking the colour and keeping its own opacity, at the image's scale
    // (a tint: nothing is inverted); null for a null or empty image.
    static graphics::Image invertColor(const graphics::Image& image, const graphics::Color& color);
    // The same tint, for the settings cell's backgrounds.
    static graphics::Image invertColorBackground(const graphics::Image& image, const graphics::Color& color);
    // A plain image of the rectangle's size (its origin does not matter) filled with the colour, at scale 2;
    // null for an empty size.
    static graphics::Image imageColor7(const graphics::Rect& rect, const graphics::Color& color);
};
