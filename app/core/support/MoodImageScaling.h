#pragma once
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"

// The photo scaling of the application delegate (its image:byScalingToSize: calls this), kept free of
// the delegate because the sync engine's queues call it too.
class MoodImageScaling {
public:
    // The image, turned upright, scaled uniformly to cover size.width x size.height pixels at scale 1 and
    // centred, so what overflows is cut off evenly on both sides. Null for a null image or an empty size.
    // Safe on any thread.
    static graphics::Image image(const graphics::Image& image, graphics::Size byScalingToSize);
};
