/*
 * Checks how view controllers are shown, stacked, presented, turned and dismissed, mostly through
 * the exact order of the calls they receive. The recorders of one test write into the fixture's
 * single log, and take() empties it at each look, so an expectation covers only what happened
 * since the last one. Animated changes do their first half at once and the rest when the manual
 * clock passes the transition duration; tests advance it between the two halves. Unanimated
 * changes log everything before they return.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/AlertController.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "tests/support/LifeCycleRecorder.h"
#include "tests/support/ManualTime.h"

namespace {

using ui::NavigationController;
using ui::ViewController;
using Log = testsupport::LifeCycleLog;

// Records its rotation calls too.
class Recorder : public testsupport::LifeCycleRecorder {
public:
    using LifeCycleRecorder::LifeCycleRecorder;
    void willRotateToInterfaceOrientation(ui::InterfaceOrientation, double) override { record("willRotate"); }
    void viewWillTransitionToSize(graphics::Size size, ui::TransitionCoordinator& coordinator) override {
        // Logs the new width only, which is enough to tell the two orientations apart: 844 in
        // landscape, 390 in portrait.
        record("willTransition " + std::to_string(static_cast<int>(size.width)));
        // The first callback runs with the turn's animation and the second once it is over. Both
        // use this controller, so it has to live until the transition is done.
        coordinator.animateAlongsideTransition([this] { record("alongside"); }, [this] { record("transitionDone"); });
    }
    void didRotateFromInterfaceOrientation(ui::InterfaceOrientation) override { record("didRotate"); }
    unsigned supportedInterfaceOrientations() const override { return mask; }
    // A plain field, so that a test can change what the controller supports between two turns.
    unsigned mask = ui::InterfaceOrientationMaskAllButUpsideDown;
};

class ViewControllerTest : public ::testing::Test {
protected:
    // The screen is reset before the window is made, since the window takes its size from it and
    // an earlier test may have turned it to landscape. Each test thus starts with a portrait
    // window of 390 by 844.
    void SetUp() override {
        ui::Application::resetShared();
        ui::Screen::resetMain();
        window = std::make_shared<ui::Window>(ui::Screen::main().bounds());
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        ui::resetAnimations();
        ui::Application::resetShared();
        ui::Screen::resetMain();
    }
    // Passes on the fixture's log, so the calls of several controllers land in one sequence and
    // can be ordered against each other.
    std::shared_ptr<Recorder> make(const std::string& name) { return std::make_shared<Recorder>(name, log); }
    // The calls since the last look.
    Log take() { return std::exchange(log, {}); }

    testsupport::ManualTime time;
    std::shared_ptr<ui::Window> window;
    Log log;
};

TEST_F(ViewControllerTest, NavigationStackDrivesLifeCycleInOrder) {
    auto root = make("A");
    auto nav = std::make_shared<NavigationController>(root);
    ui::setRootViewController(window, nav);
    // The navigation controller takes its root as a child when it is built, but the root's view
    // loads only when it goes on screen, so didMoveToParent comes before didLoad.
    EXPECT_EQ(take(), (Log{"A.didMoveToParent", "A.didLoad", "A.willAppear", "A.didAppear"}));
    EXPECT_EQ(root->navigationController(), nav);

    auto b = make("B");
    b->setTitle("Second");
    nav->pushViewController(b, true);
    EXPECT_EQ(take(), (Log{"B.didLoad", "A.willDisappear", "B.willAppear"}));
    // The stack and the bar title change as soon as the push starts; only the closing calls and
    // the move to the parent wait for the animation.
    EXPECT_EQ(nav->topViewController(), b);
    EXPECT_EQ(nav->navigationBar()->title(), "Second");
    time.advance(ui::kTransitionDuration);
    EXPECT_EQ(take(), (Log{"A.didDisappear", "B.didAppear", "B.didMoveToParent"}));
    // The pushed view starts below the bar and is shorter by the bar's height, so it fills the
    // rest of the 390 by 844 window.
    EXPECT_EQ(b->view()->frame(), (graphics::Rect{{0, ui::NavigationBar::kHeight},
                                                  {390, 844 - ui::NavigationBar::kHeight}}));
    // The view that is covered leaves the hierarchy once the push has finished.
    EXPECT_FALSE(root->view()->superview());

    // Presenting over the stack covers the navigation controller and so its top controller.
    auto modal = make("M");
    bool presented = false;
    // B asks for the presentation, but the navigation controller that contains it becomes the
    // presenter. The links below name the container, while the appearance calls still reach B as
    // its top controller.
    b->presentViewController(modal, true, [&] { presented = true; });
    EXPECT_EQ(nav->presentedViewController(), modal);
    EXPECT_EQ(modal->presentingViewController(), nav);
    EXPECT_EQ(nav->visibleViewController(), modal);
    EXPECT_EQ(take(), (Log{"M.didLoad", "B.willDisappear", "M.willAppear"}));
    time.advance(ui::kTransitionDuration);
    EXPECT_TRUE(presented);
    // The order differs from a push: here the new controller's didAppear comes before the covered
    // one's didDisappear.
    EXPECT_EQ(take(), (Log{"M.didAppear", "B.didDisappear"}));
    EXPECT_EQ(modal->view()->frame(), window->bounds());

    // A second presentation from the same chain is refused.
    nav->presentViewController(make("N"), false);
    EXPECT_EQ(nav->presentedViewController(), modal);
    // Drops whatever the refused call may have logged, so the next look covers the dismissal
    // alone.
    take();

    bool dismissed = false;
    // The modal presents nothing itself, so a dismissal asked of it removes the modal from its
    // presenter.
    modal->dismissViewController(true, [&] { dismissed = true; });
    EXPECT_EQ(take(), (Log{"M.willDisappear", "B.willAppear"}));
    time.advance(ui::kTransitionDuration);
    EXPECT_TRUE(dismissed);
    EXPECT_EQ(take(), (Log{"M.didDisappear", "B.didAppear"}));
    EXPECT_FALSE(nav->presentedViewController());
    EXPECT_FALSE(modal->view()->superview());

    EXPECT_EQ(nav->popViewController(false), b);
    // Unanimated, all calls arrive within the pop. Both "will" calls come before both "did" calls,
    // and leaving the parent is reported last.
    EXPECT_EQ(take(), (Log{"B.willDisappear", "A.willAppear", "B.didDisappear", "A.didAppear", "B.didMoveToNil"}));
    EXPECT_FALSE(b->parentViewController());
    // The root can't be popped: the call returns null and the stack keeps its one controller.
    EXPECT_EQ(nav->popViewController(false), nullptr);
    EXPECT_EQ(nav->viewControllers().size(), 1u);
}

TEST_F(ViewControllerTest, PopToRootAndSetStackChangeOnlyTheTopsAppearance) {
    auto a = make("A"), b = make("B"), c = make("C");
    auto nav = std::make_shared<NavigationController>(a);
    ui::setRootViewController(window, nav);
    nav->pushViewController(b, false);
    nav->pushViewController(c, false);
    take();
    auto popped = nav->popToRootViewController(true);
    // The popped controllers come back in stack order, lowest first, and not in the order in which
    // they would leave one by one.
    EXPECT_EQ(popped, (std::vector<std::shared_ptr<ViewController>>{b, c}));
    time.advance(ui::kTransitionDuration);
    // B never showed during the pop, so it gets no appearance calls.
    EXPECT_EQ(take(), (Log{"C.willDisappear", "A.willAppear", "C.didDisappear", "A.didAppear", "B.didMoveToNil",
                           "C.didMoveToNil"}));
    nav->setViewControllers({c, b}, false);
    EXPECT_EQ(nav->viewControllers(), (std::vector<std::shared_ptr<ViewController>>{c, b}));
    // A leaves and B becomes the top, so only these two get appearance calls. C goes in underneath
    // and is merely told of its parent. Controllers that leave are told before those that join.
    EXPECT_EQ(take(), (Log{"A.willDisappear", "B.willAppear", "A.didDisappear", "B.didAppear", "A.didMoveToNil",
                           "C.didMoveToParent", "B.didMoveToParent"}));
    // Bar items show while their controller is on top.
    auto done = std::make_shared<ui::View>(graphics::Rect{{0, 0}, {60, 30}});
    nav->setBarItems(b, nullptr, done);
    EXPECT_EQ(nav->navigationBar()->rightItem(), done);
    // The item gets its position during layout, so the layout is forced before x is read.
    nav->navigationBar()->layoutIfNeeded();
    // The bar is 390 wide, the right margin 8 and the item 60, which puts its left edge at 322.
    EXPECT_EQ(done->x(), 390 - 8 - 60);
    nav->popViewController(false);
    EXPECT_FALSE(nav->navigationBar()->rightItem());
    EXPECT_FALSE(done->superview());
    nav->setNavigationBarHidden(true, false);
    EXPECT_TRUE(nav->navigationBar()->isHidden());
    // With the bar hidden the content gets the whole window and no longer starts below the bar.
    EXPECT_EQ(c->view()->frame(), window->bounds());
}

TEST_F(ViewControllerTest, DismissingTheLowerPresentationTakesTheChainAboveWithIt) {
    auto root = make("R");
    ui::setRootViewController(window, root);
    auto first = make("P1"), second = make("P2");
    root->presentViewController(first, false);
    first->presentViewController(second, false);
    EXPECT_EQ(root->topPresentedViewController(), second);
    take();
    root->dismissViewController(false);
    // P1 lies between the two and was already covered by P2, so it gets no appearance calls. Only
    // the controller on top disappears and only the root appears.
    EXPECT_EQ(take(), (Log{"P2.willDisappear", "R.willAppear", "P2.didDisappear", "R.didAppear"}));
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_FALSE(first->presentingViewController());
    EXPECT_FALSE(second->presentingViewController());
    EXPECT_FALSE(second->view()->superview());
}

TEST_F(ViewControllerTest, ChildContainmentAndViewFromCode) {
    auto parent = make("P");
    auto child = make("C");
    parent->addChildViewController(child);
    // Asking for the parent's view loads it, and the object of the call is evaluated before its
    // argument, so P.didLoad is logged ahead of C.didLoad.
    parent->view()->addSubview(child->view());
    // The test reports the move itself, after the child and its view are both in place, and this
    // call is the only source of C.didMoveToParent in the log.
    child->didMoveToParentViewController(parent.get());
    EXPECT_EQ(child->parentViewController(), parent);
    ui::setRootViewController(window, parent);
    // The parent passes its appearance calls on to its child, and for each call the parent comes
    // first.
    EXPECT_EQ(take(), (Log{"P.didLoad", "C.didLoad", "C.didMoveToParent", "P.willAppear", "C.willAppear",
                           "P.didAppear", "C.didAppear"}));
    EXPECT_EQ(parent->view()->frame(), window->bounds());
    // The responder chain runs from a controller's view through the controller to the superview.
    EXPECT_EQ(child->view()->nextResponder(), child);
    EXPECT_EQ(child->nextResponder(), parent->view());
    child->removeFromParentViewController();
    EXPECT_TRUE(parent->childViewControllers().empty());
}

TEST_F(ViewControllerTest, RotationAsksTheTopControllerAndCallsBackInOrder) {
    auto root = make("R");
    ui::setRootViewController(window, root);
    auto top = make("T");
    root->presentViewController(top, false);
    take();
    top->mask = ui::InterfaceOrientationMaskPortrait;
    // The root's default mask would allow this turn, but the controller presented on top decides.
    // The refusal logs nothing, as the list after the successful turn shows.
    EXPECT_FALSE(ui::rotateInterface(ui::InterfaceOrientation::LandscapeLeft));
    EXPECT_EQ(ui::Application::shared().statusBarOrientation(), ui::InterfaceOrientation::Portrait);
    top->mask = ui::InterfaceOrientationMaskLandscape;
    EXPECT_TRUE(ui::rotateInterface(ui::InterfaceOrientation::LandscapeLeft));
    // Each step runs through the whole presentation chain, root first, before the next step
    // starts. The alongside callbacks have already run when rotateInterface returns, without any
    // advance of the clock.
    EXPECT_EQ(take(), (Log{"R.willRotate", "T.willRotate", "R.willTransition 844", "T.willTransition 844",
                           "R.alongside", "T.alongside"}));
    EXPECT_EQ(top->view()->frame().size, (graphics::Size{844, 390}));
    time.advance(ui::kTransitionDuration);
    // Both didRotate calls come before the first of the completion callbacks.
    EXPECT_EQ(take(), (Log{"R.didRotate", "T.didRotate", "R.transitionDone", "T.transitionDone"}));
}

// Shows in landscape only, preferring the right-hand turn.
class LandscapeRecorder : public Recorder {
public:
    using Recorder::Recorder;
    // The mask that the test sets allows both landscape turns, and this answer picks the one used
    // when the controller is presented.
    ui::InterfaceOrientation preferredInterfaceOrientationForPresentation() const override {
        return ui::InterfaceOrientation::LandscapeRight;
    }
};

TEST_F(ViewControllerTest, PresentingTurnsToWhatThePresentedSupportsAndDismissingTurnsBack) {
    auto root = make("R");
    root->mask = ui::InterfaceOrientationMaskPortrait;
    ui::setRootViewController(window, root);
    auto top = std::make_shared<LandscapeRecorder>("T", log);
    top->mask = ui::InterfaceOrientationMaskLandscape;
    take();
    root->presentViewController(top, true);
    auto& application = ui::Application::shared();
    // The turn happens inside the present call: orientation and window size have changed before
    // the clock moves, though the presentation itself is animated.
    EXPECT_EQ(application.statusBarOrientation(), ui::InterfaceOrientation::LandscapeRight);
    EXPECT_EQ(window->bounds().size, (graphics::Size{844, 390}));
    time.advance(ui::kTransitionDuration);
    EXPECT_EQ(top->view()->frame(), window->bounds());
    const Log presented = take();
    // Gives the index of an entry, or the length of the log if it isn't there. An index below the
    // length therefore means the call was logged, and one equal to the length means it was not.
    const auto at = [&](const Log& l, const std::string& entry) {
        return std::find(l.begin(), l.end(), entry) - l.begin();
    };
    // The turn's callbacks come before the presented controller appears.
    EXPECT_LT(at(presented, "R.willRotate"), at(presented, "R.didRotate"));
    EXPECT_LT(at(presented, "R.didRotate"), at(presented, "T.didAppear"));
    EXPECT_LT(at(presented, "R.willTransition 844"), long(presented.size()));

    top->dismissViewController(true);
    time.advance(ui::kTransitionDuration);
    EXPECT_EQ(application.statusBarOrientation(), ui::InterfaceOrientation::Portrait);
    EXPECT_EQ(window->bounds().size, (graphics::Size{390, 844}));
    EXPECT_EQ(root->view()->frame(), window->bounds());
    const Log dismissed = take();
    EXPECT_LT(at(dismissed, "R.willTransition 390"), long(dismissed.size()));
    // The turn back to portrait is over before the root counts as having appeared again.
    EXPECT_LT(at(dismissed, "R.didRotate"), at(dismissed, "R.didAppear"));

    // Supported already: no turn.
    auto any = make("A");
    // This recorder keeps the default mask, which includes portrait, so the current orientation
    // will do.
    root->presentViewController(any, false);
    EXPECT_EQ(application.statusBarOrientation(), ui::InterfaceOrientation::Portrait);
    const Log plain = take();
    EXPECT_EQ(at(plain, "R.willRotate"), long(plain.size()));
}

TEST_F(ViewControllerTest, AlertButtonsDismissThenCallTheirHandlers) {
    auto root = make("R");
    ui::setRootViewController(window, root);
    auto alert = ui::AlertController::make("Title", "Message", ui::AlertControllerStyle::ActionSheet);
    std::vector<std::string> chosen;
    auto remember = [&](ui::AlertAction& a) { chosen.push_back(a.title()); };
    auto keep = ui::AlertAction::make("Keep", ui::AlertActionStyle::Default, remember);
    auto cancel = ui::AlertAction::make("Cancel", ui::AlertActionStyle::Cancel, remember);
    auto remove = ui::AlertAction::make("Delete", ui::AlertActionStyle::Destructive, remember);
    alert->addAction(cancel);
    alert->addAction(keep);
    alert->addAction(remove);
    alert->addAction(ui::AlertAction::make("Second cancel", ui::AlertActionStyle::Cancel));
    // Four actions were added and three are kept, because an alert takes only one cancel action
    // and drops the second.
    ASSERT_EQ(alert->actions().size(), 3u);
    root->presentViewController(alert, false);
    // The root stays on screen under an alert.
    EXPECT_TRUE(root->isVisible());

    // The cancel button sits apart, below the others.
    EXPECT_GT(alert->buttonFor(*cancel)->convertRectTo(alert->buttonFor(*cancel)->bounds(), nullptr).origin.y,
              alert->buttonFor(*remove)->convertRectTo(alert->buttonFor(*remove)->bounds(), nullptr).origin.y);
    // A destructive action has this red by default; setValue below shows that a title colour can
    // also be set by key.
    EXPECT_EQ(remove->effectiveTitleColor(), graphics::Color(1, 0.23, 0.19));
    EXPECT_TRUE(keep->setValue("titleTextColor", graphics::Color::black()));
    EXPECT_EQ(keep->effectiveTitleColor(), graphics::Color::black());

    remove->setEnabled(false);
    auto removeButton = alert->buttonFor(*remove);
    // The tap takes window coordinates, so the point 10,10 inside the button is converted first; a
    // null target stands for the window.
    window->tap(removeButton->convertPointTo({10, 10}, nullptr));
    time.advance(1);
    EXPECT_TRUE(chosen.empty());
    // The disabled button neither calls its handler nor closes the alert, even after a full
    // second.
    EXPECT_EQ(root->presentedViewController(), alert);

    auto keepButton = alert->buttonFor(*keep);
    // The tap starts the dismissal at once, but the handler runs only when the transition has
    // ended, so it could present something new from the root.
    window->tap(keepButton->convertPointTo({10, 10}, nullptr));
    EXPECT_TRUE(chosen.empty());  // not before the alert has gone
    time.advance(ui::kTransitionDuration);
    EXPECT_EQ(chosen, (std::vector<std::string>{"Keep"}));
    EXPECT_FALSE(root->presentedViewController());
}

}  // namespace

namespace {

TEST_F(ViewControllerTest, AlertTextFieldsAreConfiguredInOrderAndSheetsRefuseThem) {
    auto alert = ui::AlertController::make("Name", "", ui::AlertControllerStyle::Alert);
    // Each callback gets the field made for it, and the fields keep the order in which they were
    // added, both in the list and from top to bottom.
    alert->addTextField([](ui::TextField& field) { field.setPlaceholder("First"); });
    alert->addTextField([](ui::TextField& field) { field.setPlaceholder("Second"); });
    auto ok = ui::AlertAction::make("OK", ui::AlertActionStyle::Default);
    alert->addAction(ok);
    const auto& fields = alert->textFields();
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0]->placeholder(), "First");
    EXPECT_EQ(fields[1]->placeholder(), "Second");
    // Both fields are compared by their plain y, while the check against the button converts both
    // frames to window coordinates, so it holds even if field and button have different
    // superviews.
    EXPECT_LT(fields[0]->y(), fields[1]->y());
    EXPECT_LT(fields[1]->convertRectTo(fields[1]->bounds(), nullptr).origin.y,
              alert->buttonFor(*ok)->convertRectTo(alert->buttonFor(*ok)->bounds(), nullptr).origin.y);

    auto sheet = ui::AlertController::make("", "", ui::AlertControllerStyle::ActionSheet);
    // A sheet ignores the request and its field list stays empty; the configuring callback is an
    // empty function here.
    sheet->addTextField({});
    EXPECT_TRUE(sheet->textFields().empty());
}

}  // namespace
