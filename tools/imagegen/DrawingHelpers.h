#pragma once
#include <vector>

#include "platform/graphics/Canvas.h"
#include "platform/graphics/Gradient.h"
#include "platform/graphics/Path.h"

// Small drawing steps that several picture recipes share.
namespace imagegen {

// A linear gradient of evenly spaced colours, limited to the area.
inline void fillGradient(graphics::Canvas& canvas, const graphics::Path& area,
                         const std::vector<graphics::Color>& colors, graphics::Point from, graphics::Point to) {
    canvas.save();
    canvas.clip(area);
    canvas.drawLinearGradient(graphics::Gradient(colors), from, to);
    canvas.restore();
}

// A stroke with round caps and joins.
inline void strokeWith(graphics::Canvas& canvas, const graphics::Path& path, const graphics::Color& color,
                       double width) {
    canvas.setStrokeColor(color);
    canvas.setLineWidth(width);
    canvas.setLineCap(graphics::LineCap::Round);
    canvas.setLineJoin(graphics::LineJoin::Round);
    canvas.strokePath(path);
}

}  // namespace imagegen
