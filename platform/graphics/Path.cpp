/*
 * Stores a path as a flat list of move, line, cubic and close elements, and reduces each shape,
 * arc and quadratic curve to those four. The building methods share a pen: the current point, the
 * start of the subpath and whether a point exists yet. New shapes should go through moveTo,
 * lineTo, curveTo and close, which keep the pen in step with the list. The queries walk the
 * elements and read only the points that each type uses.
 */
#include "platform/graphics/Path.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace graphics {

namespace {

constexpr double kPi = std::numbers::pi;

// Tells how many of an element's three point slots carry data. Loops over points must stop there,
// because the remaining slots are just filler.
int pointCount(Path::ElementType type) {
    switch (type) {
    case Path::ElementType::MoveTo:
    case Path::ElementType::LineTo:
        return 1;
    case Path::ElementType::CurveTo:
        return 3;
    case Path::ElementType::Close:
        return 0;
    }
    return 0;
}

// Extends [lo, hi] by the extrema of one coordinate of a cubic Bézier segment.
void cubicExtrema(double p0, double p1, double p2, double p3, double& lo, double& hi) {
    auto at = [&](double t) {
        double u = 1 - t;
        return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
    };
    // Only interior parameters count, since the caller adds the end points itself. A NaN parameter
    // fails both comparisons and is ignored.
    auto take = [&](double t) {
        if (t > 0 && t < 1) {
            double v = at(t);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    };
    // Derivative / 3: a t^2 + b t + c.
    double a = -p0 + 3 * p1 - 3 * p2 + p3;
    double b = 2 * (p0 - 2 * p1 + p2);
    double c = p1 - p0;
    // With a near 0 the derivative is linear, and the quadratic formula would divide by almost
    // nothing. Coordinates 0, 1, 1, 0 give a = 0, b = -2, c = 1, so t = 0.5 and the extremum is
    // 0.75, short of the control points' 1.
    if (std::fabs(a) < 1e-12) {
        if (std::fabs(b) > 1e-12) take(-c / b);
        return;
    }
    double disc = b * b - 4 * a * c;
    // Without real roots the coordinate runs in one direction, so the end points already bound it.
    if (disc < 0) return;
    double root = std::sqrt(disc);
    take((-b + root) / (2 * a));
    take((-b - root) / (2 * a));
}

}  // namespace

Path Path::rect(const Rect& r) {
    Path p;
    p.addRect(r);
    return p;
}

Path Path::ellipse(const Rect& r) {
    Path p;
    p.addEllipse(r);
    return p;
}

Path Path::roundedRect(const Rect& r, double radius) {
    Path p;
    p.addRoundedRect(r, radius);
    return p;
}

Path Path::line(Point from, Point to) {
    Path p;
    p.moveTo(from);
    p.lineTo(to);
    return p;
}

void Path::moveTo(Point p) {
    elements_.push_back({ElementType::MoveTo, {p, {}, {}}});
    current_ = subpathStart_ = p;
    hasCurrent_ = true;
}

void Path::lineTo(Point p) {
    // Without a current point there is nothing to draw from, so the first line only places the
    // pen.
    if (!hasCurrent_) {
        moveTo(p);
        return;
    }
    elements_.push_back({ElementType::LineTo, {p, {}, {}}});
    current_ = p;
}

void Path::curveTo(Point control1, Point control2, Point end) {
    // A curve on an empty path starts at its first control point.
    if (!hasCurrent_) moveTo(control1);
    elements_.push_back({ElementType::CurveTo, {control1, control2, end}});
    current_ = end;
}

void Path::quadCurveTo(Point control, Point end) {
    if (!hasCurrent_) moveTo(control);
    // Read after the possible moveTo, which sets it. Each cubic control point lies two thirds of
    // the way from an end to the quadratic one: for 0, 3, 6 they are 2 and 4.
    Point start = current_;
    Point c1{start.x + 2.0 / 3 * (control.x - start.x), start.y + 2.0 / 3 * (control.y - start.y)};
    Point c2{end.x + 2.0 / 3 * (control.x - end.x), end.y + 2.0 / 3 * (control.y - end.y)};
    curveTo(c1, c2, end);
}

// Draws the arc as cubics of at most a quarter turn each, joined by a line to the current point if
// there is one. A negative radius counts as its absolute value.
void Path::addArc(Point center, double radius, double startAngle, double endAngle, bool anglesDecrease) {
    radius = std::fabs(radius);
    double sweep = endAngle - startAngle;
    if (std::isfinite(sweep)) {
        // Bring the sweep into one turn in the asked direction, as cairo and CG do.
        if (!anglesDecrease && sweep < 0) sweep += std::ceil(-sweep / (2 * kPi)) * 2 * kPi;
        // The branch above turns an increasing arc from 3π/2 to 0, a sweep of -3π/2, into π/2;
        // this one mirrors it for decreasing arcs. The clamp then limits longer sweeps to one full
        // turn.
        if (anglesDecrease && sweep > 0) sweep -= std::ceil(sweep / (2 * kPi)) * 2 * kPi;
        sweep = std::clamp(sweep, -2 * kPi, 2 * kPi);
    }
    auto pointAt = [&](double angle) {
        return Point{center.x + radius * std::cos(angle), center.y + radius * std::sin(angle)};
    };
    Point start = pointAt(startAngle);
    if (hasCurrent_)
        lineTo(start);
    else
        moveTo(start);
    if (!std::isfinite(sweep)) {
        // Keep the bad value in the path, so that drawing it is refused rather than silently changed.
        lineTo(pointAt(endAngle));
        return;
    }
    // The small tolerance stops rounding error from adding a segment to an exact multiple of a
    // quarter turn: a sweep of π gives 2. A zero sweep still gets one segment.
    int segments = std::max(1, int(std::ceil(std::fabs(sweep) / (kPi / 2) - 1e-9)));
    double step = sweep / segments;
    // The control distance per unit of radius, about 0.5523 for a quarter turn. It takes the sign
    // of the step, so the same formulas serve both directions.
    double k = 4.0 / 3 * std::tan(step / 4);
    double a0 = startAngle;
    for (int i = 0; i < segments; ++i) {
        double a1 = a0 + step;
        Point p0 = pointAt(a0), p3 = pointAt(a1);
        Point p1{p0.x - k * radius * std::sin(a0), p0.y + k * radius * std::cos(a0)};
        Point p2{p3.x + k * radius * std::sin(a1), p3.y - k * radius * std::cos(a1)};
        curveTo(p1, p2, p3);
        a0 = a1;
    }
}

void Path::addRect(const Rect& rect) {
    // A null rectangle adds nothing and leaves the pen where it was.
    if (rect.isNull()) return;
    Rect r = rect.standardized();
    moveTo({r.minX(), r.minY()});
    lineTo({r.maxX(), r.minY()});
    lineTo({r.maxX(), r.maxY()});
    lineTo({r.minX(), r.maxY()});
    close();
}

void Path::addEllipse(const Rect& rect) {
    if (rect.isNull()) return;
    Rect r = rect.standardized();
    constexpr double kappa = 0.5522847498307936;  // 4/3 (sqrt 2 - 1)
    double cx = r.midX(), cy = r.midY(), rx = r.width() / 2, ry = r.height() / 2;
    double ox = rx * kappa, oy = ry * kappa;
    // Four quarter curves in order of increasing angle, starting and ending at the rightmost
    // point.
    moveTo({cx + rx, cy});
    curveTo({cx + rx, cy + oy}, {cx + ox, cy + ry}, {cx, cy + ry});
    curveTo({cx - ox, cy + ry}, {cx - rx, cy + oy}, {cx - rx, cy});
    curveTo({cx - rx, cy - oy}, {cx - ox, cy - ry}, {cx, cy - ry});
    curveTo({cx + ox, cy - ry}, {cx + rx, cy - oy}, {cx + rx, cy});
    close();
}

void Path::addRoundedRect(const Rect& rect, double radius) {
    if (rect.isNull()) return;
    Rect r = rect.standardized();
    // The radius is limited to half the shorter side, so 30 in a 100 by 40 rectangle becomes 20.
    // NaN is passed on, so that it shows up in the points and isFinite reports it.
    double rad = std::isnan(radius) ? radius : std::clamp(radius, 0.0, std::min(r.width(), r.height()) / 2);
    if (rad == 0) {
        addRect(r);
        return;
    }
    moveTo({r.minX() + rad, r.minY()});
    // Each arc first draws a line to its own start, which makes the straight sides. The last arc
    // ends where the moveTo began.
    addArc({r.maxX() - rad, r.minY() + rad}, rad, -kPi / 2, 0);
    addArc({r.maxX() - rad, r.maxY() - rad}, rad, 0, kPi / 2);
    addArc({r.minX() + rad, r.maxY() - rad}, rad, kPi / 2, kPi);
    addArc({r.minX() + rad, r.minY() + rad}, rad, kPi, 3 * kPi / 2);
    close();
}

// Replays the elements through the building methods, so the pen ends up where the added path left
// it.
void Path::addPath(const Path& other) {
    for (const Element& e : other.elements_) {
        switch (e.type) {
        case ElementType::MoveTo:
            moveTo(e.points[0]);
            break;
        case ElementType::LineTo:
            lineTo(e.points[0]);
            break;
        case ElementType::CurveTo:
            curveTo(e.points[0], e.points[1], e.points[2]);
            break;
        case ElementType::Close:
            close();
            break;
        }
    }
}

void Path::close() {
    if (!hasCurrent_) return;
    // Closing twice in a row adds one element only.
    if (!elements_.empty() && elements_.back().type == ElementType::Close) return;
    elements_.push_back({ElementType::Close, {}});
    // The pen returns to the start of the subpath, so a lineTo after closing continues from there.
    current_ = subpathStart_;
}

bool Path::isFinite() const {
    for (const Element& e : elements_)
        for (int i = 0; i < pointCount(e.type); ++i)
            if (!e.points[i].isFinite()) return false;
    return true;
}

// The box is tight: curves count by their real extrema and not by their control points. An empty
// path gives the null rectangle, while a lone moveTo gives an empty one at its point.
Rect Path::boundingBox() const {
    if (elements_.empty()) return Rect::null();
    // Inverted infinities let the first point set all four bounds.
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    auto add = [&](Point p) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    };
    Point current;
    for (const Element& e : elements_) {
        switch (e.type) {
        case ElementType::MoveTo:
        case ElementType::LineTo:
            current = e.points[0];
            add(current);
            break;
        case ElementType::CurveTo:
            add(e.points[2]);
            cubicExtrema(current.x, e.points[0].x, e.points[1].x, e.points[2].x, x0, x1);
            cubicExtrema(current.y, e.points[0].y, e.points[1].y, e.points[2].y, y0, y1);
            current = e.points[2];
            break;
        case ElementType::Close:
            break;
        }
    }
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

// An affine map of the control points maps the whole curve exactly, so no element has to be split.
// The pen is mapped too, which lets the result be extended further.
Path Path::transformed(const AffineTransform& t) const {
    Path p = *this;
    for (Element& e : p.elements_)
        for (int i = 0; i < pointCount(e.type); ++i) e.points[i] = t.apply(e.points[i]);
    p.current_ = t.apply(current_);
    p.subpathStart_ = t.apply(subpathStart_);
    return p;
}

// Compares types and used points exactly, in order, so the same outline built from another
// starting point is unequal.
bool Path::operator==(const Path& other) const {
    if (elements_.size() != other.elements_.size()) return false;
    for (std::size_t i = 0; i < elements_.size(); ++i) {
        const Element &e = elements_[i], &f = other.elements_[i];
        if (e.type != f.type) return false;
        for (int k = 0; k < pointCount(e.type); ++k)
            if (!(e.points[k] == f.points[k])) return false;
    }
    return true;
}

}  // namespace graphics
