#pragma once
#include <cstddef>
#include <memory>
#include <vector>

#include "platform/foundation/Timer.h"
#include "platform/graphics/Transform3D.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/View.h"

namespace ui {

class Carousel;
class PanGestureRecognizer;
class TapGestureRecognizer;

// Where a carousel's items come from.
class CarouselDataSource {
public:
    virtual ~CarouselDataSource() = default;
    virtual std::size_t numberOfItemsInCarousel(Carousel& carousel) = 0;
    // The view of an item; `reusing` is a view the carousel no longer shows (null when it has none), to be
    // filled and returned, or replaced by a new one.
    virtual std::shared_ptr<View> viewForItemAtIndex(Carousel& carousel, std::size_t index,
                                                     std::shared_ptr<View> reusing) = 0;
};

class CarouselDelegate {
public:
    virtual ~CarouselDelegate() = default;
    // An item was tapped; the carousel's current item is still the one before the tap.
    virtual void carouselDidSelectItemAtIndex(Carousel& carousel, std::size_t index) {
        (void)carousel;
        (void)index;
    }
};

// A carousel: a horizontal strip of items, the current item flat in the middle, the others turned
// towards it on both sides, each further one a quarter item width beyond the last, nearer ones drawn above.
// The offset counts items; a drag follows the finger at one item width (the first item view's width) per
// item, a release decelerates on the process clock and ends on a whole item in a kScrollDuration ease-out.
// Views exist only for the items that fit the width and one more on each side; the others are handed back
// to the data source for reuse. A tap picks the front-most item under the finger and brings a side item to
// the middle. Main queue only.
class Carousel : public View {
public:
    static constexpr double kScrollDuration = 0.3;
    // Momentum keeps this share of itself per millisecond, as a scroll view's does.
    static constexpr double kDecelerationRate = 0.998;
    // Below this speed (items per second) momentum gives way to the settle onto a whole item.
    static constexpr double kMinimumVelocity = 0.5;
    // The side items' turn, the eye distance and where side items lie, in item widths.
    static constexpr double kTiltDegrees = 45;
    static constexpr double kPerspectiveDistance = 500;
    static constexpr double kFirstSideOffset = 0.75;
    static constexpr double kSpacing = 0.25;

    Carousel();
    explicit Carousel(const graphics::Rect& frame);
    ~Carousel() override;

    void setDataSource(std::weak_ptr<CarouselDataSource> dataSource) { dataSource_ = std::move(dataSource); }
    void setDelegate(std::weak_ptr<CarouselDelegate> delegate) { delegate_ = std::move(delegate); }

    // Asks the data source again for the count and every shown view; the offset stays where it can.
    void reloadData();
    std::size_t numberOfItems() const { return count_; }
    // The item nearest the middle; -1 without items.
    std::ptrdiff_t currentItemIndex() const;
    // Where the strip stands, in items (0 with the first item in the middle).
    double scrollOffset() const { return offset_; }
    // Brings the item to the middle (an index out of range: the nearest end); nothing without items.
    void scrollToItemAtIndex(std::ptrdiff_t index, bool animated);

    // The width of one item, from the item view's.
    double itemWidth() const { return itemWidth_; }
    // The view shown for an item, or null when it has none now.
    std::shared_ptr<View> itemViewAtIndex(std::size_t index) const;
    // The items that have views, in index order.
    std::vector<std::size_t> indexesForVisibleItems() const;
    // Views that left the strip and wait to be reused.
    std::size_t reusableViewCount() const { return pool_.size(); }

    bool isDragging() const { return dragging_; }
    // Moving after a release or towards an item.
    bool isScrolling() const { return motion_ != Motion::None; }

    // The 3D transform of an item `distance` items to the right of the middle (negative: left), for an
    // item `width` wide.
    static graphics::Transform3D itemTransform(double distance, double width);

    const std::shared_ptr<PanGestureRecognizer>& panGestureRecognizer() const { return pan_; }
    const std::shared_ptr<TapGestureRecognizer>& tapGestureRecognizer() const { return tap_; }

    void layoutSubviews() override;

private:
    enum class Motion { None, Decelerating, Animating };
    struct Item {
        std::size_t index;
        std::shared_ptr<View> container;  // carries the transform; the data source's view inside it
        std::shared_ptr<View> view;
    };

    void setUp();
    void handlePan(PanGestureRecognizer& pan);
    void handleTap(TapGestureRecognizer& tap);
    void setOffset(double offset);
    double clamped(double offset) const;
    void layOutItems();
    Item* find(std::size_t index);
    void load(std::size_t index);
    void recycle(Item& item);
    void placeItems();
    void startDeceleration(double velocity);
    void startAnimation(double target);
    void startTimer();
    void step();
    void stopMotion();
    // The item whose shown shape holds the point, front-most first; -1 when none.
    std::ptrdiff_t itemAtPoint(graphics::Point point) const;

    std::weak_ptr<CarouselDataSource> dataSource_;
    std::weak_ptr<CarouselDelegate> delegate_;
    std::shared_ptr<PanGestureRecognizer> pan_;
    std::shared_ptr<TapGestureRecognizer> tap_;
    std::shared_ptr<GestureRecognizerDelegate> panGate_;
    std::vector<Item> items_;
    std::vector<std::pair<std::shared_ptr<View>, std::shared_ptr<View>>> pool_;  // container, view
    std::size_t count_ = 0;
    double offset_ = 0;
    double itemWidth_ = 0;
    double dragStart_ = 0;
    bool dragging_ = false;
    Motion motion_ = Motion::None;
    std::shared_ptr<foundation::Timer> timer_;
    double velocity_ = 0;
    double lastStep_ = 0;
    double animationFrom_ = 0;
    double animationTo_ = 0;
    double animationStart_ = 0;
};

}  // namespace ui
