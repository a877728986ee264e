#pragma once
#include <memory>

#include "platform/foundation/Timer.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/View.h"

namespace ui {

class ScrollView;

// What a scroll view tells its owner, all on the main queue. Every call has an empty default.
class ScrollViewDelegate {
public:
    virtual ~ScrollViewDelegate() = default;
    // After every change of the content offset (dragging, decelerating, animating, or from code).
    virtual void scrollViewDidScroll(ScrollView& scrollView) { (void)scrollView; }
    virtual void scrollViewWillBeginDragging(ScrollView& scrollView) { (void)scrollView; }
    // The finger lifted; `willDecelerate` tells whether the content goes on moving (momentum, bounce, page).
    virtual void scrollViewDidEndDragging(ScrollView& scrollView, bool willDecelerate) {
        (void)scrollView;
        (void)willDecelerate;
    }
    virtual void scrollViewWillBeginDecelerating(ScrollView& scrollView) { (void)scrollView; }
    virtual void scrollViewDidEndDecelerating(ScrollView& scrollView) { (void)scrollView; }
    // An animated setContentOffset or scrollRectToVisible has arrived.
    virtual void scrollViewDidEndScrollingAnimation(ScrollView& scrollView) { (void)scrollView; }
};

// A view whose bounds' origin (the content offset) moves over a larger content. A pan recogniser on the view
// drags the content; when the pan begins, the view that the finger touched inside the content gets
// touchesCancelled (a button in a list does not fire when the list is scrolled). After the finger lifts,
// the content decelerates on the process clock, springs back when it was pulled past an edge, or settles on
// a page when paging is on. Offsets are in the view's coordinates, so a scroll view turned by a transform
// follows the finger in its own axes.
class ScrollView : public View {
public:
    // The phone's normal deceleration: the velocity keeps this share of itself per millisecond.
    static constexpr double kDecelerationRate = 0.998;
    static constexpr double kDecelerationRateNormal = kDecelerationRate;
    // A quicker stop, for columns that snap to their sections.
    static constexpr double kDecelerationRateFast = 0.99;
    // Below this speed (points per second) the content stops.
    static constexpr double kMinimumVelocity = 10;
    // Duration of animated offsets, spring-backs and page settling.
    static constexpr double kAnimationDuration = 0.3;
    // Scroll indicators: bars along the right and bottom edges that show while the content moves and fade
    // out over kIndicatorFadeDuration once it has rested for kIndicatorFadeDelay.
    static constexpr double kIndicatorThickness = 3;
    static constexpr double kIndicatorInset = 2;
    static constexpr double kIndicatorMinimumLength = 36;
    static constexpr double kIndicatorFadeDelay = 0.5;
    static constexpr double kIndicatorFadeDuration = 0.25;

    ScrollView();
    explicit ScrollView(const graphics::Rect& frame);
    ~ScrollView() override;

    graphics::Size contentSize() const { return contentSize_; }
    void setContentSize(graphics::Size size);
    graphics::Point contentOffset() const { return bounds().origin; }
    // Stops any movement under way; the offset may lie outside the limits (the phone allows it from code).
    void setContentOffset(graphics::Point offset);
    // Animated: moves there over kAnimationDuration, with didScroll on each frame, then
    // scrollViewDidEndScrollingAnimation.
    void setContentOffset(graphics::Point offset, bool animated);
    // Extra room around the content that scrolling can reach.
    graphics::EdgeInsets contentInset() const { return contentInset_; }
    void setContentInset(graphics::EdgeInsets insets);
    // Scrolls by the least amount that shows the rectangle (content coordinates), within the limits.
    void scrollRectToVisible(const graphics::Rect& rect, bool animated);

    // The offsets that scrolling rests within: -inset up to content + inset - bounds (never below the first).
    graphics::Point minimumContentOffset() const;
    graphics::Point maximumContentOffset() const;

    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool enabled);
    // The share of its velocity the content keeps per millisecond after the finger lifts.
    double decelerationRate() const { return decelerationRate_; }
    void setDecelerationRate(double rate) { decelerationRate_ = rate; }
    bool isPagingEnabled() const { return pagingEnabled_; }
    void setPagingEnabled(bool enabled) { pagingEnabled_ = enabled; }
    // Whether dragging may pull the content past its edges (it springs back afterwards).
    bool bounces() const { return bounces_; }
    void setBounces(bool bounces) { bounces_ = bounces; }
    // Allow moving along an axis even when the content is not larger than the view along it.
    bool alwaysBounceVertical() const { return alwaysBounceVertical_; }
    void setAlwaysBounceVertical(bool always) { alwaysBounceVertical_ = always; }
    bool alwaysBounceHorizontal() const { return alwaysBounceHorizontal_; }
    void setAlwaysBounceHorizontal(bool always) { alwaysBounceHorizontal_ = always; }
    bool showsVerticalScrollIndicator() const { return showsVertical_; }
    void setShowsVerticalScrollIndicator(bool shows);
    bool showsHorizontalScrollIndicator() const { return showsHorizontal_; }
    void setShowsHorizontalScrollIndicator(bool shows);
    // The indicator bars (views of this scroll view once it has first scrolled; null before). A bar that does
    // not show has alpha 0.
    std::shared_ptr<View> verticalScrollIndicator() const { return indicators_[0]; }
    std::shared_ptr<View> horizontalScrollIndicator() const { return indicators_[1]; }

    // The finger is moving the content.
    bool isDragging() const { return dragging_; }
    // The content moves on after the finger lifted (momentum, spring-back, paging).
    bool isDecelerating() const { return decelerating_; }

    void setDelegate(std::weak_ptr<ScrollViewDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<ScrollViewDelegate> delegate() const { return delegate_.lock(); }

    const std::shared_ptr<PanGestureRecognizer>& panGestureRecognizer() const { return pan_; }

protected:
    // After every change of the offset, before the delegate hears of it (a table lays out its rows here).
    virtual void contentOffsetDidChange() {}
    // Whether a drag may start scrolling; by default when there is something to scroll.
    virtual bool panShouldBegin(PanGestureRecognizer& pan);
    bool canScrollHorizontally() const;
    bool canScrollVertically() const;

private:
    enum class Motion { None, Decelerating, Animating };

    void setUp();
    void handlePan(PanGestureRecognizer& pan);
    void applyOffset(graphics::Point offset);
    graphics::Point clamped(graphics::Point offset) const;
    // Dragging past an edge moves the content half as far as the finger.
    graphics::Point rubberBanded(graphics::Point offset) const;
    void endDragging(graphics::Point velocity);
    graphics::Point pageTarget(graphics::Point velocity) const;
    void startDeceleration(graphics::Point velocity);
    void startAnimation(graphics::Point target, bool decelerating);
    void step();
    void stopMotion();
    void finishMotion();
    void showIndicators();
    void placeIndicators();
    void fadeIndicators();

    std::shared_ptr<View> indicators_[2];  // vertical, horizontal
    std::shared_ptr<PanGestureRecognizer> pan_;
    std::shared_ptr<GestureRecognizerDelegate> panGate_;
    std::weak_ptr<ScrollViewDelegate> delegate_;
    graphics::Size contentSize_;
    graphics::EdgeInsets contentInset_;
    graphics::Point dragStartOffset_;
    std::shared_ptr<foundation::Timer> timer_;
    Motion motion_ = Motion::None;
    graphics::Point velocity_;
    graphics::Point animationFrom_;
    graphics::Point animationTo_;
    double animationStart_ = 0;
    double lastStep_ = 0;
    double decelerationRate_ = kDecelerationRateNormal;
    bool scrollEnabled_ = true;
    bool pagingEnabled_ = false;
    bool bounces_ = true;
    bool alwaysBounceVertical_ = false;
    bool alwaysBounceHorizontal_ = false;
    bool showsVertical_ = true;
    bool showsHorizontal_ = true;
    bool dragging_ = false;
    bool decelerating_ = false;
};

}  // namespace ui
