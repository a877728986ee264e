#pragma once
#include <cstdint>
#include <memory>

#include "app/statistics/graph/GraphScrollableArea.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/View.h"

class GraphView;

// What the graph tells its owner (the graph screen): both optional.
class GraphViewDelegate {
public:
    virtual ~GraphViewDelegate() = default;
    // A redraw of the surface begins, or a drag has ended beyond an end whose window can move.
    virtual void graphViewWillUpdate(GraphView& view) { (void)view; }
    // A redraw has ended, or a window move was refused at the end of the range.
    virtual void graphViewDidUpdate(GraphView& view) { (void)view; }
};

// The graph as the screen sees it: a rounded horizontal scroll view over the drawing surface, a zoom label
// that shows while the user pinches, and a drop shadow. It sizes the scroll content to the surface, scrolls
// to the newest days after the first drawing and turns a drag past either end into a move of the window.
class GraphView : public ui::View, public GraphScrollableViewDelegate, public ui::ScrollViewDelegate {
public:
    // The entries in ascending date order, at most seven tags, a first and a last date at least ten whole
    // days apart. The graph is complete and drawn once this returns; the delegate has heard both messages.
    static std::shared_ptr<GraphView> initWithFrame(const graphics::Rect& frame, GraphDataObjects objectsArray,
                                                    GraphTags tagsArray, foundation::Date startDate,
                                                    foundation::Date endDate, std::weak_ptr<GraphViewDelegate> delegate);
    ~GraphView() override;

    void updateTags(GraphTags tags);
    // Shows the surface's right-hand end without animation.
    void scrollToRecentObjects();

    const std::shared_ptr<ui::ScrollView>& graphScrollView() const { return graphScrollView_; }
    const std::shared_ptr<GraphScrollableArea>& graphScrollableView() const { return graphScrollableView_; }
    const std::shared_ptr<ui::Label>& zoomRateLabel() const { return zoomRateLabel_; }
    const GraphTags& tagsArray() const { return tagsArray_; }
    int64_t numberOfDays() const { return numberOfDays_; }
    bool isGraphViewInialized() const { return isGraphViewInialized_; }
    std::shared_ptr<GraphViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<GraphViewDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<ui::Layer>& shadowLayer() const { return shadowLayer_; }

    // The direction of the last drag, kept once for the whole process: -1 beyond the left end, 1 beyond the
    // right end, 0 otherwise. Tests start from 0.
    static int dragDirection();
    static void resetDragDirection();

    // GraphScrollableViewDelegate.
    void graphScrollableViewWillUpdateFrame(GraphScrollableArea& view, const graphics::Rect& frame) override;
    void graphScrollableViewDidChangeZoomRate(GraphScrollableArea& view, int64_t rate) override;
    void graphScrollableViewDidStartUpdateZoomRate(GraphScrollableArea& view) override;
    void graphScrollableViewDidEndUpdateZoomRate(GraphScrollableArea& view) override;
    void graphScrollableViewDidStartRedraw(GraphScrollableArea& view) override;
    void graphScrollableViewDidEndRedraw(GraphScrollableArea& view) override;

    // ScrollViewDelegate.
    void scrollViewDidEndDragging(ui::ScrollView& scrollView, bool willDecelerate) override;
    void scrollViewDidEndDecelerating(ui::ScrollView& scrollView) override;

    explicit GraphView(const graphics::Rect& frame);

private:
    void addGraphScrollView();
    void addGraphScrollableViewWithObjectsArray(GraphDataObjects objects, GraphTags tags, foundation::Date startDate,
                                                foundation::Date endDate);
    void addZoomRateLabel();
    void updateShadowLayer();

    std::shared_ptr<ui::ScrollView> graphScrollView_;
    std::shared_ptr<GraphScrollableArea> graphScrollableView_;
    std::shared_ptr<ui::Label> zoomRateLabel_;
    std::shared_ptr<ui::Layer> shadowLayer_;
    GraphTags tagsArray_;
    int64_t numberOfDays_ = 0;
    std::weak_ptr<GraphViewDelegate> delegate_;
    bool isGraphViewInialized_ = false;
};

// The graph's bold font: "HelveticaNeue-Bold" at the size.
graphics::Font defaultGraphBoldFontWithSize(double size);
