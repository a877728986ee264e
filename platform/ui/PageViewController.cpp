/*
 * Swaps one child page for another, with or without an animation. A change first completes the one
 * still running, then starts the parent and appearance calls, puts the new view in place and
 * builds a closing step that ends those calls and takes the old view out. Without animation that
 * step runs at once; otherwise it is kept in pendingFinish_ until the animation ends or a later
 * change runs it early. pages_ already names the new page while the old one is still on screen.
 */
#include "platform/ui/PageViewController.h"

#include "platform/ui/Animation.h"

namespace ui {

namespace {
// A fold never reaches zero: a singular transform would draw nothing and map no points.
constexpr double kFoldedScale = 0.001;
}  // namespace

// A spine of None is stored as Min, so a curl has an edge to fold about.
PageViewController::PageViewController(PageTransitionStyle style, PageNavigationOrientation orientation,
                                       PageSpineLocation spine)
    : style_(style), orientation_(orientation), spine_(spine == PageSpineLocation::None ? PageSpineLocation::Min : spine) {}

// Pages set before the view existed were only recorded in pages_; their views join the hierarchy
// here.
void PageViewController::loadView() {
    setView(std::make_shared<View>(Screen::main().bounds()));
    for (const auto& page : pages_) {
        auto content = page->view();
        content->setFrame(view()->bounds());
        content->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
        view()->addSubview(content);
    }
}

// Scaling works about the view's centre, so the shift brings the spine edge back to its place.
// With width 320, scale 0.001 and spine Min the shift is -159.84: the centre goes from 160 to
// 0.16, half the folded width, and the left edge stays at 0. Mid needs no shift and folds onto the
// middle.
graphics::AffineTransform PageViewController::folded(double width, double height, double scale) const {
    const bool horizontal = orientation_ == PageNavigationOrientation::Horizontal;
    const double length = horizontal ? width : height;
    double shift = 0;
    if (spine_ == PageSpineLocation::Min) shift = -(1 - scale) * length / 2;
    if (spine_ == PageSpineLocation::Max) shift = (1 - scale) * length / 2;
    return horizontal ? graphics::AffineTransform{scale, 0, 0, 1, shift, 0}
                      : graphics::AffineTransform{1, 0, 0, scale, 0, shift};
}

void PageViewController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers,
                                            PageNavigationDirection direction, bool animated,
                                            std::function<void(bool finished)> completion) {
    // The running change has to end before pages_ is read, or its old page would still be a child
    // with open appearance calls. The member is emptied before the call, so the step cannot be run
    // a second time from inside itself.
    if (pendingFinish_) {
        auto finishNow = std::move(pendingFinish_);
        pendingFinish_ = nullptr;
        finishNow();
    }
    // Nulls go before the cut to one page: {null, A} shows A rather than nothing.
    std::erase(controllers, nullptr);
    if (controllers.size() > 1) controllers.resize(1);
    auto self = std::static_pointer_cast<PageViewController>(shared_from_this());
    auto oldPages = pages_;
    auto oldPage = oldPages.empty() ? nullptr : oldPages.front();
    auto newPage = controllers.empty() ? nullptr : controllers.front();
    // This also covers going from no page to no page; no parent or appearance calls are made.
    if (oldPage == newPage) {
        if (completion) completion(true);
        return;
    }
    for (const auto& page : oldPages) page->willMoveToParentViewController(nullptr);
    for (const auto& page : controllers) addChildViewController(page);
    pages_ = controllers;

    if (!isViewLoaded()) {
        for (const auto& page : oldPages) page->removeFromParentViewController();
        for (const auto& page : controllers) page->didMoveToParentViewController(this);
        if (completion) completion(true);
        return;
    }
    // Read once and kept for the closing step, so each begun appearance transition is ended even
    // if visibility changes meanwhile.
    const bool shows = isVisible();
    animated = animated && shows && oldPage && newPage && oldPage->isViewLoaded();
    if (newPage) newPage->view();
    if (shows) {
        if (oldPage) oldPage->beginAppearanceTransition(false, animated);
        if (newPage) newPage->beginAppearanceTransition(true, animated);
    }
    const auto bounds = view()->bounds();
    const bool forward = direction == PageNavigationDirection::Forward;
    const bool curl = style_ == PageTransitionStyle::PageCurl;
    if (newPage) {
        auto content = newPage->view();
        content->setTransform(graphics::AffineTransform::identity());
        content->setFrame(bounds);
        content->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
        // Forward curls uncover the new page from below; everything else comes in on top.
        if (curl && forward && oldPage && oldPage->isViewLoaded() && oldPage->view()->superview() == view()) {
            view()->insertSubviewBelow(content, oldPage->view().get());
        } else {
            view()->addSubview(content);
        }
    }
    const unsigned generation = ++generation_;
    // The pending finish is kept by the controller itself, so it must not keep the controller.
    std::weak_ptr<PageViewController> weakSelf = self;
    auto finish = [weakSelf, oldPage, oldPages, controllers, shows, newPage] {
        auto owner = weakSelf.lock();
        if (!owner) return;
        // The old page leaves upright and at full size, ready to be shown again. The transform is
        // undone before the frame is set, so that the frame is not applied to a folded view.
        if (oldPage && oldPage->isViewLoaded()) {
            oldPage->view()->removeFromSuperview();
            oldPage->view()->setTransform(graphics::AffineTransform::identity());
            oldPage->view()->setFrame(owner->view()->bounds());
        }
        if (newPage) {
            newPage->view()->setTransform(graphics::AffineTransform::identity());
            newPage->view()->setFrame(owner->view()->bounds());
        }
        if (shows) {
            if (oldPage) oldPage->endAppearanceTransition();
            if (newPage) newPage->endAppearanceTransition();
        }
        for (const auto& page : oldPages) page->removeFromParentViewController();
        for (const auto& page : controllers) page->didMoveToParentViewController(owner.get());
    };
    if (!animated) {
        finish();
        if (completion) completion(true);
        return;
    }
    pendingFinish_ = finish;
    auto oldView = oldPage->view();
    auto newView = newPage->view();
    const double w = bounds.size.width, h = bounds.size.height;
    const bool horizontal = orientation_ == PageNavigationOrientation::Horizontal;
    // The page's place moved by whole pages: with width 320, fraction 1 starts at x = 320 and -1
    // at x = -320. Going forward, the new page comes from 1 while the old one leaves for -1.
    auto offset = [&](double fraction) {
        return horizontal ? graphics::Rect{{bounds.origin.x + fraction * w, bounds.origin.y}, bounds.size}
                          : graphics::Rect{{bounds.origin.x, bounds.origin.y + fraction * h}, bounds.size};
    };
    if (curl && !forward) newView->setTransform(folded(w, h, kFoldedScale));
    if (!curl) newView->setFrame(offset(forward ? 1 : -1));
    // The block with the changes captures locals by reference and must run before this method
    // returns. The completion block outlives it, so it holds copies and a strong reference to the
    // controller.
    animate(
        kTransitionDuration,
        [&] {
            if (curl) {
                if (forward) {
                    oldView->setTransform(folded(w, h, kFoldedScale));
                } else {
                    newView->setTransform(graphics::AffineTransform::identity());
                }
            } else {
                newView->setFrame(bounds);
                oldView->setFrame(offset(forward ? -1 : 1));
            }
        },
        [self, generation, completion](bool) {
            // A later change has already completed this one.
            const bool current = self->generation_ == generation && self->pendingFinish_;
            if (current) {
                auto finishNow = std::move(self->pendingFinish_);
                self->pendingFinish_ = nullptr;
                finishNow();
            }
            // A change cut short by a later one reports false here, even though its pages were put
            // in place. The generation alone would not tell: a later call for the same page ends
            // the change without raising it.
            if (completion) completion(current);
        });
}

}  // namespace ui
