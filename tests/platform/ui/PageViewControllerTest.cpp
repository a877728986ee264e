/*
 * Turns pages in a page view controller with time moved by hand, and checks the order of life
 * cycle calls, the stacking of views and where the turning page's edges show. The pages write to
 * one shared log, which the test takes and empties between steps. A forward turn is followed to
 * its end; a reverse turn is cut short by another change, so its completion must report false.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/PageViewController.h"
#include "platform/ui/Window.h"
#include "tests/support/LifeCycleRecorder.h"
#include "tests/support/ManualTime.h"

namespace {

using ui::PageNavigationDirection;
using Log = testsupport::LifeCycleLog;
using Page = testsupport::LifeCycleRecorder;

class PageViewControllerTest : public ::testing::Test {
protected:
    // The resets come first because the window takes its size from the main screen. The pager goes
    // into a window that is already visible, so the first page gets its appear calls as soon as it
    // is set.
    void SetUp() override {
        ui::Application::resetShared();
        ui::Screen::resetMain();
        window = std::make_shared<ui::Window>(ui::Screen::main().bounds());
        window->makeKeyAndVisible();
        pager = std::make_shared<ui::PageViewController>(ui::PageTransitionStyle::PageCurl,
                                                         ui::PageNavigationOrientation::Horizontal,
                                                         ui::PageSpineLocation::Min);
        ui::setRootViewController(window, pager);
    }
    // Animations are shared state too: one left running could carry over into the next test.
    void TearDown() override {
        ui::resetAnimations();
        ui::Application::resetShared();
        ui::Screen::resetMain();
    }
    // Every page gets the same log, so calls of two pages can be compared in one sequence.
    std::shared_ptr<Page> make(const std::string& name) { return std::make_shared<Page>(name, log); }
    // Where the page's left and right edges show in the pager, with the animation's present values.
    std::pair<double, double> shownEdges(const ui::View& view) {
        // The transform works about the view's center, so the edges lie at -w/2 and w/2 before it.
        // With w = 320, c = 160, a = 0.5 and tx = -80 they show at 0 and 160.
        auto t = std::get<graphics::AffineTransform>(view.layer()->presentedValue(ui::LayerProperty::Transform));
        const double w = view.bounds().size.width;
        const double c = view.center().x;
        return {c + t.a * (-w / 2) + t.tx, c + t.a * (w / 2) + t.tx};
    }

    testsupport::ManualTime time;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<ui::PageViewController> pager;
    Log log;
};

TEST_F(PageViewControllerTest, CurlFoldsPagesAboutTheSpineWithLifeCycleCalls) {
    EXPECT_EQ(pager->spineLocation(), ui::PageSpineLocation::Min);
    auto a = make("A"), b = make("B"), c = make("C");
    pager->setViewControllers({a}, PageNavigationDirection::Forward, false);
    // The exchange leaves the log empty for the next step. Without animation all four calls come
    // before setViewControllers returns.
    EXPECT_EQ(std::exchange(log, {}), (Log{"A.didLoad", "A.willAppear", "A.didAppear", "A.didMoveToParent"}));
    EXPECT_EQ(a->parentViewController(), pager);

    std::vector<bool> finished;
    pager->setViewControllers({b}, PageNavigationDirection::Forward, true, [&](bool f) { finished.push_back(f); });
    EXPECT_TRUE(pager->isTransitioning());
    // Forward: the new page waits below while the old one folds onto the left edge.
    EXPECT_EQ(pager->view()->subviews().front(), b->view());
    // Half way, the left edge must still lie on the spine while the right edge is somewhere
    // between the two sides.
    time.advance(ui::kTransitionDuration / 2);
    auto [left, right] = shownEdges(*a->view());
    EXPECT_NEAR(left, 0, 1e-6);
    EXPECT_GT(right, 1);
    EXPECT_LT(right, 389);
    time.advance(ui::kTransitionDuration);
    EXPECT_EQ(finished, (std::vector<bool>{true}));
    // The two pages' calls interleave: both "will" calls, then both "did" calls, and the parent
    // changes come last.
    EXPECT_EQ(std::exchange(log, {}), (Log{"B.didLoad", "A.willDisappear", "B.willAppear", "A.didDisappear", "B.didAppear",
                                           "A.didMoveToNil", "B.didMoveToParent"}));
    EXPECT_FALSE(a->view()->superview());
    EXPECT_FALSE(a->parentViewController());
    EXPECT_EQ(pager->viewControllers(), (std::vector<std::shared_ptr<ui::ViewController>>{b}));

    // Reverse: the new page unfolds from the spine on top. A change during it completes it at once.
    pager->setViewControllers({c}, PageNavigationDirection::Reverse, true, [&](bool f) { finished.push_back(f); });
    EXPECT_EQ(pager->view()->subviews().back(), c->view());
    time.advance(ui::kTransitionDuration / 2);
    auto [cLeft, cRight] = shownEdges(*c->view());
    EXPECT_NEAR(cLeft, 0, 1e-6);
    EXPECT_LT(cRight, 389);
    // This call arrives while c is still turning in, so both b and c must leave the pager at once.
    pager->setViewControllers({a}, PageNavigationDirection::Forward, false);
    EXPECT_EQ(pager->viewControllers().front(), a);
    EXPECT_FALSE(b->view()->superview());
    EXPECT_FALSE(c->view()->superview());
    // Time runs past the planned end of the cut turn to show that its completion is not called a
    // second time.
    time.advance(ui::kTransitionDuration);
    EXPECT_EQ(finished, (std::vector<bool>{true, false}));
    // A scale left over from the turn would make the frame narrower than the pager's bounds.
    EXPECT_EQ(a->view()->frame(), pager->view()->bounds());
}

}  // namespace
