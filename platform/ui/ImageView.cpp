/*
 * Finds bundled pictures by name, shows one of two images as a view's layer contents, and
 * registers the view so that interface files can create it and set its images. The image and
 * highlight setters store their value and then call update(), which hands the layer whatever
 * displayedImage() picks. Image properties arrive from interface files as strings and pass through
 * imageNamed(), whose cache is shared by all callers.
 */
#include "platform/ui/ImageView.h"

#include <map>
#include <string>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/ui/ViewClassRegistry.h"

namespace ui {

graphics::Image imageNamed(std::string_view name) {
    // "x.png" names the same bundle picture as "x".
    if (name.size() > 4 && name.substr(name.size() - 4) == ".png") name.remove_suffix(4);
    static std::map<std::string, graphics::Image, std::less<>> cache;
    if (auto it = cache.find(name); it != cache.end()) return it->second;
    graphics::Image image;
    // An empty name, a dot name or one with a slash never reaches the bundle; it stays a null
    // image and takes the warning path below.
    bool plain = !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
    if (plain) {
        auto bundle = foundation::Bundle::main();
        if (auto path = bundle->pathForResource(std::string(name) + "@2x", "png", "images")) {
            image = graphics::loadImageFile(*path).withScale(2);
        } else if (auto path1 = bundle->pathForResource(name, "png", "images")) {
            image = graphics::loadImageFile(*path1);
        }
    }
    if (image.isNull()) foundation::logWarning("ui", "no image named " + std::string(name));
    // Null results are kept too, so a missing picture is looked up and logged once, and later
    // calls return null from the cache.
    cache.emplace(std::string(name), image);
    return image;
}

ImageView::ImageView() : ImageView(graphics::Rect()) {}

ImageView::ImageView(const graphics::Rect& frame) : View(frame) {
    setOpaque(false);
    setUserInteractionEnabled(false);
}

ImageView::ImageView(graphics::Image image) : ImageView(graphics::Rect({0, 0}, image.size())) {
    setImage(std::move(image));
}

void ImageView::setImage(graphics::Image image) {
    image_ = std::move(image);
    update();
}

void ImageView::setHighlightedImage(graphics::Image image) {
    highlightedImage_ = std::move(image);
    update();
}

void ImageView::setHighlighted(bool highlighted) {
    highlighted_ = highlighted;
    update();
}

const graphics::Image& ImageView::displayedImage() const {
    return highlighted_ && !highlightedImage_.isNull() ? highlightedImage_ : image_;
}

void ImageView::update() { layer()->setContents(displayedImage()); }

// Measures image_ even while the highlighted image shows, so highlighting does not change the
// fitted size.
graphics::Size ImageView::sizeThatFits(graphics::Size) const {
    return image_.isNull() ? graphics::Size{0, 0} : image_.size();
}

}  // namespace ui

namespace ui {
namespace {
const ViewClassRegistration registration([](ViewClassRegistry& r) {
    r.registerClass<ImageView>("ImageView");
    // Builds a string-valued setter around `apply`, so both image properties share the name
    // lookup; an unknown name passes on a null image.
    auto image = [](auto apply) {
        return makeSetter<ImageView, std::string>(stringFromValue, [apply](ImageView& view, std::string name) {
            apply(view, imageNamed(name));
        });
    };
    r.registerProperty("ImageView", "image", image([](ImageView& v, graphics::Image i) { v.setImage(i); }));
    r.registerProperty("ImageView", "highlightedImage",
                       image([](ImageView& v, graphics::Image i) { v.setHighlightedImage(i); }));
    r.registerProperty("ImageView", "contentStretch",
                       makeSetter<ImageView, graphics::Rect>(rectFromValue, [](ImageView& v, graphics::Rect s) {
                           v.setContentStretch(s);
                       }));
});
}  // namespace
}  // namespace ui
