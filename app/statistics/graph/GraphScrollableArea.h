#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/statistics/graph/GraphDataObject.h"
#include "app/statistics/graph/GraphLine.h"
#include "app/statistics/graph/GraphTagLine.h"
#include "app/statistics/graph/MoodThirdValue.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Regex.h"
#include "platform/graphics/AttributedString.h"
#include "platform/graphics/Font.h"
#include "platform/ui/PinchGestureRecognizer.h"
#include "platform/ui/View.h"

class GraphScrollableArea;
using GraphTags = std::vector<std::shared_ptr<MoodThirdValue>>;

// What the drawing surface tells the graph view. Only willUpdateFrame must be answered.
class GraphScrollableViewDelegate {
public:
    virtual ~GraphScrollableViewDelegate() = default;
    // During a reload, before the surface takes its new frame.
    virtual void graphScrollableViewWillUpdateFrame(GraphScrollableArea& view, const graphics::Rect& frame) = 0;
    // At every pinch event, with the proposed rate.
    virtual void graphScrollableViewDidChangeZoomRate(GraphScrollableArea& view, int64_t rate) {
        (void)view;
        (void)rate;
    }
    virtual void graphScrollableViewDidStartUpdateZoomRate(GraphScrollableArea& view) { (void)view; }
    virtual void graphScrollableViewDidEndUpdateZoomRate(GraphScrollableArea& view) { (void)view; }
    virtual void graphScrollableViewDidStartRedraw(GraphScrollableArea& view) { (void)view; }
    // A reload has ended, or a window move was refused because the window already touches that end.
    virtual void graphScrollableViewDidEndRedraw(GraphScrollableArea& view) { (void)view; }
};

// The graph's wide drawing surface: a day axis whose zoom rate is the number of days across the device's
// graph width, and a sliding date window (the surface is at most 3000 points wide, so a long diary at a close
// zoom shows one window at a time). Every reload recomputes size and window, replaces its mood line and tag
// lines, and lays out its grid; the drawing pass only paints what the reload laid out.
class GraphScrollableArea : public ui::View {
public:
    static constexpr double kMaximumWidth = 3000;
    static constexpr std::size_t kMaximumTagLines = 7;

    // The delegate (the graph view) must outlive the surface or clear itself with setDelegate(nullptr).
    GraphScrollableArea(GraphDataObjects objectsArray, GraphTags tagsArray, foundation::Date startDate,
                        foundation::Date endDate, GraphScrollableViewDelegate* delegate);
    ~GraphScrollableArea() override;

    // Stored only when minimumZoomRate <= rate <= maximumZoomRate (as floats).
    void setZoomRate(int64_t rate);
    bool isZoomRateValid(int64_t rate) const;
    int64_t zoomRate() const { return zoomRate_; }
    int64_t newZoomRate() const { return newZoomRate_; }
    float minimumZoomRate() const { return minimumZoomRate_; }
    float maximumZoomRate() const { return maximumZoomRate_; }
    float dayIntervalWidth() const { return dayIntervalWidth_; }
    int64_t numberOfDays() const { return numberOfDays_; }

    void reload();
    void updateTags(GraphTags tags);
    // Move the window one step and reload; whether the window moved.
    bool tryMoveLeft();
    bool tryMoveRight();
    // Whether the matching move would move the window; nothing changes.
    bool canMoveLeft() const;
    bool canMoveRight() const;
    // The right-hand end of the surface, where the newest days are.
    graphics::Rect recentObjectsVisibleRect() const;
    graphics::Point pointForValue(double value, float atDayNumber) const;

    graphics::Rect frameForCurrentZoomRate();
    graphics::Size newSizeForCurrentZoomRate();
    int64_t numberOfDaysInWidth(double width) const;
    void recalculateStartDate();
    void removeOldSubviews();
    // The tag is matched as "#name:number unit", name and unit taken literally; without a unit the number
    // must not run on into a unit, digit, "." or ",". Null for a name the pattern cannot hold.
    static std::optional<foundation::Regex> tagPattern(const MoodThirdValue& tag);

    const GraphDataObjects& objectsArray() const { return objectsArray_; }
    const GraphTags& tagsArray() const { return tagsArray_; }
    const std::shared_ptr<GraphLine>& objectsLine() const { return objectsLine_; }
    const std::vector<std::shared_ptr<GraphTagLine>>& tagsLines() const { return tagsLines_; }
    foundation::Date minimumDate() const { return minimumDate_; }
    foundation::Date maximumDate() const { return maximumDate_; }
    foundation::Date startDate() const { return startDate_; }
    foundation::Date endDate() const { return endDate_; }
    int64_t startUNIXDate() const { return startUNIXDate_; }
    int64_t endUNIXDate() const { return endUNIXDate_; }
    void setEndUNIXDate(int64_t seconds) { endUNIXDate_ = seconds; }
    GraphScrollableViewDelegate* delegate() const { return delegate_; }
    void setDelegate(GraphScrollableViewDelegate* delegate) { delegate_ = delegate; }
    const std::shared_ptr<ui::PinchGestureRecognizer>& pinchRecognizer() const { return pinch_; }
    double minimalXForDateLabels() const { return minimalXForDateLabels_; }
    double maximalXForDateLabels() const { return maximalXForDateLabels_; }

    // The line colours by tag position.
    static graphics::Color tagColor(std::size_t position);

    // The grid as the last reload laid it out.
    struct GridText {
        graphics::AttributedString text;
        graphics::Rect rect;
    };
    struct GridLayout {
        int kind = 1;  // 1 weeks, 2 months, 3 quarters, 4 years
        std::vector<foundation::Date> dates;
        std::vector<double> lineXs;
        std::vector<GridText> corners;  // start, end
        std::vector<GridText> labels;   // accepted grid labels, left to right
        double minimalX = 0, maximalX = 0;
    };
    const GridLayout& gridLayout() const { return grid_; }
    // The grid date after `date` for the kind (1 week, 2 month, 3 quarter, 4 year; val 0: the grid date of
    // `date` itself); none for any other kind.
    static std::optional<foundation::Date> nextDate(foundation::Date date, int interval, int64_t val);
    // The three kept formatters of the period labels ("MMMM", "QQQ", "yyyy"), made on first use.
    const foundation::DateFormatter& MonthFormatter();
    const foundation::DateFormatter& QuartelFormatter();
    const foundation::DateFormatter& YearFormatter();
    // The system font of 12 points, 14 on the 667- and 736-point phones.
    static graphics::Font baseFont();

    // Process-wide counts, for tests and benchmarks: tag patterns compiled and grids laid out.
    static std::size_t patternCompilations();
    static std::size_t gridLayouts();

    void draw(graphics::Canvas& canvas, const graphics::Rect& rect) override;

private:
    void userDidUsePinchGesture(ui::PinchGestureRecognizer& pinch);
    void correctNewZoomScale();
    void reloadWithStartDay();
    void layOutGrid();
    int64_t effectiveZoomRate() const;
    // The window move of tryMoveLeft/Right without the reload: the new end, or none (NO at once, case 1).
    struct Move {
        bool atEnd = false;  // the window already touches that end
        bool moves = false;
        foundation::Date end;
    };
    Move leftMove() const;
    Move rightMove() const;
    bool applyMove(const Move& move);
    // The text as a grid label, centred in the rectangle, when its centred place lies inside the free band
    // between the corner labels: the rectangle; else the zero rectangle and nothing is kept.
    graphics::Rect drawString(const std::string& text, const graphics::Rect& rect, const graphics::Font& font,
                              const graphics::Color& color);
    static graphics::Rect rectFilledByString(const std::string& text, const graphics::Rect& rect,
                                             const graphics::Font& font);
    const foundation::DateFormatter& mediumFormatter();

    GraphDataObjects objectsArray_;
    GraphTags tagsArray_;
    std::shared_ptr<GraphLine> objectsLine_;
    std::vector<std::shared_ptr<GraphTagLine>> tagsLines_;
    foundation::Date minimumDate_, maximumDate_, startDate_, endDate_;
    int64_t startUNIXDate_ = 0, endUNIXDate_ = 0;
    int64_t numberOfDays_ = 0;
    int64_t zoomRate_ = 0;
    int64_t newZoomRate_ = 0;
    float minimumZoomRate_ = 10;
    float maximumZoomRate_ = 0;
    float dayIntervalWidth_ = 0;
    GraphScrollableViewDelegate* delegate_ = nullptr;
    std::shared_ptr<ui::PinchGestureRecognizer> pinch_;
    double minimalXForDateLabels_ = 0, maximalXForDateLabels_ = 0;
    std::optional<foundation::DateFormatter> monthFormatter_, quarterFormatter_, yearFormatter_, mediumFormatter_;
    GridLayout grid_;
};
