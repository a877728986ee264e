#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/graphics/Canvas.h"
#include "platform/graphics/Geometry.h"

// The bundled pictures are drawn by this generator at build time, so the repository holds the code that
// makes them rather than the pixels. Each source file registers its recipes with a static ImageRecipe::Add.
namespace imagegen {

struct ImageRecipe {
    std::string name;       // written as "<name>@2x.png"; must not also exist in resources/images
    graphics::Size size;    // in points
    std::function<void(graphics::Canvas& canvas, graphics::Size size)> draw;
    bool opaque = false;

    static std::vector<ImageRecipe>& all();
    struct Add {
        explicit Add(ImageRecipe recipe) { all().push_back(std::move(recipe)); }
    };
};

}  // namespace imagegen
