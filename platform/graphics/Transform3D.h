#pragma once
#include <array>
#include <optional>

#include "platform/graphics/Geometry.h"

namespace graphics {

// A plane-to-plane projective map: x' = (m00 x + m01 y + m02) / w, y' = (m10 x + m11 y + m12) / w,
// w = m20 x + m21 y + m22. An affine transform is the case m20 = m21 = 0, m22 = 1. As with
// AffineTransform, `concatenating(other)` applies this map first and then `other`.
struct ProjectiveTransform {
    std::array<std::array<double, 3>, 3> m{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

    bool operator==(const ProjectiveTransform&) const = default;

    static ProjectiveTransform fromAffine(const AffineTransform& t);
    // The map that takes the rectangle's top-left, top-right, bottom-right and bottom-left corners to the
    // four points in that order; none when three of the points lie on one line or the rectangle is empty.
    static std::optional<ProjectiveTransform> rectToQuad(const Rect& rect, const std::array<Point, 4>& quad);

    bool isAffine() const { return m[2][0] == 0 && m[2][1] == 0 && m[2][2] == 1; }
    // The affine part; exact only when isAffine().
    AffineTransform affine() const { return {m[0][0], m[1][0], m[0][1], m[1][1], m[0][2], m[1][2]}; }
    bool isFinite() const;
    double determinant() const;
    bool isInvertible() const;
    ProjectiveTransform concatenating(const ProjectiveTransform& other) const;
    // The inverse, or the transform unchanged when it cannot be inverted.
    ProjectiveTransform inverted() const;

    // The homogeneous weight of a point: points with w <= 0 lie behind the eye and have no image.
    double weightAt(Point p) const { return m[2][0] * p.x + m[2][1] * p.y + m[2][2]; }
    // The image of a point; not finite for a point behind the eye.
    Point apply(Point p) const;
    // The corners of the rectangle, mapped (top-left, top-right, bottom-right, bottom-left); none when a
    // corner lies behind the eye.
    std::optional<std::array<Point, 4>> applyToCorners(const Rect& r) const;
    // The bounding box of the mapped corners; null when a corner lies behind the eye.
    Rect apply(const Rect& r) const;
};

// A 4 x 4 transform of space acting on column vectors (x, y, z, 1), with z towards the viewer, for layers
// seen in perspective. `concatenating(other)` applies this transform first and then `other`.
struct Transform3D {
    std::array<std::array<double, 4>, 4> m{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

    bool operator==(const Transform3D&) const = default;

    static Transform3D identity() { return {}; }
    static Transform3D translation(double dx, double dy, double dz);
    static Transform3D scale(double sx, double sy, double sz);
    // Turns by the angle (radians) about the axis through the origin, counter-clockwise when the axis points
    // at the viewer; about (0, 1, 0) a positive angle moves the +x side away from the viewer.
    static Transform3D rotation(double angle, double x, double y, double z);
    // The eye at `distance` in front of the plane z = 0: a point at depth z is scaled by
    // 1 / (1 - z / distance) (the phone's m34 = -1 / distance).
    static Transform3D perspective(double distance);
    static Transform3D fromAffine(const AffineTransform& t);

    bool isIdentity() const { return *this == Transform3D{}; }
    bool isFinite() const;
    Transform3D concatenating(const Transform3D& other) const;
    // Where the plane z = 0 lands, seen from the front: rows and columns x, y and w.
    ProjectiveTransform flattened() const;
};

}  // namespace graphics
