#include "platform/graphics/Transform3D.h"

#include <cmath>
#include <limits>

namespace graphics {

ProjectiveTransform ProjectiveTransform::fromAffine(const AffineTransform& t) {
    ProjectiveTransform p;
    p.m = {{{t.a, t.c, t.tx}, {t.b, t.d, t.ty}, {0, 0, 1}}};
    return p;
}

std::optional<ProjectiveTransform> ProjectiveTransform::rectToQuad(const Rect& rect, const std::array<Point, 4>& q) {
    const Rect r = rect.standardized();
    if (r.isEmpty() || !r.isFinite()) return std::nullopt;
    // The unit square to the quad (Heckbert's closed form), after the rectangle to the unit square.
    const double sx = q[0].x - q[1].x + q[2].x - q[3].x;
    const double sy = q[0].y - q[1].y + q[2].y - q[3].y;
    const double dx1 = q[1].x - q[2].x, dx2 = q[3].x - q[2].x;
    const double dy1 = q[1].y - q[2].y, dy2 = q[3].y - q[2].y;
    double g = 0, h = 0;
    if (sx != 0 || sy != 0) {
        const double den = dx1 * dy2 - dx2 * dy1;
        if (den == 0) return std::nullopt;
        g = (sx * dy2 - dx2 * sy) / den;
        h = (dx1 * sy - sx * dy1) / den;
    }
    ProjectiveTransform square;
    square.m = {{{q[1].x - q[0].x + g * q[1].x, q[3].x - q[0].x + h * q[3].x, q[0].x},
                 {q[1].y - q[0].y + g * q[1].y, q[3].y - q[0].y + h * q[3].y, q[0].y},
                 {g, h, 1}}};
    if (!square.isInvertible() || !square.isFinite()) return std::nullopt;
    const ProjectiveTransform toUnit = fromAffine(AffineTransform::translation(-r.minX(), -r.minY())
                                                      .concatenating(AffineTransform::scale(1 / r.width(), 1 / r.height())));
    return toUnit.concatenating(square);
}

bool ProjectiveTransform::isFinite() const {
    for (const auto& row : m)
        for (double v : row)
            if (!std::isfinite(v)) return false;
    return true;
}

double ProjectiveTransform::determinant() const {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

bool ProjectiveTransform::isInvertible() const {
    const double det = determinant();
    return std::isfinite(det) && det != 0;
}

ProjectiveTransform ProjectiveTransform::concatenating(const ProjectiveTransform& other) const {
    ProjectiveTransform r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double sum = 0;
            for (int k = 0; k < 3; ++k) sum += other.m[i][k] * m[k][j];
            r.m[i][j] = sum;
        }
    return r;
}

ProjectiveTransform ProjectiveTransform::inverted() const {
    const double det = determinant();
    if (!std::isfinite(det) || det == 0) return *this;
    ProjectiveTransform r;
    const auto& a = m;
    r.m[0][0] = (a[1][1] * a[2][2] - a[1][2] * a[2][1]) / det;
    r.m[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det;
    r.m[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det;
    r.m[1][0] = (a[1][2] * a[2][0] - a[1][0] * a[2][2]) / det;
    r.m[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det;
    r.m[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det;
    r.m[2][0] = (a[1][0] * a[2][1] - a[1][1] * a[2][0]) / det;
    r.m[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det;
    r.m[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det;
    return r;
}

Point ProjectiveTransform::apply(Point p) const {
    const double w = weightAt(p);
    if (!(w > 0)) return {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
    return {(m[0][0] * p.x + m[0][1] * p.y + m[0][2]) / w, (m[1][0] * p.x + m[1][1] * p.y + m[1][2]) / w};
}

std::optional<std::array<Point, 4>> ProjectiveTransform::applyToCorners(const Rect& rect) const {
    const Rect r = rect.standardized();
    if (r.isNull()) return std::nullopt;
    std::array<Point, 4> corners{Point{r.minX(), r.minY()}, Point{r.maxX(), r.minY()}, Point{r.maxX(), r.maxY()},
                                 Point{r.minX(), r.maxY()}};
    for (Point& corner : corners) {
        corner = apply(corner);
        if (!corner.isFinite()) return std::nullopt;
    }
    return corners;
}

Rect ProjectiveTransform::apply(const Rect& r) const {
    const auto corners = applyToCorners(r);
    if (!corners) return Rect::null();
    Rect box = Rect::spanning((*corners)[0], (*corners)[2]);
    return box.unionWith(Rect::spanning((*corners)[1], (*corners)[3]));
}

Transform3D Transform3D::translation(double dx, double dy, double dz) {
    Transform3D t;
    t.m[0][3] = dx;
    t.m[1][3] = dy;
    t.m[2][3] = dz;
    return t;
}

Transform3D Transform3D::scale(double sx, double sy, double sz) {
    Transform3D t;
    t.m[0][0] = sx;
    t.m[1][1] = sy;
    t.m[2][2] = sz;
    return t;
}

Transform3D Transform3D::rotation(double angle, double x, double y, double z) {
    const double length = std::sqrt(x * x + y * y + z * z);
    if (!(length > 0)) return {};
    x /= length;
    y /= length;
    z /= length;
    const double c = std::cos(angle), s = std::sin(angle), k = 1 - c;
    Transform3D t;
    t.m = {{{c + x * x * k, x * y * k - z * s, x * z * k + y * s, 0},
            {y * x * k + z * s, c + y * y * k, y * z * k - x * s, 0},
            {z * x * k - y * s, z * y * k + x * s, c + z * z * k, 0},
            {0, 0, 0, 1}}};
    return t;
}

Transform3D Transform3D::perspective(double distance) {
    Transform3D t;
    if (distance != 0) t.m[3][2] = -1 / distance;
    return t;
}

Transform3D Transform3D::fromAffine(const AffineTransform& a) {
    Transform3D t;
    t.m[0][0] = a.a;
    t.m[0][1] = a.c;
    t.m[0][3] = a.tx;
    t.m[1][0] = a.b;
    t.m[1][1] = a.d;
    t.m[1][3] = a.ty;
    return t;
}

bool Transform3D::isFinite() const {
    for (const auto& row : m)
        for (double v : row)
            if (!std::isfinite(v)) return false;
    return true;
}

Transform3D Transform3D::concatenating(const Transform3D& other) const {
    Transform3D r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) sum += other.m[i][k] * m[k][j];
            r.m[i][j] = sum;
        }
    return r;
}

ProjectiveTransform Transform3D::flattened() const {
    ProjectiveTransform p;
    constexpr int keep[3] = {0, 1, 3};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) p.m[i][j] = m[keep[i]][keep[j]];
    return p;
}

}  // namespace graphics
