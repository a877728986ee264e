/*
 * Computes with rectangles and affine transforms, returning new values and changing none of its
 * operands. Rectangle operations such as insetBy and intersection settle the null case first,
 * since arithmetic on an infinite origin would yield NaN, and then work on the edges from minX to
 * maxY, which hide negative sizes. Transforms are composed through concatenating, and the moving,
 * scaling and turning methods differ only in the step they put in front.
 */
#include "platform/graphics/Geometry.h"

#include <algorithm>

namespace graphics {

namespace {
constexpr double kInfinity = std::numeric_limits<double>::infinity();
}

Rect Rect::null() { return Rect(kInfinity, kInfinity, 0, 0); }

Rect Rect::spanning(Point p, Point q) {
    return Rect(std::min(p.x, q.x), std::min(p.y, q.y), std::fabs(p.x - q.x), std::fabs(p.y - q.y));
}

// With origin 10 and width -4 the rectangle runs from 6 to 10: minX adds the negative width and
// maxX returns the origin.
double Rect::minX() const { return size.width < 0 ? origin.x + size.width : origin.x; }
double Rect::minY() const { return size.height < 0 ? origin.y + size.height : origin.y; }
double Rect::maxX() const { return size.width < 0 ? origin.x : origin.x + size.width; }
double Rect::maxY() const { return size.height < 0 ? origin.y : origin.y + size.height; }

bool Rect::isNull() const { return std::isinf(origin.x) || std::isinf(origin.y); }

// A NaN or infinite size also counts as empty, so contains(Point) rejects such a rectangle.
bool Rect::isEmpty() const { return isNull() || size.width == 0 || size.height == 0 || !isFinite(); }

Rect Rect::standardized() const {
    if (isNull()) return *this;
    return Rect(minX(), minY(), width(), height());
}

Rect Rect::insetBy(double dx, double dy) const {
    if (isNull()) return *this;
    Rect r = standardized();
    r.origin.x += dx;
    r.origin.y += dy;
    r.size.width -= 2 * dx;
    r.size.height -= 2 * dy;
    // Insetting exactly to the middle is still a rectangle: width 10 with dx 5 leaves width 0,
    // while dx 6 leaves -2 and gives null.
    if (r.size.width < 0 || r.size.height < 0) return null();
    return r;
}

Rect Rect::offsetBy(double dx, double dy) const {
    if (isNull()) return *this;
    Rect r = standardized();
    r.origin.x += dx;
    r.origin.y += dy;
    return r;
}

// Null is the neutral element here. A rectangle without area but with a finite origin still counts
// and can stretch the result.
Rect Rect::unionWith(const Rect& other) const {
    if (isNull()) return other.standardized();
    if (other.isNull()) return standardized();
    double x0 = std::min(minX(), other.minX()), y0 = std::min(minY(), other.minY());
    double x1 = std::max(maxX(), other.maxX()), y1 = std::max(maxY(), other.maxY());
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

Rect Rect::intersection(const Rect& other) const {
    if (isNull() || other.isNull()) return null();
    double x0 = std::max(minX(), other.minX()), y0 = std::max(minY(), other.minY());
    double x1 = std::min(maxX(), other.maxX()), y1 = std::min(maxY(), other.maxY());
    // Touching edges are not disjoint: 0..10 and 10..20 meet in a zero-width rectangle at 10, not
    // null. intersects still says false, because it tests for emptiness.
    if (x1 < x0 || y1 < y0) return null();
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

bool Rect::contains(Point p) const {
    if (isEmpty()) return false;
    // Half-open edges let a point on the border of two adjoining rectangles belong to just one of
    // them.
    return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
}

bool Rect::contains(const Rect& other) const {
    if (isNull() || other.isNull()) return false;
    // Edges are inclusive here, unlike for points, so a finite rectangle contains itself.
    return other.minX() >= minX() && other.maxX() <= maxX() && other.minY() >= minY() && other.maxY() <= maxY();
}

Rect Rect::integral() const {
    if (isNull()) return *this;
    // Edges are rounded outwards separately, not the size: 0.6..3.2 becomes 0..4, although the
    // width is only 2.6.
    double x0 = std::floor(minX()), y0 = std::floor(minY());
    double x1 = std::ceil(maxX()), y1 = std::ceil(maxY());
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

Rect insetRect(const Rect& rect, const EdgeInsets& insets) {
    if (rect.isNull()) return rect;
    Rect r = rect.standardized();
    return Rect(r.origin.x + insets.left, r.origin.y + insets.top, r.size.width - insets.left - insets.right,
                r.size.height - insets.top - insets.bottom);
}

AffineTransform AffineTransform::rotation(double angle) {
    double s = std::sin(angle), c = std::cos(angle);
    return {c, s, -s, c, 0, 0};
}

bool AffineTransform::isFinite() const {
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d) && std::isfinite(tx) &&
           std::isfinite(ty);
}

bool AffineTransform::isInvertible() const {
    double det = determinant();
    return isFinite() && std::isfinite(det) && det != 0;
}

bool AffineTransform::keepsRectangles() const {
    // The tolerance grows with the coefficients, so scale does not affect the answer. A quarter
    // turn computed by rotation leaves a cosine near 6e-17 instead of 0, well under the 2e-12
    // allowed there.
    const double tiny = 1e-12 * (std::fabs(a) + std::fabs(b) + std::fabs(c) + std::fabs(d));
    return (std::fabs(b) <= tiny && std::fabs(c) <= tiny) || (std::fabs(a) <= tiny && std::fabs(d) <= tiny);
}

// Order matters. Scaling by 2 and concatenating a move by 10 takes x = 1 to 12, whereas
// translatedBy(10, 0) on the same scale moves first and gives 22.
AffineTransform AffineTransform::concatenating(const AffineTransform& o) const {
    return {a * o.a + b * o.c,          a * o.b + b * o.d,          c * o.a + d * o.c,
            c * o.b + d * o.d,          tx * o.a + ty * o.c + o.tx, tx * o.b + ty * o.d + o.ty};
}

AffineTransform AffineTransform::translatedBy(double dx, double dy) const {
    return translation(dx, dy).concatenating(*this);
}

AffineTransform AffineTransform::scaledBy(double sx, double sy) const { return scale(sx, sy).concatenating(*this); }

AffineTransform AffineTransform::rotatedBy(double angle) const { return rotation(angle).concatenating(*this); }

AffineTransform AffineTransform::inverted() const {
    // A caller that needs a true inverse has to ask isInvertible first, as the returned value does
    // not reveal the failure.
    if (!isInvertible()) return *this;
    double det = determinant();
    return {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
}

Rect AffineTransform::apply(const Rect& r) const {
    if (r.isNull()) return r;
    // All four corners are needed, since after a rotation any of them can be the extreme one.
    Point p0 = apply(Point{r.minX(), r.minY()}), p1 = apply(Point{r.maxX(), r.minY()});
    Point p2 = apply(Point{r.minX(), r.maxY()}), p3 = apply(Point{r.maxX(), r.maxY()});
    double x0 = std::min({p0.x, p1.x, p2.x, p3.x}), x1 = std::max({p0.x, p1.x, p2.x, p3.x});
    double y0 = std::min({p0.y, p1.y, p2.y, p3.y}), y1 = std::max({p0.y, p1.y, p2.y, p3.y});
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

}  // namespace graphics
