/*
 * Stateless one-line wrappers over the graphics helpers; the two tints make the same call with the
 * same arguments and so give the same picture.
 */
#include "app/core/support/MoodSettingsUtils.h"

graphics::Image MoodSettingsUtils::invertColor(const graphics::Image& image, const graphics::Color& color) {
    return graphics::tinted(image, color);
}

graphics::Image MoodSettingsUtils::invertColorBackground(const graphics::Image& image, const graphics::Color& color) {
    return graphics::tinted(image, color);
}

graphics::Image MoodSettingsUtils::imageColor7(const graphics::Rect& rect, const graphics::Color& color) {
    return graphics::filledImage(rect.size, color, 2);
}
