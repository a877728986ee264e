/*
 * Exercises the view tree of the ui library end to end: ordering and ownership of subviews and
 * their layers, window notifications, layout, coordinate conversion and hit testing. Each test
 * builds its own small tree, mostly with makeView, changes it through the public calls and
 * compares the result with values worked out by hand. Trees are told apart by integer tags, while
 * RecordingView turns callbacks into log lines so that their order can be compared as well. The
 * steps inside a test build on each other, so moving or removing one changes the values expected
 * after it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Window.h"

namespace {

using graphics::AffineTransform;
using graphics::Point;
using graphics::Rect;
using graphics::Size;
using ui::View;
using ui::Window;

// The tag defaults to 0, so a test that has to tell views apart by tag must pass its own.
std::shared_ptr<View> makeView(Rect frame, int tag = 0) {
    auto view = std::make_shared<View>(frame);
    view->setTag(tag);
    return view;
}

// Tags in subview order, which runs back to front: index 0 is the rearmost view and the last one
// is the frontmost.
std::vector<int> tags(const View& view) {
    std::vector<int> result;
    for (const auto& subview : view.subviews()) result.push_back(subview->tag());
    return result;
}

// The tags of the views whose layers are the sublayers, in layer order (standalone layers read -1).
std::vector<int> layerTags(const View& view) {
    std::vector<int> result;
    for (const auto& layer : view.layer()->sublayers()) {
        // A layer is matched to its view by pointer identity, and -1 survives when no subview owns
        // it. Tags used with this helper must therefore not be -1.
        int tag = -1;
        for (const auto& subview : view.subviews())
            if (subview->layer() == layer) tag = subview->tag();
        result.push_back(tag);
    }
    return result;
}

// Compares with a small tolerance because rotated points come from floating-point sines and
// cosines, which rarely land exactly on whole numbers.
void expectPoint(Point actual, Point expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-9);
    EXPECT_NEAR(actual.y, expected.y, 1e-9);
}

TEST(ViewHierarchy, OrderingOperationsKeepViewsAndLayersInStep) {
    auto parent = makeView({0, 0, 100, 100});
    auto a = makeView({}, 1), b = makeView({}, 2), c = makeView({}, 3), d = makeView({}, 4);
    parent->addSubview(a);
    parent->addSubview(b);
    // A standalone layer between the views' layers must stay where it is relative to them.
    auto standalone = std::make_shared<ui::Layer>();
    parent->layer()->addSublayer(standalone);
    // The index counts subviews, not layers. The new view goes between 1 and 2 in both lists, and
    // the standalone layer stays last.
    parent->insertSubview(c, 1);
    EXPECT_EQ(tags(*parent), (std::vector<int>{1, 3, 2}));
    EXPECT_EQ(layerTags(*parent), (std::vector<int>{1, 3, 2, -1}));

    parent->insertSubviewBelow(d, a.get());
    EXPECT_EQ(tags(*parent), (std::vector<int>{4, 1, 3, 2}));
    // The target position has to be found after d has left its old place. From {4, 1, 3, 2},
    // taking 4 out gives {1, 3, 2} and placing it after 3 gives {1, 3, 4, 2}; using the index of 3
    // from before the removal would put it one place too far, at the end.
    parent->insertSubviewAbove(d, c.get());  // a move within the same superview
    EXPECT_EQ(tags(*parent), (std::vector<int>{1, 3, 4, 2}));
    parent->bringSubviewToFront(a.get());
    EXPECT_EQ(tags(*parent), (std::vector<int>{3, 4, 2, 1}));
    parent->sendSubviewToBack(b.get());
    EXPECT_EQ(tags(*parent), (std::vector<int>{2, 3, 4, 1}));
    // Front means above every sublayer, the standalone one included, so the last entry is 1 and no
    // longer -1.
    EXPECT_EQ(layerTags(*parent).back(), 1);

    // The local pointer c keeps the view alive after its removal, so its cleared links can be
    // checked and it can be inserted again below.
    c->removeFromSuperview();
    EXPECT_EQ(tags(*parent), (std::vector<int>{2, 4, 1}));
    EXPECT_EQ(c->superview(), nullptr);
    EXPECT_EQ(c->layer()->superlayer(), nullptr);

    // Adding to another view moves it there.
    auto other = makeView({}, 9);
    other->addSubview(d);
    EXPECT_EQ(tags(*parent), (std::vector<int>{2, 1}));
    EXPECT_EQ(d->superview(), other);
    EXPECT_EQ(d->layer()->superlayer(), other->layer());

    // An index past the end is not an error: with two subviews present, 99 simply appends.
    parent->insertSubview(c, 99);
    EXPECT_EQ(tags(*parent), (std::vector<int>{2, 1, 3}));
}

TEST(ViewHierarchy, RefusesCyclesAndFindsTags) {
    auto root = makeView({}, 1);
    auto child = makeView({}, 2);
    auto grandchild = makeView({}, 3);
    root->addSubview(child);
    child->addSubview(grandchild);
    // Root is already an ancestor of grandchild, so this would close a loop, and the next line
    // would make a view its own parent. Both calls are expected to do nothing, leaving the
    // existing links as they were.
    grandchild->addSubview(root);
    child->addSubview(child);
    EXPECT_EQ(root->superview(), nullptr);
    EXPECT_TRUE(grandchild->subviews().empty());
    EXPECT_EQ(child->subviews().size(), 1u);

    // The search starts with the receiver itself and only goes down: root finds its own tag 1, but
    // child does not find it above itself.
    EXPECT_EQ(root->viewWithTag(3), grandchild);
    EXPECT_EQ(root->viewWithTag(1), root);
    EXPECT_EQ(child->viewWithTag(1), nullptr);
    EXPECT_TRUE(grandchild->isDescendantOf(root.get()));
    EXPECT_FALSE(root->isDescendantOf(grandchild.get()));
}

// Writes a line to a shared log for each layout pass and window change. The overrides do not call
// the base class, so only the order of the calls is observed.
struct RecordingView : View {
    explicit RecordingView(std::string name, std::vector<std::string>* log) : name(std::move(name)), log(log) {}
    void layoutSubviews() override { log->push_back("layout " + name); }
    // The argument is the window to come, null when leaving. The did-callback gets no argument and
    // reads window(), so its text also shows that the window was already updated by then.
    void willMoveToWindow(Window* window) override { log->push_back(name + (window ? " will enter" : " will leave")); }
    void didMoveToWindow() override { log->push_back(name + (window() ? " did enter" : " did leave")); }
    std::string name;
    // Borrowed, not owned: the vector must outlive the view, which is why the tests declare the
    // log before the views.
    std::vector<std::string>* log;
};

TEST(ViewHierarchy, WindowChangesReachTheWholeSubtree) {
    std::vector<std::string> log;
    auto window = std::make_shared<Window>(Rect(0, 0, 320, 480));
    auto outer = std::make_shared<RecordingView>("outer", &log);
    auto inner = std::make_shared<RecordingView>("inner", &log);
    outer->addSubview(inner);
    // Joining a view that is in no window changes no window, so no callback is expected yet.
    EXPECT_TRUE(log.empty());
    window->addSubview(outer);
    // The will-callbacks run through the whole subtree, parent first, before the first
    // did-callback. A depth-first pass doing both per view would give a different order.
    EXPECT_EQ(log, (std::vector<std::string>{"outer will enter", "inner will enter", "outer did enter",
                                             "inner did enter"}));
    EXPECT_EQ(inner->window(), window);
    log.clear();
    outer->removeFromSuperview();
    EXPECT_EQ(log, (std::vector<std::string>{"outer will leave", "inner will leave", "outer did leave",
                                             "inner did leave"}));
    EXPECT_EQ(inner->window(), nullptr);
}

// Places a part of itself while it is being built, as composite controls do.
class Composite : public View {
public:
    // While this constructor runs, no shared_ptr owns the object yet, so the part is added to a
    // superview that cannot hand out a shared pointer to itself. The recursion ends at depth 0, so
    // a depth of 2 gives three nested views.
    explicit Composite(int depth) : View(Rect(10, 20, 100, 100)), part(depth > 0 ? std::make_shared<Composite>(depth - 1) : nullptr) {
        if (part) addSubview(part);
    }
    std::shared_ptr<Composite> part;
};

TEST(ViewHierarchy, PartsPlacedWhileAViewIsBuiltKnowItOnceItIsPlaced) {
    auto window = std::make_shared<Window>(Rect(0, 0, 320, 480));
    auto outer = std::make_shared<Composite>(2);
    // These are references to the part members, so outer has to stay alive while they are used.
    const auto& middle = outer->part;
    const auto& inner = middle->part;
    EXPECT_EQ(inner->superview(), middle);  // the middle one was shared when the outer one placed it
    window->addSubview(outer);
    EXPECT_EQ(middle->superview(), outer);
    EXPECT_EQ(inner->window(), window);
    EXPECT_EQ(inner->nextResponder(), middle);
    // A null target means window coordinates. Each of the three nested frames adds its origin (10,
    // 20), which gives (30, 60).
    EXPECT_EQ(inner->convertPointTo({0, 0}, nullptr), Point(30, 60));
    outer->removeFromSuperview();
    EXPECT_EQ(inner->window(), nullptr);
    // Taking outer off the window clears the window below it but keeps the links inside the
    // subtree.
    EXPECT_EQ(middle->superview(), outer);
}

TEST(ViewLayout, LaysOutMarkedViewsParentsFirstOnce) {
    std::vector<std::string> log;
    auto parent = std::make_shared<RecordingView>("parent", &log);
    auto child = std::make_shared<RecordingView>("child", &log);
    parent->setFrame({0, 0, 100, 100});
    child->setFrame({0, 0, 10, 10});
    parent->addSubview(child);
    // Both views start out marked for layout; the pass clears the marks, so the repeated call
    // below logs nothing.
    parent->layoutIfNeeded();
    EXPECT_EQ(log, (std::vector<std::string>{"layout parent", "layout child"}));
    log.clear();
    parent->layoutIfNeeded();
    EXPECT_TRUE(log.empty());

    child->setFrame({5, 5, 10, 10});  // a move alone lays nothing out
    parent->layoutIfNeeded();
    EXPECT_TRUE(log.empty());
    child->setFrame({5, 5, 20, 10});  // a resize does
    parent->layoutIfNeeded();
    EXPECT_EQ(log, (std::vector<std::string>{"layout child"}));
    log.clear();
    child->setNeedsLayout();
    child->setNeedsLayout();
    // Two marks before a pass collapse into one layout, and the pass reaches the marked child
    // although the parent itself is not marked.
    parent->layoutIfNeeded();
    EXPECT_EQ(log, (std::vector<std::string>{"layout child"}));
}

TEST(ViewLayout, AutoresizingSharesTheChangeAmongFlexibleParts) {
    using namespace ui;
    struct Case {
        unsigned mask;
        Rect expected;  // child (10, 20, 30, 40) after the parent grows from 100 x 100 to 200 x 150
    };
    // The parent gains 100 points in width and 50 in height. Along each axis the flexible parts
    // share the gain in proportion to their old sizes. In the last case the top margin of 20 and
    // the height of 40 split 50 as 1 : 2, giving 20 + 50/3 and 40 + 100/3.
    const Case cases[] = {
        {AutoresizingNone, {10, 20, 30, 40}},
        {AutoresizingFlexibleWidth, {10, 20, 130, 40}},
        {AutoresizingFlexibleLeftMargin, {110, 20, 30, 40}},
        {AutoresizingFlexibleRightMargin | AutoresizingFlexibleBottomMargin, {10, 20, 30, 40}},
        {AutoresizingFlexibleWidth | AutoresizingFlexibleHeight, {10, 20, 130, 90}},
        // Margins of 10 and 60 share 100 points as 1 : 6.
        {AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin, {10 + 100.0 / 7, 20, 30, 40}},
        {AutoresizingFlexibleTopMargin | AutoresizingFlexibleHeight, {10, 20 + 50.0 / 3, 30, 40 + 100.0 / 3}},
    };
    for (const Case& c : cases) {
        // A fresh pair for each case, since the resize below changes both frames and would spoil
        // the next starting point.
        auto parent = makeView({0, 0, 100, 100});
        auto child = makeView({10, 20, 30, 40});
        child->setAutoresizingMask(c.mask);
        parent->addSubview(child);
        // The resize is what triggers the sharing, so the mask and the superview must be set
        // before it.
        parent->setFrame({0, 0, 200, 150});
        Rect f = child->frame();
        // The mask is printed on failure to show which case broke.
        EXPECT_NEAR(f.origin.x, c.expected.origin.x, 1e-9) << c.mask;
        EXPECT_NEAR(f.origin.y, c.expected.origin.y, 1e-9) << c.mask;
        EXPECT_NEAR(f.size.width, c.expected.size.width, 1e-9) << c.mask;
        EXPECT_NEAR(f.size.height, c.expected.size.height, 1e-9) << c.mask;
    }
}

TEST(ViewGeometry, FrameBoundsCenterAndTransform) {
    auto view = makeView({10, 20, 100, 50});
    expectPoint(view->center(), {60, 45});
    EXPECT_EQ(view->bounds(), Rect(0, 0, 100, 50));
    // The centre stays at (60, 45) while the size doubles to 200 x 100, so the origin becomes (60
    // - 100, 45 - 50) = (-40, -5).
    view->setTransform(AffineTransform::scale(2, 2));
    // The frame grows about the centre; the bounds do not change.
    EXPECT_EQ(view->frame(), Rect(-40, -5, 200, 100));
    EXPECT_EQ(view->bounds(), Rect(0, 0, 100, 50));
    view->setTransform({});
    view->setBounds({0, 30, 100, 50});  // scrolling keeps the frame
    EXPECT_EQ(view->frame(), Rect(10, 20, 100, 50));
    // The frame follows from centre and bounds size: half of 100 x 50 to the left and above gives
    // (-50, -25). The bounds origin of 30 plays no part.
    view->setCenter({0, 0});
    EXPECT_EQ(view->frame(), Rect(-50, -25, 100, 50));

    // Numbers that are not finite are refused and leave the view as it was.
    view->setFrame({NAN, 0, 10, 10});
    view->setCenter({INFINITY, 0});
    view->setAlpha(NAN);
    view->setTransform({NAN, 0, 0, 1, 0, 0});
    view->layer()->setShadowPath(graphics::Path::rect({0, 0, INFINITY, 1}));
    EXPECT_EQ(view->frame(), Rect(-50, -25, 100, 50));
    EXPECT_EQ(view->alpha(), 1);
    EXPECT_TRUE(view->transform().isIdentity());
    EXPECT_TRUE(view->layer()->shadowPath().isEmpty());
}

TEST(ViewGeometry, FrameAccessorsChangeOneValue) {
    auto view = makeView({10, 20, 30, 40});
    // xwidth is the right edge, 10 + 30, and yheight the bottom edge, 20 + 40.
    EXPECT_EQ(view->xwidth(), 40);
    EXPECT_EQ(view->yheight(), 60);
    view->setWidth(50);
    EXPECT_EQ(view->frame(), Rect(10, 20, 50, 40));
    view->setOrigin({1, 2});
    EXPECT_EQ(view->frame(), Rect(1, 2, 50, 40));
    view->setSize({5, 6});
    view->setX(7);
    view->setY(8);
    view->setHeight(9);
    EXPECT_EQ(view->frame(), Rect(7, 8, 5, 9));
    EXPECT_EQ(view->origin(), Point({7, 8}));
    EXPECT_EQ(view->size(), Size({5, 9}));
}

TEST(ViewGeometry, ConvertsThroughBoundsOriginsAndTransforms) {
    auto window = std::make_shared<Window>(Rect(0, 0, 320, 480));
    auto scroller = makeView({10, 100, 200, 200});
    scroller->setBounds({0, 50, 200, 200});  // scrolled down by 50
    auto content = makeView({20, 60, 40, 40});
    auto turned = makeView({0, 0, 20, 10});
    turned->setTransform(AffineTransform::rotation(M_PI / 2));  // about its centre (10, 5)
    window->addSubview(scroller);
    scroller->addSubview(content);
    content->addSubview(turned);

    // content's (0, 0) is scroller's (20, 60), which shows 10 points below scroller's top.
    expectPoint(content->convertPointTo({0, 0}, nullptr), {30, 110});
    expectPoint(content->convertPointTo({0, 0}, window.get()), {30, 110});
    expectPoint(content->convertPointFrom({30, 110}, nullptr), {0, 0});
    // A quarter turn clockwise on screen about (10, 5): its local (0, 0) lands at (15, -5) in content.
    expectPoint(turned->convertPointTo({0, 0}, content.get()), {15, -5});
    expectPoint(content->convertPointTo({15, -5}, turned.get()), {0, 0});
    // The result is the box around the turned rectangle: 20 x 10 becomes 10 x 20 about the same
    // centre (10, 5), so it starts at (5, -5).
    Rect r = turned->convertRectTo(turned->bounds(), content.get());
    EXPECT_NEAR(r.origin.x, 5, 1e-9);
    EXPECT_NEAR(r.origin.y, -5, 1e-9);
    EXPECT_NEAR(r.size.width, 10, 1e-9);
    EXPECT_NEAR(r.size.height, 20, 1e-9);
    Rect back = content->convertRectFrom(Rect(0, 0, 5, 5), turned.get());
    EXPECT_NEAR(back.size.width, 5, 1e-9);
}

TEST(ViewHitTesting, FindsTheDeepestEligibleViewFrontFirst) {
    auto window = std::make_shared<Window>(Rect(0, 0, 320, 480));
    auto back = makeView({0, 0, 200, 200}, 1);
    auto front = makeView({100, 100, 200, 200}, 2);
    auto inner = makeView({10, 10, 50, 50}, 3);
    window->addSubview(back);
    window->addSubview(front);
    front->addSubview(inner);
    // Returns the tag of the view hit, or -1 for none. The window never gets a tag here, so 0
    // stands for the window itself.
    auto hit = [&](Point p) {
        auto view = window->hitTest(p, nullptr);
        return view ? view->tag() : -1;
    };
    EXPECT_EQ(hit({50, 50}), 1);
    EXPECT_EQ(hit({150, 150}), 3);  // front's inner, over back
    EXPECT_EQ(hit({250, 250}), 2);
    EXPECT_EQ(hit({400, 10}), -1);  // outside the window

    inner->setHidden(true);
    EXPECT_EQ(hit({150, 150}), 2);
    inner->setHidden(false);
    // Nearly transparent views are skipped. The limit lies above 0.005, and 0.01 itself still
    // counts as visible enough.
    inner->setAlpha(0.005);
    EXPECT_EQ(hit({150, 150}), 2);
    inner->setAlpha(0.01);
    EXPECT_EQ(hit({150, 150}), 3);
    front->setUserInteractionEnabled(false);  // takes its subviews out too
    EXPECT_EQ(hit({150, 150}), 1);
    front->setUserInteractionEnabled(true);

    // A subview sticking out of its superview cannot be hit outside it.
    front->removeFromSuperview();
    auto sticking = makeView({150, 150, 100, 100}, 4);
    back->addSubview(sticking);
    EXPECT_EQ(hit({180, 180}), 4);
    EXPECT_EQ(hit({220, 220}), 0);  // outside back: the window itself
}

TEST(ViewHitTesting, UsesTransformsBoundsOriginsAndOverriddenPointInside) {
    auto window = std::make_shared<Window>(Rect(0, 0, 320, 480));
    auto scroller = makeView({0, 0, 100, 100}, 1);
    // The visible part starts at y = 200, so the row at 220 to 240 shows at 20 to 40: a touch at
    // 30 hits it and one at 50 falls through to scroller.
    scroller->setBounds({0, 200, 100, 100});
    auto row = makeView({0, 220, 100, 20}, 2);
    window->addSubview(scroller);
    scroller->addSubview(row);
    EXPECT_EQ(window->hitTest({50, 30}, nullptr), row);
    EXPECT_EQ(window->hitTest({50, 50}, nullptr), scroller);

    auto scaled = makeView({200, 0, 40, 40}, 3);
    scaled->setTransform(AffineTransform::scale(2, 2));  // covers 180..260 on screen
    window->addSubview(scaled);
    // The point is mapped back through the scale about the centre (220, 20): x is 20 + (185 - 220)
    // / 2 = 2.5, inside the bounds although 185 lies left of the untransformed frame.
    EXPECT_EQ(window->hitTest({185, 5}, nullptr), scaled);

    struct RoundView : View {
        using View::View;
        // The point arrives in the view's own coordinates, so it is measured from the centre of
        // the bounds, not of the frame.
        bool pointInside(Point p, const ui::Event*) const override {
            Point c = bounds().center();
            return (p.x - c.x) * (p.x - c.x) + (p.y - c.y) * (p.y - c.y) <= 20 * 20;
        }
    };
    auto round = std::make_shared<RoundView>(Rect(0, 300, 40, 40));
    window->addSubview(round);
    EXPECT_EQ(window->hitTest({20, 320}, nullptr), round);
    // Locally this is (2, 2), 18 points from the centre on both axes: 648 exceeds 400, so the
    // corner of the frame misses the circle and the window behind is hit.
    EXPECT_EQ(window->hitTest({2, 302}, nullptr), window);
}

}  // namespace
