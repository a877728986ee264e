#pragma once
#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "app/statistics/graph/GraphDataObject.h"
#include "platform/graphics/Color.h"
#include "platform/ui/View.h"

using GraphDataObjects = std::vector<std::shared_ptr<const GraphDataObject>>;

// The horizontal mapping both line views share: the window's start at 0, its end just short of 10.
double graphUnitX(foundation::Date time, foundation::Date startDate, foundation::Date endDate);

// The mood line: the level of every entry in the date window, the spline trend through them and the band of
// its typical deviation, mapped over the view's whole width. Samples, both fits and the hundred evaluation
// positions are worked out when the points or the window are set, never while drawing; drawing reads the two
// graph settings of the application delegate.
class GraphLine : public ui::View {
public:
    static constexpr int kBasisCount = 14;
    static constexpr int kPositionCount = 100;

    struct Sample {
        double x = 0;     // where it is drawn
        double fitX = 0;  // where it enters the fits: an outside neighbour is kept within one unit of its edge
        double y = 0;
    };

    GraphLine(const graphics::Rect& frame, GraphDataObjects pointsArray, double minY, double maxY,
              foundation::Date startDate, foundation::Date endDate);

    const GraphDataObjects& pointsArray() const { return pointsArray_; }
    void setPointsArray(GraphDataObjects points);
    const graphics::Color& lineColor() const { return lineColor_; }
    void setLineColor(const graphics::Color& color) { lineColor_ = color; }
    double minPointY() const { return minPointY_; }
    void setMinPointY(double y) { minPointY_ = y; }
    double maxPointY() const { return maxPointY_; }
    void setMaxPointY(double y) { maxPointY_ = y; }
    foundation::Date startDate() const { return startDate_; }
    void setStartDate(foundation::Date date);
    foundation::Date endDate() const { return endDate_; }
    void setEndDate(foundation::Date date);

    // What the last computation left, in unit coordinates (x in [0, 10], y in [0, 1]).
    const std::vector<Sample>& samples() const { return samples_; }
    const std::array<double, kPositionCount>& positions() const { return positions_; }
    const std::array<double, kPositionCount>& trend() const { return trend_; }
    // The envelope after its smooth floor.
    const std::array<double, kPositionCount>& envelope() const { return envelope_; }
    // Fits made by every mood line of the process so far (each computation makes one pair).
    static std::size_t fitCount();

    void draw(graphics::Canvas& canvas, const graphics::Rect& rect) override;

private:
    void compute();

    GraphDataObjects pointsArray_;
    graphics::Color lineColor_ = graphics::Color::white();
    double minPointY_ = 0;
    double maxPointY_ = 0;
    foundation::Date startDate_;
    foundation::Date endDate_;
    std::vector<Sample> samples_;
    std::array<double, kPositionCount> positions_{};
    std::array<double, kPositionCount> trend_{};
    std::array<double, kPositionCount> envelope_{};
};
