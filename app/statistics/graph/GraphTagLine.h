#pragma once
#include <vector>

#include "app/statistics/graph/GraphDataObject.h"
#include "platform/graphics/Color.h"
#include "platform/ui/View.h"

// The values of one numeric tag over the date window, scaled on their own: the largest at 95 % of the height,
// anything up to a tenth of it on the floor at 5 %. Positions are worked out when the points or the window
// are set; drawing strokes only the points of the part being drawn and one beyond it on each side.
class GraphTagLine : public ui::View {
public:
    GraphTagLine(const graphics::Rect& frame, std::vector<GraphDataPoint> pointsArray, foundation::Date startDate,
                 foundation::Date endDate, const graphics::Color& color);

    const std::vector<GraphDataPoint>& pointsArray() const { return pointsArray_; }
    void setPointsArray(std::vector<GraphDataPoint> points);
    const graphics::Color& lineColor() const { return lineColor_; }
    void setLineColor(const graphics::Color& color);
    foundation::Date startDate() const { return startDate_; }
    void setStartDate(foundation::Date date);
    foundation::Date endDate() const { return endDate_; }
    void setEndDate(foundation::Date date);

    // Unit positions (x in [0, 10], y in [0.05, 0.95]) in array order.
    const std::vector<graphics::Point>& unitPoints() const { return unitPoints_; }

    void draw(graphics::Canvas& canvas, const graphics::Rect& rect) override;

private:
    void compute();

    std::vector<GraphDataPoint> pointsArray_;
    foundation::Date startDate_;
    foundation::Date endDate_;
    graphics::Color lineColor_;
    std::vector<graphics::Point> unitPoints_;
};
