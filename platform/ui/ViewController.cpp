/*
 * Runs a screen's life: loading its view on demand, containment, appearance callbacks,
 * presentation over other screens and turning the interface. Children and presented controllers
 * are held strongly and the links back are weak, so neither chain forms an ownership cycle.
 * Presenting and dismissing put the view change between beginAppearanceTransition and
 * endAppearanceTransition, with the end in a finish block that runs after the animation or at
 * once. Both may call turnInterface, which wraps the orientation change in the rotation callbacks
 * of the key window's controllers. rotateInterface reaches the same turn once canRotateInterface
 * has asked the top controller.
 */
#include "platform/ui/ViewController.h"

#include "platform/ui/Device.h"

#include <algorithm>

#include "platform/foundation/Log.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace ui {

namespace {

// The views of a controller and everything it presents, for rotation and window lookups.
template <class F>
void forEachInChain(const std::shared_ptr<ViewController>& root, F&& f) {
    // An explicit stack, with the presented controller pushed last and so visited first: a root
    // with children a and b that presents p gives root, p, b, a. Null entries are skipped, so a
    // null root visits nothing.
    std::vector<std::shared_ptr<ViewController>> stack{root};
    while (!stack.empty()) {
        auto controller = stack.back();
        stack.pop_back();
        if (!controller) continue;
        f(*controller);
        for (const auto& child : controller->childViewControllers()) stack.push_back(child);
        if (auto presented = controller->presentedViewController()) stack.push_back(presented);
    }
}

}  // namespace

// Declared here because presenting and dismissing call it above its definition; the friend
// declaration in the class does not make the name visible to them.
void turnInterface(InterfaceOrientation orientation, bool animated);

// The shift matches InterfaceOrientationMask only while each orientation's value equals its bit
// position there: LandscapeLeft has to be 4 to give 1 << 4 = 16. Unknown gives 0, which no mask
// contains.
unsigned orientationMaskFor(InterfaceOrientation orientation) {
    return orientation == InterfaceOrientation::Unknown ? 0u : 1u << static_cast<unsigned>(orientation);
}

// Empty functions are dropped here, so turnInterface can call every stored one without checking.
void TransitionCoordinator::animateAlongsideTransition(std::function<void()> animation,
                                                       std::function<void()> completion) {
    if (animation) animations_.push_back(std::move(animation));
    if (completion) completions_.push_back(std::move(completion));
}

ViewController::ViewController() = default;

ViewController::ViewController(std::string nibName, std::shared_ptr<foundation::Bundle> bundle)
    : nibName_(std::move(nibName)), bundle_(std::move(bundle)) {}

ViewController::~ViewController() = default;

// loadingView_ keeps a loadView that asks for view() from starting a second load; such a call gets
// whatever is set so far, possibly null. viewDidLoad runs after the flag is cleared and the view
// is in place, so it can use view() freely.
std::shared_ptr<View> ViewController::view() {
    if (!view_ && !loadingView_) {
        loadingView_ = true;
        loadView();
        loadingView_ = false;
        // An override of loadView may return without setting a view; this fallback means
        // viewDidLoad still finds one.
        if (!view_) setView(std::make_shared<View>(Screen::main().bounds()));
        viewDidLoad();
    }
    return view_;
}

// The old view is unlinked before the new one is linked, so a replaced view no longer names this
// controller.
void ViewController::setView(std::shared_ptr<View> view) {
    if (view_) view_->setViewController({});
    view_ = std::move(view);
    if (view_) view_->setViewController(weak_from_this());
}

void ViewController::loadView() {
    if (!nibName_.empty()) {
        foundation::Error error;
        // The controller goes in as the owner of the file's objects. A null result and an empty
        // list both fall through to the plain view below; only the empty list is logged here.
        auto objects = InterfaceLoader::load(nibName_, this, &error, bundle_.get());
        if (objects && !objects->empty()) {
            setView(objects->front());
            return;
        }
        if (objects) foundation::logError("interface", nibName_ + ".json holds no view");
    }
    setView(std::make_shared<View>(Screen::main().bounds()));
}

void ViewController::bindInterface(InterfaceBindings& bindings) { (void)bindings; }

void ViewController::setTitle(std::string title) { title_ = std::move(title); }

void ViewController::addChildViewController(std::shared_ptr<ViewController> child) {
    if (!child || child.get() == this) return;
    // A child has one parent at a time. Adding it again to the same parent changes nothing, while
    // a child of another parent first gets the full willMove(null), removal and didMove(null)
    // sequence.
    if (auto old = child->parentViewController()) {
        if (old.get() == this) return;
        child->willMoveToParentViewController(nullptr);
        child->removeFromParentViewController();
    }
    // Called before parent_ is set, so during this callback parentViewController() is still null.
    child->willMoveToParentViewController(this);
    child->parent_ = sharedAs<ViewController>();
    children_.push_back(std::move(child));
}

void ViewController::removeFromParentViewController() {
    auto parent = parentViewController();
    if (!parent) return;
    // Erasing from the parent's list may drop the last other reference; self keeps the controller
    // alive through the callback below.
    auto self = sharedAs<ViewController>();
    std::erase(parent->children_, self);
    parent_.reset();
    didMoveToParentViewController(nullptr);
}

// A contained controller counts as presented by whoever presented its nearest presented ancestor,
// so a non-null result alone does not mean that this controller itself was presented.
std::shared_ptr<ViewController> ViewController::presentingViewController() const {
    if (auto presenting = presenting_.lock()) return presenting;
    if (auto parent = parentViewController()) return parent->presentingViewController();
    return nullptr;
}

std::shared_ptr<ViewController> ViewController::topPresentedViewController() {
    auto top = sharedAs<ViewController>();
    while (top && top->presented_) top = top->presented_;
    return top;
}

// Does nothing, for the children too, when the controller is already in or heading to the wanted
// state. A reversal is let through: asking a Disappearing controller to appear makes it Appearing,
// and the next end call then reports viewDidAppear.
void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
    if (appearing ? isVisible() : !isVisible()) return;
    appearance_ = appearing ? Appearance::Appearing : Appearance::Disappearing;
    appearanceAnimated_ = animated;
    if (appearing) {
        // Loads the view first, so viewDidLoad comes before viewWillAppear.
        view();
        viewWillAppear(animated);
    } else {
        viewWillDisappear(animated);
    }
    for (const auto& child : childrenForAppearance()) child->beginAppearanceTransition(appearing, animated);
}

// Finishes whatever the last begin started, with the animated flag it stored. The state changes
// before the callback, so isVisible() is already final there, and an end without an open
// transition does nothing.
void ViewController::endAppearanceTransition() {
    if (appearance_ == Appearance::Appearing) {
        appearance_ = Appearance::Appeared;
        viewDidAppear(appearanceAnimated_);
    } else if (appearance_ == Appearance::Disappearing) {
        appearance_ = Appearance::Disappeared;
        viewDidDisappear(appearanceAnimated_);
    } else {
        return;
    }
    for (const auto& child : childrenForAppearance()) child->endAppearanceTransition();
}

void ViewController::presentViewController(std::shared_ptr<ViewController> controller, bool animated,
                                           std::function<void()> completion) {
    // Climbs to the outermost ancestor, so a child inside a container presents over the whole
    // container. The refusals below return without running completion.
    auto presenter = sharedAs<ViewController>();
    while (auto parent = presenter->parentViewController()) presenter = parent;
    if (!controller || controller == presenter) return;
    if (presenter->presented_) {
        foundation::logWarning("ui", "a controller that already presents one cannot present another");
        return;
    }
    if (controller->presenting_.lock() || controller->parentViewController() || controller->isVisible()) {
        foundation::logWarning("ui", "a controller that already shows cannot be presented");
        return;
    }
    // Reads view_ rather than calling view(), so presenting never loads the presenter's view. A
    // presenter outside any window falls back to the key window.
    auto window = presenter->isViewLoaded() ? presenter->view_->window() : nullptr;
    if (!window) window = Application::shared().keyWindow();
    // Linked before the view loads, so viewDidLoad sees its presenter, and a second presentation
    // started from there on the same presenter is refused.
    presenter->presented_ = controller;
    controller->presenting_ = presenter;
    controller->beingPresented_ = true;

    auto view = controller->view();
    const bool coversPresenter = controller->modalPresentationStyle() == ModalPresentationStyle::FullScreen;
    // A full-screen controller that cannot show in the current orientation turns the interface first.
    if (coversPresenter) {
        const auto wanted = orientationForPresentation(*controller);
        if (wanted != Application::shared().statusBarOrientation()) turnInterface(wanted, false);
    }
    // Measured after the possible turn, because the turn changes the window's size.
    graphics::Rect full = window ? window->bounds() : Screen::main().bounds();
    // Only a full-screen style hides the presenter; with the other styles it stays visible and
    // gets no appearance callbacks.
    if (coversPresenter) presenter->beginAppearanceTransition(false, animated);
    controller->beginAppearanceTransition(true, animated);
    if (window) window->addSubview(view);
    // Holds both controllers by value, so they live until the animation ends. The flag is cleared
    // before viewDidAppear, and completion runs last.
    auto finish = [presenter, controller, coversPresenter, completion] {
        controller->beingPresented_ = false;
        controller->endAppearanceTransition();
        if (coversPresenter) presenter->endAppearanceTransition();
        if (completion) completion();
    };
    if (animated) {
        // Starts one window height down and slides up: in a 320 x 480 window at the origin, y goes
        // from 480 to 0.
        view->setFrame({{full.origin.x, full.origin.y + full.size.height}, full.size});
        animate(kTransitionDuration, [&] { view->setFrame(full); }, [finish](bool) { finish(); });
    } else {
        view->setFrame(full);
        finish();
    }
}

void ViewController::dismissViewController(bool animated, std::function<void()> completion) {
    auto self = sharedAs<ViewController>();
    auto owner = self;
    // Looks for the nearest controller, from the receiver up through its parents, that presents
    // something. If A presents B and C is a child of B, C.dismiss climbs to B, finds nothing
    // presented and so dismisses B from A.
    while (!owner->presented_) {
        if (auto parent = owner->parentViewController()) {
            owner = parent;
        } else {
            break;
        }
    }
    if (!owner->presented_) {
        // Nothing presented here: dismiss the receiver from its presenter.
        auto presenting = owner->presenting_.lock();
        // With nothing to dismiss the completion still runs, at once.
        if (!presenting) {
            if (completion) completion();
            return;
        }
        owner = presenting;
    }
    auto dismissed = owner->presented_;
    // A dismissal already under way is left to finish; this call's completion is not run.
    if (dismissed->beingDismissed_) return;
    // Everything above the dismissed controller goes with it, without its own transitions.
    std::vector<std::shared_ptr<ViewController>> above;
    // If A presents B, B presents C and C presents D, dismissing from A gives dismissed = B, above
    // = {C, D} and top = D. Only D gets the disappearance callbacks.
    for (auto c = dismissed->presented_; c; c = c->presented_) above.push_back(c);
    const bool covered = dismissed->modalPresentationStyle() == ModalPresentationStyle::FullScreen;
    auto top = above.empty() ? dismissed : above.back();
    dismissed->beingDismissed_ = true;
    top->beginAppearanceTransition(false, animated);
    if (covered) owner->beginAppearanceTransition(true, animated);
    // The links are cut only here, so during the animation the chain is still whole and the
    // captured pointers keep it alive.
    auto finish = [owner, dismissed, above, top, covered, completion] {
        std::vector<std::shared_ptr<ViewController>> chain{dismissed};
        chain.insert(chain.end(), above.begin(), above.end());
        for (const auto& c : chain) {
            if (c->isViewLoaded()) c->view_->removeFromSuperview();
            c->presenting_.reset();
            c->presented_.reset();
        }
        // Cut before the orientation check, so topPresentedViewController() yields the owner
        // itself and the turn no longer reaches the dismissed controllers.
        owner->presented_.reset();
        dismissed->beingDismissed_ = false;
        // The revealed controller turns the interface back when it cannot show in this orientation.
        if (covered) {
            const auto wanted = orientationForPresentation(*owner->topPresentedViewController());
            if (wanted != Application::shared().statusBarOrientation()) turnInterface(wanted, false);
        }
        top->endAppearanceTransition();
        if (covered) owner->endAppearanceTransition();
        if (completion) completion();
    };
    // Only the topmost view slides down, by its own height; the other views leave the window in
    // finish. Without a loaded view there is nothing to slide.
    if (animated && top->isViewLoaded()) {
        auto view = top->view_;
        auto frame = view->frame();
        animate(kTransitionDuration,
                [&] { view->setFrame({{frame.origin.x, frame.origin.y + frame.size.height}, frame.size}); },
                [finish](bool) { finish(); });
    } else {
        finish();
    }
}

void ViewController::willRotateToInterfaceOrientation(InterfaceOrientation orientation, double duration) {
    (void)orientation;
    (void)duration;
}

void ViewController::viewWillTransitionToSize(graphics::Size size, TransitionCoordinator& coordinator) {
    (void)size;
    (void)coordinator;
}

void ViewController::didRotateFromInterfaceOrientation(InterfaceOrientation from) { (void)from; }

// Goes from the view's superview to the parent and then the presenter. It tests view_ directly, so
// walking the chain never loads a view.
std::shared_ptr<Responder> ViewController::nextResponder() const {
    if (view_) {
        if (auto superview = view_->superview()) return superview;
    }
    if (auto parent = parentViewController()) return parent;
    if (auto presenting = presentingViewController()) return presenting;
    return nullptr;
}

void setRootViewController(const std::shared_ptr<Window>& window, std::shared_ptr<ViewController> controller) {
    if (!window) return;
    auto old = window->rootViewController();
    if (old == controller) return;
    if (old) old->beginAppearanceTransition(false, false);
    // Set before view() may load the view, so the new controller's viewDidLoad already finds
    // itself as the window's root. The old controller has begun disappearing by then and ends once
    // its view is replaced.
    window->setRootViewController(controller);
    window->setRootView(controller ? controller->view() : nullptr);
    if (old) old->endAppearanceTransition();
    if (controller) {
        controller->beginAppearanceTransition(true, false);
        controller->endAppearanceTransition();
    }
}

// Only the controller at the end of the presentation chain is asked; the ones beneath it have no
// say. Without a key window or a root the answer is no.
bool canRotateInterface(InterfaceOrientation orientation) {
    auto window = Application::shared().keyWindow();
    auto root = window ? window->rootViewController() : nullptr;
    if (!root || orientation == InterfaceOrientation::Unknown) return false;
    auto top = root->topPresentedViewController();
    return top->shouldAutorotate() && (top->supportedInterfaceOrientations() & orientationMaskFor(orientation)) != 0 &&
           top->shouldAutorotateToInterfaceOrientation(orientation);
}

// An Unknown device orientation leaves the interface as it is, and a refusal by the top controller
// is silently accepted.
void ViewController::attemptRotationToDeviceOrientation() {
    const auto orientation = Device::current().orientation();
    if (orientation == InterfaceOrientation::Unknown) return;
    if (Application::shared().statusBarOrientation() != orientation) rotateInterface(orientation);
}

// The turn itself, once allowed: the callbacks of every controller of the key window's chain around the
// change of the windows' size, inside an animation or at once.
void turnInterface(InterfaceOrientation orientation, bool animated) {
    auto& application = Application::shared();
    auto from = application.statusBarOrientation();
    auto window = application.keyWindow();
    auto root = window ? window->rootViewController() : nullptr;
    // Without a change or a root controller there is nobody to notify, so only the status bar
    // orientation is set.
    if (from == orientation || !root) {
        application.setStatusBarOrientation(orientation);
        return;
    }
    // A snapshot that owns the controllers: those that got willRotate also get didRotate, even if
    // a callback alters the chain meanwhile.
    std::vector<std::shared_ptr<ViewController>> controllers;
    forEachInChain(root, [&](ViewController& c) { controllers.push_back(std::static_pointer_cast<ViewController>(c.shared_from_this())); });
    // The constructor is private and open to this friend only, so a temporary is built here and
    // make_shared moves from it.
    auto coordinator = std::make_shared<TransitionCoordinator>(TransitionCoordinator(kTransitionDuration));
    graphics::Size size = Screen::main().bounds().size;
    // Width and height swap only between portrait and landscape: 320 x 480 becomes 480 x 320 on a
    // turn to LandscapeLeft but stays the same for PortraitUpsideDown.
    if (isLandscape(orientation) != isLandscape(from)) size = {size.height, size.width};
    for (const auto& c : controllers) c->willRotateToInterfaceOrientation(orientation, kTransitionDuration);
    for (const auto& c : controllers) c->viewWillTransitionToSize(size, *coordinator);
    auto change = [&] {
        application.setStatusBarOrientation(orientation);
        // Presented views cover the window; they follow its new bounds.
        forEachInChain(root, [&](ViewController& c) {
            // The parent test leaves out children of presented controllers, which also report a
            // presenter but are laid out by their container.
            if (c.presentingViewController() && c.isViewLoaded() && !c.parentViewController()) {
                if (auto w = c.view()->window()) c.view()->setFrame(w->bounds());
            }
        });
        for (const auto& c : controllers) c->willAnimateRotationToInterfaceOrientation(orientation, kTransitionDuration);
        for (const auto& animation : coordinator->animations_) animation();
    };
    // Captures by value because it may run after this function has returned; change borrows locals
    // and so has to run before then.
    auto done = [controllers, coordinator, from](bool) {
        for (const auto& c : controllers) c->didRotateFromInterfaceOrientation(from);
        for (const auto& completion : coordinator->completions_) completion();
    };
    if (animated) {
        animate(kTransitionDuration, change, done);
    } else {
        change();
        done(true);
    }
}

// A landscape-only controller shown from Portrait, with the default preference of Portrait, fails
// the first two tests and gets LandscapeLeft, the first match in the list. An empty mask, or one
// with none of the four bits, keeps the current orientation.
InterfaceOrientation orientationForPresentation(const ViewController& controller) {
    const unsigned mask = controller.supportedInterfaceOrientations();
    const auto current = Application::shared().statusBarOrientation();
    if (mask == 0 || (mask & orientationMaskFor(current)) != 0) return current;
    const auto preferred = controller.preferredInterfaceOrientationForPresentation();
    if ((mask & orientationMaskFor(preferred)) != 0) return preferred;
    for (auto candidate : {InterfaceOrientation::Portrait, InterfaceOrientation::LandscapeLeft,
                           InterfaceOrientation::LandscapeRight, InterfaceOrientation::PortraitUpsideDown}) {
        if ((mask & orientationMaskFor(candidate)) != 0) return candidate;
    }
    return current;
}

// True means the turn was allowed and started; didRotate and the completions follow when the
// animation ends.
bool rotateInterface(InterfaceOrientation orientation) {
    if (!canRotateInterface(orientation)) return false;
    turnInterface(orientation, true);
    return true;
}

}  // namespace ui
