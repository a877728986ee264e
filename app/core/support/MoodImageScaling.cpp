/*
 * Scales photos by passing them on to graphics::scaledToFill.
 */
#include "app/core/support/MoodImageScaling.h"

graphics::Image MoodImageScaling::image(const graphics::Image& image, graphics::Size byScalingToSize) {
    return graphics::scaledToFill(image, byScalingToSize);
}
