/*
 * Builds the scrollable graph and mediates between three parties: the scroll view, the drawing
 * surface inside it and the owner's delegate. The surface reports its frame, zoom and redraws
 * here, and these reports become the content size, the label's text and fades, and messages to the
 * owner. Scroll events go the other way: the end of a drag records a direction, and the end of the
 * deceleration uses it to ask the surface for a neighbouring window. Setup order matters, because
 * the surface's callbacks use the scroll view and the label without null checks.
 */
#include "app/statistics/graph/GraphView.h"

#include <algorithm>

#include "app/core/MoodAppDelegate.h"
#include "app/core/support/MoodDateHelpers.h"
#include "app/statistics/graph/GraphDeviceTables.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Renderer.h"

using graphics::Rect;

namespace {

// Written when a drag ends and read when the deceleration ends. All graph views share this one
// value, and it keeps its last direction until the next drag ends or it is reset.
int processDragDirection = 0;

// The background tile: the device's image, or with gradient colours on, the three colours over its size
// (the scroll frame's when the image is missing).
graphics::Image backgroundTile() {
    // The plain image is also the fallback when there is no app delegate or no valid bitmap
    // context, and it may itself be empty.
    const graphics::Image image = ui::imageNamed(MoodGraphBackgroundImageNameForDevice());
    auto delegate = MoodAppDelegate::sharedDelegate();
    if (!delegate || !delegate->gradientColorEnabled()) return image;
    const graphics::Size size = image ? image.size() : MoodGraphScrollFrameForDevice().size;
    auto gradient = std::make_shared<ui::GradientLayer>();
    // The layer is 10 taller than the bitmap it is rendered into, so its last strip is cut off.
    gradient->setFrame({0, 0, size.width, size.height + 10});
    gradient->setColors({delegate->fromColor(), delegate->middleColor(), delegate->toColor()});
    graphics::BitmapContext context(size, ui::Screen::main().scale());
    if (!context.isValid()) return image;
    ui::renderLayer(*gradient, context.canvas());
    return context.image();
}

}  // namespace

graphics::Font defaultGraphBoldFontWithSize(double size) { return graphics::Font::named("HelveticaNeue-Bold", size); }

GraphView::GraphView(const Rect& frame) : View(frame) {}

// The surface holds a plain pointer to this view and is handed out as a shared pointer, so it can
// outlive the view. Clearing the pointer keeps it from calling a destroyed object.
GraphView::~GraphView() {
    if (graphScrollableView_) graphScrollableView_->setDelegate(nullptr);
}

std::shared_ptr<GraphView> GraphView::initWithFrame(const Rect& frame, GraphDataObjects objectsArray,
                                                    GraphTags tagsArray, foundation::Date startDate,
                                                    foundation::Date endDate, std::weak_ptr<GraphViewDelegate> delegate) {
    // The view must already be owned by a shared pointer here, because addGraphScrollView() takes
    // a shared reference to it for the scroll view's delegate. That is why the setup is not in the
    // constructor.
    auto view = std::make_shared<GraphView>(frame);
    view->setBackgroundColor(std::nullopt);
    view->setOpaque(false);
    view->delegate_ = std::move(delegate);
    view->numberOfDays_ = daysBetweenDateOne(startDate, endDate);
    view->addGraphScrollView();
    // Copied first, since the next call moves the tags into the surface.
    view->tagsArray_ = tagsArray;
    view->addGraphScrollableViewWithObjectsArray(std::move(objectsArray), std::move(tagsArray), startDate, endDate);
    view->addZoomRateLabel();
    // The label has to exist by now: a zoom rate report writes its text straight into it.
    view->graphScrollableView_->setZoomRate(view->numberOfDays_);
    view->graphScrollView_->setShowsHorizontalScrollIndicator(false);
    view->graphScrollView_->setShowsVerticalScrollIndicator(false);
    view->graphScrollView_->layer()->setCornerRadius(4);
    view->updateShadowLayer();
    // Comes last because the end of the first redraw scrolls to the newest days, which needs the
    // finished scroll view and surface.
    view->graphScrollableView_->reload();
    return view;
}

void GraphView::addGraphScrollView() {
    graphScrollView_ = std::make_shared<ui::ScrollView>(MoodGraphScrollFrameForDevice());
    graphScrollView_->setDelegate(std::static_pointer_cast<ui::ScrollViewDelegate>(sharedAs<GraphView>()));
    graphScrollView_->setBackgroundPatternImage(backgroundTile());
    graphScrollView_->setUserInteractionEnabled(true);
    addSubview(graphScrollView_);
}

void GraphView::addGraphScrollableViewWithObjectsArray(GraphDataObjects objects, GraphTags tags,
                                                       foundation::Date startDate, foundation::Date endDate) {
    // Passing this makes the view the surface's delegate without ownership, so the two do not keep
    // each other alive.
    graphScrollableView_ =
        std::make_shared<GraphScrollableArea>(std::move(objects), std::move(tags), startDate, endDate, this);
    graphScrollableView_->setBackgroundColor(std::nullopt);
    graphScrollView_->addSubview(graphScrollableView_);
}

void GraphView::addZoomRateLabel() {
    zoomRateLabel_ = std::make_shared<ui::Label>(MoodGraphZoomLabelFrameForDevice());
    zoomRateLabel_->setBackgroundColor(std::nullopt);
    zoomRateLabel_->setTextColor(graphics::Color::white());
    zoomRateLabel_->setFont(defaultGraphBoldFontWithSize(18));
    zoomRateLabel_->setTextAlignment(graphics::TextAlignment::Center);
    // The label starts out invisible; the zoom callbacks fade it in and out.
    zoomRateLabel_->setAlpha(0);
    insertSubviewAbove(zoomRateLabel_, graphScrollView_.get());
}

void GraphView::updateShadowLayer() {
    shadowLayer_ = std::make_shared<ui::Layer>();
    const Rect area = bounds();
    shadowLayer_->setFrame(area);
    // The layer is given no content of its own, so the shadow takes its shape from this path.
    // Index 0 then places it beneath the other sublayers.
    shadowLayer_->setShadowPath(graphics::Path::roundedRect(area, 4));
    shadowLayer_->setShadowColor(graphics::Color::black());
    shadowLayer_->setShadowOpacity(static_cast<float>(0.4));
    shadowLayer_->setShadowOffset({0, 2.5});
    shadowLayer_->setShadowRadius(2);
    layer()->insertSublayer(shadowLayer_, 0);
}

void GraphView::updateTags(GraphTags tags) {
    tagsArray_ = tags;
    graphScrollableView_->updateTags(std::move(tags));
}

void GraphView::scrollToRecentObjects() {
    // The right edge of the newest days shows, also where they are wider than the scroll view.
    const Rect recent = graphScrollableView_->recentObjectsVisibleRect();
    const double width = graphScrollView_->bounds().size.width;
    // With the newest days ending at 900 and a scroll view 300 wide, the offset is 600, provided
    // the limits allow it. Days ending before 300 would give a negative offset, which the clamp
    // raises to the minimum.
    const double limit = graphScrollView_->maximumContentOffset().x;
    const double x = std::clamp(recent.maxX() - width, graphScrollView_->minimumContentOffset().x, limit);
    graphScrollView_->setContentOffset({x, 0});
}

int GraphView::dragDirection() { return processDragDirection; }
void GraphView::resetDragDirection() { processDragDirection = 0; }

void GraphView::graphScrollableViewWillUpdateFrame(GraphScrollableArea&, const Rect& frame) {
    // The drag handlers compare offsets with this content size, so it has to follow the surface's
    // width for the right end to be recognised.
    graphScrollView_->setContentSize(frame.size);
}

void GraphView::graphScrollableViewDidChangeZoomRate(GraphScrollableArea&, int64_t rate) {
    zoomRateLabel_->setText(std::to_string(rate) + " days");
}

void GraphView::graphScrollableViewDidStartUpdateZoomRate(GraphScrollableArea&) {
    // The closure holds its own reference to the label, so it does not depend on this view staying
    // alive.
    auto label = zoomRateLabel_;
    ui::animate(0.5, [label] { label->setAlpha(1); });
}

void GraphView::graphScrollableViewDidEndUpdateZoomRate(GraphScrollableArea&) {
    auto label = zoomRateLabel_;
    ui::animate(0.5, [label] { label->setAlpha(0); });
}

void GraphView::graphScrollableViewDidStartRedraw(GraphScrollableArea&) {
    if (auto d = delegate()) d->graphViewWillUpdate(*this);
}

void GraphView::graphScrollableViewDidEndRedraw(GraphScrollableArea&) {
    // Only the first completed redraw scrolls; later ones leave the user's position alone. The
    // owner is told after the scroll, so it finds the graph in place.
    if (!isGraphViewInialized_) {
        scrollToRecentObjects();
        isGraphViewInialized_ = true;
    }
    if (auto d = delegate()) d->graphViewDidUpdate(*this);
}

void GraphView::scrollViewDidEndDragging(ui::ScrollView& scrollView, bool willDecelerate) {
    processDragDirection = 0;
    // A drag without deceleration leaves the direction at 0, even if it ended beyond an edge.
    if (!willDecelerate) return;
    const double x = scrollView.contentOffset().x;
    if (x < 0) {
        processDragDirection = -1;
        // Tells the owner early that an update is coming; the window itself moves only once the
        // deceleration has ended.
        if (graphScrollableView_->canMoveLeft()) graphScrollableViewDidStartRedraw(*graphScrollableView_);
    } else if (x + scrollView.bounds().size.width > scrollView.contentSize().width) {
        processDragDirection = 1;
        if (graphScrollableView_->canMoveRight()) graphScrollableViewDidStartRedraw(*graphScrollableView_);
    }
}

void GraphView::scrollViewDidEndDecelerating(ui::ScrollView& scrollView) {
    const double x = scrollView.contentOffset().x;
    const double width = scrollView.bounds().size.width;
    // Coming to rest exactly on the left edge counts too, even without a drag beyond it. The
    // content width is read again after the move, since a redraw may have resized the surface.
    if (processDragDirection == -1 || x == 0) {
        // The user stays at the join: the old window's start is the new one's right end.
        if (graphScrollableView_->tryMoveLeft())
            scrollView.setContentOffset({scrollView.contentSize().width - width, 0});
    } else if (processDragDirection == 1 || x == scrollView.contentSize().width - width) {
        // The mirror case: after a move to the right, the new window is shown from its left end. A
        // refused move leaves the offset unchanged.
        if (graphScrollableView_->tryMoveRight()) scrollView.scrollRectToVisible({0, 0, 1, 1}, false);
    }
}
