#pragma once
#include <vector>

#include "platform/graphics/Geometry.h"

namespace graphics {

enum class FillRule { Winding, EvenOdd };

// A reusable path in user coordinates. Arcs, quadratic curves, ellipses and rounded corners are stored
// as cubic Bézier segments, so every consumer deals with four kinds of element only.
class Path {
public:
    enum class ElementType { MoveTo, LineTo, CurveTo, Close };
    struct Element {
        ElementType type;
        Point points[3];  // MoveTo/LineTo: [0]; CurveTo: control 1, control 2, end
    };

    Path() = default;
    static Path rect(const Rect& rect);
    static Path ellipse(const Rect& rect);
    // Corner radius clamped to half the shorter side.
    static Path roundedRect(const Rect& rect, double radius);
    static Path line(Point from, Point to);

    void moveTo(Point p);
    // A line, curve or arc without a current point starts one at its first point.
    void lineTo(Point p);
    void curveTo(Point control1, Point control2, Point end);
    void quadCurveTo(Point control, Point end);
    // Arc around the centre from startAngle to endAngle (radians; a positive angle turns the x axis
    // towards the y axis, so on a y-down canvas increasing angles run clockwise on screen). The angle
    // increases from start to end, or decreases when `anglesDecrease`; a full turn at most.
    // A line joins the current point to the arc's start.
    void addArc(Point center, double radius, double startAngle, double endAngle, bool anglesDecrease = false);
    void addRect(const Rect& rect);
    void addEllipse(const Rect& rect);
    void addRoundedRect(const Rect& rect, double radius);
    void addPath(const Path& other);
    void close();

    bool isEmpty() const { return elements_.empty(); }
    const std::vector<Element>& elements() const { return elements_; }
    bool hasCurrentPoint() const { return hasCurrent_; }
    Point currentPoint() const { return current_; }
    // Every coordinate is a finite number.
    bool isFinite() const;

    // The smallest rectangle holding the path as drawn (curve extrema, not control points); null when empty.
    Rect boundingBox() const;
    Path transformed(const AffineTransform& transform) const;

    bool operator==(const Path&) const;

private:
    std::vector<Element> elements_;
    Point current_;
    Point subpathStart_;
    bool hasCurrent_ = false;
};

}  // namespace graphics
