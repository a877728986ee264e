#pragma once
#include <cmath>
#include <limits>

namespace graphics {

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
    bool isFinite() const { return std::isfinite(x) && std::isfinite(y); }
};

struct Size {
    double width = 0, height = 0;
    bool operator==(const Size&) const = default;
    bool isFinite() const { return std::isfinite(width) && std::isfinite(height); }
};

// A rectangle in points. Negative sizes are allowed and read as the standardized rectangle by every
// operation. The null rectangle (the result of intersecting disjoint rectangles) has infinite origin.
struct Rect {
    Point origin;
    Size size;

    constexpr Rect() = default;
    constexpr Rect(Point o, Size s) : origin(o), size(s) {}
    constexpr Rect(double x, double y, double width, double height) : origin{x, y}, size{width, height} {}
    static Rect null();
    // The smallest rectangle holding both points.
    static Rect spanning(Point a, Point b);

    bool operator==(const Rect&) const = default;

    double minX() const;
    double minY() const;
    double maxX() const;
    double maxY() const;
    double midX() const { return (minX() + maxX()) / 2; }
    double midY() const { return (minY() + maxY()) / 2; }
    double width() const { return std::fabs(size.width); }
    double height() const { return std::fabs(size.height); }
    Point center() const { return {midX(), midY()}; }

    bool isNull() const;
    // Null, or without area.
    bool isEmpty() const;
    bool isFinite() const { return origin.isFinite() && size.isFinite(); }

    Rect standardized() const;
    // Shrinks by dx on the left and right and dy at top and bottom (grows for negative values);
    // a rectangle inset past its middle is null.
    Rect insetBy(double dx, double dy) const;
    Rect offsetBy(double dx, double dy) const;
    Rect unionWith(const Rect& other) const;
    Rect intersection(const Rect& other) const;
    bool intersects(const Rect& other) const { return !intersection(other).isEmpty(); }
    // The point lies inside or on the top or left edge (the right and bottom edges are outside).
    bool contains(Point p) const;
    bool contains(const Rect& other) const;
    // The smallest rectangle with integer coordinates holding this one.
    Rect integral() const;
};

struct EdgeInsets {
    double top = 0, left = 0, bottom = 0, right = 0;
    bool operator==(const EdgeInsets&) const = default;
};

Rect insetRect(const Rect& rect, const EdgeInsets& insets);

// x' = a x + c y + tx, y' = b x + d y + ty. `concatenating(other)` applies this transform first and
// then `other`; `translatedBy`, `scaledBy` and `rotatedBy` put the new step before this transform,
// as a canvas does when its coordinate system is moved.
struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    bool operator==(const AffineTransform&) const = default;

    static AffineTransform identity() { return {}; }
    static AffineTransform translation(double dx, double dy) { return {1, 0, 0, 1, dx, dy}; }
    static AffineTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    // Angle in radians; positive turns the x axis towards the y axis.
    static AffineTransform rotation(double angle);

    bool isIdentity() const { return *this == AffineTransform{}; }
    bool isFinite() const;
    double determinant() const { return a * d - b * c; }
    bool isInvertible() const;
    // Upright or a quarter turned (within rounding), so that a rectangle maps to a rectangle.
    bool keepsRectangles() const;

    AffineTransform concatenating(const AffineTransform& other) const;
    AffineTransform translatedBy(double dx, double dy) const;
    AffineTransform scaledBy(double sx, double sy) const;
    AffineTransform rotatedBy(double angle) const;
    // The inverse, or the transform unchanged when it cannot be inverted.
    AffineTransform inverted() const;

    Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    // A size is a vector: the translation does not apply.
    Size apply(Size s) const { return {a * s.width + c * s.height, b * s.width + d * s.height}; }
    // The bounding box of the transformed corners.
    Rect apply(const Rect& r) const;
};

}  // namespace graphics
