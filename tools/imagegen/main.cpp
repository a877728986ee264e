/*
 * Runs the recipes that other files add to one shared list during static initialisation, and
 * writes each as a PNG. A recipe that fails is reported and counted, and the loop goes on, so one
 * run shows every problem. The exit status is 1 if anything failed.
 */
#include <cstdio>
#include <filesystem>
#include <set>

#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/ImageCodec.h"
#include "tools/imagegen/ImageRecipe.h"

namespace imagegen {

std::vector<ImageRecipe>& ImageRecipe::all() {
    // A local static is built on first call, so the list exists whichever file's static objects
    // register first.
    static std::vector<ImageRecipe> recipes;
    return recipes;
}

}  // namespace imagegen

// mood_imagegen <output directory>: draws every registered picture at scale 2.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
        return 64;
    }
    const std::filesystem::path output = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(output, ec);
    std::set<std::string> names;
    int failures = 0;
    for (const auto& recipe : imagegen::ImageRecipe::all()) {
        // The first recipe of a name wins; a later one is skipped before it could overwrite the
        // same file.
        if (!names.insert(recipe.name).second) {
            std::fprintf(stderr, "image %s is registered twice\n", recipe.name.c_str());
            ++failures;
            continue;
        }
        graphics::BitmapContext context(recipe.size, 2, recipe.opaque);
        if (!context.isValid()) {
            std::fprintf(stderr, "image %s: no bitmap of that size\n", recipe.name.c_str());
            ++failures;
            continue;
        }
        recipe.draw(context.canvas(), recipe.size);
        foundation::Error error;
        const auto path = (output / (recipe.name + "@2x.png")).string();
        if (!graphics::writePNGFile(context.image(), path, &error)) {
            std::fprintf(stderr, "image %s: %s\n", recipe.name.c_str(), error.localizedDescription().c_str());
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
