#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/Image.h"
#include "platform/ui/View.h"

namespace ui {
class ActivityIndicator;
class ImageView;
class InterfaceNib;
}  // namespace ui

// One photo of the top-tags strip, made from the interface file "CarouselPhotoView" (its last top-level
// object): the photo in a container cut one point inside its edges, a spinner while its picture is read. It
// watches "MVNImageSaved" once for its life and asks again for its picture when that file is written.
class CarouselPhotoView : public ui::View {
public:
    // How an item gets the picture of an image-store name at a size in pixels: the completion runs once, with
    // the image or a null one. The default (an empty request) is the shared ui::ImageLoader, which decodes at
    // that size off the main queue; a reused item cancels what it asked for before.
    using ImageCompletion = std::function<void(graphics::Image image)>;
    using ImageRequest = std::function<void(const std::string& name, graphics::Size pixelSize, ImageCompletion completion)>;
    static void setImageRequest(ImageRequest request);

    explicit CarouselPhotoView(const graphics::Rect& frame = {});

    // A new item from the file's nib (outlets bound, container masked, observer registered); null when the
    // file does not hold one.
    static std::shared_ptr<CarouselPhotoView> fromNib(const ui::InterfaceNib& nib);

    const std::shared_ptr<ui::View>& imageContainerView() const { return imageContainerView_; }
    const std::shared_ptr<ui::ImageView>& imageView() const { return imageView_; }
    const std::shared_ptr<ui::ImageView>& overlayView() const { return overlayView_; }
    const std::shared_ptr<ui::ActivityIndicator>& indicatorView() const { return indicatorView_; }

    const graphics::Image& image() const { return image_; }
    // Shows the image; none starts the spinner, an image stops it.
    void setImage(graphics::Image image);
    const std::optional<std::string>& imageName() const { return imageName_; }
    void setImageName(std::optional<std::string> name) { imageName_ = std::move(name); }
    // Takes a new name, shows the spinner and asks for its picture at the item's pixel size.
    void showImageNamed(std::optional<std::string> name);
    // Takes a new name and shows the spinner; the picture is asked for by loadImage.
    void prepareForImageNamed(std::optional<std::string> name);
    // Asks for the picture of the item's name; without a name, or when no picture comes (no file, or one
    // that does not decode), the item shows its empty picture: no image and no spinner.
    void loadImage();
    void showEmpty();

    // "MVNImageSaved": the file named by the object was written; the item's own name asks again.
    void updateImage(const foundation::Notification& notification);
    bool isObservingImageSaves() const { return imageSaved_.isActive(); }

private:
    void awakeFromNib();

    std::shared_ptr<ui::View> imageContainerView_;
    std::shared_ptr<ui::ImageView> imageView_;
    std::shared_ptr<ui::ImageView> overlayView_;
    std::shared_ptr<ui::ActivityIndicator> indicatorView_;
    graphics::Image image_;
    std::optional<std::string> imageName_;
    foundation::NotificationObserver imageSaved_;
};
