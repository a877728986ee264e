#pragma once
#include <algorithm>
#include <optional>

#include "platform/graphics/BitmapContext.h"

namespace testsupport {

// The pixel box of everything painted in a bitmap (alpha above a trace), in pixels; none when blank.
inline std::optional<graphics::Rect> inkBounds(const graphics::BitmapContext& bitmap) {
    int minX = bitmap.pixelWidth(), minY = bitmap.pixelHeight(), maxX = -1, maxY = -1;
    for (int y = 0; y < bitmap.pixelHeight(); ++y)
        for (int x = 0; x < bitmap.pixelWidth(); ++x)
            if (bitmap.pixelColor(x, y).alpha > 0.02) {
                minX = std::min(minX, x), maxX = std::max(maxX, x);
                minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
    if (maxX < 0) return std::nullopt;
    return graphics::Rect(minX, minY, maxX - minX + 1, maxY - minY + 1);
}

}  // namespace testsupport
