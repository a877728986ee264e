/*
 * Draws one line of samples with a dot on each. compute() turns the finite samples into unit
 * positions that do not depend on the view's size, and draw() multiplies them by the current
 * bounds. A setter that changes an input of the positions has to run compute() before it asks for
 * a redraw, because draw() reads the stored positions and not the samples.
 */
#include "app/statistics/graph/GraphTagLine.h"

#include <algorithm>
#include <cmath>

#include "app/statistics/graph/GraphLine.h"
#include "platform/graphics/Path.h"

using graphics::Canvas;
using graphics::Color;
using graphics::Point;
using graphics::Rect;

GraphTagLine::GraphTagLine(const Rect& frame, std::vector<GraphDataPoint> pointsArray, foundation::Date startDate,
                           foundation::Date endDate, const Color& color)
    : View(frame), pointsArray_(std::move(pointsArray)), startDate_(startDate), endDate_(endDate), lineColor_(color) {
    setBackgroundColor(std::nullopt);
    setOpaque(false);
    compute();
}

void GraphTagLine::setPointsArray(std::vector<GraphDataPoint> points) {
    pointsArray_ = std::move(points);
    compute();
    setNeedsDisplay();
}

// The colour plays no part in the positions, so a redraw is enough.
void GraphTagLine::setLineColor(const Color& color) {
    lineColor_ = color;
    setNeedsDisplay();
}

void GraphTagLine::setStartDate(foundation::Date date) {
    startDate_ = date;
    compute();
    setNeedsDisplay();
}

void GraphTagLine::setEndDate(foundation::Date date) {
    endDate_ = date;
    compute();
    setNeedsDisplay();
}

void GraphTagLine::compute() {
    unitPoints_.clear();
    // Starting at 0 leaves negative values out of the scale. With a largest value of 20, a 20
    // lands at 0.95, a 10 at 0.45, and a 1 gives 0 and is raised to 0.05.
    double largest = 0;
    for (const GraphDataPoint& point : pointsArray_)
        if (std::isfinite(point.value)) largest = std::max(largest, point.value);
    for (const GraphDataPoint& point : pointsArray_) {
        // A skipped sample leaves no gap: its neighbours are joined directly, and unitPoints_ can
        // be shorter than pointsArray_.
        if (!std::isfinite(point.value)) continue;
        const double x = graphUnitX(point.time, startDate_, endDate_);
        // A line of zeros has no scale: it lies on the floor.
        const double y = largest > 0 ? std::max(point.value / largest - 0.05, 0.05) : 0.05;
        if (std::isfinite(x)) unitPoints_.push_back({x, y});
    }
}

void GraphTagLine::draw(Canvas& canvas, const Rect& rect) {
    if (unitPoints_.empty()) return;
    const double W = bounds().size.width, H = bounds().size.height;
    auto place = [&](const Point& unit) { return Point{W / 10 * unit.x, H * unit.y}; };
    // The points are in ascending time: from the last one left of the drawn part (widened by a dot and its
    // shadow) to the first one right of it, so every segment that crosses the part is stroked.
    constexpr double kReach = 8;
    const double left = rect.minX() - kReach, right = rect.maxX() + kReach;
    // With no point left of the part, first stays 0; with none right of it, last stays the final
    // index. The empty case has already returned, so size() - 1 cannot wrap around.
    std::size_t first = 0, last = unitPoints_.size() - 1;
    for (std::size_t i = 0; i < unitPoints_.size(); ++i) {
        const double px = place(unitPoints_[i]).x;
        if (px < left) first = i;
        if (px > right) {
            last = i;
            break;
        }
    }

    graphics::CanvasStateSaver saved(canvas);
    // Unit y grows upwards, so the origin moves to the bottom edge before the y axis is flipped.
    canvas.translate(0, H);
    canvas.setShadow({0, 2}, 2, Color::darkGray());
    canvas.scale(1, -1);
    graphics::Path path;
    path.moveTo(place(unitPoints_[first]));
    for (std::size_t i = first + 1; i <= last; ++i) path.lineTo(place(unitPoints_[i]));
    canvas.setLineWidth(2);
    canvas.setLineJoin(graphics::LineJoin::Round);
    canvas.setStrokeColor(lineColor_);
    canvas.strokePath(path);
    for (std::size_t i = first; i <= last; ++i) {
        const Point p = place(unitPoints_[i]);
        canvas.setFillColor(lineColor_);
        canvas.fillEllipse({p.x - 3, p.y - 3, 6, 6});
        canvas.setFillColor(Color(1, 1, 1, 0.6));
        canvas.fillEllipse({p.x - 2, p.y - 2, 4, 4});
    }
}
