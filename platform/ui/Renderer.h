#pragma once
#include <cstddef>

#include "platform/graphics/Canvas.h"
#include "platform/ui/Layer.h"

namespace ui {

struct RenderStats {
    std::size_t layersDrawn = 0;    // layers whose content, background or sublayers were drawn
    std::size_t layersSkipped = 0;  // hidden, transparent, or wholly outside the clip
    std::size_t layersCovered = 0;  // left out: wholly under an opaque background drawn later
    std::size_t backgroundsCovered = 0;  // a layer's background left out so
    std::size_t backgroundsTrimmed = 0;  // a pattern drawn where no such background takes a whole side of it
};

// Draws a layer and its sublayers in the layer's own coordinates (its position and transform play no part),
// with the values shown now (presentation values of running animations). Order per layer: shadow, then
// background, contents or own drawing, sublayers, border, all under its opacity and mask. Sublayers that
// lie wholly outside the canvas's clip are skipped, and a layer's own drawing is asked only for the part
// inside the clip, so a huge layer costs what shows of it.
void renderLayer(Layer& layer, graphics::Canvas& canvas, RenderStats* stats = nullptr);

// Draws an image into `rect` with the `center` part (unit coordinates) stretched and the edges around it
// kept at their size, as a layer's contents with a contents centre.
void drawStretchedImage(graphics::Canvas& canvas, const graphics::Image& image, const graphics::Rect& rect,
                        const graphics::Rect& center);

// Where a contents image of `imageSize` points goes in `bounds` by the gravity.
graphics::Rect contentsRect(const graphics::Rect& bounds, graphics::Size imageSize, ContentsGravity gravity);

}  // namespace ui
