#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/InterfaceFile.h"
#include "platform/ui/Responder.h"
#include "platform/ui/Screen.h"
#include "platform/ui/View.h"

namespace ui {

class NavigationController;
class Window;

// The phone's numbering.
enum class ModalPresentationStyle { FullScreen = 0, PageSheet = 1, FormSheet = 2, OverFullScreen = 5 };
enum class StatusBarStyle { Default = 0, LightContent = 1, DarkContent = 3 };
enum InterfaceOrientationMask : unsigned {
    InterfaceOrientationMaskPortrait = 1u << 1,
    InterfaceOrientationMaskPortraitUpsideDown = 1u << 2,
    InterfaceOrientationMaskLandscapeRight = 1u << 3,
    InterfaceOrientationMaskLandscapeLeft = 1u << 4,
    InterfaceOrientationMaskLandscape = (1u << 3) | (1u << 4),
    InterfaceOrientationMaskAllButUpsideDown = (1u << 1) | (1u << 3) | (1u << 4),
};
unsigned orientationMaskFor(InterfaceOrientation orientation);

// Length of the push, pop, present and dismiss animations.
inline constexpr double kTransitionDuration = 0.3;

// What a rotation hands to the controllers: animations to run with it and blocks to run after it.
class TransitionCoordinator {
public:
    double transitionDuration() const { return duration_; }
    void animateAlongsideTransition(std::function<void()> animation, std::function<void()> completion = {});

private:
    friend bool rotateInterface(InterfaceOrientation orientation);
    friend void turnInterface(InterfaceOrientation orientation, bool animated);
    explicit TransitionCoordinator(double duration) : duration_(duration) {}
    double duration_;
    std::vector<std::function<void()>> animations_;
    std::vector<std::function<void()>> completions_;
};

// A screen: owns a root view, loaded on first use from the interface file named by nibName (the file's
// first top-level object, with the controller as the file's owner) or built in code by loadView. Life-cycle
// calls: viewDidLoad once; viewWillAppear / viewDidAppear and viewWillDisappear / viewDidDisappear around
// every change of what is on screen, forwarded to the children that show; willMove / didMove to the parent
// around containment. Held by std::shared_ptr; main queue only.
class ViewController : public Responder, public InterfaceOwner {
public:
    ViewController();
    // The interface file "<nibName>.json" of the bundle (null: the main bundle); empty: built in code.
    explicit ViewController(std::string nibName, std::shared_ptr<foundation::Bundle> bundle = nullptr);
    ~ViewController() override;

    const std::string& nibName() const { return nibName_; }

    // The root view, loaded (and viewDidLoad called) on first use.
    std::shared_ptr<View> view();
    bool isViewLoaded() const { return view_ != nullptr; }
    void setView(std::shared_ptr<View> view);
    // Builds the view: from the interface file when one is named, else a plain view of the screen's size.
    // A missing or faulty file is logged and leaves a plain view.
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool animated) { (void)animated; }
    virtual void viewDidAppear(bool animated) { (void)animated; }
    virtual void viewWillDisappear(bool animated) { (void)animated; }
    virtual void viewDidDisappear(bool animated) { (void)animated; }
    virtual void viewWillLayoutSubviews() {}
    virtual void didReceiveMemoryWarning() {}
    bool isVisible() const { return appearance_ == Appearance::Appeared || appearance_ == Appearance::Appearing; }

    // Outlets and actions of the interface file; subclasses add theirs and call this one.
    void bindInterface(InterfaceBindings& bindings) override;

    const std::string& title() const { return title_; }
    virtual void setTitle(std::string title);

    // Containment.
    std::shared_ptr<ViewController> parentViewController() const { return parent_.lock(); }
    const std::vector<std::shared_ptr<ViewController>>& childViewControllers() const { return children_; }
    // Calls willMoveToParentViewController on the child; the container calls didMove when its transition ends.
    void addChildViewController(std::shared_ptr<ViewController> child);
    // Calls didMoveToParentViewController(null) after removing; the container calls willMove(null) before.
    void removeFromParentViewController();
    virtual void willMoveToParentViewController(ViewController* parent) { (void)parent; }
    virtual void didMoveToParentViewController(ViewController* parent) { (void)parent; }
    // The nearest navigation controller among the ancestors.
    std::shared_ptr<NavigationController> navigationController() const;

    // Presentation: the presented controller's view covers the window (full screen) above the presenter's.
    // The presenting controller is the outermost ancestor of the receiver; presenting while it already
    // presents is refused (logged), as is presenting a controller that already shows.
    void presentViewController(std::shared_ptr<ViewController> controller, bool animated,
                               std::function<void()> completion = {});
    // Dismisses what the receiver presents (and everything above it), or the receiver itself when it
    // presents nothing and was presented.
    void dismissViewController(bool animated, std::function<void()> completion = {});
    std::shared_ptr<ViewController> presentedViewController() const { return presented_; }
    std::shared_ptr<ViewController> presentingViewController() const;
    bool isBeingPresented() const { return beingPresented_; }
    bool isBeingDismissed() const { return beingDismissed_; }

    virtual ModalPresentationStyle modalPresentationStyle() const { return modalPresentationStyle_; }
    void setModalPresentationStyle(ModalPresentationStyle style) { modalPresentationStyle_ = style; }
    virtual StatusBarStyle preferredStatusBarStyle() const { return StatusBarStyle::Default; }

    // Orientation queries and rotation callbacks (rotateInterface calls them).
    virtual bool shouldAutorotate() const { return true; }
    virtual unsigned supportedInterfaceOrientations() const { return InterfaceOrientationMaskAllButUpsideDown; }
    virtual InterfaceOrientation preferredInterfaceOrientationForPresentation() const {
        return InterfaceOrientation::Portrait;
    }
    // Asked for the orientation a turn goes to, after shouldAutorotate and the mask.
    virtual bool shouldAutorotateToInterfaceOrientation(InterfaceOrientation orientation) const {
        (void)orientation;
        return true;
    }
    virtual void willRotateToInterfaceOrientation(InterfaceOrientation orientation, double duration);
    // Inside the turn's animation, after the windows took their new size.
    virtual void willAnimateRotationToInterfaceOrientation(InterfaceOrientation orientation, double duration) {
        (void)orientation;
        (void)duration;
    }
    // Turns the interface to the device's orientation as far as the top controller allows.
    static void attemptRotationToDeviceOrientation();
    virtual void viewWillTransitionToSize(graphics::Size size, TransitionCoordinator& coordinator);
    virtual void didRotateFromInterfaceOrientation(InterfaceOrientation from);

    std::shared_ptr<Responder> nextResponder() const override;

    // The controller at the end of the presentation chain that starts here.
    std::shared_ptr<ViewController> topPresentedViewController();

    // Appearance transitions (containers call them on the children they show or hide).
    void beginAppearanceTransition(bool appearing, bool animated);
    void endAppearanceTransition();

protected:
    // The children whose appearance follows this controller's (all of them unless a container says otherwise).
    virtual std::vector<std::shared_ptr<ViewController>> childrenForAppearance() const { return children_; }

private:
    friend void setRootViewController(const std::shared_ptr<Window>& window,
                                      std::shared_ptr<ViewController> controller);
    enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };
    void finishPresentation(bool animated, const std::function<void()>& completion);

    std::string nibName_;
    std::shared_ptr<foundation::Bundle> bundle_;
    std::shared_ptr<View> view_;
    std::string title_;
    std::weak_ptr<ViewController> parent_;
    std::vector<std::shared_ptr<ViewController>> children_;
    std::shared_ptr<ViewController> presented_;
    std::weak_ptr<ViewController> presenting_;
    ModalPresentationStyle modalPresentationStyle_ = ModalPresentationStyle::FullScreen;
    Appearance appearance_ = Appearance::Disappeared;
    bool appearanceAnimated_ = false;
    bool beingPresented_ = false;
    bool beingDismissed_ = false;
    bool loadingView_ = false;
};

// Makes the controller the window's root: its view fills the window, the old root disappears and the new
// one appears (both at once).
void setRootViewController(const std::shared_ptr<Window>& window, std::shared_ptr<ViewController> controller);

// Turns the interface to the orientation when the key window's top controller (the end of the root's
// presentation chain) allows it (shouldAutorotate and supportedInterfaceOrientations); false otherwise. The
// controllers of that window get willRotate, viewWillTransitionToSize (the coordinator's animations run with
// the change of the windows' size, over kTransitionDuration), then didRotate and the coordinator's
// completions when the animation has ended.
bool canRotateInterface(InterfaceOrientation orientation);
bool rotateInterface(InterfaceOrientation orientation);
// Where a full-screen presentation (or the controller a dismissal reveals) shows: the current orientation
// when the controller supports it, else its preferredInterfaceOrientationForPresentation when supported,
// else its first supported one. Presenting and dismissing turn the interface there, with the rotation
// callbacks and without an animation of their own.
InterfaceOrientation orientationForPresentation(const ViewController& controller);

}  // namespace ui
