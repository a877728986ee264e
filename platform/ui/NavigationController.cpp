/*
 * Keeps a stack of view controllers in the base class's child list, with the last child on top,
 * and shows the top one's view together with a bar. Pushes, pops and whole-stack changes work out
 * a new stack and pass it to transition(), which updates membership, makes the appearance calls,
 * places the views and tidies up, at once or when the slide ends. A root given to the constructor
 * waits in pendingRoot_ until adoptRoot() can add it, so the stack is read through
 * viewControllers(), which adopts it first.
 */
#include "platform/ui/NavigationController.h"

#include <algorithm>
#include <atomic>

#include "platform/ui/Animation.h"

namespace ui {

namespace {
// Atomic, so the default can be read and set from different threads.
std::atomic<bool> barsTranslucentByDefault{true};
}

bool NavigationBar::defaultTranslucent() {
    return barsTranslucentByDefault.load();
}

void NavigationBar::setDefaultTranslucent(bool translucent) {
    barsTranslucentByDefault.store(translucent);
}

NavigationBar::NavigationBar(const graphics::Rect& frame) : View(frame) { setBackgroundColor(defaultBarColor()); }

void NavigationBar::setTitle(std::string title) {
    title_ = std::move(title);
    setNeedsDisplay();
}

void NavigationBar::setItems(std::shared_ptr<View> left, std::shared_ptr<View> right) {
    for (auto* item : {&left_, &right_}) {
        // An old item that has since been moved to another view is left where it is. One that is
        // passed in again is taken out here and added back below.
        if (*item && (*item)->superview().get() == this) (*item)->removeFromSuperview();
    }
    left_ = std::move(left);
    right_ = std::move(right);
    if (left_) addSubview(left_);
    if (right_) addSubview(right_);
    setNeedsLayout();
}

// Sets origins only; items keep their own size. In a bar 320 wide and 44 high, a right item of 40
// by 30 lands at x = 320 - 8 - 40 = 272 and y = (44 - 30) / 2 = 7.
void NavigationBar::layoutSubviews() {
    const auto b = bounds();
    if (left_) left_->setOrigin({8, (b.size.height - left_->height()) / 2});
    if (right_) right_->setOrigin({b.size.width - 8 - right_->width(), (b.size.height - right_->height()) / 2});
}

NavigationController::NavigationController() = default;

NavigationController::NavigationController(std::shared_ptr<ViewController> root) : pendingRoot_(std::move(root)) {}

void NavigationController::adoptRoot() const {
    if (!pendingRoot_) return;
    auto* self = const_cast<NavigationController*>(this);
    // Without an owning shared_ptr, as during construction, the root stays pending and a later
    // call tries again.
    if (self->weak_from_this().expired()) return;
    // Emptied before the calls below, so that if they lead back to viewControllers(), the nested
    // adoptRoot() returns at once instead of adding the root twice.
    auto root = std::move(pendingRoot_);
    pendingRoot_.reset();
    self->addChildViewController(root);
    root->didMoveToParentViewController(self);
}

// Gives the live child list, not a copy: a transition rewrites it, and while a slide runs it also
// holds the leaving controllers at the front. Callers that change the stack copy it first.
const std::vector<std::shared_ptr<ViewController>>& NavigationController::viewControllers() const {
    adoptRoot();
    return childViewControllers();
}

std::shared_ptr<ViewController> NavigationController::topViewController() const {
    const auto& stack = viewControllers();
    return stack.empty() ? nullptr : stack.back();
}

std::shared_ptr<ViewController> NavigationController::visibleViewController() const {
    auto top = topViewController();
    // A controller presented by this one comes before anything the top controller presents.
    if (auto presented = presentedViewController()) return presented->topPresentedViewController();
    if (top && top->presentedViewController()) return top->topPresentedViewController();
    return top;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::childrenForAppearance() const {
    auto top = topViewController();
    if (!top) return {};
    return {top};
}

const std::shared_ptr<NavigationBar>& NavigationController::navigationBar() {
    // Asking for the view first gives loadView() the chance to make bar_.
    view();
    return bar_;
}

void NavigationController::loadView() {
    auto root = std::make_shared<View>(Screen::main().bounds());
    bar_ = std::make_shared<NavigationBar>(graphics::Rect{{0, 0}, {root->width(), NavigationBar::kHeight}});
    bar_->setAutoresizingMask(AutoresizingFlexibleWidth);
    bar_->setHidden(barHidden_);
    root->addSubview(bar_);
    // Must come before contentFrame() below, which asks for view() and needs this one to be in
    // place.
    setView(root);
    adoptRoot();
    if (auto top = topViewController()) {
        auto content = top->view();
        content->setFrame(contentFrame());
        content->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
        // Below the bar, so that the bar stays in front of the content.
        root->insertSubviewBelow(content, bar_.get());
    }
    updateBar();
}

// With the bar shown, a view of 320 by 480 gives content at y = 44 with a height of 436; with it
// hidden, the full bounds. It depends on barHidden_, so that flag has to be set before the call.
graphics::Rect NavigationController::contentFrame() {
    auto b = view()->bounds();
    if (barHidden_) return b;
    return {{0, NavigationBar::kHeight}, {b.size.width, b.size.height - NavigationBar::kHeight}};
}

void NavigationController::updateBar() {
    // Nothing to update before the view is loaded; loadView() calls this again once the bar
    // exists.
    if (!bar_) return;
    auto top = topViewController();
    bar_->setTitle(top ? top->title() : std::string());
    std::shared_ptr<View> left, right;
    for (const auto& items : items_) {
        if (top && items.owner.lock() == top) left = items.left, right = items.right;
    }
    bar_->setItems(left, right);
}

void NavigationController::setBarItems(const std::shared_ptr<ViewController>& controller, std::shared_ptr<View> left,
                                       std::shared_ptr<View> right) {
    if (!controller) return;
    // Items of controllers that have gone go with them.
    std::erase_if(items_, [&](const Items& items) {
        auto owner = items.owner.lock();
        return !owner || owner == controller;
    });
    items_.push_back({controller, std::move(left), std::move(right)});
    updateBar();
}

void NavigationController::setNavigationBarHidden(bool hidden, bool animated) {
    if (hidden == barHidden_) return;
    barHidden_ = hidden;
    // Without a view the flag is enough, because loadView() reads it when it makes the bar and
    // places the content.
    if (!isViewLoaded()) return;
    auto top = topViewController();
    // Captures locals by reference, so it may run only while this call lasts; the completion below
    // copies what it needs instead.
    auto apply = [&] {
        if (top && top->isViewLoaded()) top->view()->setFrame(contentFrame());
        bar_->setAlpha(hidden ? 0 : 1);
    };
    bar_->setHidden(false);
    if (animated) {
        auto bar = bar_;
        // After hiding, the alpha goes back to 1, so that the hidden flag alone says whether the
        // bar shows.
        animate(kTransitionDuration, apply, [bar, hidden](bool) { if (hidden) bar->setHidden(true), bar->setAlpha(1); });
    } else {
        apply();
        bar_->setHidden(hidden);
        bar_->setAlpha(1);
    }
}

void NavigationController::pushViewController(std::shared_ptr<ViewController> controller, bool animated) {
    if (!controller) return;
    auto stack = viewControllers();
    // A controller already in the stack is not pushed again; the call does nothing.
    if (std::find(stack.begin(), stack.end(), controller) != stack.end()) return;
    stack.push_back(std::move(controller));
    transition(std::move(stack), animated, true);
}

std::shared_ptr<ViewController> NavigationController::popViewController(bool animated) {
    auto stack = viewControllers();
    if (stack.size() < 2) return nullptr;
    auto popped = stack.back();
    stack.pop_back();
    transition(std::move(stack), animated, false);
    return popped;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToViewController(
    const std::shared_ptr<ViewController>& target, bool animated) {
    auto stack = viewControllers();
    auto it = std::find(stack.begin(), stack.end(), target);
    // An unknown target, or one already on top, pops nothing. With the stack A, B, C, D and target
    // B, C and D are returned and A, B stay.
    if (it == stack.end() || it + 1 == stack.end()) return {};
    std::vector<std::shared_ptr<ViewController>> popped(it + 1, stack.end());
    stack.erase(it + 1, stack.end());
    transition(std::move(stack), animated, false);
    return popped;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewController(bool animated) {
    const auto& stack = viewControllers();
    if (stack.empty()) return {};
    return popToViewController(stack.front(), animated);
}

void NavigationController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers,
                                              bool animated) {
    std::erase(controllers, nullptr);
    auto old = topViewController();
    // The slide goes backward only when the old top is gone and the stack gets shorter: from A, B,
    // C to A, B is a pop, while from A, B to A, C has the same size and counts as a push.
    bool forward = controllers.empty() || old == nullptr ||
                   std::find(controllers.begin(), controllers.end(), old) != controllers.end() ||
                   controllers.size() >= viewControllers().size();
    transition(std::move(controllers), animated, forward);
}

void NavigationController::transition(std::vector<std::shared_ptr<ViewController>> stack, bool animated,
                                      bool forward) {
    adoptRoot();
    // Needs a shared_ptr owner, or shared_from_this() throws. The finish closure keeps this
    // pointer, so the controller lives until the slide has ended.
    auto self = std::static_pointer_cast<NavigationController>(shared_from_this());
    auto oldTop = topViewController();
    // A copy, because addChildViewController() below changes the live list.
    auto oldStack = childViewControllers();
    auto newTop = stack.empty() ? nullptr : stack.back();

    // Membership first, so that the new controllers see their parent while they appear.
    std::vector<std::shared_ptr<ViewController>> leaving, arriving;
    for (const auto& c : oldStack) {
        if (std::find(stack.begin(), stack.end(), c) == stack.end()) leaving.push_back(c);
    }
    for (const auto& c : stack) {
        if (std::find(oldStack.begin(), oldStack.end(), c) == oldStack.end()) arriving.push_back(c);
    }
    for (const auto& c : leaving) c->willMoveToParentViewController(nullptr);
    for (const auto& c : arriving) addChildViewController(c);
    // The new order of the stack.
    auto& children = const_cast<std::vector<std::shared_ptr<ViewController>>&>(childViewControllers());
    // Leaving controllers stay children until the transition ends, below the stack so the top is the new one.
    std::vector<std::shared_ptr<ViewController>> ordered = leaving;
    ordered.insert(ordered.end(), stack.begin(), stack.end());
    children = ordered;

    // With no view loaded there is nothing to show or slide, so the membership change is completed
    // at once and no appearance calls are made.
    if (!isViewLoaded()) {
        for (const auto& c : leaving) c->removeFromParentViewController();
        for (const auto& c : arriving) c->didMoveToParentViewController(this);
        children = stack;
        return;
    }
    const bool shows = isVisible();
    const bool changesTop = oldTop != newTop;
    // A slide needs two different tops on screen and no other slide under way; otherwise the
    // change is made at once.
    animated = animated && shows && changesTop && oldTop && newTop && !transitioning_;
    if (newTop && changesTop) newTop->view();
    if (changesTop && shows) {
        if (oldTop) oldTop->beginAppearanceTransition(false, animated);
        if (newTop) newTop->beginAppearanceTransition(true, animated);
    }
    auto frame = contentFrame();
    if (newTop && changesTop) {
        auto content = newTop->view();
        content->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
        // A push puts the new view above the old one, just under the bar, to cover it. A pop puts
        // it beneath the old view, which uncovers it by sliding away.
        if (forward || !oldTop || !oldTop->isViewLoaded()) {
            view()->insertSubviewBelow(content, bar_.get());
        } else {
            view()->insertSubviewBelow(content, oldTop->view().get());
        }
        const double width = frame.size.width;
        // With a width of 320, a pushed view starts at x = 320 while the old one moves to about
        // -107; a popped-to view starts at about -107 while the old one moves to 320.
        content->setFrame(animated ? graphics::Rect{{frame.origin.x + (forward ? width : -width / 3), frame.origin.y},
                                                    frame.size}
                                   : frame);
    }
    updateBar();
    // Captures by value because it can run after this function has returned. The saved shows and
    // changesTop make the end calls match the begin calls above, even if visibility has changed
    // since.
    auto finish = [self, oldTop, newTop, leaving, arriving, stack, changesTop, shows] {
        if (changesTop && oldTop && oldTop->isViewLoaded()) oldTop->view()->removeFromSuperview();
        if (changesTop && shows) {
            if (oldTop) oldTop->endAppearanceTransition();
            if (newTop) newTop->endAppearanceTransition();
        }
        auto& kids = const_cast<std::vector<std::shared_ptr<ViewController>>&>(self->childViewControllers());
        for (const auto& c : leaving) c->removeFromParentViewController();
        // Replaces the temporary order, with its leaving controllers, by the final stack.
        kids = stack;
        for (const auto& c : arriving) c->didMoveToParentViewController(self.get());
        self->transitioning_ = false;
    };
    if (animated) {
        // Set before animate(), because finish() clears it and must come later even if the
        // completion runs early.
        transitioning_ = true;
        auto oldView = oldTop->view();
        auto newView = newTop->view();
        const double width = frame.size.width;
        animate(
            kTransitionDuration,
            [&] {
                newView->setFrame(frame);
                oldView->setFrame({{frame.origin.x + (forward ? -width / 3 : width), frame.origin.y}, frame.size});
            },
            [finish](bool) { finish(); });
    } else {
        finish();
    }
}

std::shared_ptr<NavigationController> ViewController::navigationController() const {
    // Starts at the parent, so a navigation controller gets the one around it and not itself; the
    // nearest one wins.
    for (auto c = parentViewController(); c; c = c->parentViewController()) {
        if (auto nav = std::dynamic_pointer_cast<NavigationController>(c)) return nav;
    }
    return nullptr;
}

}  // namespace ui
