/*
 * Draws mood levels over a date window as a trend curve or a joined line, with dots and shading
 * outside a band around the trend. The constructor and the setters run compute(), which turns
 * entries into unit samples, fits one spline to the levels and another to their distances from it,
 * and tabulates both. draw() only scales those stored results to the current bounds, so a new size
 * needs no new fit. The entries must be in ascending time order, because compute() finds the
 * window by binary search.
 */
#include "app/statistics/graph/GraphLine.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "app/core/MoodAppDelegate.h"
#include "app/statistics/numerics/MoodSpline.h"
#include "platform/graphics/Path.h"

using graphics::Canvas;
using graphics::Color;
using graphics::Path;
using graphics::Point;
using graphics::Rect;

namespace {

// Shared by all graph lines. A compute() that gets as far as fitting adds 1, although it fits two
// splines; one without samples adds nothing.
std::atomic<std::size_t> fits{0};

struct GraphSettings {
    bool smoothed = true;
    bool increaseWidth = false;
};

// Read at each draw, so a changed setting needs only a redraw. Without a delegate the defaults
// hold: smoothed, normal width.
GraphSettings currentSettings() {
    GraphSettings settings;
    if (auto delegate = MoodAppDelegate::sharedDelegate()) {
        settings.smoothed = delegate->graphSmoothed();
        settings.increaseWidth = delegate->graphIncreaseWidth();
    }
    return settings;
}

}  // namespace

// Maps the window to 0..10, with times before the start negative. The 0.02 s keeps the divisor
// above zero when both dates are equal, and leaves the end just short of 10: a 100 s window puts
// it at 100 / 100.02 * 10, about 9.998.
double graphUnitX(foundation::Date time, foundation::Date startDate, foundation::Date endDate) {
    const double span = endDate.timeIntervalSince(startDate);
    return time.timeIntervalSince(startDate) / (span + 0.02) * 10;
}

GraphLine::GraphLine(const Rect& frame, GraphDataObjects pointsArray, double minY, double maxY,
                     foundation::Date startDate, foundation::Date endDate)
    : View(frame), pointsArray_(std::move(pointsArray)), minPointY_(minY), maxPointY_(maxY), startDate_(startDate),
      endDate_(endDate) {
    setBackgroundColor(std::nullopt);
    setOpaque(false);
    compute();
}

void GraphLine::setPointsArray(GraphDataObjects points) {
    pointsArray_ = std::move(points);
    compute();
    setNeedsDisplay();
}

// Moving both dates fits twice, the first time with the new start and the old end.
void GraphLine::setStartDate(foundation::Date date) {
    startDate_ = date;
    compute();
    setNeedsDisplay();
}

void GraphLine::setEndDate(foundation::Date date) {
    endDate_ = date;
    compute();
    setNeedsDisplay();
}

std::size_t GraphLine::fitCount() { return fits.load(); }

// On an early return the tables keep their former values; the empty samples_ is what stops draw()
// from using them.
void GraphLine::compute() {
    samples_.clear();
    if (pointsArray_.empty()) return;
    const double start = startDate_.timeIntervalSince1970(), end = endDate_.timeIntervalSince1970();
    auto seconds = [](const std::shared_ptr<const GraphDataObject>& object) { return object->time.timeIntervalSince1970(); };
    // Keeps the true x for drawing beside a clamped one for fitting. Level 8 becomes y = (8 - 0.5)
    // / 10 = 0.75 of the height.
    auto sample = [&](const GraphDataObject& object, double lowest, double highest) {
        const double x = graphUnitX(object.time, startDate_, endDate_);
        const double y = (static_cast<double>(object.moodLevel) - 0.5) / 10;
        if (std::isfinite(x) && std::isfinite(y)) samples_.push_back({x, std::clamp(x, lowest, highest), y});
    };
    // The objects are in ascending time order: the last at or before the start, those inside, the first at or
    // after the end.
    auto firstAfterStart = std::upper_bound(pointsArray_.begin(), pointsArray_.end(), start,
                                            [&](double t, const auto& object) { return t < seconds(object); });
    // A neighbour from long before the window, say at x = -40, is fitted at -1, so a long gap
    // can't stretch the fit's range. An entry exactly at the start is sampled here and again in
    // the loop below.
    if (firstAfterStart != pointsArray_.begin()) sample(**(firstAfterStart - 1), -1, 0);
    auto inside = std::lower_bound(pointsArray_.begin(), pointsArray_.end(), start,
                                   [&](const auto& object, double t) { return seconds(object) < t; });
    auto it = inside;
    for (; it != pointsArray_.end() && seconds(*it) <= end; ++it) {
        const double x = graphUnitX((*it)->time, startDate_, endDate_);
        sample(**it, x, x);
    }
    auto atOrAfterEnd = std::lower_bound(inside, pointsArray_.end(), end,
                                         [&](const auto& object, double t) { return seconds(object) < t; });
    if (atOrAfterEnd != pointsArray_.end()) sample(**atOrAfterEnd, 10, 11);
    if (samples_.empty()) return;

    const int m = static_cast<int>(samples_.size());
    std::vector<double> x(samples_.size()), y(samples_.size()), residual(samples_.size());
    for (std::size_t i = 0; i < samples_.size(); ++i) {
        x[i] = samples_[i].fitX;
        y[i] = samples_[i].y;
    }
    double c[kBasisCount], e[kBasisCount], mean = 0;
    // The mean returned here has to go into each evaluation of c; the residual spline e is
    // evaluated with 0 instead.
    MoodSplineFitCentered(m, x.data(), y.data(), kBasisCount, c, &mean);
    for (std::size_t i = 0; i < samples_.size(); ++i)
        residual[i] = std::fabs(y[i] - MoodSplineEvaluate(kBasisCount, c, x[i], mean));
    MoodSplineFit(m, x.data(), residual.data(), kBasisCount, e);
    ++fits;
    double t = 0;
    for (int j = 0; j < kPositionCount; ++j) {
        positions_[j] = t;
        trend_[j] = MoodSplineEvaluate(kBasisCount, c, t, mean);
        // A spline through non-negative residuals can still dip below zero: -0.06 becomes 0.0004 /
        // 0.10 = 0.004, while 0.02 meets the floor without a jump.
        double envelope = MoodSplineEvaluate(kBasisCount, e, t, 0);
        // A smooth floor: 0.01 at 0, 0.02 at the threshold, never 0 or less.
        if (envelope < 0.02) envelope = 0.0004 / (0.04 - envelope);
        envelope_[j] = envelope;
        // 99 steps lead from 0 to 10, so this divisor has to change along with kPositionCount.
        t += 10.0 / 99;
    }
}

void GraphLine::draw(Canvas& canvas, const Rect& rect) {
    if (samples_.empty()) return;
    const GraphSettings settings = currentSettings();
    const double W = bounds().size.width, H = bounds().size.height;
    graphics::CanvasStateSaver saved(canvas);
    // Puts the origin at the bottom left with y upwards, so higher levels are drawn higher.
    canvas.translate(0, H);
    canvas.scale(1, -1);
    canvas.setLineJoin(graphics::LineJoin::Round);

    Path upper, lower, line;
    // Each path closes through corners 100 points outside the view, which keeps its side and outer
    // edges out of sight. The fills cover what lies above and below the band and leave the band
    // itself clear.
    upper.moveTo({-100, H + 100});
    lower.moveTo({-100, -100});
    for (int j = 0; j < kPositionCount; ++j) {
        const double px = W / 10 * positions_[j];
        upper.lineTo({px, H * (trend_[j] + envelope_[j])});
        lower.lineTo({px, H * (trend_[j] - envelope_[j])});
    }
    upper.lineTo({W + 100, H + 100});
    upper.close();
    lower.lineTo({W + 100, -100});
    lower.close();
    if (settings.smoothed) {
        line.moveTo({0, H * trend_[0]});
        for (int j = 1; j < kPositionCount; ++j) line.lineTo({W / 10 * positions_[j], H * trend_[j]});
    } else {
        // Entries with the same time are joined from low to high level. The true x is used, so
        // segments to neighbours outside the window keep their real slope.
        std::vector<Sample> sorted = samples_;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const Sample& a, const Sample& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
        line.moveTo({W / 10 * sorted.front().x, H * sorted.front().y});
        for (std::size_t i = 1; i < sorted.size(); ++i) line.lineTo({W / 10 * sorted[i].x, H * sorted[i].y});
    }

    canvas.setStrokeColor(lineColor_);
    canvas.setFillColor(Color(0, 0, 0, static_cast<float>(0.05)));
    // The band is shaded and outlined only for a white line.
    if (lineColor_ == Color::white()) {
        canvas.setLineWidth(settings.increaseWidth ? static_cast<float>(0.4) : static_cast<float>(0.2));
        canvas.fillPath(upper);
        canvas.fillPath(lower);
        canvas.strokePath(upper);
        canvas.strokePath(lower);
    }
    // Replaces the thin outline width; the main line goes on top of the shading.
    canvas.setLineWidth(settings.increaseWidth ? 2 : 1);
    canvas.strokePath(line);
    // Dots wholly outside the part being drawn would paint nothing.
    canvas.setFillColor(lineColor_);
    for (const Sample& s : samples_) {
        const double px = W / 10 * s.x;
        // The flip leaves x unchanged, so rect can be compared directly. With minX at 100, a dot
        // at 98.5 reaches only 99.5 and is skipped.
        if (px + 1 < rect.minX() || px - 1 > rect.maxX()) continue;
        canvas.fillEllipse({px - 1, H * s.y - 1, 2, 2});
    }
}
