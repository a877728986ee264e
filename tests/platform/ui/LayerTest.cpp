/*
 * Checks a layer's property changes, presentation values, tree edits and point conversions, with
 * no window around it. The change observer is one static hook for every layer, so a guard object
 * empties it when its test ends. Rendering is checked by drawing the layer into a small bitmap and
 * reading one pixel, which tells whether the model value or the presented one reached the drawing.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/BitmapContext.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Renderer.h"

namespace {

using graphics::Color;
using graphics::Rect;
using ui::Layer;
using ui::LayerProperty;
using ui::LayerValue;

// The observer is static and its lambda captures a local by reference, so it must not stay
// installed after the test.
struct ObserverScope {
    ~ObserverScope() { Layer::setChangeObserver({}); }
};

TEST(Layer, EveryAnimatableChangePassesTheObserverWithOldAndNewValues) {
    ObserverScope scope;
    std::vector<std::string> seen;
    Layer::setChangeObserver([&](Layer& layer, LayerProperty property, const LayerValue& from, const LayerValue& to) {
        // The model still holds the old value while the observer runs.
        EXPECT_EQ(layer.value(property), from);
        std::string text = ui::propertyName(property);
        // Only opacity logs its numbers; std::get<double> throws for a property whose value is of
        // another kind.
        if (property == LayerProperty::Opacity)
            text += " " + std::to_string(std::get<double>(from)) + " -> " + std::to_string(std::get<double>(to));
        seen.push_back(text);
    });
    auto layer = std::make_shared<Layer>();
    layer->setOpacity(0.5);
    layer->setOpacity(0.5);  // unchanged: not seen
    // A frame is not seen as a property of its own: it arrives as bounds, then position.
    layer->setFrame({10, 10, 20, 20});
    layer->setValue(LayerProperty::Opacity, Rect());  // wrong kind: refused
    auto shape = std::make_shared<ui::ShapeLayer>();
    shape->setLineWidth(3);
    EXPECT_EQ(seen, (std::vector<std::string>{"opacity 1.000000 -> 0.500000", "bounds", "position", "lineWidth"}));
    EXPECT_EQ(layer->opacity(), 0.5);
}

TEST(Layer, PresentationValuesShowUntilCleared) {
    auto layer = std::make_shared<Layer>();
    layer->setBounds({0, 0, 4, 4});
    layer->setBackgroundColor(Color(1, 0, 0));
    // Each call draws into a new bitmap, so no pixels remain from the call before.
    auto render = [&] {
        graphics::BitmapContext context({4, 4}, 1);
        ui::renderLayer(*layer, context.canvas());
        return context.pixelColor(2, 2);
    };
    EXPECT_NEAR(render().red, 1, 0.01);
    layer->setPresentationValue(LayerProperty::BackgroundColor, Color(0, 0, 1));
    EXPECT_NEAR(render().blue, 1, 0.01);
    EXPECT_EQ(layer->backgroundColor(), Color(1, 0, 0));  // the model is untouched
    EXPECT_EQ(std::get<Color>(layer->presentedValue(LayerProperty::BackgroundColor)), Color(0, 0, 1));
    // Two values are now presented at once, color and opacity; the clear below must drop both for
    // red to return.
    layer->setPresentationValue(LayerProperty::Opacity, 0.0);
    EXPECT_NEAR(render().alpha, 0, 0.01);
    layer->clearPresentationValues();
    EXPECT_FALSE(layer->hasPresentationValues());
    EXPECT_NEAR(render().red, 1, 0.01);
}

TEST(Layer, TreeOperationsAndConversions) {
    auto root = std::make_shared<Layer>();
    root->setFrame({0, 0, 100, 100});
    auto a = std::make_shared<Layer>(), b = std::make_shared<Layer>(), c = std::make_shared<Layer>();
    a->setName("a");
    b->setName("b");
    c->setName("c");
    root->addSublayer(a);
    root->insertSublayer(b, 0);
    root->insertSublayerAbove(c, b.get());
    auto names = [&] {
        std::string s;
        for (const auto& l : root->sublayers()) s += l->name();
        return s;
    };
    EXPECT_EQ(names(), "bca");
    // The index counts b itself among the three sublayers, so 3 is a valid end position.
    root->insertSublayer(b, 3);  // a move to the end
    EXPECT_EQ(names(), "cab");
    root->insertSublayerBelow(b, c.get());
    EXPECT_EQ(names(), "bca");
    a->addSublayer(root);  // a cycle: refused
    EXPECT_EQ(root->superlayer(), nullptr);
    c->removeFromSuperlayer();
    EXPECT_EQ(names(), "ba");

    a->setFrame({10, 10, 50, 50});
    // Moving the bounds origin to 5 shifts the sublayers, not the layer: inner starts at 10 + 5 -
    // 5 = 10 in root.
    a->setBounds({5, 5, 50, 50});
    auto inner = std::make_shared<Layer>();
    inner->setFrame({5, 5, 10, 10});
    a->addSublayer(inner);
    EXPECT_EQ(inner->convertPointTo({0, 0}, nullptr), graphics::Point({10, 10}));
    EXPECT_EQ(inner->convertPointFrom({10, 10}, root.get()), graphics::Point({0, 0}));
    // b has no frame set and sits at root's origin, so its coordinates match root's.
    EXPECT_EQ(inner->convertRectTo({0, 0, 10, 10}, b.get()), Rect(10, 10, 10, 10));
    EXPECT_TRUE(inner->isDescendantOf(*root));
}

}  // namespace
