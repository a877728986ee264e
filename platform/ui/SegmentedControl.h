#pragma once
#include <string>
#include <vector>

#include "platform/graphics/Image.h"
#include "platform/ui/Control.h"

namespace ui {

// Equal segments, each with a title or an image (setting one drops the other); a tap selects one
// (value-changed). Interface files give "segmentTitles" and "segmentImages" (image names) as arrays, one
// entry a segment. A momentary control shows no lasting
// selection. -1 (kNoSegment) selects none.
class SegmentedControl : public Control {
public:
    static constexpr long kNoSegment = -1;

    SegmentedControl();
    explicit SegmentedControl(const graphics::Rect& frame);
    explicit SegmentedControl(std::vector<std::string> titles);

    std::size_t numberOfSegments() const { return titles_.size(); }
    std::string titleForSegment(std::size_t index) const;
    void setTitle(std::string title, std::size_t index);
    graphics::Image imageForSegment(std::size_t index) const;
    void setImage(graphics::Image image, std::size_t index);
    // An index past the end appends.
    void insertSegment(std::string title, std::size_t index);
    void removeAllSegments();
    long selectedSegmentIndex() const { return selected_; }
    // Out of range selects none.
    void setSelectedSegmentIndex(long index);
    bool isMomentary() const { return momentary_; }
    void setMomentary(bool momentary) { momentary_ = momentary; }

    // The segment under a point of the bounds, or kNoSegment.
    long segmentAt(graphics::Point point) const;
    graphics::Rect rectForSegment(std::size_t index) const;

    void endTracking(const Touch* touch, const Event* event) override;
    graphics::Size sizeThatFits(graphics::Size size) const override;
    void draw(graphics::Canvas& canvas, const graphics::Rect& rect) override;

private:
    std::vector<std::string> titles_;
    std::vector<graphics::Image> images_;  // one per segment, null for a title
    long selected_ = kNoSegment;
    bool momentary_ = false;
};

// Page dots: a tap left or right of the current dot goes one page back or on (value-changed).
class PageControl : public Control {
public:
    static constexpr double kDotSize = 7;
    static constexpr double kDotPitch = 16;

    PageControl();
    explicit PageControl(const graphics::Rect& frame);

    long numberOfPages() const { return pages_; }
    void setNumberOfPages(long pages);
    long currentPage() const { return current_; }
    // Clamped to the pages.
    void setCurrentPage(long page);
    bool hidesForSinglePage() const { return hidesForSinglePage_; }
    void setHidesForSinglePage(bool hides);
    graphics::Color pageIndicatorTintColor() const { return dotColor_; }
    void setPageIndicatorTintColor(graphics::Color color) { dotColor_ = color; setNeedsDisplay(); }
    graphics::Color currentPageIndicatorTintColor() const { return currentColor_; }
    void setCurrentPageIndicatorTintColor(graphics::Color color) { currentColor_ = color; setNeedsDisplay(); }

    graphics::Size sizeForNumberOfPages(long pages) const;
    // The dot of a page in the bounds.
    graphics::Rect dotRect(long page) const;

    void endTracking(const Touch* touch, const Event* event) override;
    graphics::Size sizeThatFits(graphics::Size size) const override;
    void draw(graphics::Canvas& canvas, const graphics::Rect& rect) override;

private:
    void updateHidden();

    long pages_ = 0;
    long current_ = 0;
    bool hidesForSinglePage_ = false;
    graphics::Color dotColor_ = graphics::Color(1, 1, 1, 0.2);
    graphics::Color currentColor_ = graphics::Color::white();
};

}  // namespace ui
