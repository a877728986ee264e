/*
 * Draws a list of mood levels as a filled disc. The list is split into equal slices in order, with
 * neighbouring equal levels merged, or in average mode the whole disc takes one colour. Both
 * setters just store their value and request a redraw; draw() works everything out afresh.
 */
#include "app/history/MoodCircleView.h"

#include <cmath>

#include "app/core/support/MoodLevelsPresentation.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/Path.h"

MoodCircleView::MoodCircleView(const graphics::Rect& frame) : View(frame) {}

void MoodCircleView::setMoodArray(std::vector<int64_t> levels) {
    moodArray_ = std::move(levels);
    setNeedsDisplay();
}

void MoodCircleView::setAverageCircle(bool average) {
    averageCircle_ = average;
    setNeedsDisplay();
}

float MoodCircleView::radians(double degrees) { return static_cast<float>(degrees * M_PI / 180.0); }

void MoodCircleView::draw(graphics::Canvas& canvas, const graphics::Rect& rect) {
    View::draw(canvas, rect);
    canvas.setLineWidth(0);
    canvas.setShouldAntialias(false);
    const graphics::Point center{frame().size.width / 2, frame().size.height / 2};
    const double radius = frame().size.width / 2;
    const std::size_t n = moodArray_.size();
    // Also keeps the divisions by n below away from zero.
    if (n == 0) return;
    const auto levels = MoodLevelsPresentation::defaultMoodLevels();
    auto fillArc = [&](double startDegrees, double endDegrees, const graphics::Color& color) {
        graphics::Path path;
        // Starting at the centre turns the filled arc into a pie slice.
        path.moveTo(center);
        path.addArc(center, radius, radians(startDegrees), radians(endDegrees), false);
        canvas.setFillColor(color);
        canvas.fillPath(path);
    };
    if (averageCircle_) {
        int64_t sum = 0;
        for (int64_t level : moodArray_) sum += level;
        // Integer division drops the fraction: levels 3, 4 and 4 give 11 / 3 = 3.
        const int64_t mean = sum / static_cast<int64_t>(n);
        fillArc(0, 360, levels->interpolatedColorForMoodLevel(static_cast<double>(mean)));
        return;
    }
    const double slice = 360.0 / static_cast<double>(n);
    for (std::size_t k = 0; k < n;) {
        // Extends the slice over equal neighbours. Levels 2, 2, 5, 2 have slices of 90 degrees and
        // draw 0 to 180, 180 to 270 and 270 to 360; the last run is not joined to the first.
        std::size_t last = k;
        while (last + 1 < n && moodArray_[last + 1] == moodArray_[k]) ++last;
        const auto presentation = levels->presentationForMoodLevel(moodArray_[k]);
        // A level without a presentation is still drawn, in mid grey, so the other slices keep
        // their places.
        const graphics::Color color = presentation ? presentation->baseColor() : graphics::Color::gray(0.5);
        fillArc(slice * static_cast<double>(k), slice * static_cast<double>(last + 1), color);
        k = last + 1;
    }
}
