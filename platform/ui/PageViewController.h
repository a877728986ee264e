#pragma once
#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/ViewController.h"

namespace ui {

// The phone's numbering.
enum class PageTransitionStyle { PageCurl = 0, Scroll = 1 };
enum class PageNavigationOrientation { Horizontal = 0, Vertical = 1 };
enum class PageSpineLocation { None = 0, Min = 1, Mid = 2, Max = 3 };
enum class PageNavigationDirection { Forward = 0, Reverse = 1 };

// Shows one page (a child controller) at a time, filling its view; pages change only through
// setViewControllers. Page curl: going forward, the old page folds away onto the spine and uncovers the new
// one; in reverse the new page unfolds from the spine over the old one. Scroll: the pages slide along the
// navigation orientation. A change made while another runs completes the running one at once.
class PageViewController : public ViewController {
public:
    explicit PageViewController(PageTransitionStyle style = PageTransitionStyle::Scroll,
                                PageNavigationOrientation orientation = PageNavigationOrientation::Horizontal,
                                PageSpineLocation spine = PageSpineLocation::Min);

    PageTransitionStyle transitionStyle() const { return style_; }
    PageNavigationOrientation navigationOrientation() const { return orientation_; }
    // Curl transitions fold about the spine (None for scrolling).
    PageSpineLocation spineLocation() const { return style_ == PageTransitionStyle::PageCurl ? spine_ : PageSpineLocation::None; }

    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return pages_; }
    // Only the first controller is shown (one page, one spine). `completion(finished)` runs when the change
    // is complete: after the animation, or at once without one.
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, PageNavigationDirection direction,
                            bool animated, std::function<void(bool finished)> completion = {});
    bool isTransitioning() const { return static_cast<bool>(pendingFinish_); }

    void loadView() override;

protected:
    std::vector<std::shared_ptr<ViewController>> childrenForAppearance() const override { return pages_; }

private:
    // The transform that folds a page of that width to `scale` about the spine.
    graphics::AffineTransform folded(double width, double height, double scale) const;

    PageTransitionStyle style_;
    PageNavigationOrientation orientation_;
    PageSpineLocation spine_;
    std::vector<std::shared_ptr<ViewController>> pages_;
    std::function<void()> pendingFinish_;
    unsigned generation_ = 0;
};

}  // namespace ui
